// Builds RTU frames for the layer's tests.
#pragma once

#include "mbframe.h"

#include <QByteArray>

// The frame written as hex, with its CRC appended low byte first.
inline QByteArray withCrc(const QByteArray &hex)
{
    QByteArray bytes = QByteArray::fromHex(hex);
    const USHORT crc = mb_crc16(reinterpret_cast<const UCHAR *>(bytes.constData()), int(bytes.size()));
    bytes.append(char(crc & 0xFF));
    bytes.append(char(crc >> 8));
    return bytes;
}
