// The sockets of the device search: one UDP socket per local IPv4 address that has a
// broadcast address, each sending the query to its own network and reading the answers.
// The start screen's polls of known units use the same sockets.
#pragma once

#include "DeviceSearchReply.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPair>
#include <QtNetwork/QHostAddress>

#include <functional>

class QUdpSocket;

// One bound local address.
struct SearchInterface {
    QUdpSocket *socket = nullptr;    // null after a failed re-bind
    QPair<QHostAddress, int> subnet; // network address and prefix length
    QHostAddress address;            // the local address the socket is bound to
    QHostAddress broadcast;          // the directed broadcast of that network
};

// A local address as the interface scan (or its test stand-in) gives it.
struct SearchAddress {
    QHostAddress address;
    QHostAddress netmask;
    QHostAddress broadcast;
};

class DeviceSearchSockets : public QObject
{
    Q_OBJECT
public:
    explicit DeviceSearchSockets(QObject *parent = nullptr);
    ~DeviceSearchSockets() override;

    // The local IPv4 addresses with a broadcast address, in the order the system lists its
    // interfaces (up, running, able to broadcast, not loopback). $GAUGEDESK_SEARCH_INTERFACES
    // ("address/prefix" entries separated by commas or spaces) replaces the scan.
    static QList<SearchAddress> localAddresses();
    // Port the sockets bind to: $GAUGEDESK_SEARCH_BIND_PORT (for a unit on the same host),
    // else the link port. Queries always go to the link port.
    static int bindPort();

    // Binds every local address not yet listed; restarts the re-scan clock. Records are never
    // removed here; an address that fails to bind is tried again at the next scan.
    void bindInterfaces();
    // True once a socket was ever bound; until then drops every record and scans again.
    bool openSockets();
    bool isBound() const { return m_bound; }
    qint64 msSinceScan() const { return m_scanClock.elapsed(); }

    // Sends one query to every interface's own broadcast address.
    void broadcastQuery();
    // Sends one query to a unit address through every interface whose network holds it;
    // interfaces whose socket could not be re-bound are dropped afterwards.
    void queryHost(const QHostAddress &address);
    // Sends one query to target through the interface (nothing when the target lies outside
    // its network); a failed send re-binds the interface's socket.
    void sendQueryPacket(const QHostAddress &target, SearchInterface &searchInterface);

    // Read at every send: whether the query carries the force-address request.
    void setForceAddressSource(std::function<bool()> source) { m_forceAddress = std::move(source); }

    const QList<SearchInterface> &interfaces() const { return m_interfaces; }

    // "IPV4", "IPV6" or "UNKNOWN".
    static const char *protocolName(const QHostAddress &address);

signals:
    // Every answer that parses, also repeated ones and answers to single-unit polls.
    void replyReceived(DeviceSearchResult result);

private slots:
    void readPending();

private:
    QUdpSocket *bindSocket(const QHostAddress &address);

    QList<SearchInterface> m_interfaces;
    QElapsedTimer m_scanClock;
    bool m_bound = false;
    std::function<bool()> m_forceAddress;
};
