/*
 * Judges a desktop's file messages before they are relayed to the storage process, and follows the
 * replies to know which connection owns which handle and download. admits() checks the user's
 * rights first, then the connection's bound, and records a pending open or a download; noteReply()
 * turns the pending open into a handle record and tracks each download's position in its stream.
 * When rights change, cancelsAfterRightsChange() cuts the downloads no longer allowed, and
 * sendClosings() has to be called repeatedly to finish their streams. The records are kept by
 * connection ID until forgetConnection().
 */
#include "RelayGuard.h"

#include "Connection.h"
#include "ConnectionManager.h"
#include "FileItems.h"
#include "LinkText.h"
#include "UnitItems.h"

#include "BatchDownloadText.h"
#include "LinkConstants.h"
#include "Message.h"
#include "UnitPaths.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace
{

// Open mode bits that change a file: write, append, truncate, new only.
constexpr int WritingModeBits = 0x02 | 0x04 | 0x08 | 0x40;
// A handle unused for this long has been closed by the storage process (its lifetime, and
// a margin for the requests on their way); an open unanswered for this long is lost.
constexpr quint32 ForgetUnusedMs = (LinkConstants::StorageHandleLifetimeSeconds + 5) * 1000u;

// The batch stream: record types, bytes per block message, and the unwritten bytes of a
// connection that still let a block go (the storage process's own pacing).
constexpr quint8 RecordFirst = 0x04;
// The type bits combine: 0x84 is an error that is also the first record of its entry, while 0x04
// alone with length 0 ends the stream.
constexpr quint8 RecordError = 0x80;
// One type byte, then the payload length in two bytes, low byte first.
constexpr int RecordHeaderBytes = 3;
constexpr int BlockMessageBytes = 8150;
constexpr int PacingLimit = 90112;

// The unit path a cleaned path leads to once the links of its existing part are followed,
// named in the storage area it lands in (the areas may themselves be links); empty when it
// lands in none.
QString resolvedUnitPath(const QString &cleaned)
{
    // Walks up to the deepest part that exists, because a file about to be created has no
    // canonical path yet. If only "/a" of "/a/b/c" exists, existing ends as "/a" and rest as
    // "/b/c"; at the latest the walk stops at "/".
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
    for (const QString &candidate :
         {UnitPaths::configFolder(), UnitPaths::dataFolder(), UnitPaths::memoryCardFolder()}) {
        // The area's own links are followed too, so that both sides are compared as real paths.
        // The longest matching root wins, which picks the inner area if one lies within another,
        // and the added "/" keeps "/data2" from counting as part of "/data".
        const QString root = QFileInfo(UnitPaths::machinePath(candidate)).canonicalFilePath();
        if (!root.isEmpty() && root.size() > areaRoot.size() &&
            (canonical == root || canonical.startsWith(root + QLatin1Char('/')))) {
            area = candidate;
            areaRoot = root;
        }
    }
    // With area "/cfg" really at "/mnt/cfg", a canonical path "/mnt/cfg/a" and the rest "/b" give
    // "/cfg/a/b", a name the rights can be looked up by.
    return area.isEmpty() ? QString() : QDir::cleanPath(area + canonical.mid(areaRoot.size()) + rest);
}

// Orders the needs so that two can be compared: 0 for none, 2 for the user administration item, 1
// for every other item. Items of rank 1 are not told apart, so on a tie the callers keep the one
// they found first.
int rank(const char *item)
{
    if (!item)
        return 0;
    return QLatin1String(item) == QLatin1String(UnitItems::UserAdmin) ? 2 : 1;
}

// Latin-1 turns each byte into one character, so no byte sequence fails to decode before the path
// is judged.
QString text(const Message &message, int index)
{
    return QString::fromLatin1(message.parameterAsString(index));
}

} // namespace

// Returns the item a user must hold to read or write the path; null means that no right is needed,
// and the callers then admit it. The path is cleaned first, so "/a/../b" is judged as "/b".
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

// One writing bit is enough: mode 0x03 masked with 0x4E leaves 0x02, so it counts as writing,
// while 0x01 leaves nothing.
bool RelayGuard::opensForWriting(int mode)
{
    return (mode & WritingModeBits) != 0;
}

// Judges the messages that name a path or stand for a whole backup. A message whose format does
// not match its case passes here without being judged, and opensHandle() tests the same formats,
// so such an open is not recorded either. refusedWhat is set only when the result is false; it
// completes the log line "Unauthorized attempt to ...".
bool RelayGuard::pathsAdmitted(const Connection &connection, const Message &message,
                               QString *refusedWhat) const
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
        // A move takes the file away from one place and may replace one at the other, so both
        // paths need the right to write; the first one lacking it is named.
        return !message.formatIs("SS") ||
               (allowed(text(message, 0), true, "move") && allowed(text(message, 1), true, "replace"));
    case MESSAGE_OPEN_DIRECTORY:
        return !message.formatIs("SS") || allowed(text(message, 0), false, "list");
    case MESSAGE_FILE_LISTING_GENERATE:
        return allowed(text(message, 1), false, "list");
    case MESSAGE_LZF_DOWNLOAD: {
        if (!message.formatIs("iS"))
            return true;
        // One entry per line, its path before the first "|": "/a|x" and "/b|y" are judged as "/a"
        // and "/b". A single entry without the right refuses the whole download.
        const QStringList entries = text(message, 1).split(QLatin1Char('\n'));
        for (const QString &entry : entries) {
            if (!allowed(entry.section(QLatin1Char('|'), 0, 0), false, "download"))
                return false;
        }
        return true;
    }
    case MESSAGE_CONFIG_BACKUP_CREATE:
    case MESSAGE_CONFIG_BACKUP_RESTORE:
        // These commands are judged by an item of their own, as no path is taken from the message.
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

// Judges the messages that use a handle already open. The handle must be on record for this very
// connection; a number unknown to the guard and one owned by another connection are refused alike.
// refusedWhat may be filled even when the result is true, so it counts only after a refusal.
bool RelayGuard::handleAdmitted(const Connection &connection, const Message &message,
                                QString *refusedWhat) const
{
    const int command = message.command();
    switch (command) {
    case MESSAGE_FILE_CLOSE:
    case MESSAGE_FILE_READ:
    case MESSAGE_FILE_WRITE:
    case MESSAGE_FILE_GENERATE_HASH:
    case MESSAGE_FILE_TRUNCATE:
    case MESSAGE_CLOSE_DIRECTORY:
    case MESSAGE_GET_FILE_IN_DIR:
        break;
    default:
        return true;
    }
    if (message.parameterCount() < 1)
        return true; // the storage process refuses the format
    const int number = message.parameterAsInt32(0);
    *refusedWhat = QStringLiteral("use file handle %1").arg(number);
    const auto found = m_handles.constFind(number);
    if (found == m_handles.constEnd() || found->connectionID != connection.connectionID())
        return false;
    // Closing needs ownership alone, so a user who has lost the right to a file can still give its
    // handle back.
    if (command == MESSAGE_FILE_CLOSE || command == MESSAGE_CLOSE_DIRECTORY)
        return true;
    // Reading and hashing need the right to read; writing and truncating need the right to write
    // and a handle that was opened for writing.
    const bool writes = command == MESSAGE_FILE_WRITE || command == MESSAGE_FILE_TRUNCATE;
    if (writes && !found->writable)
        return false;
    // Judged by the user as the unit holds it now, not as it was when the handle was opened.
    const char *item = itemForPath(found->path, writes);
    if (!item || UnitItems::holds(connection.user(), item))
        return true;
    *refusedWhat = QStringLiteral("%1 \"%2\" through file handle %3")
                       .arg(QLatin1String(writes             ? "write"
                                          : found->directory ? "list"
                                                             : "read"),
                            loggedField(found->path))
                       .arg(number);
    return false;
}

// Tests the same formats as pathsAdmitted(), so an open that is counted and recorded has had its
// path judged.
bool RelayGuard::opensHandle(const Message &message) const
{
    return (message.command() == MESSAGE_FILE_OPEN && message.formatIs("Si")) ||
           (message.command() == MESSAGE_OPEN_DIRECTORY && message.formatIs("SS"));
}

// Counts the connection's handles and its opens still unanswered, and drops those of both kinds
// that have passed ForgetUnusedMs on the way. The unanswered opens must count: otherwise a burst
// of opens sent before the first reply would go past the bound. Calling it therefore changes both
// tables.
int RelayGuard::handlesHeld(int connectionID, quint32 now)
{
    int held = 0;
    for (auto handle = m_handles.begin(); handle != m_handles.end();) {
        if (handle->connectionID != connectionID) {
            ++handle;
        } else if (quint32(now - handle->lastUse) >= ForgetUnusedMs) {
            handle = m_handles.erase(handle);
        } else {
            ++held;
            ++handle;
        }
    }
    auto pending = m_pendingOpens.find(connectionID);
    if (pending != m_pendingOpens.end()) {
        QList<PendingOpen> &opens = pending.value();
        opens.erase(std::remove_if(opens.begin(), opens.end(),
                                   [now](const PendingOpen &open) {
                                       return quint32(now - open.sent) >= ForgetUnusedMs;
                                   }),
                    opens.end());
        held += int(opens.size());
    }
    return held;
}

// Takes the pending open a reply belongs to. Without a path it takes the first of that command,
// which is the oldest because admits() appends; this serves the failure replies that name no path.
// When nothing matches, taken is left as it was.
bool RelayGuard::takePending(int connectionID, int command, const QByteArray *path, PendingOpen *taken)
{
    auto pending = m_pendingOpens.find(connectionID);
    if (pending == m_pendingOpens.end())
        return false;
    QList<PendingOpen> &opens = pending.value();
    for (auto open = opens.begin(); open != opens.end(); ++open) {
        if (open->command == command && (!path || open->path == *path)) {
            *taken = *open;
            // The entry was copied out above because this ends its life; the emptied list leaves
            // the table with it.
            opens.erase(open);
            if (opens.isEmpty())
                m_pendingOpens.erase(pending);
            return true;
        }
    }
    return false;
}

// The gate for a message on its way to the storage process; on false the message has already been
// answered here. Rights come before the bound, so a forbidden open is reported as such even from a
// connection that is full. The pending open or download has to be recorded before the message goes
// on, as noteReply() matches the reply against it.
bool RelayGuard::admits(ConnectionManager &manager, Connection &connection, const Message &message)
{
    // In this state nothing is judged or recorded, so a later reply may find no pending open.
    if (manager.accessOpen(LinkAccess::WhileLoginEnforced))
        return true;
    QString what;
    if (!pathsAdmitted(connection, message, &what) || !handleAdmitted(connection, message, &what)) {
        refuse(manager, connection, message, what);
        return false;
    }
    const int id = connection.connectionID();
    const quint32 now = manager.sliceTicks();
    if (opensHandle(message)) {
        const int bound = manager.handlesPerConnection();
        // Handles, unanswered opens and downloads share one bound: with a bound of 10, seven
        // handles, one unanswered open and two downloads refuse the next open.
        if (handlesHeld(id, now) + downloadsHeld(id) >= bound) {
            // One log line for each stay at the bound: the mark is removed when an open is
            // admitted again, and until then further refusals go to the debug output alone.
            if (!m_atBound.contains(id)) {
                m_atBound.insert(id);
                logToBoth(
                    QStringLiteral("Open refused: connectionID %1 of user \"%2\" holds %3 file handles, "
                                   "the most one connection may hold")
                        .arg(id)
                        .arg(loggedField(connection.user().name()))
                        .arg(bound));
            }
            manager.debug("relayed 0x%X refused: connectionID %d holds %d handles", message.command(), id,
                          bound);
            Message reply;
            if (message.command() == MESSAGE_FILE_OPEN &&
                reply.construct(MESSAGE_FILE_OPEN, "Sii", message.parameterAsString(0), -1, -1))
                connection.sendMessage(reply);
            else if (message.command() == MESSAGE_OPEN_DIRECTORY)
                connection.sendMessage(MESSAGE_OPEN_DIRECTORY);
            return false;
        }
        m_atBound.remove(id);
        const bool writable =
            message.command() == MESSAGE_FILE_OPEN && opensForWriting(message.parameterAsInt32(1));
        m_pendingOpens[id].append(
            PendingOpen{message.command(), QByteArray(message.parameterAsString(0)), writable, now});
    } else if (message.command() == MESSAGE_LZF_DOWNLOAD) {
        if (message.formatIs("iS"))
            return admitDownload(manager, connection, message);
        // The storage process's answer to the wrong shape, given here: its bare reply then
        // always names a download refused at its bound.
        connection.sendMessage(MESSAGE_LZF_DOWNLOAD);
        return false;
    } else if (message.command() == MESSAGE_LZF_DOWNLOAD_CANCEL && message.formatIs("i")) {
        // The desktop's own cancel is relayed, but noted: cancelsAfterRightsChange() then sends no
        // second one, and a download that is cut meanwhile stays on record until this cancel is
        // answered.
        const auto downloads = m_downloads.find(id);
        if (downloads != m_downloads.end()) {
            for (Download &download : downloads.value())
                download.cancelAsked =
                    download.cancelAsked || download.downloadID == message.parameterAsInt32(0);
        }
    } else if (message.parameterCount() > 0) {
        // Using a handle renews its lifetime in the guard's record; the comparison of the
        // connection keeps one desktop from renewing another's handle.
        const auto used = m_handles.find(message.parameterAsInt32(0));
        if (used != m_handles.end() && used->connectionID == id && message.command() != MESSAGE_FILE_OPEN)
            used->lastUse = now;
    }
    return true;
}

int RelayGuard::downloadsHeld(int connectionID) const
{
    const auto found = m_downloads.constFind(connectionID);
    return found == m_downloads.constEnd() ? 0 : int(found->size());
}

bool RelayGuard::admitDownload(ConnectionManager &manager, Connection &connection, const Message &message)
{
    const int id = connection.connectionID();
    const int downloadID = message.parameterAsInt32(0);
    // The reference stays valid through the function, since handlesHeld() changes the handle and
    // pending tables but not this one.
    QList<Download> &downloads = m_downloads[id];
    const bool running = std::any_of(downloads.cbegin(), downloads.cend(),
                                     [downloadID](const Download &d) { return d.downloadID == downloadID; });
    const int bound = manager.handlesPerConnection();
    // A second download under a running number is refused because blocks and cancels name a
    // download by its number alone, so the two could not be told apart.
    if (running || handlesHeld(id, manager.sliceTicks()) + int(downloads.size()) >= bound) {
        // The storage process's own refusal; a running download is never forgotten for it.
        if (running) {
            manager.debug("relayed 0x%X refused: connectionID %d runs download %d already", message.command(),
                          id, downloadID);
        } else if (!m_downloadsAtBound.contains(id)) {
            m_downloadsAtBound.insert(id);
            logToBoth(QStringLiteral("Download refused: connectionID %1 of user \"%2\" holds %3 file handles "
                                     "and downloads, the most one connection may hold")
                          .arg(id)
                          .arg(loggedField(connection.user().name()))
                          .arg(bound));
        }
        connection.sendMessage(MESSAGE_LZF_DOWNLOAD);
        return false;
    }
    m_downloadsAtBound.remove(id);
    // Kept to be judged again when the user's rights change: the strongest item it needs.
    Download download;
    download.downloadID = downloadID;
    const QStringList entries = text(message, 1).split(QLatin1Char('\n'));
    // The number of entries is needed later: a cut stream must still bring a failure for each
    // entry not finished.
    download.entries = int(entries.size());
    for (const QString &entry : entries) {
        const QString path = entry.section(QLatin1Char('|'), 0, 0);
        const char *item = itemForPath(path, false);
        // Only the strongest need is kept, with the first path that has it; that path is the one
        // named in the log if the download is cut.
        if (rank(item) > rank(download.item)) {
            download.item = item;
            download.guarded = path;
        }
    }
    downloads.append(download);
    return true;
}

// Logs the refusal and answers in the storage process's place, in a form that fits the command: an
// open gets its path back with -1 for the handle, a backup command a 0, and commands without a
// case of their own a bare message of the same command.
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

// Keeps the records in step with what the storage process answers. The result is false for each
// answer to a cancel and for the blocks of a download already cut; other replies give true, even
// those that match no record.
bool RelayGuard::noteReply(ConnectionManager &manager, int connectionID, const Message &reply)
{
    const int command = reply.command();
    if (command == MESSAGE_LZF_DOWNLOAD || command == MESSAGE_LZF_DOWNLOAD_CANCEL) {
        const auto found = m_downloads.find(connectionID);
        if (found == m_downloads.end())
            return command == MESSAGE_LZF_DOWNLOAD;
        QList<Download> &downloads = found.value();
        if (command == MESSAGE_LZF_DOWNLOAD && reply.parameterCount() == 0) {
            // Refused at the storage process's bound (which the guard's bound keeps it from
            // reaching): the latest download that has no block yet.
            for (auto download = downloads.end(); download != downloads.begin();) {
                // Steps back before looking, as end() itself holds no element; a cut download is
                // passed over because its record is still needed for its closing.
                --download;
                if (!download->blockSeen && !download->cut) {
                    downloads.erase(download);
                    break;
                }
            }
            return true;
        }
        const bool block = command == MESSAGE_LZF_DOWNLOAD && reply.formatIs("iB");
        if (!block && !reply.formatIs("i"))
            return command == MESSAGE_LZF_DOWNLOAD;
        const int downloadID = reply.parameterAsInt32(0);
        auto download = std::find_if(downloads.begin(), downloads.end(),
                                     [downloadID](const Download &d) { return d.downloadID == downloadID; });
        if (download == downloads.end())
            return block;
        if (!block) {
            // The answer to a cancel: nothing more of the download comes from the storage process.
            download->cancelAsked = false;
            // A download the desktop cancelled itself is finished here. A cut one stays while part
            // of its closing is unsent, and sendClosings() removes it afterwards.
            if (!download->cut || !closingLeft(*download))
                downloads.erase(download);
            return false;
        }
        // The guard has begun its own ending for this stream; a late block put between would throw
        // the reader out of step.
        if (download->cut)
            return false;
        download->blockSeen = true;
        if (follow(*download, reply.parameterAsByteArray(1)))
            downloads.erase(download); // its end record
        return true;
    }
    if (command == MESSAGE_FILE_OPEN || command == MESSAGE_OPEN_DIRECTORY) {
        PendingOpen open;
        if (!reply.formatIs("Sii")) {
            takePending(connectionID, command, nullptr, &open); // the storage process's failure reply
            return true;
        }
        const QByteArray path(reply.parameterAsString(0));
        const bool known = takePending(connectionID, command, &path, &open);
        const int handle = reply.parameterAsInt32(1);
        // The open failed, and its pending record was taken above, so it no longer counts against
        // the bound.
        if (handle < 0)
            return true;
        const quint32 now = manager.sliceTicks();
        // A connection's own unused handles make room for its new one; never another's.
        const int bound = manager.handlesPerConnection();
        // Drops the handle unused for longest until there is room. The signed difference orders
        // the ticks across a wrap of the counter. Unanswered opens count as well, so the loop must
        // also end when the connection has no handle left to drop.
        while (handlesHeld(connectionID, now) >= bound) {
            auto oldest = m_handles.end();
            for (auto it = m_handles.begin(); it != m_handles.end(); ++it) {
                if (it->connectionID == connectionID &&
                    (oldest == m_handles.end() || qint32(it->lastUse - oldest->lastUse) < 0))
                    oldest = it;
            }
            if (oldest == m_handles.end())
                break;
            m_handles.erase(oldest);
        }
        if (m_handles.size() > ConnectionManager::PoolSize * (bound + 1))
            forgetClosedConnections(manager);
        // A number the storage process gives out again replaces its old record. Without a matching
        // pending open the handle is recorded as not writable, and handleAdmitted() refuses writes
        // through it.
        m_handles.insert(handle, Handle{connectionID, command == MESSAGE_OPEN_DIRECTORY,
                                        known && command == MESSAGE_FILE_OPEN && open.writable,
                                        QString::fromLatin1(path), now});
    } else if ((command == MESSAGE_FILE_CLOSE || command == MESSAGE_CLOSE_DIRECTORY) && reply.formatIs("i")) {
        // The record goes with the reply, not with the request, so a handle counts until the
        // storage process has confirmed its closing.
        const auto closed = m_handles.find(reply.parameterAsInt32(0));
        if (closed != m_handles.end() && closed->connectionID == connectionID)
            m_handles.erase(closed);
    }
    return true;
}

// Clears every table kept by connection ID, so that a later connection with the same ID inherits
// neither handles nor marks. A new table of this kind has to be cleared here as well.
void RelayGuard::forgetConnection(int connectionID)
{
    for (auto handle = m_handles.begin(); handle != m_handles.end();) {
        if (handle->connectionID == connectionID)
            handle = m_handles.erase(handle);
        else
            ++handle;
    }
    m_pendingOpens.remove(connectionID);
    m_atBound.remove(connectionID);
    m_downloads.remove(connectionID);
    m_downloadsAtBound.remove(connectionID);
}

// Tells whether any part of a cut download's ending is still to be sent; startClosing() sets these
// fields and sendClosing() uses them up.
bool RelayGuard::closingLeft(const Download &download)
{
    return download.fillerLeft > 0 || download.currentError || download.errorsLeft > 0 || download.endLeft;
}

// Reads the record stream only far enough to know where it stands; true once the end record is
// complete. A record may run over several blocks, so the position is kept in the download between
// calls. The bytes 04 03 00 start an entry and announce three payload bytes; 04 00 00 is the end.
// The end record also raises entriesStarted, since it carries the same type bit.
bool RelayGuard::follow(Download &download, const QByteArray &bytes)
{
    const auto *at = reinterpret_cast<const uchar *>(bytes.constData());
    const auto *const end = at + bytes.size();
    while (at < end) {
        if (download.payloadLeft > 0) {
            const int taken = int(qMin<qsizetype>(download.payloadLeft, end - at));
            download.payloadLeft -= taken;
            at += taken;
            continue;
        }
        const quint8 byte = *at++;
        if (download.headerSeen == 0) {
            download.type = byte;
            if (byte & RecordFirst)
                ++download.entriesStarted;
            download.headerSeen = 1;
        } else if (download.headerSeen == 1) {
            download.lengthLow = byte;
            download.headerSeen = 2;
        } else {
            download.headerSeen = 0;
            // Low byte 0x10 and high byte 0x02 make 0x0210, a payload of 528 bytes.
            download.payloadLeft = download.lengthLow | byte << 8;
            if (download.type == RecordFirst && download.payloadLeft == 0)
                return true;
        }
    }
    return false;
}

// Works out, from the point the stream has reached, what must still be sent to end it properly;
// sendClosing() then sends it. It relies on follow() having seen each block passed on so far.
void RelayGuard::startClosing(Download &download)
{
    download.cut = true;
    download.endLeft = true;
    // The record in progress is completed with zero bytes, so that the reader stays in step.
    if (download.headerSeen == 1) {
        download.fillerLeft = 2;
    } else if (download.headerSeen == 2) {
        // The missing high byte is sent as 0, so the length becomes lengthLow alone: with
        // lengthLow 5, one length byte and five payload bytes are six bytes of filler.
        download.fillerLeft = 1 + download.lengthLow;
    } else {
        download.fillerLeft = download.payloadLeft;
    }
    // A record of type 0x04 whose length is completed to 0 by the filler reads as the end record,
    // so no error record may follow it.
    if (download.headerSeen > 0 && download.type == RecordFirst &&
        (download.headerSeen == 1 || download.lengthLow == 0)) {
        download.endLeft = false; // that record is the end
        return;
    }
    // The entry begun fails after its first record, every entry not begun with its own.
    download.currentError = download.entriesStarted > 0 && download.entriesStarted <= download.entries;
    // With three entries cut during the second, entriesStarted is 2: the second gets one error
    // record and errorsLeft is 1 for the third.
    download.errorsLeft = qMax(0, download.entries - download.entriesStarted);
}

// Sends the ending in the order filler, error of the current entry, errors of the entries not
// begun, end record. It returns false when the connection has too much unwritten, and the next
// call goes on from the counters in the download; true means that nothing is left.
bool RelayGuard::sendClosing(ConnectionManager &manager, Connection &connection, Download &download)
{
    const QByteArray error(BatchDownloadText::RightWithdrawn);
    // The error text may have at most 8147 bytes: a longer record would fit no block and the
    // closing would never finish.
    const int errorBytes = RecordHeaderBytes + int(error.size());
    auto record = [&](QByteArray &bytes, quint8 type, const QByteArray &payload) {
        bytes.append(char(type));
        bytes.append(char(payload.size() & 0xFF));
        bytes.append(char(payload.size() >> 8));
        bytes.append(payload);
    };
    while (closingLeft(download)) {
        if (connection.writeCount() > PacingLimit)
            return false;
        QByteArray bytes;
        // A filler of 20000 bytes goes out as 8150, 8150 and 3700; the third block has room left
        // for error records.
        const int filler = qMin(download.fillerLeft, BlockMessageBytes);
        bytes.fill('\0', filler);
        download.fillerLeft -= filler;
        if (download.fillerLeft == 0) {
            if (download.currentError && bytes.size() + errorBytes <= BlockMessageBytes) {
                record(bytes, RecordError, error);
                download.currentError = false;
            }
            // Each record is put whole into a block. While the current entry's error has not
            // fitted, the later records wait for the next block, which keeps the order.
            while (!download.currentError && download.errorsLeft > 0 &&
                   bytes.size() + errorBytes <= BlockMessageBytes) {
                record(bytes, RecordError | RecordFirst, error);
                --download.errorsLeft;
            }
            if (!download.currentError && download.errorsLeft == 0 && download.endLeft &&
                bytes.size() + RecordHeaderBytes <= BlockMessageBytes) {
                record(bytes, RecordFirst, QByteArray());
                download.endLeft = false;
            }
        }
        Message block;
        if (block.construct(MESSAGE_LZF_DOWNLOAD, "iB", qint32(download.downloadID), bytes))
            connection.sendMessage(block);
        else
            manager.debug("closing of download %d not built", download.downloadID);
    }
    return true;
}

// To be called when the user's rights may have changed. Each running download whose strongest item
// the user no longer holds is cut at once on the desktop's side, and the cancels that stop it at
// the storage process are returned for the caller to pass on. Downloads without an item need no
// right and run on.
QList<Message> RelayGuard::cancelsAfterRightsChange(ConnectionManager &manager, Connection &connection)
{
    QList<Message> cancels;
    auto found = m_downloads.find(connection.connectionID());
    if (found == m_downloads.end())
        return cancels;
    QList<Download> &downloads = found.value();
    for (auto download = downloads.begin(); download != downloads.end();) {
        if (download->cut || !download->item || UnitItems::holds(connection.user(), download->item)) {
            ++download;
            continue;
        }
        logToBoth(QStringLiteral("Download %1 of user \"%2\" cancelled: it may no longer read \"%3\"")
                      .arg(download->downloadID)
                      .arg(loggedField(connection.user().name()), loggedField(download->guarded)));
        startClosing(*download);
        if (!download->cancelAsked) {
            Message cancel;
            if (cancel.construct(MESSAGE_LZF_DOWNLOAD_CANCEL, "i", qint32(download->downloadID)))
                cancels.append(cancel);
            download->cancelAsked = true;
        }
        // What does not go out now is left to sendClosings(). Even a closing sent in full keeps
        // its record here, so that blocks arriving before the cancel's answer are still dropped.
        sendClosing(manager, connection, *download);
        ++download;
    }
    return cancels;
}

// Takes up the closings that sendClosing() broke off because of a full connection, so it has to be
// called again until they are through.
void RelayGuard::sendClosings(ConnectionManager &manager)
{
    for (auto found = m_downloads.begin(); found != m_downloads.end(); ++found) {
        Connection *connection = manager.findConnection(found.key());
        // Without its connection nothing can be sent; the record is left for forgetConnection() to
        // remove.
        if (!connection)
            continue;
        QList<Download> &downloads = found.value();
        for (auto download = downloads.begin(); download != downloads.end();) {
            // A cut download leaves the watch once its closing is sent and its cancel answered.
            if (download->cut && sendClosing(manager, *connection, *download) && !download->cancelAsked)
                download = downloads.erase(download);
            else
                ++download;
        }
    }
}

// Sweeps out handles and pending opens whose connection the manager no longer finds. noteReply()
// calls it only when the handle table has outgrown what the pool of connections could hold at
// their bounds.
void RelayGuard::forgetClosedConnections(ConnectionManager &manager)
{
    for (auto handle = m_handles.begin(); handle != m_handles.end();) {
        if (manager.findConnection(handle->connectionID))
            ++handle;
        else
            handle = m_handles.erase(handle);
    }
    for (auto open = m_pendingOpens.begin(); open != m_pendingOpens.end();) {
        if (manager.findConnection(open.key()))
            ++open;
        else
            open = m_pendingOpens.erase(open);
    }
}
