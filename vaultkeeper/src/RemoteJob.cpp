// Remote jobs and their manager.
#include "RemoteJob.h"

#include "Clock.h"
#include "DebugText.h"
#include "StorageBus.h"

// Runs the jobs of desktop connections in turn, one slice each per runSlice() of the manager. A
// job reports back through flags and tick times, and the manager owns it from addJob() until it
// asks to close or removeJob() takes it out undeleted.
RemoteJob::RemoteJob(RemoteJobManager *manager, int connectionID)
    : m_manager(manager), m_connectionID(connectionID)
{
    hadActivity();
}

void RemoteJob::hadActivity()
{
    m_lastActivity = m_manager ? m_manager->ticks() : 0;
}

bool RemoteJob::timeout() const
{
    // The signed difference stays right across the wrap: last activity 4294967290 and now 4 give
    // 10 ms.
    const qint32 elapsed = qint32((m_manager ? m_manager->ticks() : 0) - m_lastActivity);
    if (elapsed > m_timeoutMs) {
        DebugText::send("RemoteJob", "TIMEOUT !!! (%d elapsed, %d timeout)", elapsed, m_timeoutMs);
        return true;
    }
    return false;
}

RemoteJobManager::RemoteJobManager(StorageBus &bus) : m_bus(bus) {}

RemoteJobManager::~RemoteJobManager()
{
    for (RemoteJob *job : m_jobs)
        delete job;
    m_jobs.clear();
}

void RemoteJobManager::addJob(RemoteJob *job)
{
    if (job)
        m_jobs.push_back(job);
}

void RemoteJobManager::removeJob(RemoteJob *job)
{
    for (auto it = m_jobs.begin(); it != m_jobs.end(); ++it) {
        if (*it == job) {
            m_jobs.erase(it);
            return;
        }
    }
}

bool RemoteJobManager::sendMessage(int connectionID, const Message &message)
{
    m_bus.sendMessageToConnection(connectionID, message);
    return true;
}

void RemoteJobManager::runSlice()
{
    m_progressed = false;
    for (auto it = m_jobs.begin(); it != m_jobs.end();) {
        RemoteJob *job = *it;
        job->runSlice();
        // takeProgress() stands first because it also clears the flag; behind the || it would be
        // skipped once an earlier job had progressed.
        m_progressed = job->takeProgress() || m_progressed;
        m_lastActivity = newer(m_lastActivity, job->lastActivity());
        if (job->needsToClose()) {
            it = m_jobs.erase(it);
            delete job;
        } else {
            ++it;
        }
    }
}

quint32 RemoteJobManager::ticks() const
{
    return quint32(m_bus.busClock().ticks());
}
