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
        std::thread([writer] { writer->run(); }).detach();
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

void ExportFileWriter::lastComing()
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_lastComing = true;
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
    m_chunks.clear();
    m_backlog = 0;
    m_wake.notify_one();
}

void ExportFileWriter::run()
{
    std::unique_lock<std::mutex> hold(m_lock);
    for (;;) {
        // With nothing to write, what is written goes on to the disk's own storage: the
        // device's cache takes a while to empty, and what it still holds at the good end
        // is the wait of the final sync, when nothing else is left to do.
        while (!m_abandoned && !m_finishing && m_chunks.empty() && m_error == 0 && flushDue()) {
            hold.unlock();
            const int failed = flush();
            hold.lock();
            if (m_error == 0)
                m_error = failed;
        }
        if (m_error != 0) { // a sync between the chunks failed: nothing more is written
            m_chunks.clear();
            m_backlog = 0;
            break;
        }
        m_wake.wait(hold, [this] { return m_abandoned || m_finishing || !m_chunks.empty(); });
        if (m_abandoned)
            break;
        if (m_chunks.empty()) { // finishing, everything written
            hold.unlock();
            const int failed = m_sync && ::fsync(m_fd) != 0 ? errno : 0;
            hold.lock();
            if (m_error == 0)
                m_error = failed;
            break;
        }
        ExportText chunk;
        chunk.swap(m_chunks.front());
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
            pace(m_written, qint64(chunk.size()));
        m_written += qint64(chunk.size()) - left;
        hold.lock();
        if (m_abandoned)
            break; // the queue was emptied meanwhile
        m_chunks.pop_front();
        m_backlog -= qint64(chunk.size());
        if (m_spent.size() < 12)
            m_spent.push_back(std::move(chunk));
        if (failed != 0) {
            m_error = failed;
            m_chunks.clear();
            m_backlog = 0;
            break;
        }
    }
    // The storage kept for new text is freed after the export is told, beside its next steps.
    std::vector<ExportText> spent;
    spent.swap(m_spent);
    m_done = true;
    m_finished.notify_all();
    hold.unlock();
}

bool ExportFileWriter::flushDue() const
{
    return m_sync && !m_lastComing && m_written - m_flushedTo >= FlushStep;
}

int ExportFileWriter::flush()
{
    const qint64 to = m_written;
    if (::fdatasync(m_fd) != 0)
        return errno;
#ifdef __linux__
    // All of it is on the disk now: it leaves the page cache, and the pace has no more to wait for.
    if (to > m_waitedTo)
        ::posix_fadvise(m_fd, m_waitedTo, to - m_waitedTo, POSIX_FADV_DONTNEED);
#endif
    m_waitedTo = qMax(m_waitedTo, to);
    m_flushedTo = to;
    return 0;
}

void ExportFileWriter::pace(qint64 offset, qint64 length)
{
#ifdef __linux__
    if (!m_sync)
        return;
    ::sync_file_range(m_fd, offset, length, SYNC_FILE_RANGE_WRITE);
    // The disk keeps a window of write-backs in flight; what lies further back is waited for,
    // so the dirty part of the file stays within the window.
    const qint64 behind = offset + length - WriteBackWindow;
    if (behind > m_waitedTo) {
        ::sync_file_range(m_fd, m_waitedTo, behind - m_waitedTo,
                          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
        // What is on the disk leaves the page cache at once: a year's export would otherwise
        // fill it with gigabytes that the kernel must then reclaim, page by page, inside the
        // writes of this export.
        ::posix_fadvise(m_fd, m_waitedTo, behind - m_waitedTo, POSIX_FADV_DONTNEED);
        m_waitedTo = behind;
    }
#else
    (void)offset;
    (void)length;
#endif
}
