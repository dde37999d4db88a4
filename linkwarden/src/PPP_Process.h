// pppd as a child on pipes, and the PPP byte stream between it and the modem: whole frames
// only, counted, described in the log, pings timed.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <sys/types.h>

class CellModem;
class LinkProcess;

class PPP_Process {
public:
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

    explicit PPP_Process(LinkProcess &process);
    ~PPP_Process();

    void setModemType(int type) { _modemType = type; }
    void setModem(CellModem *modem) { m_modem = modem; }

    bool launch();
    void close();
    bool restart();
    void runSlice() { expirePings(); }

    pid_t pid() const { return _pid; }
    bool active() const { return _active; }
    bool needsToClose() const { return _needsToClose; }
    void setNeedsToClose(bool on) { _needsToClose = on; }
    int pppStdout() const { return _stdout; }
    int processHandle() const { return -1; }
    // The command line pppd is started with for the modem type.
    QStringList commandLine() const;

    int receive(char *buffer, int maxLength, int timeout);
    int send(const char *buffer, int length);
    static int receiveCallback(void *context, char *buffer, int maxLength, int timeout);
    static int sendCallback(void *context, const char *buffer, int length);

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

    qint64 bytesSent() const { return _bytesSent; }
    qint64 bytesRecv() const { return _bytesRecv; }
    qint64 ipBytesSent() const { return _ipBytesSent; }
    qint64 ipBytesRecv() const { return _ipBytesRecv; }

    static quint16 to16(const void *bytes);
    static quint32 to32(const void *bytes);
    static void encode16(void *bytes, int value);
    static quint16 calculateFCS(const void *bytes, int length);
    static quint16 calculateIPChecksum(const void *bytes, int length);

private:
    bool debug() const;
    void log(const QString &text) const;
    void pppEnded();

    LinkProcess &m_process;
    CellModem *m_modem = nullptr;
    int _modemType = 0;
    bool _active = false;
    pid_t _pid = 0;
    int _stdin = -1;
    int _stdout = -1;
    int _stderr = -1;
    bool _needsToClose = false;
    qint64 _pppLastLaunch = 0;
    QByteArray _outBuffer;
    QByteArray _inBuffer;
    qint64 _bytesSent = 0;
    qint64 _bytesRecv = 0;
    qint64 _ipBytesSent = 0;
    qint64 _ipBytesRecv = 0;
    QList<PingEntry> _pings;
};
