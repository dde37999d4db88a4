// Unit path mapping over the shared C helper.
#include "UnitPaths.h"

#include <QFileInfo>

#include "unit_root.h"

#include <QDir>

namespace UnitPaths
{

QString root()
{
    return QString::fromLocal8Bit(unit_root());
}

QString machinePath(const QString &unitPath)
{
    const QString prefix = root();
    if (prefix.isEmpty())
        return unitPath;
    QString cleanPrefix = prefix;
    // Trailing slashes go first so that the join below yields one slash: root "/tmp/r/" with
    // "/mmc" gives "/tmp/r/mmc". A root of "/" shrinks to "" and leaves absolute paths as they
    // are.
    while (cleanPrefix.endsWith(QLatin1Char('/')))
        cleanPrefix.chop(1);
    if (unitPath.startsWith(QLatin1Char('/')))
        return cleanPrefix + unitPath;
    return cleanPrefix + QLatin1Char('/') + unitPath;
}

QString unitPath(const QString &machine)
{
    QString prefix = root();
    while (prefix.endsWith(QLatin1Char('/')))
        prefix.chop(1);
    if (prefix.isEmpty())
        return machine;
    if (machine == prefix)
        return QStringLiteral("/");
    // The slash is part of the comparison, so with root "/tmp/r" the sibling "/tmp/r2/x" does not
    // count as below it.
    if (machine.startsWith(prefix + QLatin1Char('/')))
        return machine.mid(prefix.size());
    return machine;
}

QString procPath(const QString &procFile)
{
    const QString override = qEnvironmentVariable("SCADA_PROC_ROOT");
    // Past this test the name starts with the five characters that mid(5) drops: override "/tmp/p"
    // turns "/proc/meminfo" into "/tmp/p/meminfo".
    if (override.isEmpty() || !procFile.startsWith(QLatin1String("/proc")))
        return procFile;
    // A fixture folder need not hold every file: the rest come from the machine.
    const QString fixture = override + procFile.mid(5);
    return QFileInfo::exists(fixture) ? fixture : procFile;
}

} // namespace UnitPaths
