/*
 * Cuts PPP frames out of a byte buffer and turns each one into a line of readable text for the
 * log. processPPPBuffer() finds the flags and unescapes a copy of the frame, and describePacket()
 * picks a describer by protocol number; IPv4 leads on to TCP, UDP or ICMP, and UDP on port 53 to
 * DNS. Describing has side effects: the IP byte totals grow and echo requests and replies are
 * matched through the pending ping list, so a frame described twice is counted twice. The static
 * helpers at the end read and write network byte order and build a complete echo request frame.
 */
#include "PppFramer.h"

#include <QStringList>

#include <algorithm>
#include <cstring>

namespace
{

// Packet bytes are read as unsigned because plain char may be signed: 0xC0 would then become
// negative, and shifts, comparisons and printed numbers would come out wrong.
const unsigned char *u(const char *p)
{
    return reinterpret_cast<const unsigned char *>(p);
}

QString dotted(const unsigned char *p)
{
    return QStringLiteral("%1.%2.%3.%4").arg(p[0]).arg(p[1]).arg(p[2]).arg(p[3]);
}

// n must not be negative, since QByteArray takes a negative size to mean text up to the first zero
// byte. The callers here check their lengths before they subtract a header from them.
QString hexBytes(const unsigned char *p, int n)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(p), n).toHex());
}

} // namespace

// A hook may be left empty. Each is tested before it is called, so a missing one silences its
// output or falls back to a default.
PppFramer::PppFramer(Hooks hooks) : m_hooks(std::move(hooks)) {}

PppFramer::~PppFramer() = default;

// Asks the hook on each call and keeps no copy, so the switch takes effect at once, even between
// two fields of the same description.
bool PppFramer::debug() const
{
    return m_hooks.debug && m_hooks.debug();
}

void PppFramer::log(const QString &text) const
{
    if (m_hooks.log)
        m_hooks.log(text.toLatin1());
}

// Without a clock hook the time stands still at 0: matched pings then report 0 ms and
// expirePings() removes nothing.
qint64 PppFramer::ticks() const
{
    return m_hooks.ticks ? m_hooks.ticks() : 0;
}

// Leaves a complete frame at the front of the buffer and returns its length in raw, still escaped
// bytes. The caller has to take that many bytes off before the next call, or the same frame is
// described and counted again. Junk, repeated flags and overlong open frames are removed here, so
// the buffer can change even when the result is 0.
int PppFramer::processPPPBuffer(QByteArray *buffer, bool sentPacket)
{
    // Two frames may share one flag. Once 7E ... 7E has been taken off, the next frame starts
    // straight at its address byte FF, so its opening flag is put back. Without this the search
    // below would drop that frame as junk up to its closing flag.
    if (!buffer->isEmpty() && quint8(buffer->at(0)) == 0xFF)
        buffer->prepend(char(0x7E));
    const int first = int(buffer->indexOf(char(0x7E)));
    if (first > 0) {
        log(QStringLiteral("processPPPBuffer() dropping %1 bytes from start of buffer").arg(first));
        buffer->remove(0, first);
    }
    if (buffer->isEmpty())
        return 0;
    // Reached when the buffer holds no flag at all: indexOf() gave -1, nothing was dropped above,
    // and there is no point from which a frame could start.
    if (quint8(buffer->at(0)) != 0x7E) {
        log(QStringLiteral("buffer [%1]").arg(QString::fromLatin1(buffer->toHex())));
        log(QStringLiteral("processPPPBuffer() invalid data!"));
        buffer->clear();
        return 0;
    }
    // Back-to-back flags enclose nothing. 7E 7E FF is cut down to 7E FF, as the second flag would
    // otherwise be found as the end of a two-byte frame. The last flag stays as the opening one.
    while (buffer->size() > 1 && quint8(buffer->at(1)) == 0x7E) {
        buffer->remove(0, 1);
        log(QStringLiteral("processPPPBuffer() skipping extra marker"));
    }
    const int end = int(buffer->indexOf(char(0x7E), 1));
    if (end < 0) {
        // An open frame normally waits for more data. At 2048 bytes it is still kept; at 2049 it
        // is given up, so a lost closing flag cannot make the buffer grow without end.
        if (buffer->size() > OpenFrameLimit) {
            log(QStringLiteral("processPPPBuffer() invalid packet length"));
            buffer->clear();
        }
        return 0;
    }
    QByteArray copy;
    copy.reserve(std::min(end + 1, UnescapeLimit));
    // Works on a copy, because the raw bytes must stay as they are for the caller. The copy keeps
    // the opening flag, which the offset used for the description relies on. The limit shortens
    // the described text's input but not the returned length.
    for (int i = 0; i <= end && copy.size() < UnescapeLimit; ++i) {
        char c = buffer->at(i);
        // The escape byte is dropped and the byte after it gets bit 0x20 flipped: 7D 5E becomes
        // 7E, and 7D 5D becomes 7D. The end was searched in the escaped data, where a 7E can only
        // be a flag; searching after this step would cut frames at data bytes.
        if (quint8(c) == 0x7D) {
            if (++i > end)
                break;
            c = char(buffer->at(i) ^ 0x20);
        }
        copy.append(c);
    }
    if (debug())
        log(QStringLiteral("unescaped [%1]").arg(QString::fromLatin1(copy.toHex())));
    QString text = QStringLiteral("%1 bytes").arg(end + 1);
    // Three bytes are skipped in front: the flag, the address FF and the control byte 03. The
    // protocol number comes next.
    if (copy.size() > 5)
        text += describePacket(copy.constData() + 3, int(copy.size()) - 5, true, sentPacket);
    else
        text += QStringLiteral(" SHORT");
    const QByteArray entry = text.toLatin1();
    // Short frames get an entry too, and debug() plays no part here; it changes how detailed the
    // text is, not whether it is reported.
    if (m_hooks.traffic)
        m_hooks.traffic(sentPacket, entry);
    log(QStringLiteral("PPP %1: %2")
            .arg(sentPacket ? QStringLiteral("out") : QStringLiteral("in"), QString::fromLatin1(entry)));
    return end + 1;
}

// Expects the two protocol bytes first, with flag, address and control already skipped. IPv4, LCP
// and IPCP are decoded further; the other protocols get a name or, when unknown, their hex number.
// LCP can call back into this method for a rejected packet.
QString PppFramer::describePacket(const char *buffer, int length, bool after, bool sent)
{
    if (length < 2)
        return QStringLiteral(" SHORT");
    const quint16 protocol = to16(buffer);
    QString name;
    switch (protocol) {
    case 0x0021:
        name = QStringLiteral("IPV4");
        break;
    case 0x8021:
        name = QStringLiteral("IPCP");
        break;
    case 0x8057:
        name = QStringLiteral("IPV6CP");
        break;
    case 0x80FD:
        name = QStringLiteral("CCP");
        break;
    case 0xC021:
        name = QStringLiteral("LCP");
        break;
    case 0xC023:
        name = QStringLiteral("PAP");
        break;
    case 0xC025:
        name = QStringLiteral("LQR");
        break;
    case 0xC223:
        name = QStringLiteral("CHAP");
        break;
    default:
        name = QStringLiteral("?%1?").arg(protocol, 4, 16, QLatin1Char('0'));
        break;
    }
    QString text = QStringLiteral(" proto %1").arg(name);
    if (protocol == 0x0021)
        text += describePacketIP(buffer + 2, length - 2, after, sent);
    else if (protocol == 0xC021)
        text += describePacketLCP(buffer + 2, length - 2, after, sent);
    else if (protocol == 0x8021)
        text += describePacketIPCP(buffer + 2, length - 2, after, sent);
    return text;
}

// Checks the packet's own length field against the bytes present, then walks the options up to
// that field rather than up to length. Bytes behind the field are therefore never taken for
// options.
QString PppFramer::describePacketLCP(const char *buffer, int length, bool after, bool sent)
{
    if (length < 4)
        return QStringLiteral(" SHORT");
    const unsigned char *b = u(buffer);
    QString text;
    switch (b[0]) {
    case 1:
        text = QStringLiteral(" ConfigRequest");
        break;
    case 2:
        text = QStringLiteral(" ConfigACK");
        break;
    case 3:
        text = QStringLiteral(" ConfigNACK");
        break;
    case 4:
        text = QStringLiteral(" ConfigReject");
        break;
    case 8:
        text = QStringLiteral(" ProtoReject");
        break;
    default:
        text = QStringLiteral("?%1?").arg(b[0]);
        break;
    }
    const int field = to16(b + 2);
    text += QStringLiteral(" id:%1 l:%2").arg(b[1]).arg(field);
    // The length field counts the four header bytes (code, id, length) as well, so a value below 4
    // cannot be right, and one above length would lead the walk past the data.
    if (field <= 3 || field > length)
        return text + QStringLiteral(" BAD_LEN");
    // A Protocol-Reject carries the rejected packet starting at its protocol number, which is just
    // what describePacket() expects. Each nested level is at least four bytes shorter, so the
    // recursion ends with SHORT at the latest.
    if (b[0] == 8) {
        if (length <= 7)
            return text + QStringLiteral(" SHORT");
        return text + QStringLiteral(" (") + describePacket(buffer + 4, field - 4, after, sent) +
               QStringLiteral(")");
    }
    if (length <= 5)
        return text + QStringLiteral(" SHORT");
    int at = 4;
    // Each option is a type byte, a length byte that counts both of these, and the data. For 01 04
    // 05 DC, olen is 4 and dlen 2, the text is MRU:1500, and at moves on by 4.
    while (at < field) {
        if (at + 1 >= field) {
            text += QStringLiteral(" SHORT");
            break;
        }
        const int type = b[at];
        const int olen = b[at + 1];
        // This check also keeps the loop finite: with a length of 0, at would never advance.
        if (olen < 2) {
            text += QStringLiteral(" BAD_LEN");
            break;
        }
        if (at + olen > field) {
            text += QStringLiteral(" SHORT");
            break;
        }
        const unsigned char *data = b + at + 2;
        const int dlen = olen - 2;
        switch (type) {
        case 1:
            text += QStringLiteral(" MRU:%1").arg(dlen >= 2 ? to16(data) : 0);
            break;
        case 2:
            text += QStringLiteral(" asyncmap:0x") + hexBytes(data, dlen);
            break;
        case 5:
            text += QStringLiteral(" magic:0x") + hexBytes(data, dlen);
            break;
        case 7:
            text += QStringLiteral(" pcomp");
            break;
        case 8:
            text += QStringLiteral(" accomp");
            break;
        default:
            text += QStringLiteral(" ?%1?(l:%2)").arg(type).arg(olen);
            break;
        }
        at += olen;
    }
    return text;
}

// Same layout as LCP: a four-byte header, then options. The address options are printed as dotted
// decimals, so 03 06 0A 00 00 01 gives IP:10.0.0.1.
QString PppFramer::describePacketIPCP(const char *buffer, int length, bool, bool)
{
    if (length < 4)
        return QStringLiteral(" SHORT");
    const unsigned char *b = u(buffer);
    QString text;
    switch (b[0]) {
    case 1:
        text = QStringLiteral(" Request");
        break;
    case 2:
        text = QStringLiteral(" ACK");
        break;
    case 3:
        text = QStringLiteral(" NACK");
        break;
    case 4:
        text = QStringLiteral(" Reject");
        break;
    default:
        text = QStringLiteral("?%1?").arg(b[0]);
        break;
    }
    const int field = to16(b + 2);
    text += QStringLiteral(" id:%1 l:%2").arg(b[1]).arg(field);
    if (field <= 3)
        return text + QStringLiteral(" BAD_LEN");
    if (field > length)
        return text + QStringLiteral(" SHORT");
    int at = 4;
    while (at < field) {
        if (at + 1 >= field) {
            text += QStringLiteral(" SHORT");
            break;
        }
        const int type = b[at];
        const int olen = b[at + 1];
        if (olen < 2) {
            text += QStringLiteral(" BAD_LEN");
            break;
        }
        if (at + olen > field) {
            text += QStringLiteral(" SHORT");
            break;
        }
        // Built from olen rather than a fixed four bytes, so an address option of an unusual
        // length shows what it really holds. The checks above guarantee that these bytes lie
        // inside the packet.
        QStringList parts;
        for (int i = 2; i < olen; ++i)
            parts << QString::number(b[at + i]);
        switch (type) {
        case 3:
            text += QStringLiteral(" IP:") + parts.join(QLatin1Char('.'));
            break;
        case 129:
            text += QStringLiteral(" priDNS:") + parts.join(QLatin1Char('.'));
            break;
        case 131:
            text += QStringLiteral(" secDNS:") + parts.join(QLatin1Char('.'));
            break;
        default:
            text += QStringLiteral(" ?%1?(l:%2)").arg(type).arg(olen);
            break;
        }
        at += olen;
    }
    return text;
}

// Validates the IPv4 header, adds the packet to the byte totals and passes the payload on when
// after is set. The order matters: the fixed header fields are read once the total length is known
// to be at least 20 and to fit in the data.
QString PppFramer::describePacketIP(const char *buffer, int length, bool after, bool sent)
{
    if (length <= 3)
        return QStringLiteral(" SHORT");
    const unsigned char *b = u(buffer);
    if ((b[0] >> 4) != 4)
        return QStringLiteral(" ???");
    // The low four bits count 32-bit words: 0x45 gives 5 * 4 = 20 bytes, 0x46 gives 24 with four
    // bytes of options.
    const int headerLength = (b[0] & 0x0F) * 4;
    QString text;
    if (debug())
        text += QStringLiteral(" hl:%1 dscp:0x%2 ecn:0x%3")
                    .arg(headerLength)
                    .arg(b[1] >> 2, 2, 16, QLatin1Char('0'))
                    .arg(b[1] & 3, 1, 16);
    const int total = to16(b + 2);
    text += QStringLiteral(" l:%1").arg(total);
    if (total <= 19)
        return text + QStringLiteral(" BAD_LEN");
    if (total > length)
        return text + QStringLiteral(" SHORT");
    if (headerLength < 20 || headerLength > total)
        return text + QStringLiteral(" BAD_LEN");
    // Counts the IP total length, header included but without PPP framing or escapes. It comes
    // after the length checks, so a packet marked SHORT or BAD_LEN adds nothing, and it does not
    // depend on after or debug().
    if (sent)
        _ipBytesSent += total;
    else
        _ipBytesRecv += total;
    if (debug())
        text += QStringLiteral(" id:0x%1 fl:%2 fo:%3")
                    .arg(to16(b + 4), 4, 16, QLatin1Char('0'))
                    .arg(b[6] >> 5)
                    .arg(to16(b + 6) & 0x1FFF);
    text += QStringLiteral(" ttl:%1").arg(b[8]);
    switch (b[9]) {
    case 6:
        text += QStringLiteral(" TCP");
        break;
    case 17:
        text += QStringLiteral(" UDP");
        break;
    case 1:
        text += QStringLiteral(" ICMP");
        break;
    default:
        text += QStringLiteral(" p:?%1?").arg(b[9]);
        break;
    }
    if (debug())
        text += QStringLiteral(" cs:0x%1").arg(to16(b + 10), 4, 16, QLatin1Char('0'));
    text += QStringLiteral(" src:") + dotted(b + 12) + QStringLiteral(" dst:") + dotted(b + 16);
    // The payload is measured from the IP total, not from length, because bytes may follow the IP
    // packet in the buffer. With total 60 and a 20-byte header, 40 bytes are passed on. The IP
    // packet goes along so that ICMP can read the addresses.
    if (after) {
        const char *payload = buffer + headerLength;
        const int payloadLength = total - headerLength;
        if (b[9] == 6)
            text += describePacketTCP(payload, payloadLength, buffer, total, after, sent);
        else if (b[9] == 17)
            text += describePacketUDP(payload, payloadLength, buffer, total, after, sent);
        else if (b[9] == 1)
            text += describePacketICMP(payload, payloadLength, buffer, total, after, sent);
    }
    return text;
}

// Needs the 20 fixed header bytes before it reads a field. The header length is then checked from
// both sides, so the dlen printed at the end cannot be negative.
QString PppFramer::describePacketTCP(const char *buffer, int length, const char *, int, bool, bool)
{
    if (length <= 19)
        return QStringLiteral(" BAD_LEN");
    const unsigned char *b = u(buffer);
    QString text = QStringLiteral(" sport:%1 dport:%2 seq:%3 ack:%4")
                       .arg(to16(b))
                       .arg(to16(b + 2))
                       .arg(to32(b + 4))
                       .arg(to32(b + 8));
    const int headerLength = (b[12] >> 4) * 4;
    if (debug())
        text += QStringLiteral(" hl:%1").arg(headerLength);
    if (headerLength <= 19)
        return text + QStringLiteral(" BAD_LEN");
    if (headerLength > length)
        return text + QStringLiteral(" SHORT");
    // The nine flag bits share a 16-bit word with the header length. For 50 12 the length is 5 * 4
    // = 20 and the mask leaves 0x012, printed as ACK SYN because the table runs from the highest
    // bit to the lowest.
    const int flags = to16(b + 12) & 0x1FF;
    if (flags) {
        text += QStringLiteral(" flags");
        static const struct {
            int bit;
            const char *name;
        } names[] = {{0x100, " NONCE"}, {0x80, " CWR"}, {0x40, " ECN-Echo"},
                     {0x20, " Urgent"}, {0x10, " ACK"}, {8, " PUSH"},
                     {4, " RESET"},     {2, " SYN"},    {1, " FIN"}};
        for (const auto &n : names)
            if (flags & n.bit)
                text += QLatin1String(n.name);
    }
    text += QStringLiteral(" win:%1").arg(to16(b + 14));
    if (debug())
        text += QStringLiteral(" cs:0x%1 up:%2").arg(to16(b + 16), 4, 16, QLatin1Char('0')).arg(to16(b + 18));
    text += QStringLiteral(" dlen:%1").arg(length - headerLength);
    return text;
}

// The UDP length field includes the eight header bytes, hence the field - 8. It may be smaller
// than length, but a larger one is reported as SHORT and not decoded further.
QString PppFramer::describePacketUDP(const char *buffer, int length, const char *ipPacket, int ipLength,
                                     bool after, bool sent)
{
    if (length <= 7)
        return QStringLiteral(" SHORT");
    const unsigned char *b = u(buffer);
    const int sport = to16(b);
    const int dport = to16(b + 2);
    const int field = to16(b + 4);
    QString text = QStringLiteral(" sport:%1 dport:%2 dlen:%3").arg(sport).arg(dport).arg(field - 8);
    if (field > length)
        return text + QStringLiteral(" SHORT");
    if (debug())
        text += QStringLiteral(" pcs:0x%1").arg(to16(b + 6), 4, 16, QLatin1Char('0'));
    // Either port may be 53: the destination in a query, the source in its answer. The test for 8
    // keeps a negative length away from the DNS describer.
    if (after && (sport == 53 || dport == 53) && field >= 8)
        text += describePacketDNS(buffer + 8, field - 8, ipPacket, ipLength, after, sent);
    return text;
}

// Besides the text, this is where pings are timed: a sent echo request is put on the pending list
// and a received echo reply takes it off again. Other ICMP messages are named by type and code.
QString PppFramer::describePacketICMP(const char *buffer, int length, const char *ipPacket, int ipLength,
                                      bool, bool sent)
{
    if (length <= 3)
        return QStringLiteral(" SHORT");
    const unsigned char *b = u(buffer);
    QString text;
    if (debug())
        text += QStringLiteral(" cs:0x%1").arg(to16(b + 2), 4, 16, QLatin1Char('0'));
    const int type = b[0];
    const int code = b[1];
    if ((type == 0 || type == 8) && code == 0) {
        if (length < 8)
            return text + QStringLiteral(" SHORT");
        const quint16 identifier = to16(b + 4);
        const quint16 seq = to16(b + 6);
        text += QStringLiteral(" seq:%1").arg(seq);
        // The addresses are part of the key that pairs a reply with its request. Without a usable
        // IP header nothing is added, and a reply shows -1ms.
        const bool haveIP = ipPacket && ipLength >= 20;
        const quint32 src = haveIP ? to32(ipPacket + 12) : 0;
        const quint32 dst = haveIP ? to32(ipPacket + 16) : 0;
        if (type == 8) {
            text += QStringLiteral(" ping request");
            // Requests from the other side are described but not added, since the reply to them is
            // sent from here and there is no round trip to measure.
            if (sent && haveIP)
                addPing(src, dst, identifier, seq);
        } else if (sent) {
            text += QStringLiteral(" ping reply");
        } else {
            // A reply with no matching request, for example one that arrives after its entry has
            // expired, shows as -1ms.
            text += QStringLiteral(" ping reply (%1ms)")
                        .arg(haveIP ? completePing(src, dst, identifier, seq) : -1);
        }
        if (debug())
            text += QStringLiteral(" id:0x%1 data:%2")
                        .arg(identifier, 4, 16, QLatin1Char('0'))
                        .arg(hexBytes(b + 8, length - 8));
        else
            text += QStringLiteral(" dl:%1").arg(length - 8);
        return text;
    }
    // Indexed directly by the ICMP code, so the order of the entries matters and the test code <=
    // 15 below has to match their number. The same holds for the redirect table and code <= 3.
    static const char *const unreachable[] = {"network unreachable",
                                              "host unreachable",
                                              "protocol unreachable",
                                              "port unreachable",
                                              "fragmentation needed but don't fragment bit is set",
                                              "source route failed",
                                              "destination network unknown",
                                              "destination host unknown",
                                              "source host isolated (obsolete)",
                                              "destination network prohibited",
                                              "destination host prohibited",
                                              "network unreachable for TOS",
                                              "host unreachable for TOS",
                                              "prohibited by filtering",
                                              "host precedence violation",
                                              "precedence cutoff in effect"};
    static const char *const redirect[] = {"redirect for network", "redirect for host",
                                           "redirect for type-of-service and network",
                                           "redirect for type-of-service and host"};
    // Indexed by type - 13 for types 13 to 18: type 17 gives entry 4, the address mask request.
    static const char *const replacing[] = {"timestamp request",    "timestamp reply",
                                            "information request",  "information reply",
                                            "address mask request", "address mask reply"};
    const char *name = nullptr;
    if (type == 3 && code <= 15)
        name = unreachable[code];
    else if (type == 4 && code == 0)
        name = "source quench";
    else if (type == 5 && code <= 3)
        name = redirect[code];
    else if (type == 9 && code == 0)
        name = "router advertisement";
    else if (type == 10 && code == 0)
        name = "router solicitation";
    else if (type == 11 && code <= 1)
        name = code == 0 ? "TTL expired during transit" : "TTL expired during reassembly";
    else if (type == 12 && code <= 1)
        name = code == 0 ? "IP header bad" : "required option missing";
    else if (type >= 13 && type <= 18 && code == 0)
        return QStringLiteral(" ") + QLatin1String(replacing[type - 13]);
    if (name)
        return text + QStringLiteral(" ") + QLatin1String(name);
    return text + QStringLiteral(" t/c:%1/%2?").arg(type).arg(code);
}

namespace
{

// A name at offset at (labels, or one compression pointer first); false when it runs out.
bool dnsName(const unsigned char *m, int length, int *at, QString *name, QString *error)
{
    // On success, at is moved behind the name as it stands in the record, not behind the place a
    // pointer leads to. error is set for a bad pointer target alone; when it stays empty, the
    // callers report SHORT.
    QStringList labels;
    int p = *at;
    if (p < length && m[p] >= 192) {
        if (p + 1 >= length)
            return false;
        // The top two bits mark a pointer and the other 14 are an offset from the start of the DNS
        // message. C0 0C gives 12, the first byte after the header, where the first question's
        // name stands.
        const int offset = ((m[p] & 0x3F) << 8) | m[p + 1];
        *at = p + 2;
        // At least five bytes must remain at the target: in a 40-byte message offset 35 passes and
        // 36 is refused.
        if (offset + 5 > length) {
            *error = QStringLiteral(" BAD_OFFSET");
            return false;
        }
        p = offset;
        for (int guard = 0; p < length && m[p] != 0 && guard < 128; ++guard) {
            // A further pointer is not followed, and the labels gathered so far are the result.
            // This way pointers that refer to each other cannot cause a loop.
            if (m[p] >= 192)
                break;
            const int n = m[p];
            if (p + 1 + n > length)
                return false;
            labels << QString::fromLatin1(reinterpret_cast<const char *>(m + p + 1), n);
            p += 1 + n;
        }
        *name = labels.join(QLatin1Char('.'));
        return true;
    }
    for (int guard = 0; guard < 128; ++guard) {
        if (p >= length)
            return false;
        const int n = m[p];
        // The zero byte that ends the name belongs to it and is stepped over, so at lands on the
        // type field. A name made of this byte alone comes out empty.
        if (n == 0) {
            ++p;
            break;
        }
        if (n >= 192 || p + 1 + n > length)
            return false;
        labels << QString::fromLatin1(reinterpret_cast<const char *>(m + p + 1), n);
        p += 1 + n;
    }
    *at = p;
    *name = labels.join(QLatin1Char('.'));
    return true;
}

} // namespace

// Walks the message with one offset that dnsName() and the loops push forward, so the questions
// must be read before the answers even where their text is of no interest. The two remaining
// sections are given as counts from the header. On damaged data the text gathered so far is
// returned with an error mark.
QString PppFramer::describePacketDNS(const char *buffer, int length, const char *, int, bool, bool)
{
    if (length <= 11)
        return QStringLiteral(" SHORT");
    const unsigned char *m = u(buffer);
    const int flags = to16(m + 2);
    const bool response = flags & 0x8000;
    QString text;
    if (debug()) {
        text += QStringLiteral(" tid:%1").arg(to16(m));
        text += QStringLiteral(" %1 op:%2%3%4%5%6%7%8%9")
                    .arg(response ? QStringLiteral("Response") : QStringLiteral("Request"))
                    .arg((flags >> 11) & 0xF, 2, 16, QLatin1Char('0'))
                    .arg(flags & 0x0200 ? QStringLiteral(" TRUNC") : QString())
                    .arg(flags & 0x0400 ? QStringLiteral(" AUTHORATIVE") : QStringLiteral(" Not authorative"))
                    .arg(flags & 0x0010 ? QStringLiteral(" NOT AUTH") : QString())
                    .arg(flags & 0x0100 ? QStringLiteral(" RECDES") : QString())
                    .arg(flags & 0x0080 ? QStringLiteral(" RECAVAIL") : QString())
                    .arg(flags & 0x0020 ? QStringLiteral(" AUTHED") : QString())
                    .arg(flags & 0xF, 1, 16);
    } else {
        text += response ? QStringLiteral(" Response") : QStringLiteral(" Request");
        if (flags & 0x0400)
            text += QStringLiteral(" AUTHORATIVE");
        if (flags & 0x0010)
            text += QStringLiteral(" NOT AUTH");
    }
    const int questions = to16(m + 4);
    const int answers = to16(m + 6);
    int at = 12;
    if (questions > 0)
        text += QStringLiteral(" Q:");
    for (int i = 0; i < questions; ++i) {
        // The smallest question takes five bytes: one for an empty name, two for the type and two
        // for the class. The counts come from the packet, and this check ends the loop when they
        // promise more than there is.
        if (length - at < 5)
            return text + QStringLiteral(" SHORT");
        QString name, error;
        if (!dnsName(m, length, &at, &name, &error) || at + 4 > length)
            return text + (error.isEmpty() ? QStringLiteral(" SHORT") : error);
        text += QStringLiteral(" ") + name;
        if (debug())
            text += QStringLiteral(" t:0x%1 c:0x%2")
                        .arg(to16(m + at), 4, 16, QLatin1Char('0'))
                        .arg(to16(m + at + 2), 4, 16, QLatin1Char('0'));
        at += 4;
    }
    if (answers > 0)
        text += QStringLiteral(" A:");
    for (int i = 0; i < answers; ++i) {
        if (length - at < 10)
            return text + QStringLiteral(" SHORT");
        QString name, error;
        if (!dnsName(m, length, &at, &name, &error) || at + 10 > length)
            return text + (error.isEmpty() ? QStringLiteral(" SHORT") : error);
        text += QStringLiteral(" ") + name;
        if (debug())
            text += QStringLiteral(" t:0x%1 c:0x%2")
                        .arg(to16(m + at), 4, 16, QLatin1Char('0'))
                        .arg(to16(m + at + 2), 4, 16, QLatin1Char('0'));
        // Behind the name stand type (2 bytes), class (2), TTL (4) and data length (2), ten bytes
        // in all, which is why the TTL is at +4 and the length at +8.
        const quint32 ttl = to32(m + at + 4);
        const int dlen = to16(m + at + 8);
        at += 10;
        if (at + dlen > length)
            return text + QStringLiteral(" SHORT");
        QStringList parts;
        for (int k = 0; k < dlen; ++k)
            parts << QString::number(m[at + k]);
        text += QStringLiteral(" ttl:%1 ").arg(ttl) + parts.join(QLatin1Char('.'));
        at += dlen;
    }
    text += QStringLiteral(" authRRs:%1 addRRs:%2").arg(to16(m + 8)).arg(to16(m + 10));
    return text;
}

// Entries are appended, so the oldest is at the front and is the one dropped at the limit. Equal
// requests are not merged; each gets its own start time.
void PppFramer::addPing(quint32 srcIP, quint32 dstIP, quint16 identifier, quint16 seq)
{
    // A flood of requests that are never answered cannot grow the list without bound.
    if (_pings.size() >= PingLimit)
        _pings.removeFirst();
    _pings.append(PingEntry{srcIP, dstIP, identifier, seq, ticks()});
}

// The arguments are those of the reply, whose source is the host that was pinged, so they are
// compared crosswise with the stored request. The first match wins, which is the oldest of equal
// requests, and its removal means a duplicate reply gets -1.
int PppFramer::completePing(quint32 srcIP, quint32 dstIP, quint16 identifier, quint16 seq)
{
    for (int i = 0; i < _pings.size(); ++i) {
        const PingEntry &e = _pings.at(i);
        if (e.srcIP == dstIP && e.dstIP == srcIP && e.identifier == identifier && e.seq == seq) {
            const int ms = int(ticks() - e.started);
            _pings.removeAt(i);
            return ms;
        }
    }
    return -1;
}

// An entry exactly 30000 ms old is kept and goes at 30001. This has to be called regularly;
// otherwise unanswered requests stay until addPing() reaches its limit.
void PppFramer::expirePings()
{
    const qint64 now = ticks();
    _pings.removeIf([now](const PingEntry &e) { return now - e.started >= 30001; });
}

// Addresses are copied byte for byte, so they must already lie in memory in network order; values
// from to32() do not on a little-endian machine. Note that sequence comes before identifier here,
// while addPing() takes them the other way round, and the compiler accepts a swap. Null data gives
// an echo request without payload.
QByteArray PppFramer::constructPingPacketPPP(quint32 src, quint32 dst, quint16 sequence, quint16 identifier,
                                             const void *data, int dataLength)
{
    const int n = data ? std::max(0, dataLength) : 0;
    QByteArray raw;
    // PPP address, control and protocol (4), IP header (20), ICMP header (8) and the data.
    // resize() leaves new bytes uninitialised, so each header byte has to be set below, zeros
    // included.
    raw.resize(4 + 20 + 8 + n);
    unsigned char *p = reinterpret_cast<unsigned char *>(raw.data());
    p[0] = 0xFF;
    p[1] = 0x03;
    encode16(p + 2, 0x0021);
    unsigned char *ip = p + 4;
    ip[0] = 0x45;
    ip[1] = 0;
    encode16(ip + 2, 28 + n);
    encode16(ip + 4, 0);
    ip[6] = 0x40;
    ip[7] = 0;
    ip[8] = 255;
    ip[9] = 1;
    encode16(ip + 10, 0);
    memcpy(ip + 12, &src, 4);
    memcpy(ip + 16, &dst, 4);
    // The checksum field must be zero while the sum is taken. The result is already in network
    // order and is copied as it is; encode16() would swap it on a little-endian machine.
    const quint16 ipSum = calculateIPChecksum(ip, 20);
    memcpy(ip + 10, &ipSum, 2);
    unsigned char *icmp = ip + 20;
    icmp[0] = 8;
    icmp[1] = 0;
    encode16(icmp + 2, 0);
    encode16(icmp + 4, identifier);
    encode16(icmp + 6, sequence);
    if (n > 0)
        memcpy(icmp + 8, data, size_t(n));
    // Covers the ICMP header and the data, so it has to come after the payload has been copied in.
    const quint16 icmpSum = calculateIPChecksum(icmp, 8 + n);
    memcpy(icmp + 2, &icmpSum, 2);
    // Taken over the plain bytes from the address byte on, before escaping and without the flags,
    // because the receiver checks it after unescaping.
    const quint16 fcs = calculateFCS(p, int(raw.size()));
    QByteArray frame;
    // Room for the worst case: each byte escaped to two, four bytes for an escaped FCS and two
    // flags. An empty ping has 32 raw bytes and reserves 70.
    frame.reserve(raw.size() * 2 + 6);
    frame.append(char(0x7E));
    auto put = [&frame](unsigned char c) {
        if (c == 0x7E || c == 0x7D) {
            frame.append(char(0x7D));
            frame.append(char(c ^ 0x20));
        } else {
            frame.append(char(c));
        }
    };
    for (char c : raw)
        put(static_cast<unsigned char>(c));
    // The FCS goes out low byte first, unlike the header fields, and through put() too, since
    // either half may happen to be 7E or 7D.
    put(fcs & 0xFF);
    put(fcs >> 8);
    frame.append(char(0x7E));
    return frame;
}

// Puts the value together byte by byte, so it works at odd addresses and on a machine of either
// byte order. The caller makes sure that two bytes are there.
quint16 PppFramer::to16(const void *bytes)
{
    const unsigned char *b = static_cast<const unsigned char *>(bytes);
    return quint16((b[0] << 8) | b[1]);
}

quint32 PppFramer::to32(const void *bytes)
{
    const unsigned char *b = static_cast<const unsigned char *>(bytes);
    // The casts come before the shifts: as an int, a first byte of 0x80 or more would be shifted
    // into the sign bit.
    return (quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | quint32(b[3]);
}

// Writes the high byte first. Just the low 16 bits are stored, so a length passed in has to stay
// at or below 65535.
void PppFramer::encode16(void *bytes, int value)
{
    unsigned char *b = static_cast<unsigned char *>(bytes);
    b[0] = (value >> 8) & 0xFF;
    b[1] = value & 0xFF;
}

// The 16-bit CRC used by PPP, taken bit by bit with the lowest bit first; 0x8408 is the polynomial
// 0x1021 with its bits reversed. It starts at 0xFFFF and is inverted at the end, so zero bytes of
// input give 0. The text 123456789 gives 0x906E.
quint16 PppFramer::calculateFCS(const void *bytes, int length)
{
    const unsigned char *b = static_cast<const unsigned char *>(bytes);
    quint16 fcs = 0xFFFF;
    for (int i = 0; i < length; ++i) {
        unsigned char c = b[i];
        for (int bit = 0; bit < 8; ++bit) {
            if ((fcs ^ c) & 1)
                fcs = (fcs >> 1) ^ 0x8408;
            else
                fcs >>= 1;
            c >>= 1;
        }
    }
    return quint16(~fcs);
}

// The Internet checksum, used for both the IP header and the ICMP message: the inverted one's
// complement sum of the 16-bit words.
quint16 PppFramer::calculateIPChecksum(const void *bytes, int length)
{
    const unsigned char *b = static_cast<const unsigned char *>(bytes);
    quint32 sum = 0;
    for (int i = 0; i + 1 < length; i += 2)
        sum += quint32((b[i] << 8) | b[i + 1]);
    // An odd last byte counts as the high half of a word padded with zero: a final AB adds 0xAB00.
    if (length & 1)
        sum += quint32(b[length - 1] << 8);
    // Carries are added back in at the low end until none is left: 0x1FFFE becomes 0x10000, which
    // in turn becomes 1. One pass would not be enough here.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    const quint16 value = quint16(~sum);
    // In the form that, stored in memory as is, reads in network order.
    quint16 stored;
    unsigned char *s = reinterpret_cast<unsigned char *>(&stored);
    s[0] = value >> 8;
    s[1] = value & 0xFF;
    return stored;
}
