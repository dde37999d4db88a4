// Records kept per source address (or user) of the desktop link, in a table of fixed
// capacity, so no peer can grow the table by changing its address. Once it is full, the
// record made or used longest ago among those that hold nothing back now makes room for a
// new one, and is handed to the owner's callback as it goes (what it still knew of the past,
// the owner keeps elsewhere); while every record still holds something back, a new source
// gets no record and is judged as one without. No source ever shares another's record.
#pragma once

#include <QHash>
#include <QString>
#include <QtGlobal>

template <typename Entry> class SourceRecords
{
public:
    explicit SourceRecords(int capacity) : m_capacity(capacity) {}

    // The record of the source, made when missing; null when the table is full and the
    // test finds that every record still holds something back. A record dropped to make
    // room is first given to dropped(source, entry).
    template <typename HoldsNothing> Entry *at(const QString &source, HoldsNothing holdsNothing)
    {
        return at(source, holdsNothing, [](const QString &, const Entry &) {});
    }
    template <typename HoldsNothing, typename Dropped>
    Entry *at(const QString &source, HoldsNothing holdsNothing, Dropped dropped)
    {
        auto found = m_entries.find(source);
        if (found != m_entries.end()) {
            found->used = ++m_uses;
            return &found->entry;
        }
        if (m_entries.size() >= m_capacity) {
            auto oldest = m_entries.end();
            for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
                if ((oldest == m_entries.end() || it->used < oldest->used) && holdsNothing(it->entry))
                    oldest = it;
            }
            if (oldest == m_entries.end())
                return nullptr;
            dropped(oldest.key(), oldest->entry);
            m_entries.erase(oldest);
        }
        Slot &made = m_entries[source];
        made.used = ++m_uses;
        return &made.entry;
    }

    // The record of the source, or null when it has none of its own.
    const Entry *find(const QString &source) const
    {
        auto found = m_entries.constFind(source);
        return found != m_entries.constEnd() ? &found->entry : nullptr;
    }

    // Drops the records the test finds spent.
    template <typename Spent> void forget(Spent spent)
    {
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            if (spent(it->entry))
                it = m_entries.erase(it);
            else
                ++it;
        }
    }

    int size() const { return int(m_entries.size()); }
    int capacity() const { return m_capacity; }

private:
    struct Slot {
        Entry entry;
        quint64 used = 0;
    };
    int m_capacity;
    QHash<QString, Slot> m_entries;
    quint64 m_uses = 0;
};
