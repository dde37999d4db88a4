/*
 * Opens files and folders below the storage roots and hands out a descriptor only when it leads to
 * exactly the place the unit path names, so a link below a root cannot redirect it. A path passes
 * StoragePath's check, is cleaned and turned into the expected machine path; then the parent
 * folder is opened and compared, and the last name is opened relative to it and compared again.
 * openFile and openFolder add a check of the type. Failure gives -1; on success the caller owns
 * the descriptor and must close it.
 */
#include "CheckedOpen.h"

#include "UnitPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace CheckedOpen
{

namespace
{

// The machine path the cleaned unit path must resolve to: its storage root as that root
// resolves (a root may itself be a link or a mount), then the rest as named.
QString expectedPath(const QString &cleaned)
{
    for (const QString &root : StoragePath::roots()) {
        // The slash keeps a root "/a" from claiming "/ab/c".
        if (cleaned != root && !cleaned.startsWith(root + QLatin1Char('/')))
            continue;
        const QString canonicalRoot = QFileInfo(UnitPaths::machinePath(root)).canonicalFilePath();
        if (canonicalRoot.isEmpty())
            return QString();
        return canonicalRoot + cleaned.mid(root.size());
    }
    return QString();
}

// O_NOFOLLOW refuses a link only in the last part of a path, which is why callers pass a single
// name and an already compared folder. The mode counts only when flags hold O_CREAT, and the umask
// still reduces it.
int openNoFollow(int folder, const QByteArray &name, int flags)
{
    int fd;
    do {
        fd = ::openat(folder, name.constData(), flags | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

} // namespace

// Asks the kernel where the open descriptor lies now, rather than resolving the name a second
// time. A failure gives an empty string, which equals no expected path.
QString resolvedPath(int fd)
{
    char target[PATH_MAX + 1];
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t n = ::readlink(link.constData(), target, PATH_MAX);
    if (n <= 0)
        return QString();
    return QFile::decodeName(QByteArray(target, int(n)));
}

// Returns the parent's descriptor, which the caller closes, and the last part in name. A root
// itself is refused, since its parent lies outside the storage.
int openParent(const QString &unitPath, StoragePath::RootUse rootUse, QByteArray *name)
{
    if (StoragePath::check(unitPath, rootUse).isEmpty())
        return -1;
    const QString cleaned = QDir::cleanPath(unitPath);
    const QString expected = expectedPath(cleaned);
    if (expected.isEmpty() || StoragePath::roots().contains(cleaned))
        return -1;
    const int slash = int(cleaned.lastIndexOf(QLatin1Char('/')));
    // Cuts the last part with its slash: for "/a/b/c" the slash is at 4, so 6 - 4 = 2 characters
    // go and "/m/a/b/c" becomes "/m/a/b".
    const QString parentExpected = expected.left(expected.size() - (cleaned.size() - slash));
    int parent;
    do {
        parent = ::open(QFile::encodeName(UnitPaths::machinePath(cleaned.left(slash))).constData(),
                        O_PATH | O_DIRECTORY | O_CLOEXEC);
    } while (parent < 0 && errno == EINTR);
    if (parent < 0)
        return -1;
    if (resolvedPath(parent) != parentExpected) {
        ::close(parent);
        return -1;
    }
    *name = QFile::encodeName(cleaned.mid(slash + 1));
    return parent;
}

int open(const QString &unitPath, StoragePath::RootUse rootUse, int flags, QString *machine)
{
    const QString checked = StoragePath::check(unitPath, rootUse);
    if (checked.isEmpty())
        return -1;
    // Filled as soon as the path passes the check, so it can be set even when opening then fails.
    if (machine)
        *machine = checked;
    const QString cleaned = QDir::cleanPath(unitPath);
    const QString expected = expectedPath(cleaned);
    if (expected.isEmpty())
        return -1;

    int fd = -1;
    if (StoragePath::roots().contains(cleaned)) {
        // A root itself has no folder of ours to open it from: it is opened as it resolves.
        fd = openNoFollow(AT_FDCWD, QFile::encodeName(expected), flags);
    } else {
        QByteArray name;
        const int parent = openParent(unitPath, rootUse, &name);
        if (parent < 0)
            return -1;
        fd = openNoFollow(parent, name, flags);
        ::close(parent);
    }
    if (fd < 0)
        return -1;
    // Covers the time between the parent's check and this open, in which the folder may have been
    // moved.
    if (resolvedPath(fd) != expected) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace CheckedOpen

namespace CheckedOpen
{

namespace
{

// Opened without waiting (a pipe put in place would block), kept only when of the type.
int openOfType(const QString &unitPath, StoragePath::RootUse rootUse, int flags, mode_t type,
               QString *machine)
{
    const int fd = open(unitPath, rootUse, flags | O_NONBLOCK, machine);
    if (fd < 0)
        return -1;
    // The type is read from the descriptor, not the path, so it belongs to the very object opened.
    // O_NONBLOCK is then cleared, because callers expect ordinary blocking reads and writes.
    struct stat st;
    if (::fstat(fd, &st) != 0 || (st.st_mode & S_IFMT) != type ||
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

int openFile(const QString &unitPath, StoragePath::RootUse rootUse, int flags, QString *machine)
{
    // Truncated only once the file opened has passed every check.
    const int fd = openOfType(unitPath, rootUse, flags & ~O_TRUNC, S_IFREG, machine);
    if (fd < 0)
        return -1;
    struct stat st;
    // The order matters: ftruncate runs only after the link count has passed, so a refused file
    // keeps its content.
    if (::fstat(fd, &st) != 0 || !singlyLinked(st) || ((flags & O_TRUNC) && ::ftruncate(fd, 0) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A hard link gives the same file a second name, perhaps elsewhere, which comparing paths cannot
// show.
bool singlyLinked(const struct stat &st)
{
    return st.st_nlink == 1;
}

int openFolder(const QString &unitPath, QString *machine)
{
    return openOfType(unitPath, StoragePath::RootUse::AsFolder, O_RDONLY | O_DIRECTORY, S_IFDIR, machine);
}

QStringList folderNames(int fd)
{
    QStringList names;
    // closedir closes the descriptor it was given, so a duplicate is used and the caller's stays
    // open. Both share one read position, hence the rewind before reading. Failure gives an empty
    // list, just like an empty folder.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        return names;
    DIR *folder = ::fdopendir(own);
    if (!folder) {
        ::close(own);
        return names;
    }
    ::rewinddir(folder);
    while (const dirent *entry = ::readdir(folder)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(QFile::decodeName(name));
    }
    ::closedir(folder);
    return names;
}

} // namespace CheckedOpen
