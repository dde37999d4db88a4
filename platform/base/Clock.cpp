// The machine clock.
#include "Clock.h"

#include <time.h>

namespace
{

class SystemClock : public Clock
{
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }

    qint64 ticks() const override
    {
        struct timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        // The nanosecond part is cut, not rounded: 2 s and 1,999,999 ns give 2001.
        return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    }

    qint64 secondsSinceEpoch() const override
    {
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        return qint64(ts.tv_sec);
    }
};

} // namespace

Clock &Clock::system()
{
    // Built on the first call, then the same object for every caller.
    static SystemClock clock;
    return clock;
}
