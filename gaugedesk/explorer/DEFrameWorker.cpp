// The frame worker's thread and its one pending request.
#include "DEFrameWorker.h"

// Passes requests from posting threads to one worker thread through a single slot guarded by
// m_mutex. post() fills the slot and wakes run(), which moves the request out, builds without
// holding the lock and delivers only if nothing cancelled the build in the meantime. The thread
// starts in the constructor body, once the members it uses exist, and the destructor joins it.
DEFrameWorker::DEFrameWorker(Deliver deliver) : m_deliver(std::move(deliver))
{
    m_thread = std::thread([this] { run(); });
}

DEFrameWorker::~DEFrameWorker()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        m_pending.reset();
        m_cancel = true;
    }
    m_wake.notify_all();
    // Joined with the mutex released: run() locks it again after a build, so holding it here would
    // wait forever.
    m_thread.join();
}

void DEFrameWorker::post(DEFrameRequest request)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_pending)
            ++m_superseded;
        // A newer request for the same window lets the running build finish; its own answer
        // follows.
        if (m_running && static_cast<const DEFrameWindow &>(request) != m_runningWindow)
            m_cancel = true;
        m_pending = std::move(request);
    }
    m_wake.notify_all();
}

bool DEFrameWorker::busy() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pending.has_value() || m_running;
}

void DEFrameWorker::setBeforeBuild(std::function<void(quint64, const std::atomic<bool> &)> hook)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_beforeBuild = std::move(hook);
}

void DEFrameWorker::run()
{
    for (;;) {
        DEFrameRequest request;
        std::function<void(quint64, const std::atomic<bool> &)> beforeBuild;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || m_pending.has_value(); });
            if (m_stopping)
                return;
            request = std::move(*m_pending);
            m_pending.reset();
            m_running = true;
            m_runningWindow = request;
            // Cleared under the lock that takes the request, so a later post() or the destructor
            // can't have its stop wiped out.
            m_cancel = false;
            beforeBuild = m_beforeBuild;
        }
        if (beforeBuild)
            beforeBuild(request.generation, m_cancel);
        DEFrameAnswer answer = m_builder.build(request, &m_cancel);
        bool deliver = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_running = false;
            // A newer request arrived meanwhile: this answer is stale.
            deliver = !answer.cancelled && !m_cancel && !m_stopping;
            if (deliver)
                ++m_built;
            else
                ++m_superseded;
        }
        if (deliver)
            m_deliver(std::move(answer));
    }
}
