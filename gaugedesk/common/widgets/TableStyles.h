// The look of the panels' and tools' tables: a white background carrying the brand watermark
// (when the program has the image) and light grey header sections.
#pragma once

#include <QtCore/QString>

namespace TableStyles
{
QString watermarkTable();
} // namespace TableStyles
