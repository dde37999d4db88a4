// Refused logins per source address: after a refusal, further responses from the same
// address are held back for a time that doubles with each refusal, whichever connection
// they come on, so reconnecting does not sidestep the delay. Other addresses are not held.
// Beyond that, all addresses together have a bound on the wrong passwords checked per
// minute: once it is reached, no password from an address that had a refused login in the
// last ten minutes is checked until the minute has passed, so many guessing addresses cannot
// guess faster than one, while an address without a recent refusal has its login checked.
// The refusals of each minute are counted for one log line. A full table makes room from the
// records held no longer, so a new address never takes over a held one; the recent refusal
// of a record it drops (or of an address it has no room for) goes to a summary of fixed size
// (RefusalSummary.h), so the bound holds for any number of addresses. Only while the table
// drops such records can the summary take an address without a recent refusal for one.
#pragma once

#include "RefusalSummary.h"
#include "SourceRecords.h"

#include <QString>

class LoginGuard
{
public:
    static constexpr int Capacity = 4096;        // addresses with records of their own
    static constexpr int FreeRefusals = 1;       // refusals before the first hold
    static constexpr quint32 FirstHoldMs = 1000; // then 2, 4, 8 and 16 s
    static constexpr int HoldDoublings = 4;
    static constexpr quint32 ForgetAfterMs = 10 * 60 * 1000; // quiet time that clears a record

    LoginGuard() : m_records(Capacity) {}

    // Whether a response from the source is held back at the tick.
    bool held(const QString &source, quint32 now) const;
    // Counts a refused response from the source; the milliseconds it is now held (0: none).
    quint32 noteRefusal(const QString &source, quint32 now);

    static constexpr int ChecksPerMinute = 30; // wrong passwords checked, all addresses together
    static constexpr quint32 MinuteMs = 60000;
    // Whether the source had a refused login within the last ten minutes: its record says so,
    // or the summary of the records dropped (see RefusalSummary.h for its chance of a wrong yes).
    bool recentlyRefused(const QString &source, quint32 now) const;
    // Whether a password from the source may be checked now: false only for a source with a
    // recent refusal once the minute's wrong ones reach the bound.
    bool mayCheck(const QString &source, quint32 now);
    // Counts a wrong password against the minute's bound.
    void countWrongPassword(quint32 now);
    // Counts a refused response (held, beyond the bound or a wrong password) for the report.
    void countRefused(quint32 now);
    // Once a minute has passed since the first refusal counted: the refusals of that minute
    // (counting starts again); otherwise 0.
    int takeMinuteReport(quint32 now);
    // Addresses with records of their own.
    int recordCount() const { return m_records.size(); }
    // Addresses whose recent refusal the summary keeps for the table.
    int summarized(quint32 now) const { return m_summary.noted(now); }

private:
    struct Record {
        int refusals = 0;
        quint32 lastRefusal = 0;
        quint32 holdUntil = 0;
    };
    static bool isHeld(const Record &record, quint32 now);
    void forgetQuiet(quint32 now);
    bool boundSpent(quint32 now);

    SourceRecords<Record> m_records;
    RefusalSummary m_summary;
    quint32 m_checkWindowStart = 0;
    int m_checks = 0;
    bool m_checkWindowOpen = false;
    quint32 m_reportStart = 0;
    int m_refused = 0;
};
