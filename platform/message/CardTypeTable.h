// Card type codes: what each card device reports, what the unit's card list (0x1110) carries
// and what the desktop's card controllers are chosen by. Shared by the unit and the desktop.
#pragma once

#include <QtGlobal>

namespace CardType
{
constexpr quint32 None = 0x00000000;                // empty slot
constexpr quint32 GaugeDriver = 0x00000B01;         // gauge-driver card
constexpr quint32 GaugeDriverVKD = 0xDFFF0001;      // gauge-driver card on the integrated board
constexpr quint32 MODBUSMaster = 0x70000012;        // MODBUS master (virtual)
constexpr quint32 GaugeSimulator = 0x00FFFB01;      // gauge simulator card
constexpr quint32 Analog420Input = 0x04200B01;      // 4-20 mA input card
constexpr quint32 DGH_D5251 = 0x74200001;           // DGH D5251 card (virtual)
constexpr quint32 Tarvix = 0x70000003;              // sensor hub card (virtual)
constexpr quint32 VKDRelay = 0xDFFF0101;            // VKD relay card (virtual)
constexpr quint32 MorningstarRD1 = 0x70000002;      // Morningstar RD-1 card (virtual)
constexpr quint32 VKDIO = 0xDFFF0002;               // VKD input/output card
constexpr quint32 Display = 0xD0D00B01;             // display card
constexpr quint32 DisplayGraphic = 0xD0D10B01;      // display card, graphic
constexpr quint32 BottomWirelessBoard = 0xD0010B01; // wireless board

inline bool isGaugeDriver(quint32 type)
{
    return type == GaugeDriver || type == GaugeDriverVKD;
}
// A card whose slot carries gauge-line samples: a gauge driver or the gauge simulator.
inline bool carriesLineData(quint32 type)
{
    return isGaugeDriver(type) || type == GaugeSimulator;
}
inline bool isDisplay(quint32 type)
{
    return type == Display || type == DisplayGraphic;
}
} // namespace CardType
