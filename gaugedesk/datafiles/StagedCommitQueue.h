// Commits staged files in the order given, on a thread of its own, so that waiting for one
// file's sync overlaps the writing of the next. Each file still takes its name only once it is
// synced (StagedFile::commit); a file handed over is complete and is never dropped.
#pragma once

#include <QString>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class StagedFile;

class StagedCommitQueue
{
public:
    struct Outcome {
        QString path;         // the file's final name
        bool written = false; // it took that name
        QString error;        // why not
    };

    StagedCommitQueue() = default;
    ~StagedCommitQueue(); // waits for the files handed over
    StagedCommitQueue(const StagedCommitQueue &) = delete;
    StagedCommitQueue &operator=(const StagedCommitQueue &) = delete;

    // Hands over a written file; waits while many are still to be committed.
    void commit(std::unique_ptr<StagedFile> file);
    // Waits until every file handed over is committed or failed; their outcomes in order.
    std::vector<Outcome> finish();

private:
    void work();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::unique_ptr<StagedFile>> m_pending;
    bool m_busy = false; // the thread is committing a file taken from m_pending
    bool m_stop = false;
    std::vector<Outcome> m_outcomes;
    std::thread m_thread;
};
