// Writing file listings: a depth-first walk that writes each line as it goes, into a
// temporary file that replaces the old listing in one rename.
#include "FileHashManager.h"

#include "Clock.h"
#include "LogSink.h"
#include "UnitPaths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#ifdef Q_OS_UNIX
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace
{

const QString kLabel = QStringLiteral("FileHashManager");

// Attempts, one second apart, to put the finished listing in place.
constexpr int kRenameAttempts = 60;
// Lines are gathered and written in blocks of about this size.
constexpr int kWriteBlock = 64 * 1024;
// Least time between two progress reports of one folder.
constexpr qint64 kReportIntervalMs = 1000;

struct Entry {
    QByteArray name; // as the file system gives it
    bool folder;
    qint64 size;
    qint64 modified; // seconds since 1970
};

// The listing text of one path: Latin-1, as the listing format says.
QByteArray latin1Name(const QByteArray &localName)
{
    for (char c : localName) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return QString::fromLocal8Bit(localName).toLatin1();
    }
    return localName;
}

// A path as one listing line holds it: a line break or carriage return in a name is written
// "\n" or "\r" and a backslash "\\", so every file stays one "size,mtime,path" line. (The
// desktop refuses a path with a backslash, so such a file is skipped there, not misread.)
QByteArray escapedPath(const QByteArray &path)
{
    if (path.indexOf('\n') < 0 && path.indexOf('\r') < 0 && path.indexOf('\\') < 0)
        return path;
    QByteArray escaped;
    escaped.reserve(path.size() + 8);
    for (char c : path) {
        if (c == '\n')
            escaped.append("\\n");
        else if (c == '\r')
            escaped.append("\\r");
        else if (c == '\\')
            escaped.append("\\\\");
        else
            escaped.append(c);
    }
    return escaped;
}

// Writes lines into the output in blocks; remembers a failed write.
class LineWriter
{
public:
    explicit LineWriter(QFile &output) : _output(output) { _pending.reserve(kWriteBlock + 4096); }

    void addLine(qint64 size, qint64 modified, const QByteArray &path)
    {
        char numbers[48];
        const int n = std::snprintf(numbers, sizeof numbers, "%lld,%u,", static_cast<long long>(size),
                                    static_cast<unsigned>(static_cast<quint32>(modified)));
        _pending.append(numbers, n);
        _pending.append(escapedPath(path));
        _pending.append('\n');
        if (_pending.size() >= kWriteBlock)
            flush();
    }

    bool flush()
    {
        if (!_pending.isEmpty() && _ok)
            _ok = _output.write(_pending) == _pending.size();
        _pending.clear();
        return _ok;
    }

    bool ok() const { return _ok; }

private:
    QFile &_output;
    QByteArray _pending;
    bool _ok = true;
};

// Reads the listable entries of one folder: plain files and folders, no hidden names, no
// devices, sockets or pipes. A link to a plain file whose real place lies in a storage area
// is listed as that file; links to folders are never followed. Files first, then folders,
// each by name in byte order.
bool readFolder(const QByteArray &machineFolder, const QByteArray &unitFolder, std::vector<Entry> &entries)
{
    entries.clear();
#ifdef Q_OS_UNIX
    const int fd = ::open(machineFolder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    while (struct dirent *d = ::readdir(dir)) {
        if (d->d_name[0] == '.')
            continue;
        if (d->d_type != DT_REG && d->d_type != DT_DIR && d->d_type != DT_LNK && d->d_type != DT_UNKNOWN)
            continue;
        struct stat st;
        if (::fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISLNK(st.st_mode)) {
            struct stat target;
            if (::fstatat(fd, d->d_name, &target, 0) == 0 && S_ISREG(target.st_mode) &&
                FileHashManager::validateFilename(QString::fromLatin1(unitFolder + '/' + d->d_name)))
                entries.push_back(
                    {QByteArray(d->d_name), false, qint64(target.st_size), qint64(target.st_mtime)});
            continue;
        }
        if (S_ISREG(st.st_mode))
            entries.push_back({QByteArray(d->d_name), false, qint64(st.st_size), qint64(st.st_mtime)});
        else if (S_ISDIR(st.st_mode))
            entries.push_back({QByteArray(d->d_name), true, 0, 0});
    }
    ::closedir(dir);
#else
    QDir dir(QString::fromLocal8Bit(machineFolder));
    if (!dir.exists())
        return false;
    const QFileInfoList infos =
        dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Unsorted);
    for (const QFileInfo &info : infos) {
        if (info.fileName().startsWith(QLatin1Char('.')))
            continue;
        entries.push_back({info.fileName().toLocal8Bit(), info.isDir(), info.size(),
                           info.lastModified().toSecsSinceEpoch()});
    }
#endif
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        if (a.folder != b.folder)
            return !a.folder;
        return std::strcmp(a.name.constData(), b.name.constData()) < 0;
    });
    return true;
}

FileListingProgress progressFor(const QString &folder, int pid, int id, const Clock &clock)
{
    FileListingProgress p;
    p.pid = pid;
    p.id = id;
    p.time = quint32(clock.now().toSecsSinceEpoch());
    if (folder.startsWith(UnitPaths::memoryCardFolder())) {
        p.text = QStringLiteral("Creating file listings for card storage");
        p.longText =
            QStringLiteral("Creating file listings for card storage : data availability may be out of date");
    } else {
        p.text = QStringLiteral("Generating file list");
        p.longText = QStringLiteral("Generating file listings for %1").arg(folder);
    }
    return p;
}

// One folder's lines and, recursively, its sub-folders'. Progress goes out for the top
// folder only.
bool walkFolder(LineWriter &writer, const QByteArray &machineFolder, const QByteArray &unitFolder,
                const QString &folderText, int pid, int id, const FileListingContext &context)
{
    std::vector<Entry> entries;
    if (!readFolder(machineFolder, unitFolder, entries))
        return false;

    const bool reporting = id >= 0 && context.reporter;
    FileListingProgress progress;
    qint64 lastReport = 0;
    if (reporting) {
        progress = progressFor(folderText, pid, id, context.clock);
        progress.end = int(entries.size());
        context.reporter->update(progress);
        lastReport = context.clock.ticks();
    }

    int handled = 0;
    bool ok = true;
    for (const Entry &entry : entries) {
        ++handled;
        if (reporting && context.clock.ticks() - lastReport > kReportIntervalMs) {
            progress.time = quint32(context.clock.now().toSecsSinceEpoch());
            progress.current = handled;
            context.reporter->update(progress);
            lastReport = context.clock.ticks();
        }
        const QByteArray unitPath = unitFolder + '/' + latin1Name(entry.name);
        if (entry.folder) {
            // A sub-folder that cannot be read is left out; the rest of the listing stands.
            walkFolder(writer, machineFolder + '/' + entry.name, unitPath, QString(), -1, -1, context);
        } else {
            writer.addLine(entry.size, entry.modified, unitPath);
        }
        if (!writer.ok()) {
            ok = false;
            break;
        }
    }
    return ok;
}

QByteArray withoutTrailingSlash(QByteArray path)
{
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path;
}

// Puts the finished listing in place in one step, so a reader sees the old or the new one.
bool replaceFile(const QString &from, const QString &to)
{
#ifdef Q_OS_UNIX
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
#else
    QFile::remove(to);
    return QFile::rename(from, to);
#endif
}

bool syncToStorage(QFile &file)
{
    if (!file.flush())
        return false;
#ifdef Q_OS_UNIX
    return ::fsync(file.handle()) == 0;
#else
    return true;
#endif
}

} // namespace

bool FileHashManager::generateFileListingHelper(QFile &output, const QString &folder, int notificationPid,
                                                int notificationId, const FileListingContext &context)
{
    LineWriter writer(output);
    const QByteArray machineFolder = withoutTrailingSlash(QFile::encodeName(UnitPaths::machinePath(folder)));
    const QByteArray unitFolder = withoutTrailingSlash(folder.toLatin1());
    const bool walked = walkFolder(writer, machineFolder, unitFolder == "/" ? QByteArray() : unitFolder,
                                   folder, notificationPid, notificationId, context);
    return writer.flush() && walked;
}

QString FileHashManager::generateFileListing(const QString &job, const QString &folder, int notificationPid,
                                             int notificationId, const FileListingContext &context)
{
    const qint64 started = context.clock.ticks();
    // Only a folder whose real place lies in a storage area is listed.
    if (!validateListingFolder(folder)) {
        context.log.log(kLabel, QStringLiteral("generateFileListing invalid folder \"%1\"").arg(folder));
        return QString();
    }
    if (!QFileInfo(UnitPaths::machinePath(folder)).isDir()) {
        context.log.log(kLabel,
                        QStringLiteral("generateFileListing root \"%1\" does not exist!").arg(folder));
        return QString();
    }
    if (!isValidJobName(job)) {
        context.log.log(kLabel, QStringLiteral("generateFileListing invalid job name \"%1\"").arg(job));
        return QString();
    }

    const QString finalPath = listingPath(job, folder);
    const QString temporaryPath = UnitPaths::machinePath(temporaryListingPath(job, folder));
    QFile output(temporaryPath);
    if (!output.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        context.log.log(kLabel, QStringLiteral("generateFileListing failed to create listing file"));
        return QString();
    }
    const bool written = generateFileListingHelper(output, folder, notificationPid, notificationId, context);
    const bool synced = syncToStorage(output);
    output.close();
    if (!written || !synced) {
        context.log.log(kLabel,
                        QStringLiteral("generateFileListing failed to write listing of \"%1\"").arg(folder));
        QFile::remove(temporaryPath);
        return QString();
    }
    context.log.log(
        kLabel, QStringLiteral("generateFileListing complete in %1 ms").arg(context.clock.ticks() - started));

    const QString machineFinal = UnitPaths::machinePath(finalPath);
    for (int attempt = 1; !replaceFile(temporaryPath, machineFinal); ++attempt) {
        if (attempt >= kRenameAttempts) {
            context.log.log(kLabel, QStringLiteral("generateFileListing failed to rename \"%1\" to \"%2\"")
                                        .arg(temporaryPath, machineFinal));
            return QString();
        }
        QThread::sleep(1);
    }
    return finalPath;
}
