// Work that would hold up a program's main loop runs in a forked child: the fork sits inside
// the bus library's fork bracket, the child lowers its process and I/O priorities, does the
// work and ends at once without running any of the parent's clean-up.
#pragma once

#include <functional>
#include <sys/types.h>

class PubSubInterface;

namespace ForkedWorker
{

// Process priority and I/O class of every worker.
constexpr int WorkerNiceValue = 15;
constexpr int WorkerIOPriority = 3; // idle

// Forks and runs work in the child, which then ends with _exit(work's result). The parent
// returns at once with the child's pid, or -1 when the fork failed. The bus may be null (a
// program without a bus connection). The parent reaps the child as it reaps any other.
pid_t start(PubSubInterface *bus, const std::function<int()> &work);

} // namespace ForkedWorker
