// Names and folders of the desktop programs.
#include "DeskPaths.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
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
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}
