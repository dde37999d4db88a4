// Whole-file replacement of settings files through a temporary file and rename.
#include "ConfigFileWriter.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Replaces a file in one step, so that readers see either the old content or the new. The bytes go
// to a temporary file beside the target, which gets its mode, is flushed and closed, and only then
// is renamed over the target. A failure before the rename removes the temporary and leaves the
// target alone. The hook is shared by all writes in the process and is null unless set.
ConfigFileWriter::CommitHook commitHook = nullptr;

// Reads errno, so it has to run right after the failed call and before the cleanup. The constant
// false lets callers assign or return it directly.
bool fail(QString *error, const QString &what, const QString &path)
{
    if (error)
        *error = QStringLiteral("%1 %2: %3").arg(what, path, QString::fromLocal8Bit(std::strerror(errno)));
    return false;
}

// A write may take only part of the data: if 4096 of 10000 bytes go out, the loop continues with
// the remaining 5904.
bool writeAll(int fd, const char *data, qsizetype size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size_t(size));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

// Makes the rename itself durable; a folder that cannot be synced only weakens that.
void syncFolder(const QString &machinePath)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(machinePath).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

QString ConfigFileWriter::temporaryPath(const QString &machinePath)
{
    return machinePath + QStringLiteral(".tmp");
}

void ConfigFileWriter::setCommitHook(CommitHook hook)
{
    commitHook = hook;
}

bool ConfigFileWriter::writeFile(const QString &machinePath, const QByteArray &bytes, mode_t mode,
                                 QString *error)
{
    const QString temporary = temporaryPath(machinePath);
    const QByteArray temporaryName = QFile::encodeName(temporary);
    // A temporary left by a killed writer is ours to replace; O_NOFOLLOW keeps a planted
    // link from redirecting the write.
    const int fd =
        ::open(temporaryName.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0)
        return fail(error, QStringLiteral("cannot create"), temporary);

    // The mode given to open is cut by the umask and ignored for a leftover file, so it is set
    // again here.
    bool ok = ::fchmod(fd, mode) == 0;
    if (!ok)
        fail(error, QStringLiteral("cannot set the mode of"), temporary);
    if (ok && !writeAll(fd, bytes.constData(), bytes.size()))
        ok = fail(error, QStringLiteral("cannot write"), temporary);
    // Flushing has to precede the rename, or a crash could leave the new name on incomplete data.
    if (ok && ::fsync(fd) != 0)
        ok = fail(error, QStringLiteral("cannot flush"), temporary);
    // Closes the descriptor even after an earlier failure, but keeps that first error's message.
    if (::close(fd) != 0 && ok)
        ok = fail(error, QStringLiteral("cannot close"), temporary);
    if (!ok) {
        ::unlink(temporaryName.constData());
        return false;
    }

    if (commitHook)
        commitHook(temporary);

    if (::rename(temporaryName.constData(), QFile::encodeName(machinePath).constData()) != 0) {
        fail(error, QStringLiteral("cannot replace"), machinePath);
        ::unlink(temporaryName.constData());
        return false;
    }
    syncFolder(machinePath);
    return true;
}
