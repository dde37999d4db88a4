// Entry types and protocols of the serial traffic log and their display texts, shared by the
// unit's port processes and the desktop's traffic log window.
#pragma once

#include <QString>
#include <QtGlobal>

// What an entry records.
enum LogType {
    LogTypeRead = 0,                 // bytes read from the port
    LogTypeWrite = 1,                // bytes written to the port
    LogTypeError = 253,              // an error text
    LogTypeChangePortSettings = 254, // the line settings changed
    LogTypeDebugMessage = 255,       // a debug text
};

// Which protocol the bytes belong to (several share a display text).
enum LogProtocol {
    LogProtocolRaw = 0,
    LogProtocolMODBUS_RTU_Slave = 1,
    LogProtocolMODBUS_RTU_Master = 2,
    LogProtocolMODBUS_ASCII_Slave = 3,
    LogProtocolMODBUS_ASCII_Master = 4,
    LogProtocolSerialStreamer_Master = 5,
    LogProtocolZirUdu_Master = 7,
    LogProtocolZirUdu_Slave = 8,
    LogProtocolDGH_5251_Master = 9,
    LogProtocolDGH_5251_Slave = 10,
    LogProtocolMorningStarRD1_Master = 11,
    LogProtocolMorningStarRD1_Slave = 12,
    LogProtocolSerialWITS_L0_Master = 13,
    LogProtocolSerialWITS_L0_Slave = 14,
    LogProtocolMODBUS_TCP_Slave = 15,
    LogProtocolMODBUS_TCP_Master = 16,
    LogProtocolModem_AT = 17,
    LogProtocolModem_PPP = 18,
    LogProtocolWifi_Eth = 19,
    LogProtocolTarvix_Master = 20,
    LogProtocolTarvix_Slave = 21,
    LogProtocolError = 253,
    LogProtocolPortSettings = 254,
    LogProtocolDebugMessage = 255,
};

QString logTypeText(quint8 logType);
QString logProtocolText(quint8 logProtocol);
