// How display-set files write and read colours, numbers and integers.
#pragma once

#include <QtCore/QString>
#include <QtCore/QXmlStreamAttributes>
#include <QtGui/QColor>

namespace DEPlotSettingsXml
{
// "#rrggbb", lower case, without alpha.
QString colorText(const QColor &color);
// The shortest text that reads back as the same double.
QString numberText(double value);
// A missing attribute gives the fallback; text that is no finite number gives 0; a colour
// that does not parse is an invalid colour.
double readNumber(const QXmlStreamAttributes &attributes, const QString &name, double fallback);
int readInteger(const QXmlStreamAttributes &attributes, const QString &name, int fallback);
bool readBool(const QXmlStreamAttributes &attributes, const QString &name, bool fallback);
QColor readColor(const QXmlStreamAttributes &attributes, const QString &name, const QColor &fallback);
} // namespace DEPlotSettingsXml
