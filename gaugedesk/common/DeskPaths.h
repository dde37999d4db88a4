// Names and folders both desktop programs and their tools share.
#pragma once

#include <QtCore/QString>

namespace DeskPaths
{
// Gives the application its organisation, domain, name and version. They key the default
// settings store and the per-user folders, so every program and tool of the desktop that
// reads them calls this first, right after the application object is made.
void setApplicationNames();
// The default data folder: "My Documents/TolvarData" in the user's home folder.
QString defaultDataLocation();
// The default application data folder (the per-user data folder of the application's names).
QString defaultApplicationDataLocation();
// The settings file "SCADA.ini": the program folder's when it exists, else the one in the
// configuration folder.
QString scadaIniPath(const QString &programFolder, const QString &configFolder);
// scadaIniPath() for this program: its own folder and the per-user configuration folder.
QString scadaIniPath();
} // namespace DeskPaths
