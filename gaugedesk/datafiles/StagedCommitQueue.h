// Writes and commits staged files on threads of its own: the bytes of the file being written go
// to it from a writer thread while the caller prepares the next ones, and finished files are
// synced and named several at a time, so that the syncs overlap the work and each other. Each
// file still takes its name only once it is synced (StagedFile::commit); a file handed over for
// its commit is never dropped.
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

    // The file being written from now on (open, its first bytes written by the caller).
    void start(std::unique_ptr<StagedFile> file);
    // Hands over the first `length` bytes of buffer for the file being written; buffer comes
    // back as another one of the same size, to fill next.
    void write(std::vector<char> &buffer, size_t length);
    // The file being written is complete: synced and named once its bytes are written.
    void commitCurrent();
    // The file being written is dropped.
    void dropCurrent();
    // Waits until every file handed over is committed or failed; their outcomes in the order
    // they were completed.
    std::vector<Outcome> finish();

private:
    struct Step {
        enum Kind { Start, Write, Commit, Drop } kind;
        std::unique_ptr<StagedFile> file;
        std::vector<char> bytes;
        size_t length = 0;
    };
    void push(Step step);
    void startThreads();
    void writeSteps();
    void commit(std::unique_ptr<StagedFile> file);
    void commitFiles();

    // The writer thread's steps, and the buffers free for the caller.
    std::mutex m_writeMutex;
    std::condition_variable m_writeChanged;
    std::deque<Step> m_steps;
    bool m_writing = false; // the writer is carrying out a step taken from m_steps
    std::vector<std::vector<char>> m_freeBuffers;
    int m_buffers = 0; // made here, besides the caller's first

    // The committing threads' files, by completion number.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::pair<size_t, std::unique_ptr<StagedFile>>> m_pending;
    size_t m_completed = 0;
    int m_busy = 0; // files taken from m_pending and not yet committed
    std::vector<std::pair<size_t, Outcome>> m_outcomes;

    bool m_stop = false; // under both mutexes
    std::vector<std::thread> m_threads;
};
