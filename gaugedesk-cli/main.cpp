// gaugedesk-cli: downloads, exports or prints the live gauge values of one unit from a shell.
#include "CommandLineInterface.h"
#include "DeskLog.h"
#include "DeskPaths.h"
#include "LinkWords.h"
#include "SCADAConnection.h"

#include <QtCore/QCoreApplication>
#include <QtNetwork/QHostAddress>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Debug lines of the program and its libraries: standard error, one line each.
    DeskLog::setHandler([](const QString &line) {
        const QByteArray bytes = line.toLocal8Bit() + '\n';
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
        std::fflush(stderr);
    });

    const QString dataFolder = DeskPaths::defaultDataLocation();
    std::printf("gaugedesk-cli version %s\n\n", LinkWords::DesktopVersion);
    std::fflush(stdout);

    auto *connection = new SCADAConnection(dataFolder, &app);
    connection->consoleForms = true;
    auto *cli = new CommandLineInterface(app.arguments(), connection);

    int status = cli->startupStatus();
    if (!cli->isDone()) {
        if (cli->noDownload() && !cli->liveOnly()) {
            cli->startExport();
        } else {
            QString host = cli->host();
            if (host.isEmpty())
                host = CommandLineInterface::defaultHost();
            std::printf("Trying to connect to host: %s (port %d)...\n", host.toLocal8Bit().constData(), cli->port());
            std::fflush(stdout);
            connection->connectToHost(QHostAddress(host), cli->port());
        }
        status = app.exec();
        if (!cli->isDone() && !cli->noDownload() && !cli->liveOnly()) {
            std::printf("\nexiting...\n");
            std::fflush(stdout);
            connection->closeMessageReceived();
        }
    }
    delete cli;
    delete connection;
    return status;
}
