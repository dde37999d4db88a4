// scada's side of the desktop link: a fixed pool of ten connections, the bus protocol with
// netbridge and vaultkeeper, the broadcasts the rest of scada reaches the desktops with,
// and the command dispatcher (its gates in LinkDispatch.cpp, its handlers in Handle*.cpp).
#pragma once

#include "LinkHandlers.h"
#include "LinkLogBudget.h"
#include "LoginGuard.h"
#include "RelayGuard.h"

#include "LinkConstants.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class Connection;
class DebugTextTarget;
class Message;

class ConnectionManager : public QObject
{
    Q_OBJECT

public:
    static constexpr int PoolSize = 10;
    static constexpr int IdleLimitSeconds = 30;
    // A connection must pass the customer-word handshake within this time of opening, and
    // log in (where login is required) within the login time; bytes it sends before then
    // do not extend either. The unit options "linkHandshakeSeconds" and "linkLoginSeconds"
    // set other times.
    static constexpr int HandshakeLimitSeconds = 10;
    static constexpr int LoginLimitSeconds = 30;
    static constexpr int MaximumSourceLength = 64; // characters of a peer address kept
    // Connections from one address that have not passed the gates; a newcomer beyond them
    // takes the place of the oldest of them.
    static constexpr int WaitingPerSource = 3;
    // Logged-in sessions of one unit user at most (the unit option "linkSessionsPerUser").
    static constexpr int SessionsPerUser = 3;

    // Wants "ConnectionManager.to" and "ConnectionManager.clientMessage".
    explicit ConnectionManager(QObject *parent);
    ~ConnectionManager() override;

    int connectionCount() const { return int(m_open.size()); }
    bool quitOnNextSlice() const { return m_quitOnNextSlice; }
    // Set once a desktop's job change has been answered; never cleared.
    void requestQuitOnNextSlice() { m_quitOnNextSlice = true; }

    bool isValidConnectionID(int connectionID) const { return findConnection(connectionID) != nullptr; }
    Connection *findConnection(int connectionID) const;
    // The open connections in the order they were opened.
    const QList<Connection *> &openConnections() const { return m_open; }
    // The tracker data of the open connection at an index of the open table (null outside it),
    // or of a connection (null for none).
    FileTrackerConnectionData *fileTrackerData(int index) const;
    FileTrackerConnectionData *fileTrackerData(const Connection *connection) const;
    // A new connection's id. When the pool is full, or the source already has its share of
    // connections that have not passed the gates, the newcomer takes the place of the oldest
    // such connection (of its source first); -1 when every place is held by a connection
    // that has passed them. source: the peer's address (empty: not told, no share kept).
    int createConnection(const QString &source = QString());
    // Closes an open connection and tells netbridge (101); false when the id is not open.
    bool deleteConnection(int connectionID);
    // Received bytes; a connection whose ring would overflow is closed. False when the id
    // is not open or the connection was closed.
    bool addReadData(int connectionID, const char *bytes, int count);
    bool ackWriteData(int connectionID, int count);
    // -1 for an id that is not open.
    int pendingWriteCount(int connectionID) const;

    // Sends to one connection; false when the id is not open or the message is empty.
    bool sendMessage(int connectionID, const Message &message);
    // A message another process addresses to a connection; ignored for an id not open.
    void handleClientMessage(int connectionID, const Message &message);
    // Sends to every admitted connection (handshake done, logged in where required).
    int broadcastMessage(const Message &message);
    // Sends to the admitted connections whose user holds "DebugMessages".
    int broadcastDebugMessage(const Message &message);
    int broadcastMessageIfWaveformWanted(const Message &message, int slot);
    int broadcastMessageIfSerialLogWanted(const Message &message, int port);
    // Thins (and where it pays, compresses) one line-data message's samples per watching
    // connection; the number of connections sent to.
    int broadcastWaveform(int slot, const qint32 *words, int count);
    int broadcastWaveform(int slot, const quint32 *words, int count)
    {
        return broadcastWaveform(slot, reinterpret_cast<const qint32 *>(words), count);
    }
    // counts[0..n-1]: how many open connections want each serial-log entry.
    void getSerialReferenceCounts(int *counts, int n);

    // The connections' share of one main-loop turn: frames, idle drop, held-back reports.
    void checkMessages();
    // Commands from netbridge and vaultkeeper on "ConnectionManager.to".
    void handlePubSubMessage(const Message &message);
    // Publishes Message 110 "S" (the text in Latin-1) on "ConnectionManager.components".
    void sendComponentSerialData(const QString &text);

    // Rewrites the SNMP agent's user from the two masked passwords a desktop sends: the
    // nonce and the salt unmask them; passwords that could break the agent's configuration
    // line (control characters, blanks, quotes, "#") are refused. False when nothing was set.
    bool setSNMPPassword(const QByteArray &nonce, const QByteArray &maskedAuth,
                         const QByteArray &maskedPrivacy);

    // The dispatcher: gates, relay, then the handler table. A null connection is an
    // internal call: no gates, no reply.
    void processMessage(Connection *connection, const Message &message);
    // Whether the connection has passed the gates (broadcasts reach only these).
    bool isAdmitted(const Connection *connection) const;
    // Whether the login gate holds for the connection.
    bool loginEnforced(const Connection *connection) const;
    // Whether an access scope leaves the unit open (no user, or no login required).
    bool accessOpen(int scope) const;
    // Whether the connection's user may run a command of the access class.
    bool mayRun(const Connection &connection, const LinkAccess &access) const;

    // Refused logins per source address (the hold after a refusal).
    LoginGuard &loginGuard() { return m_loginGuard; }
    // Whether a login with the right password may become a session of the user: not beyond
    // the user's share of sessions, and, while the administrator's place is kept (the unit
    // option "linkAdministratorPlace", on by default), a user without "UserAdmin" never takes
    // the last place; an administrator who takes it closes the longest-idle session of a user
    // without "UserAdmin". False (and why) when the login is refused.
    bool admitSession(Connection &connection, const UserObject &user, QString *why);
    int sessionsPerUser() const { return m_sessionsPerUser; }
    // File and folder handles one connection may hold in the storage process (the unit
    // option "linkHandlesPerConnection").
    int handlesPerConnection() const { return m_handlesPerConnection; }
    // The connection's user was changed: its batch downloads of files it may no longer read
    // are cancelled in the storage process.
    void rightsChanged(Connection &connection);
    // Whether a line for the message log or the system data file may be written now: always,
    // except while a desktop's request is handled, when the line counts against the share of
    // its user (logged in) or its address (not logged in). System asks before every line.
    bool mayLogNow();
    // The lines that the request being handled writes from here on are access lines of the
    // user (a login, a change of users): they count against that user's share only.
    void chargeLogAsAccess(const QString &userName);
    const LinkHandlerTable &handlers() const { return m_handlers; }

    // Slice ticks; tests may give their own source.
    quint32 sliceTicks() const;
    void setTickSource(std::function<quint32()> source) { m_tickSource = std::move(source); }

    DebugTextTarget *debugTarget() const { return m_debug; }
    void debug(const char *format, ...) __attribute__((format(printf, 2, 3)));
    // Publishes bytes on a token through the System (no System: nothing).
    int publish(const QString &token, const void *bytes, int length);
    int publishMessage(const QString &token, const Message &message);

private:
    // The connection a newcomer from the source replaces; null when none need go (or none may).
    Connection *placeForNewcomer(const QString &source) const;
    void relayToStorage(Connection *connection, const Message &message);
    // The refusal of a row: its text in the log and data file, its reply.
    void refuse(const LinkRequest &request, const LinkAccess &access);
    // Closes a connection that has not passed its gates in time; true when it was closed.
    bool closeIfPastDeadline(Connection *connection, quint32 now);
    // The minute's report lines: logins refused, log lines left out.
    void logMinuteReports(quint32 now);
    int optionNumber(const char *key, int fallback, int lowest, int highest) const;

    DebugTextTarget *m_debug;
    QList<Connection *> m_open; // in opening order
    QList<Connection *> m_free; // a stack; the top is the last element
    Connection *m_pool[PoolSize] = {};
    int m_nextConnectionID = 1;
    bool m_quitOnNextSlice = false;
    LinkHandlerTable m_handlers;
    std::function<quint32()> m_tickSource;
    LoginGuard m_loginGuard;
    LinkLogBudget m_logBudget;
    const Connection *m_logConnection = nullptr; // whose request is being handled
    QString m_logAccessUser;                     // non-empty: its lines are access lines of this user
    RelayGuard m_relayGuard;
    quint32 m_handshakeLimitMs = HandshakeLimitSeconds * 1000u;
    quint32 m_loginLimitMs = LoginLimitSeconds * 1000u;
    int m_sessionsPerUser = SessionsPerUser;
    int m_handlesPerConnection = LinkConstants::HandlesPerConnectionDefault;
    bool m_administratorPlace = true;
};
