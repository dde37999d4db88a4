// The TCP server pass: listen (retried every 5 s), accept up to 20 (a full pool gives up
// the connection idle longest), read, serve, write.
#include "MODBUSManager.h"

#include "MODBUSConnection.h"
#include "SerialLog.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

// Runs the server in single passes of processEvents(): it polls the sockets, lets each connection
// read, serve and write, then accepts a new client and finally destroys flagged connections.
// Connections live in blocks from _memoryCache and are flagged first, destroyed later, so the list
// stays stable while a pass walks it. Two clocks are in use: this monotonic one spaces the listen
// attempts, while the tick set from outside drives byte ages, idle times and the connection log.
qint64 monotonicMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

} // namespace

void MODBUSManager::Sink::log(const QString &label, const QString &text)
{
    m_manager.debugLine((label + QStringLiteral(": ") + text).toLatin1());
}

// Opens nothing; the listen socket comes with startListening() or the first processEvents().
MODBUSManager::MODBUSManager(int unitId, int port, MODBUSRegisterRules &rules, SerialLog *serialLog,
                             DebugLine debugLine, QObject *parent)
    : QObject(parent), _unitID(unitId), m_rules(rules), m_serialLog(serialLog),
      m_debugLine(std::move(debugLine)), m_port(port)
{
}

// Connections go first, because their destructors still log through the manager and their blocks
// return to its cache.
MODBUSManager::~MODBUSManager()
{
    for (MODBUSConnection *connection : _connections)
        destroyConnection(connection);
    _connections.clear();
    stopListening();
}

// Without a serial log the call does nothing, so connections can log without checking.
void MODBUSManager::portLog(int logType, int logProtocol, const void *data, int length)
{
    if (m_serialLog)
        m_serialLog->log(logType, logProtocol, data, length);
}

void MODBUSManager::debugLine(const QByteArray &line)
{
    if (m_debugLine)
        m_debugLine(line);
}

void MODBUSManager::handlePubSubMessage(const Message &)
{
    debugLine("UNRECOGNIZED PubSub Message!");
}

// The retry interval applies here too: a call within ListenRetryMs of the last attempt closes the
// socket and returns false, and processEvents() reopens it when the interval is over.
bool MODBUSManager::startListening()
{
    stopListening();
    return openListenSocket();
}

void MODBUSManager::stopListening()
{
    closeListenSocket();
}

void MODBUSManager::closeListenSocket()
{
    // Zero stands for no socket, both here and in processEvents().
    if (_listenSocket != 0) {
        ::close(_listenSocket);
        _listenSocket = 0;
        m_boundPort = 0;
    }
}

bool MODBUSManager::openListenSocket()
{
    const qint64 now = monotonicMs();
    // A negative last attempt means none to wait for, so the attempt is made at once.
    if (m_lastListenAttempt >= 0 && now - m_lastListenAttempt < ListenRetryMs)
        return false;
    m_lastListenAttempt = now;

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        _listenSocket = 0;
        return false;
    }
    const int one = 1;
    // Lets a restarted server bind while connections of the previous run are still in TIME_WAIT. A
    // failure is logged and binding is tried regardless.
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0)
        debugLine("setsockopt() FAILED");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(quint16(m_port));
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 ||
        ::listen(fd, MaxConnections) != 0) {
        debugLine("could not listen on port " + QByteArray::number(m_port) + " (errno " +
                  QByteArray::number(errno) + "), retrying in 5 s");
        ::close(fd);
        _listenSocket = 0;
        return false;
    }
    socklen_t length = sizeof(address);
    // Reads back the real port, which differs from m_port when that is 0 and the kernel chooses.
    getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    m_boundPort = ntohs(address.sin_port);
    _listenSocket = fd;
    const QByteArray text =
        "MODBUS TCP server listening for connections on port " + QByteArray::number(m_boundPort);
    portLog(LogTypeChangePortSettings, LogProtocolPortSettings, text.constData(), int(text.size()));
    debugLine("listening on port " + QByteArray::number(m_boundPort));
    return true;
}

// Returns null when the pool is full or no block is available; the socket then still belongs to
// the caller, who must close it. On success the connection owns it. A null peerAddress gives a
// zeroed peer; otherwise it must point to a whole sockaddr_in.
MODBUSConnection *MODBUSManager::addConnection(int socket, const void *peerAddress)
{
    if (int(_connections.size()) >= MaxConnections)
        return nullptr;
    void *block = _memoryCache.acquireBuffer(int(sizeof(MODBUSConnection)));
    if (!block)
        return nullptr;
    sockaddr_in peer{};
    if (peerAddress)
        std::memcpy(&peer, peerAddress, sizeof(peer));
    MODBUSConnection *connection = new (block) MODBUSConnection(this, socket, peer);
    _connections.push_back(connection);
    return connection;
}

// Counterpart of the placement new in addConnection(): the destructor is called by hand and the
// block goes back to the cache, so delete must not be used. The caller removes the pointer from
// _connections.
void MODBUSManager::destroyConnection(MODBUSConnection *connection)
{
    connection->~MODBUSConnection();
    _memoryCache.releaseBuffer(connection);
}

void MODBUSManager::acceptConnection()
{
    sockaddr_in peer{};
    socklen_t length = sizeof(peer);
    const int fd = ::accept4(_listenSocket, reinterpret_cast<sockaddr *>(&peer), &length, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    // The pass serves all clients in one thread, so a blocking socket could stall every other one.
    // A socket that cannot be switched is closed.
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        ::close(fd);
        return;
    }
    // Silent clients must not hold every place: a full pool gives up the one idle longest.
    if (int(_connections.size()) >= MaxConnections)
        evictIdlestConnection();
    debugLine("Connection added!");
    if (!addConnection(fd, &peer))
        ::close(fd);
}

// The comparison is strict, so among equals the earliest in the list goes: idle times of 300, 900
// and 900 ms give up the second. Erases from _connections, so it must not run while a loop is
// walking that list.
void MODBUSManager::evictIdlestConnection()
{
    MODBUSConnection *idlest = nullptr;
    for (MODBUSConnection *connection : _connections) {
        if (!idlest || connection->idleMs() > idlest->idleMs())
            idlest = connection;
    }
    if (!idlest)
        return;
    debugLine("connection pool full: dropping the connection idle for " +
              QByteArray::number(idlest->idleMs()) + " ms");
    idlest->close();
    // Needed after close(), which does not set the flag when it closes an open socket.
    idlest->setNeedsToDrop();
    dropFlaggedConnections();
}

// Sends at most one buffer per call and removes only what the socket took: if 300 of 500 bytes go
// out, 200 stay queued. A full or failed socket leaves the ring unchanged and returns false.
bool MODBUSManager::writeConnection(MODBUSConnection *connection)
{
    const int n = qMin(IoBufferSize, connection->writeCount());
    if (n <= 0)
        return false;
    MemoryCacheBuffer buffer(_memoryCache, IoBufferSize);
    if (buffer.isNull())
        return false;
    quint8 *bytes = reinterpret_cast<quint8 *>(buffer.data());
    connection->getWriteData(n, bytes);
    const int taken = connection->writeToTransport(bytes, n);
    if (taken <= 0)
        return false;
    connection->dropWriteData(taken);
    return true;
}

bool MODBUSManager::processEvents()
{
    std::vector<pollfd> fds;
    fds.reserve(_connections.size() + m_wakeDescriptors.size() + 1);
    int listenIndex = -1;
    if (_listenSocket != 0) {
        listenIndex = int(fds.size());
        fds.push_back({_listenSocket, POLLIN, 0});
    } else {
        // A socket opened here is not in this pass's poll set; its clients are accepted from the
        // next pass on.
        openListenSocket();
    }
    // Maps each connection to its poll slot, or -1 when it is left out. The positions hold only
    // while _connections is unchanged, so nothing may be added or erased before the loop below
    // ends.
    std::vector<int> connectionIndex(_connections.size(), -1);
    for (size_t i = 0; i < _connections.size(); ++i) {
        MODBUSConnection *connection = _connections[i];
        if (connection->needsToDrop() || connection->handle() <= 0)
            continue;
        short events = POLLIN | POLLPRI;
        // Asked for only with answers queued; an idle socket is nearly always writable, and poll()
        // would return at once on every pass.
        if (connection->writeCount() > 0)
            events |= POLLOUT;
        connectionIndex[i] = int(fds.size());
        fds.push_back({connection->handle(), events, 0});
    }

    const qint64 tick = m_systemTick;
    if (m_lastConnectionLog < 0) {
        // The first pass just starts the interval; later ones log once more than 1000 ms have gone
        // by.
        m_lastConnectionLog = tick;
    } else if (quint32(quint32(tick) - quint32(m_lastConnectionLog)) > 1000) {
        debugLine("connections: " + QByteArray::number(connectionCount()) +
                  ", free: " + QByteArray::number(MaxConnections - connectionCount()));
        m_lastConnectionLog = tick;
    }

    // These descriptors only cut the wait short. Nothing here reads them, so their owner has to
    // clear them, or poll() keeps returning at once.
    for (int fd : m_wakeDescriptors) {
        if (fd >= 0)
            fds.push_back({fd, POLLIN, 0});
    }

    const int ready = ::poll(fds.data(), nfds_t(fds.size()), WaitMs);
    // An interrupting signal is no error worth logging. Connections already flagged wait for the
    // next pass.
    if (ready < 0) {
        if (errno != EINTR)
            debugLine("select() error " + QByteArray::number(errno) + "!");
        return false;
    }
    bool activity = false;

    for (size_t i = 0; i < connectionIndex.size(); ++i) {
        if (connectionIndex[i] < 0)
            continue;
        MODBUSConnection *connection = _connections[i];
        const short revents = fds[size_t(connectionIndex[i])].revents;
        if (revents & (POLLERR | POLLNVAL)) {
            debugLine("socket exception!");
            connection->close();
            connection->setNeedsToDrop();
            continue;
        }
        // A hang-up is read like data, so bytes the peer sent before leaving are still served; the
        // end shows as a read of 0.
        if (revents & (POLLIN | POLLPRI | POLLHUP)) {
            activity = true;
            MemoryCacheBuffer buffer(_memoryCache, IoBufferSize);
            if (!buffer.isNull()) {
                const ssize_t n = ::read(connection->handle(), buffer.data(), IoBufferSize);
                if (n == 0) {
                    debugLine("readCount = 0");
                    // Sets the flag without closing, so queued answers can still be sent below to
                    // a peer that shut down only its sending side.
                    connection->setNeedsToDrop();
                } else if (n > 0) {
                    // Serves complete requests on the spot, so their answers can leave in this
                    // same pass.
                    connection->addInputBytes(reinterpret_cast<const quint8 *>(buffer.data()), int(n));
                } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                    // A reset connection stays readable: left in the list it would hold
                    // one of the 20 places for good.
                    debugLine("read() error " + QByteArray::number(errno) + ", dropping connection");
                    connection->setNeedsToDrop();
                }
            }
        }
        // Answers queued before a malformed frame still go out before the close.
        if (connection->handle() > 0 && writeConnection(connection))
            activity = true;
    }

    // Accepting comes after the connections' pass: a full pool may give one of them up.
    if (listenIndex >= 0) {
        const short revents = fds[size_t(listenIndex)].revents;
        if (revents & POLLIN) {
            activity = true;
            acceptConnection();
        }
        if (revents & (POLLERR | POLLNVAL)) {
            closeListenSocket();
            // Skips the retry interval, so the replacement is tried at once. The old socket is
            // closed beforehand, since opening overwrites _listenSocket.
            m_lastListenAttempt = -1;
            openListenSocket();
        }
    }

    // Comes last, so connections flagged during this pass have had their final write.
    dropFlaggedConnections();
    return activity;
}

void MODBUSManager::dropFlaggedConnections()
{
    for (auto it = _connections.begin(); it != _connections.end();) {
        if ((*it)->needsToDrop()) {
            // Destroyed before the erase, while the iterator still gives the pointer; erase() then
            // returns the next valid position.
            destroyConnection(*it);
            it = _connections.erase(it);
        } else {
            ++it;
        }
    }
}
