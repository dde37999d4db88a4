/*
 * Checks how PPP frames are cut from a byte stream, checked, escaped, described in the log and
 * counted, and how pings are matched to their replies. Most tests build a frame with bytes() and
 * framed(), pass it through processPPPBuffer and look at the returned length, the bytes left in
 * the buffer and the lines logged. Others call the describers and the ping bookkeeping directly.
 * Expected values are either worked out by hand or come from scapy and crcmod in a Python child,
 * so that the encoder is not judged only by its own arithmetic.
 */
#include "LinkTestSupport.h"
#include "PPP_Process.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{

QByteArray bytes(std::initializer_list<int> values)
{
    // Appending byte by byte keeps embedded zeros, which a QByteArray built from a plain C string
    // would lose.
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

// A whole frame around the raw bytes (address, control, protocol, information).
QByteArray framed(const QByteArray &raw)
{
    // The checksum covers the unescaped bytes and goes in low byte first. It has to be added
    // before the escaping loop, because a checksum byte can itself be 0x7E or 0x7D.
    const quint16 fcs = PPP_Process::calculateFCS(raw.constData(), int(raw.size()));
    QByteArray all = raw;
    all.append(char(fcs & 0xFF));
    all.append(char(fcs >> 8));
    QByteArray out(1, char(0x7E));
    for (char c : all) {
        // Only the flag and the escape byte are escaped: 0x7E becomes 7D 5E and 0x7D becomes 7D
        // 5D. Other control characters go out as they are.
        if (quint8(c) == 0x7E || quint8(c) == 0x7D) {
            out.append(char(0x7D));
            out.append(char(c ^ 0x20));
        } else {
            out.append(c);
        }
    }
    out.append(char(0x7E));
    return out;
}

// An LCP ConfigRequest, id 1. Its length 14 is the 4-byte header plus a 4-byte MRU option (0x05DC
// = 1500) and a 6-byte magic number option. The leading FF 03 and C0 21 are outside that length.
const QByteArray lcpRequest =
    bytes({0xFF, 0x03, 0xC0, 0x21, 1, 1, 0, 14, 1, 4, 0x05, 0xDC, 5, 6, 0x12, 0x34, 0x56, 0x78});

} // namespace

TEST(PppFramer, FramesFromTheBuffer)
{
    LoggingProcess p;
    PPP_Process ppp(p.process);
    const QByteArray frame = framed(lcpRequest);

    // Two frames sharing one flag: the second begins with 0xFF after the first's flag.
    QByteArray buffer = frame + frame.mid(1);
    // The return value is the length of the first whole frame, which stays at the start of the
    // buffer; the caller removes it before asking for the next one.
    int n = ppp.processPPPBuffer(&buffer, true);
    ASSERT_EQ(n, frame.size());
    EXPECT_EQ(buffer.left(n), frame);
    buffer.remove(0, n);
    // What is left is one byte shorter than a frame, since its opening flag was used up as the
    // first frame's end. The result is still a full frame.size(), so the framer has put the
    // missing flag back in front.
    n = ppp.processPPPBuffer(&buffer, true);
    ASSERT_EQ(n, frame.size());
    EXPECT_EQ(buffer.left(n), frame);

    // Three flags, then a frame: two skipping lines.
    p.lines.clear();
    // The frame brings the third flag itself, so only two are surplus, and each one skipped gets
    // its own line.
    buffer = QByteArray(2, char(0x7E)) + frame;
    n = ppp.processPPPBuffer(&buffer, false);
    EXPECT_EQ(n, frame.size());
    EXPECT_EQ(p.count("processPPPBuffer() skipping extra marker"), 2);

    // 100 bytes of noise: one dropping line that counts them; the frame passes unchanged.
    p.lines.clear();
    buffer = QByteArray(100, 'x') + frame;
    n = ppp.processPPPBuffer(&buffer, false);
    ASSERT_EQ(n, frame.size());
    EXPECT_EQ(buffer.left(n), frame);
    EXPECT_EQ(p.count("processPPPBuffer() dropping 100 bytes from start of buffer"), 1);

    // No flag at all: dropped as invalid data.
    p.lines.clear();
    // Here 0 comes with an emptied buffer: without a flag there is nothing a later read could
    // complete.
    buffer = QByteArray("no flags here");
    EXPECT_EQ(ppp.processPPPBuffer(&buffer, false), 0);
    EXPECT_TRUE(buffer.isEmpty());
    EXPECT_EQ(p.count("processPPPBuffer() invalid data!"), 1);

    // A frame cut in two: nothing until its closing flag arrives.
    buffer = frame.left(7);
    EXPECT_EQ(ppp.processPPPBuffer(&buffer, false), 0);
    EXPECT_EQ(buffer, frame.left(7));
    buffer += frame.mid(7);
    EXPECT_EQ(ppp.processPPPBuffer(&buffer, false), frame.size());

    // An open frame past 2,048 bytes is dropped.
    p.lines.clear();
    // 2,101 bytes with an opening flag and no closing one. Dropping them keeps a lost closing flag
    // from making the buffer grow without end.
    buffer = QByteArray(1, char(0x7E)) + QByteArray(2100, 'a');
    EXPECT_EQ(ppp.processPPPBuffer(&buffer, false), 0);
    EXPECT_TRUE(buffer.isEmpty());
    EXPECT_EQ(p.count("processPPPBuffer() invalid packet length"), 1);
}

TEST(PppFramer, EscapedFlagShowsUnescaped)
{
    LoggingProcess p;
    PPP_Process ppp(p.process);
    // An IPCP request whose address option holds 0x7E.
    const QByteArray raw = bytes({0xFF, 0x03, 0x80, 0x21, 1, 7, 0, 10, 3, 6, 10, 0x7E, 0, 2});
    // The address byte 126 is 0x7E and travels as 7D 5E. The buffer must keep that escaped form
    // for whoever forwards it, while the log line shows the decoded 10.126.0.2.
    const QByteArray frame = framed(raw);
    ASSERT_TRUE(frame.contains(bytes({0x7D, 0x5E})));
    QByteArray buffer = frame;
    ASSERT_EQ(ppp.processPPPBuffer(&buffer, true), frame.size());
    EXPECT_EQ(buffer, frame);
    EXPECT_EQ(p.count("proto IPCP Request id:7 l:10 IP:10.126.0.2"), 1) << p.lines.join('\n').constData();
}

TEST(PppFramer, FramesTowardsPppdAreCounted)
{
    LoggingProcess p;
    PPP_Process ppp(p.process);
    // Frames coming from the modem are written whole to pppd (no pppd: the write fails).
    EXPECT_EQ(ppp.send(framed(lcpRequest).constData(), int(framed(lcpRequest).size())), -1);
    // The count includes flags, checksum and escapes, and it rises even though the write failed.
    EXPECT_EQ(ppp.bytesRecv(), framed(lcpRequest).size());
}

TEST(PppFramer, Describers)
{
    LoggingProcess p;
    PPP_Process ppp(p.process);
    // BAD_LEN marks a length too small to be possible: an LCP length of 3 under its 4-byte header,
    // an option length of 1 under its 2-byte header, an IPv4 length of 10 under 20. SHORT marks a
    // length that may be valid but runs past the bytes given, as an option of 9 with 4 left. What
    // was decoded before the fault stays in the text.
    struct Case {
        QByteArray packet; // protocol field and what follows
        const char *text;
    } cases[] = {
        {lcpRequest.mid(2), " proto LCP ConfigRequest id:1 l:14 MRU:1500 magic:0x12345678"},
        {bytes({0xC0, 0x21, 2, 3, 0, 8, 7, 2, 8, 2}), " proto LCP ConfigACK id:3 l:8 pcomp accomp"},
        {bytes({0xC0, 0x21, 1, 1, 0, 3}), " proto LCP ConfigRequest id:1 l:3 BAD_LEN"},
        {bytes({0xC0, 0x21, 1}), " proto LCP SHORT"},
        {bytes({0xC0, 0x21, 1, 1, 0, 8, 1, 9, 0, 0}), " proto LCP ConfigRequest id:1 l:8 SHORT"},
        {bytes({0xC0, 0x21, 1, 1, 0, 8, 1, 1, 0, 0}), " proto LCP ConfigRequest id:1 l:8 BAD_LEN"},
        {bytes({0xC0, 0x21, 1, 1, 0, 8, 99, 4, 0, 0}), " proto LCP ConfigRequest id:1 l:8 ?99?(l:4)"},
        {bytes({0xC0, 0x21, 8, 4, 0, 10, 0x80, 0x57, 1, 1, 0, 4}),
         " proto LCP ProtoReject id:4 l:10 ( proto IPV6CP)"},
        {bytes({0x80, 0x21, 1, 1, 0, 22, 3, 6, 10, 0, 0, 2, 129, 6, 8, 8, 8, 8, 131, 6, 8, 8, 4, 4}),
         " proto IPCP Request id:1 l:22 IP:10.0.0.2 priDNS:8.8.8.8 secDNS:8.8.4.4"},
        {bytes({0x80, 0x21, 3, 1, 0, 30}), " proto IPCP NACK id:1 l:30 SHORT"},
        {bytes({0x12, 0x34, 1}), " proto ?1234?"},
        {bytes({0x00, 0x21, 0x60, 0, 0, 0}), " proto IPV4 ???"},
        {bytes({0x00, 0x21, 0x45, 0, 0, 10}), " proto IPV4 l:10 BAD_LEN"},
        {bytes({0x00, 0x21, 0x45, 0, 0, 40, 0, 0}), " proto IPV4 l:40 SHORT"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ppp.describePacket(c.packet.constData(), int(c.packet.size()), true, true),
                  QLatin1String(c.text))
            << c.packet.toHex().constData();
}

// IPv4 packets made by scapy, described here.
TEST(PppFramer, DescribersAgainstScapy)
{
    if (!pythonHas("scapy"))
        GTEST_SKIP() << "python3-scapy is not installed for " LINK_TEST_PYTHON;
    // Scapy fills in the lengths and checksums; each packet comes back as one line of hex.
    const QByteArray script = R"(
import logging
logging.getLogger("scapy.runtime").setLevel(logging.ERROR)
from scapy.all import IP, TCP, UDP, ICMP, DNS, DNSQR, DNSRR, raw
pkts = [
  IP(src="10.64.0.2", dst="203.0.113.9", ttl=64)/TCP(sport=40000, dport=502, seq=7, ack=9, flags="SA", window=1000)/b"abcd",
  IP(src="10.64.0.2", dst="8.8.8.8", ttl=30)/UDP(sport=5353, dport=53)/DNS(rd=1, qd=DNSQR(qname="unit.example")),
  IP(src="8.8.8.8", dst="10.64.0.2", ttl=30)/UDP(sport=53, dport=5353)/DNS(qr=1, aa=1, qd=DNSQR(qname="unit.example"), an=DNSRR(rrname="unit.example", ttl=300, rdata="192.0.2.7")),
  IP(src="10.64.0.2", dst="203.0.113.9", ttl=255)/ICMP(type=3, code=3)/b"xxxxxxxx",
  IP(src="10.64.0.2", dst="203.0.113.9", ttl=255, proto=1)/bytes([13, 0, 0, 0, 0, 0, 0, 0]),
]
for p in pkts:
    print(raw(p).hex())
)";
    QString error;
    const QByteArray out = runPython(script, &error);
    ASSERT_FALSE(out.isNull()) << error.toStdString();
    // Trimming drops the final newline, which would otherwise give a sixth, empty entry.
    const QList<QByteArray> packets = out.trimmed().split('\n');
    ASSERT_EQ(packets.size(), 5);
    // The lengths add up from the headers: 44 is 20 IP + 20 TCP + 4 data, and 58 is 20 IP + 8 UDP
    // + 30 DNS.
    const char *expected[] = {
        " l:44 ttl:64 TCP src:10.64.0.2 dst:203.0.113.9 sport:40000 dport:502 seq:7 ack:9 flags ACK SYN "
        "win:1000 dlen:4",
        " l:58 ttl:30 UDP src:10.64.0.2 dst:8.8.8.8 sport:5353 dport:53 dlen:30 Request Q: unit.example "
        "authRRs:0 addRRs:0",
        " l:86 ttl:30 UDP src:8.8.8.8 dst:10.64.0.2 sport:53 dport:5353 dlen:58 Response AUTHORATIVE Q: "
        "unit.example A: "
        "unit.example ttl:300 192.0.2.7 authRRs:0 addRRs:0",
        " l:36 ttl:255 ICMP src:10.64.0.2 dst:203.0.113.9 port unreachable",
        " l:28 ttl:255 ICMP src:10.64.0.2 dst:203.0.113.9 timestamp request",
    };
    LoggingProcess p;
    PPP_Process ppp(p.process);
    for (int i = 0; i < packets.size(); ++i) {
        const QByteArray packet = QByteArray::fromHex(packets.at(i));
        // The last argument is the direction: only packet 2, the DNS response, counts as received.
        EXPECT_EQ(ppp.describePacketIP(packet.constData(), int(packet.size()), true, i != 2),
                  QLatin1String(expected[i]));
    }
    // Describing a packet also adds its IP length to the counter for its direction, so describing
    // one twice would count it twice.
    EXPECT_EQ(ppp.ipBytesSent(), 44 + 58 + 36 + 28);
    EXPECT_EQ(ppp.ipBytesRecv(), 86);
}

TEST(PppFramer, PingsAreTimed)
{
    ManualClock clock;
    LoggingProcess p(clock);
    PPP_Process ppp(p.process);
    const quint32 unit = 0x0A400002, server = 0xCB007109;
    ppp.addPing(unit, server, 7, 1);
    clock.advance(120);
    // A reply is matched by its swapped addresses, identifier and sequence.
    EXPECT_EQ(ppp.completePing(server, unit, 7, 2), -1);
    // Everything fits except that the addresses are not swapped, so this is not taken for a reply.
    EXPECT_EQ(ppp.completePing(unit, server, 7, 1), -1);
    EXPECT_EQ(ppp.completePing(server, unit, 7, 1), 120);
    // The match removed the ping, so a duplicate reply finds nothing.
    EXPECT_EQ(ppp.completePing(server, unit, 7, 1), -1);
    ppp.addPing(unit, server, 8, 1);
    // At exactly 30,000 ms the ping is still kept; one millisecond more removes it.
    clock.advance(30000);
    ppp.expirePings();
    EXPECT_EQ(ppp.pendingPings(), 1);
    clock.advance(1);
    ppp.expirePings();
    EXPECT_EQ(ppp.pendingPings(), 0);
}

// The echo request frame checked by an independent FCS (crcmod "x-25") and scapy's checksums.
TEST(PppFramer, PingFrameVerifies)
{
    if (!pythonHas("scapy") || !pythonHas("crcmod"))
        GTEST_SKIP() << "python3-scapy or python3-crcmod is not installed";
    // An empty payload is passed as a null pointer with length 0. The other holds ~ (0x7E) and }
    // (0x7D), and the identifier 0x7E7D consists of the same two bytes, so escaping is needed in
    // header and data alike.
    struct Case {
        QByteArray data;
    } cases[] = {{QByteArray()}, {QByteArray("payload with ~ and } inside")}};
    for (const Case &c : cases) {
        const QByteArray frame = PPP_Process::constructPingPacketPPP(
            0x0200000A, 0x0100000A, 3, 0x7E7D, c.data.isEmpty() ? nullptr : c.data.constData(),
            int(c.data.size()));
        // The frame is spliced into the script as hex. The script undoes the escaping, recomputes
        // the FCS, and clears each checksum so that scapy fills it in afresh for comparison.
        const QByteArray script = QByteArray(R"(
import logging, sys
logging.getLogger("scapy.runtime").setLevel(logging.ERROR)
import crcmod.predefined
from scapy.all import IP, ICMP, raw
f = bytes.fromhex(")") + frame.toHex() +
                                  R"(")
assert f[0] == 0x7e and f[-1] == 0x7e
body = bytearray(); esc = False
for b in f[1:-1]:
    if esc: body.append(b ^ 0x20); esc = False
    elif b == 0x7d: esc = True
    else:
        assert b != 0x7e
        body.append(b)
x25 = crcmod.predefined.mkCrcFun("x-25")
fcs = x25(bytes(body[:-2]))
assert fcs == body[-2] | (body[-1] << 8), "fcs"
assert body[:4] == b"\xff\x03\x00\x21"
ip = IP(bytes(body[4:-2]))
assert ip.src == "10.0.0.2" and ip.dst == "10.0.0.1", (ip.src, ip.dst)
assert ip.len == 28 + len(ip[ICMP].payload), ip.len
chk = ip.chksum; ip.chksum = None
assert IP(raw(ip)).chksum == chk, "ip checksum"
icmp = ip[ICMP]; c = icmp.chksum; icmp.chksum = None
assert ICMP(raw(icmp)).chksum == c, "icmp checksum"
assert icmp.type == 8 and icmp.id == 0x7e7d and icmp.seq == 3
print(ip.len)
)";
        QString error;
        const QByteArray out = runPython(script, &error);
        ASSERT_FALSE(out.isNull()) << error.toStdString();
        // 28 is the 20-byte IP header plus the 8-byte ICMP header; the 27-byte payload gives 55.
        EXPECT_EQ(out.trimmed().toInt(), 28 + c.data.size());
    }
}

// The framer on its own, as the fuzzer drives it: one traffic entry per frame with its
// direction, debug detail only when the switch is on, pings timed by the hooks' clock.
TEST(PppFramer, StandsAloneOnItsHooks)
{
    qint64 now = 5000;
    bool debug = false;
    QList<QByteArray> logged;
    QList<QPair<bool, QByteArray>> traffic;
    PppFramer::Hooks hooks;
    // The hooks hold references to the locals above, so changing now or debug later takes effect
    // at once. Those locals must outlive the framer.
    hooks.debug = [&debug] { return debug; };
    hooks.log = [&logged](const QByteArray &line) { logged << line; };
    hooks.traffic = [&traffic](bool sent, const QByteArray &entry) { traffic << qMakePair(sent, entry); };
    hooks.ticks = [&now] { return now; };
    PppFramer framer(hooks);

    const quint32 unit = 0x0200400A, server = 0x097100CB; // 10.64.0.2, 203.0.113.9 in memory order
    const QByteArray request = PppFramer::constructPingPacketPPP(unit, server, 1, 0x77, "ab", 2);
    QByteArray buffer = request;
    ASSERT_EQ(framer.processPPPBuffer(&buffer, true), request.size());
    ASSERT_EQ(traffic.size(), 1);
    EXPECT_TRUE(traffic[0].first);
    // The leading number is the size of the whole frame on the line, while l:30 is the IP packet:
    // 20 + 8 + 2 data bytes. With debug off, header length, identifier and data are left out.
    EXPECT_EQ(traffic[0].second, QByteArray::number(request.size()) +
                                     " bytes proto IPV4 l:30 ttl:255 ICMP "
                                     "src:10.64.0.2 dst:203.0.113.9 seq:1 ping request dl:2");
    // No addPing call was made: passing the outgoing request through the framer registered it.
    EXPECT_EQ(framer.pendingPings(), 1);
    EXPECT_TRUE(logged.contains("PPP out: " + traffic[0].second));

    // The reply, 250 ms later on the hooks' clock, comes in with debug detail.
    QByteArray raw = QByteArray::fromHex("ff030021");
    // Total length 0x001e is 30, and the addresses are the request's, swapped. The checksum field
    // at offset 10 is zero while the sum is taken.
    QByteArray ip = QByteArray::fromHex("4500001e0000400040010000cb0071090a400002");
    const quint16 ipSum = PppFramer::calculateIPChecksum(ip.constData(), int(ip.size()));
    // The sum is copied without a byte swap, as calculateIPChecksum returns it in the order it has
    // in memory.
    memcpy(ip.data() + 10, &ipSum, 2);
    // Type 0 is an echo reply; identifier 0x0077 and sequence 1 repeat the request's, or the reply
    // would not match.
    QByteArray icmp = QByteArray::fromHex("0000000000770001") + "ab";
    const quint16 icmpSum = PppFramer::calculateIPChecksum(icmp.constData(), int(icmp.size()));
    memcpy(icmp.data() + 2, &icmpSum, 2);
    now += 250;
    debug = true;
    buffer = framed(raw + ip + icmp);
    ASSERT_GT(framer.processPPPBuffer(&buffer, false), 0);
    ASSERT_EQ(traffic.size(), 2);
    EXPECT_FALSE(traffic[1].first);
    // The header length, the identifier and the hex of "ab" (6162) appear now that debug is on.
    EXPECT_TRUE(traffic[1].second.contains(" hl:20 ")) << traffic[1].second.constData();
    EXPECT_TRUE(traffic[1].second.contains(" ping reply (250ms) id:0x0077 data:6162"))
        << traffic[1].second.constData();
    EXPECT_EQ(framer.pendingPings(), 0);
    EXPECT_EQ(framer.ipBytesSent(), 30);
    EXPECT_EQ(framer.ipBytesRecv(), 30);
}
