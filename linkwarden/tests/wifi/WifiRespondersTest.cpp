// The access point's DHCP, DNS, ARP and ICMP answers on hand-built frames, checked field by
// field against independently computed checksums (a bitwise CRC-32, a plain RFC 1071 sum).
#include "WifiResponders.h"
#include "FrameKit.h"
#include "m2m_wifi.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QStringList>

#include <deque>
#include <fcntl.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

using namespace framekit;

namespace
{

// The offset is not checked and must not exceed the size. On a reply's payload, 20 skips the IP
// header and 28 the UDP header as well.
Bytes after(const Bytes &b, long offset)
{
    return Bytes(b.begin() + offset, b.end());
}

const MacAddress kApMac{0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
const MacAddress kOtherMac{0x5c, 0x26, 0x0a, 0x09, 0x09, 0x09};
const IpAddress kZero{0, 0, 0, 0};
const IpAddress kAll{255, 255, 255, 255};

// The responders run here without radio or real clock: the hooks record what is sent and logged,
// and supply time and random numbers under the test's control. Tests push frames in with deliver()
// and inspect sent, logs and the lease table.
class WifiResponderFrames : public ::testing::Test
{
protected:
    WifiResponderFrames()
    {
        WifiResponders::Hooks hooks;
        // The buffer starts with headroom in front of the Ethernet header, while size counts the
        // frame and its four check bytes only. The check value is stored low byte first and is
        // kept apart from the frame so that fcsMatches() can compare them.
        hooks.send = [this](uint8_t *buffer, int size) {
            Sent s;
            const uint8_t *frame = buffer + M2M_ETHERNET_HDR_OFFSET;
            s.frame.assign(frame, frame + size - 4);
            s.fcs = uint32_t(frame[size - 4]) | uint32_t(frame[size - 3]) << 8 |
                    uint32_t(frame[size - 2]) << 16 | uint32_t(frame[size - 1]) << 24;
            sent.push_back(s);
            // Tests that set sendResult to a negative value see how a failed send is handled; the
            // frame is recorded all the same.
            return sendResult;
        };
        hooks.log = [this](const QString &line) { logs << line; };
        hooks.seconds = [this] { return now; };
        // Queued values are used up first, which lets a test dictate the addresses drawn. After
        // that a generator with a fixed seed takes over, so runs stay repeatable.
        hooks.random = [this] {
            if (!randoms.empty()) {
                const uint32_t v = randoms.front();
                randoms.pop_front();
                return v;
            }
            return uint32_t(generator());
        };
        hooks.event = [this] { ++events; };
        responders = std::make_unique<WifiResponders>(hooks);
        responders->setAccessPointMAC(kApMac);
        responders->setDomain("scada.lan");
        // This makes the access point's own lease the first entry of the table. Tests count on
        // finding it at index 0, and on one entry being there before any client asks.
        responders->dhcpUpdateLease(kApMac, kAp, true);
    }

    // Delivers a frame as the driver does: 10 bytes into the receive buffer, a check slot behind.
    void deliver(const Bytes &frame, uint16_t remaining = 0)
    {
        // The buffer ends right behind the four-byte check slot, so a read beyond it leaves the
        // allocation and can be caught by a memory checker. The 0xAA filler keeps bytes outside
        // the frame from looking like zeros.
        std::vector<uint8_t> buffer(10 + frame.size() + 4, 0xAA);
        std::copy(frame.begin(), frame.end(), buffer.begin() + 10);
        tstrM2mIpCtrlBuf control{};
        control.u16DataSize = uint16_t(frame.size());
        // A value above zero announces bytes still to come, which marks the frame as incomplete.
        control.u16RemainigDataSize = remaining;
        control.u8DataOffset = 2;
        responders->wifi_eth_cb(M2M_WIFI_RESP_ETHERNET_RX_PACKET, buffer.data(), &control);
    }

    Bytes udpFrame(const IpAddress &src, const IpAddress &dst, uint16_t sport, uint16_t dport,
                   const Bytes &payload, const MacAddress &to = kApMac)
    {
        // Protocol 17 is UDP. The Ethernet source is fixed to kClientMac, whatever IP source the
        // caller picks.
        return ethernet(to, kClientMac, 0x0800, ipv4(src, dst, 17, udp(sport, dport, payload)));
    }

    bool logged(const QString &needle) const
    {
        for (const QString &l : logs)
            if (l.contains(needle))
                return true;
        return false;
    }

    // Checks the IPv4 and UDP/ICMP framing common to every IP reply; the IP payload.
    Bytes checkIpReply(const Sent &s, const IpAddress &dst, uint8_t protocol, const MacAddress &dstMac)
    {
        EXPECT_TRUE(s.fcsMatches());
        EXPECT_EQ(s.ethType(), 0x0800);
        EXPECT_EQ(Bytes(s.frame.begin(), s.frame.begin() + 6), Bytes(dstMac.begin(), dstMac.end()));
        EXPECT_EQ(Bytes(s.frame.begin() + 6, s.frame.begin() + 12), Bytes(kApMac.begin(), kApMac.end()));
        const Bytes ip = s.payload();
        EXPECT_EQ(ip.at(0), 0x45);
        // The total length field has to equal the bytes present, so a reply with padding or a cut
        // tail would fail here.
        EXPECT_EQ(get16(ip, 2), ip.size());
        EXPECT_EQ(ip.at(8), 64);
        EXPECT_EQ(ip.at(9), protocol);
        // Summing a header together with its own checksum field gives 0 when the checksum is
        // right, so the field need not be cleared first.
        EXPECT_EQ(inetChecksum(ip.data(), 20), 0) << "IP header checksum";
        EXPECT_EQ(Bytes(ip.begin() + 12, ip.begin() + 16), Bytes(kAp.begin(), kAp.end()));
        EXPECT_EQ(Bytes(ip.begin() + 16, ip.begin() + 20), Bytes(dst.begin(), dst.end()));
        return Bytes(ip.begin() + 20, ip.end());
    }

    std::unique_ptr<WifiResponders> responders;
    std::vector<Sent> sent;
    QStringList logs;
    // Seconds as the responders see them. Leases made without touching this are stamped 1000, and
    // tests move it forward to age them.
    uint32_t now = 1000;
    std::deque<uint32_t> randoms;
    std::mt19937 generator{7};
    int sendResult = 0;
    int events = 0;
};

TEST(WifiChecksums, FrameCheckSequenceIsTheStandardCrc32)
{
    // The empty input covers the edge case, 1514 bytes is the largest untagged Ethernet frame
    // without its check sequence, and 0xE5 has the top bit set, which would expose sign extension.
    const std::vector<QByteArray> inputs = {QByteArray(), QByteArray("a"), QByteArray("123456789"),
                                            QByteArray(1514, '\xE5')};
    for (const QByteArray &in : inputs)
        EXPECT_EQ(calcEthernetFCS(reinterpret_cast<const uint8_t *>(in.constData()), int(in.size())),
                  referenceCrc(reinterpret_cast<const uint8_t *>(in.constData()), size_t(in.size())))
            << in.size();
    // 0xCBF43926 is the published CRC-32 check value for "123456789". It ties the result to a
    // constant, in case the function and the reference were wrong in the same way.
    EXPECT_EQ(calcEthernetFCS(reinterpret_cast<const uint8_t *>("123456789"), 9), 0xCBF43926u);
}

TEST(WifiChecksums, AddressesAsText)
{
    // The bytes 0x00, 0x0c and 0x01 show that each one takes two digits, and 0xAB that the letters
    // come out in lower case.
    const uint8_t mac[6] = {0x00, 0xAB, 0x0c, 0xff, 0x10, 0x01};
    EXPECT_EQ(macToString(mac), QStringLiteral("00:ab:0c:ff:10:01"));
    const uint8_t ip[4] = {10, 219, 0, 1};
    EXPECT_EQ(ipToString(ip), QStringLiteral("10.219.0.1"));
}

// ------------------------------------------------------------------ DHCP

TEST_F(WifiResponderFrames, DiscoverGetsAnOfferWithTheOptionsInOrderAndRequestTheSameAddress)
{
    deliver(udpFrame(kZero, kAll, 68, 67, dhcpRequest(kClientMac, 0xCAFEF00D, 1), kBroadcastMac));
    ASSERT_EQ(sent.size(), 1u);
    const Bytes ipPayload = after(sent[0].payload(), 20);
    EXPECT_EQ(get16(ipPayload, 0), 67);
    EXPECT_EQ(get16(ipPayload, 2), 68);
    EXPECT_EQ(get16(ipPayload, 4), ipPayload.size());
    // Offsets into d are those of the DHCP message: 4 transaction id, 16 offered address, 20
    // server address, 28 client hardware address, 236 magic cookie, and options from 240.
    const Bytes d(ipPayload.begin() + 8, ipPayload.end());
    EXPECT_EQ(d[0], 2);
    EXPECT_EQ(d[2], 6);
    EXPECT_EQ(d[3], 2) << "hops as in the request";
    EXPECT_EQ(get32(d, 4), 0xCAFEF00Du);
    // No random values are queued, so the address comes from the generator. The test fixes only
    // its 10.219 prefix and that it is not the access point's.
    const IpAddress offered{d[16], d[17], d[18], d[19]};
    EXPECT_EQ(offered[0], 10);
    EXPECT_EQ(offered[1], 219);
    EXPECT_NE(offered, kAp);
    EXPECT_EQ(Bytes(d.begin() + 20, d.begin() + 24), Bytes(kAp.begin(), kAp.end()));
    EXPECT_EQ(Bytes(d.begin() + 28, d.begin() + 34), Bytes(kClientMac.begin(), kClientMac.end()));
    EXPECT_EQ(Bytes(d.begin() + 236, d.begin() + 240), (Bytes{99, 130, 83, 99}));
    // The IP destination is the offered address.
    checkIpReply(sent[0], offered, 17, kClientMac);

    // The times are 32-bit big-endian seconds: option 51 is 0x00015180 = 86400, a day; 58 is
    // 0x0000A8C0 = 43200, half of it; 59 is 0x00012750 = 75600, seven eighths. The bytes are
    // compared whole, so a change in option order fails as well.
    const Bytes expectedOptions = {53,   1,    2,   54,  4,   10,  219,  0,    1,   51,  4,   0,   1,
                                   0x51, 0x80, 58,  4,   0,   0,   0xA8, 0xC0, 59,  4,   0,   1,   0x27,
                                   0x50, 1,    4,   255, 255, 0,   0,    28,   4,   10,  219, 255, 255,
                                   15,   9,    's', 'c', 'a', 'd', 'a',  '.',  'l', 'a', 'n', 6,   4,
                                   10,   219,  0,   1,   3,   4,   10,   219,  0,   1,   255};
    EXPECT_EQ(Bytes(d.begin() + 240, d.end()), expectedOptions);
    EXPECT_TRUE(sent[0].fcsMatches());
    EXPECT_EQ(inetChecksum(sent[0].payload().data(), 20), 0);

    deliver(udpFrame(kZero, kAll, 68, 67, dhcpRequest(kClientMac, 0xCAFEF00E, 3), kBroadcastMac));
    ASSERT_EQ(sent.size(), 2u);
    const Bytes d2 = after(sent[1].payload(), 28);
    EXPECT_EQ(IpAddress({d2[16], d2[17], d2[18], d2[19]}), offered);
    // Option 53 comes first, so 240 holds its code, 241 its length and 242 the message type.
    EXPECT_EQ(d2[240 + 2], 5) << "ACK";
    EXPECT_TRUE(logged(QStringLiteral("DHCP ACK %1 to 5c:26:0a:01:02:03").arg(ipToString(offered.data()))));

    // A release is answered with an offer of the same address.
    deliver(udpFrame(offered, kAp, 68, 67, dhcpRequest(kClientMac, 1, 7)));
    ASSERT_EQ(sent.size(), 3u);
    const Bytes d3 = after(sent[2].payload(), 28);
    EXPECT_EQ(IpAddress({d3[16], d3[17], d3[18], d3[19]}), offered);
    EXPECT_EQ(d3[242], 2);
}

TEST_F(WifiResponderFrames, BadDhcpRequestsAreDroppedWithTheirLine)
{
    struct Case {
        const char *name;
        Bytes payload;
        const char *line;
    };
    // Each message differs from a good one in a single respect, so the logged line can be traced
    // to that one check.
    Bytes badMagic = dhcpRequest(kClientMac, 1, 1);
    // The magic cookie starts at 236, so this damages its second byte and leaves the length valid.
    badMagic[237] = 0;
    Bytes reply = dhcpRequest(kClientMac, 1, 1);
    reply[0] = 2;
    // The message type option must be one byte long; here it claims two.
    Bytes twoByteType = dhcpRequest(kClientMac, 1, 0, Bytes{53, 2, 1, 1});
    // The short case has 239 bytes, one less than the fixed part and the cookie need. The op 2
    // message is itself a reply, so it is dumped to the log and not answered.
    const std::vector<Case> cases = {
        {"short", Bytes(239, 1), "bad DHCP packet (bad length)"},
        {"magic", badMagic, "bad DHCP packet (bad magic!)"},
        {"op 2", reply, "wifi_eth_handle_dhcp received"},
        {"option 53 length 2", twoByteType, "DHCP malformed option 53."},
    };
    for (const Case &c : cases) {
        logs.clear();
        deliver(udpFrame(kZero, kAll, 68, 67, c.payload, kBroadcastMac));
        // sent is not cleared between cases, so this covers the earlier ones too, and it leaves
        // the count at zero for the check after the loop.
        EXPECT_TRUE(sent.empty()) << c.name;
        EXPECT_TRUE(logged(QString::fromLatin1(c.line))) << c.name << ": " << logs.join('\n').toStdString();
    }
    // Options running past the end are read up to where they fit; the offer still goes out.
    Bytes cut = dhcpRequest(kClientMac, 1, 1);
    // The last byte gives way to an option 12 that claims 200 bytes and has one. The message type
    // was read before it, which is enough for an offer.
    cut.pop_back();
    cut.push_back(12);
    cut.push_back(200);
    cut.push_back('x');
    deliver(udpFrame(kZero, kAll, 68, 67, cut, kBroadcastMac));
    EXPECT_EQ(sent.size(), 1u);
}

TEST_F(WifiResponderFrames, LeasesAgeOnTheMonotonicClockAndTheAccessPointKeepsItsOwn)
{
    // Drawn addresses skip the network, the access point and the broadcast address.
    randoms = {0, 0, 0, 1, 255, 255, 5, 6};
    IpAddress ip{};
    responders->dhcpCheckLease(kClientMac, ip);
    EXPECT_EQ(ip, (IpAddress{10, 219, 5, 6}));

    // A held address is not drawn again.
    randoms = {5, 6, 5, 7};
    responders->dhcpCheckLease(kOtherMac, ip);
    EXPECT_EQ(ip, (IpAddress{10, 219, 5, 7}));

    // A later check finds the same lease without refreshing it.
    now += 86400;
    responders->dhcpCheckLease(kClientMac, ip);
    EXPECT_EQ(ip, (IpAddress{10, 219, 5, 6}));
    // Index 1 is kClientMac, the first client added after the access point. Its stamp is still
    // 1000 although the clock reads 87400.
    EXPECT_EQ(responders->leases()[1].lastTimestamp, 1000u);

    // A request refreshes its client's lease.
    deliver(udpFrame(kZero, kAll, 68, 67, dhcpRequest(kOtherMac, 1, 3), kBroadcastMac));
    now += 10;
    // A newcomer drops every lease older than a day, never the access point's own.
    const MacAddress newcomer{0x5c, 0x26, 0x0a, 0x00, 0x00, 0x01};
    randoms = {1, 1};
    responders->dhcpCheckLease(newcomer, ip);
    // The access point's lease is 86410 seconds old too and yet stays. With kClientMac gone,
    // kOtherMac moves up to index 1 and the newcomer is appended.
    ASSERT_EQ(responders->leases().size(), 3u);
    EXPECT_EQ(responders->leases()[0].mac, kApMac);
    EXPECT_EQ(responders->leases()[1].mac, kOtherMac);
    EXPECT_EQ(responders->leases()[2].mac, newcomer);
    EXPECT_FALSE(responders->dhcpIPHasLease(IpAddress{10, 219, 5, 6}));
    MacAddress found{};
    EXPECT_TRUE(responders->dhcpFindMACForIP(kAp, found));
    EXPECT_EQ(found, kApMac);

    // A lease stamped in the future counts as expired.
    responders->leases()[1].lastTimestamp = now + 5;
    responders->dhcpDropOldLeases();
    EXPECT_EQ(responders->leases().size(), 2u);
}

TEST_F(WifiResponderFrames, AFullTableDropsItsOldestLeasesDownToTenThousand)
{
    // A reference to the live table, so the sizes checked below reflect what dhcpCheckLease does
    // to it.
    auto &leases = responders->leases();
    for (int i = 0; i < 10000; ++i) {
        dhcpLease l;
        // The counter is spread over the last three bytes, so no two entries share a hardware
        // address.
        l.mac = MacAddress{0x5c, 0, 0, uint8_t(i >> 16), uint8_t(i >> 8), uint8_t(i)};
        l.ip = IpAddress{10, 219, uint8_t(1 + i / 250), uint8_t(1 + i % 250)};
        // Stamps run from 900 to 906, at most 100 seconds old, so no entry expires by age and only
        // the table's size can push one out.
        l.lastTimestamp = 900 + uint32_t(i % 7);
        leases.push_back(l);
    }
    ASSERT_EQ(leases.size(), 10001u);
    IpAddress ip{};
    responders->dhcpCheckLease(kClientMac, ip);
    // The size is the same as before because one old lease left and the new client was added after
    // the cut to 10000.
    ASSERT_EQ(leases.size(), 10001u);
    EXPECT_EQ(leases.front().mac, kApMac) << "the access point's own lease stays";
    // The first entry stamped 900 went.
    EXPECT_FALSE(responders->dhcpIPHasLease(IpAddress{10, 219, 1, 1}));
    // This is entry i = 1, stamped 901. Entry i = 7 is stamped 900 like the one dropped, so among
    // equally old leases the earliest in the table goes.
    EXPECT_TRUE(responders->dhcpIPHasLease(IpAddress{10, 219, 1, 2}));
    EXPECT_EQ(leases.back().mac, kClientMac);
}

// ------------------------------------------------------------------ DNS

struct DnsAnswer {
    // The six header fields in wire order. parseDns fills the struct by position, so the order of
    // the members matters.
    uint16_t id, flags, qd, an, ns, ar;
    std::vector<uint32_t> ttls;
    std::vector<Bytes> addresses;
    size_t size;
};

// Reads the answer section of a reply. The caller says how long the question section is, so the
// questions themselves are not parsed, and at() throws if a record runs past the end.
DnsAnswer parseDns(const Bytes &m, size_t questionBytes)
{
    DnsAnswer a{get16(m, 0),  get16(m, 2), get16(m, 4), get16(m, 6), get16(m, 8),
                get16(m, 10), {},          {},          m.size()};
    size_t at = 12 + questionBytes;
    for (int i = 0; i < a.an; ++i) {
        // Steps over plain labels until the closing zero or a compression pointer, whose first
        // byte is 192 or more. A pointer ends the name and takes two bytes, the zero takes one.
        while (m.at(at) != 0 && m.at(at) < 192)
            at += m.at(at) + 1;
        at += m.at(at) >= 192 ? 2 : 1;
        // Behind the name come type (1, an IPv4 address), class (1, Internet), a four-byte TTL,
        // the data length and the address: 2 + 2 + 4 + 2 + 4 = 14 bytes.
        EXPECT_EQ(get16(m, at), 1);
        EXPECT_EQ(get16(m, at + 2), 1);
        a.ttls.push_back(get32(m, at + 4));
        EXPECT_EQ(get16(m, at + 8), 4);
        a.addresses.push_back(Bytes(m.begin() + long(at) + 10, m.begin() + long(at) + 14));
        at += 14;
    }
    // Nothing may follow the last answer, so a record cut in half or stray bytes at the end are
    // caught here.
    EXPECT_EQ(at, m.size());
    return a;
}

TEST_F(WifiResponderFrames, DnsAnswersItsTwoNamesAndEchoesEveryQuestion)
{
    struct Case {
        QStringList names;
        int answers;
    };
    // The two names are wifi alone and wifi followed by the domain set in the fixture, compared
    // without regard to case. A partial match such as wifi.scada counts as unknown, and unknown
    // names still get a reply, with no answer record for them.
    const std::vector<Case> cases = {
        {{"WIFI"}, 1},
        {{"wifi"}, 1},
        {{"Wifi.Scada.LAN"}, 1},
        {{"nothing.example"}, 0},
        {{"wifi", "unknown"}, 1},
        {{"unknown", "WiFi", "wifi.scada.lan"}, 2},
        {{"wifi.scada"}, 0},
    };
    for (const Case &c : cases) {
        sent.clear();
        const Bytes query = dnsQuery(0x4242, c.names);
        deliver(udpFrame(kClientIp, kAp, 40000, 53, query));
        ASSERT_EQ(sent.size(), 1u) << c.names.join(',').toStdString();
        const Bytes u = checkIpReply(sent[0], kClientIp, 17, kClientMac);
        EXPECT_EQ(get16(u, 0), 53);
        EXPECT_EQ(get16(u, 2), 40000);
        const Bytes m(u.begin() + 8, u.end());
        // The query holds a 12-byte header and then only questions, so what remains is the part
        // the reply has to repeat byte for byte.
        const size_t questionBytes = query.size() - 12;
        EXPECT_EQ(Bytes(m.begin() + 12, m.begin() + 12 + long(questionBytes)),
                  Bytes(query.begin() + 12, query.end()));
        const DnsAnswer a = parseDns(m, questionBytes);
        EXPECT_EQ(a.id, 0x4242);
        // 0x8180 is the response bit 0x8000 with recursion desired 0x0100 and available 0x0080.
        // The error code is 0 even when no name matched.
        EXPECT_EQ(a.flags, 0x8180);
        EXPECT_EQ(a.qd, c.names.size());
        EXPECT_EQ(a.an, c.answers) << c.names.join(',').toStdString();
        for (int i = 0; i < a.an; ++i) {
            EXPECT_EQ(a.ttls[size_t(i)], 86400u);
            EXPECT_EQ(a.addresses[size_t(i)], (Bytes{10, 219, 0, 1}));
        }
    }
    EXPECT_TRUE(logged(QStringLiteral("Returning null answer for DNS name nothing.example")));
}

TEST_F(WifiResponderFrames, DnsQueriesNotForUsAndMalformedOnesGetNoAnswer)
{
    Bytes shortName = dnsQuery(1, {"wifi"});
    // The query for wifi has 22 bytes: 12 of header, 6 of name, 4 of type and class. The 16 left
    // end after "wif", while the label still announces four letters.
    shortName.resize(shortName.size() - 6); // the name's end and type/class cut off
    Bytes noTypeClass = dnsQuery(1, {"wifi"});
    // The 19 bytes left hold the complete name, but only one of the four bytes of type and class.
    noTypeClass.resize(noTypeClass.size() - 3);
    Bytes badPointer = dnsQuery(1, {});
    // Byte 5 is the low half of the question count, raised here because the question is appended
    // by hand.
    badPointer[5] = 1;
    // 0xC0FF points to offset 255 in a message of 18 bytes.
    append(badPointer, Bytes{0xC0, 0xFF, 0, 1, 0, 1});
    Bytes hugeLabel = dnsQuery(1, {});
    hugeLabel[5] = 1;
    // 150 is below 192, so it is read as a label length and not as a pointer, with only six bytes
    // behind it.
    append(hugeLabel, Bytes{150, 'a', 0, 0, 1, 0, 1});
    struct Case {
        const char *name;
        IpAddress dst;
        uint16_t sport, dport;
        Bytes message;
        const char *line;
    };
    // The broadcast and port 53 cases carry well-formed messages and are refused for where they go
    // or come from. The 11-byte message is one short of a DNS header. A query without questions is
    // logged with its counts and gets no reply.
    const std::vector<Case> cases = {
        {"broadcast", IpAddress{10, 219, 255, 255}, 40000, 53, dnsQuery(1, {"wifi"}), "(not for us)"},
        {"response from 53", kAp, 53, 40000, dnsQuery(1, {"wifi"}, 0x8180), " Response"},
        {"short header", kAp, 40000, 53, Bytes(11, 0), "DNS short packet!"},
        {"short name", kAp, 40000, 53, shortName, " SHORT"},
        {"no type and class", kAp, 40000, 53, noTypeClass, " SHORT"},
        {"pointer out of range", kAp, 40000, 53, badPointer, " BAD_OFFSET"},
        {"label past the end", kAp, 40000, 53, hugeLabel, " SHORT"},
        {"no questions", kAp, 40000, 53, dnsQuery(1, {}), "authRRs:0 addRRs:0"},
    };
    for (const Case &c : cases) {
        logs.clear();
        deliver(udpFrame(kClientIp, c.dst, c.sport, c.dport, c.message));
        EXPECT_TRUE(sent.empty()) << c.name;
        EXPECT_TRUE(logged(QString::fromLatin1(c.line))) << c.name << ": " << logs.join('\n').toStdString();
    }
}

TEST_F(WifiResponderFrames, DnsNameByPointerAndAnswersInTheLogLine)
{
    // Second question points at the first one's name.
    Bytes q = dnsQuery(9, {"wifi"});
    q[5] = 2;
    // 0xC0 12 is a pointer to offset 12, right behind the header, where the first question's name
    // starts.
    append(q, Bytes{0xC0, 12, 0, 1, 0, 1});
    // One answer record for the line only.
    q[7] = 1;
    append(q, Bytes{0xC0, 12, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 1, 2, 3, 4});
    deliver(udpFrame(kClientIp, kAp, 40000, 53, q));
    ASSERT_EQ(sent.size(), 1u);
    const Bytes m = after(sent[0].payload(), 28);
    EXPECT_EQ(get16(m, 4), 2);
    // Both questions ask for wifi, so each earns an answer; the record sent along in the query is
    // not counted.
    EXPECT_EQ(get16(m, 6), 2);
    // The log line puts the question names next to each other without a separator, hence wifiwifi.
    EXPECT_TRUE(logged(QStringLiteral("DNS Request Q:wifiwifi A:wifi ttl:60 1.2.3.4 authRRs:0 addRRs:0")))
        << logs.join('\n').toStdString();
}

TEST_F(WifiResponderFrames, ADnsReplyThatWouldNotFitIsCutAtAWholeRecordAndMarkedTruncated)
{
    QStringList names;
    // At 10 bytes a question the query has 12 + 2000 = 2012 bytes. That is more than the 1964
    // allowed for a reply, so not even the questions fit, let alone the answers.
    for (int i = 0; i < 200; ++i)
        names << QStringLiteral("wifi");
    deliver(udpFrame(kClientIp, kAp, 40000, 53, dnsQuery(3, names)));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].fcsMatches());
    const Bytes m = after(sent[0].payload(), 28);
    EXPECT_LE(m.size(), 2048u - 84u);
    const uint16_t qd = get16(m, 4);
    // 0x8380 is the usual 0x8180 with the truncation bit 0x0200 added.
    EXPECT_EQ(get16(m, 2), 0x8380) << "truncated flag";
    EXPECT_GT(qd, 0);
    EXPECT_LT(qd, 200);
    // The reply's own question count sets where the answers begin. It must therefore have been
    // lowered to the questions really copied, or parsing would start in the wrong place.
    const DnsAnswer a = parseDns(m, size_t(qd) * 10);
    EXPECT_LE(a.an, qd);
}

// ------------------------------------------------------------------ ARP

TEST_F(WifiResponderFrames, ArpIsAnsweredForEveryLeasedAddressOnly)
{
    // Put straight into the table, without a DHCP exchange, to give ARP a leased address other
    // than the access point's.
    dhcpLease client;
    client.mac = kOtherMac;
    client.ip = IpAddress{10, 219, 3, 3};
    responders->leases().push_back(client);
    struct Case {
        IpAddress target;
        bool answered;
        MacAddress answer;
    };
    const std::vector<Case> cases = {{kAp, true, kApMac},
                                     {IpAddress{10, 219, 3, 3}, true, kOtherMac},
                                     {IpAddress{10, 219, 4, 4}, false, {}}};
    for (const Case &c : cases) {
        sent.clear();
        deliver(ethernet(kBroadcastMac, kClientMac, 0x0806,
                         arp(1, kClientMac, kClientIp, MacAddress{}, c.target)));
        ASSERT_EQ(sent.size(), c.answered ? 1u : 0u) << ipToString(c.target.data()).toStdString();
        if (!c.answered)
            continue;
        const Sent &s = sent[0];
        // A 14-byte Ethernet header and 28 bytes of ARP; the reply is not padded to the Ethernet
        // minimum.
        EXPECT_EQ(s.frame.size(), 42u);
        EXPECT_TRUE(s.fcsMatches());
        EXPECT_EQ(s.ethType(), 0x0806);
        EXPECT_EQ(Bytes(s.frame.begin(), s.frame.begin() + 6), Bytes(kClientMac.begin(), kClientMac.end()));
        EXPECT_EQ(Bytes(s.frame.begin() + 6, s.frame.begin() + 12), Bytes(kApMac.begin(), kApMac.end()));
        // The ARP sender is the lease holder's hardware address, while the Ethernet source checked
        // above is the access point. The access point thus answers on behalf of its clients.
        EXPECT_EQ(s.payload(), arp(2, c.answer, c.target, kClientMac, kClientIp));
    }
    // Only the match is logged, not every lease looked at.
    EXPECT_FALSE(logged(QStringLiteral("DHCP lease")));
    EXPECT_TRUE(logged(QStringLiteral("FOUND 5c:26:0a:09:09:09 -> 10.219.3.3")));
}

TEST_F(WifiResponderFrames, ArpRepliesToTheAccessPointGoToTheTapAndOtherArpIsDropped)
{
    int pair[2];
    // SOCK_SEQPACKET keeps message boundaries as a tap device does, so one recv returns one frame
    // and its length can be checked exactly.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
    responders->setTap(pair[0]);
    const Bytes reply = ethernet(kApMac, kClientMac, 0x0806, arp(2, kClientMac, kClientIp, kApMac, kAp));
    deliver(reply);
    uint8_t got[9000];
    const ssize_t n = recv(pair[1], got, sizeof got, MSG_DONTWAIT);
    // The tap gets four zero bytes, the 42-byte frame and four more bytes behind it, 50 in all.
    // The log line counts 46, leaving out the leading four.
    ASSERT_EQ(n, ssize_t(4 + reply.size() + 4));
    EXPECT_EQ(Bytes(got, got + 4), (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(Bytes(got + 4, got + 4 + reply.size()), reply);
    EXPECT_TRUE(logged(QStringLiteral("Wrote received ARP packet to tunnel interface (46 bytes)")));

    // The same reply broadcast is only dumped; non-IPv4 and short ARP never reach the tap.
    logs.clear();
    deliver(ethernet(kBroadcastMac, kClientMac, 0x0806, arp(2, kClientMac, kClientIp, kApMac, kAp)));
    Bytes ipx = arp(1, kClientMac, kClientIp, MacAddress{}, kAp);
    // Bytes 2 and 3 hold the protocol type, so 0x0800 for IPv4 becomes 0x0837.
    ipx[3] = 0x37;
    deliver(ethernet(kBroadcastMac, kClientMac, 0x0806, ipx));
    deliver(ethernet(kBroadcastMac, kClientMac, 0x0806, Bytes(27, 0)));
    // One check covers the three frames above: had any of them been written to the tap, recv would
    // return it here.
    EXPECT_EQ(recv(pair[1], got, sizeof got, MSG_DONTWAIT), -1);
    EXPECT_TRUE(logged(QStringLiteral("wifi_eth_handle_arp received 46 bytes packet [")));
    EXPECT_TRUE(logged(QStringLiteral("wifi_eth_handle_arp ignoring non-IPv4 ARP packet")));
    EXPECT_TRUE(logged(QStringLiteral("wifi_eth_handle_arp short ARP packet (got 27, expected 28)")));
    EXPECT_TRUE(sent.empty());
    close(pair[0]);
    close(pair[1]);
}

// ------------------------------------------------------------------ ICMP

TEST_F(WifiResponderFrames, PingIsAnsweredWithAtMost940DataBytes)
{
    // Pairs of data bytes asked for and data bytes returned. 941 is the first size to be cut, and
    // 0 shows that an echo without data is still answered.
    const std::vector<std::pair<size_t, size_t>> cases = {
        {0, 0}, {56, 56}, {940, 940}, {941, 940}, {1200, 940}};
    for (const auto &[asked, answered] : cases) {
        sent.clear();
        const Bytes request = icmpEcho(0x77, 5, asked);
        deliver(ethernet(kApMac, kClientMac, 0x0800, ipv4(kClientIp, kAp, 1, request)));
        ASSERT_EQ(sent.size(), 1u) << asked;
        const Bytes icmp = checkIpReply(sent[0], kClientIp, 1, kClientMac);
        ASSERT_EQ(icmp.size(), 8 + answered) << asked;
        EXPECT_EQ(icmp[0], 0);
        EXPECT_EQ(icmp[1], 0);
        EXPECT_EQ(inetChecksum(icmp.data(), icmp.size()), 0) << "ICMP checksum";
        // From byte 4 on come identifier, sequence number and data, which an echo reply must
        // return unchanged. The first four bytes differ because the type, and with it the
        // checksum, changes.
        EXPECT_EQ(Bytes(icmp.begin() + 4, icmp.end()),
                  Bytes(request.begin() + 4, request.begin() + 8 + long(answered)));
    }
    // Identification counts up over replies.
    EXPECT_EQ(responders->nextIPIdentifier(), 6);
}

TEST_F(WifiResponderFrames, PingsForOthersAndOtherIcmpAreOnlyLogged)
{
    deliver(ethernet(kApMac, kClientMac, 0x0800,
                     ipv4(kClientIp, IpAddress{10, 219, 255, 255}, 1, icmpEcho(1, 1, 8))));
    // The last argument makes this type 0, an echo reply, which is dumped to the log and not
    // answered.
    deliver(ethernet(kApMac, kClientMac, 0x0800, ipv4(kClientIp, kAp, 1, icmpEcho(1, 1, 8, 0))));
    // Seven bytes of value 8: the type would be an echo request, but the 8-byte header is
    // incomplete.
    deliver(ethernet(kApMac, kClientMac, 0x0800, ipv4(kClientIp, kAp, 1, Bytes(7, 8))));
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(logged(QStringLiteral("Ping request for someone else (10.219.255.255), ignoring...")));
    EXPECT_TRUE(logged(QStringLiteral("wifi_eth_handle_icmp received")));
    EXPECT_TRUE(logged(QStringLiteral("short ICMP packet (only 7 bytes)")));
    // Makes the send hook report failure from here on, so the request is handled normally up to
    // the point of sending.
    sendResult = -6;
    deliver(ethernet(kApMac, kClientMac, 0x0800, ipv4(kClientIp, kAp, 1, icmpEcho(1, 1, 8))));
    EXPECT_TRUE(logged(QStringLiteral("FAILED TO SEND ping response to 10.219.7.9(5c:26:0a:01:02:03)")));
}

// ------------------------------------------------------------------ frames and IPv4

TEST_F(WifiResponderFrames, TheEtherTypeIsFoundBehindVlanTagsAndOtherFramesAreDropped)
{
    struct Case {
        const char *name;
        Bytes frame;
        uint16_t remaining;
        bool answered;
        const char *line;
    };
    // A request that would be answered if it arrived in a plain frame, so in the cases that reuse
    // it the outcome depends on the framing alone.
    const Bytes ping = ipv4(kClientIp, kAp, 1, icmpEcho(1, 1, 8));
    // The sizes in the lines follow from the frames. The ping frame has 14 + 20 + 8 + 8 = 50
    // bytes, and with 100 outstanding it reads 50/150. A first byte of 0x65 means IP version 6,
    // and 0x4F means version 4 with 15 words of header, 60 bytes where only 20 exist.
    const std::vector<Case> cases = {
        {"plain", ethernet(kApMac, kClientMac, 0x0800, ping), 0, true, "Sent ping response"},
        {"VLAN", ethernet(kApMac, kClientMac, 0x0800, ping, {0x8100}), 0, true, "Sent ping response"},
        {"QinQ", ethernet(kApMac, kClientMac, 0x0800, ping, {0x88A8, 0x8100}), 0, true, "Sent ping response"},
        {"IPv6", ethernet(kApMac, kClientMac, 0x86DD, Bytes(40, 0)), 0, false,
         "Ignoring IPV6 packet (40 bytes)"},
        {"incomplete", ethernet(kApMac, kClientMac, 0x0800, ping), 100, false,
         "dropping incomplete packet!  (got 50/150 bytes)"},
        {"not for us", ethernet(kOtherMac, kClientMac, 0x0800, ping), 0, false,
         "dropping non-broadcast packet not sent to us! (sent to 5c:26:0a:09:09:09)"},
        {"no type", Bytes{0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 1, 2, 3, 4, 5, 6, 0x12, 0x34, 0x56}, 0, false,
         "wifi_eth_cb failed to find packet length!"},
        {"runt", Bytes(8, 0xff), 0, false, "dropping short Ethernet frame (8 bytes)"},
        {"short IP", ethernet(kApMac, kClientMac, 0x0800, Bytes(19, 0x45)), 0, false,
         "short IP packet (only 19 bytes)"},
        {"IP version 6 in a v4 frame", ethernet(kApMac, kClientMac, 0x0800, Bytes(20, 0x65)), 0, false,
         "wifi_eth_handle_ipv4 bad IP packet (ver 6)"},
        {"header length past the end", ethernet(kApMac, kClientMac, 0x0800, Bytes(20, 0x4F)), 0, false,
         "wifi_eth_handle_ipv4 bad IP packet (hlen 60)"},
        {"for someone else",
         ethernet(kApMac, kClientMac, 0x0800,
                  ipv4(kClientIp, IpAddress{10, 219, 9, 9}, 1, icmpEcho(1, 1, 8))),
         0, false, "Ignoring non-broadcast IP packet for someone else (dst:10.219.9.9 src:10.219.7.9)"},
        {"short UDP", ethernet(kApMac, kClientMac, 0x0800, ipv4(kClientIp, kAp, 17, Bytes(7, 0))), 0, false,
         "short UDP packet (only 7 bytes)"},
        {"UDP length lies",
         ethernet(kApMac, kClientMac, 0x0800, ipv4(kClientIp, kAp, 17, Bytes{0, 1, 0, 2, 0, 99, 0, 0})), 0,
         false, "bad UDP packet (got 8 header says 99)"},
        {"mDNS", udpFrame(kClientIp, kAp, 5353, 5353, Bytes(10, 0)), 0, false,
         "Ignoring MDNS packet (10 bytes)"},
        {"SSDP", udpFrame(kClientIp, kAp, 1900, 1900, Bytes(3, 0)), 0, false,
         "Ignoring SSDP packet (3 bytes)"},
        {"other UDP", udpFrame(kClientIp, kAp, 1234, 4321, Bytes(2, 0xAB)), 0, false,
         "wifi_eth_handle_udp received"},
    };
    for (const Case &c : cases) {
        sent.clear();
        // Cleared for each case, so a line left by an earlier frame cannot satisfy the check.
        logs.clear();
        deliver(c.frame, c.remaining);
        EXPECT_EQ(sent.size(), c.answered ? 1u : 0u) << c.name;
        EXPECT_TRUE(logged(QString::fromLatin1(c.line))) << c.name << ": " << logs.join('\n').toStdString();
    }
}

TEST_F(WifiResponderFrames, TcpForTheAccessPointGoesToTheTapAndUdpNever)
{
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
    // Larger than any frame delivered here, so recv cannot shorten a message and hide a wrong
    // length.
    uint8_t got[9000];
    // Without a tap the segment is dropped silently.
    const Bytes tcp = ethernet(kApMac, kClientMac, 0x0800, ipv4(kClientIp, kAp, 6, Bytes(20, 0x50)));
    deliver(tcp);
    // The fixture logs nothing while being set up, so an empty list shows that this frame caused
    // no line at all.
    EXPECT_TRUE(logs.isEmpty());

    responders->setTap(pair[0]);
    deliver(tcp);
    const ssize_t n = recv(pair[1], got, sizeof got, MSG_DONTWAIT);
    ASSERT_EQ(n, ssize_t(4 + tcp.size() + 4));
    EXPECT_EQ(Bytes(got + 4, got + 4 + tcp.size()), tcp);

    deliver(udpFrame(kClientIp, kAp, 1234, 4321, Bytes(2, 0xAB)));
    // The UDP frame is addressed to the access point just like the TCP one, so it is the protocol
    // that keeps it off the tap.
    EXPECT_EQ(recv(pair[1], got, sizeof got, MSG_DONTWAIT), -1);

    // A frame larger than the tap buffer is dropped with a line.
    deliver(ethernet(kApMac, kClientMac, 0x0800, ipv4(kClientIp, kAp, 6, Bytes(8200, 0x50))));
    EXPECT_EQ(recv(pair[1], got, sizeof got, MSG_DONTWAIT), -1);
    EXPECT_TRUE(logged(QStringLiteral("too large for the tunnel interface")));
    close(pair[0]);
    close(pair[1]);
}

TEST_F(WifiResponderFrames, EveryCallbackCountsAsAnEventAndSendCompletionsAreLogged)
{
    // Neither this message type nor the unknown 99 may touch its pointers, since both are null
    // here.
    responders->wifi_eth_cb(M2M_WIFI_RESP_PACKET_SENT, nullptr, nullptr);
    responders->wifi_eth_cb(99, nullptr, nullptr);
    // Too short to hold an Ethernet header, and still counted, since the event is raised whatever
    // becomes of the frame.
    deliver(Bytes(4, 0));
    EXPECT_EQ(events, 3);
    EXPECT_TRUE(logged(QStringLiteral("wifi_eth_cb packet sent!")));
}

TEST_F(WifiResponderFrames, HostileFramesNeverReadOutsideTheirBytes)
{
    // Every truncation of valid frames of each kind, delivered exactly (the receive buffer
    // ends at the check slot), then random corruption.
    std::vector<Bytes> seeds = {
        udpFrame(kZero, kAll, 68, 67, dhcpRequest(kClientMac, 1, 1), kBroadcastMac),
        udpFrame(kClientIp, kAp, 40000, 53, dnsQuery(1, {"wifi", "x.y"})),
        ethernet(kApMac, kClientMac, 0x0800, ipv4(kClientIp, kAp, 1, icmpEcho(1, 1, 64)), {0x8100}),
        ethernet(kBroadcastMac, kClientMac, 0x0806, arp(1, kClientMac, kClientIp, MacAddress{}, kAp)),
    };
    // A fixed seed, so a corruption that causes a failure comes up again on the next run.
    std::mt19937 rng(11);
    for (const Bytes &seed : seeds) {
        // Runs from the empty frame up to and including the complete one.
        for (size_t cut = 0; cut <= seed.size(); ++cut)
            deliver(Bytes(seed.begin(), seed.begin() + long(cut)));
        for (int round = 0; round < 300; ++round) {
            Bytes f = seed;
            // Bytes from offset 12 on are changed, beginning with the EtherType. The two hardware
            // addresses stay intact, so the frames get past the address check and into the
            // responders.
            for (int k = 0; k < 4; ++k)
                f[12 + rng() % (f.size() - 12)] = uint8_t(rng());
            deliver(f);
        }
    }
    // No replies are compared. A read outside the frame shows up as a crash or as a memory
    // checker's report.
    SUCCEED();
}

} // namespace

// ------------------------------------------------------------------ fuzzer seeds

// Each seed of the Ethernet fuzzer (its first byte the fuzzer's control byte, then a frame)
// gets the answer of the responder it was made for, so fuzzing starts inside every one.
TEST_F(WifiResponderFrames, FuzzSeedsReachEveryResponder)
{
    // The seed frames carry their own access point address. Without this change, those not sent to
    // broadcast would be dropped as meant for another station.
    responders->setAccessPointMAC(MacAddress{0x02, 0x5a, 0, 0, 1, 0x2c});
    const struct {
        const char *seed;
        uint16_t ethType;
        uint8_t protocol; // IPv4 protocol of the answer, 0 for ARP
        uint16_t port;    // UDP source port of the answer, or the ICMP type
    } seeds[] = {
        {"arp", 0x0806, 0, 2}, {"dhcp", 0x0800, 17, 67}, {"dns", 0x0800, 17, 53}, {"ping", 0x0800, 1, 0}};
    for (const auto &s : seeds) {
        SCOPED_TRACE(s.seed);
        // The directory macro must expand to a string literal, because it is joined with the slash
        // at compile time.
        QFile file(QStringLiteral(WIFI_FUZZ_SEEDS_DIR "/") + QLatin1String(s.seed));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray seed = file.readAll();
        // More than the control byte and a 14-byte Ethernet header, so the frame has some payload,
        // and skipping the first byte below is valid.
        ASSERT_GT(seed.size(), 14 + 1);
        sent.clear();
        // The first byte steers the fuzzer and is not part of the frame.
        deliver(Bytes(seed.begin() + 1, seed.end()));
        ASSERT_EQ(sent.size(), 1u) << logs.join('\n').toStdString();
        const Sent &answer = sent.front();
        EXPECT_TRUE(answer.fcsMatches());
        ASSERT_EQ(answer.ethType(), s.ethType);
        const Bytes payload = answer.payload();
        if (s.protocol == 0) {
            // ARP keeps its operation at offset 6, where 2 means reply.
            EXPECT_EQ(get16(payload, 6), s.port) << "ARP operation";
            continue;
        }
        ASSERT_EQ(payload.at(9), s.protocol);
        // The low half of the first byte counts 32-bit words, so 0x45 gives 5 * 4 = 20 bytes.
        const size_t headerLength = size_t(payload.at(0) & 0x0F) * 4;
        // A UDP header opens with its 16-bit source port, an ICMP header with its one-byte type,
        // so the same offset is read at two widths.
        if (s.protocol == 17)
            EXPECT_EQ(get16(payload, headerLength), s.port);
        else
            EXPECT_EQ(payload.at(headerLength), s.port) << "ICMP type";
    }
}
