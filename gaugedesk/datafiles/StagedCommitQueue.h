// Commits staged files on threads of its own, so that waiting for the syncs overlaps the writing
// of the next files, and the syncs of several files overlap each other. Each file still takes
// its name only once it is synced (StagedFile::commit); a file handed over is complete and is
// never dropped.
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
    // Waits until every file handed over is committed or failed; their outcomes in the order
    // the files were handed over.
    std::vector<Outcome> finish();

private:
    void work();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::pair<size_t, std::unique_ptr<StagedFile>>> m_pending; // by hand-over number
    size_t m_handedOver = 0;
    int m_busy = 0; // files taken from m_pending and not yet committed
    bool m_stop = false;
    std::vector<std::pair<size_t, Outcome>> m_outcomes;
    std::vector<std::thread> m_threads;
};
