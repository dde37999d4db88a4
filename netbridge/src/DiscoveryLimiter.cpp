/*
 * Limits answers with a sliding window: each admitted search leaves its time in one list for all
 * sources and in one for its own source, and a search passes only while both lists, cleared of
 * times 1000 ms old or older, are below their bounds. A refused search leaves no time behind, only
 * a count that takeMinuteReport hands out and resets. Ticks must not run backwards, because expiry
 * looks only at the front of a list.
 */
#include "DiscoveryLimiter.h"

#include "UnitOptions.h"

DiscoveryLimiter::DiscoveryLimiter(int perSource, int perSecond)
    : m_perSource(qMax(1, perSource)), m_perSecond(qMax(1, perSecond))
{
}

DiscoveryLimiter DiscoveryLimiter::fromOptions()
{
    return DiscoveryLimiter(UnitOptions::number("discoveryPerSource", PerSource, 1, 10000),
                            UnitOptions::number("discoveryPerSecond", PerSecond, 1, 10000));
}

void DiscoveryLimiter::expire(std::deque<qint64> &times, qint64 nowMs)
{
    while (!times.empty() && nowMs - times.front() >= WindowMs)
        times.pop_front();
}

bool DiscoveryLimiter::admit(quint32 source, qint64 nowMs)
{
    expire(m_answered, nowMs);
    // Only a full table is walked, to erase sources with no answer in the last second; a source
    // still in it is judged by its own list below.
    if (m_bySource.size() >= SourcesKept) {
        for (auto it = m_bySource.begin(); it != m_bySource.end();) {
            expire(it.value(), nowMs);
            it = it.value().empty() ? m_bySource.erase(it) : std::next(it);
        }
    }
    bool allowed = int(m_answered.size()) < m_perSecond;
    std::deque<qint64> *ofSource = nullptr;
    if (allowed) {
        auto found = m_bySource.find(source);
        if (found == m_bySource.end() && m_bySource.size() >= SourcesKept)
            allowed = false; // too many addresses answered within the second: drop
        else {
            ofSource = &m_bySource[source];
            expire(*ofSource, nowMs);
            allowed = int(ofSource->size()) < m_perSource;
        }
    }
    if (!allowed) {
        if (m_dropped == 0)
            m_reportStart = nowMs;
        ++m_dropped;
        return false;
    }
    m_answered.push_back(nowMs);
    ofSource->push_back(nowMs);
    return true;
}

int DiscoveryLimiter::takeMinuteReport(qint64 nowMs)
{
    if (m_dropped == 0 || nowMs - m_reportStart < ReportMs)
        return 0;
    const int dropped = m_dropped;
    m_dropped = 0;
    return dropped;
}
