// The desktop's file and folder commands (0x1400 to 0x14C1): a table of open file and folder
// handles, the path rule, batch downloads handed to the remote jobs, configuration backups.
#pragma once

#include "DebugText.h"
#include "LinkConstants.h"

#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QVector>
#include <QtGlobal>

#include <functional>
#include <map>
#include <memory>
#include <set>

class Message;
class RemoteJobManager;
class StorageBus;

class Filesystem
{
public:
    static constexpr int HandleLifetimeSeconds = LinkConstants::StorageHandleLifetimeSeconds;
    static constexpr int MaxReadBytes = 60000; // a longer read would not fit one reply

    struct Handle {
        virtual ~Handle() = default;
        QString path; // as the request gave it
        int number = 0;
        qint64 expiry = 0;    // seconds since 1970
        int connectionID = 0; // the connection that opened it; no other one reaches it
    };
    struct FileHandle : Handle {
        QFile file;
    };
    struct DirHandle : Handle {
        QFileInfoList entries;
    };

    Filesystem(StorageBus &bus, RemoteJobManager &jobs);
    ~Filesystem();

    // Serves one command for a connection; every reply goes to that connection.
    void handleMessage(int connectionID, const Message &message);
    // Frees every handle whose expiry time has come.
    void expireHandles();
    // Closes the downloads of a connection that went away.
    void connectionClosed(int connectionID);
    int nextHandle();
    int handleCount() const { return int(m_handles.size()); }
    // Handles and batch downloads (each holds a descriptor) one connection may have at once;
    // an open or a download beyond them is refused. From the unit option
    // "linkHandlesPerConnection" at start.
    int handlesPerConnection() const { return m_handlesPerConnection; }
    void setHandlesPerConnection(int bound) { m_handlesPerConnection = qMax(1, bound); }

    // The job name and archive name rules of the configuration backup.
    static bool isPlainName(const QString &name);
    bool createConfigBackupFile(const QString &job, const QString &archive);
    bool loadConfigBackupFile(const QString &job, const QString &archive);

    // Starts the listing child for (connection, job, folder); false when it could not start
    // and nothing answered the connection.
    using ListingStarter = std::function<bool(int, const QString &, const QString &)>;
    void setListingStarter(ListingStarter starter) { m_listingStarter = std::move(starter); }

private:
    qint64 nowSeconds() const;
    template <typename T> T *findHandle(int connectionID, int number);
    void reply(int connectionID, const Message &message);
    void emptyReply(int connectionID, int command);
    // Whether the connection may open one more handle; a refusal is logged once until the
    // connection is below its bound again.
    bool roomForHandle(int connectionID, const char *what);

    // One log line for a replaced or removed file that another name still reached (empty: none).
    void logReplaced(const QString &notice);

    void openFile(int connectionID, const Message &message);
    void closeFile(int connectionID, const Message &message);
    void readFile(int connectionID, const Message &message);
    void writeFile(int connectionID, const Message &message);
    void generateHash(int connectionID, const Message &message);
    void truncateFile(int connectionID, const Message &message);
    void deleteFile(int connectionID, const Message &message);
    void moveFile(int connectionID, const Message &message);
    void openDirectory(int connectionID, const Message &message);
    void closeDirectory(int connectionID, const Message &message);
    void fileInDirectory(int connectionID, const Message &message);
    void generateListing(int connectionID, const Message &message);
    void startDownload(int connectionID, const Message &message);
    void cancelDownload(int connectionID, const Message &message);
    void passWriteCount(const Message &message);
    bool startListing(int connectionID, const QString &job, const QString &folder)
    {
        return m_listingStarter && m_listingStarter(connectionID, job, folder);
    }

    StorageBus &m_bus;
    RemoteJobManager &m_jobs;
    std::map<int, std::unique_ptr<Handle>> m_handles; // by number
    qint32 m_handleCounter = 0;
    ListingStarter m_listingStarter;
    DebugTextTarget m_debug;
    int m_handlesPerConnection = LinkConstants::HandlesPerConnectionDefault;
    std::set<int> m_atBound; // connections whose refusal is logged
};
