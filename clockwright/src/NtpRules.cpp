// Server list, frequency and monitor-output rules of the time keeper.
#include "NtpRules.h"

#include <QRegularExpression>

namespace NtpRules
{

// Turns the texts the time keeper reads into checked values, and picks the server and silence
// limit for each start of the client. The client's output arrives in pieces, which LineSplitter
// joins into lines for parseMonitorLine to sort. ServerLadder keeps its state between starts: the
// time-outs and packets noted during one run decide what the next pickNextServer returns. That
// call has to come before startMonitor, which clears the packet count the choice reads, and before
// startTimeoutMs, since a pick can raise the level.
const int AttemptTimeouts[] = {5, 10, 15, 30, 60, 90, 180, 300, 600, 900, 1800, -1};

namespace
{
// A line longer than this without its end is not the client's output: it is dropped.
constexpr int MaxPendingLine = 4096;
} // namespace

bool isDottedAddress(const QString &entry)
{
    // Empty parts are kept, so "1..2.3" gives four parts and fails on the empty one.
    const QStringList parts = entry.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    for (const QString &part : parts) {
        if (part.isEmpty() || part.size() > 3)
            return false;
        // Checked character by character because toInt would also accept a sign, as in "+1".
        for (const QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        }
        if (part.toInt() > 255)
            return false;
    }
    return true;
}

bool isHostName(const QString &entry)
{
    if (entry.isEmpty() || entry.size() > 253 || entry.startsWith(QLatin1Char('-')))
        return false;
    for (const QChar c : entry) {
        const ushort u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                        u == '-' || u == '.';
        if (!ok)
            return false;
    }
    return true;
}

QStringList parseServerList(const QByteArray &text, QStringList *skipped)
{
    QStringList entries;
    for (const QByteArray &raw : text.split('\n')) {
        // Trimming comes first, so indented comments are recognised and the "\r" of a CRLF line
        // end is gone before the character checks.
        const QString line = QString::fromLatin1(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1String("//")))
            continue;
        if (isDottedAddress(line) || isHostName(line))
            entries << line;
        else if (skipped)
            *skipped << line;
    }
    return entries;
}

QString dnsProbeHost()
{
    return QStringLiteral("pool.ntp.org");
}

QByteArray defaultServerList()
{
    static const char *const addresses[] = {
        "216.239.35.0",    "216.239.35.4", "216.239.35.8", "216.239.35.12",  "162.159.200.1",
        "162.159.200.123", "129.6.15.28",  "129.6.15.29",  "129.6.15.30",    "132.163.96.1",
        "132.163.96.2",    "132.163.97.1", "132.163.97.2", "128.138.140.44", "128.138.141.172",
    };
    QByteArray text = dnsProbeHost().toLatin1() + '\n';
    for (const char *address : addresses)
        text += QByteArray(address) + '\n';
    return text;
}

qint64 clampFrequency(qint64 value)
{
    return qBound(-FrequencyLimit, value, FrequencyLimit);
}

bool parseFrequency(const QByteArray &text, qint64 *frequency)
{
    const QByteArray trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return false;
    bool ok = false;
    // toLongLong refuses inner blanks ("12 34") and numbers beyond 64 bits. What fits is limited
    // afterwards, so "40000000" gives 32768000. On failure the caller's variable keeps its old
    // value.
    const qint64 value = trimmed.toLongLong(&ok);
    if (!ok)
        return false;
    if (frequency)
        *frequency = clampFrequency(value);
    return true;
}

QStringList LineSplitter::feed(const QByteArray &bytes)
{
    m_pending += bytes;
    QStringList lines;
    int start = 0;
    for (;;) {
        const int end = int(m_pending.indexOf('\n', start));
        if (end < 0)
            break;
        lines << QString::fromLatin1(m_pending.constData() + start, end - start);
        start = end + 1;
    }
    // Only the unfinished tail stays. The bound is applied after the complete lines are taken out,
    // so it concerns that tail alone: 4096 bytes are kept, 4097 are dropped.
    m_pending.remove(0, start);
    if (m_pending.size() > MaxPendingLine)
        m_pending.clear();
    return lines;
}

namespace
{
// The leading decimal integer of text (after blanks); false when there is none.
bool leadingInteger(const QString &text, qint64 *value)
{
    // At most 18 digits are captured, which always fit a qint64, so the conversion cannot
    // overflow.
    static const QRegularExpression number(QStringLiteral("^\\s*([-+]?\\d{1,18})"));
    const QRegularExpressionMatch match = number.match(text);
    if (!match.hasMatch())
        return false;
    *value = match.captured(1).toLongLong();
    return true;
}
} // namespace

MonitorLine parseMonitorLine(const QString &line)
{
    MonitorLine result;
    if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) {
        result.kind = MonitorLine::Comment;
        return result;
    }
    const int at = int(line.indexOf(QLatin1String("computed_freq")));
    if (at >= 0) {
        qint64 value = 0;
        // 14 is the 13 characters of the word plus one separator: in "x computed_freq -12" the
        // word starts at 2 and the number is read from 16. Without a number the line falls through
        // and is judged by its field count.
        if (leadingInteger(line.mid(at + 14), &value)) {
            result.kind = MonitorLine::Frequency;
            result.frequency = clampFrequency(value);
            return result;
        }
    }
    const QStringList fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    result.fieldCount = int(fields.size());
    if (fields.size() != 7) {
        result.kind = MonitorLine::BadPacket;
        return result;
    }
    // The field count alone decides the kind. Unlike the value of a Frequency line, freq is passed
    // on without a limit.
    result.kind = MonitorLine::Packet;
    result.packetTime = fields[0].toDouble() * 86400.0 + fields[1].toDouble();
    result.skewUs = fields[4].toDouble();
    result.freq = fields[6].toDouble();
    return result;
}

// Each target is written as soon as its line parses, so one of them may have changed even when the
// result is false. A repeated line overwrites the earlier value.
bool parseTestOutput(const QByteArray &output, double *serverTime, double *skewUs)
{
    bool haveTime = false;
    bool haveSkew = false;
    for (const QByteArray &raw : output.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith("Receive")) {
            bool ok = false;
            const double ntp = line.mid(7).trimmed().toDouble(&ok);
            if (ok) {
                *serverTime = ntp - NtpUnixOffset;
                haveTime = true;
            }
        } else if (line.startsWith("Skew:")) {
            bool ok = false;
            const double skew = line.mid(5).trimmed().toDouble(&ok);
            if (ok) {
                *skewUs = skew;
                haveSkew = true;
            }
        }
    }
    return haveTime && haveSkew;
}

QString ServerLadder::pickNextServer()
{
    const int count = int(m_servers.size());
    if (count == 0)
        return QString();
    // setServers leaves the index alone, so a shorter list can put it past the end.
    if (m_index >= count)
        m_index = 0;
    auto advance = [&] {
        m_index = (m_index + 1) % count;
        // With three silent servers the third time-out moves the index from 2 to 0 and the limit
        // from 5 s to 10 s. The look-ahead stops at the -1 entry, so the level stays on 1800 s.
        // Packets in the last run keep a wrap from raising it.
        if (m_index == 0 && m_packets == 0 && AttemptTimeouts[m_attempt + 1] >= 0)
            ++m_attempt;
    };
    if (m_failureCount > 0)
        advance();
    // Numeric entries are passed over while ignored: at most one pass plus one entry.
    for (int passed = 0; m_ignoreNumeric && isDottedAddress(m_servers[m_index]) && passed <= count; ++passed)
        advance();
    return m_servers[m_index];
}

qint64 ServerLadder::startTimeoutMs() const
{
    return qint64(AttemptTimeouts[m_attempt]) * 1000;
}

} // namespace NtpRules
