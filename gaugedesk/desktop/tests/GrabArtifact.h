// Saves a widget's grab() where a person can open it: test-artifacts/gaugedesk_desktop_tests/
// beside the build's tests folder.
#pragma once

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtWidgets/QWidget>

namespace DesktopTest
{
inline void saveGrab(QWidget *widget, const QString &name)
{
    const QString folder =
        QCoreApplication::applicationDirPath() + QStringLiteral("/../test-artifacts/gaugedesk_desktop_tests");
    QDir().mkpath(folder);
    widget->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}
} // namespace DesktopTest
