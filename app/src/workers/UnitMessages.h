// Records every unit program sends the same way: a message for one desktop connection and
// the notification records ("Notification.add", ".update", ".delete").
#pragma once

#include <QString>
#include <QtGlobal>

class Message;
class PubSubInterface;

namespace UnitMessages
{

// One notification as "Notification.add" and "Notification.update" carry it.
struct NotificationRecord {
    qint32 pid = -1;
    qint32 id = -1;
    quint32 time = 0; // seconds since 1970 (UTC)
    QString text;
    QString longText;
    qint32 start = 0;
    qint32 end = 0;
    qint32 current = 0;
    qint32 timeout = 3600; // seconds
};

// Sends the message to a desktop connection on "ConnectionManager.clientMessage": the
// connection id as a little-endian int32, then the whole message. The record's length or
// a negative errno.
int sendMessageToConnection(PubSubInterface &bus, int connectionID, const Message &message);

// Command 0 "iiiSSiiii" on "Notification.add" or "Notification.update" (texts in Latin-1).
int sendNotificationAdd(PubSubInterface &bus, const NotificationRecord &notification);
int sendNotificationUpdate(PubSubInterface &bus, const NotificationRecord &notification);
// Command 0 "ii" on "Notification.delete".
int sendNotificationDelete(PubSubInterface &bus, qint32 pid, qint32 id);

} // namespace UnitMessages
