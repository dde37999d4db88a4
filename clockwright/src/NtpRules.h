// The rules of the time keeper that need no process: server list entries, the frequency
// file, the NTP client's output lines and the ladder of servers and silence limits.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

namespace NtpRules
{

// Frequency corrections are kept within +-500 ppm (65,536 units per ppm).
constexpr qint64 FrequencyLimit = 32768000;
// Silence limit once packets have been seen, in milliseconds.
constexpr qint64 LockedTimeoutMs = 3630000;
// Silence limits per attempt level, in seconds; -1 ends the table.
extern const int AttemptTimeouts[];
// Seconds between the NTP era (1900) and the Unix one (1970).
constexpr double NtpUnixOffset = 2208988800.0;

// Four dot-separated decimal numbers 0..255.
bool isDottedAddress(const QString &entry);
// Letters, digits, "-" and "." only, 1..253 characters, not starting with "-".
bool isHostName(const QString &entry);

// The entries of a server list text, in order: comments ("#", "//") and blank lines are
// passed over, lines that are neither an address nor a host name are reported to skipped.
QStringList parseServerList(const QByteArray &text, QStringList *skipped = nullptr);

// The built-in server list text, one entry per line, the host name first.
QByteArray defaultServerList();
// The host name the DNS probe looks up.
QString dnsProbeHost();

// The frequency stored in the frequency file text; false when it is not a single integer.
// The value is limited to +-FrequencyLimit.
bool parseFrequency(const QByteArray &text, qint64 *frequency);
qint64 clampFrequency(qint64 value);

// Lines of the NTP client's output: bytes go in as they are read, complete lines come out.
// A fragment without its line end waits for the next read (up to a bound).
class LineSplitter
{
public:
    QStringList feed(const QByteArray &bytes);
    QByteArray pending() const { return m_pending; }
    void clear() { m_pending.clear(); }

private:
    QByteArray m_pending;
};

// What one trimmed monitor line says.
struct MonitorLine {
    enum Kind { Comment, Frequency, Packet, BadPacket };
    Kind kind = Comment;
    qint64 frequency = 0;  // Frequency: already limited
    int fieldCount = 0;    // Packet, BadPacket
    double packetTime = 0; // Packet: day * 86400 + seconds
    double skewUs = 0;     // Packet
    double freq = 0;       // Packet: field 7
};
MonitorLine parseMonitorLine(const QString &trimmedLine);

// The result of the server test's debug output: the server time (Unix seconds) and the
// skew in microseconds; false unless both lines were found.
bool parseTestOutput(const QByteArray &output, double *serverTime, double *skewUs);

// The choice of server and silence limit across monitor starts.
class ServerLadder
{
public:
    void setServers(const QStringList &servers) { m_servers = servers; }
    const QStringList &servers() const { return m_servers; }
    void setIgnoreNumeric(bool ignore) { m_ignoreNumeric = ignore; }
    bool ignoreNumeric() const { return m_ignoreNumeric; }

    // The server for the next monitor start: advances only after a time-out since the last
    // packet; a wrap to the first entry without packets raises the attempt level.
    QString pickNextServer();
    // The silence limit of a fresh monitor start.
    qint64 startTimeoutMs() const;
    void noteTimeout() { ++m_failureCount; }
    void notePacket()
    {
        m_failureCount = 0;
        m_attempt = 0;
        ++m_packets;
    }
    void startMonitor() { m_packets = 0; }

    int currentIndex() const { return m_index; }
    int attemptLevel() const { return m_attempt; }
    int failureCount() const { return m_failureCount; }
    int packets() const { return m_packets; }

private:
    QStringList m_servers;
    bool m_ignoreNumeric = false;
    int m_index = 0;
    int m_attempt = 0;
    int m_failureCount = 0;
    int m_packets = 0;
};

} // namespace NtpRules
