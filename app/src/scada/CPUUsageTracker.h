// How processor time divides into user, system and idle time over fixed windows, from the
// kernel's counters in "/proc/stat"; also the kernel's boot time.
#pragma once

#include <QObject>
#include <QString>
#include <QtGlobal>

class Clock;
class LogSink;

class CPUUsageTracker : public QObject
{
    Q_OBJECT

public:
    static constexpr int WindowCount = 10;

    // One reading of the aggregate "cpu " line and its neighbours.
    struct Sample {
        bool valid = false;
        qint64 user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
        qint64 guest = 0, guestNice = 0; // already counted in user and nice by the kernel
        qint64 further = 0;              // the last number after the tenth, if any
        qint64 contextSwitches = 0;
        qint32 processes = 0;
    };

    // Windows of 1 s, 5 s, 10 s, 1 min, 5 min, 1 h and 1 day (slots 7 to 9 unused), timed
    // by the clock's ticks from now. Lines go to the sink under "cpuTracker".
    explicit CPUUsageTracker(const Clock &clock, LogSink *log = nullptr, QObject *parent = nullptr);

    // Reads "/proc/stat" (through UnitPaths::procPath) once; sets the boot time. A sample
    // that could not be read is not valid.
    Sample getStats();
    // Parses the text of "/proc/stat"; the boot time goes to bootTime when the text has one.
    static Sample parseStats(const QByteArray &text, qint64 *bootTime);

    // Once per turn: false while less than 1 s has passed since window 0 last completed;
    // otherwise takes one sample, completes every window whose interval has passed and
    // answers true. A sample that could not be read completes nothing.
    bool update();

    // Percentages over the last completed period of a window (index clamped to 0..9,
    // unused slots fall back to the next lower one). All 0 before the window completed.
    // user = user + nice, idle = idle, system = the rest of the total; guest time, which
    // the kernel already counts in user and nice, stays out of the total.
    void getUsageHistory(float &user, float &system, float &idle, int window) const;

    qint64 bootTime64() const { return m_bootTime; }

    static void percentages(const Sample &previous, const Sample &current, float &user, float &system,
                            float &idle);

private:
    const Clock &m_clock;
    LogSink *m_log;
    qint64 m_bootTime = 0;
    qint64 m_windowStart[WindowCount];
    qint32 m_interval[WindowCount];
    Sample m_current[WindowCount];
    Sample m_previous[WindowCount];
};
