// What the storage process's services need of the process around them: replies to desktop
// connections, named tokens, subscriptions and the clock. The process implements it over
// the bus; unit tests give a recording stand-in.
#pragma once

#include <QByteArray>
#include <QString>

class Clock;
class Message;

class StorageBus
{
public:
    virtual ~StorageBus() = default;

    // One reply to a desktop connection, as a ConnectionTaggedMessage on
    // "ConnectionManager.clientMessage".
    virtual void sendMessageToConnection(int connectionID, const Message &message) = 0;
    // The empty reply: the command number alone.
    void sendEmptyReply(int connectionID, int command);

    virtual int sendTokenMessage(const QString &token, const Message &message) = 0;
    virtual int sendToken(const QString &token, const QByteArray &payload) = 0;
    // Subscriptions are counted: a token stays wanted until every holder gave it back.
    virtual void holdToken(const QString &token) = 0;
    virtual void releaseToken(const QString &token) = 0;
    virtual Clock &busClock() = 0;
};
