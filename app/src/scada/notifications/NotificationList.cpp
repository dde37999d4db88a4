// Notification list helpers and the notification messages to the PCs.
#include "NotificationList.h"

#include "process/ClientLink.h"
#include "process/ExternalProcess.h"
#include "process/ExternalProcessManager.h"

#include "Message.h"

namespace NotificationList
{

// Returns the first match, or -1 when the id is not in the list.
int indexOfID(const QList<Notification> &list, qint32 id)
{
    for (int i = 0; i < list.size(); ++i) {
        if (list[i].id() == id)
            return i;
    }
    return -1;
}

// A negative timeout means the notification never expires.
bool isExpired(const Notification &notification, qint32 now)
{
    if (notification.timeout() < 0)
        return false;
    // The unsigned difference turned signed goes negative when the last update lies after now, so
    // such a notification is kept. With a last update at 100 and a timeout of 60, it expires from
    // 160 on.
    const qint32 silence = qint32(quint32(now) - notification.lastUpdate());
    return silence >= notification.timeout();
}

// Removes the expired entries from the caller's list and returns them in their old order. The
// index stays put after a removal because the next entry moves into its place.
QList<Notification> takeExpired(QList<Notification> &list, qint32 now)
{
    QList<Notification> expired;
    for (int i = 0; i < list.size();) {
        if (isExpired(list[i], now))
            expired.append(list.takeAt(i));
        else
            ++i;
    }
    return expired;
}

// Both texts go out as Latin-1, so characters outside it are lost.
bool buildChangedMessage(const Notification &notification, Message &message)
{
    return message.construct(MESSAGE_NOTIFICATION, "iiiSSiii", notification.pid(), notification.id(),
                             qint32(notification.timestamp()), notification.text().toLatin1(),
                             notification.longText().toLatin1(), notification.start(), notification.end(),
                             notification.current());
}

bool buildDeletedMessage(qint32 pid, qint32 id, Message &message)
{
    return message.construct(MESSAGE_NOTIFICATION_DELETED, "ii", pid, id);
}

// Gives 0 when the message cannot be built, otherwise what broadcast returns.
int announceChanged(ClientLink &link, const Notification &notification)
{
    Message message;
    return buildChangedMessage(notification, message) ? link.broadcast(message) : 0;
}

int announceDeleted(ClientLink &link, qint32 pid, qint32 id)
{
    Message message;
    return buildDeletedMessage(pid, id, message) ? link.broadcast(message) : 0;
}

// System notifications come first, then those of each process in the manager's order. Without a
// manager, the system list alone is returned.
QList<Notification> desktopListing(const QList<Notification> &systemList,
                                   const ExternalProcessManager *processes)
{
    QList<Notification> all = systemList;
    if (processes) {
        for (const ExternalProcess *process : processes->processes())
            all.append(process->notifications());
    }
    return all;
}

} // namespace NotificationList
