// The PPP byte stream without pppd: the framer that cuts whole RFC 1662 frames from a
// buffer, the describers that turn a frame into its log text, the ping timing, and the
// byte-order and checksum helpers. Bytes in, results out; the outside world (log lines,
// the traffic log, the debug switch, the clock) is reached through hooks only.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <functional>

class PppFramer
{
public:
    struct Hooks {
        std::function<bool()> debug;                                     // adds detail to descriptions
        std::function<void(const QByteArray &line)> log;                 // one debug line
        std::function<void(bool sent, const QByteArray &entry)> traffic; // one traffic-log entry per frame
        std::function<qint64()> ticks;                                   // monotonic milliseconds
    };

    struct PingEntry {
        quint32 srcIP;
        quint32 dstIP;
        quint16 identifier;
        quint16 seq;
        qint64 started; // clock ticks
    };

    // The largest frame the framer unescapes for its description.
    static constexpr int UnescapeLimit = 8192;
    // Bytes without a closing flag after which the buffer is dropped.
    static constexpr int OpenFrameLimit = 2048;
    // Requests waiting for their replies at most.
    static constexpr int PingLimit = 4096;

    explicit PppFramer(Hooks hooks);
    virtual ~PppFramer();

    // The framer: the length of the whole frame at the front (flags included), 0 when none.
    int processPPPBuffer(QByteArray *buffer, bool sentPacket);

    QString describePacket(const char *buffer, int length, bool describePacketsAfter, bool sentPacket);
    QString describePacketLCP(const char *buffer, int length, bool describePacketsAfter, bool sentPacket);
    QString describePacketIPCP(const char *buffer, int length, bool describePacketsAfter, bool sentPacket);
    QString describePacketIP(const char *buffer, int length, bool describePacketsAfter, bool sentPacket);
    QString describePacketTCP(const char *buffer, int length, const char *ipPacket, int ipLength,
                              bool describePacketsAfter, bool sentPacket);
    QString describePacketUDP(const char *buffer, int length, const char *ipPacket, int ipLength,
                              bool describePacketsAfter, bool sentPacket);
    QString describePacketICMP(const char *buffer, int length, const char *ipPacket, int ipLength,
                               bool describePacketsAfter, bool sentPacket);
    QString describePacketDNS(const char *buffer, int length, const char *ipPacket, int ipLength,
                              bool describePacketsAfter, bool sentPacket);

    void addPing(quint32 srcIP, quint32 dstIP, quint16 identifier, quint16 seq);
    // The reply time in ms of the matching request (removed), -1 when none.
    int completePing(quint32 srcIP, quint32 dstIP, quint16 identifier, quint16 seq);
    void expirePings();
    int pendingPings() const { return int(_pings.size()); }

    // An echo request in a whole PPP frame; addresses in CellModem::encodeIP form.
    static QByteArray constructPingPacketPPP(quint32 src, quint32 dst, quint16 sequence, quint16 identifier,
                                             const void *data, int dataLength);

    qint64 ipBytesSent() const { return _ipBytesSent; }
    qint64 ipBytesRecv() const { return _ipBytesRecv; }

    static quint16 to16(const void *bytes);
    static quint32 to32(const void *bytes);
    static void encode16(void *bytes, int value);
    static quint16 calculateFCS(const void *bytes, int length);
    static quint16 calculateIPChecksum(const void *bytes, int length);

protected:
    bool debug() const;
    void log(const QString &text) const;
    qint64 ticks() const;

private:
    Hooks m_hooks;
    qint64 _ipBytesSent = 0;
    qint64 _ipBytesRecv = 0;
    QList<PingEntry> _pings;
};
