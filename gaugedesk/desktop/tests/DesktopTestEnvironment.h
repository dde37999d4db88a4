// The environment of the offscreen desktop tests: one QApplication for the whole executable,
// created after HOME and XDG_* point into a temporary folder, with the C locale and DejaVu
// Sans as the application font so that sizes and texts are the same on every machine.
#pragma once

#include <QtCore/QString>

namespace DesktopTest
{
// The temporary home of this test run.
QString home();
// Makes an empty folder under the temporary home for one test and returns its path.
QString freshFolder(const QString &name);
} // namespace DesktopTest
