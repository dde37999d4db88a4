// The checked atomic file writer (POSIX file calls).
#include "StagedFile.h"

#include "ReplacedCopy.h"

#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

constexpr int RandomSuffixLength = 6;
constexpr int CreateAttempts = 100;

// One hook for the whole process; commit() calls it with the temporary's path after the close and
// before the rename.
StagedFile::CommitHook s_commitHook = nullptr;

// Owner read and write with group and other read give 0644. Qt's separate User flags are not in
// the table and add nothing.
mode_t modeOf(QFileDevice::Permissions permissions)
{
    mode_t mode = 0;
    const struct {
        QFileDevice::Permission permission;
        mode_t bit;
    } bits[] = {{QFileDevice::ReadOwner, S_IRUSR},  {QFileDevice::WriteOwner, S_IWUSR},
                {QFileDevice::ExeOwner, S_IXUSR},   {QFileDevice::ReadGroup, S_IRGRP},
                {QFileDevice::WriteGroup, S_IWGRP}, {QFileDevice::ExeGroup, S_IXGRP},
                {QFileDevice::ReadOther, S_IROTH},  {QFileDevice::WriteOther, S_IWOTH},
                {QFileDevice::ExeOther, S_IXOTH}};
    for (const auto &entry : bits) {
        if (permissions.testFlag(entry.permission))
            mode |= entry.bit;
    }
    return mode;
}

// The file a write to path lands in: a symbolic link is followed, as an in-place write would.
QString resolvedTarget(const QString &path)
{
    const QFileInfo info(path);
    if (info.isSymLink())
        return info.symLinkTarget();
    return info.absoluteFilePath();
}

// Temporaries are hidden and in the target's folder, so the rename stays on one file system
// and folder listings do not show a file caught half-written by a crash.
QString temporaryPrefix(const QString &target)
{
    // For /etc/unit.conf this gives "/etc/.unit.conf.staged-", to which open() adds six random
    // characters.
    const QFileInfo info(target);
    return info.absolutePath() + QLatin1String("/.") + info.fileName() + QLatin1String(".staged-");
}

QString randomSuffix()
{
    // sizeof counts the closing NUL, so the - 1 leaves 62 characters, and bounded() yields an
    // index from 0 to 61.
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString suffix;
    for (int i = 0; i < RandomSuffixLength; ++i)
        suffix += QLatin1Char(letters[QRandomGenerator::global()->bounded(int(sizeof letters - 1))]);
    return suffix;
}

// Makes a rename in folder durable. The new content is already in place when this runs, so a
// folder that cannot be synced (some file systems refuse) does not undo the replacement.
void syncFolder(const QString &folder)
{
    const int descriptor = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return;
    ::fsync(descriptor);
    ::close(descriptor);
}

// Every temporary of target in its folder: the prefix followed by exactly a random suffix.
QStringList temporariesOfResolved(const QString &target)
{
    const QString prefix = temporaryPrefix(target);
    const QString folder = QFileInfo(target).absolutePath();
    const QString namePrefix = prefix.mid(folder.size() + 1);
    QStringList found;
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return found;
    while (const struct dirent *entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        // The exact length keeps out longer names that merely start the same way, which matters
        // because removeAbandonedTemporaries() unlinks what is returned here.
        if (name.size() == namePrefix.size() + RandomSuffixLength && name.startsWith(namePrefix))
            found << folder + QLatin1Char('/') + name;
    }
    ::closedir(dir);
    return found;
}

// Removes the temporaries of target whose writer is gone: a live writer holds a lock on its own.
void removeAbandonedTemporaries(const QString &target)
{
    for (const QString &path : temporariesOfResolved(target)) {
        const QByteArray name = QFile::encodeName(path);
        const int descriptor = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (descriptor < 0)
            continue;
        // The lock goes with its writer's last descriptor, so after a crash this attempt succeeds
        // and the leftover is unlinked. While the lock is held, LOCK_NB fails at once instead of
        // waiting.
        if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0)
            ::unlink(name.constData());
        ::close(descriptor);
    }
}

} // namespace

StagedFile::StagedFile(const QString &targetPath) : m_targetPath(targetPath) {}

StagedFile::~StagedFile()
{
    // Without a successful commit() this removes the temporary and the target stays as it was.
    cancel();
}

void StagedFile::setEmptiesReplacedCopy()
{
    m_emptiesReplaced = true;
}

// open() applies these to the temporary, so a call made after it has no effect on the file already
// being written.
void StagedFile::setPermissions(QFileDevice::Permissions permissions)
{
    m_permissions = permissions;
    m_permissionsGiven = true;
}

QFileDevice::Permissions StagedFile::readableByAll()
{
    return ownerOnly() | QFileDevice::ReadGroup | QFileDevice::ReadOther;
}

QFileDevice::Permissions StagedFile::ownerOnly()
{
    return QFileDevice::ReadOwner | QFileDevice::WriteOwner;
}

// Starts over, dropping an unfinished temporary and an earlier error, then creates, locks and sets
// the mode of a new one before any content goes in. The target itself is not touched until
// commit().
bool StagedFile::open()
{
    cancel();
    m_failed = false;
    m_error.clear();
    const QString target = resolvedTarget(m_targetPath);
    // Kept so that commit() renames over the path resolved here, even when a symbolic link has
    // been changed in between.
    m_resolvedTarget = target;
    if (QFileInfo(target).isDir())
        return fail(QStringLiteral("cannot replace folder"), EISDIR);

    removeAbandonedTemporaries(target);
    const QString stem = temporaryPrefix(target);
    // Starting at EEXIST lets the first round run. After that only a name collision leads to
    // another try, up to 100 in all; an error such as a missing folder ends the loop.
    int error = EEXIST;
    for (int attempt = 0; attempt < CreateAttempts && m_descriptor < 0 && error == EEXIST; ++attempt) {
        const QString candidate = stem + randomSuffix();
        m_descriptor =
            ::open(QFile::encodeName(candidate).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (m_descriptor >= 0)
            m_temporaryPath = candidate;
        else
            error = errno;
    }
    if (m_descriptor < 0)
        return fail(QStringLiteral("cannot create a temporary file for"), error);
    // Marks the temporary as live for other writers until it is renamed or removed; the lock
    // rides on a second descriptor so the first can be closed (and checked) before the rename.
    if (::flock(m_descriptor, LOCK_EX | LOCK_NB) != 0)
        return fail(QStringLiteral("cannot lock the temporary file for"), errno);
    // A duplicate shares the open file description that owns the flock, so closing m_descriptor
    // alone does not release it.
    m_lockDescriptor = ::fcntl(m_descriptor, F_DUPFD_CLOEXEC, 0);
    if (m_lockDescriptor < 0)
        return fail(QStringLiteral("cannot lock the temporary file for"), errno);

    struct stat existing;
    mode_t mode = 0;
    bool setMode = false;
    // Given permissions win, then the mode of the file being replaced. For a new file with
    // neither, the 0666 less the umask from the creation stays.
    if (m_permissionsGiven) {
        mode = modeOf(m_permissions);
        setMode = true;
    } else if (::stat(QFile::encodeName(target).constData(), &existing) == 0) {
        // Drops the file type and keeps the rest: 0100640 becomes 0640.
        mode = existing.st_mode & 07777;
        setMode = true;
    }
    if (setMode && ::fchmod(m_descriptor, mode) != 0)
        return fail(QStringLiteral("cannot set the permissions of"), errno);
    return true;
}

bool StagedFile::write(const QByteArray &bytes)
{
    return write(bytes.constData(), bytes.size());
}

bool StagedFile::write(const char *data, qint64 size)
{
    // After a failure further writes are refused, so content with a gap in it cannot be committed.
    if (m_failed)
        return false;
    if (m_descriptor < 0)
        return fail(QStringLiteral("not open:"), EBADF);
    if (size < 0)
        return fail(QStringLiteral("cannot write"), EINVAL);
    // One call may take only part of the data: if 4096 of 10000 bytes are accepted, the next round
    // offers the remaining 5904.
    while (size > 0) {
        const ssize_t written = ::write(m_descriptor, data, size_t(size));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return fail(QStringLiteral("cannot write"), errno);
        }
        // A call that takes nothing sets no errno; it is reported as a full disk, since trying
        // again could loop forever.
        if (written == 0)
            return fail(QStringLiteral("cannot write"), ENOSPC);
        data += written;
        size -= written;
    }
    return true;
}

bool StagedFile::commit()
{
    if (m_failed) {
        removeTemporary();
        return false;
    }
    if (m_descriptor < 0)
        return fail(QStringLiteral("not open:"), EBADF);
    // The content must reach the disk before the rename, or a power cut could leave the target's
    // name on an incomplete file.
    if (::fsync(m_descriptor) != 0)
        return fail(QStringLiteral("cannot sync"), errno);
    const int descriptor = m_descriptor;
    // Cleared before the close so that removeTemporary() does not close the same number again
    // after a failure; by then it could belong to another file.
    m_descriptor = -1;
    if (::close(descriptor) != 0)
        return fail(QStringLiteral("cannot close"), errno);
    if (s_commitHook)
        s_commitHook(m_temporaryPath);
    const QString &target = m_resolvedTarget;
    m_replacedNotice.clear();
    // The file replaced, held so that it can still be reached once its name is gone.
    std::optional<ReplacedCopy> replaced;
    // Must come before the rename: afterwards the same path opens the new file, whose link count
    // of 1 would make settle() empty it.
    if (m_emptiesReplaced)
        replaced.emplace(target);
    if (::rename(QFile::encodeName(m_temporaryPath).constData(), QFile::encodeName(target).constData()) != 0)
        return fail(QStringLiteral("cannot rename the temporary file over"), errno);
    // The temporary name no longer exists, so the later cancel() in the destructor has nothing to
    // unlink.
    m_temporaryPath.clear();
    releaseLock();
    syncFolder(QFileInfo(target).absolutePath());
    // Comes after the folder sync: if the old file were emptied sooner, a power cut that undid the
    // rename could bring it back empty.
    if (replaced)
        m_replacedNotice = replaced->settle();
    return true;
}

void StagedFile::cancel()
{
    removeTemporary();
}

bool StagedFile::writeAll(const QString &path, const QByteArray &bytes, QString *error)
{
    StagedFile file(path);
    return file.writeWhole(bytes, error);
}

bool StagedFile::writeAll(const QString &path, const QByteArray &bytes, QFileDevice::Permissions permissions,
                          QString *error)
{
    StagedFile file(path);
    file.setPermissions(permissions);
    return file.writeWhole(bytes, error);
}

// The notice is assigned whether or not the write succeeded, so its pointer must not be null,
// whereas error may be.
bool StagedFile::writeSecret(const QString &path, const QByteArray &bytes,
                             QFileDevice::Permissions permissions, QString *error, QString *notice)
{
    StagedFile file(path);
    file.setPermissions(permissions);
    file.setEmptiesReplacedCopy();
    const bool written = file.writeWhole(bytes, error);
    *notice = file.replacedCopyNotice();
    return written;
}

bool StagedFile::writeWhole(const QByteArray &bytes, QString *error)
{
    // The chain stops at the first failing step, and fail() has then removed the temporary. On
    // success *error is left as the caller had it.
    const bool written = open() && write(bytes) && commit();
    if (!written && error)
        *error = errorString();
    return written;
}

// No lock is tested here, so the list can include the temporary of a writer still at work.
QStringList StagedFile::temporariesOf(const QString &targetPath)
{
    return temporariesOfResolved(resolvedTarget(targetPath));
}

void StagedFile::setCommitHook(CommitHook hook)
{
    s_commitHook = hook;
}

// Only the first failure sets the message; later ones still clean up. The error number comes in as
// a value because the cleanup calls may change errno. The constant false lets callers return the
// result directly.
bool StagedFile::fail(const QString &what, int error)
{
    if (!m_failed) {
        m_failed = true;
        m_error = QStringLiteral("%1 %2: %3").arg(what, m_targetPath, qt_error_string(error));
    }
    removeTemporary();
    return false;
}

// Each part tests and resets its own member, so this can run in any state and more than once. The
// lock goes last, so the name is already unlinked when other writers could take it.
void StagedFile::removeTemporary()
{
    if (m_descriptor >= 0) {
        ::close(m_descriptor);
        m_descriptor = -1;
    }
    if (!m_temporaryPath.isEmpty()) {
        ::unlink(QFile::encodeName(m_temporaryPath).constData());
        m_temporaryPath.clear();
    }
    releaseLock();
}

void StagedFile::releaseLock()
{
    if (m_lockDescriptor >= 0) {
        ::close(m_lockDescriptor);
        m_lockDescriptor = -1;
    }
}
