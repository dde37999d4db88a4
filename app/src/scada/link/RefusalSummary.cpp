/*
 * Remembers refused addresses as bits in a fixed set of minute tables, without storing the
 * addresses. note() picks the table of the refusal's own minute through minuteFor() and sets the
 * bits that probes() derives from the address; contains() derives the same bits and looks for them
 * in each live table. The key must stay the same for the object's life, or earlier notes would no
 * longer be found.
 */
#include "RefusalSummary.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QtEndian>

RefusalSummary::RefusalSummary() : m_key(32, '\0')
{
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(m_key.data()), m_key.size() / 4);
}

RefusalSummary::RefusalSummary(const QByteArray &key) : m_key(key) {}

std::array<quint32, RefusalSummary::Probes> RefusalSummary::probes(const QString &source) const
{
    static_assert(Probes * 4 <= 32, "a SHA-256 digest holds the probes");
    // The digest's first 16 bytes give four numbers; 2^32 is a multiple of 2^20, so the remainder
    // favours no bit.
    const QByteArray digest =
        QMessageAuthenticationCode::hash(source.toUtf8(), m_key, QCryptographicHash::Sha256);
    std::array<quint32, Probes> found{};
    for (int i = 0; i < Probes; ++i)
        found[size_t(i)] = qFromLittleEndian<quint32>(digest.constData() + 4 * i) % quint32(BitsPerMinute);
    return found;
}

bool RefusalSummary::live(const Minute &minute, quint32 now)
{
    // Counted from the minute's start: a note in its last millisecond still needs ten full
    // minutes, hence the eleventh.
    return minute.used && quint32(now - minute.start) < KeptMs + MinuteMs;
}

RefusalSummary::Minute *RefusalSummary::minuteFor(quint32 at, quint32 now)
{
    // Tick 125000 belongs to the table that starts at 120000.
    const quint32 start = at - at % MinuteMs;
    Minute *free = nullptr;
    Minute *oldest = nullptr;
    for (Minute &minute : m_minutes) {
        if (live(minute, now)) {
            if (minute.start == start)
                return &minute;
            if (!oldest || quint32(now - minute.start) > quint32(now - oldest->start))
                oldest = &minute;
        } else if (!free) {
            free = &minute;
        }
    }
    // Every table is live only where the ticks wrap and the minutes' grid shifts: the oldest
    // table, the first to end, gives way.
    Minute *taken = free ? free : oldest;
    taken->start = start;
    taken->used = true;
    taken->noted = 0;
    taken->bits.assign(size_t(BitsPerMinute / 64), 0);
    return taken;
}

void RefusalSummary::note(const QString &source, quint32 at, quint32 now)
{
    if (quint32(now - at) > KeptMs)
        return;
    Minute *minute = minuteFor(at, now);
    for (quint32 bit : probes(source))
        minute->bits[bit / 64] |= quint64(1) << (bit % 64);
    ++minute->noted;
}

bool RefusalSummary::contains(const QString &source, quint32 now) const
{
    bool any = false;
    for (const Minute &minute : m_minutes)
        any = any || live(minute, now);
    if (!any)
        return false;
    const std::array<quint32, Probes> bits = probes(source);
    for (const Minute &minute : m_minutes) {
        if (!live(minute, now))
            continue;
        bool all = true;
        for (quint32 bit : bits)
            all = all && (minute.bits[bit / 64] >> (bit % 64) & 1) != 0;
        // The bits must all be set in one minute's table; bits spread over two minutes do not make
        // a match.
        if (all)
            return true;
    }
    return false;
}

int RefusalSummary::noted(quint32 now) const
{
    int count = 0;
    for (const Minute &minute : m_minutes)
        count += live(minute, now) ? minute.noted : 0;
    return count;
}
