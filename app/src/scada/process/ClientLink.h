// The desktop side as the process manager, the shells and the notifications see it: the
// connection manager's sending and pacing calls behind one small interface, so that tests
// can stand in for the PCs.
#pragma once

class Message;

class ClientLink
{
public:
    virtual ~ClientLink() = default;

    // Sends the message to one connection; nothing when the id is not open.
    virtual void sendToConnection(int connectionID, const Message &message) = 0;
    // Sends the message to every open connection; their number.
    virtual int broadcast(const Message &message) = 0;
    // Sends the message to each connection that watches the serial log of the port.
    virtual int broadcastIfSerialLogWanted(const Message &message, int port) = 0;
    virtual bool isValidConnectionID(int connectionID) const = 0;
    // Bytes handed on for the connection and not yet written; -1 for an id not open.
    virtual int pendingWriteCount(int connectionID) const = 0;

    // The link through the connection manager of the process's System (nothing is sent
    // while there is none).
    static ClientLink &connectionManagerLink();
};
