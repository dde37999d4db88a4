// The user's right to the file commands relayed to the storage process: every path a
// request names is checked against the user for reading or writing, and file and folder
// handles serve only the connection that opened them, each use judged by the handle's path
// and the user as the unit holds it now, before the storage process sees the request. Each
// connection holds a bounded number of handles; an open beyond them is refused and nothing
// of another connection is ever dropped.
#pragma once

#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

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
    // Forgets what a closed connection held.
    void forgetConnection(int connectionID);
    // Judges the connection's batch downloads again, by its user as the unit holds it now:
    // the cancel requests for those that name a path the user may no longer read (each
    // logged), to go to the storage process for the connection.
    QList<Message> cancelsAfterRightsChange(const Connection &connection);

private:
    struct Handle {
        int connectionID = 0;
        bool directory = false;
        bool writable = false;
        QString path;
        quint32 lastUse = 0; // slice ticks
    };
    struct PendingOpen {
        int command = 0;
        QByteArray path;
        bool writable = false;
        quint32 sent = 0; // slice ticks
    };
    bool pathsAdmitted(const Connection &connection, const Message &message, QString *refusedWhat) const;
    // Whether the connection may use the handle the request names; the refusal's words.
    bool handleAdmitted(const Connection &connection, const Message &message, QString *refusedWhat) const;
    bool opensHandle(const Message &message) const;
    // Handles the connection holds or waits for, those the storage process has long closed
    // for want of use left out.
    int handlesHeld(int connectionID, quint32 now);
    // Takes the connection's oldest open of the command waiting for an answer (of the path,
    // when one is given).
    bool takePending(int connectionID, int command, const QByteArray *path, PendingOpen *taken);
    void refuse(ConnectionManager &manager, Connection &connection, const Message &message,
                const QString &what);
    void forgetClosedConnections(ConnectionManager &manager);

    QMap<int, Handle> m_handles;                   // by handle number
    QHash<int, QList<PendingOpen>> m_pendingOpens; // by connection, in the order sent
    QSet<int> m_atBound;                           // connections whose refusal beyond the bound is logged
    struct Download {
        int downloadID = 0;
        QStringList paths;
    };
    QHash<int, QList<Download>> m_downloads; // batch downloads asked for, by connection, latest last
};
