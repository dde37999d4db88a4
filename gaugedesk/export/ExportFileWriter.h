// The export's rows on their way to its file, on a thread of its own, so the window never
// waits for the disk: chunks are written in the order given; each one's write-back starts as
// soon as it is written and what lies more than a window (8 MB) behind is waited for, so that
// the disk has several writes in flight; a second thread syncs what is written while the writer
// goes on, so that the sync at the good end has little left to do. The export only queues
// chunks and asks how far the thread is.
#pragma once

#include "ExportText.h"

#include <QtCore/QtGlobal>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class ExportFileWriter
{
public:
    // Starts the thread on a duplicate of fd (the caller keeps and closes its own). sync: the
    // good end syncs the file (a regular working file); a device or a pipe is not synced.
    // Null when no thread could be started.
    static std::shared_ptr<ExportFileWriter> start(int fd, bool sync);
    ~ExportFileWriter();
    ExportFileWriter(const ExportFileWriter &) = delete;
    ExportFileWriter &operator=(const ExportFileWriter &) = delete;

    // Queues a chunk; false once a write has failed (nothing more is queued then).
    bool append(const char *data, qint64 size);
    // Queues text's bytes, taking its storage: text then holds a written chunk's storage,
    // emptied, for the next text.
    bool append(ExportText &text);
    // Bytes queued and not yet written.
    qint64 backlog() const;
    // After the last chunk: the thread writes what is queued, syncs, and is done.
    void finish();
    bool isDone() const;
    // isDone(), waiting at most ms for it.
    bool waitDone(int ms);
    // errno of the first failed write or sync, 0 while none failed.
    int error() const;
    // Nothing more is written; the thread ends at its next chance and closes its descriptor.
    // No call of whenDone's follows once it returns.
    void abandon();
    // Called on the thread as it is done (not after abandon()), so that the export need not
    // look in for it; it must not call the writer.
    void whenDone(std::function<void()> call);

private:
    ExportFileWriter(int fd, bool sync) : m_fd(fd), m_sync(sync) {}
    // The thread: writes chunks until finished or abandoned; it starts the syncing thread.
    void run(const std::shared_ptr<ExportFileWriter> &self);
    // The syncing thread: syncs what was written while the writer goes on writing, until
    // the writer ends.
    void syncWritten();
    // Starts the disk write of what was written up to end (unless a sync is under way) and
    // waits for what lies more than the window behind it.
    void pace(qint64 end, bool syncing);
    // Whether enough was written since the last sync began to sync again (under the lock).
    bool flushDue() const;
    // A failed sync or write: nothing more is written (under the lock).
    void fail(int error);

    const int m_fd;    // the thread's own duplicate, closed when it ends
    const bool m_sync; // the good end syncs the file

    mutable std::mutex m_lock; // guards everything below
    std::condition_variable m_wake;
    std::condition_variable m_finished; // the thread is done
    std::condition_variable m_syncWake; // for the syncing thread
    std::function<void()> m_whenDone;
    std::deque<ExportText> m_chunks;
    std::vector<ExportText> m_spent; // written, their storage kept for new text
    qint64 m_backlog = 0;
    bool m_finishing = false;
    bool m_abandoned = false;
    bool m_done = false;
    int m_error = 0;
    qint64 m_written = 0;       // bytes written
    qint64 m_flushedTo = 0;     // the last sync began when this much was written
    qint64 m_syncedTo = 0;      // on the disk up to here
    bool m_syncing = false;     // a sync of the syncing thread is under way
    bool m_syncerLives = false; // the syncing thread runs
    bool m_writerEnds = false;  // the syncing thread ends

    // The writer thread's alone: the ranges still being written back.
    qint64 m_waitedTo = 0;  // written back up to here
    qint64 m_startedTo = 0; // its write-back started up to here
    // Written bytes that the syncing thread syncs while the writer goes on.
    static constexpr qint64 FlushStep = 512 * 1024;
    // Bytes whose write-back may still be under way behind the last chunk.
    static constexpr qint64 WriteBackWindow = 8 * 1024 * 1024;
};
