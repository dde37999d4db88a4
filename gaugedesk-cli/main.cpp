// gaugedesk-cli: downloads, exports or prints the live gauge values of one unit from a shell.
#include "BrokenPipes.h"
#include "CommandLineInterface.h"
#include "DeskLog.h"
#include "DeskPaths.h"
#include "LinkWords.h"
#include "SCADAConnection.h"
#include "UnitNames.h"

#include <QtCore/QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    BrokenPipes::reportAsWriteErrors();
    QCoreApplication app(argc, argv);
    // Debug lines of the program and its libraries: standard error, one line each, with
    // control characters (from unit texts) escaped, line breaks included.
    DeskLog::setHandler([](const QString &line) {
        const QByteArray bytes = UnitNames::shown(line).toLocal8Bit() + '\n';
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
        std::fflush(stderr);
    });

    const QString dataFolder = DeskPaths::defaultDataLocation();
    CommandLineInterface::chooseMessageStream(app.arguments());
    CommandLineInterface::message(
        QStringLiteral("gaugedesk-cli version %1\n\n").arg(QLatin1String(LinkWords::DesktopVersion)));

    auto *connection = new SCADAConnection(dataFolder, &app);
    connection->consoleForms = true;
    auto *cli = new CommandLineInterface(app.arguments(), connection);

    int status = cli->startupStatus();
    if (!cli->isDone()) {
        if (cli->noDownload() && !cli->liveOnly()) {
            cli->startExport();
        } else {
            cli->connectToUnit();
        }
        status = app.exec();
        if (!cli->isDone() && !cli->noDownload() && !cli->liveOnly()) {
            CommandLineInterface::message(QStringLiteral("\nexiting...\n"));
            connection->closeMessageReceived();
        }
    }
    delete cli;
    delete connection;
    return status;
}
