// Little-endian, unaligned reads and writes of the numbers and texts in the unit's binary
// files (data files, templates, event captures), whatever the host's byte order.
#pragma once

#include <QByteArray>
#include <QtEndian>

#include <cstring>

namespace DataFileBytes
{

inline void putU8(char *p, quint8 v)
{
    *reinterpret_cast<uchar *>(p) = v;
}
inline void putU16(char *p, quint16 v)
{
    qToLittleEndian<quint16>(v, p);
}
inline void putI16(char *p, qint16 v)
{
    qToLittleEndian<qint16>(v, p);
}
inline void putU32(char *p, quint32 v)
{
    qToLittleEndian<quint32>(v, p);
}
inline void putI32(char *p, qint32 v)
{
    qToLittleEndian<qint32>(v, p);
}
inline void putF32(char *p, float v)
{
    qToLittleEndian<float>(v, p);
}
inline void putF64(char *p, double v)
{
    qToLittleEndian<double>(v, p);
}

inline quint8 getU8(const char *p)
{
    return *reinterpret_cast<const uchar *>(p);
}
inline qint8 getI8(const char *p)
{
    return qint8(*reinterpret_cast<const uchar *>(p));
}
inline quint16 getU16(const char *p)
{
    return qFromLittleEndian<quint16>(p);
}
inline qint16 getI16(const char *p)
{
    return qFromLittleEndian<qint16>(p);
}
inline quint32 getU32(const char *p)
{
    return qFromLittleEndian<quint32>(p);
}
inline qint32 getI32(const char *p)
{
    return qFromLittleEndian<qint32>(p);
}
inline float getF32(const char *p)
{
    return qFromLittleEndian<float>(p);
}
inline double getF64(const char *p)
{
    return qFromLittleEndian<double>(p);
}

// Zero-fills a text field of `size` bytes and copies at most size - 1 bytes of the text,
// so the field always ends in a zero.
inline void putText(char *p, int size, const QByteArray &text)
{
    std::memset(p, 0, size_t(size));
    const int n = qMin(int(text.size()), size - 1);
    if (n > 0)
        std::memcpy(p, text.constData(), size_t(n));
}

// The text of a zero-padded field of `size` bytes: up to the first zero, at most size - 1
// bytes (the last byte counts as a terminator whatever it holds).
inline QByteArray getText(const char *p, int size)
{
    int n = 0;
    while (n < size - 1 && p[n] != 0)
        ++n;
    return QByteArray(p, n);
}

} // namespace DataFileBytes
