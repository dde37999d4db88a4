// Our host driver layer: downloads the firmware image, then runs the chip's command set
// (chip_protocol.h) through the bus port, and delivers the chip's events to the callbacks.
#include "m2m_wifi.h"

#include "chip_protocol.h"
#include "nm_bus.h"
#include "wilc_firmware.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{

// Calls other than init are refused, or for deinit skipped, until running is set. param is a
// shallow copy, so the receive buffer it points to must outlive the driver's use of it.
struct Driver {
    bool running = false;
    tstrWifiInitParam param{};
};

// One instance for the process, built on first use.
Driver &driver()
{
    static Driver state;
    return state;
}

// With the port's capability of 1550 this gives 1542, which is CHIP_MAX_CHUNK.
int chunkSize()
{
    return egstrNmBusCapabilities.u16MaxTrxSz - 8;
}

// A null pu8OutBuf is what makes spi_write_read take its write path. The port's separate error
// codes all collapse into M2M_ERR_BUS_FAIL here.
int8_t busWrite(const uint8_t *bytes, int size)
{
    tstrNmSpiRw transfer;
    transfer.pu8InBuf = const_cast<uint8_t *>(bytes);
    transfer.pu8OutBuf = nullptr;
    transfer.u16Sz = uint16_t(size);
    return nm_bus_ioctl(NM_BUS_IOCTL_RW, &transfer) == 0 ? M2M_SUCCESS : M2M_ERR_BUS_FAIL;
}

// The non-null pu8OutBuf selects the read path, so pu8InBuf is not used.
int8_t busRead(uint8_t *bytes, int size)
{
    tstrNmSpiRw transfer;
    transfer.pu8InBuf = nullptr;
    transfer.pu8OutBuf = bytes;
    transfer.u16Sz = uint16_t(size);
    return nm_bus_ioctl(NM_BUS_IOCTL_RW, &transfer) == 0 ? M2M_SUCCESS : M2M_ERR_BUS_FAIL;
}

// One command: the opcode and a payload that fits one transfer.
int8_t command(uint8_t opcode, const uint8_t *payload = nullptr, int length = 0)
{
    // The opcode and payload must go out in one transfer, so they are joined in a temporary
    // buffer. The default null payload is never passed to memcpy.
    std::vector<uint8_t> bytes(size_t(length) + 1);
    bytes[0] = opcode;
    if (length > 0)
        std::memcpy(bytes.data() + 1, payload, size_t(length));
    return busWrite(bytes.data(), int(bytes.size()));
}

// A command whose payload may need several transfers of the same opcode.
int8_t commandInChunks(uint8_t opcode, const uint8_t *payload, int length)
{
    // One byte of each transfer is taken by the opcode: 1542 - 1 = 1541 payload bytes. A payload
    // of 3000 goes out as 1541 and then 1459; a length of 0 sends nothing and succeeds.
    const int chunk = chunkSize() - 1;
    for (int done = 0; done < length; done += chunk) {
        const int8_t result = command(opcode, payload + done, std::min(chunk, length - done));
        if (result != M2M_SUCCESS)
            return result;
    }
    return M2M_SUCCESS;
}

// The defaults matter when the bus fails before a header arrives: kind then still reads as no
// answer.
struct Answer {
    uint8_t kind = CHIP_KIND_NONE;
    uint8_t status = 0;
    std::vector<uint8_t> body;
};

// Fetches the header first, because only it tells how many body bytes to read. On a failure in the
// body, kind and status are already filled in, so the return value must be checked before the
// answer is used.
int8_t readAnswer(Answer &answer)
{
    uint8_t header[CHIP_ANSWER_HEADER];
    const int8_t result = busRead(header, CHIP_ANSWER_HEADER);
    if (result != M2M_SUCCESS)
        return result;
    answer.kind = header[0];
    answer.status = header[1];
    // Low byte first: 0x0C 0x00 means 12 bytes.
    const int length = header[2] | (header[3] << 8);
    // Sized up front so each chunk is read straight into place; a body of 2000 takes reads of 1542
    // and 458.
    answer.body.assign(size_t(length), 0);
    for (int done = 0; done < length; done += chunkSize()) {
        const int8_t r = busRead(answer.body.data() + done, std::min(chunkSize(), length - done));
        if (r != M2M_SUCCESS)
            return r;
    }
    return M2M_SUCCESS;
}

// A command that answers with a reply; its status and body.
int8_t request(uint8_t opcode, const uint8_t *payload, int length, Answer &answer)
{
    int8_t result = command(opcode, payload, length);
    if (result == M2M_SUCCESS)
        result = readAnswer(answer);
    // Bus errors pass through unchanged, while a wrong kind or a nonzero status becomes
    // M2M_ERR_CHIP. Callers that need to tell those two apart look at answer.kind.
    if (result != M2M_SUCCESS)
        return result;
    if (answer.kind != CHIP_KIND_REPLY)
        return M2M_ERR_CHIP;
    return answer.status == 0 ? M2M_SUCCESS : M2M_ERR_CHIP;
}

void putLittle32(uint8_t *out, uint32_t value)
{
    // Shifting keeps the order independent of the host: 0x00012345 becomes 45 23 01 00.
    for (int i = 0; i < 4; ++i)
        out[i] = uint8_t(value >> (8 * i));
}

} // namespace

int8_t m2m_wifi_init(tstrWifiInitParam *param)
{
    if (param == nullptr)
        return M2M_ERR_INVALID_ARG;
    // Cleared first, so a failed repeat of init leaves the other calls refused instead of running
    // on a half-loaded chip.
    driver().running = false;
    nm_bsp_init();
    nm_bus_init(nullptr);

    uint8_t size[4];
    putLittle32(size, g_wilcFirmwareImageSize);
    // The start and data commands have no answer, so they use command directly; reading after them
    // would wait for nothing.
    int8_t result = command(CHIP_OP_FIRMWARE_START, size, 4);
    if (result == M2M_SUCCESS)
        result = commandInChunks(CHIP_OP_FIRMWARE_DATA, g_wilcFirmwareImage, int(g_wilcFirmwareImageSize));
    if (result != M2M_SUCCESS)
        return result;
    Answer answer;
    result = request(CHIP_OP_FIRMWARE_FINISH, nullptr, 0, answer);
    // A reply with a nonzero status means the chip rejected the image. Any other kind, such as the
    // zeros of a chip that is off, stays M2M_ERR_CHIP.
    if (result == M2M_ERR_CHIP && answer.kind == CHIP_KIND_REPLY)
        return M2M_ERR_FIRMWARE;
    if (result != M2M_SUCCESS)
        return result;
    // Stored only once the firmware is accepted, just before the driver counts as running.
    driver().param = *param;
    driver().running = true;
    return M2M_SUCCESS;
}

int8_t m2m_wifi_deinit(void *)
{
    if (!driver().running)
        return M2M_SUCCESS;
    Answer answer;
    // The result is not looked at: the driver is marked stopped even when the chip does not
    // answer.
    request(CHIP_OP_DEINIT, nullptr, 0, answer);
    driver().running = false;
    nm_bus_deinit();
    return M2M_SUCCESS;
}

int8_t m2m_wifi_get_mac_address(uint8_t *pu8MacAddr0, uint8_t *pu8MacAddr1)
{
    if (!driver().running)
        return M2M_ERR_STATE;
    if (pu8MacAddr0 == nullptr || pu8MacAddr1 == nullptr)
        return M2M_ERR_INVALID_ARG;
    Answer answer;
    const int8_t result = request(CHIP_OP_GET_MAC, nullptr, 0, answer);
    if (result != M2M_SUCCESS)
        return result;
    // The length is checked before either copy, so the caller's buffers stay untouched on every
    // error.
    if (answer.body.size() != 12)
        return M2M_ERR_CHIP;
    std::memcpy(pu8MacAddr0, answer.body.data(), 6);
    std::memcpy(pu8MacAddr1, answer.body.data() + 6, 6);
    return M2M_SUCCESS;
}

int8_t m2m_wifi_enable_ap(const tstrM2MAPConfig *pstrM2MAPConfig)
{
    if (!driver().running)
        return M2M_ERR_STATE;
    if (pstrM2MAPConfig == nullptr)
        return M2M_ERR_INVALID_ARG;
    Answer answer;
    // The structure's memory is sent as it stands, so its field order and 108-byte size are part
    // of the protocol. Multi-byte fields go out in host byte order.
    return request(CHIP_OP_ENABLE_AP, reinterpret_cast<const uint8_t *>(pstrM2MAPConfig),
                   int(sizeof(tstrM2MAPConfig)), answer);
}

// Delivers at most one event per call, with the callback running inside it. An empty poll also
// returns M2M_SUCCESS, through the default case.
int8_t m2m_wifi_handle_events(void *)
{
    if (!driver().running)
        return M2M_ERR_STATE;
    Answer answer;
    // Polling bypasses request because an event's kind is not CHIP_KIND_REPLY.
    int8_t result = command(CHIP_OP_POLL);
    if (result == M2M_SUCCESS)
        result = readAnswer(answer);
    if (result != M2M_SUCCESS)
        return result;
    const tstrWifiInitParam &param = driver().param;
    switch (answer.kind) {
    case M2M_WIFI_RESP_CON_STATE_CHANGED: {
        tstrM2mWifiStateChanged state{};
        // Bytes absent from a short body stay 0 from the initialisation.
        if (!answer.body.empty())
            state.u8CurrState = answer.body[0];
        if (answer.body.size() > 1)
            state.u8ErrCode = answer.body[1];
        if (param.pfAppWifiCb)
            param.pfAppWifiCb(M2M_WIFI_RESP_CON_STATE_CHANGED, &state);
        break;
    }
    case M2M_WIFI_RESP_ETHERNET_RX_PACKET: {
        const tstrEthInitParam &eth = param.strEthInitParam;
        if (eth.pfAppEthCb == nullptr || eth.au8ethRcvBuf == nullptr)
            break;
        // The frame starts 10 bytes into the receive buffer (data offset 2) and keeps a
        // 4-byte check slot behind it.
        const int dataOffset = 2;
        const int start = 12 - dataOffset;
        // A 1600-byte buffer leaves 1600 - 10 - 4 = 1586 bytes; a buffer under 14 bytes gives 0
        // instead of a negative size.
        const int room = std::max(0, int(eth.u16ethRcvBufSize) - start - 4);
        const int size = int(answer.body.size());
        const int kept = std::min(size, room);
        std::memcpy(eth.au8ethRcvBuf + start, answer.body.data(), size_t(kept));
        if (int(eth.u16ethRcvBufSize) >= start + kept + 4)
            std::memset(eth.au8ethRcvBuf + start + kept, 0, 4);
        tstrM2mIpCtrlBuf control{};
        control.u16DataSize = uint16_t(kept);
        // Bytes that did not fit are dropped and only counted here: a 1600-byte body with room for
        // 1586 reports 14.
        control.u16RemainigDataSize = uint16_t(size - kept);
        control.u8DataOffset = uint8_t(dataOffset);
        control.u8IfcId = 0;
        eth.pfAppEthCb(M2M_WIFI_RESP_ETHERNET_RX_PACKET, eth.au8ethRcvBuf, &control);
        break;
    }
    case M2M_WIFI_RESP_PACKET_SENT:
        if (param.strEthInitParam.pfAppEthCb)
            param.strEthInitParam.pfAppEthCb(M2M_WIFI_RESP_PACKET_SENT, nullptr, nullptr);
        break;
    default:
        break;
    }
    return M2M_SUCCESS;
}

int8_t m2m_wifi_send_ethernet_pkt(uint8_t *pu8Packet, uint16_t u16PacketSize, uint8_t)
{
    if (!driver().running)
        return M2M_ERR_STATE;
    if (pu8Packet == nullptr || u16PacketSize < 4)
        return M2M_ERR_INVALID_ARG;
    // The header space is skipped, not sent. A frame over 1541 bytes is spread over several data
    // commands, and the send command must follow the last of them.
    const int8_t result =
        commandInChunks(CHIP_OP_TX_DATA, pu8Packet + M2M_ETHERNET_HDR_OFFSET, u16PacketSize);
    if (result != M2M_SUCCESS)
        return result;
    return command(CHIP_OP_TX_SEND);
}
