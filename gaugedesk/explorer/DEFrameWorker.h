// The thread that answers a view's frame requests. A view posts a request and goes on drawing
// its last finished frame; the worker builds the answer (DEFrameBuilder) and hands it to the
// deliver function, on the worker thread. Only the newest request counts: one that a newer post
// replaces before it started is never built, one that is running when a newer post arrives is
// stopped, and neither is delivered. Destroying the worker stops the running build and waits
// for the thread; nothing is delivered after the destructor returns.
#pragma once

#include "DEFrame.h"
#include "DEFrameBuilder.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

class DEFrameWorker
{
public:
    // Called on the worker thread with each answer that was not superseded.
    using Deliver = std::function<void(DEFrameAnswer &&)>;

    explicit DEFrameWorker(Deliver deliver);
    ~DEFrameWorker();
    DEFrameWorker(const DEFrameWorker &) = delete;
    DEFrameWorker &operator=(const DEFrameWorker &) = delete;

    // Replaces any request not yet started and stops the running one of another window.
    void post(DEFrameRequest request);
    // Whether a posted request has not been delivered yet.
    bool busy() const;

    // Tests: run before each build with the request's generation and the flag that stops it,
    // on the worker thread (a test holds the worker there to see a frame pending).
    void setBeforeBuild(std::function<void(quint64, const std::atomic<bool> &)> hook);
    // Requests built to the end, and those stopped or replaced, so far.
    int builtCount() const { return m_built.load(); }
    int supersededCount() const { return m_superseded.load(); }

private:
    void run();

    Deliver m_deliver;
    // m_mutex protects m_pending, m_running, m_runningWindow, m_stopping and m_beforeBuild;
    // m_wake signals a change of them.
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::optional<DEFrameRequest> m_pending;
    bool m_running = false;
    DEFrameWindow m_runningWindow;
    bool m_stopping = false;
    std::function<void(quint64, const std::atomic<bool> &)> m_beforeBuild;
    // Set by a newer post or by stopping; the running build polls it.
    std::atomic<bool> m_cancel{false};
    std::atomic<int> m_built{0};
    std::atomic<int> m_superseded{0};
    // Used by the worker thread only.
    DEFrameBuilder m_builder;
    std::thread m_thread;
};
