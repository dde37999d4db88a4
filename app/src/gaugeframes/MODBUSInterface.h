// Byte operations of the MODBUS-shaped line protocols: the pairwise byte swap and the
// CRC-16/MODBUS every gauge family and the line's commands use.
#pragma once

#include <QtGlobal>

class MODBUSInterface
{
public:
    // Copies length bytes two at a time with the two bytes of each pair exchanged.
    static unsigned char *swapCopy(unsigned char *dst, const unsigned char *src, int length);
    // CRC-16/MODBUS (reflected 0xA001, table-driven, no final XOR) of length bytes from
    // initial (0xFFFF for the protocol). Its low byte goes on the wire first.
    static quint16 calcCRC(const unsigned char *data, quint16 length, quint16 initial = 0xFFFF);
};
