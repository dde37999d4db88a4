// System's notifications: its own list, the hand-over of a child's notifications to the
// process manager, expiry, and the messages that tell every PC.
#include "System.h"

#include "notifications/NotificationList.h"
#include "process/ClientLink.h"
#include "process/ExternalProcessManager.h"

namespace
{

// Keeps the notifications that belong to System and passes on those that belong to a child
// process. Add, update and delete first offer the notification to the process manager and touch
// m_notifications only when it declines. A change to System's own list is then announced over the
// link picked here: the process manager's, or the connection manager's when there is no process
// manager.
ClientLink &linkOf(ExternalProcessManager *processes)
{
    return processes ? processes->clientLink() : ClientLink::connectionManagerLink();
}

QByteArray latin1(const QString &text)
{
    return text.toLatin1();
}

} // namespace

void System::addNotification(qint32 pid, qint32 id, quint32 timestamp, const QString &text,
                             const QString &longText, qint32 start, qint32 end, qint32 current,
                             qint32 timeout)
{
    debug("addNotification(%d,%d)", pid, id);
    const Notification notification(pid, id, timestamp, text, longText, start, end, current, timeout);
    if (m_processManager && m_processManager->addProcessNotification(notification))
        return;
    m_notifications.append(notification);
    debug("Notification pid %d id %d %s:%s added", pid, id, latin1(text).constData(),
          latin1(longText).constData());
    NotificationList::announceChanged(linkOf(m_processManager), notification);
}

// Looks in System's own list only; notifications held by the process manager are not searched.
bool System::isNotificationValid(qint32 id) const
{
    return NotificationList::indexOfID(m_notifications, id) >= 0;
}

void System::updateNotification(qint32 pid, qint32 &id, quint32 timestamp, const QString &text,
                                const QString &longText, qint32 start, qint32 end, qint32 current,
                                qint32 timeout, bool create)
{
    // With create set, a negative or unknown id becomes a new notification. The fresh id is
    // written back through the reference, so a caller that starts with -1 and keeps the variable
    // updates the same entry next time.
    if (create && (id < 0 || !isNotificationValid(id))) {
        id = getNextRemoteID();
        addNotification(pid, id, timestamp, text, longText, start, end, current, timeout);
        return;
    }
    debug("updateNotification(%d,%d)", pid, id);
    Notification notification(pid, id, timestamp, text, longText, start, end, current, timeout);
    // Stamped before the hand-over, so the process manager and System's own list receive the same
    // update time.
    notification.setLastUpdate(quint32(currentTime()));
    if (m_processManager && m_processManager->updateProcessNotification(notification))
        return;
    const int index = NotificationList::indexOfID(m_notifications, id);
    // Reached without create, or when the entry has gone: an unknown id is dropped and nothing is
    // announced.
    if (index < 0)
        return;
    m_notifications[index] = notification;
    debug("Notification pid %d id %d %s:%s updated", pid, id, latin1(text).constData(),
          latin1(longText).constData());
    NotificationList::announceChanged(linkOf(m_processManager), notification);
}

void System::deleteNotification(qint32 pid, qint32 id)
{
    debug("deleteNotification(%d,%d)", pid, id);
    if (m_processManager && m_processManager->deleteProcessNotification(pid, id))
        return;
    const int index = NotificationList::indexOfID(m_notifications, id);
    if (index < 0)
        return;
    m_notifications.removeAt(index);
    debug("Notification pid %d id %d deleted", pid, id);
    NotificationList::announceDeleted(linkOf(m_processManager), pid, id);
}

// Each expired entry is announced as deleted, just as an explicit delete is. The process manager
// then expires its own entries separately.
void System::expireOldNotifications()
{
    for (const Notification &notification : NotificationList::takeExpired(m_notifications, currentTime())) {
        debug("Notification pid %d id %d expired", notification.pid(), notification.id());
        NotificationList::announceDeleted(linkOf(m_processManager), notification.pid(), notification.id());
    }
    if (m_processManager)
        m_processManager->expireOldProcessNotifications();
}
