#include "RelayGuard.h"

#include "Connection.h"
#include "ConnectionManager.h"
#include "FileItems.h"
#include "LinkText.h"
#include "UnitItems.h"

#include "LinkConstants.h"
#include "Message.h"
#include "UnitPaths.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Open mode bits that change a file: write, append, truncate, new only.
constexpr int WritingModeBits = 0x02 | 0x04 | 0x08 | 0x40;
// Handles kept at most before those of closed connections are dropped.
constexpr int TrackedHandlesBeforePurge = 256;

// The unit path a cleaned path leads to once the links of its existing part are followed,
// named in the storage area it lands in (the areas may themselves be links); empty when it
// lands in none.
QString resolvedUnitPath(const QString &cleaned)
{
    QString existing = cleaned;
    QString rest;
    while (existing.size() > 1 && !QFileInfo::exists(UnitPaths::machinePath(existing))) {
        const int slash = int(existing.lastIndexOf(QLatin1Char('/')));
        rest.prepend(existing.mid(slash));
        existing = slash > 0 ? existing.left(slash) : QStringLiteral("/");
    }
    const QString canonical = QFileInfo(UnitPaths::machinePath(existing)).canonicalFilePath();
    if (canonical.isEmpty())
        return QString();
    QString area, areaRoot;
    for (const QString &candidate : {UnitPaths::configFolder(), UnitPaths::dataFolder(), UnitPaths::memoryCardFolder()}) {
        const QString root = QFileInfo(UnitPaths::machinePath(candidate)).canonicalFilePath();
        if (!root.isEmpty() && root.size() > areaRoot.size()
            && (canonical == root || canonical.startsWith(root + QLatin1Char('/')))) {
            area = candidate;
            areaRoot = root;
        }
    }
    return area.isEmpty() ? QString() : QDir::cleanPath(area + canonical.mid(areaRoot.size()) + rest);
}

int rank(const char *item)
{
    if (!item)
        return 0;
    return QLatin1String(item) == QLatin1String(UnitItems::UserAdmin) ? 2 : 1;
}

QString text(const Message &message, int index)
{
    return QString::fromLatin1(message.parameterAsString(index));
}

} // namespace

const char *RelayGuard::itemForPath(const QString &unitPath, bool write)
{
    if (!unitPath.startsWith(QLatin1Char('/')))
        return nullptr; // the storage process refuses it
    // Judged where it stands and where its links lead; the stronger need holds.
    const QString cleaned = QDir::cleanPath(unitPath);
    const char *item = FileItems::itemFor(cleaned, write);
    const QString resolved = resolvedUnitPath(cleaned);
    if (!resolved.isEmpty() && resolved != cleaned) {
        const char *linked = FileItems::itemFor(resolved, write);
        if (rank(linked) > rank(item))
            item = linked;
    }
    return item;
}

bool RelayGuard::opensForWriting(int mode)
{
    return (mode & WritingModeBits) != 0;
}

bool RelayGuard::pathsAdmitted(const Connection &connection, const Message &message, QString *refusedWhat) const
{
    const UserObject &user = connection.user();
    auto allowed = [&](const QString &path, bool write, const char *verb) {
        const char *item = itemForPath(path, write);
        if (!item || UnitItems::holds(user, item))
            return true;
        *refusedWhat = QStringLiteral("%1 \"%2\"").arg(QLatin1String(verb), loggedField(path));
        return false;
    };
    switch (message.command()) {
    case MESSAGE_FILE_OPEN:
        if (!message.formatIs("Si"))
            return true;
        return opensForWriting(message.parameterAsInt32(1)) ? allowed(text(message, 0), true, "write")
                                                            : allowed(text(message, 0), false, "read");
    case MESSAGE_FILE_DELETE:
        return !message.formatIs("S") || allowed(text(message, 0), true, "delete");
    case MESSAGE_FILE_MOVE:
        return !message.formatIs("SS")
               || (allowed(text(message, 0), true, "move") && allowed(text(message, 1), true, "replace"));
    case MESSAGE_OPEN_DIRECTORY:
        return !message.formatIs("SS") || allowed(text(message, 0), false, "list");
    case MESSAGE_FILE_LISTING_GENERATE:
        return allowed(text(message, 1), false, "list");
    case MESSAGE_LZF_DOWNLOAD: {
        if (!message.formatIs("iS"))
            return true;
        const QStringList entries = text(message, 1).split(QLatin1Char('\n'));
        for (const QString &entry : entries) {
            if (!allowed(entry.section(QLatin1Char('|'), 0, 0), false, "download"))
                return false;
        }
        return true;
    }
    case MESSAGE_CONFIG_BACKUP_CREATE:
    case MESSAGE_CONFIG_BACKUP_RESTORE:
        if (UnitItems::holds(user, FileItems::itemForCommand(message.command())))
            return true;
        *refusedWhat = message.command() == MESSAGE_CONFIG_BACKUP_CREATE
                           ? QStringLiteral("back up the configuration")
                           : QStringLiteral("restore the configuration");
        return false;
    default:
        return true;
    }
}

bool RelayGuard::handleAdmitted(const Connection &connection, const Message &message) const
{
    switch (message.command()) {
    case MESSAGE_FILE_CLOSE:
    case MESSAGE_FILE_READ:
    case MESSAGE_FILE_WRITE:
    case MESSAGE_FILE_GENERATE_HASH:
    case MESSAGE_FILE_TRUNCATE:
    case MESSAGE_CLOSE_DIRECTORY:
    case MESSAGE_GET_FILE_IN_DIR: {
        if (message.parameterCount() < 1)
            return true; // the storage process refuses the format
        const auto found = m_handles.constFind(message.parameterAsInt32(0));
        if (found == m_handles.constEnd() || found->connectionID != connection.connectionID())
            return false;
        const bool writes =
            message.command() == MESSAGE_FILE_WRITE || message.command() == MESSAGE_FILE_TRUNCATE;
        return !writes || found->writable;
    }
    default:
        return true;
    }
}

bool RelayGuard::admits(ConnectionManager &manager, Connection &connection, const Message &message)
{
    if (manager.accessOpen(LinkAccess::WhileLoginEnforced))
        return true;
    QString what;
    if (!pathsAdmitted(connection, message, &what)) {
        refuse(manager, connection, message, what);
        return false;
    }
    if (!handleAdmitted(connection, message)) {
        refuse(manager, connection, message,
               QStringLiteral("use file handle %1").arg(message.parameterAsInt32(0)));
        return false;
    }
    if (message.command() == MESSAGE_FILE_OPEN && message.formatIs("Si")) {
        if (m_pendingOpens.size() >= TrackedHandlesBeforePurge)
            forgetClosedConnections(manager);
        if (m_pendingOpens.size() >= TrackedHandlesBeforePurge)
            m_pendingOpens.clear(); // opens the storage process never answered
        m_pendingOpens.insert(qMakePair(connection.connectionID(), QByteArray(message.parameterAsString(0))),
                              opensForWriting(message.parameterAsInt32(1)));
    }
    return true;
}

void RelayGuard::refuse(ConnectionManager &manager, Connection &connection, const Message &message,
                        const QString &what)
{
    logToBoth(QStringLiteral("Unauthorized attempt to %1 by user \"%2\"!")
                  .arg(what, loggedField(connection.user().name())));
    manager.debug("relayed 0x%X refused", message.command());
    Message reply;
    switch (message.command()) {
    case MESSAGE_FILE_OPEN:
        if (reply.construct(MESSAGE_FILE_OPEN, "Sii", message.parameterAsString(0), -1, -1))
            connection.sendMessage(reply);
        return;
    case MESSAGE_FILE_LISTING_GENERATE:
        if (reply.construct(MESSAGE_FILE_LISTING_READY, "SS", message.parameterAsString(1), ""))
            connection.sendMessage(reply);
        return;
    case MESSAGE_CONFIG_BACKUP_CREATE:
    case MESSAGE_CONFIG_BACKUP_RESTORE:
        if (reply.construct(message.command(), "c", 0))
            connection.sendMessage(reply);
        return;
    default:
        connection.sendMessage(message.command());
        return;
    }
}

void RelayGuard::noteReply(ConnectionManager &manager, int connectionID, const Message &reply)
{
    const int command = reply.command();
    if ((command == MESSAGE_FILE_OPEN || command == MESSAGE_OPEN_DIRECTORY) &&
        reply.formatIs("Sii")) {
        const int handle = reply.parameterAsInt32(1);
        const bool writable =
            m_pendingOpens.take(qMakePair(connectionID, QByteArray(reply.parameterAsString(0))));
        if (handle < 0)
            return;
        if (m_handles.size() >= TrackedHandlesBeforePurge)
            forgetClosedConnections(manager);
        while (m_handles.size() >= TrackedHandlesBeforePurge)
            m_handles.erase(m_handles.begin()); // the oldest numbers: long expired on the storage side
        m_handles.insert(handle, Handle{connectionID, command == MESSAGE_FILE_OPEN && writable});
    } else if ((command == MESSAGE_FILE_CLOSE || command == MESSAGE_CLOSE_DIRECTORY) &&
               reply.formatIs("i")) {
        m_handles.remove(reply.parameterAsInt32(0));
    }
}

void RelayGuard::forgetClosedConnections(ConnectionManager &manager)
{
    for (auto handle = m_handles.begin(); handle != m_handles.end();) {
        if (manager.findConnection(handle->connectionID))
            ++handle;
        else
            handle = m_handles.erase(handle);
    }
    for (auto open = m_pendingOpens.begin(); open != m_pendingOpens.end();) {
        if (manager.findConnection(open.key().first))
            ++open;
        else
            open = m_pendingOpens.erase(open);
    }
}
