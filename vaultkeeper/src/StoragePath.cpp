// The storage path rule: cleaned, segment by segment, links resolved.
#include "StoragePath.h"

#include "UnitPaths.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace StoragePath
{

const QStringList &roots()
{
    static const QStringList list = {QStringLiteral("/root/config"), QStringLiteral("/root/data"),
                                     QStringLiteral("/mmc")};
    return list;
}

namespace
{

// The path with links resolved as far as it exists; the part that does not exist yet is
// appended unchanged (it holds no "..", the path was cleaned).
QString resolvedMachinePath(const QString &machinePath)
{
    QString existing = machinePath;
    QString rest;
    while (!existing.isEmpty()) {
        const QFileInfo info(existing);
        if (info.exists() || info.isSymLink()) {
            QString canonical = info.canonicalFilePath();
            if (canonical.isEmpty())
                return QString(); // a dangling link: nothing sound to follow
            return rest.isEmpty() ? canonical : canonical + QLatin1Char('/') + rest;
        }
        const int slash = existing.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0)
            break;
        const QString segment = existing.mid(slash + 1);
        rest = rest.isEmpty() ? segment : segment + QLatin1Char('/') + rest;
        existing = existing.left(slash);
    }
    return machinePath;
}

bool within(const QString &path, const QString &root, bool rootItself)
{
    if (path == root)
        return rootItself;
    return path.startsWith(root + QLatin1Char('/'));
}

} // namespace

QString check(const QString &unitPath, RootUse rootUse)
{
    if (unitPath.isEmpty() || !unitPath.startsWith(QLatin1Char('/')) || unitPath.contains(QChar(0)))
        return QString();
    const QString cleaned = QDir::cleanPath(unitPath);
    const bool rootItself = rootUse == RootUse::AsFolder;
    bool underRoot = false;
    for (const QString &root : roots())
        underRoot = underRoot || within(cleaned, root, rootItself);
    if (!underRoot)
        return QString();

    const QString machine = UnitPaths::machinePath(cleaned);
    const QString resolved = resolvedMachinePath(machine);
    if (resolved.isEmpty())
        return QString();
    for (const QString &root : roots()) {
        const QString machineRoot = UnitPaths::machinePath(root);
        QString canonicalRoot = resolvedMachinePath(QDir::cleanPath(machineRoot));
        if (canonicalRoot.isEmpty())
            continue;
        if (within(resolved, canonicalRoot, true)) {
            // A path that is a root itself only as a folder, also through a link.
            if (resolved == canonicalRoot && !rootItself)
                return QString();
            return machine;
        }
    }
    return QString();
}

} // namespace StoragePath
