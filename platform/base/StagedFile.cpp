// The checked atomic file writer (POSIX file calls).
#include "StagedFile.h"

#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

constexpr int RandomSuffixLength = 6;
constexpr int CreateAttempts = 100;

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

QString randomSuffix()
{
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

} // namespace

StagedFile::StagedFile(const QString &targetPath) : m_targetPath(targetPath) {}

StagedFile::~StagedFile()
{
    cancel();
}

void StagedFile::setPermissions(QFileDevice::Permissions permissions)
{
    m_permissions = permissions;
    m_permissionsGiven = true;
}

bool StagedFile::open()
{
    cancel();
    m_failed = false;
    m_error.clear();
    const QString target = resolvedTarget(m_targetPath);
    const QFileInfo targetInfo(target);
    if (targetInfo.isDir())
        return fail(QStringLiteral("cannot replace folder"), EISDIR);

    // Hidden and in the target's folder, so the rename stays on one file system and folder
    // listings do not show a file caught half-written by a crash.
    const QString stem =
        targetInfo.absolutePath() + QLatin1String("/.") + targetInfo.fileName() + QLatin1Char('.');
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

    struct stat existing;
    mode_t mode = 0;
    bool setMode = false;
    if (m_permissionsGiven) {
        mode = modeOf(m_permissions);
        setMode = true;
    } else if (::stat(QFile::encodeName(target).constData(), &existing) == 0) {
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
    if (m_failed)
        return false;
    if (m_descriptor < 0)
        return fail(QStringLiteral("not open:"), EBADF);
    if (size < 0)
        return fail(QStringLiteral("cannot write"), EINVAL);
    while (size > 0) {
        const ssize_t written = ::write(m_descriptor, data, size_t(size));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return fail(QStringLiteral("cannot write"), errno);
        }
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
    if (::fsync(m_descriptor) != 0)
        return fail(QStringLiteral("cannot sync"), errno);
    const int descriptor = m_descriptor;
    m_descriptor = -1;
    if (::close(descriptor) != 0) {
        const int error = errno;
        m_descriptor = -1;
        return fail(QStringLiteral("cannot close"), error);
    }
    const QString target = resolvedTarget(m_targetPath);
    if (::rename(QFile::encodeName(m_temporaryPath).constData(), QFile::encodeName(target).constData()) != 0)
        return fail(QStringLiteral("cannot rename the temporary file over"), errno);
    m_temporaryPath.clear();
    syncFolder(QFileInfo(target).absolutePath());
    return true;
}

void StagedFile::cancel()
{
    removeTemporary();
}

bool StagedFile::writeAll(const QString &path, const QByteArray &bytes, QString *error)
{
    StagedFile file(path);
    const bool written = file.open() && file.write(bytes) && file.commit();
    if (!written && error)
        *error = file.errorString();
    return written;
}

bool StagedFile::fail(const QString &what, int error)
{
    if (!m_failed) {
        m_failed = true;
        m_error = QStringLiteral("%1 %2: %3").arg(what, m_targetPath, qt_error_string(error));
    }
    removeTemporary();
    return false;
}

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
}
