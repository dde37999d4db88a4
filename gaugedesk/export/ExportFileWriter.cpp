// The export's file writer thread.
#include "ExportFileWriter.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <system_error>
#include <thread>
#include <unistd.h>

std::shared_ptr<ExportFileWriter> ExportFileWriter::start(int fd, bool sync)
{
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        return nullptr;
    std::shared_ptr<ExportFileWriter> writer(new ExportFileWriter(own, sync));
    try {
        // The thread holds the writer until it ends, whether or not the export still does.
        std::thread([writer] { writer->run(writer); }).detach();
    } catch (const std::system_error &) {
        return nullptr; // the destructor closes the duplicate
    }
    return writer;
}

ExportFileWriter::~ExportFileWriter()
{
    ::close(m_fd);
}

bool ExportFileWriter::append(const char *data, qint64 size)
{
    ExportText chunk;
    if (size > 0)
        chunk.append(data, size_t(size));
    return append(chunk);
}

bool ExportFileWriter::append(ExportText &text)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_error != 0 || m_abandoned || m_finishing)
        return false;
    if (text.empty())
        return true;
    m_backlog += qint64(text.size());
    m_chunks.emplace_back();
    m_chunks.back().swap(text);
    if (!m_spent.empty()) {
        text.swap(m_spent.back());
        m_spent.pop_back();
    }
    text.clear();
    m_wake.notify_one();
    return true;
}

qint64 ExportFileWriter::backlog() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_backlog;
}

void ExportFileWriter::finish()
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_finishing = true;
    m_wake.notify_one();
}

bool ExportFileWriter::isDone() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_done;
}

bool ExportFileWriter::waitDone(int ms)
{
    std::unique_lock<std::mutex> hold(m_lock);
    return m_finished.wait_for(hold, std::chrono::milliseconds(ms > 0 ? ms : 0), [this] { return m_done; });
}

int ExportFileWriter::error() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_error;
}

void ExportFileWriter::abandon()
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_abandoned = true;
    m_whenDone = nullptr;
    m_chunks.clear();
    m_backlog = 0;
    m_wake.notify_one();
}

void ExportFileWriter::whenDone(std::function<void()> call)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_whenDone = std::move(call);
}

void ExportFileWriter::run(const std::shared_ptr<ExportFileWriter> &self)
{
    // What is written goes on to the disk's own storage while the writer goes on: the
    // device's cache takes a while to empty, and what it still holds at the good end is the
    // wait of the final sync, when nothing else is left to do. Without that thread the final
    // sync does it all.
    if (m_sync) {
        try {
            std::thread([self] { self->syncWritten(); }).detach();
            std::lock_guard<std::mutex> hold(m_lock);
            m_syncerLives = true;
        } catch (const std::system_error &) {
        }
    }
    std::unique_lock<std::mutex> hold(m_lock);
    for (;;) {
        m_wake.wait(hold, [this] { return m_abandoned || m_finishing || !m_chunks.empty() || m_error != 0; });
        if (m_abandoned || m_error != 0) // a sync between the chunks failed: nothing more is written
            break;
        if (m_chunks.empty()) { // finishing, everything written
            hold.unlock();
            const int failed = m_sync && ::fsync(m_fd) != 0 ? errno : 0;
            hold.lock();
            // A sync under way may have taken a failure's report from this one.
            m_wake.wait(hold, [this] { return !m_syncing; });
            if (m_error == 0)
                m_error = failed;
            break;
        }
        ExportText chunk;
        chunk.swap(m_chunks.front());
        m_waitedTo = qMax(m_waitedTo, m_syncedTo);
        const bool syncing = m_syncing;
        hold.unlock();
        const char *data = chunk.data();
        qint64 left = qint64(chunk.size());
        int failed = 0;
        while (left > 0) {
            const ssize_t n = ::write(m_fd, data, size_t(left));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                failed = n < 0 ? errno : ENOSPC;
                break;
            }
            data += n;
            left -= n;
        }
        if (failed == 0)
            pace(m_written + qint64(chunk.size()), syncing);
        hold.lock();
        m_written += qint64(chunk.size()) - left;
        if (m_abandoned || m_error != 0)
            break; // the queue was emptied meanwhile
        m_chunks.pop_front();
        m_backlog -= qint64(chunk.size());
        if (m_spent.size() < 12)
            m_spent.push_back(std::move(chunk));
        if (failed != 0) {
            fail(failed);
            break;
        }
        if (flushDue())
            m_syncWake.notify_one();
    }
    m_writerEnds = true;
    m_syncWake.notify_one();
    // The storage kept for new text is freed after the export is told, beside its next steps.
    std::vector<ExportText> spent;
    spent.swap(m_spent);
    m_done = true;
    m_finished.notify_all();
    if (m_whenDone && !m_abandoned)
        m_whenDone();
    hold.unlock();
}

void ExportFileWriter::syncWritten()
{
    std::unique_lock<std::mutex> hold(m_lock);
    for (;;) {
        m_syncWake.wait(hold, [this] { return m_writerEnds || (!m_finishing && flushDue()); });
        if (m_writerEnds)
            break;
        const qint64 from = m_flushedTo, to = m_written;
        m_flushedTo = to;
        m_syncing = true;
        hold.unlock();
        const int failed = ::fdatasync(m_fd) != 0 ? errno : 0;
#ifdef __linux__
        // All of it is on the disk now: it leaves the page cache, and the pace has no more to wait for.
        if (failed == 0)
            ::posix_fadvise(m_fd, from, to - from, POSIX_FADV_DONTNEED);
#endif
        hold.lock();
        m_syncing = false;
        if (failed != 0)
            fail(failed);
        else
            m_syncedTo = to;
        m_wake.notify_all();
    }
}

bool ExportFileWriter::flushDue() const
{
    return m_syncerLives && m_error == 0 && !m_abandoned && m_written - m_flushedTo >= FlushStep;
}

void ExportFileWriter::fail(int error)
{
    if (m_error == 0)
        m_error = error;
    m_chunks.clear();
    m_backlog = 0;
}

void ExportFileWriter::pace(qint64 end, bool syncing)
{
#ifdef __linux__
    if (!m_sync)
        return;
    // A sync under way waits for every write-back of the file that it finds begun, those
    // begun after it as well: what is written meanwhile starts on its way once it is over.
    if (!syncing && end > m_startedTo) {
        ::sync_file_range(m_fd, m_startedTo, end - m_startedTo, SYNC_FILE_RANGE_WRITE);
        m_startedTo = end;
    }
    // The disk keeps a window of write-backs in flight; what lies further back is waited for,
    // so the dirty part of the file stays within the window.
    const qint64 behind = end - WriteBackWindow;
    if (behind > m_waitedTo) {
        ::sync_file_range(m_fd, m_waitedTo, behind - m_waitedTo,
                          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
        // What is on the disk leaves the page cache at once: a year's export would otherwise
        // fill it with gigabytes that the kernel must then reclaim, page by page, inside the
        // writes of this export.
        ::posix_fadvise(m_fd, m_waitedTo, behind - m_waitedTo, POSIX_FADV_DONTNEED);
        m_waitedTo = behind;
        m_startedTo = qMax(m_startedTo, behind);
    }
#else
    (void)end;
    (void)syncing;
#endif
}
