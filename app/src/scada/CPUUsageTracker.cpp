// Processor usage windows from "/proc/stat".
#include "CPUUsageTracker.h"

#include "Clock.h"
#include "LogSink.h"
#include "UnitPaths.h"

#include <QFile>
#include <QList>

namespace
{

// Turns the kernel's running processor counters into user, system and idle shares over fixed time
// windows. Each update takes one reading and gives it to the windows that are due; a window keeps
// its last two readings, and the shares come from the difference between them. The table holds the
// window lengths in milliseconds, shortest first. Slots with -1 are unused and have to stay last,
// because the update loop stops at the first one.
const qint32 kIntervals[CPUUsageTracker::WindowCount] = {1000,    5000,     10000, 60000, 300000,
                                                         3600000, 86400000, -1,    -1,    -1};

// Text that is not a decimal number counts as 0, so one odd field does not spoil the rest of its
// line.
qint64 number(const QByteArray &text)
{
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok, 10);
    return ok ? value : 0;
}

} // namespace

CPUUsageTracker::CPUUsageTracker(const Clock &clock, LogSink *log, QObject *parent)
    : QObject(parent), m_clock(clock), m_log(log)
{
    const qint64 now = m_clock.ticks();
    for (int i = 0; i < WindowCount; ++i) {
        m_windowStart[i] = now;
        m_interval[i] = kIntervals[i];
    }
}

CPUUsageTracker::Sample CPUUsageTracker::parseStats(const QByteArray &text, qint64 *bootTime)
{
    Sample sample;
    for (const QByteArray &rawLine : text.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        // The space after "cpu" keeps out the per-processor lines such as "cpu0". The second trim
        // below removes further padding, which would otherwise split into an empty first field and
        // shift every counter by one.
        if (line.startsWith("cpu ")) {
            const QList<QByteArray> fields = line.mid(4).trimmed().split(' ');
            if (fields.size() >= 10) {
                qint64 *counters[10] = {&sample.user,   &sample.nice,     &sample.system,  &sample.idle,
                                        &sample.iowait, &sample.irq,      &sample.softirq, &sample.steal,
                                        &sample.guest,  &sample.guestNice};
                for (int i = 0; i < 10; ++i)
                    *counters[i] = number(fields[i]);
                sample.further = 0;
                for (int i = 10; i < fields.size(); ++i)
                    sample.further = qint32(number(fields[i]));
            }
        } else if (line.startsWith("ctxt ")) {
            sample.contextSwitches = number(line.mid(5));
        } else if (line.startsWith("processes ")) {
            sample.processes = qint32(number(line.mid(10)));
        } else if (line.startsWith("btime ")) {
            if (bootTime)
                *bootTime = number(line.mid(6));
        }
    }
    sample.valid = true;
    return sample;
}

CPUUsageTracker::Sample CPUUsageTracker::getStats()
{
    QFile file(UnitPaths::procPath(QStringLiteral("/proc/stat")));
    if (!file.open(QIODevice::ReadOnly))
        return Sample();
    const QByteArray text = file.readAll();
    if (text.isEmpty())
        return Sample();
    return parseStats(text, &m_bootTime);
}

bool CPUUsageTracker::update()
{
    const qint64 now = m_clock.ticks();
    // Window 0 is the shortest, so when it is not due no other window is, and the file need not be
    // read.
    if (now - m_windowStart[0] < m_interval[0])
        return false;
    const Sample sample = getStats();
    for (int i = 0; i < WindowCount && m_interval[i] >= 0; ++i) {
        if (now - m_windowStart[i] < m_interval[i])
            continue;
        // The start moves to now even when the reading failed, so the window waits a full interval
        // before it tries again. Its stored readings stay, and the next good one then covers the
        // longer span.
        m_windowStart[i] = now;
        if (!sample.valid)
            continue; // an unreadable sample would make the next figures meaningless
        m_previous[i] = m_current[i];
        m_current[i] = sample;
        if (m_interval[i] > 1000 && m_log) {
            float user, system, idle;
            getUsageHistory(user, system, idle, i);
            m_log->log(QStringLiteral("cpuTracker"),
                       QString::asprintf("CPU (interval %d) : %0.1fu %0.1fs %0.1fi", m_interval[i],
                                         double(user), double(system), double(idle)));
        }
    }
    return true;
}

void CPUUsageTracker::percentages(const Sample &previous, const Sample &current, float &user, float &system,
                                  float &idle)
{
    user = system = idle = 0;
    const qint64 dUser = current.user - previous.user;
    const qint64 dNice = current.nice - previous.nice;
    const qint64 dIdle = current.idle - previous.idle;
    // Guest and guest-nice stay out of the total: the kernel already counts that time in user
    // and nice (a virtual CPU's time is time the host spent running it), so adding them would
    // count that time twice, and the system share below (what is left of the total) would
    // swell by it on a host that runs guests.
    const qint64 total = dUser + dNice + (current.system - previous.system) + dIdle +
                         (current.iowait - previous.iowait) + (current.irq - previous.irq) +
                         (current.softirq - previous.softirq) + (current.steal - previous.steal) +
                         (current.further - previous.further);
    // Without any counted time between the readings the shares stay 0 instead of dividing by zero.
    if (total == 0)
        return;
    user = float(double(dUser + dNice) * 100.0 / double(total));
    // System is the remainder, so it includes iowait, interrupts and steal. With user 20, nice 5,
    // system 10, iowait 5 and idle 60 the total is 100, giving user 25, system 15 and idle 60.
    system = float(double(total - (dUser + dNice) - dIdle) * 100.0 / double(total));
    idle = float(double(dIdle) * 100.0 / double(total));
}

void CPUUsageTracker::getUsageHistory(float &user, float &system, float &idle, int window) const
{
    // Window 8 steps down past 7 to 6, the one-day window; -3 becomes 0.
    int index = qBound(0, window, WindowCount - 1);
    while (index > 0 && m_interval[index] < 0)
        --index;
    percentages(m_previous[index], m_current[index], user, system, idle);
}
