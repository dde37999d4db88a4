/*
 * Holds back further tries from an address after refused logins, and bounds the wrong passwords
 * checked per minute over all addresses. noteRefusal() writes the table that held() and
 * recentlyRefused() read, the latter also asking the summary of dropped records. mayCheck() joins
 * that answer with the minute's count, which countWrongPassword() feeds. Ticks are compared by
 * their 32-bit difference, so the comparisons hold when the counter wraps.
 */
#include "LoginGuard.h"

#include <QtGlobal>

bool LoginGuard::isHeld(const Record &record, quint32 now)
{
    return record.refusals > FreeRefusals && qint32(record.holdUntil - now) > 0;
}

bool LoginGuard::held(const QString &source, quint32 now) const
{
    const Record *record = m_records.find(source);
    return record && isHeld(*record, now);
}

quint32 LoginGuard::noteRefusal(const QString &source, quint32 now)
{
    forgetQuiet(now);
    // Room is made from records no longer held; an address never shares another's record,
    // and the summary keeps the recent refusal of a record dropped.
    Record *record = m_records.at(
        source, [now](const Record &kept) { return !isHeld(kept, now); },
        [this, now](const QString &dropped, const Record &kept) {
            if (kept.refusals > 0)
                m_summary.note(dropped, kept.lastRefusal, now);
        });
    if (!record) {
        m_summary.note(source, now, now); // every record is held: the summary alone keeps it
        return 0;
    }
    ++record->refusals;
    record->lastRefusal = now;
    if (record->refusals <= FreeRefusals)
        return 0;
    // The second refusal shifts by 0 and holds 1000 ms, the third 2000 ms; from the sixth on the
    // shift stays at 4 and the hold at 16000 ms.
    const quint32 hold = FirstHoldMs << qMin(record->refusals - FreeRefusals - 1, HoldDoublings);
    record->holdUntil = now + hold;
    return hold;
}

void LoginGuard::forgetQuiet(quint32 now)
{
    m_records.forget([now](const Record &record) {
        return record.refusals > 0 && quint32(now - record.lastRefusal) > ForgetAfterMs;
    });
}

bool LoginGuard::recentlyRefused(const QString &source, quint32 now) const
{
    const Record *record = m_records.find(source);
    if (record && record->refusals > 0 && quint32(now - record->lastRefusal) <= ForgetAfterMs)
        return true;
    return m_summary.contains(source, now);
}

bool LoginGuard::mayCheck(const QString &source, quint32 now)
{
    return !boundSpent(now) || !recentlyRefused(source, now);
}

bool LoginGuard::boundSpent(quint32 now)
{
    // The minute starts with the first wrong password counted, not on a fixed grid; once it is
    // closed here, the next one counted opens another.
    if (m_checkWindowOpen && quint32(now - m_checkWindowStart) >= MinuteMs) {
        m_checkWindowOpen = false;
        m_checks = 0;
    }
    return m_checks >= ChecksPerMinute;
}

void LoginGuard::countWrongPassword(quint32 now)
{
    if (boundSpent(now))
        return;
    if (!m_checkWindowOpen) {
        m_checkWindowOpen = true;
        m_checkWindowStart = now;
    }
    ++m_checks;
}

void LoginGuard::countRefused(quint32 now)
{
    if (m_refused == 0)
        m_reportStart = now;
    ++m_refused;
}

int LoginGuard::takeMinuteReport(quint32 now)
{
    if (m_refused == 0 || quint32(now - m_reportStart) < MinuteMs)
        return 0;
    const int refused = m_refused;
    m_refused = 0;
    return refused;
}
