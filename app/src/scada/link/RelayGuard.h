// The user's right to the file commands relayed to the storage process: every path a
// request names is checked against the user for reading or writing, and file and folder
// handles serve only the connection that opened them, before the storage process sees
// the request.
#pragma once

#include <QHash>
#include <QMap>
#include <QPair>
#include <QString>

class Connection;
class ConnectionManager;
class Message;

class RelayGuard
{
public:
    // The item a path needs (null: a login alone), for reading or for writing, judged both
    // where the path stands and where the links of its existing part lead.
    static const char *itemForPath(const QString &unitPath, bool write);
    // Whether an open mode (the bits of QIODevice::OpenMode) may change the file.
    static bool opensForWriting(int mode);

    // Whether the request may go on to the storage process. A refused request gets the
    // storage process's own failure reply and one line in the log.
    bool admits(ConnectionManager &manager, Connection &connection, const Message &message);
    // Learns the handles the storage process gives out and takes back from its replies.
    void noteReply(ConnectionManager &manager, int connectionID, const Message &reply);

private:
    struct Handle {
        int connectionID = 0;
        bool writable = false;
    };
    bool pathsAdmitted(const Connection &connection, const Message &message, QString *refusedWhat) const;
    bool handleAdmitted(const Connection &connection, const Message &message) const;
    void refuse(ConnectionManager &manager, Connection &connection, const Message &message, const QString &what);
    void forgetClosedConnections(ConnectionManager &manager);

    QMap<int, Handle> m_handles;                         // by handle number
    QHash<QPair<int, QByteArray>, bool> m_pendingOpens; // (connection, path) -> opened for writing
};
