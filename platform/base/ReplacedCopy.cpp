/*
 * Keeps a descriptor on a file from before its name is replaced or removed until settle() is
 * called, because the link count read through it then tells whether another name still reaches the
 * data.
 */
#include "ReplacedCopy.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

ReplacedCopy::ReplacedCopy(int folder, const QByteArray &name, const QString &shown) : m_shown(shown)
{
    // O_NONBLOCK keeps the open from waiting on a FIFO; O_NOFOLLOW refuses a symbolic link as the
    // last path component.
    const int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    m_descriptor = ::openat(folder, name.constData(), O_WRONLY | flags);
    if (m_descriptor < 0 && errno == EACCES)
        m_descriptor = ::openat(folder, name.constData(), O_RDONLY | flags);
    struct stat st;
    if (m_descriptor >= 0 && (::fstat(m_descriptor, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(m_descriptor);
        m_descriptor = -1;
    }
}

ReplacedCopy::ReplacedCopy(const QString &path) : ReplacedCopy(AT_FDCWD, QFile::encodeName(path), path) {}

ReplacedCopy::~ReplacedCopy()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

bool ReplacedCopy::linkedElsewhere() const
{
    struct stat st;
    return m_descriptor >= 0 && ::fstat(m_descriptor, &st) == 0 && st.st_nlink > 1;
}

QString ReplacedCopy::settle()
{
    struct stat st;
    if (m_descriptor < 0 || ::fstat(m_descriptor, &st) != 0 || st.st_nlink == 0)
        return QString();
    const qint64 size = st.st_size;
    // On a descriptor opened for reading only, ftruncate fails, which leads to the second notice
    // with its errno.
    if (::ftruncate(m_descriptor, 0) == 0 && ::fsync(m_descriptor) == 0)
        return QStringLiteral(
                   "the replaced %1 kept another name (a hard link): its old %2 bytes were emptied")
            .arg(m_shown)
            .arg(size);
    return QStringLiteral("the replaced %1 keeps another name (a hard link) and could not be emptied: %2")
        .arg(m_shown, qt_error_string(errno));
}
