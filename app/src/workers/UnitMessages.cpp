// Records every unit program sends the same way.
#include "UnitMessages.h"

#include "Message.h"
#include "PubSubInterface.h"

#include <QtEndian>

#include <cerrno>
#include <cstring>

namespace UnitMessages
{

namespace
{

// Packs notification records and connection messages and hands them to the bus. Add and update
// share one layout and differ only in the token; delete carries just the pid and id that name the
// notification. A record that cannot be built is reported as -EINVAL and never reaches the bus,
// otherwise the result of the bus call is passed on.
int sendNotification(PubSubInterface &bus, const char *token, const NotificationRecord &n)
{
    Message message;
    const QByteArray text = n.text.toLatin1();
    const QByteArray longText = n.longText.toLatin1();
    if (!message.construct(0, "iiiSSiiii", n.pid, n.id, qint32(n.time), text.constData(),
                           longText.constData(), n.start, n.end, n.current, n.timeout))
        return -EINVAL;
    return bus.sendTokenMessage(token, message);
}

} // namespace

int sendMessageToConnection(PubSubInterface &bus, int connectionID, const Message &message)
{
    if (!message.isValid())
        return -EINVAL;
    // Four bytes of connection id come before the message, so a 20-byte message makes a 24-byte
    // record. The buffer starts uninitialized because the next two steps fill all of it.
    QByteArray record(4 + message.length(), Qt::Uninitialized);
    qToLittleEndian<qint32>(connectionID, record.data());
    std::memcpy(record.data() + 4, message.buffer(), size_t(message.length()));
    return bus.sendToken("ConnectionManager.clientMessage", record.constData(), int(record.size()));
}

int sendNotificationAdd(PubSubInterface &bus, const NotificationRecord &notification)
{
    return sendNotification(bus, "Notification.add", notification);
}

int sendNotificationUpdate(PubSubInterface &bus, const NotificationRecord &notification)
{
    return sendNotification(bus, "Notification.update", notification);
}

int sendNotificationDelete(PubSubInterface &bus, qint32 pid, qint32 id)
{
    Message message;
    if (!message.construct(0, "ii", pid, id))
        return -EINVAL;
    return bus.sendTokenMessage("Notification.delete", message);
}

} // namespace UnitMessages
