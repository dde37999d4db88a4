// Drives a job-set source by hand: its timer slot and those of its loading indexes.
#pragma once

#include "DEDataIndex.h"
#include "DEDataSourceJobSet.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QThread>

#include <functional>

namespace jobsetticks
{

// Calls the timer slots until done() holds or a minute has passed; while an index worker
// runs, the workers get the processor between calls.
inline void tickUntil(DEDataSourceJobSet &source, const std::function<bool()> &done)
{
    const QDeadlineTimer deadline(60000);
    while (!done() && !deadline.hasExpired()) {
        source.initializeTimer();
        bool working = false;
        for (DEDataIndex *index : source.indexes()) {
            if (!index->isReady() && index->state() != DEDataIndex::Idle)
                index->stateTimer();
            working = working || index->isWorking();
        }
        if (working)
            QThread::usleep(200);
    }
}

} // namespace jobsetticks
