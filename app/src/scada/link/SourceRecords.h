// Records kept per source address of the desktop link, in a table of fixed capacity: once
// it is full, further addresses share one record, so no peer can grow the table or slip out
// of a bound by changing its address.
#pragma once

#include <QHash>
#include <QString>

template <typename Entry> class SourceRecords
{
public:
    explicit SourceRecords(int capacity) : m_capacity(capacity) {}

    // The record of the source, made when missing (the shared one when the table is full).
    Entry &at(const QString &source)
    {
        auto found = m_entries.find(source);
        if (found != m_entries.end())
            return found.value();
        if (m_entries.size() >= m_capacity)
            return m_shared;
        return m_entries[source];
    }

    // The record of the source, or null when it has none of its own and the table has room.
    const Entry *find(const QString &source) const
    {
        auto found = m_entries.constFind(source);
        if (found != m_entries.constEnd())
            return &found.value();
        return m_entries.size() >= m_capacity ? &m_shared : nullptr;
    }

    // Drops the records the test finds spent (the shared one is reset instead).
    template <typename Spent> void forget(Spent spent)
    {
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            if (spent(it.value()))
                it = m_entries.erase(it);
            else
                ++it;
        }
        if (spent(m_shared))
            m_shared = Entry();
    }

    int size() const { return int(m_entries.size()); }

private:
    int m_capacity;
    QHash<QString, Entry> m_entries;
    Entry m_shared;
};
