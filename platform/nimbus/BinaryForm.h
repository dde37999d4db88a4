// Big-endian, length-prefixed fields of the identity library's stored forms. The reader checks
// every length against what is left and fails for good at the first field that does not fit.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

namespace BinaryForm
{
// 32 lowercase hex digits: the form of every identity key.
bool isMd5Text(const QString &text);

class Writer
{
public:
    void u8(quint8 value) { m_bytes.append(char(value)); }
    void u16(quint16 value);
    void u32(quint32 value);
    // u16 length, then the bytes; false (nothing written) when longer than 65535.
    bool bytes(const QByteArray &value);
    bool text(const QString &value) { return bytes(value.toUtf8()); }
    void raw(const QByteArray &value) { m_bytes.append(value); }
    const QByteArray &result() const { return m_bytes; }

private:
    QByteArray m_bytes;
};

class Reader
{
public:
    explicit Reader(const QByteArray &bytes) : m_bytes(bytes) {}
    bool u8(quint8 *value);
    bool u16(quint16 *value);
    bool u32(quint32 *value);
    // u16 length (at most maxLength), then the bytes.
    bool bytes(QByteArray *value, int maxLength);
    // Like bytes(), and the bytes must be valid UTF-8.
    bool text(QString *value, int maxLength);
    bool raw(QByteArray *value, int length);
    bool atEnd() const { return m_position == m_bytes.size(); }
    int position() const { return m_position; }
    bool failed() const { return m_failed; }
    // Why reading stopped; empty while nothing failed.
    QString error() const { return m_error; }
    bool fail(const QString &why);

private:
    bool take(int count);

    const QByteArray &m_bytes;
    int m_position = 0;
    bool m_failed = false;
    QString m_error;
};
} // namespace BinaryForm
