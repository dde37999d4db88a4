// Appending to and trimming the messages log.
#include "MessagesLog.h"

#include "Clock.h"
#include "StagedFile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

constexpr mode_t logMode = 0644;

// The most of the cut part that a trim reads for access lines.
constexpr qint64 ScannedBytes = 8 * 1024 * 1024;

enum class AccessKind { None, Login, Refusal };

// What kind of access line a log line is ("yyyy-MM-dd hh:mm:ss : text").
AccessKind accessKind(const QByteArray &line)
{
    static const char *const loginTexts[] = {"LOGIN AS USER ", "BAD LOGIN FOR USER ", "Created user ",
                                             "Deleted user ", "Changed user "};
    static const char *const refusalTexts[] = {"Unauthorized attempt", "Logins refused in the last minute",
                                               "Log lines of desktop connections left out"};
    constexpr int textStart = 22; // after the time and " : "
    if (line.size() <= textStart || line.mid(19, 3) != " : ")
        return AccessKind::None;
    for (const char *text : loginTexts)
        if (line.indexOf(text, textStart) == textStart)
            return AccessKind::Login;
    for (const char *text : refusalTexts)
        if (line.indexOf(text, textStart) == textStart)
            return AccessKind::Refusal;
    return AccessKind::None;
}

// The latest access lines of the cut part, each kind within its bytes, in log order.
QByteArray keptAccessLines(const QByteArray &cut)
{
    const QList<QByteArray> lines = cut.split('\n');
    QList<int> kept;
    qint64 loginBytes = 0, refusalBytes = 0;
    for (int i = int(lines.size()) - 1; i >= 0; --i) {
        const qint64 size = lines.at(i).size() + 1;
        switch (accessKind(lines.at(i))) {
        case AccessKind::Login:
            if (loginBytes + size <= MessagesLog::KeptLoginBytes) {
                loginBytes += size;
                kept.prepend(i);
            }
            break;
        case AccessKind::Refusal:
            if (refusalBytes + size <= MessagesLog::KeptRefusalBytes) {
                refusalBytes += size;
                kept.prepend(i);
            }
            break;
        case AccessKind::None:
            break;
        }
    }
    QByteArray text;
    for (int i : kept)
        text += lines.at(i) + '\n';
    return text;
}

} // namespace

MessagesLog::MessagesLog(const QString &machinePath, const Clock &clock, Outage *outage)
    : m_path(machinePath), m_clock(clock), m_outage(outage)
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

QString MessagesLog::outageText(const Outage &outage)
{
    return QStringLiteral("*** messages.txt could not be written (%1); lines are lost from here on")
        .arg(outage.why);
}

QString MessagesLog::recoveryText(const Outage &outage)
{
    return QStringLiteral("*** messages.txt is written again; %1 line%2 lost since %3")
        .arg(outage.lostLines)
        .arg(outage.lostLines == 1 ? QString() : QStringLiteral("s"))
        .arg(outage.since.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
}

namespace
{

// Writes the bytes at the end of the file with O_APPEND writes; on failure the part that
// went in is cut off again, unless another writer has appended after it. 0, or the errno.
int appendWhole(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    qsizetype done = 0;
    int error = 0;
    while (left > 0) {
        const ssize_t written = ::write(fd, data + done, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            error = written < 0 ? errno : ENOSPC;
            break;
        }
        done += written;
        left -= written;
    }
    if (error == 0 || done == 0)
        return error;
    // O_APPEND left the offset at the end of what this write put in.
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    struct stat info;
    if (end >= done && ::fstat(fd, &info) == 0 && info.st_size == end) {
        while (::ftruncate(fd, end - off_t(done)) != 0 && errno == EINTR) {
        }
    }
    return error;
}

} // namespace

MessagesLog::Appended MessagesLog::append(const QString &text) const
{
    Appended result;
    const QDateTime now = m_clock.now();
    const QByteArray line = formatLine(now, text);
    QByteArray bytes;
    if (m_outage && m_outage->active)
        bytes = formatLine(m_outage->since, outageText(*m_outage)) + formatLine(now, recoveryText(*m_outage));
    bytes += line;

    int error = 0;
    const QByteArray path = QFile::encodeName(m_path);
    int fd = ::open(path.constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, logMode);
    if (fd < 0 && errno == EACCES) // a log it may only write to is not checked for a torn line
        fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, logMode);
    if (fd < 0) {
        error = errno;
    } else {
        // A line torn by a power cut during an append is ended first: no line joins it. The
        // log's writers take turns, so none sees another's line half in.
        while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
        struct stat before;
        char last = '\n';
        if (::fstat(fd, &before) == 0 && before.st_size > 0 &&
            ::pread(fd, &last, 1, before.st_size - 1) == 1 && last != '\n')
            bytes.prepend('\n');
        error = appendWhole(fd, bytes);
        struct stat info;
        if (error == 0 && ::fstat(fd, &info) == 0) {
            result.written = true;
            result.sizeAfter = info.st_size;
        }
        ::close(fd);
    }
    if (!m_outage)
        return result;
    if (result.written) {
        *m_outage = Outage();
    } else {
        if (!m_outage->active) {
            m_outage->active = true;
            m_outage->since = now;
            m_outage->why = QString::fromLocal8Bit(std::strerror(error ? error : EIO));
        }
        ++m_outage->lostLines;
    }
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

    // Keep whole lines only: everything up to and including the first line feed goes.
    const qsizetype firstLineFeed = tail.indexOf('\n');
    tail = firstLineFeed < 0 ? QByteArray() : tail.mid(firstLineFeed + 1);

    // The cut part: everything before the kept tail (its last ScannedBytes at most, from a
    // line start).
    const qint64 cutEnd = size - tail.size();
    const qint64 cutStart = qMax<qint64>(0, cutEnd - ScannedBytes);
    QByteArray cut;
    if (file.seek(cutStart))
        cut = file.read(cutEnd - cutStart);
    file.close();
    if (cutStart > 0) {
        const qsizetype lineStart = cut.indexOf('\n');
        cut = lineStart < 0 ? QByteArray() : cut.mid(lineStart + 1);
    }
    const QByteArray access = keptAccessLines(cut);

    QByteArray trimmed;
    trimmed.reserve(tail.size() + access.size() + 240);
    trimmed += "*** messages.txt file truncated to conserve disk space.\n";
    if (!access.isEmpty()) {
        trimmed += "*** messages.txt login, user and refusal lines of the truncated part:\n";
        trimmed += access;
    }
    trimmed += "*** messages.txt pre-truncation messages:\n";
    trimmed += tail;
    trimmed += "*** messages.txt truncated here.\n";
    return StagedFile::writeAll(m_path, trimmed, StagedFile::readableByAll());
}
