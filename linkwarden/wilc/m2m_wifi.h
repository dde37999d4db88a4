/* Our host driver layer for the board's Wi-Fi chip: the few driver structures and calls the
 * access point uses, running the chip through the bus port (nm_bus_ioctl) only. */
#ifndef LINKWARDEN_M2M_WIFI_H
#define LINKWARDEN_M2M_WIFI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Driver callback message types. */
#define M2M_WIFI_RESP_CON_STATE_CHANGED 44
#define M2M_WIFI_RESP_ETHERNET_RX_PACKET 61
#define M2M_WIFI_RESP_PACKET_SENT 67

#define M2M_WIFI_DISCONNECTED 0
#define M2M_WIFI_CONNECTED 1

#define M2M_WIFI_SEC_OPEN 1

/* Bytes in front of an Ethernet frame handed to m2m_wifi_send_ethernet_pkt, left to the
 * driver for its own header. */
#define M2M_ETHERNET_HDR_OFFSET 38

/* Results. */
#define M2M_SUCCESS 0
#define M2M_ERR_BUS_FAIL (-6)
#define M2M_ERR_FIRMWARE (-7)
#define M2M_ERR_INVALID_ARG (-8)
#define M2M_ERR_STATE (-9)
#define M2M_ERR_CHIP (-10)

typedef void (*tpfAppWifiCb)(uint8_t u8MsgType, void *pvMsg);
typedef void (*tpfAppEthCb)(uint8_t u8MsgType, void *pvMsg, void *pvCtrlBuf);
typedef void (*tpfAppMonCb)(void *pstrWifiRxPacket, uint8_t *pu8Payload, uint16_t u16PayloadSize);

typedef struct {
    tpfAppEthCb pfAppEthCb;
    uint8_t *au8ethRcvBuf;
    uint16_t u16ethRcvBufSize;
} tstrEthInitParam;

typedef struct {
    tpfAppWifiCb pfAppWifiCb;
    tpfAppMonCb pfAppMonCb;
    tstrEthInitParam strEthInitParam;
} tstrWifiInitParam;

/* The access point's configuration as the chip takes it: 108 bytes. */
typedef struct {
    uint8_t au8SSID[33];
    uint8_t u8ListenChannel;
    uint8_t u8KeyIndx;
    uint8_t u8KeySz;
    uint8_t au8WepKey[27];
    uint8_t u8SecType;
    uint8_t u8SsidHide;
    uint8_t u8MaxSupportedSta;
    uint8_t au8DHCPServerIP[4];
    uint16_t u16BeaconInterval;
    uint8_t u8IsPMKUsed;
    uint8_t au8Pad[3];
    uint8_t uniAuth[32];
} tstrM2MAPConfig;

#ifdef __cplusplus
static_assert(sizeof(tstrM2MAPConfig) == 108, "access point configuration is 108 bytes");
#else
_Static_assert(sizeof(tstrM2MAPConfig) == 108, "access point configuration is 108 bytes");
#endif

typedef struct {
    uint8_t u8CurrState;
    uint8_t u8ErrCode;
    uint8_t au8Pad[2];
} tstrM2mWifiStateChanged;

/* The receive control block of an Ethernet frame (type 61): the frame, destination MAC
 * first, starts 12 - u8DataOffset bytes after the message pointer. */
typedef struct {
    uint16_t u16DataSize;
    uint16_t u16RemainigDataSize;
    uint8_t u8DataOffset;
    uint8_t u8IfcId;
} tstrM2mIpCtrlBuf;

int8_t m2m_wifi_init(tstrWifiInitParam *param);
int8_t m2m_wifi_deinit(void *arg);
int8_t m2m_wifi_get_mac_address(uint8_t *pu8MacAddr0, uint8_t *pu8MacAddr1);
int8_t m2m_wifi_enable_ap(const tstrM2MAPConfig *pstrM2MAPConfig);
int8_t m2m_wifi_handle_events(void *arg);
/* pu8Packet: M2M_ETHERNET_HDR_OFFSET bytes of header space, then the frame and its 4-byte
 * frame check sequence; u16PacketSize counts the frame and the check sequence. */
int8_t m2m_wifi_send_ethernet_pkt(uint8_t *pu8Packet, uint16_t u16PacketSize, uint8_t u8IfcId);

#ifdef __cplusplus
}
#endif

#endif
