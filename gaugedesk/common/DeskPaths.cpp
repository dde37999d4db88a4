// Names and folders of the desktop programs.
#include "DeskPaths.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>

void DeskPaths::setApplicationNames()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Kestrova"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("kestrova.example"));
    QCoreApplication::setApplicationName(QStringLiteral("gaugedesk"));
    QCoreApplication::setApplicationVersion(QStringLiteral("3.32"));
}

QString DeskPaths::defaultDataLocation()
{
    return QStringLiteral("%1/My Documents/TolvarData").arg(QDir::homePath());
}

QString DeskPaths::defaultApplicationDataLocation()
{
    // Qt builds this path from the organisation and application names, so setApplicationNames()
    // has to run first.
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString DeskPaths::scadaIniPath(const QString &programFolder, const QString &configFolder)
{
    const QString inProgramFolder = programFolder + QStringLiteral("/SCADA.ini");
    // A folder of that name does not count. The fallback path is returned unchecked, so the caller
    // may get a file that does not exist yet.
    if (QFileInfo(inProgramFolder).isFile())
        return inProgramFolder;
    return configFolder + QStringLiteral("/SCADA.ini");
}

QString DeskPaths::scadaIniPath()
{
    // Qt knows the program's folder only once the application object exists, and the configuration
    // folder depends on the application's names.
    return scadaIniPath(QCoreApplication::applicationDirPath(),
                        QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation));
}
