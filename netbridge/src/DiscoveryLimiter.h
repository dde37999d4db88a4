// The rate at which unit discovery answers: at most so many searches per source address a
// second and so many a second in all; the rest are dropped and counted, for one log line a
// minute. The bounds are the unit options "discoveryPerSource" and "discoveryPerSecond".
#pragma once

#include <QHash>
#include <QString>
#include <QtGlobal>

#include <deque>

class DiscoveryLimiter
{
public:
    static constexpr int PerSource = 1;  // answers per source address a second
    static constexpr int PerSecond = 20; // answers a second in all
    static constexpr qint64 WindowMs = 1000;
    static constexpr qint64 ReportMs = 60000;
    static constexpr int SourcesKept = 1024; // addresses remembered at most

    DiscoveryLimiter(int perSource = PerSource, int perSecond = PerSecond);
    // The bounds from the unit's options file (the defaults where it names none or a bad one).
    static DiscoveryLimiter fromOptions();

    // Whether a search from the source (an IPv4 address) may be answered at the tick; a
    // search that may not is counted as dropped.
    bool admit(quint32 source, qint64 nowMs);
    // Once a minute has passed since the first drop counted: the drops of that minute
    // (counting starts again); otherwise 0.
    int takeMinuteReport(qint64 nowMs);

    int perSource() const { return m_perSource; }
    int perSecond() const { return m_perSecond; }

private:
    static void expire(std::deque<qint64> &times, qint64 nowMs);

    int m_perSource;
    int m_perSecond;
    std::deque<qint64> m_answered;                 // the last second's answers
    QHash<quint32, std::deque<qint64>> m_bySource; // the same per source address
    int m_dropped = 0;
    qint64 m_reportStart = 0;
};
