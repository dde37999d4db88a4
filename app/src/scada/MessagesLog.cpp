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

// The most of the cut part that a trim reads for access lines.
constexpr qint64 ScannedBytes = 8 * 1024 * 1024;

enum class AccessKind { None, Login, Refusal };

// What kind of access line a log line is ("yyyy-MM-dd hh:mm:ss : text").
AccessKind accessKind(const QByteArray &line)
{
    static const char *const loginTexts[] = {"LOGIN AS USER ", "BAD LOGIN FOR USER ", "Created user ", "Deleted user ",
                                             "Changed user "};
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
