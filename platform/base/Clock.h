// The one source of wall time and slice ticks. Production code asks the clock it was
// given; tests hand in a ManualClock and move time without sleeping.
#pragma once

#include <QDateTime>
#include <QtGlobal>

class Clock
{
public:
    virtual ~Clock() = default;

    // Wall-clock time (local time zone of the unit).
    virtual QDateTime now() const = 0;

    // Monotonic milliseconds, the unit of every slice and timeout.
    virtual qint64 ticks() const = 0;

    // Whole seconds since the epoch of now(), without its local-time conversion.
    virtual qint64 secondsSinceEpoch() const { return now().toSecsSinceEpoch(); }

    // The machine's own clocks.
    static Clock &system();
};

// A clock that moves only when told to.
class ManualClock : public Clock
{
public:
    explicit ManualClock(const QDateTime &start = QDateTime(QDate(2026, 1, 1), QTime(0, 0)),
                         qint64 startTicks = 1000)
        : m_now(start), m_ticks(startTicks)
    {
    }

    QDateTime now() const override { return m_now; }
    qint64 ticks() const override { return m_ticks; }

    // Moves both wall time and ticks forward.
    void advance(qint64 milliseconds)
    {
        m_now = m_now.addMSecs(milliseconds);
        m_ticks += milliseconds;
    }

    // Sets the wall time alone (a clock jump); ticks keep going forward only.
    void setNow(const QDateTime &now) { m_now = now; }

private:
    QDateTime m_now;
    qint64 m_ticks;
};
