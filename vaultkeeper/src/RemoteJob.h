// Long-running work for one desktop connection, done a slice per pass of the main loop, and
// the manager that owns and runs the jobs and keeps the newest activity time.
#pragma once

#include <QString>
#include <QtGlobal>

#include <list>
#include <memory>

class Message;
class StorageBus;
class RemoteJobManager;

class RemoteJob
{
public:
    RemoteJob(RemoteJobManager *manager, int connectionID);
    virtual ~RemoteJob() = default;

    virtual QString type() const { return QStringLiteral("RemoteJob"); }
    virtual void runSlice() {}

    int connectionID() const { return m_connectionID; }
    bool needsToClose() const { return m_needsToClose; }
    quint32 lastActivity() const { return m_lastActivity; }
    void hadActivity();
    // True when more than the time-out (30,000 ms) passed since the last activity.
    bool timeout() const;
    // Whether the last slice moved the work on (not only waited); cleared by reading it.
    bool takeProgress()
    {
        const bool progress = m_progress;
        m_progress = false;
        return progress;
    }

protected:
    bool m_progress = false;     // set by a slice that did work
    RemoteJobManager *m_manager; // not owned
    int m_connectionID;
    bool m_needsToClose = false; // set by the job when its work is done
    quint32 m_lastActivity = 0;  // ticks of the last activity
    qint32 m_timeoutMs = 30000;
};

class RemoteJobManager
{
public:
    explicit RemoteJobManager(StorageBus &bus);
    ~RemoteJobManager();

    void addJob(RemoteJob *job);
    void removeJob(RemoteJob *job);
    const std::list<RemoteJob *> &jobs() const { return m_jobs; }
    bool sendMessage(int connectionID, const Message &message);
    // One slice of every job in order; finished jobs are deleted in the same pass.
    void runSlice();
    quint32 lastActivity() const { return m_lastActivity; }
    // True when a job moved its work on in the last runSlice: more is ready at once.
    bool progressed() const { return m_progressed; }
    StorageBus &bus() const { return m_bus; }
    // The bus clock's ticks as the 32-bit millisecond count the jobs keep.
    quint32 ticks() const;

    // Newer of two tick times across the 32-bit wrap (by signed difference).
    static quint32 newer(quint32 a, quint32 b) { return qint32(b - a) >= 0 ? b : a; }

private:
    StorageBus &m_bus;
    std::list<RemoteJob *> m_jobs; // owned
    quint32 m_lastActivity = 0;
    bool m_progressed = false;
};
