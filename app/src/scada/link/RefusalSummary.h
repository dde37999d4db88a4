// A summary of fixed size of the addresses that had a refused login lately, for those the
// guard's table no longer holds. Each minute has a table of bits; an address noted in a
// minute sets Probes bits of that minute's table, chosen by a keyed hash whose key comes from
// the system's cryptographic random source, so a peer cannot aim its addresses at another's
// bits. An address noted within the last ten minutes is always found (up to eleven: a minute
// table lives whole); an address never noted is found by chance only, at about
// (1 - e^(-Probes * n / BitsPerMinute))^Probes for each minute in which n addresses were noted.
// The tables take memory from the first note on, and no more after it.
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <array>
#include <vector>

class RefusalSummary
{
public:
    static constexpr quint32 MinuteMs = 60000;
    static constexpr quint32 KeptMs = 10 * MinuteMs; // a note counts this long at least
    static constexpr int Minutes = 12;               // the kept minutes, the running one and a spare
    static constexpr int BitsPerMinute = 1 << 20;
    static constexpr int Probes = 4;

    RefusalSummary(); // a key from the system's cryptographic random source
    explicit RefusalSummary(const QByteArray &key);

    // Notes that the source had a refused login at the tick `at` (not after `now`); a refusal
    // older than KeptMs is not noted.
    void note(const QString &source, quint32 at, quint32 now);
    // Whether the source was noted within the last KeptMs (or by chance, see above).
    bool contains(const QString &source, quint32 now) const;
    // Addresses noted in the minutes that still count.
    int noted(quint32 now) const;

private:
    struct Minute {
        quint32 start = 0; // tick the minute begins at
        bool used = false;
        int noted = 0;
        std::vector<quint64> bits;
    };
    std::array<quint32, Probes> probes(const QString &source) const;
    static bool live(const Minute &minute, quint32 now);
    Minute *minuteFor(quint32 at, quint32 now);

    QByteArray m_key;
    std::array<Minute, Minutes> m_minutes;
};
