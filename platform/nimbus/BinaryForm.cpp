// Big-endian, length-prefixed fields.
#include "BinaryForm.h"

#include <QtCore/QStringDecoder>

namespace BinaryForm
{
void Writer::u16(quint16 value)
{
    m_bytes.append(char(value >> 8));
    m_bytes.append(char(value & 0xFF));
}

void Writer::u32(quint32 value)
{
    u16(quint16(value >> 16));
    u16(quint16(value & 0xFFFF));
}

// Accepts exactly 32 digits or lower-case letters a to f. Upper-case digits are refused, so the
// same hash has only one accepted spelling.
bool isMd5Text(const QString &text)
{
    if (text.size() != 32)
        return false;
    for (QChar c : text) {
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
              (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    }
    return true;
}

// The size is checked before anything is appended, so a refused value leaves no stray length
// prefix in the output.
bool Writer::bytes(const QByteArray &value)
{
    if (value.size() > 0xFFFF)
        return false;
    u16(quint16(value.size()));
    m_bytes.append(value);
    return true;
}

// Keeps only the first failure, with the position where it happened. Returning false lets callers
// fail in one statement.
bool Reader::fail(const QString &why)
{
    if (!m_failed) {
        m_failed = true;
        m_error = QStringLiteral("%1 at byte %2").arg(why).arg(m_position);
    }
    return false;
}

// Comparing with the remaining bytes avoids adding count to the position, which could overflow.
// After one failure every later read is refused too.
bool Reader::take(int count)
{
    if (m_failed)
        return false;
    if (count < 0 || count > m_bytes.size() - m_position)
        return fail(QStringLiteral("truncated"));
    return true;
}

bool Reader::u8(quint8 *value)
{
    if (!take(1))
        return false;
    *value = quint8(m_bytes.at(m_position));
    m_position += 1;
    return true;
}

// The casts to quint8 stop sign extension: with a signed char, the bytes 0x01 0xFF would otherwise
// combine to 0xFFFF instead of 0x01FF.
bool Reader::u16(quint16 *value)
{
    if (!take(2))
        return false;
    *value = quint16(quint8(m_bytes.at(m_position)) << 8 | quint8(m_bytes.at(m_position + 1)));
    m_position += 2;
    return true;
}

bool Reader::u32(quint32 *value)
{
    quint16 high = 0, low = 0;
    if (!u16(&high) || !u16(&low))
        return false;
    *value = quint32(high) << 16 | low;
    return true;
}

bool Reader::raw(QByteArray *value, int length)
{
    if (!take(length))
        return false;
    *value = m_bytes.mid(m_position, length);
    m_position += length;
    return true;
}

bool Reader::bytes(QByteArray *value, int maxLength)
{
    quint16 length = 0;
    if (!u16(&length))
        return false;
    if (length > maxLength) {
        // Steps back over the prefix so that the error names the byte where the field starts.
        m_position -= 2;
        return fail(QStringLiteral("field of %1 bytes exceeds its limit of %2").arg(length).arg(maxLength));
    }
    return raw(value, length);
}

bool Reader::text(QString *value, int maxLength)
{
    QByteArray utf8;
    if (!bytes(&utf8, maxLength))
        return false;
    // maxLength has counted UTF-8 bytes, not characters. Stateless makes a sequence cut off at the
    // end an error instead of waiting for more input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder.decode(utf8);
    if (decoder.hasError() || decoded.contains(QChar(0xFEFF)) || decoded.contains(QChar(0)))
        return fail(QStringLiteral("text is not valid UTF-8"));
    *value = decoded;
    return true;
}
} // namespace BinaryForm
