#include "StagedCommitQueue.h"

#include "StagedFile.h"

#include <algorithm>

namespace
{
// Files waiting for their commit at most: each holds its descriptors open.
constexpr size_t MaximumPending = 48;
// Files committed at once.
constexpr int Committers = 4;
// Buffers of bytes on their way to the file being written, the caller's included.
constexpr int MaximumBuffers = 4;
} // namespace

StagedCommitQueue::~StagedCommitQueue()
{
    dropCurrent();
    finish();
    {
        std::scoped_lock lock(m_writeMutex, m_mutex);
        m_stop = true;
    }
    m_writeChanged.notify_all();
    m_changed.notify_all();
    for (std::thread &thread : m_threads)
        thread.join();
}

void StagedCommitQueue::startThreads()
{
    if (!m_threads.empty())
        return;
    m_threads.emplace_back(&StagedCommitQueue::writeSteps, this);
    for (int i = 0; i < Committers; ++i)
        m_threads.emplace_back(&StagedCommitQueue::commitFiles, this);
}

void StagedCommitQueue::push(Step step)
{
    startThreads();
    {
        std::lock_guard<std::mutex> lock(m_writeMutex);
        m_steps.push_back(std::move(step));
    }
    m_writeChanged.notify_all();
}

void StagedCommitQueue::start(std::unique_ptr<StagedFile> file)
{
    push(Step{Step::Start, std::move(file), {}, 0});
}

void StagedCommitQueue::write(std::vector<char> &buffer, size_t length)
{
    const size_t size = buffer.size();
    std::vector<char> next;
    {
        std::unique_lock<std::mutex> lock(m_writeMutex);
        m_writeChanged.wait(lock,
                            [this] { return !m_freeBuffers.empty() || m_buffers < MaximumBuffers - 1; });
        if (!m_freeBuffers.empty()) {
            next = std::move(m_freeBuffers.back());
            m_freeBuffers.pop_back();
        } else {
            ++m_buffers;
        }
    }
    if (next.size() != size)
        next.assign(size, 0);
    Step step{Step::Write, nullptr, std::move(buffer), length};
    buffer = std::move(next);
    push(std::move(step));
}

void StagedCommitQueue::commitCurrent()
{
    push(Step{Step::Commit, nullptr, {}, 0});
}

void StagedCommitQueue::dropCurrent()
{
    if (m_threads.empty())
        return;
    push(Step{Step::Drop, nullptr, {}, 0});
}

std::vector<StagedCommitQueue::Outcome> StagedCommitQueue::finish()
{
    {
        std::unique_lock<std::mutex> lock(m_writeMutex);
        m_writeChanged.wait(lock, [this] { return m_steps.empty() && !m_writing; });
    }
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

void StagedCommitQueue::writeSteps()
{
    std::unique_ptr<StagedFile> current;
    std::unique_lock<std::mutex> lock(m_writeMutex);
    for (;;) {
        m_writeChanged.wait(lock, [this] { return m_stop || !m_steps.empty(); });
        if (m_steps.empty())
            return;
        Step step = std::move(m_steps.front());
        m_steps.pop_front();
        m_writing = true;
        lock.unlock();
        switch (step.kind) {
        case Step::Start:
            if (current)
                current->cancel();
            current = std::move(step.file);
            break;
        case Step::Write:
            // A refused write fails the file: its commit then reports why.
            if (current)
                current->write(step.bytes.data(), qint64(step.length));
            break;
        case Step::Commit:
            if (current)
                commit(std::move(current));
            break;
        case Step::Drop:
            if (current)
                current->cancel();
            current.reset();
            break;
        }
        lock.lock();
        if (step.kind == Step::Write)
            m_freeBuffers.push_back(std::move(step.bytes));
        m_writing = false;
        m_writeChanged.notify_all();
    }
}

void StagedCommitQueue::commit(std::unique_ptr<StagedFile> file)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_pending.size() < MaximumPending; });
    m_pending.emplace_back(m_completed++, std::move(file));
    lock.unlock();
    m_changed.notify_all();
}

void StagedCommitQueue::commitFiles()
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
