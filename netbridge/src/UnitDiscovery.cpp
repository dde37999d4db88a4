// The unit discovery on UDP: answers "SCADA SEARCH" datagrams and, when asked, takes a
// temporary second address in the searcher's /24 network.
#include "NetworkManager.h"

#include "Clock.h"
#include "LinkConstants.h"
#include "SystemActions.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/random.h>
#include <sys/socket.h>

using namespace LinkConstants;

namespace
{

constexpr int DatagramSize = 4096;

// Takes the address in host byte order, so a value from a sockaddr_in must pass through ntohl
// first; otherwise the four numbers come out reversed on a little-endian machine.
QString dotted(quint32 hostOrder)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg((hostOrder >> 24) & 0xFF)
        .arg((hostOrder >> 16) & 0xFF)
        .arg((hostOrder >> 8) & 0xFF)
        .arg(hostOrder & 0xFF);
}

// A host number 1..253 from the cryptographic source, never `avoid`.
int drawHostNumber(int avoid)
{
    // Only one of the 253 numbers can be refused, so a repeat is rare and the loop ends soon.
    for (;;) {
        quint32 random = 0;
        if (getrandom(&random, sizeof random, 0) != ssize_t(sizeof random))
            random = quint32(rand());
        // A remainder of 0 gives 1 and 252 gives 253, so 0, 254 and the broadcast number 255 never
        // come up.
        const int host = int(random % 253u) + 1;
        if (host != avoid)
            return host;
    }
}

} // namespace

QByteArray NetworkManager::discoveryReply() const
{
    // BUSY turns 1 at 20 connections, the count at which accept turns new ones away.
    QByteArray reply = "SCADA " + m_version.toLatin1() + "\nBUSY " +
                       QByteArray::number(connectionCount() > 19 ? 1 : 0) + "\nSN " +
                       m_serialNumber.toLatin1() + "\n";
    // The comments come last and only they are cut: after a head of 60 bytes, 4036 of them fit.
    const int room = qMax(0, DatagramSize - int(reply.size()));
    reply += m_comments.toLatin1().left(room);
    return reply;
}

bool NetworkManager::forcedRequest(const QByteArray &text) const
{
    // A serial marker decides alone: what follows it, up to 63 bytes, must equal our serial
    // exactly, so trailing characters make it fail. The plain address marker counts only when no
    // serial marker is present.
    const int serialAt = text.indexOf(ForceSerialMarker);
    if (serialAt >= 0) {
        const QByteArray serial = text.mid(serialAt + int(std::strlen(ForceSerialMarker)), 63);
        return serial == m_serialNumber.toLatin1();
    }
    return text.contains(ForceAddressMarker);
}

void NetworkManager::startIPTimer()
{
    m_ipActive = true;
    m_ipTimerStart = m_clock.ticks();
}

void NetworkManager::forceAddress(const sockaddr_in &searcher)
{
    const qint64 nowSeconds = m_clock.now().toSecsSinceEpoch();
    // Within 30 s of the last change the address stays as it is and only its hold time starts
    // again, so repeated searches do not keep moving it.
    if (m_lastForcedChange != 0 && nowSeconds - m_lastForcedChange <= ForceIntervalSeconds) {
        startIPTimer();
        return;
    }
    m_lastForcedChange = nowSeconds;
    const quint32 searcherAddress = ntohl(searcher.sin_addr.s_addr);
    // The searcher's own last number is excluded, so the two cannot collide. For a searcher ending
    // in 20, the mask clears that to 0, a drawn 57 gives our address, and 255 gives the broadcast
    // address.
    const int host = drawHostNumber(int(searcherAddress & 0xFF));
    const quint32 network = searcherAddress & 0xFFFFFF00u;
    const QString address = dotted(network | quint32(host));
    const QString broadcast = dotted(network | 0xFFu);
    m_log(QStringLiteral("SETTING OUR SECONDARY IP ADDRESS TO %1").arg(address));
    const QStringList arguments = {QStringLiteral("eth0:0"),    address,
                                   QStringLiteral("netmask"),   QStringLiteral("255.255.255.0"),
                                   QStringLiteral("broadcast"), broadcast};
    logSystemMessage(QStringLiteral("system call : ifconfig %1").arg(arguments.join(QLatin1Char(' '))));
    // Started before the command and whatever its result, so checkIPTimer takes the alias down
    // later even if setting it reported a failure.
    startIPTimer();
    const SystemActions::Result result = SystemActions::run(QStringLiteral("ifconfig"), arguments);
    if (result.outcome != SystemActions::Outcome::Exited)
        m_log(QStringLiteral("SYSTEM CALL TO SET OUR SECONDARY IP FAILED"));
}

void NetworkManager::reportDroppedSearches()
{
    // Reading the count also resets it, so each drop is reported once; 0 means nothing is due and
    // no line is sent.
    if (const int dropped = m_discoveryLimiter.takeMinuteReport(m_clock.ticks()))
        logSystemMessage(
            QStringLiteral("Unit discovery searches dropped in the last minute: %1").arg(dropped));
}

void NetworkManager::checkIPTimer()
{
    if (!m_ipActive)
        return;
    // Any connection, pending ones included, keeps restarting the hold, so the 60 s run from the
    // last pass that still had one.
    if (connectionCount() > 0)
        m_ipTimerStart = m_clock.ticks();
    if (m_clock.ticks() - m_ipTimerStart <= AddressHoldMs)
        return;
    // Cleared before the command runs, so it is issued once per hold, even if it fails.
    m_ipActive = false;
    logSystemMessage(QStringLiteral("system call : ifconfig eth0:0 down"));
    const SystemActions::Result result =
        SystemActions::run(QStringLiteral("ifconfig"), {QStringLiteral("eth0:0"), QStringLiteral("down")});
    if (result.outcome != SystemActions::Outcome::Exited)
        m_log(QStringLiteral("SYSTEM CALL TO CLEAR OUR SECONDARY IP FAILED"));
}

void NetworkManager::handleDatagram()
{
    char buffer[DatagramSize];
    sockaddr_in source{};
    socklen_t sourceLength = sizeof source;
    const ssize_t got = ::recvfrom(m_listenSocketBroadcast, buffer, sizeof buffer, 0,
                                   reinterpret_cast<sockaddr *>(&source), &sourceLength);
    if (got < 0)
        return;
    m_log(QStringLiteral("got a packet on our broadcast listening port"));
    // The text ends at the first zero byte or after 4095 bytes, whichever comes first, so the
    // exact serial comparison is not upset by a terminator the searcher sends along.
    int length = int(qMin<ssize_t>(got, DatagramSize - 1));
    const void *zero = std::memchr(buffer, 0, size_t(length));
    if (zero)
        length = int(static_cast<const char *>(zero) - buffer);
    const QByteArray text(buffer, length);
    if (!text.startsWith(SearchText))
        return;
    m_log(QStringLiteral("got a valid search packet"));
    // Answered at a bounded rate; the rest are counted for the minute's line.
    if (!m_discoveryLimiter.admit(ntohl(source.sin_addr.s_addr), m_clock.ticks()))
        return;

    // Only admitted searches get this far, so the limiter bounds address changes as well as
    // replies.
    const bool forced = forcedRequest(text);
    ifaddrs *interfaces = nullptr;
    if (getifaddrs(&interfaces) == 0) {
        // The walk only writes log lines and stops at the first IPv4 entry of eth0; neither the
        // forced address nor the reply depends on what it finds.
        for (ifaddrs *entry = interfaces; entry; entry = entry->ifa_next) {
            m_log(QStringLiteral("interface %1 flags 0x%2")
                      .arg(QString::fromLatin1(entry->ifa_name))
                      .arg(entry->ifa_flags, 0, 16));
            if (std::strcmp(entry->ifa_name, "eth0") == 0 && entry->ifa_addr &&
                entry->ifa_addr->sa_family == AF_INET) {
                const auto *address = reinterpret_cast<const sockaddr_in *>(entry->ifa_addr);
                m_log(QStringLiteral("We %1 and address already.")
                          .arg(address->sin_addr.s_addr ? QStringLiteral("HAVE")
                                                        : QStringLiteral("DO NOT HAVE")));
                break;
            }
        }
        freeifaddrs(interfaces);
        m_log(QStringLiteral("searcher %1").arg(dotted(ntohl(source.sin_addr.s_addr))));
        if (forced)
            forceAddress(source);
    }

    // Built after the address change and sent even if the interfaces could not be listed. It
    // leaves through the listening socket, so the searcher sees it come from the discovery port.
    const QByteArray reply = discoveryReply();
    if (::sendto(m_listenSocketBroadcast, reply.constData(), size_t(reply.size()), 0,
                 reinterpret_cast<sockaddr *>(&source), sourceLength) < 0)
        m_log(QStringLiteral("FAILED sendto() with error %1 (%2)")
                  .arg(QString::fromLatin1(strerror(errno)))
                  .arg(errno));
    else
        m_log(QStringLiteral("sendto() to %1 successful.").arg(dotted(ntohl(source.sin_addr.s_addr))));
}
