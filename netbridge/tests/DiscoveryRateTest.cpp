// Unit discovery answers at a bounded rate: a burst of searches from thirty loopback
// addresses through the real manager and its UDP socket, on a manual clock.
#include "DiscoveryLimiter.h"
#include "NetworkManager.h"

#include "Clock.h"
#include "LinkConstants.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <vector>

namespace
{

// Drives a real NetworkManager over loopback UDP and checks the spacing of its answers, then
// checks a DiscoveryLimiter built from an options file. The first test finds a free port, sends
// rounds of searches from many sockets and records each answer as a clock tick plus the index of
// the socket that got it. The test advances the clock itself, so spacings do not depend on how
// fast the machine runs. Answers are kept in order of arrival, which the sliding window check
// relies on.
struct Reply {
    qint64 at;
    int source;
};

// Leaves the port at zero, so the kernel picks a free one for each socket. The socket is
// non-blocking because the test drains it with recv() until nothing is left, which would otherwise
// hang. Returns -1 on failure, with nothing left open; on success the caller closes the
// descriptor.
int boundSocket(const char *address)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &local.sin_addr);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

TEST(DiscoveryRate, ABurstIsAnsweredAtMostOncePerSourceAndTwentyTimesInAllEachSecond)
{
    constexpr int Sources = 30, PerSource = 10;
    ManualClock clock;
    // The log list and the counter are declared before the manager, whose callbacks hold
    // references to them, so they outlive it.
    std::vector<QString> systemLog;
    int received = 0;
    std::unique_ptr<NetworkManager> manager;
    int port = 0;
    for (int attempt = 0; attempt < 20 && !manager; ++attempt) {
        // Ports fall between 20000 and 39999 and differ by process, so that parallel runs rarely
        // collide. Process 1000 tries 27000 first, then 27131.
        port = 20000 + (::getpid() * 7 + attempt * 131) % 20000;
        auto candidate = std::make_unique<NetworkManager>(
            port, clock,
            [&](const QString &token, const Message &message) {
                if (token == QLatin1String("LogSystemMessage"))
                    systemLog.push_back(QString::fromLatin1(message.parameterAsString(0)));
            },
            [&](const QString &line) {
                // Counts datagrams by the exact debug line; a change to that text in the manager
                // would make every port attempt fail.
                received += line == QLatin1String("got a packet on our broadcast listening port");
            });
        // A default-built limiter is put in, so the checks below can compare against the class's
        // own constants.
        candidate->setDiscoveryLimiter(DiscoveryLimiter());
        candidate->startListening();
        const int probe = boundSocket("127.0.0.1");
        sockaddr_in unit{};
        unit.sin_family = AF_INET;
        unit.sin_port = htons(quint16(port));
        unit.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is ours when the manager's socket takes our datagram.
        ASSERT_GE(probe, 0);
        ::sendto(probe, "ping", 4, 0, reinterpret_cast<sockaddr *>(&unit), sizeof unit);
        ::close(probe);
        candidate->processEvents();
        if (received == 1)
            manager = std::move(candidate);
        // Clears the probe's count, so the burst is counted from zero. A candidate that did not
        // get the probe is destroyed at the end of this turn.
        received = 0;
    }
    ASSERT_TRUE(manager) << "no free port";

    std::vector<int> sockets;
    for (int i = 0; i < Sources; ++i) {
        // Thirty distinct loopback addresses, ending in 10 to 39, so that the manager sees thirty
        // separate sources.
        const QByteArray address = "127.0.12." + QByteArray::number(10 + i);
        sockets.push_back(boundSocket(address.constData()));
        ASSERT_GE(sockets.back(), 0) << address.constData();
    }
    sockaddr_in unit{};
    unit.sin_family = AF_INET;
    unit.sin_port = htons(quint16(port));
    unit.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // One round of searches at a time (the socket's buffer holds no more), one datagram per
    // pass, 10 ms of the clock apiece: the burst spans three seconds.
    std::vector<Reply> replies;
    for (int round = 0; round < PerSource; ++round) {
        for (int fd : sockets)
            ASSERT_EQ(::sendto(fd, LinkConstants::SearchText, 12, 0, reinterpret_cast<sockaddr *>(&unit),
                               sizeof unit),
                      12);
        // Stops once this round's datagrams are all counted: 30 after the first round, 60 after
        // the second. The cap of 200 passes keeps a lost datagram from looping forever; the count
        // check after the burst then fails.
        for (int pass = 0; pass < 200 && received < (round + 1) * Sources; ++pass) {
            manager->processEvents();
            for (int i = 0; i < Sources; ++i) {
                char buffer[4096];
                // Drained before the clock advances, so an answer carries the tick of the pass
                // that sent it.
                while (::recv(sockets[size_t(i)], buffer, sizeof buffer, 0) > 0)
                    replies.push_back(Reply{clock.ticks(), i});
            }
            clock.advance(10);
        }
    }
    ASSERT_EQ(received, Sources * PerSource);
    ASSERT_FALSE(replies.empty());
    std::map<int, qint64> lastOfSource;
    for (size_t i = 0; i < replies.size(); ++i) {
        const Reply &reply = replies[i];
        auto last = lastOfSource.find(reply.source);
        if (last != lastOfSource.end()) {
            // Exactly 1000 ms apart is allowed; 999 is not.
            EXPECT_GE(reply.at - last->second, 1000)
                << "source " << reply.source << " answered twice in a second";
        }
        lastOfSource[reply.source] = reply.at;
        // A sliding window rather than fixed seconds: with a limit of twenty, answer 20 is
        // compared with answer 0 and answer 21 with answer 1, so a burst straddling a second
        // boundary is caught too.
        if (i >= size_t(DiscoveryLimiter::PerSecond)) {
            EXPECT_GE(reply.at - replies[i - DiscoveryLimiter::PerSecond].at, 1000)
                << "more than " << DiscoveryLimiter::PerSecond << " answers within a second";
        }
    }
    // Every source was answered at last; the first second answered twenty.
    EXPECT_EQ(lastOfSource.size(), size_t(Sources));
    // Requires the limit to be reached as well as kept; a limiter that answered too little would
    // pass the spacing checks.
    EXPECT_EQ(std::count_if(replies.begin(), replies.end(),
                            [&](const Reply &r) { return r.at < replies[0].at + 1000; }),
              DiscoveryLimiter::PerSecond);

    // One line a minute names the drops.
    manager->reportDroppedSearches();
    // Only about three seconds have passed on the clock, so no report is due yet.
    EXPECT_TRUE(systemLog.empty());
    clock.advance(DiscoveryLimiter::ReportMs);
    manager->reportDroppedSearches();
    manager->reportDroppedSearches();
    // Every search without an answer must be counted as dropped: 60 answers to the 300 searches
    // would give 240. The second report call at the same tick must not repeat the line.
    const QString line = QStringLiteral("Unit discovery searches dropped in the last minute: %1")
                             .arg(Sources * PerSource - int(replies.size()));
    EXPECT_EQ(std::count(systemLog.begin(), systemLog.end(), line), 1) << systemLog.size();
    for (int fd : sockets)
        ::close(fd);
}

TEST(DiscoveryRate, TheBoundsComeFromTheUnitOptions)
{
    QTemporaryDir root;
    ASSERT_TRUE(QDir().mkpath(root.path() + QStringLiteral("/root/config")));
    QFile options(root.path() + QStringLiteral("/root/config/options.txt"));
    ASSERT_TRUE(options.open(QIODevice::WriteOnly));
    // One usable bound and one that is not a number: the first must be taken over, the second must
    // fall back to the default.
    options.write("Link.loginKey=0011223344556677\ndiscoveryPerSource=3\ndiscoveryPerSecond=bad\n");
    options.close();
    qputenv("SCADA_ROOT", root.path().toLocal8Bit());
    const DiscoveryLimiter limiter = DiscoveryLimiter::fromOptions();
    // The environment belongs to the whole process, so the variable is removed before other tests
    // can read it.
    qunsetenv("SCADA_ROOT");
    EXPECT_EQ(limiter.perSource(), 3);
    EXPECT_EQ(limiter.perSecond(), DiscoveryLimiter::PerSecond);
    DiscoveryLimiter limited = limiter;
    int answered = 0;
    // Ten searches from one source at ticks 0 to 9, all within a second, so the bound of three
    // decides. By tick 1000 a place must be free again.
    for (int i = 0; i < 10; ++i)
        answered += limited.admit(0x7F000001, i);
    EXPECT_EQ(answered, 3);
    EXPECT_TRUE(limited.admit(0x7F000001, 1000));
}

} // namespace
