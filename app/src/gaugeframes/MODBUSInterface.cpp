// The MODBUS CRC table and the byte swap.
#include "MODBUSInterface.h"

#include <array>

namespace
{
// Computes the MODBUS CRC one byte at a time through a 256-entry table and exchanges the bytes of
// 16-bit words. The table is built bit by bit on the first calcCRC call and kept for later calls.
std::array<quint16, 256> makeCrcTable()
{
    std::array<quint16, 256> table{};
    for (int i = 0; i < 256; ++i) {
        quint16 crc = static_cast<quint16>(i);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<quint16>((crc >> 1) ^ 0xA001) : static_cast<quint16>(crc >> 1);
        table[size_t(i)] = crc;
    }
    return table;
}
} // namespace

unsigned char *MODBUSInterface::swapCopy(unsigned char *dst, const unsigned char *src, int length)
{
    // An odd last byte is not copied: length 5 writes bytes 0 to 3.
    for (int i = 0; i + 1 < length; i += 2) {
        // Held in a local so that dst may be the same buffer as src.
        const unsigned char first = src[i];
        dst[i] = src[i + 1];
        dst[i + 1] = first;
    }
    return dst;
}

quint16 MODBUSInterface::calcCRC(const unsigned char *data, quint16 length, quint16 initial)
{
    static const std::array<quint16, 256> table = makeCrcTable();
    quint16 crc = initial;
    for (int i = 0; i < length; ++i)
        crc = static_cast<quint16>((crc >> 8) ^ table[(crc ^ data[i]) & 0xFF]);
    return crc;
}
