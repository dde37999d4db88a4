// How many lines the desktop connections may put into the unit's message log and system
// data file: a few per source address before login and per user after it, each within a
// bound for all of them together, so no peer, logged in or not, can fill the log (which
// ends the run) or push the lines of who connected out of it. Lines left out are counted
// for one report line a minute.
#pragma once

#include "SourceRecords.h"

#include <QString>

class LinkLogBudget
{
public:
    static constexpr int Capacity = 256; // addresses and users with budgets of their own
    static constexpr quint32 WindowMs = 60000;
    static constexpr int LinesPerSource = 8;    // per window, one address before login
    static constexpr int LinesBeforeLogin = 40; // per window, every address together
    static constexpr int LinesPerUser = 60;     // per window, one session
    static constexpr int LinesInSessions = 120; // per window, every session together

    // Whose share a line takes; the key names the holder in the report ("user \"x\"",
    // "address a").
    enum class Account {
        BeforeLogin, // a connection that has not passed the gates, by address
        Session,     // a logged-in user, or an address that a unit without login lets in
        Access,      // a user's login and user-change lines, bound by the user's share only
    };

    LinkLogBudget() : m_accounts(Capacity) {}

    // Takes one line from the account's share (and the whole of its kind); false (the line
    // is counted as left out) when either is spent.
    bool take(Account account, const QString &key, quint32 now);

    struct Report {
        int leftOut = 0;  // lines left out in the minute reported; 0: nothing to report
        QString mostFrom; // the account that lost most ("user \"x\"" or "address a")
    };
    // Once a minute has passed since the first line left out: that minute's count (counting
    // starts again). Otherwise an empty report.
    Report takeReport(quint32 now);

private:
    struct Window {
        quint32 start = 0;
        int lines = 0;
        int leftOut = 0;
        bool open = false;
        int limit = 0; // lines per window of the account
    };
    // Counts a line in the window, opening a new one when the old has passed.
    static bool count(Window &window, int limit, quint32 now);
    static bool spent(const Window &window, int limit, quint32 now);

    SourceRecords<Window> m_accounts;
    Window m_beforeLogin;
    Window m_sessions;
    quint32 m_reportStart = 0;
    int m_leftOut = 0;
    QString m_mostFrom;
    int m_mostLeftOut = 0;
};
