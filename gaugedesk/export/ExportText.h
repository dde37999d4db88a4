#pragma once

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

// The CSV text waiting to be written: a growing buffer that numbers are formatted into
// in place.
class ExportText
{
public:
    // The place for up to n more bytes; commit() counts the ones written.
    char *room(size_t n)
    {
        if (m_size + n > m_bytes.size())
            m_bytes.resize(std::max(m_bytes.size() * 2, m_size + n + 4096));
        return m_bytes.data() + m_size;
    }
    void commit(size_t n) { m_size += n; }
    void append(const char *bytes, size_t n)
    {
        std::memcpy(room(n), bytes, n);
        m_size += n;
    }
    void append(const char *text) { append(text, std::strlen(text)); }
    void assign(const char *bytes, size_t n)
    {
        m_size = 0;
        append(bytes, n);
    }
    ExportText &operator+=(char c)
    {
        *room(1) = c;
        ++m_size;
        return *this;
    }
    const char *data() const { return m_bytes.data(); }
    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    void clear() { m_size = 0; }
    // Trades contents and storage with other.
    void swap(ExportText &other)
    {
        m_bytes.swap(other.m_bytes);
        std::swap(m_size, other.m_size);
    }

private:
    std::vector<char> m_bytes;
    size_t m_size = 0;
};
