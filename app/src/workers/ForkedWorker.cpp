// The forked-worker bracket.
#include "ForkedWorker.h"

#include "PubSubInterface.h"

#include <unistd.h>

namespace ForkedWorker
{

// The parent leaves the bracket on success and on failure alike; the child never leaves it, and
// lowers its priorities before the work so that all of it runs lowered.
pid_t start(PubSubInterface *bus, const std::function<int()> &work)
{
    if (bus)
        bus->enterSafeToFork();
    const pid_t pid = ::fork();
    if (pid != 0) {
        if (bus)
            bus->leaveSafeToFork();
        return pid < 0 ? -1 : pid;
    }
    PubSubInterface::setProcessPriority(WorkerNiceValue);
    PubSubInterface::setThreadIOPriority(WorkerIOPriority);
    const int status = work ? work() : 0;
    ::_exit(status);
}

} // namespace ForkedWorker
