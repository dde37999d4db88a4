// The user's right to the file commands relayed to the storage process: every path a
// request names is checked against the user for reading or writing, and file and folder
// handles serve only the connection that opened them, each use judged by the handle's path
// and the user as the unit holds it now, before the storage process sees the request. Each
// connection holds a bounded number of handles; an open beyond them is refused and nothing
// of another connection is ever dropped. Each batch download stays watched until the storage
// process ends it or answers its cancel; when its right goes, it is cut: the desktop gets the
// rest of the record in progress as zero bytes, an error record for each entry left and the
// end record, and no more of the storage process's stream. A connection holds a bounded
// number of handles and downloads together; a download beyond them is refused.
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
    // Learns the handles the storage process gives out and takes back from its replies, and
    // follows the downloads' streams; false when the reply goes no further than the unit (a
    // block of a download that was cut, the answer to a cancel).
    bool noteReply(ConnectionManager &manager, int connectionID, const Message &reply);
    // Sends the closings of cut downloads, as far as each connection's unwritten bytes allow.
    void sendClosings(ConnectionManager &manager);
    // Forgets what a closed connection held.
    void forgetConnection(int connectionID);
    // Judges the connection's batch downloads again, by its user as the unit holds it now:
    // those that name a path the user may no longer read are cut (each logged, the closing's
    // first part sent at once); the cancel requests to go to the storage process for them.
    QList<Message> cancelsAfterRightsChange(ConnectionManager &manager, Connection &connection);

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
        const char *item = nullptr; // the strongest item reading its entries needs
        QString guarded;            // its first entry that needs the item
        int entries = 0;
        // Where the storage process's stream stands.
        int entriesStarted = 0; // records with the first-record flag seen
        int headerSeen = 0;     // bytes of the record header in progress (0 to 2)
        quint8 type = 0;        // the header's bytes seen
        quint8 lengthLow = 0;
        int payloadLeft = 0;
        bool blockSeen = false;
        bool cancelAsked = false; // a cancel went to the storage process; its answer ends the watch
        bool cut = false;
        // The closing still to send once cut.
        int fillerLeft = 0;
        bool currentError = false;
        int errorsLeft = 0;
        bool endLeft = false;
    };
    int downloadsHeld(int connectionID) const;
    // Judges a download request against the bound; false (logged) when it is refused.
    bool admitDownload(ConnectionManager &manager, Connection &connection, const Message &message);
    // Follows the stream's records; true at its end record.
    static bool follow(Download &download, const QByteArray &bytes);
    static bool closingLeft(const Download &download);
    static void startClosing(Download &download);
    // Sends closing messages while the connection's unwritten bytes allow; true when done.
    static bool sendClosing(ConnectionManager &manager, Connection &connection, Download &download);

    QHash<int, QList<Download>> m_downloads; // batch downloads watched, by connection, in request order
    QSet<int> m_downloadsAtBound;            // connections whose refused download is logged
};
