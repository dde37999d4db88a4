// Digests of file ranges and memory blocks, the storage-area path rule and listing names.
#include "FileHashManager.h"

#include "UnitPaths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

namespace
{

// Read size of the digests: a fixed stack buffer, so any range hashes in constant memory.
constexpr int kHashBlock = 8192;

// Hashes length bytes from the file's current position; false when it ends early or fails.
bool addRange(QCryptographicHash &hash, QFile &file, qint64 length)
{
    char block[kHashBlock];
    while (length > 0) {
        const qint64 got = file.read(block, qMin<qint64>(length, kHashBlock));
        if (got <= 0)
            return false;
        hash.addData(QByteArrayView(block, got));
        length -= got;
    }
    return true;
}

QByteArray hashRange(QFile &file, qint64 offset, qint64 length)
{
    if (offset < 0 || !file.seek(offset))
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (length > 0 && !addRange(hash, file, length))
        return QByteArray();
    return hash.result();
}

// The storage areas: a path must lie below one of them; some are valid themselves.
struct AllowedRoot {
    const char *path;
    bool rootItselfValid;
};
constexpr AllowedRoot kAllowedRoots[] = {
    {"/root/config", false},
    {"/root/data", true},
    {"/mmc", true},
};

QString listingSuffix(const QString &folder)
{
    QString suffix = folder;
    suffix.replace(QLatin1Char('/'), QLatin1Char('.'));
    suffix.replace(QLatin1Char('\\'), QLatin1Char('.'));
    return suffix;
}

} // namespace

FileHashManager::FileHashManager(LogSink &log, QObject *parent) : QObject(parent), _log(log) {}

namespace
{

// The cleaned unit path names a place inside an area (whole segments compared).
bool insideAllowedRoot(const QString &cleaned)
{
    // A ".." that cleaning could not resolve climbs above "/": never inside an area.
    if (cleaned.split(QLatin1Char('/')).contains(QLatin1String("..")))
        return false;
    for (const AllowedRoot &root : kAllowedRoots) {
        const QLatin1String rootPath(root.path);
        if (cleaned == rootPath)
            return root.rootItselfValid;
        if (cleaned.startsWith(rootPath) && cleaned.size() > rootPath.size() &&
            cleaned.at(rootPath.size()) == QLatin1Char('/'))
            return true;
    }
    return false;
}

// Where a cleaned unit path really leads, in unit form: symbolic links in the part that
// exists are resolved, the rest is kept as named. Empty when it leads outside the unit
// root or through a link that leads nowhere.
QString realUnitPath(const QString &cleaned)
{
    QString existing = UnitPaths::machinePath(cleaned);
    QString rest;
    for (;;) {
        const QFileInfo info(existing);
        if (info.exists())
            break;
        if (info.isSymLink())
            return QString(); // a dangling link: whatever it names would be made elsewhere
        const int cut = existing.lastIndexOf(QLatin1Char('/'));
        if (cut < 0)
            return QString();
        rest.prepend(existing.mid(cut));
        existing.truncate(cut);
        if (existing.isEmpty())
            existing = QStringLiteral("/");
    }
    QString real = QFileInfo(existing).canonicalFilePath();
    if (real.isEmpty())
        return QString();
    if (real.endsWith(QLatin1Char('/')))
        real.chop(1);
    real += rest;
    if (real.isEmpty())
        real = QStringLiteral("/");
    const QString root = UnitPaths::root();
    if (root.isEmpty())
        return real;
    const QString realRoot = QFileInfo(root).canonicalFilePath();
    if (realRoot.isEmpty())
        return QString();
    if (real == realRoot)
        return QStringLiteral("/");
    if (!real.startsWith(realRoot + QLatin1Char('/')))
        return QString();
    return real.mid(realRoot.size());
}

} // namespace

bool FileHashManager::validateFilename(const QString &name)
{
    if (!name.startsWith(QLatin1Char('/')))
        return false;
    const QString cleaned = QDir::cleanPath(name);
    if (!insideAllowedRoot(cleaned))
        return false;
    // The named path may pass through a link to somewhere else: its real place must
    // lie in an area too.
    const QString real = realUnitPath(cleaned);
    return !real.isEmpty() && insideAllowedRoot(real);
}

bool FileHashManager::validateListingFolder(const QString &folder)
{
    if (validateFilename(folder))
        return true;
    const QString config = UnitPaths::configFolder();
    return folder.startsWith(QLatin1Char('/')) && QDir::cleanPath(folder) == config &&
           realUnitPath(config) == config;
}

QString FileHashManager::calculateFileHash(const QString &path, int offset, int length)
{
    QFile file(path);
    if (offset < 0 || !file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return QString();
    const qint64 size = file.size();
    if (offset > size)
        return QString();
    const qint64 wanted = length < 0 ? size - offset : qint64(length);
    if (qint64(offset) + wanted > size)
        return QString();
    const QByteArray digest = hashRange(file, offset, wanted);
    if (digest.isEmpty())
        return QString();
    return QString::fromLatin1(digest.toBase64());
}

QByteArray FileHashManager::calculateFileHash(QFile &file, int offset, int length)
{
    return hashRange(file, offset, length);
}

quint32 FileHashManager::calculate32BitMemoryHash(const void *data, int length)
{
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (data && length > 0)
        hash.addData(QByteArrayView(static_cast<const char *>(data), length));
    const QByteArray digest = hash.result();
    return qFromLittleEndian<quint32>(digest.constData());
}

QString FileHashManager::listingPath(const QString &job, const QString &folder)
{
    return QStringLiteral("%1/%2/.files.%3").arg(UnitPaths::dataFolder(), job, listingSuffix(folder));
}

QString FileHashManager::temporaryListingPath(const QString &job, const QString &folder)
{
    return QStringLiteral("%1/%2/.files.temp.%3").arg(UnitPaths::dataFolder(), job, listingSuffix(folder));
}

bool FileHashManager::isValidJobName(const QString &job)
{
    return !job.isEmpty() && job != QLatin1String(".") && job != QLatin1String("..") &&
           !job.contains(QLatin1Char('/')) && !job.contains(QLatin1Char('\\')) && !job.contains(QChar(0));
}

void FileHashManager::removeUserFileListings(const QString &job, const QString &folder)
{
    QDir dir(UnitPaths::machinePath(folder));
    if (!dir.exists())
        return;
    const QString cardListing = QStringLiteral(".files..mmc.") + job;
    const QStringList names = dir.entryList({QStringLiteral(".files.*")},
                                            QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
    for (const QString &name : names) {
        if (name.startsWith(QLatin1String(".files.")) && name != cardListing)
            dir.remove(name);
    }
}
