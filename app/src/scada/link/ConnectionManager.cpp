// The connection pool, the bus protocol with netbridge and vaultkeeper, and the broadcasts.
#include "ConnectionManager.h"

#include "Connection.h"
#include "LinkText.h"
#include "UnitItems.h"

#include "CardTypeTable.h"
#include "System.h"
#include "cards/CardClasses.h"

#include "DebugText.h"
#include "LinkConstants.h"
#include "Message.h"
#include "PubSubInterface.h"

#include <cstdarg>
#include <cstdio>

extern "C" {
#include <lzf.h>
}

using namespace LinkConstants;

namespace
{
// Upper bound on the samples handled in one broadcastWaveform call; it sizes both stack buffers
// there, 8000 bytes each.
constexpr int WaveformBufferWords = 2000;
}

ConnectionManager::ConnectionManager(QObject *parent)
    : QObject(parent), m_debug(new DebugTextTarget(QStringLiteral("ConnectionManager")))
{
    // Prepending leaves m_pool[0] at the end of the free list. createConnection takes from the
    // end, so the places are first handed out in pool order.
    for (int i = 0; i < PoolSize; ++i) {
        m_pool[i] = new Connection(this, 0);
        m_free.prepend(m_pool[i]);
    }
    registerAllHandlers(m_handlers);
    // The options are given in seconds and kept in milliseconds; the upper bound of 3600 gives
    // 3,600,000, well inside a quint32.
    m_handshakeLimitMs =
        quint32(optionNumber("linkHandshakeSeconds", HandshakeLimitSeconds, 1, 3600)) * 1000u;
    m_loginLimitMs = quint32(optionNumber("linkLoginSeconds", LoginLimitSeconds, 1, 3600)) * 1000u;
    m_sessionsPerUser = optionNumber("linkSessionsPerUser", SessionsPerUser, 1, PoolSize);
    m_administratorPlace = optionNumber("linkAdministratorPlace", 1, 0, 1) == 1;
    // The storage process, started from here, has this process's descriptor limit.
    static_assert(PoolSize == LinkConnectionPlaces, "the handle bound counts every place");
    // Receives a text when the handle bound had to be reduced; it stays empty otherwise, and then
    // nothing is logged.
    QByteArray lowered;
    m_handlesPerConnection = handlesPerConnectionBound(
        optionNumber(HandlesPerConnectionOption, HandlesPerConnectionDefault, 1, HandlesPerConnectionHighest),
        openDescriptorLimit(), &lowered);
    if (!lowered.isEmpty() && g_pSystem)
        g_pSystem->logSystemMessage(QString::fromLatin1(lowered));
    // The tokens are registered only on a bus that is already initialized; the destructor makes
    // the same test before it removes them.
    if (PubSubInterface *bus = PubSubInterface::instance()) {
        if (bus->isInitialized()) {
            bus->addWantedToken(QStringLiteral("ConnectionManager.to"));
            bus->addWantedToken(QStringLiteral("ConnectionManager.clientMessage"));
        }
    }
}

ConnectionManager::~ConnectionManager()
{
    if (PubSubInterface *bus = PubSubInterface::instance()) {
        if (bus->isInitialized()) {
            bus->removeWantedToken(QStringLiteral("ConnectionManager.to"));
            bus->removeWantedToken(QStringLiteral("ConnectionManager.clientMessage"));
        }
    }
    // close() leaves m_open alone, so iterating the list directly is fine here. deleteConnection
    // would change the list during the loop and publish a drop for each place.
    for (Connection *connection : m_open)
        connection->close();
    delete m_debug;
}

// A value outside the range is not clamped: the fallback replaces it. With the range 1 to 3600 and
// fallback 10, " 20 " gives 20, while "7200", "0x10" and an empty option give 10.
int ConnectionManager::optionNumber(const char *key, int fallback, int lowest, int highest) const
{
    if (!g_pSystem)
        return fallback;
    bool ok = false;
    const int number = g_pSystem->option(QLatin1String(key)).trimmed().toInt(&ok, 10);
    return ok && number >= lowest && number <= highest ? number : fallback;
}

quint32 ConnectionManager::sliceTicks() const
{
    return m_tickSource ? m_tickSource() : System::getCurrentSliceSystemTicks();
}

void ConnectionManager::debug(const char *format, ...)
{
    // Longer texts are cut to 1023 characters by vsnprintf. The finished text is handed on through
    // "%s", so percent signs that came in with an argument are not read as a format again.
    char text[1024];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    DebugText::send(m_debug, "%s", text);
}

int ConnectionManager::publish(const QString &token, const void *bytes, int length)
{
    // -1 stands for "no System", so callers can run without one.
    return g_pSystem ? g_pSystem->sendToken(token, bytes, length) : -1;
}

int ConnectionManager::publishMessage(const QString &token, const Message &message)
{
    return publish(token, message.buffer(), message.length());
}

Connection *ConnectionManager::findConnection(int connectionID) const
{
    // Id 0 marks a pooled place that is not in use (deleteConnection resets to it), and ids are
    // handed out from 1 upwards, so nothing at or below 0 can be open.
    if (connectionID <= 0)
        return nullptr;
    for (Connection *connection : m_open) {
        if (connection->connectionID() == connectionID)
            return connection;
    }
    return nullptr;
}

FileTrackerConnectionData *ConnectionManager::fileTrackerData(int index) const
{
    // The index is a position in m_open, not a connection id; closing an earlier connection moves
    // the later ones down by one.
    return index >= 0 && index < m_open.size() ? m_open.at(index)->trackerData() : nullptr;
}

FileTrackerConnectionData *ConnectionManager::fileTrackerData(const Connection *connection) const
{
    return connection ? connection->trackerData() : nullptr;
}

// Relies on m_open being in opening order: the first unadmitted connection met is the oldest. Null
// means either that a place is free or that all places are held by admitted connections;
// createConnection tells the two apart by looking at m_free.
Connection *ConnectionManager::placeForNewcomer(const QString &source) const
{
    Connection *oldestWaiting = nullptr;
    Connection *oldestOfSource = nullptr;
    int waitingOfSource = 0;
    for (Connection *connection : m_open) {
        if (isAdmitted(connection))
            continue;
        if (!oldestWaiting)
            oldestWaiting = connection;
        // An empty source is not counted, so peers without a known address do not push each other
        // out through the per-source share.
        if (!source.isEmpty() && connection->source() == source) {
            if (!oldestOfSource)
                oldestOfSource = connection;
            ++waitingOfSource;
        }
    }
    // The source's share is checked before the free places: with three unadmitted connections from
    // one source, a fourth replaces the first of them even when the pool still has room.
    if (waitingOfSource >= WaitingPerSource)
        return oldestOfSource;
    return m_free.isEmpty() ? oldestWaiting : nullptr;
}

int ConnectionManager::createConnection(const QString &source)
{
    // The replaced connection must go first: deleteConnection puts its place back on m_free, where
    // takeLast below picks it up again. Its LinkDrop is therefore published before the caller
    // announces the new id.
    if (Connection *replaced = placeForNewcomer(source)) {
        debug("connectionID %d has not passed the gates, a new connection takes its place",
              replaced->connectionID());
        deleteConnection(replaced->connectionID());
    }
    if (m_free.isEmpty())
        return -1;
    // Ids count upwards and are not reused with the place, so a late bus message for a closed
    // connection finds no match instead of reaching the newcomer that now uses the same object.
    const int id = m_nextConnectionID++;
    Connection *connection = m_free.takeLast();
    connection->reset(id, source);
    m_open.append(connection);
    return id;
}

// Checks the user's share first and the last place second, so an administrator who is already at
// the session limit is refused before anybody's session is closed for him.
bool ConnectionManager::admitSession(Connection &connection, const UserObject &user, QString *why)
{
    int sessionsOfUser = 0;
    int otherSessions = 0;
    Connection *longestIdle = nullptr;
    for (Connection *other : m_open) {
        // The connection that is logging in is left out, so a second login on the same connection
        // does not count its own earlier session against the user.
        if (other == &connection || !other->isLoggedIn())
            continue;
        ++otherSessions;
        if (other->user().name() == user.name())
            ++sessionsOfUser;
        // Only users without UserAdmin are candidates for closing. The comparison is strict, so of
        // two equally idle sessions the one opened earlier is chosen.
        if (!UnitItems::holds(other->user(), UnitItems::UserAdmin) &&
            (!longestIdle || other->idleMs() > longestIdle->idleMs()))
            longestIdle = other;
    }
    if (sessionsOfUser >= m_sessionsPerUser) {
        *why = QStringLiteral("%1 sessions of the user are open").arg(sessionsOfUser);
        return false;
    }
    // With a pool of ten, nine other sessions mean this login would take the tenth place.
    // Connections that are open but not logged in do not count here.
    const bool lastPlace = otherSessions >= PoolSize - 1;
    if (!m_administratorPlace || !lastPlace)
        return true;
    if (!UnitItems::holds(user, UnitItems::UserAdmin)) {
        *why = QStringLiteral("the last place is kept for an administrator");
        return false;
    }
    // Null when all the other sessions belong to administrators; the login is then admitted
    // without closing one.
    if (longestIdle) {
        // The line is written before the deletion, because deleteConnection resets the connection
        // and its id would then read 0.
        if (g_pSystem)
            g_pSystem->logSystemMessage(QStringLiteral("Session of user \"%1\" (connectionID %2, idle %3 s) "
                                                       "closed for the login of administrator \"%4\"")
                                            .arg(escapeControlCharacters(longestIdle->user().name()))
                                            .arg(longestIdle->connectionID())
                                            .arg(longestIdle->idleMs() / 1000)
                                            .arg(escapeControlCharacters(user.name())));
        deleteConnection(longestIdle->connectionID());
    }
    return true;
}

void ConnectionManager::rightsChanged(Connection &connection)
{
    // The guard only works out which cancel messages are due; sending them through relayToStorage
    // is left to the manager.
    for (const Message &cancel : m_relayGuard.cancelsAfterRightsChange(*this, connection))
        relayToStorage(&connection, cancel);
}

// Callers must treat the Connection pointer as stale afterwards: the object lives on in the pool
// and may soon serve another id. Anything needed from it has to be read before the call.
bool ConnectionManager::deleteConnection(int connectionID)
{
    Connection *connection = findConnection(connectionID);
    if (!connection)
        return false;
    // The connection leaves m_open before anything is published or closed, so lookups made during
    // those steps no longer find the id. Appending to m_free puts the place on top of the stack,
    // so it is the next one reused.
    m_open.removeOne(connection);
    m_free.append(connection);
    m_relayGuard.forgetConnection(connectionID);
    Message closed;
    if (closed.construct(LinkDrop, "i", connectionID))
        publishMessage(QStringLiteral("ConnectionManager.status"), closed);
    // close() comes before reset(0), while the connection still has its id and state. The debug
    // line below uses the parameter because the object's own id is gone by then.
    connection->close();
    connection->reset(0);
    debug("connectionID %d dropped!", connectionID);
    return true;
}

bool ConnectionManager::addReadData(int connectionID, const char *bytes, int count)
{
    Connection *connection = findConnection(connectionID);
    if (!connection)
        return false;
    // A refusal ends the whole connection, not just this block of bytes. The debug line reads
    // bufferedBytes() first, since the deletion resets the connection.
    if (!connection->addReadData(bytes, count)) {
        debug("connectionID %d receive buffer would overflow (%d bytes waiting, %d more), closing it",
              connectionID, connection->bufferedBytes(), count);
        deleteConnection(connectionID);
        return false;
    }
    return true;
}

bool ConnectionManager::ackWriteData(int connectionID, int count)
{
    Connection *connection = findConnection(connectionID);
    if (!connection)
        return false;
    connection->ackWriteData(count);
    return true;
}

int ConnectionManager::pendingWriteCount(int connectionID) const
{
    Connection *connection = findConnection(connectionID);
    // -1 keeps an unknown id apart from an open connection with a count of 0.
    return connection ? connection->writeCount() : -1;
}

bool ConnectionManager::sendMessage(int connectionID, const Message &message)
{
    Connection *connection = findConnection(connectionID);
    return connection && connection->sendMessage(message);
}

void ConnectionManager::handleClientMessage(int connectionID, const Message &message)
{
    // The relay guard sees the reply before the lookup, so it can keep its records even if the
    // connection has closed meanwhile. When it returns false the message is dropped and not passed
    // to the desktop.
    if (!m_relayGuard.noteReply(*this, connectionID, message))
        return;
    if (Connection *connection = findConnection(connectionID))
        connection->sendMessage(message);
}

int ConnectionManager::broadcastMessage(const Message &message)
{
    if (!message.isValid())
        return 0;
    int sent = 0;
    for (Connection *connection : m_open) {
        // The count covers connections whose sendMessage succeeded, not all those that were
        // admitted.
        if (isAdmitted(connection) && connection->sendMessage(message))
            ++sent;
    }
    return sent;
}

int ConnectionManager::broadcastDebugMessage(const Message &message)
{
    if (!message.isValid())
        return 0;
    int sent = 0;
    for (Connection *connection : m_open) {
        // The conditions run in order: admission, then the user's level of at least 1, and only
        // then the send, so a connection failing either test gets nothing.
        if (isAdmitted(connection) &&
            connection->user().authorizationLevel(QStringLiteral("DebugMessages")) >= 1 &&
            connection->sendMessage(message))
            ++sent;
    }
    return sent;
}

int ConnectionManager::broadcastMessageIfWaveformWanted(const Message &message, int slot)
{
    if (!message.isValid())
        return 0;
    int sent = 0;
    for (Connection *connection : m_open) {
        if (connection->showWaveform(slot) && connection->sendMessage(message))
            ++sent;
    }
    return sent;
}

int ConnectionManager::broadcastMessageIfSerialLogWanted(const Message &message, int port)
{
    if (!message.isValid())
        return 0;
    int sent = 0;
    for (Connection *connection : m_open) {
        if (connection->sendSerialLog(port) && connection->sendMessage(message))
            ++sent;
    }
    return sent;
}

// Each connection has its own skip counter per slot, so thinning, compression and message building
// are repeated for every watcher. The counters outlive the call, which lets the thinning run on
// evenly across successive messages.
int ConnectionManager::broadcastWaveform(int slot, const qint32 *words, int count)
{
    if (count <= 0 || !words)
        return 0;
    // Words beyond the buffer size are left out. Because each pass of the sample loop stores at
    // most one word, this bound also keeps takenCount within taken.
    count = qMin(count, WaveformBufferWords);
    // In pair mode the word after a taken one is kept as well. The mode applies to GaugeDriverVKD
    // cards, and to GaugeDriver cards only with an FPGA version above 33; an empty slot or a
    // missing System leaves it off.
    bool pairMode = false;
    if (g_pSystem) {
        if (ExpansionCard *card = g_pSystem->cardInSlot(slot)) {
            if (card->type() == CardType::GaugeDriverVKD) {
                pairMode = true;
            } else if (card->type() == CardType::GaugeDriver) {
                if (auto *gaugeCard = qobject_cast<GaugeDriverCard *>(card))
                    pairMode = gaugeCard->fpgaVersion() > 33u;
            }
        }
    }
    qint32 taken[WaveformBufferWords];
    char compressed[WaveformBufferWords * 4];
    int sent = 0;
    for (Connection *connection : m_open) {
        if (!connection->showWaveform(slot))
            continue;
        int takenCount = 0;
        bool pendingPair = false;
        for (int i = 0; i < count; ++i) {
            // A word is taken when the counter is 0, which resets it; otherwise the counter drops
            // by one. If the reset sets it to 3, words 0, 4, 8 are taken. In pair mode words 0, 1,
            // 4, 5, 8, 9 are taken: the second of a pair still uses up a skip, so the spacing
            // stays the same.
            if (connection->waveformSkipCounter(slot) != 0) {
                if (pendingPair) {
                    taken[takenCount++] = words[i];
                    pendingPair = false;
                }
                connection->decrementWaveformSkipCounter(slot);
            } else {
                taken[takenCount++] = words[i];
                pendingPair = pairMode;
                connection->resetWaveformSkipCounter(slot);
            }
        }
        // A short message can fall wholly within the skipped words. Nothing is sent then, but the
        // counters have moved on.
        if (takenCount == 0)
            continue;
        const int rawBytes = takenCount * 4;
        // 0 means "send uncompressed". lzf_compress returns 0 when its result does not fit the
        // output limit, here one byte less than the input: 100 samples are 400 bytes, so a result
        // of 399 is used and one of 400 is not.
        int compressedLength = 0;
        // Compressed only for a desktop that reported its version on this connection, and
        // only when it saves at least one byte.
        if (connection->sentVersion() && rawBytes > 1)
            compressedLength =
                int(lzf_compress(taken, unsigned(rawBytes), compressed, unsigned(rawBytes - 1)));
        Message message;
        bool built;
        // The command tells the receiver which form it gets: a blob measured in bytes, or an array
        // measured in 32-bit words.
        if (compressedLength > 0)
            built = message.construct(MESSAGE_GAUGEDRIVER_LINE_DATA_LZF, "cB", slot,
                                      Message::Blob{compressed, compressedLength});
        else
            built = message.construct(MESSAGE_GAUGEDRIVER_LINE_DATA, "cA", slot,
                                      Message::Int32Array{taken, takenCount});
        if (built && connection->sendMessage(message))
            ++sent;
    }
    return sent;
}

void ConnectionManager::getSerialReferenceCounts(int *counts, int n)
{
    // All n counts are cleared first, so entries at or beyond SerialLogEntries come back as 0.
    for (int i = 0; i < n; ++i)
        counts[i] = 0;
    for (int place = 0; place < m_open.size(); ++place) {
        for (int entry = 0; entry < Connection::SerialLogEntries && entry < n; ++entry) {
            // Entry 6 stands for port -1 in the connection's settings; the other entries are their
            // own port number. The result still goes into counts[6].
            if (m_open[place]->sendSerialLog(entry == 6 ? -1 : entry)) {
                debug("Connection %d port %d ++", place, entry);
                ++counts[entry];
            }
        }
    }
}

// Picks the account a line is charged to, from the most specific case down: an access line, a
// logged-in user, an admitted connection without a login, and last a connection still before its
// gates. The order matters because an access line may come from a connection that is also logged
// in.
bool ConnectionManager::mayLogNow()
{
    if (!m_logConnection)
        return true;
    const quint32 now = sliceTicks();
    // The "user" and "address" prefixes keep the two kinds of key apart, so a user whose name
    // looks like an address does not share that address's budget.
    const auto user = [](const QString &name) { return QStringLiteral("user \"%1\"").arg(name); };
    const QString address = QStringLiteral("address %1").arg(m_logConnection->source());
    if (!m_logAccessUser.isEmpty())
        return m_logBudget.take(LinkLogBudget::Account::Access, user(m_logAccessUser), now);
    if (m_logConnection->isLoggedIn())
        return m_logBudget.take(LinkLogBudget::Account::Session, user(m_logConnection->user().name()), now);
    if (isAdmitted(m_logConnection))
        return m_logBudget.take(LinkLogBudget::Account::Session, address, now);
    return m_logBudget.take(LinkLogBudget::Account::BeforeLogin, address, now);
}

void ConnectionManager::chargeLogAsAccess(const QString &userName)
{
    m_logAccessUser = userName.isEmpty() ? QStringLiteral("?") : userName;
}

void ConnectionManager::logMinuteReports(quint32 now)
{
    // Returning here, before either report is taken, leaves the counts with the guards while there
    // is no System to write them.
    if (!g_pSystem)
        return;
    if (const int refused = m_loginGuard.takeMinuteReport(now))
        g_pSystem->logSystemMessage(QStringLiteral("Logins refused in the last minute: %1").arg(refused));
    const LinkLogBudget::Report report = m_logBudget.takeReport(now);
    if (report.leftOut > 0)
        g_pSystem->logSystemMessage(
            QStringLiteral("Log lines of desktop connections left out in the last minute: %1 "
                           "(most from %2)")
                .arg(report.leftOut)
                .arg(report.mostFrom));
}

// Two limits apply to the time a connection has gone unadmitted. With the defaults, one without a
// customer type is closed after more than 10,000 ms, one that has it after more than 30,000 ms;
// exactly at the limit it stays. On true the caller must not go on using the connection.
bool ConnectionManager::closeIfPastDeadline(Connection *connection, quint32 now)
{
    if (isAdmitted(connection)) {
        connection->markAdmitted(now);
        return false;
    }
    const bool identified = !connection->customerTypeID().isEmpty();
    const quint32 limit = identified ? m_loginLimitMs : m_handshakeLimitMs;
    if (connection->unadmittedFor(now) <= limit)
        return false;
    debug("connectionID %d did not %s in time, closing it", connection->connectionID(),
          identified ? "log in" : "complete the handshake");
    deleteConnection(connection->connectionID());
    return true;
}

void ConnectionManager::checkMessages()
{
    logMinuteReports(sliceTicks());
    m_relayGuard.sendClosings(*this);
    // A copy: a pass may close connections.
    const QList<Connection *> open = m_open;
    for (Connection *connection : open) {
        // The id is remembered because the pointer alone proves nothing: the object is reused. A
        // connection closed earlier in this same pass, for example by an administrator's login,
        // reads 0 here and is skipped.
        const int id = connection->connectionID();
        if (!isValidConnectionID(id))
            continue;
        connection->checkMessages();
        // Handling the frames may have closed this connection, so the remembered id is looked up
        // again before the deadline check touches the object.
        if (!isValidConnectionID(id) || closeIfPastDeadline(connection, sliceTicks()))
            continue;
        // More than 30 seconds without activity closes the connection, even an admitted one; at
        // exactly 30 it stays.
        if (connection->idleTime() > IdleLimitSeconds) {
            debug("connection timeout!");
            deleteConnection(id);
            continue;
        }
        connection->flushWriteCountReport();
    }
}

void ConnectionManager::handlePubSubMessage(const Message &message)
{
    switch (message.command()) {
    case LinkReadData: {
        int length = 0;
        // Without a readable blob nothing is added, and the connection stays as it is.
        const char *bytes = message.parameterAsBLOB(1, &length);
        if (bytes)
            addReadData(message.parameterAsInt32(0), bytes, length);
        break;
    }
    case LinkWriteAck:
        ackWriteData(message.parameterAsInt32(0), message.parameterAsInt32(1));
        break;
    // The answer on "ConnectionManager.status" repeats the request id so the sender can match it:
    // LinkAssigned carries the new id and then the request id.
    case LinkOpened: {
        const int requestID = message.parameterAsInt32(0);
        // "iS": netbridge names the peer's address too.
        const QString source =
            message.parameterCount() >= 2
                ? QString::fromLatin1(message.parameterAsString(1)).left(MaximumSourceLength)
                : QString();
        const int id = createConnection(source);
        Message reply;
        if (id < 0) {
            debug("no free connection for requestID %d, refusing it", requestID);
            // No connection id exists at this point, so this LinkDrop carries the request id,
            // unlike the one from deleteConnection, which carries a connection id.
            if (reply.construct(LinkDrop, "i", requestID))
                publishMessage(QStringLiteral("ConnectionManager.status"), reply);
            break;
        }
        debug("created connectionID %d for requestID %d", id, requestID);
        if (reply.construct(LinkAssigned, "ii", id, requestID))
            publishMessage(QStringLiteral("ConnectionManager.status"), reply);
        break;
    }
    case LinkClosed: {
        const int id = message.parameterAsInt32(0);
        debug("deleting connectionID %d", id);
        // If the id was still open, deleteConnection publishes a LinkDrop for it as well; for an
        // id already closed nothing happens.
        deleteConnection(id);
        break;
    }
    case LinkWriteCount: {
        const int id = message.parameterAsInt32(0);
        debug("external process requested connection id %d write count", id);
        if (Connection *connection = findConnection(id))
            connection->sendWriteCountToken();
        break;
    }
    case LinkDescription:
        debug("external process requested the system description");
        if (g_pSystem)
            g_pSystem->sendSystemDescriptionToken();
        break;
    case LinkThumbnailDay: {
        // A day of another job is ignored. For the current job the second parameter is passed on
        // to the admitted desktops unchanged.
        if (g_pSystem && QString::fromLatin1(message.parameterAsString(0)) == g_pSystem->job()) {
            Message finished;
            if (finished.construct(MESSAGE_THUMBNAIL_DAY_FINISHED, "S", message.parameterAsString(1)))
                broadcastMessage(finished);
        }
        break;
    }
    default:
        debug("UNRECOGNIZED PubSub Message!");
        break;
    }
}

void ConnectionManager::sendComponentSerialData(const QString &text)
{
    // Latin-1 conversion is lossy: characters outside that set do not reach the receivers as
    // written.
    Message message;
    if (message.construct(LinkComponents, "S", text.toLatin1()))
        publishMessage(QStringLiteral("ConnectionManager.components"), message);
}
