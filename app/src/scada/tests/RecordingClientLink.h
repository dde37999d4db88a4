// A stand-in for the PCs: records what the unit sends to each connection and to all.
#pragma once

#include "process/ClientLink.h"

#include "Message.h"

#include <QList>
#include <QSet>

class RecordingClientLink : public ClientLink
{
public:
    struct Sent {
        int connectionID; // -1: broadcast; -2: serial-log broadcast
        Message message;
    };

    void sendToConnection(int connectionID, const Message &message) override
    {
        if (openConnections.contains(connectionID))
            sent.append({connectionID, message});
    }
    int broadcast(const Message &message) override
    {
        sent.append({-1, message});
        return int(openConnections.size());
    }
    int broadcastIfSerialLogWanted(const Message &message, int port) override
    {
        sent.append({-2, message});
        serialLogPorts.append(port);
        return 1;
    }
    bool isValidConnectionID(int connectionID) const override
    {
        return openConnections.contains(connectionID);
    }
    int pendingWriteCount(int connectionID) const override
    {
        return openConnections.contains(connectionID) ? pending : -1;
    }

    // The messages with a command number, in order sent.
    QList<Message> withCommand(int command) const
    {
        QList<Message> found;
        for (const Sent &entry : sent) {
            if (entry.message.command() == command)
                found.append(entry.message);
        }
        return found;
    }

    QSet<int> openConnections{1, 2};
    int pending = 0;
    QList<Sent> sent;
    QList<int> serialLogPorts;
};
