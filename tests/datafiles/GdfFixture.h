// Small data files for the converter tests, written byte by byte (not through the data
// library) so that the tests check the readers against the format itself.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstring>
#include <initializer_list>

class GdfBytes
{
public:
    // version, creation time, source name; entries: (id, record length, name).
    GdfBytes(quint32 version, quint32 created, std::initializer_list<std::pair<int, int>> entries = {})
    {
        m_bytes = QByteArray(80 + 1024 * int(entries.size()), '\0');
        put32(0, version);
        put32(4, created);
        put32(8, quint32(m_bytes.size()));
        std::memcpy(m_bytes.data() + 12, "test", 4);
        put32(76, quint32(entries.size()));
        int i = 0;
        for (auto [id, length] : entries) {
            const int base = 80 + 1024 * i++;
            m_bytes[base + 31] = char(id);
            m_bytes[base + 32] = char(length);
        }
    }
    // Adds a field to entry `index`: name, value type, width; the record length grows.
    GdfBytes &field(int index, const char *name, quint8 type, quint8 width)
    {
        const int base = 80 + 1024 * index;
        const int n = quint8(m_bytes[base + 33]);
        std::memcpy(m_bytes.data() + base + 34 + 16 * n, name, std::strlen(name));
        m_bytes[base + 914 + n] = char(type);
        m_bytes[base + 969 + n] = char(width);
        m_bytes[base + 33] = char(n + 1);
        return *this;
    }
    GdfBytes &u8(quint8 v)
    {
        m_bytes.append(char(v));
        return *this;
    }
    GdfBytes &u16(quint16 v) { return raw(&v, 2); }
    GdfBytes &u32(quint32 v) { return raw(&v, 4); }
    GdfBytes &i32(qint32 v) { return raw(&v, 4); }
    GdfBytes &f32(float v) { return raw(&v, 4); }
    GdfBytes &zeros(int n)
    {
        m_bytes.append(QByteArray(n, '\0'));
        return *this;
    }
    GdfBytes &text(const QByteArray &t)
    {
        m_bytes.append(t);
        return *this;
    }
    GdfBytes &time(quint32 t) { return u8(1).u32(t); }
    GdfBytes &step(qint8 s) { return u8(2).u8(quint8(s)); }
    const QByteArray &bytes() const { return m_bytes; }
    bool save(const QString &path) const
    {
        QDir().mkpath(path.left(path.lastIndexOf(QLatin1Char('/'))));
        QFile f(path);
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(m_bytes) == m_bytes.size();
    }

private:
    GdfBytes &raw(const void *p, int n)
    {
        m_bytes.append(static_cast<const char *>(p), n);
        return *this;
    }
    void put32(int at, quint32 v) { std::memcpy(m_bytes.data() + at, &v, 4); }
    QByteArray m_bytes;
};
