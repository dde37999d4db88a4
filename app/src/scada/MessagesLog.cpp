// Appending to and trimming the messages log.
#include "MessagesLog.h"

#include "Clock.h"
#include "StagedFile.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

constexpr mode_t logMode = 0644;

} // namespace

MessagesLog::MessagesLog(const QString &machinePath, const Clock &clock) : m_path(machinePath), m_clock(clock)
{
}

QByteArray MessagesLog::formatLine(const QDateTime &when, const QString &text)
{
    QByteArray line = when.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")).toLatin1();
    line += " : ";
    line += text.toLatin1();
    line += '\n';
    return line;
}

MessagesLog::Appended MessagesLog::append(const QString &text) const
{
    Appended result;
    const QByteArray line = formatLine(m_clock.now(), text);
    const int fd =
        ::open(QFile::encodeName(m_path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, logMode);
    if (fd < 0)
        return result;

    // One write call per line: O_APPEND places it at the end atomically. A short write
    // (a full disk) keeps what went in; the rest follows at the new end.
    const char *data = line.constData();
    qsizetype left = line.size();
    bool ok = true;
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        data += written;
        left -= written;
    }
    struct stat info;
    if (ok && ::fstat(fd, &info) == 0) {
        result.written = true;
        result.sizeAfter = info.st_size;
    }
    ::close(fd);
    return result;
}

bool MessagesLog::trimIfTooLarge() const
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = file.size();
    if (size <= TrimThreshold)
        return false;
    if (!file.seek(size - KeptTailBytes))
        return false;
    QByteArray tail = file.read(KeptTailBytes);
    file.close();

    // Keep whole lines only: everything up to and including the first line feed goes.
    const qsizetype firstLineFeed = tail.indexOf('\n');
    tail = firstLineFeed < 0 ? QByteArray() : tail.mid(firstLineFeed + 1);

    QByteArray trimmed;
    trimmed.reserve(tail.size() + 160);
    trimmed += "*** messages.txt file truncated to conserve disk space.\n";
    trimmed += "*** messages.txt pre-truncation messages:\n";
    trimmed += tail;
    trimmed += "*** messages.txt truncated here.\n";
    return StagedFile::writeAll(m_path, trimmed, StagedFile::readableByAll());
}
