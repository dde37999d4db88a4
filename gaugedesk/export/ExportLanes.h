// A few threads that run the parts of one job side by side: the export's sources each go
// through a block of row times on their own while the caller lays out the block before. The
// caller waits for the job before it touches the sources again.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Lowers the calling thread's scheduling priority by `steps` nice levels, so that on a busy
// machine the window's thread goes first and the export's helpers take what is left.
void lowerExportThreadPriority(int steps = 5);

// The cores the process may run on (its affinity, which a taskset or a container narrows), one
// at least.
int exportUsableCores();

class ExportLanes
{
public:
    // Starts up to `threads` helpers; with none every part runs on the caller, in wait().
    explicit ExportLanes(int threads);
    ~ExportLanes();
    ExportLanes(const ExportLanes &) = delete;
    ExportLanes &operator=(const ExportLanes &) = delete;

    int helpers() const { return int(m_threads.size()); }
    // Hands out part(i) for every i in [0, count) and returns at once; one job at a time.
    void start(int count, std::function<void(int)> part);
    // Takes the parts no helper has taken yet, and returns once every part has returned.
    void wait();
    // True once every part has returned, waiting at most `ms` for it. With helpers the caller
    // takes no part (one may wait long for the disk); without, it runs them all.
    bool waitFor(int ms);

private:
    void serve();
    // Runs parts of the job in hand until none is left to take.
    void takeParts(std::unique_lock<std::mutex> &hold);

    std::vector<std::thread> m_threads;
    std::mutex m_lock; // guards everything below
    std::condition_variable m_wake, m_done;
    std::function<void(int)> m_part;
    int m_count = 0, m_next = 0, m_finished = 0;
    bool m_stopping = false;
};
