#include "StagedCommitQueue.h"

#include "StagedFile.h"

namespace
{
// Files waiting at most: each holds its descriptors open.
constexpr size_t MaximumPending = 16;
} // namespace

StagedCommitQueue::~StagedCommitQueue()
{
    finish();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void StagedCommitQueue::commit(std::unique_ptr<StagedFile> file)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_thread.joinable())
        m_thread = std::thread(&StagedCommitQueue::work, this);
    m_changed.wait(lock, [this] { return m_pending.size() < MaximumPending; });
    m_pending.push_back(std::move(file));
    lock.unlock();
    m_changed.notify_all();
}

std::vector<StagedCommitQueue::Outcome> StagedCommitQueue::finish()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_pending.empty() && !m_busy; });
    std::vector<Outcome> outcomes;
    outcomes.swap(m_outcomes);
    return outcomes;
}

void StagedCommitQueue::work()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_stop || !m_pending.empty(); });
        if (m_pending.empty())
            return;
        std::unique_ptr<StagedFile> file = std::move(m_pending.front());
        m_pending.pop_front();
        m_busy = true;
        lock.unlock();
        m_changed.notify_all();
        Outcome outcome{file->targetPath(), file->commit(), QString()};
        if (!outcome.written) {
            outcome.error = file->errorString();
            file->cancel();
        }
        file.reset();
        lock.lock();
        m_outcomes.push_back(std::move(outcome));
        m_busy = false;
        m_changed.notify_all();
    }
}
