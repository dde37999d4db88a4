#include "StagedCommitQueue.h"

#include "StagedFile.h"

#include <algorithm>

namespace
{
// Files waiting at most: each holds its descriptors open.
constexpr size_t MaximumPending = 48;
// Files committed at once.
constexpr int Threads = 4;
} // namespace

StagedCommitQueue::~StagedCommitQueue()
{
    finish();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    for (std::thread &thread : m_threads)
        thread.join();
}

void StagedCommitQueue::commit(std::unique_ptr<StagedFile> file)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (m_threads.size() < size_t(Threads))
        m_threads.emplace_back(&StagedCommitQueue::work, this);
    m_changed.wait(lock, [this] { return m_pending.size() < MaximumPending; });
    m_pending.emplace_back(m_handedOver++, std::move(file));
    lock.unlock();
    m_changed.notify_all();
}

std::vector<StagedCommitQueue::Outcome> StagedCommitQueue::finish()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_pending.empty() && m_busy == 0; });
    std::sort(m_outcomes.begin(), m_outcomes.end(),
              [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<Outcome> outcomes;
    for (auto &outcome : m_outcomes)
        outcomes.push_back(std::move(outcome.second));
    m_outcomes.clear();
    return outcomes;
}

void StagedCommitQueue::work()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_stop || !m_pending.empty(); });
        if (m_pending.empty())
            return;
        const size_t number = m_pending.front().first;
        std::unique_ptr<StagedFile> file = std::move(m_pending.front().second);
        m_pending.pop_front();
        ++m_busy;
        lock.unlock();
        m_changed.notify_all();
        Outcome outcome{file->targetPath(), file->commit(), QString()};
        if (!outcome.written) {
            outcome.error = file->errorString();
            file->cancel();
        }
        file.reset();
        lock.lock();
        m_outcomes.emplace_back(number, std::move(outcome));
        --m_busy;
        m_changed.notify_all();
    }
}
