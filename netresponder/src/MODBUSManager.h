// netresponder's MODBUS TCP server: the listening socket, up to 20 connections (a new
// client takes the place of the one idle longest) and one wait-and-serve pass over them.
// (scada has a class of the same name; this one lives only in netresponder.)
#pragma once

#include "LogSink.h"
#include "MemoryCache.h"

#include <QByteArray>
#include <QObject>
#include <QtGlobal>

#include <functional>
#include <vector>

class MODBUSConnection;
class MODBUSRegisterRules;
class Message;
class SerialLog;

class MODBUSManager : public QObject
{
public:
    static constexpr int MaxConnections = 20;
    static constexpr int IoBufferSize = 65536;
    static constexpr int ListenRetryMs = 5000;
    static constexpr int WaitMs = 50;

    using DebugLine = std::function<void(const QByteArray &)>;

    // port: the TCP port to listen on (0: one the system picks, see listeningPort()).
    MODBUSManager(int unitId, int port, MODBUSRegisterRules &rules, SerialLog *serialLog, DebugLine debugLine,
                  QObject *parent = nullptr);
    ~MODBUSManager() override;

    bool startListening();
    void stopListening();
    bool openListenSocket();
    void closeListenSocket();

    // One pass: waits up to 50 ms for the sockets and the extra descriptors, accepts,
    // reads, serves and writes. True when anything happened.
    bool processEvents();

    // Descriptors that end the wait when readable (the bus, the signal pipe); not read here.
    void setWakeDescriptors(std::vector<int> descriptors) { m_wakeDescriptors = std::move(descriptors); }

    int unitID() const { return _unitID; }
    int listeningHandle() const { return _listenSocket; }
    // The port actually bound; 0 while not listening.
    int listeningPort() const { return m_boundPort; }
    int connectionCount() const { return int(_connections.size()); }
    MemoryCache *memoryCache() { return &_memoryCache; }
    void handlePubSubMessage(const Message &message);

    // What connections use of their server.
    MODBUSRegisterRules &rules() { return m_rules; }
    LogSink &logSink() { return m_sink; }
    void portLog(int logType, int logProtocol, const void *data, int length);
    void debugLine(const QByteArray &line);
    quint32 systemTick() const { return m_systemTick; }
    void setSystemTick(quint32 tick) { m_systemTick = tick; }
    // Requests to this unit counted since the last clear (the loop throttles on it).
    void countRequest() { ++m_requestsThisSecond; }
    int requestsThisSecond() const { return m_requestsThisSecond; }
    void clearRequests() { m_requestsThisSecond = 0; }

    // Creates a connection for an accepted socket in a block of the memory cache (tests
    // use it with a socket pair); null when 20 exist already.
    MODBUSConnection *addConnection(int socket, const void *peerAddress);
    MODBUSConnection *connection(int index) const { return _connections[size_t(index)]; }
    // The drop pass: closes, destroys and removes every connection flagged to be dropped.
    void dropFlaggedConnections();

private:
    class Sink : public LogSink
    {
    public:
        explicit Sink(MODBUSManager &manager) : m_manager(manager) {}
        void log(const QString &label, const QString &text) override;

    private:
        MODBUSManager &m_manager;
    };

    void acceptConnection();
    void evictIdlestConnection();
    void destroyConnection(MODBUSConnection *connection);
    // Moves queued answer bytes to the socket; true when it took any.
    bool writeConnection(MODBUSConnection *connection);

    std::vector<MODBUSConnection *> _connections; // in order of acceptance; owned
    int _unitID;
    int _listenSocket = 0;
    MemoryCache _memoryCache{false};
    MODBUSRegisterRules &m_rules;
    SerialLog *m_serialLog;
    DebugLine m_debugLine;
    Sink m_sink{*this};
    int m_port;
    int m_boundPort = 0;
    qint64 m_lastListenAttempt = -1; // monotonic ms; -1 before the first
    qint64 m_lastConnectionLog = -1;
    quint32 m_systemTick = 0;
    int m_requestsThisSecond = 0;
    std::vector<int> m_wakeDescriptors;
};
