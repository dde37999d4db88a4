/*
 * Turns the numeric type and protocol of a traffic-log entry into short display texts through two
 * independent lookups without state. SerialLog joins them as type, then protocol, in its debug
 * lines.
 */
#include "SerialLogText.h"

// A code without a case keeps its number in the text: 7 gives UNKNOWN(7). The entry written on a
// change of line settings reads PORT_CHG here and COM_CHG from logProtocolText.
QString logTypeText(quint8 logType)
{
    switch (logType) {
    case LogTypeRead:
        return QStringLiteral("READ");
    case LogTypeWrite:
        return QStringLiteral("WRITE");
    case LogTypeError:
        return QStringLiteral("ERROR");
    case LogTypeChangePortSettings:
        return QStringLiteral("PORT_CHG");
    case LogTypeDebugMessage:
        return QStringLiteral("DEBUG");
    default:
        return QStringLiteral("UNKNOWN(%1)").arg(logType);
    }
}

// The endings _S and _M tell slave from master. Codes 1, 8 and 21 all give MB_RTU_S, and 2, 7 and
// 20 all give MB_RTU_M, so a text cannot be turned back into its code. A new protocol needs a case
// here, or it shows as UNKNOWN with its number.
QString logProtocolText(quint8 logProtocol)
{
    switch (logProtocol) {
    case LogProtocolRaw:
        return QStringLiteral("RAW");
    case LogProtocolMODBUS_RTU_Slave:
    case LogProtocolZirUdu_Slave:
    case LogProtocolTarvix_Slave:
        return QStringLiteral("MB_RTU_S");
    case LogProtocolMODBUS_RTU_Master:
    case LogProtocolZirUdu_Master:
    case LogProtocolTarvix_Master:
        return QStringLiteral("MB_RTU_M");
    case LogProtocolMODBUS_ASCII_Slave:
        return QStringLiteral("MB_ASC_S");
    case LogProtocolMODBUS_ASCII_Master:
        return QStringLiteral("MB_ASC_M");
    case LogProtocolSerialStreamer_Master:
        return QStringLiteral("STREAM_M");
    case LogProtocolDGH_5251_Master:
        return QStringLiteral("DGH_5251_M");
    case LogProtocolDGH_5251_Slave:
        return QStringLiteral("DGH_5251_S");
    case LogProtocolMorningStarRD1_Master:
        return QStringLiteral("MS_RD1_M");
    case LogProtocolMorningStarRD1_Slave:
        return QStringLiteral("MS_RD1_S");
    case LogProtocolSerialWITS_L0_Master:
        return QStringLiteral("WITS_L0_M");
    case LogProtocolMODBUS_TCP_Slave:
        return QStringLiteral("MB_TCP_S");
    case LogProtocolMODBUS_TCP_Master:
        return QStringLiteral("MB_TCP_M");
    case LogProtocolModem_AT:
        return QStringLiteral("MDM_AT");
    case LogProtocolModem_PPP:
        return QStringLiteral("MDM_PPP");
    case LogProtocolWifi_Eth:
        return QStringLiteral("WIFI_ETH");
    case LogProtocolError:
        return QStringLiteral("ERROR");
    case LogProtocolPortSettings:
        return QStringLiteral("COM_CHG");
    case LogProtocolDebugMessage:
        return QStringLiteral("DEBUG");
    default: // 6 and 14 have no text of their own
        return QStringLiteral("UNKNOWN(%1)").arg(logProtocol);
    }
}
