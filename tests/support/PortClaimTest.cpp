// Claimed ports: another claimant (a test process, or a demo shell holding flock(1) on the same
// file) never gets a port while it is claimed, a port in use is never handed out, and the
// candidates avoid the kernel's ephemeral range.
#include "PortClaim.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

// A socket bound to the port on every address; -1 when the bind failed.
int bound(int type, int port)
{
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(quint16(port));
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

class PortClaimTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        // Claimed in the shared folder too, so no other test or demo takes it meanwhile.
        port = PortClaim::claim(PortClaim::candidateRanges(), true);
        ASSERT_GT(port, 0);
    }
    int claimHere(bool withUdp = true) { return PortClaim::claim({{port, port}}, withUdp, folder.path()); }

    QTemporaryDir folder;
    int port = 0;
};

TEST(PortClaimRanges, CandidatesLieOutsideTheEphemeralRange)
{
    QFile file(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> words = file.readAll().simplified().split(' ');
    ASSERT_EQ(words.size(), 2);
    const int low = words[0].toInt(), high = words[1].toInt();
    const QList<PortClaim::Range> ranges = PortClaim::candidateRanges();
    ASSERT_FALSE(ranges.isEmpty());
    for (const PortClaim::Range &range : ranges) {
        EXPECT_LE(range.first, range.last);
        EXPECT_GE(range.first, 1024);
        EXPECT_LE(range.last, 65535);
        EXPECT_TRUE(range.last < low || range.first > high) << range.first << "-" << range.last;
    }
}

// The fault this guards against: two claimants that each bound port 0, closed and handed the
// number on were given the same port, and one unit's clients reached the other unit.
TEST_F(PortClaimTest, AClaimedPortIsRefusedToOtherClaimantsUntilTheirClaimEnds)
{
    QProcess holder;
    holder.start(QStringLiteral("flock"),
                 {QStringLiteral("--nonblock"), folder.filePath(QString::number(port)), QStringLiteral("sh"),
                  QStringLiteral("-c"), QStringLiteral("echo held; cat >/dev/null")});
    ASSERT_TRUE(holder.waitForReadyRead(10000)) << holder.readAllStandardError().constData();
    ASSERT_EQ(holder.readAllStandardOutput(), QByteArray("held\n"));
    EXPECT_EQ(claimHere(), 0);

    holder.closeWriteChannel();
    ASSERT_TRUE(holder.waitForFinished(10000));
    ASSERT_EQ(holder.exitCode(), 0);
    EXPECT_EQ(claimHere(), port);
    // Claimed for the rest of this process: not handed out twice.
    EXPECT_EQ(claimHere(), 0);
}

TEST_F(PortClaimTest, APortInUseIsNotHandedOut)
{
    struct Case {
        const char *what;
        int type;
        bool withUdp;
        bool handedOut;
    } cases[] = {
        {"TCP taken, TCP and UDP wanted", SOCK_STREAM, true, false},
        {"TCP taken, TCP wanted", SOCK_STREAM, false, false},
        {"UDP taken, TCP and UDP wanted", SOCK_DGRAM, true, false},
        {"UDP taken, TCP wanted", SOCK_DGRAM, false, true},
    };
    for (const Case &c : cases) {
        QTemporaryDir caseFolder;
        ASSERT_TRUE(caseFolder.isValid());
        const int taken = bound(c.type, port);
        ASSERT_GE(taken, 0) << c.what;
        EXPECT_EQ(PortClaim::claim({{port, port}}, c.withUdp, caseFolder.path()), c.handedOut ? port : 0)
            << c.what;
        ::close(taken);
    }
}

} // namespace
