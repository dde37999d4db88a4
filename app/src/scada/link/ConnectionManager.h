// scada's side of the desktop link: the desktop connections and their commands.
//
// In this build no desktop connection is ever opened: received bytes are not framed, so
// there is nothing to answer and broadcasts reach no one. What the unit core relies on is
// real: the wanted tokens, command 90 (system description), the component text, the
// job-change quit request. The desktop link work fills in the connections.
#pragma once

#include <QObject>
#include <QString>

class DebugTextTarget;
class Message;

class ConnectionManager : public QObject
{
    Q_OBJECT

public:
    // Wants "ConnectionManager.to" and "ConnectionManager.clientMessage".
    explicit ConnectionManager(QObject *parent);
    ~ConnectionManager() override;

    // The connections' share of one main-loop turn.
    void checkMessages() {}
    // Commands from netbridge and vaultkeeper on "ConnectionManager.to".
    void handlePubSubMessage(const Message &message);
    // Sends the message to the connection with that id; nothing when there is none.
    void handleClientMessage(int connectionID, const Message &message);
    // Sends to every open connection; their number.
    int broadcastMessage(const Message &message);
    int broadcastMessageIfSerialLogWanted(const Message &message, int port);
    int connectionCount() const { return 0; }
    bool isValidConnectionID(int connectionID) const;
    // -1 for an id that is not open.
    int pendingWriteCount(int connectionID) const;
    bool quitOnNextSlice() const { return m_quitOnNextSlice; }
    // Set once a PC's job change has been answered; never cleared.
    void requestQuitOnNextSlice() { m_quitOnNextSlice = true; }
    // Publishes Message 110 "S" (the text in ASCII) on "ConnectionManager.components".
    void sendComponentSerialData(const QString &text);
    // Handles one desktop command as if it came from a connection (null: no reply).
    void processMessage(void *connection, const Message &message);

private:
    DebugTextTarget *m_debug;
    bool m_quitOnNextSlice = false;
};
