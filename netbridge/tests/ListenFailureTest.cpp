// A desktop link port held by another program: the manager says so once in the system log,
// keeps retrying, and says so again once it listens.
#include "NetworkManager.h"

#include "Clock.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

// A listening TCP socket on every address; its port in *port.
int occupiedPort(int *port)
{
    // The port is left at zero for the kernel to choose, then read back with getsockname().
    // Binding to every address makes the port clash with whichever local address the manager asks
    // for. On failure *port is left untouched.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(fd, 1) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return fd;
}

// The kernel completes the handshake from the listen backlog, so this succeeds without the manager
// having to accept first.
bool connects(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in unit{};
    unit.sin_family = AF_INET;
    unit.sin_port = htons(quint16(port));
    unit.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&unit), sizeof unit) == 0;
    if (fd >= 0)
        ::close(fd);
    return connected;
}

// Takes the manager through four refused attempts, the release of the port and a successful retry,
// with the clock deciding when each retry is due.
TEST(ListenFailure, APortHeldElsewhereIsLoggedOnceRetriedAndItsRecoveryLogged)
{
    int port = 0;
    const int holder = occupiedPort(&port);
    ASSERT_GE(holder, 0);
    ManualClock clock;
    QStringList systemLog;
    NetworkManager manager(
        port, clock,
        [&](const QString &token, const Message &message) {
            if (token == QLatin1String("LogSystemMessage"))
                systemLog << QString::fromLatin1(message.parameterAsString(0));
        },
        [](const QString &) {});
    manager.startListening();
    // Each step goes just past the retry interval, so every pass may try again. With the attempt
    // made by startListening(), repeated refusals must still leave a single line.
    for (int retry = 0; retry < 3; ++retry) {
        clock.advance(NetworkManager::RetryListenMs + 1);
        manager.processEvents();
    }
    const QString refused = QStringLiteral(
        "netbridge: the desktop link cannot listen on TCP port %1 (Address already in use); retrying");
    // Compares the whole list, so an extra line fails as surely as a missing one. Asserted because
    // the size checks below build on it.
    ASSERT_EQ(systemLog, QStringList{refused.arg(port)});

    ::close(holder);
    manager.processEvents(); // within the retry interval: no attempt yet
    EXPECT_EQ(systemLog.size(), 1);
    clock.advance(NetworkManager::RetryListenMs + 1);
    manager.processEvents();
    // Must stop the test on failure, since the next line reads the second entry.
    ASSERT_EQ(systemLog.size(), 2);
    EXPECT_EQ(systemLog[1], QStringLiteral("netbridge: the desktop link listens on TCP port %1").arg(port));
    EXPECT_TRUE(connects(port));
    // Further passes while listening, each beyond the retry interval, must not report the recovery
    // again.
    for (int pass = 0; pass < 3; ++pass) {
        clock.advance(NetworkManager::RetryListenMs + 1);
        manager.processEvents();
    }
    EXPECT_EQ(systemLog.size(), 2);
}

} // namespace
