// The TCP side of netbridge: listening, accepting, relaying bytes both ways, closing.
#include "NetworkManager.h"

#include "Clock.h"
#include "LinkConstants.h"
#include "UnitPaths.h"

#include <QFile>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace LinkConstants;

// m_buffer has the size of the larger chunk (65,536 for writes against 60,000 for reads), so both
// directions can take turns in it.
NetworkManager::NetworkManager(int port, Clock &clock,
                               std::function<void(const QString &, const Message &)> send,
                               std::function<void(const QString &)> log)
    : m_port(port), m_clock(clock), m_send(std::move(send)), m_log(std::move(log)),
      m_buffer(size_t(WriteChunk))
{
    // The version is read once, here, and goes out in each discovery reply; a change of the file
    // shows only after a restart.
    QFile versionFile(UnitPaths::machinePath(QStringLiteral("/root/version.txt")));
    if (versionFile.open(QIODevice::ReadOnly))
        m_version = QStringLiteral("v") + QString::fromLatin1(versionFile.readAll()).trimmed();
    else
        m_version = QStringLiteral("v?.??");
}

NetworkManager::~NetworkManager()
{
    // Assigned connections that are still open are reported to scada as closed, so the send
    // callback must still work while this object is destroyed.
    for (auto &connection : m_connections)
        closeConnection(*connection);
    m_connections.clear();
    stopListening();
}

void NetworkManager::requestSystemDescription()
{
    // The answer comes back later as command 3 in handlePubSubMessage; until then the serial
    // number and comments stay "<unknown>".
    Message request;
    if (request.construct(LinkDescription, ""))
        m_send(QStringLiteral("ConnectionManager.to"), request);
}

void NetworkManager::logSystemMessage(const QString &text)
{
    Message message;
    if (message.construct(0, "S", text.toLatin1()))
        m_send(QStringLiteral("LogSystemMessage"), message);
}

void NetworkManager::startListening()
{
    // Closing first makes a repeated call harmless to the descriptors. The UDP socket is opened
    // only once the TCP one listens, and processEvents keeps the same order when it retries.
    stopListening();
    if (openListenSocket())
        openListenSocketBroadcast();
}

void NetworkManager::stopListening()
{
    closeListenSocket();
    closeListenSocketBroadcast();
}

namespace
{

// Returns a descriptor the caller owns, or -1 when no socket could be made, -2 when bind failed
// and -3 when listen failed; on failure nothing is left open.
int openBoundSocket(int type, int port, const std::function<void(const QString &)> &log)
{
    const int fd = ::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int on = 1;
    // SO_REUSEADDR lets a restarted process bind while old connections on the port are still in
    // TIME_WAIT; without it the bind could fail for a while.
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        log(QStringLiteral("setsockopt() FAILED"));
    if (type == SOCK_DGRAM)
        ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(quint16(port));
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -2;
    }
    if (type == SOCK_STREAM && ::listen(fd, 20) != 0) {
        ::close(fd);
        return -3;
    }
    return fd;
}

} // namespace

bool NetworkManager::openListenSocket()
{
    // processEvents calls this on each pass without a listening socket, so attempts are spaced
    // here: 4999 ms after the last one is refused, 5000 ms is tried. A refused call does not move
    // the mark, and -1 lets the very first attempt through.
    const qint64 now = m_clock.ticks();
    if (m_lastListenAttempt >= 0 && now - m_lastListenAttempt < RetryListenMs)
        return false;
    m_lastListenAttempt = now;
    const int fd = openBoundSocket(SOCK_STREAM, m_port, m_log);
    if (fd < 0) {
        const QString why = QString::fromLatin1(strerror(errno));
        m_log(QStringLiteral("openListenSocket() failed on port %1 (%2)").arg(m_port).arg(why));
        // Once per outage in the system log: desktops cannot reach this unit, and whatever
        // holds the port answers them instead.
        if (!m_listenFailing)
            logSystemMessage(
                QStringLiteral("netbridge: the desktop link cannot listen on TCP port %1 (%2); retrying")
                    .arg(m_port)
                    .arg(why));
        // Set after the check above, so later failures of the same outage go only to the debug
        // log; the next success reports the recovery once and clears it.
        m_listenFailing = true;
        return false;
    }
    m_listenSocket = fd;
    m_log(QStringLiteral("listening on TCP port %1").arg(m_port));
    if (m_listenFailing)
        logSystemMessage(QStringLiteral("netbridge: the desktop link listens on TCP port %1").arg(m_port));
    m_listenFailing = false;
    return true;
}

bool NetworkManager::openListenSocketBroadcast()
{
    // The same spacing as for the TCP socket, but with its own mark, so an attempt on one socket
    // does not delay the other.
    const qint64 now = m_clock.ticks();
    if (m_lastBroadcastAttempt >= 0 && now - m_lastBroadcastAttempt < RetryListenMs)
        return false;
    m_lastBroadcastAttempt = now;
    const int fd = openBoundSocket(SOCK_DGRAM, m_port, m_log);
    if (fd == -1) {
        m_log(QStringLiteral("openListenSocketBroadcast() failed to create socket"));
        return false;
    }
    if (fd < 0) {
        m_log(QStringLiteral("openListenSocketBroadcast() failed to bind socket"));
        return false;
    }
    m_listenSocketBroadcast = fd;
    return true;
}

void NetworkManager::closeListenSocket()
{
    if (m_listenSocket >= 0)
        ::close(m_listenSocket);
    // -1 makes a second close do nothing and tells processEvents to open the socket again.
    m_listenSocket = -1;
}

void NetworkManager::closeListenSocketBroadcast()
{
    if (m_listenSocketBroadcast >= 0)
        ::close(m_listenSocketBroadcast);
    m_listenSocketBroadcast = -1;
}

// Takes over the descriptor and closes it whether or not the text went out, so the caller must not
// use or close it afterwards. The text gets a single non-blocking try, so a slow peer cannot hold
// up the loop.
void NetworkManager::reject(int socket)
{
    Message rejection;
    if (rejection.construct(MESSAGE_DEBUG_TEXT, "SS", RejectionSource, RejectionText)) {
        if (::send(socket, rejection.buffer(), size_t(rejection.length()), MSG_NOSIGNAL | MSG_DONTWAIT) <= 0)
            m_log(QStringLiteral("write() failed on connection rejection message."));
    }
    ::close(socket);
}

void NetworkManager::accept()
{
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    // The listening socket is non-blocking, so a peer that has gone away since select gives an
    // error here instead of a wait.
    const int socket =
        ::accept4(m_listenSocket, reinterpret_cast<sockaddr *>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (socket < 0)
        return;
    // This erases elements of m_connections, so accept must not be called from within a loop over
    // them.
    sweep(); // sockets scada has closed no longer count
    if (connectionCount() >= MaxConnections) {
        m_log(QStringLiteral("too many connections, turning one away"));
        reject(socket);
        return;
    }
    // With three sockets of an address still waiting for their id, pendingFrom gives 3 and the
    // fourth is turned away; a socket stops counting once it is assigned or marked for dropping.
    if (pendingFrom(peer) >= MaxPendingPerAddress) {
        m_log(QStringLiteral("too many unopened connections from one address, turning one away"));
        reject(socket);
        return;
    }
    // A reply reaches the socket in pieces (a frame is handed over in chunks): each piece goes
    // out at once instead of waiting for the desktop to acknowledge the one before.
    const int noDelay = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    m_log(QStringLiteral("Connection added!"));
    // Request ids run -1, -2, -3 and so on. The negative sign is what marks a connection as
    // pending until LinkAssigned replaces the id.
    const int requestID = m_nextConnectionRequestID--;
    // scada keeps its login and log bounds per peer address.
    char address[INET_ADDRSTRLEN] = {};
    if (!::inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address))
        address[0] = '\0';
    Message opened;
    if (opened.construct(LinkOpened, "iS", requestID, address))
        m_send(QStringLiteral("ConnectionManager.to"), opened);
    // The entry is kept even if the LinkOpened record could not be built; without an assignment
    // the pending limit in processEvents closes it.
    m_connections.push_back(std::make_unique<NetworkConnection>(requestID, socket, peer, m_clock.ticks()));
}

int NetworkManager::pendingFrom(const sockaddr_in &peer) const
{
    int pending = 0;
    for (const auto &connection : m_connections) {
        // Only the address is compared, not the port, since each connection from one peer has a
        // different source port.
        if (connection->isPending() && !connection->needsToDrop() &&
            connection->peer().sin_addr.s_addr == peer.sin_addr.s_addr)
            ++pending;
    }
    return pending;
}

// Closes and marks but does not erase, so it may be called while looping over m_connections; sweep
// removes the entry later. LinkClosed goes out at most once, because closeSocket returns true only
// for a socket still open, and a pending connection sends none, having no scada id yet.
void NetworkManager::closeConnection(NetworkConnection &connection)
{
    if (connection.closeSocket()) {
        if (!connection.isPending()) {
            Message closed;
            if (closed.construct(LinkClosed, "i", connection.connectionID()))
                m_send(QStringLiteral("ConnectionManager.to"), closed);
        }
    }
    connection.setNeedsToDrop();
}

void NetworkManager::sweep()
{
    for (auto it = m_connections.begin(); it != m_connections.end();) {
        if ((*it)->needsToDrop()) {
            // A connection that LinkDrop only marked still has its socket open, and it is closed
            // and reported here. For one already closed this call sends nothing more.
            closeConnection(**it);
            m_log(QStringLiteral("connection dropped!"));
            it = m_connections.erase(it);
        } else {
            ++it;
        }
    }
}

// True means the command is known, even when its content is ignored or no connection matches; on
// false NetBridge logs the message as unrecognized.
bool NetworkManager::handlePubSubMessage(const Message &message)
{
    switch (message.command()) {
    case 3: // "SS" the system description
        m_serialNumber = QString::fromLatin1(message.parameterAsString(0));
        m_comments = QString::fromLatin1(message.parameterAsString(1));
        m_log(QStringLiteral("system description: serial %1, comments %2").arg(m_serialNumber, m_comments));
        return true;
    case LinkWriteData: {
        const int id = message.parameterAsInt32(0);
        int length = 0;
        const char *bytes = message.parameterAsBLOB(1, &length);
        // A negative id would match a pending connection by its request id, so it is refused
        // before the search.
        if (!bytes || id < 0)
            return true;
        for (auto &connection : m_connections) {
            if (connection->connectionID() != id || connection->needsToDrop())
                continue;
            // This only queues; the bytes leave when processEvents finds the socket writable. With
            // 100,000 bytes queued, 31,071 are free, so a chunk of 40,000 is refused whole.
            if (!connection->write(bytes, length)) {
                // Dropping bytes within a stream would corrupt it: the connection goes.
                m_log(QStringLiteral("WRITE BUFFER FULL : closing connection %1 (%2 bytes queued, %3 more)")
                          .arg(id)
                          .arg(connection->writeCount())
                          .arg(length));
                closeConnection(*connection);
            }
        }
        return true;
    }
    case LinkAssigned: {
        const int id = message.parameterAsInt32(0);
        const int requestID = message.parameterAsInt32(1);
        m_log(QStringLiteral("opened connID %1 requestID %2").arg(id).arg(requestID));
        for (auto &connection : m_connections) {
            // From here on the connection is no longer pending: the next pass of processEvents
            // starts to watch its socket, and its records carry the new id.
            if (connection->isPending() && connection->connectionID() == requestID) {
                m_log(QStringLiteral("connID %1 set").arg(id));
                connection->setConnectionID(id);
            }
        }
        return true;
    }
    // The id may also be a negative request id, for a connection scada never assigned. An assigned
    // connection is only marked here; sweep closes it, and bytes still in its ring are not sent.
    case LinkDrop: {
        const int id = message.parameterAsInt32(0);
        m_log(QStringLiteral("connID %1 closed").arg(id));
        for (auto &connection : m_connections) {
            if (connection->connectionID() != id || connection->needsToDrop())
                continue;
            if (connection->isPending()) {
                // scada has no room for it: turned away like a connection beyond ours.
                if (connection->handle() >= 0) {
                    reject(connection->handle());
                    // reject has closed the descriptor. Keeping its number would make sweep close
                    // it again, by when it could belong to another socket.
                    connection->forgetSocket();
                }
            }
            connection->setNeedsToDrop();
        }
        return true;
    }
    default:
        return false;
    }
}

// Sockets are first collected into the sets, then select waits, then the ready ones are served; a
// socket opened during a pass is watched from the next pass on. Entries are only marked while the
// loops run, and the sweep at the end erases them.
void NetworkManager::processEvents()
{
    fd_set readSet, writeSet, exceptSet;
    FD_ZERO(&readSet);
    FD_ZERO(&writeSet);
    FD_ZERO(&exceptSet);
    int highest = -1;
    auto watch = [&highest](int fd, fd_set *set) {
        // An fd_set has room for descriptors below FD_SETSIZE only; setting a higher one would
        // write outside it. The loop after select repeats the bound before it tests a bit.
        if (fd < 0 || fd >= FD_SETSIZE)
            return;
        FD_SET(fd, set);
        highest = qMax(highest, fd);
    };

    if (m_listenSocket >= 0) {
        watch(m_listenSocket, &readSet);
        watch(m_listenSocket, &exceptSet);
    } else {
        openListenSocket();
    }
    if (m_listenSocketBroadcast >= 0) {
        watch(m_listenSocketBroadcast, &readSet);
        watch(m_listenSocketBroadcast, &exceptSet);
    } else if (m_listenSocket >= 0) {
        openListenSocketBroadcast();
    }
    const qint64 now = m_clock.ticks();
    for (auto &connection : m_connections) {
        if (connection->needsToDrop() || connection->handle() < 0)
            continue;
        // A pending socket is not read, because LinkReadData needs scada's id; what the desktop
        // sends early waits in the kernel. At 10,000 ms it is still kept, at 10,001 it is closed.
        if (connection->isPending()) {
            if (now - connection->acceptedTicks() > PendingLimitMs) {
                m_log(QStringLiteral("requestID %1 not opened by scada within 10 s, closing it")
                          .arg(connection->connectionID()));
                closeConnection(*connection);
            }
            continue;
        }
        watch(connection->handle(), &readSet);
        watch(connection->handle(), &exceptSet);
        // Watched for writing only with bytes queued: an idle socket is nearly always writable,
        // and select would return at once on each pass.
        if (connection->writeCount() > 0)
            watch(connection->handle(), &writeSet);
    }
    // These only end the wait and are not read here; their owner has to drain them, or select
    // keeps returning at once.
    for (int fd : m_wakeFDs)
        watch(fd, &readSet);

    // Housekeeping once a second; the system description every 10 s.
    if (m_housekeepingReference < 0) {
        m_housekeepingReference = now;
    } else if (now - m_housekeepingReference > 1000) {
        m_housekeepingReference = now;
        // The tenth round raises the counter to 10, which resets it and asks for the description.
        // Each round needs more than 1000 ms, so the period is slightly over 10 s.
        if (++m_housekeepingCounter > 9) {
            m_housekeepingCounter = 0;
            requestSystemDescription();
        }
        m_log(QStringLiteral("connections: %1, free: %2")
                  .arg(connectionCount())
                  .arg(MaxConnections - connectionCount()));
    }

    // 50 ms become 50,000 microseconds; the field must stay below 1,000,000, so a limit of a
    // second or more would need the seconds field too.
    timeval timeout{0, SelectTimeoutMs * 1000};
    const int ready = ::select(highest + 1, &readSet, &writeSet, &exceptSet, &timeout);
    // After an error the sets hold nothing usable, so no socket is tested and the sweep waits for
    // the next pass.
    if (ready < 0) {
        if (errno != EINTR)
            m_log(QStringLiteral("select() error %1!").arg(errno));
        return;
    }

    // One connection is taken per pass; others stay in the backlog and make the next select return
    // at once.
    if (m_listenSocket >= 0 && FD_ISSET(m_listenSocket, &readSet))
        accept();
    // The reopening is still subject to the 5 s spacing; if it is refused, a later pass tries
    // again.
    if (m_listenSocket >= 0 && FD_ISSET(m_listenSocket, &exceptSet)) {
        closeListenSocket();
        openListenSocket();
    }
    if (m_listenSocketBroadcast >= 0 && FD_ISSET(m_listenSocketBroadcast, &readSet))
        handleDatagram();
    if (m_listenSocketBroadcast >= 0 && FD_ISSET(m_listenSocketBroadcast, &exceptSet)) {
        closeListenSocketBroadcast();
        openListenSocketBroadcast();
    }

    // Connections accepted in this pass are not in the sets yet.
    const size_t count = m_connections.size();
    // An entry accepted just now may be within the count, but it is pending and therefore skipped.
    // Indexes stay valid because nothing in this loop erases.
    for (size_t i = 0; i < count; ++i) {
        NetworkConnection &connection = *m_connections[i];
        const int fd = connection.handle();
        if (connection.needsToDrop() || fd < 0 || connection.isPending() || fd >= FD_SETSIZE)
            continue;
        // For TCP, select also reports out-of-band data this way, so a desktop that sends some
        // loses its connection.
        if (FD_ISSET(fd, &exceptSet)) {
            m_log(QStringLiteral("socket exception!"));
            closeConnection(connection);
            continue;
        }
        if (FD_ISSET(fd, &readSet)) {
            ssize_t got;
            do {
                // At most 60,000 bytes are taken per pass, so one busy desktop cannot keep the
                // others waiting; the rest makes the socket readable again.
                got = ::recv(fd, m_buffer.data(), size_t(ReadChunk), 0);
            } while (got < 0 && errno == EINTR);
            if (got == 0) {
                m_log(QStringLiteral("peer closed connection %1").arg(connection.connectionID()));
                closeConnection(connection);
                continue;
            }
            if (got > 0) {
                Message data;
                if (data.construct(LinkReadData, "iB", connection.connectionID(),
                                   Message::Blob{m_buffer.data(), int(got)}))
                    m_send(QStringLiteral("ConnectionManager.to"), data);
            }
        }
        if (!connection.needsToDrop() && connection.handle() >= 0 && FD_ISSET(fd, &writeSet)) {
            // The bytes stay in the ring until the socket has taken them: if 65,536 are offered
            // and 20,000 accepted, 20,000 are dropped and acknowledged, and the next pass starts
            // with the remaining 45,536.
            const int n = connection.getWriteData(WriteChunk, m_buffer.data());
            if (n > 0) {
                const int written = connection.writeToTransport(m_buffer.data(), n);
                if (written > 0) {
                    connection.dropWriteData(written);
                    Message ack;
                    if (ack.construct(LinkWriteAck, "ii", connection.connectionID(), written))
                        m_send(QStringLiteral("ConnectionManager.to"), ack);
                }
            }
        }
    }
    // Last, because the loop above holds references into the entries this destroys.
    sweep();
}
