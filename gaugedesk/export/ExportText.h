#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

// The CSV text waiting to be written: a growing buffer that numbers are formatted into
// in place.
class ExportText
{
public:
    // The place for up to n more bytes; commit() counts the ones written.
    char *room(size_t n)
    {
        if (m_size + n > m_capacity)
            grow(m_size + n);
        return m_bytes.get() + m_size;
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
    const char *data() const { return m_bytes.get(); }
    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    void clear() { m_size = 0; }
    // Storage for at least n bytes in all, taken at once rather than grown by doubling.
    void reserve(size_t n)
    {
        if (n > m_capacity)
            grow(n);
    }
    // Trades contents and storage with other.
    void swap(ExportText &other)
    {
        m_bytes.swap(other.m_bytes);
        std::swap(m_size, other.m_size);
        std::swap(m_capacity, other.m_capacity);
    }

private:
    // Larger storage, the text kept; the new part is not cleared (only what was written is read).
    void grow(size_t least)
    {
        const size_t capacity = std::max(m_capacity * 2, least + 4096);
        std::unique_ptr<char[]> bytes(new char[capacity]);
        if (m_size > 0)
            std::memcpy(bytes.get(), m_bytes.get(), m_size);
        m_bytes = std::move(bytes);
        m_capacity = capacity;
    }

    std::unique_ptr<char[]> m_bytes;
    size_t m_size = 0, m_capacity = 0;
};
