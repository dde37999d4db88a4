// How many lines a connection that has not logged in may put into the unit's message log
// and system data file: a few per source address per minute, and a bound for all sources
// together, so a peer without a login can neither fill the log (which ends the run) nor
// push the lines of who connected out of it.
#pragma once

#include "SourceRecords.h"

#include <QString>

class PreLoginLogBudget
{
public:
    static constexpr int Capacity = 256;        // addresses with budgets of their own
    static constexpr quint32 WindowMs = 60000;
    static constexpr int LinesPerSource = 8;    // per window
    static constexpr int LinesInAll = 40;       // per window, every source together

    PreLoginLogBudget() : m_sources(Capacity) {}

    // Takes one line from the source's budget; false when it or the whole budget is spent.
    bool take(const QString &source, quint32 now);

private:
    struct Window {
        quint32 start = 0;
        int lines = 0;
        bool open = false;
    };
    // Counts a line in the window, opening a new one when the old has passed.
    static bool count(Window &window, int limit, quint32 now);

    SourceRecords<Window> m_sources;
    Window m_all;
};
