#include "LinkLogBudget.h"

bool LinkLogBudget::count(Window &window, int limit, quint32 now)
{
    if (!window.open || quint32(now - window.start) >= WindowMs) {
        window.open = true;
        window.start = now;
        window.lines = 0;
        window.leftOut = 0;
    }
    if (window.lines >= limit)
        return false;
    ++window.lines;
    return true;
}

bool LinkLogBudget::spent(const Window &window, int limit, quint32 now)
{
    return window.open && quint32(now - window.start) < WindowMs && window.lines >= limit;
}

bool LinkLogBudget::take(Account account, const QString &key, quint32 now)
{
    m_accounts.forget(
        [now](const Window &window) { return window.open && quint32(now - window.start) >= WindowMs; });
    const bool beforeLogin = account == Account::BeforeLogin;
    const QString &name = key;
    const int ownLimit = beforeLogin ? LinesPerSource : LinesPerUser;
    // A full table makes room from the accounts that hold no line back; when every one
    // does, the account is bound by the share of its kind alone.
    Window unrecorded;
    Window *kept =
        m_accounts.at(name, [now](const Window &window) { return !spent(window, window.limit, now); });
    Window &own = kept ? *kept : unrecorded;
    own.limit = ownLimit;
    // The account's own share first: a spent account does not use up everyone's.
    bool taken = !spent(own, ownLimit, now);
    if (taken && account != Account::Access)
        taken = count(beforeLogin ? m_beforeLogin : m_sessions,
                      beforeLogin ? LinesBeforeLogin : LinesInSessions, now);
    if (taken)
        taken = count(own, ownLimit, now);
    if (taken)
        return true;
    if (m_leftOut == 0) {
        m_reportStart = now;
        m_mostLeftOut = 0;
    }
    ++m_leftOut;
    ++own.leftOut;
    if (own.leftOut > m_mostLeftOut) {
        m_mostLeftOut = own.leftOut;
        m_mostFrom = name;
    }
    return false;
}

LinkLogBudget::Report LinkLogBudget::takeReport(quint32 now)
{
    Report report;
    if (m_leftOut == 0 || quint32(now - m_reportStart) < WindowMs)
        return report;
    report.leftOut = m_leftOut;
    report.mostFrom = m_mostFrom;
    m_leftOut = 0;
    m_mostFrom.clear();
    return report;
}
