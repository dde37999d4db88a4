// Parsers of the modem's AT answers and the address forms of the link: bytes or lines in,
// results out, no I/O.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

namespace ModemReplies
{

// The answer split into lines, each trimmed (empty lines kept).
QStringList lines(const QByteArray &answer);
// The first non-empty lines (at most count).
QStringList nonEmptyLines(const QByteArray &answer, int count);

// "+CSQ: n,b" -> dBm (2n - 113; -1 for 99). False when the line is not a +CSQ line.
bool parseCSQ(const QString &line, int *rssi);

struct Registration {
    int status = 0; // NetworkStatusBits
    quint16 tac = 0;
    quint32 cid = 0;
    int fieldCount = 0;
};
// 3GPP registration state -> NetworkStatusBits value.
int registrationStatus(int state);
// "+CEREG: mode,state,"TAC","CID",act" (exactly five fields). False with fieldCount set when
// the field count is wrong; false with fieldCount 0 when it is not a +CEREG line.
bool parseCEREG(const QString &line, Registration *registration);
// The registration state of a "+CEREG: mode,state[,...]" line (the attach wait); -1 when none.
int ceregState(const QString &line);

// "+CCLK: "yy/MM/dd,hh:mm:ss±zz"" -> the network time in UTC. Every field is checked
// (digits, ranges, a real date, zone within ±96 quarter-hours); false otherwise.
bool parseCCLK(const QString &line, QDateTime *utc);

// "+CGPADDR: <context>,"a.b.c.d"[,"v6"]" -> the IPv4 address of that context.
bool parseCGPADDR(const QString &line, int context, QString *ip);
// "+CNUM: "name","number",type" -> number.
bool parseCNUM(const QString &line, QString *number);
// "<prefix>"iccid"[,...]" -> iccid (prefix "+SQNCCID: " or "+CCID: ").
bool parseICCID(const QString &line, const QString &prefix, QString *iccid);
// "+CFUN: n" -> n.
bool parseCFUN(const QString &line, int *state);

// The cloud server's route in a routing table file ("/proc/net/route" form).
struct RouteCheck {
    QString gateway;          // pppd's peer on ppp0, dotted; empty when none
    bool routeExists = false; // a ppp0 route to the server is there
};
RouteCheck checkRouteTable(const QByteArray &table, const QString &serverIP);

// Dotted a.b.c.d -> a in the low byte; 0 unless four parts.
quint32 encodeIP(const QString &dotted);
// Dotted a.b.c.d -> "ddccbbaa" in lower-case hex; empty unless four parts.
QString toHexIP(const QString &dotted);
// True when a dotted IPv4 address has four numbers 0..255.
bool isDottedIPv4(const QString &text);

// Bytes below 0x20 or from 0x80 (other than CR, LF, TAB) make a buffer binary.
bool isText(const char *buffer, int length);
// Lower-case hex, two digits per byte, no separators.
QByteArray hex(const QByteArray &bytes);

} // namespace ModemReplies
