// gaugedesk: the desktop program.
#include "ButtonStyles.h"
#include "DeskPaths.h"
#include "MainWindow.h"
#include "StartOptions.h"
#include "StartupRegistrations.h"

#include <QtWidgets/QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    DeskPaths::setApplicationNames();
    runStartupRegistrations();
    app.setStyleSheet(ButtonStyles::application());
    const StartOptions options = StartOptions::parse(QApplication::arguments());
    MainWindow window(options);
    window.show();
    return app.exec();
}
