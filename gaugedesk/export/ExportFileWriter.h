// The export's rows on their way to its file, on a thread of its own, so the window never
// waits for the disk: chunks are written in the order given; each one's write-back starts as
// soon as it is written and what lies more than a window (8 MB) behind is waited for, so that
// the disk has several writes in flight and the sync at the good end has little left to do. The export only
// queues chunks and asks how far the thread is.
#pragma once

#include "ExportText.h"

#include <QtCore/QtGlobal>

#include <condition_variable>
#include <deque>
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
    // The last chunks are being made: the final sync follows them soon, and a sync begun
    // between them would only hold them up.
    void lastComing();
    // After the last chunk: the thread writes what is queued, syncs, and is done.
    void finish();
    bool isDone() const;
    // isDone(), waiting at most ms for it.
    bool waitDone(int ms);
    // errno of the first failed write or sync, 0 while none failed.
    int error() const;
    // Nothing more is written; the thread ends at its next chance and closes its descriptor.
    void abandon();

private:
    ExportFileWriter(int fd, bool sync) : m_fd(fd), m_sync(sync) {}
    // The thread: writes chunks until finished or abandoned.
    void run();
    // Starts the disk write of the chunk just written at offset and waits for what lies more
    // than the window behind its end.
    void pace(qint64 offset, qint64 length);
    // Whether enough was written since the last flush to flush again.
    bool flushDue() const;
    // Syncs the file's data written so far (the thread's, between chunks); errno, or 0.
    int flush();

    const int m_fd;    // the thread's own duplicate, closed when it ends
    const bool m_sync; // the good end syncs the file

    mutable std::mutex m_lock; // guards everything below
    std::condition_variable m_wake;
    std::condition_variable m_finished; // the thread is done
    std::deque<ExportText> m_chunks;
    std::vector<ExportText> m_spent; // written, their storage kept for new text
    qint64 m_backlog = 0;
    bool m_finishing = false;
    bool m_lastComing = false;
    bool m_abandoned = false;
    bool m_done = false;
    int m_error = 0;

    // The thread's alone: what was written, and the ranges still being written back.
    qint64 m_written = 0;
    qint64 m_waitedTo = 0;  // written back up to here
    qint64 m_flushedTo = 0; // synced up to here
    // Written bytes that the thread syncs while it waits for the next chunk.
    static constexpr qint64 FlushStep = 512 * 1024;
    // Bytes whose write-back may still be under way behind the last chunk.
    static constexpr qint64 WriteBackWindow = 8 * 1024 * 1024;
};
