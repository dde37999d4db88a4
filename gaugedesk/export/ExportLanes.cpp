/*
 * Runs the numbered parts of a job on helper threads and, in wait(), on the calling thread too.
 * start() publishes the function and resets the counters; takeParts() then claims one index at a
 * time under m_lock and runs it unlocked. The thread whose part brings m_finished up to m_count
 * signals m_done. As there is one set of counters, start() first waits out the job before it.
 */
#include "ExportLanes.h"

#include <chrono>
#include <system_error>

#ifdef __linux__
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

// A refused change is ignored: the thread then keeps the priority it had.
void lowerExportThreadPriority(int steps)
{
#ifdef __linux__
    // On Linux the priority of a thread id is that thread's alone.
    (void)setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), steps);
#else
    (void)steps;
#endif
}

int exportUsableCores()
{
#ifdef __linux__
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
#endif
    // Reached when the affinity cannot be read; hardware_concurrency() may return 0 for unknown,
    // hence the floor of one.
    const unsigned machine = std::thread::hardware_concurrency();
    return machine > 0 ? int(machine) : 1;
}

ExportLanes::ExportLanes(int threads)
{
    for (int i = 0; i < threads; ++i) {
        try {
            m_threads.emplace_back([this] { serve(); });
        } catch (const std::system_error &) {
            break; // fewer helpers: the caller does more itself
        }
    }
}

ExportLanes::~ExportLanes()
{
    // Must come before m_stopping, as serve() returns on that flag even with parts still
    // unclaimed.
    wait();
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (std::thread &thread : m_threads)
        thread.join();
}

void ExportLanes::start(int count, std::function<void(int)> part)
{
    wait();
    std::lock_guard<std::mutex> hold(m_lock);
    m_part = std::move(part);
    m_count = count > 0 ? count : 0;
    m_next = 0;
    m_finished = 0;
    // Wakes no more helpers than there are parts: 3 parts and 7 helpers give 3 wake-ups.
    for (int i = 0; i < m_count && i < int(m_threads.size()); ++i)
        m_wake.notify_one();
}

void ExportLanes::wait()
{
    std::unique_lock<std::mutex> hold(m_lock);
    takeParts(hold);
    m_done.wait(hold, [this] { return m_finished == m_count; });
    m_part = nullptr;
    m_count = m_next = m_finished = 0;
}

bool ExportLanes::waitFor(int ms)
{
    // Without helpers nobody else would claim a part, and the timed wait below could not succeed.
    if (m_threads.empty()) {
        wait();
        return true;
    }
    std::unique_lock<std::mutex> hold(m_lock);
    if (!m_done.wait_for(hold, std::chrono::milliseconds(ms > 0 ? ms : 0),
                         [this] { return m_finished == m_count; }))
        return false;
    // Drops what the function captured; with the counters at zero, a later wait() returns at once.
    m_part = nullptr;
    m_count = m_next = m_finished = 0;
    return true;
}

void ExportLanes::takeParts(std::unique_lock<std::mutex> &hold)
{
    while (m_next < m_count) {
        const int index = m_next++;
        hold.unlock();
        m_part(index); // stays until every part has returned
        hold.lock();
        if (++m_finished == m_count)
            m_done.notify_all();
    }
}

void ExportLanes::serve()
{
    lowerExportThreadPriority();
    std::unique_lock<std::mutex> hold(m_lock);
    for (;;) {
        m_wake.wait(hold, [this] { return m_stopping || m_next < m_count; });
        if (m_stopping)
            return;
        takeParts(hold);
    }
}
