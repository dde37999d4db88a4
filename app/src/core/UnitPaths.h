// Maps the unit's absolute paths onto this machine (see unit_root.h): every file-system
// call on a unit path goes through machinePath(); paths exchanged as data stay unit paths.
#pragma once

#include <QString>

namespace UnitPaths
{

// The unit root ("" when the unit runs at "/").
QString root();

// The machine path of a unit path: "/root/config/system.xml" -> "$SCADA_ROOT/root/config/system.xml".
QString machinePath(const QString &unitPath);

// The unit path of a machine path below the root; the path itself when it lies outside.
QString unitPath(const QString &machinePath);

// The unit's well-known folders and files, in unit form.
inline QString configFolder()
{
    return QStringLiteral("/root/config");
}
inline QString dataFolder()
{
    return QStringLiteral("/root/data");
}
inline QString memoryCardFolder()
{
    return QStringLiteral("/mmc");
}
inline QString networkSettingsFile()
{
    return QStringLiteral("/etc/rc.d/rc.conf");
}
inline QString devFolder()
{
    return QStringLiteral("/dev");
}
inline QString runFolder()
{
    return QStringLiteral("/run");
}

// A /proc file (for example "/proc/meminfo"); $SCADA_PROC_ROOT replaces "/proc" when set,
// so tests can give fixtures.
QString procPath(const QString &procFile);

} // namespace UnitPaths
