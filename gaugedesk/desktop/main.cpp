// gaugedesk: the desktop program.
#include "BrokenPipes.h"
#include "ButtonStyles.h"
#include "CardPanelFactory.h"
#include "DebugOutput.h"
#include "DeskPaths.h"
#include "MainWindow.h"
#include "ScreenFit.h"
#include "StartOptions.h"
#include "StartupRegistrations.h"
#include "UiMap.h"

#include <QtWidgets/QApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    BrokenPipes::reportAsWriteErrors();
    QApplication app(argc, argv);
    DeskPaths::setApplicationNames();
    runStartupRegistrations();
    installCardPanelFactory();
    const StartOptions options = StartOptions::parse(QApplication::arguments());
    DebugOutput::setToStderr(options.messagesToStderr);
    DebugOutput::install();
    app.setStyleSheet(ButtonStyles::application());
    // No window or dialog opens larger than the screen or off it.
    ScreenFit::install(&app);

    // Before the window: its constructor may run the start-up identity dialog.
    UiMap::installFromEnvironment(&app);
    MainWindow window(options);
    if (!options.autoConnectHost.isEmpty()) {
        printf("Setting autoconnect host to %s\n\n", options.autoConnectHost.toLocal8Bit().constData());
        fflush(stdout);
    }
    if (window.isReady())
        window.show();
    return app.exec();
}
