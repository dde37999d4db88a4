// Test helpers that assemble desktop link frames byte by byte, independently of Message.
#pragma once

#include <QtCore/QByteArray>

#include <cstdint>

namespace framebytes
{

inline void u8(QByteArray &b, uint32_t v)
{
    b.append(char(v & 0xFF));
}
inline void u16(QByteArray &b, uint32_t v)
{
    u8(b, v);
    u8(b, v >> 8);
}
inline void u32(QByteArray &b, uint32_t v)
{
    u16(b, v);
    u16(b, v >> 16);
}

// Wraps a body (command, format, fields) in the length and the two check bytes.
inline QByteArray seal(const QByteArray &body)
{
    QByteArray frame;
    u16(frame, uint32_t(body.size() + 4));
    frame.append(body);
    uint32_t sum = 0;
    for (char c : frame)
        sum += uint8_t(c);
    u8(frame, sum);
    u8(frame, ~sum);
    return frame;
}

// Recomputes the check bytes of a frame whose inner bytes were altered on purpose.
inline QByteArray reseal(QByteArray frame)
{
    uint32_t sum = 0;
    for (int i = 0; i < frame.size() - 2; ++i)
        sum += uint8_t(frame[i]);
    frame[frame.size() - 2] = char(sum & 0xFF);
    frame[frame.size() - 1] = char(~sum & 0xFF);
    return frame;
}

// Body start: command and format letters with their terminator.
inline QByteArray head(uint32_t command, const char *format)
{
    QByteArray b;
    u32(b, command);
    b.append(format);
    u8(b, 0);
    return b;
}

} // namespace framebytes
