// One record of a unit's batch stream: type, payload length (little-endian), payload.
#pragma once

#include <QtCore/QByteArray>

inline QByteArray batchRecord(quint8 type, const QByteArray &payload)
{
    QByteArray bytes;
    bytes.append(char(type));
    bytes.append(char(payload.size() & 0xFF));
    bytes.append(char((payload.size() >> 8) & 0xFF));
    return bytes + payload;
}
