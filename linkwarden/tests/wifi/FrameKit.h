// Hand-built Ethernet frames for the responder tests, and readers for the replies.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <vector>

namespace framekit
{

using Bytes = std::vector<uint8_t>;

// The addresses the tests give the access point and its client.
inline const std::array<uint8_t, 6> kClientMac{0x5c, 0x26, 0x0a, 0x01, 0x02, 0x03};
inline const std::array<uint8_t, 6> kBroadcastMac{0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
inline const std::array<uint8_t, 4> kAp{10, 219, 0, 1};
inline const std::array<uint8_t, 4> kClientIp{10, 219, 7, 9};

// High byte first, as network headers need it: 0x0800 is stored as 08 00. put32 builds on this, so
// it keeps the same order.
inline void put16(Bytes &b, uint16_t v)
{
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
inline void put32(Bytes &b, uint32_t v)
{
    put16(b, uint16_t(v >> 16));
    put16(b, uint16_t(v));
}
inline void append(Bytes &b, const Bytes &more)
{
    b.insert(b.end(), more.begin(), more.end());
}
template <size_t N> inline void append(Bytes &b, const std::array<uint8_t, N> &more)
{
    b.insert(b.end(), more.begin(), more.end());
}
// Reads with at(), so a reply that is too short throws std::out_of_range instead of giving a value
// from beyond its end.
inline uint16_t get16(const Bytes &b, size_t at)
{
    return uint16_t((b.at(at) << 8) | b.at(at + 1));
}
inline uint32_t get32(const Bytes &b, size_t at)
{
    return (uint32_t(get16(b, at)) << 16) | get16(b, at + 2);
}

// RFC 1071, computed the slow and obvious way.
inline uint16_t inetChecksum(const uint8_t *p, size_t n)
{
    uint64_t sum = 0;
    // Even offsets are the high halves of 16-bit words. An odd last byte therefore counts as if a
    // zero byte followed it.
    for (size_t i = 0; i < n; ++i)
        sum += (i % 2 == 0) ? uint64_t(p[i]) << 8 : p[i];
    // Folds the carries back in until 16 bits remain: 0x1FFFE becomes 0xFFFE + 1 = 0xFFFF, whose
    // complement is 0.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

inline Bytes ethernet(const std::array<uint8_t, 6> &dst, const std::array<uint8_t, 6> &src, uint16_t type,
                      const Bytes &payload, const std::vector<uint16_t> &tags = {})
{
    Bytes f;
    append(f, dst);
    append(f, src);
    // Each tag adds four bytes between the source address and the type, so with one tag the real
    // type moves from offset 12 to 16.
    for (uint16_t tag : tags) {
        put16(f, tag);
        put16(f, 0x0005); // tag control: VLAN 5
    }
    put16(f, type);
    append(f, payload);
    return f;
}

inline Bytes ipv4(const std::array<uint8_t, 4> &src, const std::array<uint8_t, 4> &dst, uint8_t protocol,
                  const Bytes &payload)
{
    Bytes h;
    // Version 4 and a header of five 32-bit words, which is the 20 bytes used for the length and
    // the checksum below.
    h.push_back(0x45);
    h.push_back(0);
    put16(h, uint16_t(20 + payload.size()));
    put16(h, 0x1234);
    put16(h, 0);
    h.push_back(64);
    h.push_back(protocol);
    // The checksum field must be zero while the sum is taken; the result then goes into bytes 10
    // and 11.
    put16(h, 0);
    append(h, src);
    append(h, dst);
    const uint16_t sum = inetChecksum(h.data(), 20);
    h[10] = uint8_t(sum >> 8);
    h[11] = uint8_t(sum);
    append(h, payload);
    return h;
}

inline Bytes udp(uint16_t srcPort, uint16_t dstPort, const Bytes &payload)
{
    Bytes u;
    put16(u, srcPort);
    put16(u, dstPort);
    put16(u, uint16_t(8 + payload.size()));
    // Zero means "no checksum" for UDP over IPv4, so no pseudo-header is needed here.
    put16(u, 0);
    append(u, payload);
    return u;
}

inline Bytes icmpEcho(uint16_t id, uint16_t seq, size_t dataBytes, uint8_t type = 8)
{
    Bytes i;
    i.push_back(type);
    i.push_back(0);
    put16(i, 0);
    put16(i, id);
    put16(i, seq);
    // A pattern that changes from byte to byte (3, 10, 17, ...), so shifted or cut echo data shows
    // up in a comparison.
    for (size_t k = 0; k < dataBytes; ++k)
        i.push_back(uint8_t(k * 7 + 3));
    // Covers header and data, so it has to come after the data is appended.
    const uint16_t sum = inetChecksum(i.data(), i.size());
    i[2] = uint8_t(sum >> 8);
    i[3] = uint8_t(sum);
    return i;
}

inline Bytes arp(uint16_t opcode, const std::array<uint8_t, 6> &senderMac,
                 const std::array<uint8_t, 4> &senderIp, const std::array<uint8_t, 6> &targetMac,
                 const std::array<uint8_t, 4> &targetIp)
{
    Bytes a;
    // Ethernet and IPv4 with address lengths 6 and 4, which makes 28 bytes in all.
    put16(a, 1);
    put16(a, 0x0800);
    a.push_back(6);
    a.push_back(4);
    put16(a, opcode);
    append(a, senderMac);
    append(a, senderIp);
    append(a, targetMac);
    append(a, targetIp);
    return a;
}

// A BOOTP request with a message-type option (0: none) and any extra option bytes.
inline Bytes dhcpRequest(const std::array<uint8_t, 6> &clientMac, uint32_t xid, int messageType,
                         const Bytes &extraOptions = {})
{
    // 236 bytes of fixed BOOTP fields plus the four-byte DHCP cookie, filled in below; options
    // start at offset 240.
    Bytes d(240, 0);
    d[0] = 1;
    d[1] = 1;
    d[2] = 6;
    d[3] = 2; // hops
    d[4] = uint8_t(xid >> 24);
    d[5] = uint8_t(xid >> 16);
    d[6] = uint8_t(xid >> 8);
    d[7] = uint8_t(xid);
    std::copy(clientMac.begin(), clientMac.end(), d.begin() + 28);
    d[236] = 99;
    d[237] = 130;
    d[238] = 83;
    d[239] = 99;
    // Extra options go ahead of the message type, so a parser has to walk past them to find option
    // 53.
    append(d, extraOptions);
    if (messageType > 0) {
        d.push_back(53);
        d.push_back(1);
        d.push_back(uint8_t(messageType));
    }
    d.push_back(255);
    return d;
}

inline Bytes dnsName(const QString &dotted)
{
    Bytes n;
    // Each label is preceded by its length and a zero ends the name: "a.bc" becomes 1 a 2 b c 0.
    // Lengths are not checked, so callers keep labels within DNS's 63 bytes.
    for (const QString &label : dotted.split(QLatin1Char('.'))) {
        const QByteArray l = label.toLatin1();
        n.push_back(uint8_t(l.size()));
        n.insert(n.end(), l.begin(), l.end());
    }
    n.push_back(0);
    return n;
}

inline Bytes dnsQuery(uint16_t id, const QStringList &names, uint16_t flags = 0x0100)
{
    Bytes q;
    put16(q, id);
    // The default flags mark a standard query with recursion desired.
    put16(q, flags);
    put16(q, uint16_t(names.size()));
    put16(q, 0);
    put16(q, 0);
    put16(q, 0);
    for (const QString &name : names) {
        append(q, dnsName(name));
        // Type A, then class IN.
        put16(q, 1);
        put16(q, 1);
    }
    return q;
}

// CRC-32 of IEEE 802.3 computed bit by bit, as a reference for the table-driven one.
inline uint32_t referenceCrc(const uint8_t *p, size_t n)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        // The subtraction gives a mask of all ones when the low bit is set and zero otherwise, so
        // the polynomial is applied without a branch.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A reply as the chip got it: the frame and its trailing check sequence.
struct Sent {
    Bytes frame; // without the check sequence
    uint32_t fcs = 0;
    bool fcsMatches() const { return referenceCrc(frame.data(), frame.size()) == fcs; }
    // Offsets 12 and 14 hold for untagged frames; payload() also needs at least the 14 header
    // bytes to be there.
    uint16_t ethType() const { return get16(frame, 12); }
    Bytes payload() const { return Bytes(frame.begin() + 14, frame.end()); }
};

} // namespace framekit
