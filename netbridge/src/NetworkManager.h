// The desktop link's transport: the TCP listening socket and up to twenty connections,
// relayed to scada's connection manager over the bus, and the discovery socket on UDP.
#pragma once

#include "DiscoveryLimiter.h"
#include "NetworkConnection.h"

#include "Message.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

class Clock;

class NetworkManager
{
public:
    static constexpr int MaxConnections = 20;
    // Sockets from one address that scada has not yet given a connection id; beyond them a
    // new socket from that address is turned away, so one peer cannot fill the twenty.
    static constexpr int MaxPendingPerAddress = 3;
    static constexpr int ReadChunk = 60000;  // bytes per 10 "iB" record
    static constexpr int WriteChunk = 65536; // bytes per socket write
    static constexpr int SelectTimeoutMs = 50;
    static constexpr qint64 RetryListenMs = 5000;
    static constexpr qint64 PendingLimitMs = 10000;
    static constexpr qint64 DescriptionPeriodMs = 10000;
    static constexpr qint64 AddressHoldMs = 60000;
    static constexpr qint64 ForceIntervalSeconds = 30;

    // send: publishes a message on a token; log: one debug line.
    NetworkManager(int port, Clock &clock, std::function<void(const QString &, const Message &)> send,
                   std::function<void(const QString &)> log);
    ~NetworkManager();

    // One pass: select (at most 50 ms), accept, discovery, reads and writes, sweep.
    void processEvents();
    // The bus records netbridge takes (3, 11, 100, 101); false for another command.
    bool handlePubSubMessage(const Message &message);
    void startListening();
    void stopListening();
    int connectionCount() const { return int(m_connections.size()); }
    // Descriptors that also end the select wait (the bus descriptor, the signal pipe).
    void addWakeFD(int fd) { m_wakeFDs.push_back(fd); }
    void requestSystemDescription();

    // Discovery.
    void handleDatagram();
    // The reply to a search: "SCADA %s\nBUSY %d\nSN %s\n%s", the comments cut to fit.
    QByteArray discoveryReply() const;
    void checkIPTimer();
    // Bounds the discovery answers (the unit options by default).
    void setDiscoveryLimiter(const DiscoveryLimiter &limiter) { m_discoveryLimiter = limiter; }
    // The minute's line naming the searches dropped, when one is due.
    void reportDroppedSearches();
    QString version() const { return m_version; }
    QString serialNumber() const { return m_serialNumber; }
    int tcpPort() const { return m_port; }

private:
    bool openListenSocket();
    bool openListenSocketBroadcast();
    void closeListenSocket();
    void closeListenSocketBroadcast();
    void accept();
    void reject(int socket);
    int pendingFrom(const sockaddr_in &peer) const;
    void closeConnection(NetworkConnection &connection);
    void sweep();
    void logSystemMessage(const QString &text);
    void startIPTimer();
    bool forcedRequest(const QByteArray &text) const;
    void forceAddress(const sockaddr_in &searcher);

    int m_port;
    Clock &m_clock;
    std::function<void(const QString &, const Message &)> m_send;
    std::function<void(const QString &)> m_log;
    std::vector<std::unique_ptr<NetworkConnection>> m_connections;
    int m_nextConnectionRequestID = -1;
    int m_listenSocket = -1;
    int m_listenSocketBroadcast = -1;
    qint64 m_lastListenAttempt = -1;
    bool m_listenFailing = false; // the last attempt to listen failed; its line is logged
    qint64 m_lastBroadcastAttempt = -1;
    qint64 m_housekeepingReference = -1;
    int m_housekeepingCounter = 0;
    bool m_ipActive = false;
    qint64 m_ipTimerStart = 0;
    qint64 m_lastForcedChange = 0; // seconds; 0: none
    QString m_serialNumber = QStringLiteral("<unknown>");
    QString m_comments = QStringLiteral("<unknown>");
    QString m_version;
    std::vector<int> m_wakeFDs;
    std::vector<char> m_buffer; // one read or write staging copy
    DiscoveryLimiter m_discoveryLimiter = DiscoveryLimiter::fromOptions();
};
