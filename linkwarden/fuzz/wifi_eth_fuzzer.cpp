// Fuzzes the access point's Ethernet callback: any frame, any length, with a recording send
// that checks every reply it is handed (length, check sequence) and a tap that is drained.
#include "WifiResponders.h"
#include "m2m_wifi.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace
{

int g_tapPair[2] = {-1, -1};

WifiResponders &responders()
{
    static WifiResponders *instance = [] {
        socketpair(AF_UNIX, SOCK_SEQPACKET, 0, g_tapPair);
        WifiResponders::Hooks hooks;
        hooks.send = [](uint8_t *buffer, int size) {
            // A reply is a whole frame with its check sequence inside its reply buffer.
            if (size < 14 + 4 || size > WifiResponders::kDnsReplyBufferSize - M2M_ETHERNET_HDR_OFFSET)
                std::abort();
            const uint8_t *frame = buffer + M2M_ETHERNET_HDR_OFFSET;
            const uint32_t fcs = calcEthernetFCS(frame, size - 4);
            const uint8_t *slot = frame + size - 4;
            if (slot[0] != uint8_t(fcs) || slot[1] != uint8_t(fcs >> 8) || slot[2] != uint8_t(fcs >> 16) ||
                slot[3] != uint8_t(fcs >> 24))
                std::abort();
            return 0;
        };
        hooks.log = [](const QString &) {};
        hooks.seconds = [] { return 100000u; };
        hooks.random = [] { return uint32_t(std::rand()); };
        auto *r = new WifiResponders(hooks);
        r->setAccessPointMAC(MacAddress{0x02, 0x5a, 0, 0, 1, 0x2c});
        r->setDomain("unit.lan");
        r->dhcpUpdateLease(MacAddress{0x02, 0x5a, 0, 0, 1, 0x2c}, WifiResponders::kApAddress, true);
        return r;
    }();
    return *instance;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    WifiResponders &r = responders();
    if (size < 1)
        return 0;
    // First byte: bit 0 debug mode, bit 1 tap open, bits 2-3 the data offset (0, 2, 8, 12).
    const uint8_t control = data[0];
    r.setDebugMode(control & 1);
    r.setTap((control & 2) ? g_tapPair[0] : -1);
    static const uint8_t offsets[4] = {0, 2, 8, 12};
    const uint8_t dataOffset = offsets[(control >> 2) & 3];
    const size_t frameLength = std::min<size_t>(size - 1, 32000);
    // The receive buffer holds exactly the frame and its 4-byte check slot.
    std::vector<uint8_t> buffer(12 - dataOffset + frameLength + 4);
    std::memcpy(buffer.data() + 12 - dataOffset, data + 1, frameLength);
    tstrM2mIpCtrlBuf block{};
    block.u16DataSize = uint16_t(frameLength);
    block.u16RemainigDataSize = (control & 0x10) ? 1 : 0;
    block.u8DataOffset = dataOffset;
    r.wifi_eth_cb(M2M_WIFI_RESP_ETHERNET_RX_PACKET, buffer.data(), &block);
    uint8_t drain[9000];
    while (recv(g_tapPair[1], drain, sizeof drain, MSG_DONTWAIT) > 0) {
    }
    if (r.leases().size() > WifiResponders::kMaxLeases + 1)
        std::abort();
    return 0;
}
