// vaultkeeper: the storage process. Serves the desktop's file, folder and download commands
// relayed by scada, and runs the slow storage work (thumbnails, historical data, backups).
#pragma once

#include "StorageBus.h"
#include "UnitProcess.h"

#include <QHash>

#include <deque>
#include <memory>

class Filesystem;
class HistoricalDataManager;
class RemoteJobManager;
class ThumbnailQueue;

class Vaultkeeper : public UnitProcess, public StorageBus
{
public:
    explicit Vaultkeeper(Clock &clock = Clock::system());
    ~Vaultkeeper() override;

    // Milliseconds to wait for records after the remote jobs were idle for idleMs.
    static int waitForIdle(quint32 idleMs);

    bool processMessage(Message &message) override;

    // StorageBus
    void sendMessageToConnection(int connectionID, const Message &message) override;
    int sendTokenMessage(const QString &token, const Message &message) override;
    int sendToken(const QString &token, const QByteArray &payload) override;
    void holdToken(const QString &token) override;
    void releaseToken(const QString &token) override;
    Clock &busClock() override { return clock(); }

    // Ids of the notifications this process posts: 1, 2, 3 ... for the life of the process.
    int getNextRemoteID() { return m_nextNotificationID++; }

    Filesystem *filesystem() const { return m_filesystem.get(); }
    RemoteJobManager *remoteJobs() const { return m_remoteJobs.get(); }
    ThumbnailQueue *thumbnails() const { return m_thumbnails.get(); }
    HistoricalDataManager *historicalData() const { return m_historicalData.get(); }

protected:
    bool openDevices() override;
    void sendPendingOutput() override;
    void cleanUp() override;
    bool takeRecord(const PubSubMessage &record) override;
    // Handles the desktop requests of the pass, then waits for records by the jobs' activity.
    void runOwnWork() override;

    // Milliseconds the next wait for records may take.
    int nextWaitMs();

private:
    int m_storageTokenID = -1;
    int m_dayFinishedTokenID = -1;
    quint32 m_lastJobActivity = 0;
    int m_nextNotificationID = 1;
    QHash<QString, int> m_heldTokens;      // token -> holders
    std::deque<Message> m_storageMessages; // desktop requests tagged with their connection
    bool m_handlingStorage = false;        // processMessage is serving m_storageMessages
    std::unique_ptr<RemoteJobManager> m_remoteJobs;
    std::unique_ptr<Filesystem> m_filesystem;
    std::unique_ptr<ThumbnailQueue> m_thumbnails;
    std::unique_ptr<HistoricalDataManager> m_historicalData;
};
