// The layer on a real pseudo-terminal: RTU frames that arrive in pieces, noise before a
// frame, ASCII lines, the traffic log, RTS flags on a port without modem lines.
#include "RtuFrames.h"
#include "SlaveCallbacks.h"
#include "mbframe.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>

#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace
{

// One call of the traffic log; type and protocol are compared with the MB_LOG_ constants.
struct LogEntry {
    int type;
    int protocol;
    QByteArray bytes;
};
// Global because the log hook is a plain function without a context argument; SetUp empties it.
std::vector<LogEntry> g_log;

void logFunction(int type, int protocol, const unsigned char *data, int length)
{
    // QByteArray copies the bytes, so an entry stays valid after the layer reuses its buffer.
    g_log.push_back({type, protocol, QByteArray(reinterpret_cast<const char *>(data), length)});
}

long long nowMs()
{
    // The monotonic clock keeps the deadlines right when the system time is changed.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

// The test plays the Modbus master on the pty's master end, while the layer opens the other end
// through a link in a temporary directory. Both run in one thread, so the layer moves on only when
// a test calls eMBPoll.
class SlavePort : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SlaveCallbacks::instance().reset();
        g_log.clear();
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("dev")));
        char name[256];
        int slave = -1;
        ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
        // Held open for the whole test: on Linux, reading the master end fails with EIO while no
        // one has the slave end open.
        slaveKeeper = slave;
        // The 7 in the link's name is the port number that start() passes to eMBInit.
        const QByteArray link = (root.path() + QStringLiteral("/dev/ttySP7")).toLocal8Bit();
        ASSERT_EQ(symlink(name, link.constData()), 0);
        setenv("SCADA_ROOT", root.path().toLocal8Bit().constData(), 1);
        // answer() reads between polls; a blocking read would stop the only thread that can
        // produce the answer.
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    }
    // The layer is stopped and its port closed before the descriptors of the pty go away.
    void TearDown() override
    {
        eMBDisable();
        eMBClose();
        xMBPortSerialSetPortLogFunction(nullptr);
        ::close(master);
        ::close(slaveKeeper);
        unsetenv("SCADA_ROOT");
    }
    void start(eMBMode mode)
    {
        ASSERT_EQ(eMBInit(mode, 17, 7, 38400, MB_PAR_EVEN), MB_ENOERR);
        xMBPortSerialSetPortLogFunction(&logFunction);
        ASSERT_EQ(eMBEnable(), MB_ENOERR);
    }
    void send(const QByteArray &bytes)
    {
        ASSERT_EQ(::write(master, bytes.constData(), size_t(bytes.size())), bytes.size());
    }
    // Polls the layer until count answer bytes came back (or the deadline).
    QByteArray answer(int count, int timeoutMs = 5000)
    {
        QByteArray bytes;
        const long long deadline = nowMs() + timeoutMs;
        // May return fewer than count bytes at the deadline, or more if extra ones arrive, so
        // callers compare the whole content.
        while (bytes.size() < count && nowMs() < deadline) {
            EXPECT_EQ(eMBPoll(), MB_ENOERR);
            char chunk[600];
            const ssize_t n = ::read(master, chunk, sizeof(chunk));
            if (n > 0)
                bytes.append(chunk, int(n));
        }
        return bytes;
    }

    QTemporaryDir root;
    int master = -1;
    int slaveKeeper = -1;
};

TEST_F(SlavePort, RtuFrameInTwoPiecesIsAnsweredOnceAndLogged)
{
    start(MB_RTU);
    const QByteArray request = withCrc("110300000001");
    send(request.left(3));
    EXPECT_EQ(eMBPoll(), MB_ENOERR);
    // With 11 bits a character the gap is about 1 ms, so 5 ms clearly exceeds it. The three bytes
    // already sent name function 03, whose requests are 8 bytes long.
    const timespec pause{0, 5 * 1000000L}; // longer than the 3.5-character gap at 38400
    nanosleep(&pause, nullptr);
    send(request.mid(3));
    EXPECT_EQ(answer(7).toHex(), withCrc("1103021000").toHex());
    // A single recorded call shows that the two pieces were not executed as two requests.
    ASSERT_EQ(SlaveCallbacks::instance().calls.size(), 1u);
    bool read = false, written = false;
    for (const LogEntry &e : g_log) {
        // The entry must hold the whole request, although it arrived in two pieces.
        read = read || (e.type == MB_LOG_READ && e.protocol == MB_LOG_PROTOCOL_RTU && e.bytes == request);
        written = written || (e.type == MB_LOG_WRITE && e.protocol == MB_LOG_PROTOCOL_RTU &&
                              e.bytes == withCrc("1103021000"));
    }
    EXPECT_TRUE(read);
    EXPECT_TRUE(written);
}

TEST_F(SlavePort, NoiseBeforeAGapIsDroppedAndTheNextFrameServed)
{
    start(MB_RTU);
    // The second byte, ee, is no function with a known length, so the length cannot mark the end
    // here.
    send(QByteArray::fromHex("ffee0102030405060708090a"));
    // The noise ends at the gap: poll until it has been taken and dropped.
    const long long deadline = nowMs() + 2000;
    // The first log entry shows that the noise was taken. A request sent earlier could join it as
    // one run of bytes.
    while (nowMs() < deadline) {
        eMBPoll();
        if (!g_log.empty())
            break;
    }
    ASSERT_FALSE(g_log.empty());
    send(withCrc("110600010007"));
    EXPECT_EQ(answer(8).toHex(), withCrc("110600010007").toHex());
    EXPECT_EQ(SlaveCallbacks::instance().holding[1], 7);
}

TEST_F(SlavePort, AsciiLineIsAnsweredWithAnAsciiLine)
{
    start(MB_ASCII);
    // 11 03 0000 0001, LRC EB.
    send(":110300000001EB\r\n");
    // A colon, twelve digits and CR LF make 15 characters. The answer's bytes add up to 0x26,
    // whose two's complement is the LRC DA.
    const QByteArray line = answer(15);
    EXPECT_EQ(line, QByteArray(":1103021000DA\r\n"));
    ASSERT_FALSE(g_log.empty());
    EXPECT_EQ(g_log.front().protocol, MB_LOG_PROTOCOL_ASCII);
    EXPECT_EQ(g_log.front().bytes, QByteArray(":110300000001EB\r\n"));
}

TEST_F(SlavePort, RtsFlagsOnAPortWithoutModemLinesDoNotStopTheAnswer)
{
    const UCHAR extra[3] = {3, 2, 1};
    ASSERT_EQ(eMBSetSlaveID(4, 1, extra, 3), MB_ENOERR);
    // Set before start(), so the flags are in place when the port is opened.
    xMBPortSerialSetRTSFlags(0, 1);
    start(MB_RTU);
    send(withCrc("1111"));
    EXPECT_EQ(answer(10).toHex(), withCrc("11110504ff030201").toHex());
}

// Address 0 is reserved for broadcasts, 12345 is no standard rate, and the temporary dev directory
// has a link for port 7 but none for 9. After these failures the layer must still count as not
// started.
TEST_F(SlavePort, InitRefusesBadSettingsAndMissingPorts)
{
    EXPECT_EQ(eMBInit(MB_RTU, 0, 7, 38400, MB_PAR_EVEN), MB_EINVAL);
    EXPECT_EQ(eMBInit(MB_RTU, 17, 7, 12345, MB_PAR_EVEN), MB_EINVAL);
    EXPECT_EQ(eMBInit(MB_RTU, 17, 9, 38400, MB_PAR_EVEN), MB_EPORTERR);
    EXPECT_EQ(eMBPoll(), MB_EILLSTATE);
    EXPECT_EQ(xMBPortSerialGetHandle(), -1);
}

} // namespace
