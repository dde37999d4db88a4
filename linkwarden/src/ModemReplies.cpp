/*
 * Turns the text of AT answers, a routing table and dotted addresses into values, without keeping
 * any state between calls. An answer is first cut into lines, and each line is offered to the
 * parser for its prefix, which returns false when the line is not its own. Most parsers write
 * their result just before returning true, so the caller's variable keeps its value on failure;
 * parseCEREG() is the exception, as it reports a field count even then.
 */
#include "ModemReplies.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <cstring>

namespace ModemReplies
{

QStringList lines(const QByteArray &answer)
{
    QStringList out;
    const QString text = QString::fromLatin1(answer);
    // Each CR and each LF is a separator of its own, so "\r\n" yields an extra empty line;
    // nonEmptyLines() filters those out.
    for (const QString &line : text.split(QRegularExpression(QStringLiteral("[\r\n]"))))
        out << line.trimmed();
    return out;
}

QStringList nonEmptyLines(const QByteArray &answer, int count)
{
    QStringList out;
    for (const QString &line : lines(answer)) {
        if (out.size() >= count)
            break;
        if (!line.isEmpty())
            out << line;
    }
    return out;
}

bool parseCSQ(const QString &line, int *rssi)
{
    const QString l = line.trimmed();
    if (!l.startsWith(QLatin1String("+CSQ: ")))
        return false;
    bool ok = false;
    // For "+CSQ: 17,99" the text after the six-character prefix is "17,99", its first field is 17,
    // and the result is 2 * 17 - 113 = -79 dBm.
    const int n = l.mid(6).section(QLatin1Char(','), 0, 0).trimmed().toInt(&ok);
    // 0-31 are strengths, 99 is unknown; any other index is no reading.
    if (!ok || n < 0 || (n > 31 && n != 99))
        return false;
    *rssi = n == 99 ? -1 : 2 * n - 113;
    return true;
}

int registrationStatus(int state)
{
    switch (state) {
    case 0:
        return 0;
    case 1:
        return 2;
    case 2:
        return 1;
    case 3:
        return 8;
    case 5:
        return 6;
    // States without a case of their own land here, as does the -1 that parseCEREG() passes for a
    // state that is not a number.
    default:
        return 16;
    }
}

bool parseCEREG(const QString &line, Registration *registration)
{
    registration->fieldCount = 0;
    const QString l = line.trimmed();
    if (!l.startsWith(QLatin1String("+CEREG: ")))
        return false;
    const QStringList fields = l.mid(8).trimmed().split(QLatin1Char(','));
    registration->fieldCount = int(fields.size());
    // Status, tac and cid still hold whatever the caller had in them on this return; just
    // fieldCount is fresh.
    if (fields.size() != 5)
        return false;
    bool ok = false;
    const int state = fields.at(1).trimmed().toInt(&ok);
    registration->status = registrationStatus(ok ? state : -1);
    const QString tac = fields.at(2).trimmed();
    registration->tac = 0;
    // The area code counts when exactly four characters stand between the quotes: "1A2B" in quotes
    // has them at positions 0 and 5 and gives 0x1A2B, or 6699. Other forms leave 0 and do not fail
    // the line.
    if (tac.size() >= 6 && tac.at(0) == QLatin1Char('"') && tac.at(5) == QLatin1Char('"'))
        registration->tac = quint16(tac.mid(1, 4).toUInt(&ok, 16));
    const QString cid = fields.at(3).trimmed();
    registration->cid = 0;
    // The cell id may have any number of hex digits up to the closing quote. Text that is not hex,
    // or too large for 32 bits, converts to 0, and the line is still accepted.
    if (cid.startsWith(QLatin1Char('"')))
        registration->cid = cid.mid(1).section(QLatin1Char('"'), 0, 0).toUInt(&ok, 16);
    return true;
}

int ceregState(const QString &line)
{
    const QString l = line.trimmed();
    if (!l.startsWith(QLatin1String("+CEREG: ")))
        return -1;
    // Unlike parseCEREG(), this takes any number of fields from two up: "+CEREG: 2,5" gives 5, but
    // "+CEREG: 5" has no comma and gives -1.
    const QString rest = l.mid(8);
    const int comma = rest.indexOf(QLatin1Char(','));
    if (comma < 0)
        return -1;
    bool ok = false;
    const int state = rest.mid(comma + 1).section(QLatin1Char(','), 0, 0).trimmed().toInt(&ok);
    return ok ? state : -1;
}

namespace
{

// Reads exactly count decimal digits starting at from, and sets *value when all of them are
// digits. Checking each character refuses forms such as "+5" or " 5", which toInt() would accept.
bool digits(const QString &text, int from, int count, int *value)
{
    if (from + count > text.size())
        return false;
    int v = 0;
    for (int i = from; i < from + count; ++i) {
        const QChar c = text.at(i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
        v = v * 10 + (c.unicode() - '0');
    }
    *value = v;
    return true;
}

QString unquote(QString text)
{
    text = text.trimmed();
    // The size check keeps a lone quote from counting as both the opening and the closing one.
    if (text.size() >= 2 && text.startsWith(QLatin1Char('"')) && text.endsWith(QLatin1Char('"')))
        text = text.mid(1, text.size() - 2);
    return text;
}

} // namespace

bool parseCCLK(const QString &line, QDateTime *utc)
{
    const QString l = line.trimmed();
    if (!l.startsWith(QLatin1String("+CCLK: ")))
        return false;
    const QString t = unquote(l.mid(7));
    // yy/MM/dd,hh:mm:ss±zz
    if (t.size() != 20 || t.at(2) != QLatin1Char('/') || t.at(5) != QLatin1Char('/') ||
        t.at(8) != QLatin1Char(',') || t.at(11) != QLatin1Char(':') || t.at(14) != QLatin1Char(':'))
        return false;
    int yy, mo, dd, hh, mi, ss, zz;
    if (!digits(t, 0, 2, &yy) || !digits(t, 3, 2, &mo) || !digits(t, 6, 2, &dd) || !digits(t, 9, 2, &hh) ||
        !digits(t, 12, 2, &mi) || !digits(t, 15, 2, &ss) || !digits(t, 18, 2, &zz))
        return false;
    const QChar sign = t.at(17);
    if (sign != QLatin1Char('+') && sign != QLatin1Char('-'))
        return false;
    const int zone = sign == QLatin1Char('-') ? -zz : zz;
    // Zones count quarter hours, so 96 is a full day. A leap second (ss of 60) is refused here,
    // and a day such as 24/02/30 by the date check below.
    if (zone < -96 || zone > 96 || hh > 23 || mi > 59 || ss > 59)
        return false;
    const QDate date(2000 + yy, mo, dd);
    if (!date.isValid())
        return false;
    // The modem's local time is labelled UTC so that the host's own time zone and daylight saving
    // cannot shift it, then the zone is subtracted. "24/05/01,12:00:00+08" is 8 * 900 = 7200 s
    // ahead, so the result is 10:00:00 UTC.
    const QDateTime local(date, QTime(hh, mi, ss), Qt::UTC);
    *utc = local.addSecs(-qint64(zone) * 900);
    return true;
}

bool parseCGPADDR(const QString &line, int context, QString *ip)
{
    const QString l = line.trimmed();
    const QString prefix = QStringLiteral("+CGPADDR: %1").arg(context);
    if (!l.startsWith(prefix))
        return false;
    // The cut is after the ten characters of "+CGPADDR: ", not after the whole prefix, so the
    // context number is still there to be compared in full.
    const QString rest = l.mid(10);
    const int comma = rest.indexOf(QLatin1Char(','));
    // "+CGPADDR: 3" must be context 3, not 30.
    if (comma < 0 || rest.left(comma).trimmed() != QString::number(context))
        return false;
    QString address = rest.mid(comma + 1).trimmed();
    if (address.size() >= 2 && address.startsWith(QLatin1Char('"')) && address.endsWith(QLatin1Char('"'))) {
        address = address.mid(1, address.size() - 2);
        address = address.section(QLatin1Char('"'), 0, 0);
    }
    *ip = address.trimmed();
    return true;
}

bool parseCNUM(const QString &line, QString *number)
{
    const QString l = line.trimmed();
    if (!l.startsWith(QLatin1String("+CNUM: ")))
        return false;
    QString rest = l.mid(7);
    const int comma = rest.indexOf(QLatin1Char(','));
    if (comma < 0)
        return false;
    rest = rest.mid(comma + 1);
    // The name goes with the first comma and the type with the last: from "","5550100",129 first
    // "5550100",129 remains, then "5550100", which unquote() strips. Without a second comma the
    // whole rest is taken as the number.
    const int last = rest.lastIndexOf(QLatin1Char(','));
    if (last >= 0)
        rest = rest.left(last);
    *number = unquote(rest);
    return true;
}

bool parseICCID(const QString &line, const QString &prefix, QString *iccid)
{
    const QString l = line.trimmed();
    if (!l.startsWith(prefix))
        return false;
    *iccid = unquote(l.mid(prefix.size()).section(QLatin1Char(','), 0, 0));
    return true;
}

bool parseCFUN(const QString &line, int *state)
{
    const QString l = line.trimmed();
    if (!l.startsWith(QLatin1String("+CFUN: ")))
        return false;
    bool ok = false;
    // The whole rest must be one number, so a line with further fields is refused.
    const int n = l.mid(7).trimmed().toInt(&ok);
    if (!ok)
        return false;
    *state = n;
    return true;
}

RouteCheck checkRouteTable(const QByteArray &table, const QString &serverIP)
{
    RouteCheck check;
    const QString serverHex = toHexIP(serverIP);
    for (const QByteArray &raw : table.split('\n')) {
        if (!raw.startsWith("ppp0"))
            continue;
        const QString line = QString::fromLatin1(raw);
        const QStringList fields = line.split(QLatin1Char('\t'), Qt::SkipEmptyParts);
        if (fields.size() < 3)
            continue;
        const QString destination = fields.at(1).trimmed();
        const QString gateway = fields.at(2).trimmed();
        // A zero gateway marks a directly reachable destination, which is taken as the peer; the
        // last such line wins. Routes with a gateway are compared with the server instead.
        if (gateway == QLatin1String("00000000")) {
            if (destination.size() != 8)
                continue;
            QStringList parts;
            bool ok = true;
            // Byte pairs are read from the end: "0140400A" gives 0A, 40, 40, 01, or 10.64.64.1.
            for (int at = 6; at >= 0; at -= 2) {
                bool partOk = false;
                parts << QString::number(destination.mid(at, 2).toUInt(&partOk, 16));
                ok = ok && partOk;
            }
            if (ok)
                check.gateway = parts.join(QLatin1Char('.'));
        } else if (!serverHex.isEmpty() && destination.compare(serverHex, Qt::CaseInsensitive) == 0) {
            check.routeExists = true;
        }
    }
    return check;
}

quint32 encodeIP(const QString &dotted)
{
    const QStringList parts = dotted.trimmed().split(QLatin1Char('.'));
    if (parts.size() != 4)
        return 0;
    quint32 value = 0;
    for (int i = 0; i < 4; ++i)
        value |= (parts.at(i).toUInt() & 0xFF) << (8 * i);
    return value;
}

QString toHexIP(const QString &dotted)
{
    const QStringList parts = dotted.trimmed().split(QLatin1Char('.'));
    if (parts.size() != 4)
        return QString();
    QString out;
    for (int i = 3; i >= 0; --i)
        out += QStringLiteral("%1").arg(parts.at(i).toUInt() & 0xFF, 2, 16, QLatin1Char('0'));
    return out;
}

bool isDottedIPv4(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    for (const QString &part : parts) {
        bool ok = false;
        const int n = part.toInt(&ok);
        if (!ok || part.isEmpty() || part.size() > 3 || n < 0 || n > 255)
            return false;
        // toInt() accepts a sign or surrounding blanks, so "+1" gets this far and is refused here.
        for (QChar c : part)
            if (!c.isDigit())
                return false;
    }
    return true;
}

// A negative length means the buffer is a zero-terminated string. With an explicit length a zero
// byte makes it binary, and an empty buffer is text.
bool isText(const char *buffer, int length)
{
    if (length < 0)
        length = int(strlen(buffer));
    for (int i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(buffer[i]);
        if ((c < 0x20 || c >= 0x80) && c != '\r' && c != '\n' && c != '\t')
            return false;
    }
    return true;
}

QByteArray hex(const QByteArray &bytes)
{
    return bytes.toHex();
}

} // namespace ModemReplies
