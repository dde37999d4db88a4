/*
 * Answers the access point's clients directly for ARP, ping, DHCP and DNS, and passes other IPv4
 * traffic for this host to the tap. wifi_eth_cb() checks a received frame, describes it in a
 * packetInfo and hands that down layer by layer, each handler adding its offsets and addresses. A
 * reply is built in a buffer on the stack: startReply(), then the payload, then the construct
 * methods from the inside out, then sendReply(). The lease table links DHCP and ARP, since ARP
 * requests are answered from it. The access point's MAC must be set before frames arrive, as it
 * filters them and signs the replies.
 */
#include "WifiResponders.h"

#include "m2m_wifi.h"

#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace
{

// Network fields are big-endian and may start at odd addresses, so these helpers go byte by byte
// instead of casting the pointer.
uint16_t get16(const uint8_t *p)
{
    return uint16_t((p[0] << 8) | p[1]);
}
uint32_t get32(const uint8_t *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
void put16(uint8_t *p, uint16_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
void put32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// Reads as many bytes as the array type holds; the caller must have checked that they are there.
template <typename A> A copyOf(const uint8_t *p)
{
    A a{};
    std::memcpy(a.data(), p, a.size());
    return a;
}

const MacAddress kBroadcastMAC{0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

// Reply layout in every reply buffer.
constexpr int kEthernetOffset = M2M_ETHERNET_HDR_OFFSET; // 38
// Each offset adds the header before it: 38 + 14 for Ethernet, + 20 for IP, + 8 for UDP or ICMP.
// The empty length of 84 adds the 4-byte check slot behind the data.
constexpr int kIpOffset = 52;
constexpr int kUdpOffset = 72;
constexpr int kDataOffset = 80;
constexpr int kEmptyReplyLength = 84;

constexpr uint8_t kDhcpMagic[4] = {99, 130, 83, 99};

} // namespace

QString macToString(const uint8_t *mac)
{
    return QString::asprintf("%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

QString ipToString(const uint8_t *ip)
{
    return QStringLiteral("%1.%2.%3.%4").arg(ip[0]).arg(ip[1]).arg(ip[2]).arg(ip[3]);
}

QString hexDump(const uint8_t *bytes, int length)
{
    if (length <= 0)
        return QString();
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(bytes), length).toHex());
}

// The usual Ethernet CRC-32, four bits at a time: it starts with all ones and ends inverted, so an
// empty input gives 0 and the text "123456789" gives 0xCBF43926.
uint32_t calcEthernetFCS(const uint8_t *bytes, int length)
{
    // Nibble table of the reflected polynomial 0xEDB88320.
    static const uint32_t table[16] = {0x00000000, 0x1DB71064, 0x3B6E20C8, 0x26D930AC, 0x76DC4190, 0x6B6B51F4,
                                       0x4DB26158, 0x5005713C, 0xEDB88320, 0xF00F9344, 0xD6D6A3E8, 0xCB61B38C,
                                       0x9B64C2B0, 0x86D3D2D4, 0xA00AE278, 0xBDBDF21C};
    uint32_t crc = 0xFFFFFFFFu;
    for (int i = 0; i < length; ++i) {
        crc ^= bytes[i];
        // The low half of the byte goes first, as the reflected polynomial requires.
        crc = (crc >> 4) ^ table[crc & 0x0F];
        crc = (crc >> 4) ^ table[crc & 0x0F];
    }
    return ~crc;
}

// The Internet checksum: the ones' complement of the ones' complement sum of 16-bit words. An odd
// last byte counts as the high half of a word. The field that will hold the result must be zero
// beforehand.
uint16_t calculateIPChecksum(const uint8_t *bytes, int length)
{
    uint32_t sum = 0;
    int i = 0;
    for (; i + 1 < length; i += 2)
        sum += uint32_t((bytes[i] << 8) | bytes[i + 1]);
    if (i < length)
        sum += uint32_t(bytes[i] << 8);
    // Adds the carries back in until none are left: 0x1FFFE becomes 0xFFFE + 1 = 0xFFFF, and its
    // complement is 0.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

WifiResponders::WifiResponders(Hooks hooks) : m_hooks(std::move(hooks)) {}

void WifiResponders::setDomain(const QByteArray &domain)
{
    // The DHCP reply stores this length in a single byte and copies the text into a fixed buffer,
    // so the limit must stay within both.
    m_domain = domain.left(kMaxDomainLength);
    if (domain.size() > kMaxDomainLength)
        log(QStringLiteral("access point domain cut to %1 characters").arg(kMaxDomainLength));
}

void WifiResponders::log(const QString &line)
{
    if (m_hooks.log)
        m_hooks.log(line);
}

// ---------------------------------------------------------------- receiving

void WifiResponders::wifi_eth_cb(uint8_t messageType, void *message, void *controlBlock)
{
    // Reported before any check, so dropped frames count as activity for the event pump too.
    if (m_hooks.event)
        m_hooks.event();
    if (messageType == M2M_WIFI_RESP_PACKET_SENT) {
        log(QStringLiteral("wifi_eth_cb packet sent!"));
        return;
    }
    if (messageType != M2M_WIFI_RESP_ETHERNET_RX_PACKET || message == nullptr || controlBlock == nullptr)
        return;

    const auto *control = static_cast<const tstrM2mIpCtrlBuf *>(controlBlock);
    const int size = control->u16DataSize;
    // Parts of a frame are not put together here, so a delivery with more to follow is dropped.
    if (control->u16RemainigDataSize != 0) {
        log(QString::asprintf("dropping incomplete packet!  (got %d/%d bytes)", size,
                              size + int(control->u16RemainigDataSize)));
        return;
    }
    if (control->u8DataOffset > 12) {
        log(QString::asprintf("dropping packet with a bad data offset (%d)", control->u8DataOffset));
        return;
    }
    // The frame starts 12 bytes into the message less the data offset: offset 12 means the message
    // itself, offset 0 means 12 bytes in. The check above keeps the start from falling before the
    // message.
    uint8_t *frame = static_cast<uint8_t *>(message) + 12 - control->u8DataOffset;
    if (size < 14) {
        log(QString::asprintf("dropping short Ethernet frame (%d bytes)", size));
        return;
    }
    const MacAddress dst = copyOf<MacAddress>(frame);
    if (dst != m_macAP && dst != kBroadcastMAC) {
        log(QStringLiteral("dropping non-broadcast packet not sent to us! (sent to %1)")
                .arg(macToString(dst.data())));
        return;
    }

    packetInfo info;
    info.buffer = frame - 2;
    info.ethernetOffset = 2;
    // Counts the 2 bytes before the frame, the frame and a 4-byte check slot, which is why the
    // handlers subtract 4. A 60-byte frame gives 66; with ipOffset at 16 the IP part is 66 - 16 -
    // 4 = 46 bytes, which is 60 less the 14 of the Ethernet header.
    info.totalLength = size + 6;
    info.dstMAC = dst;
    info.srcMAC = copyOf<MacAddress>(frame + 6);

    int offset = 12;
    // Searches for a known type instead of expecting it at byte 12. A VLAN tag takes 4 bytes, so
    // behind one the type is read at 16. Other values are stepped over by 2, which also finds the
    // type at 20 behind an LLC/SNAP header.
    while (offset + 2 <= size) {
        const uint16_t type = get16(frame + offset);
        if (type == 0x0800 || type == 0x0806) {
            info.ipOffset = info.ethernetOffset + offset + 2;
            info.ethType = type;
            if (type == 0x0800)
                wifi_eth_handle_ipv4(info);
            else
                wifi_eth_handle_arp(info);
            return;
        }
        if (type == 0x86DD) {
            log(QString::asprintf("Ignoring IPV6 packet (%d bytes)", size - offset - 2));
            return;
        }
        offset += (type == 0x8100 || type == 0x88A8) ? 4 : 2;
    }
    log(QStringLiteral("wifi_eth_cb failed to find packet length!"));
}

// Writes the frame behind a zeroed 4-byte tap prefix. False covers a short write, an error and an
// oversized frame. In the last case it has logged already and expected exceeds kTapBufferSize,
// which the callers test to avoid a second message.
bool WifiResponders::writeToTap(const packetInfo &info, int &written, int &expected)
{
    uint8_t buffer[kTapBufferSize];
    const int frameBytes = info.totalLength - info.ethernetOffset; // check slot included
    expected = frameBytes + 4;
    written = 0;
    if (expected > kTapBufferSize) {
        log(QString::asprintf("dropping %d bytes frame too large for the tunnel interface", frameBytes));
        return false;
    }
    std::memset(buffer, 0, 4);
    std::memcpy(buffer + 4, info.buffer + info.ethernetOffset, size_t(frameBytes));
    ssize_t result;
    do {
        result = ::write(m_tap, buffer, size_t(expected));
    } while (result < 0 && errno == EINTR);
    written = int(result);
    return written == expected;
}

void WifiResponders::wifi_eth_handle_ipv4(packetInfo &info)
{
    const int length = info.totalLength - info.ipOffset - 4;
    if (length < 20) {
        log(QString::asprintf("short IP packet (only %d bytes)", length));
        return;
    }
    const uint8_t *ip = info.buffer + info.ipOffset;
    // The low half of the first byte gives the header length in 32-bit words: 5 means 20 bytes, 15
    // means 60 with options. The ports or ICMP fields start behind it.
    const int headerLength = (ip[0] & 0x0F) * 4;
    info.dstIP = copyOf<IpAddress>(ip + 16);
    info.srcIP = copyOf<IpAddress>(ip + 12);
    info.tcpudpOffset = info.ipOffset + headerLength;
    info.protocol = ip[9];
    // The length field comes from the sender. Below 20 it would put the next layer inside the IP
    // header, and beyond the received bytes it would put it outside the frame.
    if (length < headerLength || headerLength < 20) {
        log(QString::asprintf("wifi_eth_handle_ipv4 bad IP packet (hlen %d)", headerLength));
        return;
    }
    if ((ip[0] >> 4) != 4) {
        log(QString::asprintf("wifi_eth_handle_ipv4 bad IP packet (ver %d)", ip[0] >> 4));
        return;
    }
    // Accepts this host's address, the network's broadcast and kAnyAddress. DHCP clients without
    // an address yet depend on broadcasts getting through.
    if (info.dstIP != kApAddress && info.dstIP != kBroadcast && info.dstIP != kAnyAddress) {
        log(QStringLiteral("Ignoring non-broadcast IP packet for someone else (dst:%1 src:%2)")
                .arg(ipToString(info.dstIP.data()), ipToString(info.srcIP.data())));
        return;
    }
    // UDP and ICMP end here and are not written to the tap. What remains, such as TCP, is left to
    // the kernel's own stack behind it.
    if (info.protocol == 17) {
        wifi_eth_handle_udp(info);
        return;
    }
    if (info.protocol == 1) {
        wifi_eth_handle_icmp(info);
        return;
    }
    if (m_tap < 0)
        return;
    int written = 0, expected = 0;
    if (!writeToTap(info, written, expected) && expected <= kTapBufferSize)
        log(QString::asprintf("FAILED TO WRITE received packet to tunnel interface (%d written, expected %d)",
                              written, expected));
}

void WifiResponders::wifi_eth_handle_udp(packetInfo &info)
{
    const int length = info.totalLength - info.tcpudpOffset - 4;
    if (length < 8) {
        log(QString::asprintf("short UDP packet (only %d bytes)", length));
        return;
    }
    const uint8_t *udp = info.buffer + info.tcpudpOffset;
    info.srcPort = get16(udp);
    info.dstPort = get16(udp + 2);
    info.dataOffset = info.tcpudpOffset + 8;
    const int headerSays = get16(udp + 4);
    // A smaller value is accepted, since short frames are padded; a larger one means that part of
    // the datagram did not arrive.
    if (headerSays > length) {
        log(QString::asprintf("bad UDP packet (got %d header says %d)", length, headerSays));
        return;
    }
    const int payload = length - 8;
    // The cases that log one line are discovery chatter that clients send on their own. Naming
    // them here keeps them out of the full hex dump at the end.
    switch (info.dstPort) {
    case 67:
        wifi_eth_handle_dhcp(info);
        return;
    case 5353:
        log(QString::asprintf("Ignoring MDNS packet (%d bytes)", payload));
        return;
    case 5355:
        log(QString::asprintf("Ignoring LLMNR packet (%d bytes)", payload));
        return;
    case 1900:
        log(QString::asprintf("Ignoring SSDP packet (%d bytes)", payload));
        return;
    case 138:
        log(QString::asprintf("Ignoring NETBIOS BROWSER packet (%d bytes)", payload));
        return;
    case 137:
        log(QString::asprintf("Ignoring NETBIOS NBNS packet (%d bytes)", payload));
        return;
    default:
        break;
    }
    // The source port counts too, so that answers from a DNS server are logged by the same
    // handler.
    if (info.dstPort == 53 || info.srcPort == 53) {
        wifi_eth_handle_dns(info);
        return;
    }
    const int frameBytes = info.totalLength - info.ethernetOffset;
    log(QStringLiteral("wifi_eth_handle_udp received %1 bytes packet [%2]")
            .arg(frameBytes)
            .arg(hexDump(info.buffer + info.ethernetOffset, frameBytes)));
}

// ---------------------------------------------------------------- builders

void WifiResponders::startReply(packetInfo &reply, uint8_t *buffer) const
{
    // Fills in what the replies share. The handler still sets dstMAC and ethType, for IP also
    // protocol and dstIP, for UDP the ports, and adds its payload to totalLength before any
    // construct method runs. The buffer has to be zeroed by the caller, because fields that stay
    // zero are not written.
    reply = packetInfo();
    reply.buffer = buffer;
    reply.ethernetOffset = kEthernetOffset;
    reply.ipOffset = kIpOffset;
    reply.tcpudpOffset = kUdpOffset;
    reply.dataOffset = kDataOffset;
    reply.totalLength = kEmptyReplyLength;
    reply.srcMAC = m_macAP;
    reply.srcIP = kApAddress;
}

void WifiResponders::constructUDP(packetInfo &info)
{
    uint8_t *udp = info.buffer + info.tcpudpOffset;
    put16(udp, info.srcPort);
    put16(udp + 2, info.dstPort);
    // Covers the 8-byte header and the payload but not the check slot.
    put16(udp + 4, uint16_t(info.totalLength - info.tcpudpOffset - 4));
    // A zero checksum is allowed for UDP over IPv4 and tells the receiver that none was computed.
    put16(udp + 6, 0);
}

void WifiResponders::constructIP(packetInfo &info)
{
    uint8_t *ip = info.buffer + info.ipOffset;
    // Version 4 and a header of 5 words, so no options. The payload has to start exactly 20 bytes
    // further on, as the fixed reply layout does.
    ip[0] = 0x45;
    ip[1] = 0;
    // A ping reply with 56 data bytes has a totalLength of 140, so this is 140 - 52 - 4 = 84: 20
    // for IP, 8 for ICMP and 56 of data.
    put16(ip + 2, uint16_t(info.totalLength - info.ipOffset - 4));
    put16(ip + 4, m_nextIPIdentifier++);
    put16(ip + 6, 0);
    ip[8] = 64;
    ip[9] = info.protocol;
    // The checksum field is part of the bytes being summed, so it has to be zero until the other
    // fields are in place.
    put16(ip + 10, 0);
    std::memcpy(ip + 12, info.srcIP.data(), 4);
    std::memcpy(ip + 16, info.dstIP.data(), 4);
    put16(ip + 10, calculateIPChecksum(ip, 20));
}

// Sums the ICMP header and its data together, so type, identifier, sequence and data must be final
// by now.
void WifiResponders::constructICMP(packetInfo &info)
{
    uint8_t *icmp = info.buffer + info.tcpudpOffset;
    put16(icmp + 2, 0);
    put16(icmp + 2, calculateIPChecksum(icmp, info.totalLength - info.tcpudpOffset - 4));
}

// Has to run last: the check value covers each byte from the destination MAC up to the slot, and a
// later change to the packet would make it wrong.
void WifiResponders::constructEthernet(packetInfo &info)
{
    uint8_t *eth = info.buffer + info.ethernetOffset;
    std::memcpy(eth, info.dstMAC.data(), 6);
    std::memcpy(eth + 6, info.srcMAC.data(), 6);
    put16(eth + 12, info.ethType);
    const int frameLength = info.totalLength - info.ethernetOffset - 4;
    const uint32_t fcs = calcEthernetFCS(eth, frameLength);
    uint8_t *slot = eth + frameLength;
    slot[0] = uint8_t(fcs);
    slot[1] = uint8_t(fcs >> 8);
    slot[2] = uint8_t(fcs >> 16);
    slot[3] = uint8_t(fcs >> 24);
}

// Writes one code, length, data entry and returns its size, so that calls can be chained by adding
// the result to the offset. A zero length still takes 2 bytes and leaves data unread. Room in the
// buffer is the caller's concern.
int WifiResponders::dhcp_add_option(uint8_t *position, uint8_t code, uint8_t length, const uint8_t *data)
{
    position[0] = code;
    position[1] = length;
    if (length > 0)
        std::memcpy(position + 2, data, length);
    return 2 + length;
}

int WifiResponders::sendReply(packetInfo &reply)
{
    if (!m_hooks.send)
        return -1;
    // The hook gets the buffer from its start, with the first 38 bytes free for the driver, but
    // the size counts from the Ethernet header. An ARP reply is 84 - 38 = 46 bytes: 14 + 28 + 4
    // for the check slot. The callers take 0 as success.
    return m_hooks.send(reply.buffer, reply.totalLength - kEthernetOffset);
}

// ---------------------------------------------------------------- ICMP

void WifiResponders::wifi_eth_handle_icmp(packetInfo &info)
{
    const int length = info.totalLength - info.tcpudpOffset - 4;
    if (length < 8) {
        log(QString::asprintf("short ICMP packet (only %d bytes)", length));
        return;
    }
    info.dataOffset = info.tcpudpOffset + 8;
    const uint8_t *icmp = info.buffer + info.tcpudpOffset;
    // Type 8 with code 0 is an echo request. Anything else, including replies, is just logged.
    if (icmp[0] != 8 || icmp[1] != 0) {
        const int frameBytes = info.totalLength - info.ethernetOffset;
        log(QStringLiteral("wifi_eth_handle_icmp received %1 bytes packet [%2]")
                .arg(frameBytes)
                .arg(hexDump(info.buffer + info.ethernetOffset, frameBytes)));
        return;
    }
    // Pings to the broadcast address passed the IPv4 check but get no answer here.
    if (info.dstIP != kApAddress) {
        log(QStringLiteral("Ping request for someone else (%1), ignoring...")
                .arg(ipToString(info.dstIP.data())));
        return;
    }
    log(QStringLiteral("Ping request for us (%1) from %2(%3)")
            .arg(ipToString(kApAddress.data()), ipToString(info.srcIP.data()),
                 macToString(info.srcMAC.data())));

    uint8_t buffer[kReplyBufferSize];
    std::memset(buffer, 0, sizeof buffer);
    packetInfo reply;
    startReply(reply, buffer);
    reply.protocol = 1;
    reply.ethType = 0x0800;
    reply.dstMAC = info.srcMAC;
    reply.dstIP = info.srcIP;
    uint8_t *header = buffer + kUdpOffset;
    header[0] = 0;
    header[1] = 0;
    // The client matches the reply to its request by these four bytes, so they go back unchanged.
    std::memcpy(header + 4, icmp + 4, 4); // identifier, sequence
    // A request longer than the reply buffer is echoed only as far as it fits, with 4 bytes kept
    // for the check slot.
    const int data = std::min(length - 8, kReplyBufferSize - 4 - kDataOffset);
    std::memcpy(buffer + kDataOffset, info.buffer + info.dataOffset, size_t(data));
    // The length must be final before the next three calls, each of which derives its range from
    // it.
    reply.totalLength += data;
    constructICMP(reply);
    constructIP(reply);
    constructEthernet(reply);
    if (sendReply(reply) != 0)
        log(QStringLiteral("FAILED TO SEND ping response to %1(%2)")
                .arg(ipToString(info.srcIP.data()), macToString(info.srcMAC.data())));
    else
        log(QStringLiteral("Sent ping response to %1(%2)")
                .arg(ipToString(info.srcIP.data()), macToString(info.srcMAC.data())));
}

// ---------------------------------------------------------------- ARP

void WifiResponders::wifi_eth_handle_arp(packetInfo &info)
{
    const int length = info.totalLength - info.ipOffset - 4;
    if (length < 28) {
        log(QString::asprintf("wifi_eth_handle_arp short ARP packet (got %d, expected %d)", length, 28));
        return;
    }
    const uint8_t *arp = info.buffer + info.ipOffset;
    // Ethernet hardware, IPv4 protocol, 6-byte MACs and 4-byte addresses. The fixed field offsets
    // below hold for this combination only.
    if (get16(arp) != 1 || get16(arp + 2) != 0x0800 || arp[4] != 6 || arp[5] != 4) {
        log(QStringLiteral("wifi_eth_handle_arp ignoring non-IPv4 ARP packet"));
        return;
    }
    const uint16_t opcode = get16(arp + 6);
    const MacAddress senderMAC = copyOf<MacAddress>(arp + 8);
    const IpAddress senderIP = copyOf<IpAddress>(arp + 14);
    const IpAddress targetIP = copyOf<IpAddress>(arp + 24);
    if (opcode == 1) {
        log(QStringLiteral("ARP request for %1 from %2(%3)")
                .arg(ipToString(targetIP.data()), ipToString(senderIP.data()),
                     macToString(senderMAC.data())));
        MacAddress leaseMAC{};
        // An address in the lease table is answered with its lease's MAC, whether it is the access
        // point's own or another client's. Requests for unknown addresses are left without an
        // answer.
        if (!dhcpFindMACForIP(targetIP, leaseMAC))
            return;
        uint8_t buffer[kReplyBufferSize];
        std::memset(buffer, 0, sizeof buffer);
        packetInfo reply;
        startReply(reply, buffer);
        reply.ethType = 0x0806;
        reply.dstMAC = senderMAC;
        uint8_t *out = buffer + kIpOffset;
        put16(out, 1);
        put16(out + 2, 0x0800);
        out[4] = 6;
        out[5] = 4;
        put16(out + 6, 2);
        // The reply swaps the roles: what was asked for becomes the sender at 8 and 14, and the
        // asker becomes the target at 18 and 24.
        std::memcpy(out + 8, leaseMAC.data(), 6);
        std::memcpy(out + 14, targetIP.data(), 4);
        std::memcpy(out + 18, senderMAC.data(), 6);
        std::memcpy(out + 24, senderIP.data(), 4);
        // ARP sits directly behind the Ethernet header, so no IP step is needed. Its 28 bytes run
        // from 52 to 80, and with the check slot that is the 84 startReply() has already set.
        constructEthernet(reply);
        const QString what = QStringLiteral("%1(%2) : %3 is at %4")
                                 .arg(ipToString(senderIP.data()), macToString(senderMAC.data()),
                                      ipToString(targetIP.data()), macToString(leaseMAC.data()));
        if (sendReply(reply) != 0)
            log(QStringLiteral("FAILED TO SEND ARP response to ") + what);
        else
            log(QStringLiteral("ARP response to ") + what);
        return;
    }
    const int frameBytes = info.totalLength - info.ethernetOffset;
    // Requests sent by the kernel leave through the tap, so the answers to them must go back the
    // same way for the kernel to learn the client's MAC.
    if (info.dstMAC == m_macAP && m_tap >= 0) {
        int written = 0, expected = 0;
        if (writeToTap(info, written, expected))
            log(QString::asprintf("Wrote received ARP packet to tunnel interface (%d bytes)", frameBytes));
        else if (expected <= kTapBufferSize)
            log(QString::asprintf(
                "FAILED TO WRITE received ARP packet to tunnel interface (%d written, expected %d)", written,
                expected));
    }
    log(QStringLiteral("wifi_eth_handle_arp received %1 bytes packet [%2]")
            .arg(frameBytes)
            .arg(hexDump(info.buffer + info.ethernetOffset, frameBytes)));
}

// ---------------------------------------------------------------- leases

void WifiResponders::dhcpUpdateLease(const MacAddress &mac, const IpAddress &ip, bool permanent)
{
    // One MAC has one lease: a known client's entry is changed in place, otherwise a new one is
    // added. Whether another client already holds the address is not checked here;
    // dhcpCheckLease() has to choose a free one. Without a clock each lease gets time 0.
    const uint32_t now = m_hooks.seconds ? m_hooks.seconds() : 0;
    for (dhcpLease &lease : m_leases) {
        if (lease.mac == mac) {
            lease.ip = ip;
            lease.lastTimestamp = now;
            // Once permanent, a lease stays so, and a later renewal without the flag cannot make
            // it expire.
            lease.permanent = lease.permanent || permanent;
            return;
        }
    }
    dhcpLease lease;
    lease.mac = mac;
    lease.ip = ip;
    lease.lastTimestamp = now;
    lease.permanent = permanent;
    m_leases.push_back(lease);
}

bool WifiResponders::dhcpIPHasLease(const IpAddress &ip) const
{
    return std::any_of(m_leases.begin(), m_leases.end(), [&](const dhcpLease &l) { return l.ip == ip; });
}

// Leaves mac untouched when it returns false.
bool WifiResponders::dhcpFindMACForIP(const IpAddress &ip, MacAddress &mac)
{
    for (const dhcpLease &lease : m_leases) {
        if (lease.ip == ip) {
            log(QStringLiteral("FOUND %1 -> %2")
                    .arg(macToString(lease.mac.data()), ipToString(lease.ip.data())));
            mac = lease.mac;
            return true;
        }
    }
    return false;
}

void WifiResponders::dhcpDropOldLeases()
{
    const uint32_t now = m_hooks.seconds ? m_hooks.seconds() : 0;
    m_leases.erase(std::remove_if(m_leases.begin(), m_leases.end(),
                                  [&](const dhcpLease &l) {
                                      // The unsigned difference stays right when the seconds
                                      // counter wraps: from 0xFFFFFFF0 to 0x10 is 0x20, so 32
                                      // seconds.
                                      return !l.permanent && uint32_t(now - l.lastTimestamp) > kLeaseSeconds;
                                  }),
                   m_leases.end());
}

// Skips permanent leases and removes nothing if no other kind is left, so a caller that loops must
// watch the size.
void WifiResponders::dhcpDropOldestLease()
{
    auto oldest = m_leases.end();
    for (auto it = m_leases.begin(); it != m_leases.end(); ++it) {
        if (it->permanent)
            continue;
        if (oldest == m_leases.end() || it->lastTimestamp < oldest->lastTimestamp)
            oldest = it;
    }
    if (oldest != m_leases.end())
        m_leases.erase(oldest);
}

// Returns the address a known client already has, without renewing the lease; renewal is
// dhcpUpdateLease()'s part. For an unknown client it first prunes the table, then picks a free
// address and records it. Old leases are therefore cleared out when a new client shows up, not on
// a timer.
void WifiResponders::dhcpCheckLease(const MacAddress &mac, IpAddress &ip)
{
    for (const dhcpLease &lease : m_leases) {
        if (lease.mac == mac) {
            ip = lease.ip;
            return;
        }
    }
    dhcpDropOldLeases();
    while (int(m_leases.size()) > kMaxLeases) {
        const size_t before = m_leases.size();
        dhcpDropOldestLease();
        // An unchanged size means that just permanent leases remain; without this the loop would
        // not end.
        if (m_leases.size() == before)
            break;
    }
    IpAddress candidate{};
    for (;;) {
        const uint32_t x = m_hooks.random ? m_hooks.random() : 0;
        const uint32_t y = m_hooks.random ? m_hooks.random() : 0;
        // The remainder keeps the low byte of each draw: 300 and 7 give 10.219.44.7.
        candidate = IpAddress{10, 219, uint8_t(x % 256), uint8_t(y % 256)};
        // The network, the access point and the broadcast address are never handed out.
        if (candidate == IpAddress{10, 219, 0, 0} || candidate == kApAddress || candidate == kBroadcast)
            continue;
        if (!dhcpIPHasLease(candidate))
            break;
    }
    ip = candidate;
    // Recorded at the offer already, so that a second client asking before the first one confirms
    // cannot be offered the same address.
    dhcpLease lease;
    lease.mac = mac;
    lease.ip = ip;
    lease.lastTimestamp = m_hooks.seconds ? m_hooks.seconds() : 0;
    m_leases.push_back(lease);
}

// ---------------------------------------------------------------- DHCP

void WifiResponders::wifi_eth_handle_dhcp(packetInfo &info)
{
    const int length = info.totalLength - info.dataOffset - 4;
    const uint8_t *dhcp = info.buffer + info.dataOffset;
    // An op byte of 1 marks a message from a client; replies from a server carry 2 and are merely
    // logged.
    if (length < 1 || dhcp[0] != 1) {
        const int frameBytes = info.totalLength - info.ethernetOffset;
        log(QStringLiteral("wifi_eth_handle_dhcp received %1 bytes packet [%2]")
                .arg(frameBytes)
                .arg(hexDump(info.buffer + info.ethernetOffset, frameBytes)));
        return;
    }
    // The fixed part takes 236 bytes and the magic 4, so options start at 240 and anything shorter
    // cannot hold them.
    if (length <= 239) {
        log(QStringLiteral("bad DHCP packet (bad length)"));
        return;
    }
    if (std::memcmp(dhcp + 236, kDhcpMagic, 4) != 0) {
        log(QStringLiteral("bad DHCP packet (bad magic!)"));
        return;
    }
    int messageType = 0;
    int position = 240;
    // Each option is a code, a length and that many bytes, so the next one starts 2 + length
    // further on. Both breaks stop before a read beyond the packet. The end marker 255 as the last
    // byte has no length byte behind it and leaves through the first of them.
    while (position < length) {
        const uint8_t code = dhcp[position];
        if (position + 1 >= length)
            break;
        const int optionLength = dhcp[position + 1];
        if (position + 2 + optionLength > length)
            break;
        if (code == 53) {
            if (optionLength != 1) {
                log(QStringLiteral("DHCP malformed option 53."));
                return;
            }
            messageType = dhcp[position + 2];
        }
        position += 2 + optionLength;
    }
    // Type 3 is a request and gets an ACK. Other types, and messages without option 53, take the
    // offer path.
    const bool request = messageType == 3;
    const MacAddress clientMAC = copyOf<MacAddress>(dhcp + 28);
    log(QStringLiteral("DHCP %1 from %2")
            .arg(request ? QStringLiteral("Request") : QStringLiteral("discover"),
                 macToString(clientMAC.data())));

    IpAddress address{};
    // The address is decided by the lease table and not by what the client asks for. This call
    // must come before the update, which stores the address found here.
    dhcpCheckLease(clientMAC, address);
    if (request)
        dhcpUpdateLease(clientMAC, address); // a request renews its client's lease

    uint8_t buffer[kReplyBufferSize];
    std::memset(buffer, 0, sizeof buffer);
    packetInfo reply;
    startReply(reply, buffer);
    reply.srcPort = info.dstPort;
    reply.dstPort = info.srcPort;
    reply.protocol = 17;
    reply.ethType = 0x0800;
    // The client may not have taken the address yet and could not answer ARP for it, so the frame
    // goes straight to the MAC given in its message.
    reply.dstIP = address;
    reply.dstMAC = clientMAC;

    uint8_t *out = buffer + kDataOffset;
    out[0] = 2;
    out[1] = 1;
    out[2] = 6;
    out[3] = dhcp[3];                  // hops
    std::memcpy(out + 4, dhcp + 4, 4); // xid
    // Offset 16 is the address given to the client, 20 the server's and 28 the client's MAC. The
    // fields in between stay zero from the memset.
    std::memcpy(out + 16, address.data(), 4);
    std::memcpy(out + 20, kApAddress.data(), 4);
    std::memcpy(out + 28, clientMAC.data(), 6);
    std::memcpy(out + 236, kDhcpMagic, 4);

    uint8_t value[4];
    int o = 240;
    const uint8_t type = request ? 5 : 2;
    o += dhcp_add_option(out + o, 53, 1, &type);
    o += dhcp_add_option(out + o, 54, 4, kApAddress.data());
    // The lease lasts 86400 s, a day. The client should renew after 43200, half of it, and ask any
    // server after 75600, seven eighths. Keep these in step with kLeaseSeconds, which decides when
    // the table forgets the client.
    put32(value, 86400);
    o += dhcp_add_option(out + o, 51, 4, value);
    put32(value, 43200);
    o += dhcp_add_option(out + o, 58, 4, value);
    put32(value, 75600);
    o += dhcp_add_option(out + o, 59, 4, value);
    o += dhcp_add_option(out + o, 1, 4, kNetmask.data());
    o += dhcp_add_option(out + o, 28, 4, kBroadcast.data());
    o += dhcp_add_option(out + o, 15, uint8_t(m_domain.size()),
                         reinterpret_cast<const uint8_t *>(m_domain.constData()));
    // Naming the access point as DNS server brings the clients' queries to wifi_eth_handle_dns();
    // option 3 names it as the router as well.
    o += dhcp_add_option(out + o, 6, 4, kApAddress.data());
    o += dhcp_add_option(out + o, 3, 4, kApAddress.data());
    out[o++] = 255;
    // The options above bring o to 294 plus the length of the domain, so totalLength becomes 378
    // plus that length. kReplyBufferSize has to cover it when options are added.
    reply.totalLength += o;

    constructUDP(reply);
    constructIP(reply);
    constructEthernet(reply);
    const QString what = QStringLiteral("%1 %2 to %3")
                             .arg(request ? QStringLiteral("ACK") : QStringLiteral("offer"),
                                  ipToString(address.data()), macToString(clientMAC.data()));
    if (sendReply(reply) != 0)
        log(QStringLiteral("FAILED TO SEND DHCP ") + what);
    else
        log(QStringLiteral("DHCP ") + what);
}

// ---------------------------------------------------------------- DNS

namespace
{

// The text serves for comparing and logging, while the byte range lets a reply repeat the name
// exactly as it was sent, including a compression pointer.
struct DnsName {
    QByteArray text;
    int bytesStart = 0; // the name's bytes as they stand in the message
    int bytesEnd = 0;
};

// Reads a name at position; on success position is behind it. Appends " SHORT" or
// " BAD_OFFSET" to the line on failure.
bool readDnsName(const uint8_t *message, int length, int &position, DnsName &name, QString &line)
{
    // Five bytes are the least that can follow: the single zero byte of an empty name and 4 bytes
    // of type and class.
    if (length - position < 5) {
        line += QStringLiteral(" SHORT");
        return false;
    }
    name = DnsName();
    name.bytesStart = position;
    int read = position;
    int after = -1;
    // A first byte with its two top bits set starts a 2-byte compression pointer, whose other 14
    // bits are an offset into the message: C0 0C means 12. It is followed only once, so pointers
    // cannot lead round in a circle.
    if (message[position] >= 192) {
        const int target = get16(message + position) & 0x3FFF;
        if (length - target < 5) {
            line += QStringLiteral(" BAD_OFFSET");
            return false;
        }
        read = target;
        after = position + 2;
    }
    bool first = true;
    for (;;) {
        // The rest of the name up to its zero byte must lie within the message.
        if (read >= length || std::memchr(message + read, 0, size_t(length - read)) == nullptr) {
            line += QStringLiteral(" SHORT");
            return false;
        }
        const int labelLength = message[read];
        if (labelLength == 0) {
            ++read;
            break;
        }
        // The label must leave at least one byte behind it for the next length or the closing
        // zero.
        if (read + 1 + labelLength >= length) {
            line += QStringLiteral(" SHORT");
            return false;
        }
        const QByteArray label(reinterpret_cast<const char *>(message + read + 1), labelLength);
        if (!first)
            name.text += '.';
        name.text += label;
        // The line grows label by label, so a name that breaks off still shows up in the log as
        // far as it was readable.
        line += (first ? QString() : QStringLiteral(".")) + QString::fromLatin1(label);
        first = false;
        read += 1 + labelLength;
    }
    // Behind a pointer the message goes on after its 2 bytes, not where the name it refers to
    // ends.
    position = after >= 0 ? after : read;
    name.bytesEnd = position;
    return true;
}

} // namespace

bool WifiResponders::isAccessPointHost(const QByteArray &name) const
{
    if (name.compare("wifi", Qt::CaseInsensitive) == 0)
        return true;
    // With no domain set the second form would be "wifi." alone, so it is not tried. Names from
    // readDnsName() have no dot at the end, and DNS names ignore case.
    return !m_domain.isEmpty() && name.compare(QByteArray("wifi.") + m_domain, Qt::CaseInsensitive) == 0;
}

void WifiResponders::wifi_eth_handle_dns(packetInfo &info)
{
    const int length = info.totalLength - info.dataOffset - 4;
    if (length < 12) {
        log(QStringLiteral("DNS short packet!"));
        return;
    }
    const uint8_t *message = info.buffer + info.dataOffset;
    // What is parsed is collected into this one line. It is logged once, either in full or as far
    // as a malformed packet allowed, and a malformed packet gets no reply.
    QString line = QStringLiteral("DNS");
    if (info.srcIP != kApAddress && info.dstIP != kApAddress)
        line += QStringLiteral("(not for us) ");
    const uint16_t tid = get16(message);
    const uint16_t flags = get16(message + 2);
    // In the flags 0x8000 marks a response, 0x0400 an authoritative one and 0x0010 that checking
    // is disabled.
    const bool response = flags & 0x8000;
    const bool authoritative = flags & 0x0400;
    const bool checkingDisabled = flags & 0x0010;
    if (m_debugMode) {
        line += QStringLiteral(" tid:%1").arg(tid);
        line += QStringLiteral(" %1 op:%2%3%4%5%6%7%8%9")
                    .arg(response ? QStringLiteral("Response") : QStringLiteral("Request"))
                    .arg((flags >> 11) & 0x0F, 2, 16, QLatin1Char('0'))
                    .arg((flags & 0x0200) ? QStringLiteral(" TRUNC") : QString())
                    .arg(authoritative ? QStringLiteral(" AUTHORATIVE") : QStringLiteral(" Not authorative"))
                    .arg(checkingDisabled ? QStringLiteral(" NOT AUTH") : QString())
                    .arg((flags & 0x0100) ? QStringLiteral(" RECDES") : QString())
                    .arg((flags & 0x0080) ? QStringLiteral(" RECAVAIL") : QString())
                    .arg((flags & 0x0020) ? QStringLiteral(" AUTHED") : QString())
                    .arg(flags & 0x0F, 1, 16);
    } else {
        line += QStringLiteral("%1%2%3")
                    .arg(response ? QStringLiteral(" Response") : QStringLiteral(" Request"))
                    .arg(authoritative ? QStringLiteral(" AUTHORATIVE") : QString())
                    .arg(checkingDisabled ? QStringLiteral(" NOT AUTH") : QString());
    }
    const int questionCount = get16(message + 4);
    const int answerCount = get16(message + 6);
    const int authorityCount = get16(message + 8);
    const int additionalCount = get16(message + 10);

    std::vector<DnsName> questions;
    int position = 12;
    if (questionCount > 0)
        line += QStringLiteral(" Q:");
    for (int q = 0; q < questionCount; ++q) {
        DnsName name;
        if (!readDnsName(message, length, position, name, line)) {
            log(line);
            return;
        }
        if (length - position < 4) {
            line += QStringLiteral(" SHORT");
            log(line);
            return;
        }
        if (m_debugMode)
            line += QStringLiteral(" t:0x%1 c:0x%2")
                        .arg(get16(message + position), 4, 16, QLatin1Char('0'))
                        .arg(get16(message + position + 2), 4, 16, QLatin1Char('0'));
        position += 4;
        // The name ends before the 4 bytes of type and class. The reply code below adds them back
        // to find the end of the question.
        name.bytesEnd = position - 4;
        questions.push_back(name);
    }
    const int questionSectionEnd = position;
    if (answerCount > 0)
        line += QStringLiteral(" A:");
    // Answers are read for the log alone; nothing below uses them.
    for (int a = 0; a < answerCount; ++a) {
        DnsName name;
        if (!readDnsName(message, length, position, name, line)) {
            log(line);
            return;
        }
        // Type and class take 2 bytes each, the time to live 4 and the data length 2, so the data
        // starts at 10.
        if (length - position < 10) {
            line += QStringLiteral(" SHORT");
            log(line);
            return;
        }
        if (m_debugMode)
            line += QStringLiteral(" t:0x%1 c:0x%2")
                        .arg(get16(message + position), 4, 16, QLatin1Char('0'))
                        .arg(get16(message + position + 2), 4, 16, QLatin1Char('0'));
        line += QStringLiteral(" ttl:%1 ").arg(get32(message + position + 4));
        const int dataLength = get16(message + position + 8);
        position += 10;
        if (length - position < dataLength) {
            line += QStringLiteral(" SHORT");
            log(line);
            return;
        }
        QStringList bytes;
        // Printed as decimal numbers with dots, so the data of an address record reads as an IP
        // address.
        for (int i = 0; i < dataLength; ++i)
            bytes << QString::number(message[position + i]);
        line += bytes.join(QLatin1Char('.'));
        position += dataLength;
    }
    line += QStringLiteral(" authRRs:%1 addRRs:%2").arg(authorityCount).arg(additionalCount);
    log(line);

    // Responses, and queries that are not addressed to the access point itself, have served their
    // purpose once they are logged.
    if (response || info.dstIP != kApAddress || questions.empty())
        return;

    uint8_t buffer[kDnsReplyBufferSize];
    std::memset(buffer, 0, sizeof buffer);
    packetInfo reply;
    startReply(reply, buffer);
    reply.srcPort = info.dstPort;
    reply.dstPort = info.srcPort;
    reply.protocol = 17;
    reply.ethType = 0x0800;
    reply.dstIP = info.srcIP;
    reply.dstMAC = info.srcMAC;

    // Room for the DNS message: the buffer less the headers and the check slot. A reply that
    // would not fit is cut at a whole record and marked truncated.
    const int room = kDnsReplyBufferSize - kDataOffset - 4;
    uint8_t *out = buffer + kDataOffset;
    // The first 12 bytes are left for the header, which is written last, when the counts and the
    // truncation are known.
    int o = 12;
    bool truncated = false;
    int questionsWritten = 0;
    int questionStart = 12;
    for (const DnsName &name : questions) {
        const int end = name.bytesEnd + 4;
        const int bytes = end - questionStart;
        if (o + bytes > room) {
            truncated = true;
            break;
        }
        // The questions go to the same offsets they had in the query, so compression pointers into
        // them stay valid in the reply. A query for "wifi" has 6 name bytes and 4 of type and
        // class, which takes o from 12 to 22.
        std::memcpy(out + o, message + questionStart, size_t(bytes));
        o += bytes;
        questionStart = end;
        ++questionsWritten;
    }
    Q_UNUSED(questionSectionEnd);
    int answersWritten = 0;
    for (int q = 0; q < questionsWritten && !truncated; ++q) {
        const DnsName &name = questions[size_t(q)];
        // An unknown name keeps its question but gets no record, so the client hears at once that
        // there is no address instead of waiting for a timeout.
        if (!isAccessPointHost(name.text)) {
            log(QStringLiteral("Returning null answer for DNS name %1").arg(QString::fromLatin1(name.text)));
            continue;
        }
        const int nameBytes = name.bytesEnd - name.bytesStart;
        // The 14 bytes are type, class, time to live, data length and address: 2 + 2 + 4 + 2 + 4.
        // For "wifi" the record takes 6 + 14 = 20 bytes and moves o from 22 to 42.
        if (o + nameBytes + 14 > room) {
            truncated = true;
            break;
        }
        std::memcpy(out + o, message + name.bytesStart, size_t(nameBytes));
        o += nameBytes;
        // Type 1 and class 1 make an Internet address record, valid for 86400 s, with 4 bytes of
        // data.
        put16(out + o, 1);
        put16(out + o + 2, 1);
        put32(out + o + 4, 86400);
        put16(out + o + 8, 4);
        std::memcpy(out + o + 10, kApAddress.data(), 4);
        o += 14;
        ++answersWritten;
    }
    put16(out, tid);
    // 0x8180 stands for a response with recursion desired and available and no error code; 0x0200
    // adds the truncation mark.
    put16(out + 2, uint16_t(0x8180 | (truncated ? 0x0200 : 0)));
    // The counts tell what was written, not what was asked. Authority and additional records are
    // not repeated, hence the two zeros.
    put16(out + 4, uint16_t(questionsWritten));
    put16(out + 6, uint16_t(answersWritten));
    put16(out + 8, 0);
    put16(out + 10, 0);
    if (truncated)
        log(QStringLiteral("DNS response truncated at %1 bytes").arg(o));
    reply.totalLength += o;
    constructUDP(reply);
    constructIP(reply);
    constructEthernet(reply);
    if (sendReply(reply) != 0)
        log(QStringLiteral("FAILED TO SEND DNS response to %1(%2)")
                .arg(ipToString(info.srcIP.data()), macToString(info.srcMAC.data())));
    else
        log(QStringLiteral("DNS response to %1(%2)")
                .arg(ipToString(info.srcIP.data()), macToString(info.srcMAC.data())));
}
