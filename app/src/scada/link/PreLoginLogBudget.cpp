/*
 * Grants a log line only when the source's own window and the window shared by every source both
 * have room, and counts it in both.
 */
#include "PreLoginLogBudget.h"

bool PreLoginLogBudget::count(Window &window, int limit, quint32 now)
{
    if (!window.open || quint32(now - window.start) >= WindowMs) {
        window.open = true;
        window.start = now;
        window.lines = 0;
    }
    if (window.lines >= limit)
        return false;
    ++window.lines;
    return true;
}

bool PreLoginLogBudget::take(const QString &source, quint32 now)
{
    m_sources.forget([now](const Window &window) { return window.open && quint32(now - window.start) >= WindowMs; });
    Window &own = m_sources.at(source);
    // The source's own budget first: a spent source does not use up everyone's.
    if (own.open && quint32(now - own.start) < WindowMs && own.lines >= LinesPerSource)
        return false;
    if (!count(m_all, LinesInAll, now))
        return false;
    // The check above left room in this window, so the count succeeds once the shared line is
    // taken.
    return count(own, LinesPerSource, now);
}
