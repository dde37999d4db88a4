// Binding, sending and reading of the device search's sockets.
#include "DeviceSearchSockets.h"

#include "DeskLog.h"
#include "LinkConstants.h"

#include <QtCore/QRegularExpression>
#include <QtNetwork/QNetworkDatagram>
#include <QtNetwork/QNetworkInterface>
#include <QtNetwork/QUdpSocket>

namespace
{
QByteArray text(const QHostAddress &address)
{
    return address.toString().toLatin1();
}

// "a.b.c.d/prefix" of the test stand-in; false for anything else.
bool parseStandIn(const QString &entry, SearchAddress *out)
{
    // parseSubnet() clears the host bits, so it serves only to check the entry and to give the
    // prefix length; the address itself is read from the text before the slash.
    const QPair<QHostAddress, int> subnet = QHostAddress::parseSubnet(entry);
    const int slash = int(entry.indexOf(QLatin1Char('/')));
    QHostAddress address(entry.left(slash));
    if (slash < 0 || subnet.second < 0 || address.protocol() != QAbstractSocket::IPv4Protocol)
        return false;
    const quint32 mask = subnet.second == 0 ? 0u : ~quint32(0) << (32 - subnet.second);
    out->address = address;
    out->netmask = QHostAddress(mask);
    out->broadcast = QHostAddress(address.toIPv4Address() | ~mask);
    return true;
}
} // namespace

DeviceSearchSockets::DeviceSearchSockets(QObject *parent) : QObject(parent)
{
    // Started here so that msSinceScan() has a valid start time even before the first scan.
    m_scanClock.start();
}

DeviceSearchSockets::~DeviceSearchSockets()
{
    for (SearchInterface &entry : m_interfaces)
        delete entry.socket;
}

QList<SearchAddress> DeviceSearchSockets::localAddresses()
{
    QList<SearchAddress> addresses;
    const QByteArray standIn = qgetenv("GAUGEDESK_SEARCH_INTERFACES");
    // A non-empty value replaces the scan completely: if its entries are all rejected, the result
    // is an empty list and not the real interfaces.
    if (!standIn.isEmpty()) {
        const QStringList entries = QString::fromLatin1(standIn).split(
            QRegularExpression(QStringLiteral("[,\\s]+")), Qt::SkipEmptyParts);
        for (const QString &entry : entries) {
            SearchAddress address;
            if (parseStandIn(entry, &address))
                addresses << address;
            else
                DeskLog::linef("GAUGEDESK_SEARCH_INTERFACES: ignored \"%s\"", entry.toLatin1().constData());
        }
        return addresses;
    }
    const auto wanted =
        QNetworkInterface::IsUp | QNetworkInterface::IsRunning | QNetworkInterface::CanBroadcast;
    for (const QNetworkInterface &networkInterface : QNetworkInterface::allInterfaces()) {
        // The three wanted flags must be set together, so the masked value is compared with the
        // whole mask and not just tested for non-zero.
        if (!networkInterface.isValid() || (networkInterface.flags() & wanted) != wanted ||
            (networkInterface.flags() & QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry &entry : networkInterface.addressEntries()) {
            // IPv6 entries have no broadcast address, so this test also keeps them out of the
            // list.
            if (entry.broadcast().isNull())
                continue;
            addresses << SearchAddress{entry.ip(), entry.netmask(), entry.broadcast()};
        }
    }
    return addresses;
}

int DeviceSearchSockets::bindPort()
{
    bool ok = false;
    // An unset or non-numeric variable leaves ok false, and 0 or 70000 fails the range test; these
    // cases fall back to the link port.
    const int port = qEnvironmentVariable("GAUGEDESK_SEARCH_BIND_PORT").toInt(&ok);
    return ok && port >= 1 && port <= 65535 ? port : LinkConstants::linkPort();
}

const char *DeviceSearchSockets::protocolName(const QHostAddress &address)
{
    switch (address.protocol()) {
    case QAbstractSocket::IPv4Protocol:
        return "IPV4";
    case QAbstractSocket::IPv6Protocol:
        return "IPV6";
    default:
        return "UNKNOWN";
    }
}

QUdpSocket *DeviceSearchSockets::bindSocket(const QHostAddress &address)
{
    auto *socket = new QUdpSocket(this);
    connect(socket, &QUdpSocket::readyRead, this, &DeviceSearchSockets::readPending);
    // The share and reuse flags let other sockets that also allow it bind the same address and
    // port, such as a second desktop on this host.
    if (socket->bind(address, quint16(bindPort()), QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint))
        return socket;
    delete socket;
    return nullptr;
}

void DeviceSearchSockets::bindInterfaces()
{
    // Restarted even when the scan binds nothing, so msSinceScan() counts from the last attempt
    // and not from the last success.
    m_scanClock.restart();
    for (const SearchAddress &local : localAddresses()) {
        bool listed = false;
        // The comparison is by address alone, so a record counts as listed whether or not its
        // socket is still there.
        for (const SearchInterface &entry : m_interfaces)
            listed = listed || entry.address == local.address;
        if (listed || local.broadcast.isNull())
            continue;
        QUdpSocket *socket = bindSocket(local.address);
        if (!socket) {
            DeskLog::linef("FAILED to bind to address %s(%s) port %d!", text(local.broadcast).constData(),
                           protocolName(local.broadcast), bindPort());
            continue;
        }
        m_bound = true;
        DeskLog::linef("Bound to address %s(%s) port %d", text(local.broadcast).constData(),
                       protocolName(local.broadcast), bindPort());
        SearchInterface entry;
        entry.socket = socket;
        entry.subnet =
            QHostAddress::parseSubnet(local.address.toString() + QLatin1Char('/') + local.netmask.toString());
        entry.address = local.address;
        entry.broadcast = local.broadcast;
        m_interfaces << entry;
    }
}

bool DeviceSearchSockets::openSockets()
{
    // m_bound is never reset, so after the first success this call no longer scans. Addresses that
    // appear later are picked up only by calling bindInterfaces().
    if (m_bound)
        return true;
    for (SearchInterface &entry : m_interfaces)
        delete entry.socket;
    m_interfaces.clear();
    bindInterfaces();
    return m_bound;
}

void DeviceSearchSockets::broadcastQuery()
{
    // Records without a socket are skipped by sendQueryPacket() and stay in the list; only
    // queryHost() drops them.
    for (int i = 0; i < m_interfaces.size(); ++i)
        sendQueryPacket(m_interfaces[i].broadcast, m_interfaces[i]);
}

void DeviceSearchSockets::queryHost(const QHostAddress &address)
{
    for (int i = 0; i < m_interfaces.size();) {
        SearchInterface &entry = m_interfaces[i];
        // The loop does not stop at the first match, so where local networks overlap the unit is
        // queried through each of them.
        if (entry.broadcast != address && !address.isInSubnet(entry.subnet)) {
            ++i;
            continue;
        }
        sendQueryPacket(address, entry);
        // A null socket here means that re-binding failed. Dropping the record lets the next
        // bindInterfaces() try the address again, since listed addresses are skipped there. The
        // index stays put after a removal, and entry must not be used any more.
        if (!m_interfaces[i].socket)
            m_interfaces.removeAt(i);
        else
            ++i;
    }
}

void DeviceSearchSockets::sendQueryPacket(const QHostAddress &target, SearchInterface &searchInterface)
{
    if (!searchInterface.socket)
        return;
    // Calling an empty std::function throws, so the source is tested first; without one the query
    // carries no force line.
    const QByteArray query = DeviceSearch::queryDatagram(m_forceAddress && m_forceAddress());
    if (target != searchInterface.broadcast && !target.isInSubnet(searchInterface.subnet)) {
        DeskLog::linef("NO INTERFACES TO BROADCAST TO ADDRESS %s FROM!", text(target).constData());
        return;
    }
    DeskLog::linef("sendQueryPacket(%s) ON INTERFACE %s (broadcast %s)", text(target).constData(),
                   text(searchInterface.address).constData(), text(searchInterface.broadcast).constData());
    // The directed broadcast of the interface's own network, or the unit's address: the
    // limited broadcast 255.255.255.255 would leave through one interface only.
    const qint64 written =
        searchInterface.socket->writeDatagram(query, target, quint16(LinkConstants::linkPort()));
    if (written < 0) {
        DeskLog::linef("writeDatagram(%s(%s)) returned error %d (%s)", text(target).constData(),
                       protocolName(target), int(searchInterface.socket->error()),
                       searchInterface.socket->errorString().toLatin1().constData());
        // The error is logged first because its text belongs to the old socket, which is then
        // deleted before the re-bind so that it no longer holds the port. The failed query is not
        // repeated; the new socket serves the next one.
        delete searchInterface.socket;
        searchInterface.socket = bindSocket(searchInterface.address);
        if (!searchInterface.socket)
            DeskLog::line(QStringLiteral("FAILED to bind to this address!"));
        return;
    }
    if (written < query.size())
        DeskLog::linef("poll write appears to have failed (wrote %d instead of %d)", int(written),
                       int(query.size()));
}

void DeviceSearchSockets::readPending()
{
    // One slot serves all the sockets, so sender() tells which one has data; it is null when the
    // slot is called directly.
    auto *socket = qobject_cast<QUdpSocket *>(sender());
    if (!socket)
        return;
    // The queue is drained completely, because readyRead is not emitted again while a datagram is
    // left unread.
    while (socket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = socket->receiveDatagram(DeviceSearch::MaxReplyBytes);
        DeviceSearchResult result;
        if (DeviceSearch::parseReply(datagram.data(), datagram.senderAddress(), &result))
            emit replyReceived(result);
    }
}
