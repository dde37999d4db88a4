// Lists of notifications (System's own and each supervised child's): lookup, expiry, the
// whole set as the desktop lists it, and the messages that tell the PCs about changes.
#pragma once

#include "LinkCommandTable.h"
#include "Notification.h"

#include <QList>

class ClientLink;
class ExternalProcessManager;
class Message;

namespace NotificationList
{

// Position of the first notification with the id (any pid); -1 when none.
int indexOfID(const QList<Notification> &list, qint32 id);

// Whether a notification has gone without an update for its time-out at now (seconds since
// 1970); the difference is taken as signed 32 bits, so a clock set back expires nothing.
// A negative time-out never expires.
bool isExpired(const Notification &notification, qint32 now);

// Removes the expired notifications from the list and returns them, in list order.
QList<Notification> takeExpired(QList<Notification> &list, qint32 now);

// 0x16C1 with pid, id, timestamp, both texts in Latin-1, start, end and current (the
// time-out is not sent). False when the message cannot be built.
bool buildChangedMessage(const Notification &notification, Message &message);
// 0x16C2 "ii" with pid and id.
bool buildDeletedMessage(qint32 pid, qint32 id, Message &message);

// Tell every PC; the number of connections reached (0 when the message could not be built).
int announceChanged(ClientLink &link, const Notification &notification);
int announceDeleted(ClientLink &link, qint32 pid, qint32 id);

// Every notification as the desktop counts and indexes them: System's list first, then
// each supervised process's list in process-list order.
QList<Notification> desktopListing(const QList<Notification> &systemList,
                                   const ExternalProcessManager *processes);

} // namespace NotificationList
