// The access point's own network answers: every Ethernet frame a Wi-Fi client sends lands
// in wifi_eth_cb, which answers DHCP, DNS, ARP and ping itself, hands IPv4 traffic for the
// unit's stack (and ARP replies) to the "wifi" tap, and logs and drops the rest. Handlers
// take bytes and hand finished frames to a send function, so tests and fuzzers reach them
// directly.
#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

using MacAddress = std::array<uint8_t, 6>;
using IpAddress = std::array<uint8_t, 4>;

QString macToString(const uint8_t *mac);
QString ipToString(const uint8_t *ip);
QString hexDump(const uint8_t *bytes, int length);

// CRC-32 of IEEE 802.3 (zlib's crc32), a nibble at a time.
uint32_t calcEthernetFCS(const uint8_t *bytes, int length);
// The Internet checksum (RFC 1071) over length bytes, in host order.
uint16_t calculateIPChecksum(const uint8_t *bytes, int length);

// One frame on its way through the handlers, or a reply being built.
struct packetInfo {
    uint8_t *buffer = nullptr;
    int totalLength = 0; // from buffer to the end of the 4-byte check slot behind the frame
    int ethernetOffset = 0;
    int ipOffset = 0;
    int tcpudpOffset = 0;
    int dataOffset = 0;
    MacAddress srcMAC{};
    MacAddress dstMAC{};
    IpAddress srcIP{};
    IpAddress dstIP{};
    uint16_t ethType = 0;
    uint8_t protocol = 0;
    uint16_t srcPort = 0;
    uint16_t dstPort = 0;
};

struct dhcpLease {
    MacAddress mac{};
    IpAddress ip{};
    uint32_t lastTimestamp = 0; // monotonic seconds when made or refreshed
    bool permanent = false;     // the access point's own: never expires, never dropped
};

class WifiResponders
{
public:
    static constexpr IpAddress kApAddress{10, 219, 0, 1};
    static constexpr IpAddress kBroadcast{10, 219, 255, 255};
    static constexpr IpAddress kNetmask{255, 255, 0, 0};
    static constexpr IpAddress kAnyAddress{255, 255, 255, 255};
    static constexpr int kMaxLeases = 10000;
    static constexpr uint32_t kLeaseSeconds = 86400;
    static constexpr int kTapBufferSize = 8192;
    static constexpr int kDnsReplyBufferSize = 2048;
    static constexpr int kReplyBufferSize = 1024;
    static constexpr int kMaxDomainLength = 63;

    struct Hooks {
        // Hands a reply to the chip: the buffer with 38 bytes of driver header space, and the
        // frame's length with its check sequence. 0 when the chip took it.
        std::function<int(uint8_t *buffer, int size)> send;
        std::function<void(const QString &line)> log;
        std::function<uint32_t()> seconds; // monotonic seconds for lease ages
        std::function<uint32_t()> random;  // next pseudo-random value
        std::function<void()> event;       // every callback call (the event pump counts them)
    };

    explicit WifiResponders(Hooks hooks);

    void setAccessPointMAC(const MacAddress &mac) { m_macAP = mac; }
    const MacAddress &accessPointMAC() const { return m_macAP; }
    // The domain behind the host name "wifi.<domain>", also DHCP option 15; at most 63 characters.
    void setDomain(const QByteArray &domain);
    QByteArray domain() const { return m_domain; }
    void setDebugMode(bool on) { m_debugMode = on; }
    // The tap descriptor, -1 when there is none.
    void setTap(int fd) { m_tap = fd; }
    int tap() const { return m_tap; }

    // The driver's Ethernet callback.
    void wifi_eth_cb(uint8_t messageType, void *message, void *controlBlock);

    void wifi_eth_handle_ipv4(packetInfo &info);
    void wifi_eth_handle_arp(packetInfo &info);
    void wifi_eth_handle_udp(packetInfo &info);
    void wifi_eth_handle_icmp(packetInfo &info);
    void wifi_eth_handle_dhcp(packetInfo &info);
    void wifi_eth_handle_dns(packetInfo &info);

    // Leases.
    void dhcpUpdateLease(const MacAddress &mac, const IpAddress &ip, bool permanent = false);
    void dhcpCheckLease(const MacAddress &mac, IpAddress &ip);
    bool dhcpIPHasLease(const IpAddress &ip) const;
    bool dhcpFindMACForIP(const IpAddress &ip, MacAddress &mac);
    void dhcpDropOldLeases();
    void dhcpDropOldestLease();
    const std::vector<dhcpLease> &leases() const { return m_leases; }
    std::vector<dhcpLease> &leases() { return m_leases; }

    // Builders on a reply's record.
    void constructUDP(packetInfo &info);
    void constructIP(packetInfo &info);
    void constructICMP(packetInfo &info);
    void constructEthernet(packetInfo &info);
    static int dhcp_add_option(uint8_t *position, uint8_t code, uint8_t length, const uint8_t *data);

    uint16_t nextIPIdentifier() const { return m_nextIPIdentifier; }

private:
    void log(const QString &line);
    void startReply(packetInfo &reply, uint8_t *buffer) const;
    int sendReply(packetInfo &reply);
    bool writeToTap(const packetInfo &info, int &written, int &expected);
    bool isAccessPointHost(const QByteArray &name) const;

    Hooks m_hooks;
    MacAddress m_macAP{};
    QByteArray m_domain;
    bool m_debugMode = false;
    int m_tap = -1;
    std::vector<dhcpLease> m_leases;
    uint16_t m_nextIPIdentifier = 1;
};
