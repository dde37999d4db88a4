// The widget application of an offscreen test executable, made before any test object, and
// where the tests leave their images.
#pragma once

#include <QtCore/QDir>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

class WidgetApplication : public ::testing::Environment
{
public:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "gaugedesk_identity_widget_tests";
        static char *argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            new QApplication(argc, argv);
    }
};

// Saves the widget's image as <artifacts>/<name>.png; false when it could not be written.
inline bool saveImage(QWidget *widget, const QString &name)
{
    const QString folder = QStringLiteral(IDENTITY_TEST_ARTIFACTS);
    return QDir().mkpath(folder) &&
           widget->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

inline ::testing::Environment *const widgetApplication =
    ::testing::AddGlobalTestEnvironment(new WidgetApplication);
