// netresponder end to end, with the test as its parent and scada's stand-in on the bus:
// mbpoll and a libmodbus client read the fed map in every word order, write the writable
// ranges ("MODBUS.write"), get exceptions 1 to 3; a full pool, unit identifiers, split
// and malformed frames, the traffic log, keepalive rules and a restart over a left-over
// segment.
#include "ModbusTestSupport.h"

#include "ProcessProtocol.h"

#include <modbus/modbus.h>

#include <QDir>
#include <QFile>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>

namespace
{

QString mbpoll()
{
    return QStringLiteral("/usr/bin/mbpoll");
}

// The values mbpoll printed, in order ("[1]: \t4660" lines).
ToolRun mbpollTcp(int port, const QStringList &arguments, const QStringList &writeValues = {})
{
    QStringList all{QStringLiteral("-m"), QStringLiteral("tcp"), QStringLiteral("-p"), QString::number(port),
                    QStringLiteral("-1"), QStringLiteral("-o"),  QStringLiteral("2")};
    all << arguments << QStringLiteral("127.0.0.1") << writeValues;
    return runTool(mbpoll(), all);
}

// A plain TCP client for frames libmodbus would not send.
class RawClient
{
public:
    explicit RawClient(int port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(quint16(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0;
    }
    ~RawClient()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool connected() const { return m_connected; }
    bool send(const QByteArray &hex)
    {
        const QByteArray bytes = QByteArray::fromHex(hex);
        return ::send(m_fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
    }
    // Reads until count bytes arrived, the peer closed or the deadline passed; as hex.
    QByteArray receive(int count, int timeoutMs = 5000, bool *closed = nullptr)
    {
        QByteArray bytes;
        const long long deadline = testNowMs() + timeoutMs;
        while (bytes.size() < count) {
            const long long left = deadline - testNowMs();
            if (left <= 0)
                break;
            pollfd pfd{m_fd, POLLIN, 0};
            if (::poll(&pfd, 1, int(left)) <= 0)
                break;
            char chunk[512];
            const ssize_t n = ::recv(m_fd, chunk, sizeof(chunk), 0);
            if (n <= 0) {
                if (closed)
                    *closed = true;
                break;
            }
            bytes.append(chunk, int(n));
        }
        return bytes.toHex();
    }

private:
    int m_fd = -1;
    bool m_connected = false;
};

class NetResponder : public ModbusProcessFixture
{
protected:
    // The map of these tests: input 30001 Int16 0x1234, 30002 Int32 65538, 30004 Float32
    // 1.5, 30006.. Text "AB"; holding 40001 Int16 7.
    bool defineMap()
    {
        return define({{0, 30001, 1, 0x1234},
                       {0, 30002, 2, 65538},
                       {0, 30004, 3, 0},
                       {0, 30006, 4, 1},
                       {1, 40001, 1, 7}}) &&
               feedFloat(0, 30004, 1.5f) && feedValues(0, 30006, {quint16('A' | ('B' << 8))});
    }
    bool wantWrites() { return scada.want(QStringLiteral("MODBUS.write")); }
    bool written(int reg, qint32 value, int timeoutMs = 10000)
    {
        return scada.waitFor(
            [&](const ReceivedRecord &r) {
                return r.token == QStringLiteral("MODBUS.write") && r.message.command() == 0 &&
                       qstrcmp(r.message.formatString(), "ii") == 0 && r.message.parameterAsInt32(0) == reg &&
                       r.message.parameterAsInt32(1) == value;
            },
            timeoutMs);
    }
    int writeRecordsHeld()
    {
        scada.poll(200000);
        int count = 0;
        for (const ReceivedRecord &r : scada.records())
            count += r.token == QStringLiteral("MODBUS.write") ? 1 : 0;
        return count;
    }
};

struct WordOrderCase {
    int e;
    const char *int16;   // mbpoll's reading of 30001
    const char *int32;   // of 30002 as 32-bit, with -B when the int32 order is big-endian
    const char *float32; // of 30004 as float, likewise
};

class NetResponderWordOrder : public NetResponder, public ::testing::WithParamInterface<WordOrderCase>
{
};

TEST_P(NetResponderWordOrder, MbpollReadsTheFedMapInTheArgumentsOrders)
{
    const WordOrderCase &c = GetParam();
    const int port = startNetResponder({QStringLiteral("e%1").arg(c.e)});
    ASSERT_GT(port, 0);
    ASSERT_TRUE(defineMap());

    ToolRun run = mbpollTcp(
        port, {QStringLiteral("-t"), QStringLiteral("3"), QStringLiteral("-r"), QStringLiteral("1")});
    ASSERT_EQ(run.status, 0) << run.output.constData();
    EXPECT_EQ(mbpollValues(run.output), QList<QByteArray>{c.int16}) << run.output.constData();

    QStringList int32Args{QStringLiteral("-t"), QStringLiteral("3:int"), QStringLiteral("-r"),
                          QStringLiteral("2")};
    if (!(c.e & 2))
        int32Args << QStringLiteral("-B");
    run = mbpollTcp(port, int32Args);
    ASSERT_EQ(run.status, 0) << run.output.constData();
    EXPECT_EQ(mbpollValues(run.output), QList<QByteArray>{c.int32}) << run.output.constData();

    QStringList floatArgs{QStringLiteral("-t"), QStringLiteral("3:float"), QStringLiteral("-r"),
                          QStringLiteral("4")};
    if (!(c.e & 1))
        floatArgs << QStringLiteral("-B");
    run = mbpollTcp(port, floatArgs);
    ASSERT_EQ(run.status, 0) << run.output.constData();
    EXPECT_EQ(mbpollValues(run.output), QList<QByteArray>{c.float32}) << run.output.constData();

    // Text reads in character order whatever the settings.
    run = mbpollTcp(
        port, {QStringLiteral("-t"), QStringLiteral("3:hex"), QStringLiteral("-r"), QStringLiteral("6")});
    ASSERT_EQ(run.status, 0) << run.output.constData();
    EXPECT_EQ(mbpollValues(run.output), QList<QByteArray>{"0x4142"}) << run.output.constData();
}

// With the byte order little-endian (bit value 4) every word reaches mbpoll byte-swapped.
INSTANTIATE_TEST_SUITE_P(EveryE, NetResponderWordOrder,
                         ::testing::Values(WordOrderCase{0, "4660", "65538", "1.5"},
                                           WordOrderCase{1, "4660", "65538", "1.5"},
                                           WordOrderCase{2, "4660", "65538", "1.5"},
                                           WordOrderCase{3, "4660", "65538", "1.5"},
                                           WordOrderCase{4, "13330", "16777728", "-2.98438"},
                                           WordOrderCase{5, "13330", "16777728", "-2.98438"},
                                           WordOrderCase{6, "13330", "16777728", "-2.98438"},
                                           WordOrderCase{7, "13330", "16777728", "-2.98438"}));

TEST_F(NetResponder, WordOrderRegistersChangeTheAnswersForEveryClient)
{
    const int port = startNetResponder({});
    ASSERT_GT(port, 0);
    ASSERT_TRUE(defineMap());
    // 49998 := 1: Int32 low half first, so mbpoll's default (little-endian words) reads it.
    ToolRun run = mbpollTcp(port, {QStringLiteral("-r"), QStringLiteral("49998")}, {QStringLiteral("1")});
    ASSERT_EQ(run.status, 0) << run.output.constData();
    run = mbpollTcp(
        port, {QStringLiteral("-t"), QStringLiteral("3:int"), QStringLiteral("-r"), QStringLiteral("2")});
    EXPECT_EQ(mbpollValues(run.output), QList<QByteArray>{"65538"}) << run.output.constData();
    run = mbpollTcp(port, {QStringLiteral("-t"), QStringLiteral("4"), QStringLiteral("-r"),
                           QStringLiteral("49997"), QStringLiteral("-c"), QStringLiteral("3")});
    EXPECT_EQ(mbpollValues(run.output), (QList<QByteArray>{"0", "0", "0"})) << run.output.constData();
    run = mbpollTcp(
        port, {QStringLiteral("-t"), QStringLiteral("4"), QStringLiteral("-r"), QStringLiteral("49998")});
    EXPECT_EQ(mbpollValues(run.output), QList<QByteArray>{"1"}) << run.output.constData();
}

TEST_F(NetResponder, LibmodbusClientReadsWritesAndGetsEachException)
{
    const int port = startNetResponder({});
    ASSERT_GT(port, 0);
    ASSERT_TRUE(defineMap());
    ASSERT_TRUE(wantWrites());

    modbus_t *ctx = modbus_new_tcp("127.0.0.1", port);
    ASSERT_NE(ctx, nullptr);
    modbus_set_slave(ctx, 1);
    ASSERT_EQ(modbus_connect(ctx), 0) << modbus_strerror(errno);

    uint16_t registers[8] = {};
    ASSERT_EQ(modbus_read_input_registers(ctx, 0, 5, registers), 5) << modbus_strerror(errno);
    EXPECT_EQ(registers[0], 0x1234);
    EXPECT_EQ(registers[1], 1); // Int32 high half first by default
    EXPECT_EQ(registers[2], 2);
    EXPECT_FLOAT_EQ(modbus_get_float_abcd(registers + 3), 1.5f);
    ASSERT_EQ(modbus_read_registers(ctx, 40000, 1, registers), 1) << modbus_strerror(errno);
    EXPECT_EQ(registers[0], 7);

    // Writes go to scada, not into the map.
    ASSERT_EQ(modbus_write_register(ctx, 6000, 1234), 1) << modbus_strerror(errno);
    EXPECT_TRUE(written(46001, 1234));
    ASSERT_EQ(modbus_write_register(ctx, 9970, 1), 1) << modbus_strerror(errno);
    EXPECT_TRUE(written(49971, 1));
    const uint16_t floatWords[2] = {0x0000, 0x3F80};
    ASSERT_EQ(modbus_write_registers(ctx, 6100, 2, floatWords), 2) << modbus_strerror(errno);
    EXPECT_TRUE(written(46101, 1065353216));
    const uint16_t outputs[3] = {10, 20, 30};
    ASSERT_EQ(modbus_write_registers(ctx, 6000, 3, outputs), 3) << modbus_strerror(errno);
    EXPECT_TRUE(written(46001, 10));
    EXPECT_TRUE(written(46002, 20));
    EXPECT_TRUE(written(46003, 30));

    uint8_t bits[8];
    EXPECT_EQ(modbus_read_bits(ctx, 0, 1, bits), -1);
    EXPECT_EQ(errno, EMBXILFUN);
    EXPECT_EQ(modbus_read_registers(ctx, 5, 1, registers), -1);
    EXPECT_EQ(errno, EMBXILADD);
    EXPECT_EQ(modbus_write_register(ctx, 9974, 2009), -1); // 49975: year below 2010
    EXPECT_EQ(errno, EMBXILVAL);
    // A request refused in its third register publishes none of the first two.
    const uint16_t mixed[3] = {1, 2, 3};
    EXPECT_EQ(modbus_write_registers(ctx, 6098, 3, mixed), -1); // 46099-46101
    EXPECT_EQ(errno, EMBXILADD);
    EXPECT_EQ(writeRecordsHeld(), 0);

    modbus_close(ctx);
    modbus_free(ctx);
}

// A read of holding register 40001 with that transaction identifier, and its answer.
QByteArray readRequest(int transaction)
{
    return QByteArray::number(transaction, 16).rightJustified(4, '0') + "000000060103"
                                                                        "00000001";
}
QByteArray readAnswer(int transaction)
{
    return QByteArray::number(transaction, 16).rightJustified(4, '0') + "0000000501030200"
                                                                        "07";
}

TEST_F(NetResponder, FullPoolGivesTheNewClientThePlaceOfTheOneIdleLongest)
{
    const int port = startNetResponder({});
    ASSERT_GT(port, 0);
    ASSERT_TRUE(defineMap());
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 20; ++i) {
        clients.push_back(std::make_unique<RawClient>(port));
        ASSERT_TRUE(clients.back()->connected()) << i;
    }
    ASSERT_TRUE(scada.waitForDebugLine(QStringLiteral("netresponder"), "connections: 20, free: 0", 10000));
    // Every client but one asks once: the silent one, neither first nor last accepted, is
    // idle longest.
    const int silent = 7;
    for (int i = 0; i < 20; ++i) {
        if (i == silent)
            continue;
        ASSERT_TRUE(clients[size_t(i)]->send(readRequest(i)));
        ASSERT_EQ(clients[size_t(i)]->receive(11), readAnswer(i)) << i;
    }
    // A twenty-first client is served, and the silent one loses its place.
    const ToolRun run = mbpollTcp(port, {QStringLiteral("-r"), QStringLiteral("1")});
    ASSERT_EQ(run.status, 0) << run.output.constData();
    EXPECT_EQ(mbpollValues(run.output), QList<QByteArray>{"7"}) << run.output.constData();
    bool closed = false;
    EXPECT_EQ(clients[size_t(silent)]->receive(1, 5000, &closed), QByteArray());
    EXPECT_TRUE(closed);
    for (int i = 0; i < 20; ++i) {
        if (i == silent)
            continue;
        ASSERT_TRUE(clients[size_t(i)]->send(readRequest(100 + i)));
        EXPECT_EQ(clients[size_t(i)]->receive(11), readAnswer(100 + i)) << i;
    }
}

TEST_F(NetResponder, SplitFramesAndHostileBytesOnTheSocket)
{
    const int port = startNetResponder({});
    ASSERT_GT(port, 0);
    ASSERT_TRUE(defineMap());
    RawClient client(port);
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send("0001000000"));
    ASSERT_TRUE(barrier()); // the first half has surely been read alone
    ASSERT_TRUE(client.send("06010300000001"));
    EXPECT_EQ(client.receive(11), QByteArray("0001000000050103020007"));
    // An other unit's frame is consumed unanswered.
    ASSERT_TRUE(client.send("010200000006020300000001"
                            "010300000006010300000001"));
    EXPECT_EQ(client.receive(11), QByteArray("0103000000050103020007"));
}

TEST_F(NetResponder, MalformedHeaderClosesTheConnectionAtOnce)
{
    const int port = startNetResponder({});
    ASSERT_GT(port, 0);
    ASSERT_TRUE(defineMap());
    // 64 KiB of zeros (length 0), then a valid read: the stream lost its framing, and the
    // client learns it from the close rather than from a five-second silence.
    RawClient client(port);
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send(QByteArray(65536, '\0').toHex() + readRequest(1)));
    bool closed = false;
    EXPECT_EQ(client.receive(11, 20000, &closed), QByteArray());
    EXPECT_TRUE(closed);
    // A protocol identifier other than MODBUS's, after a request answered first.
    RawClient other(port);
    ASSERT_TRUE(other.send(readRequest(2) + "0003000500060103"
                                            "00000001"));
    closed = false;
    EXPECT_EQ(other.receive(12, 20000, &closed), readAnswer(2));
    EXPECT_TRUE(closed);
    RawClient next(port);
    ASSERT_TRUE(next.send(readRequest(4)));
    EXPECT_EQ(next.receive(11), readAnswer(4));
}

TEST_F(NetResponder, TrafficLogReportsFramesWhileWatched)
{
    const int port = startNetResponder({});
    ASSERT_GT(port, 0);
    ASSERT_TRUE(defineMap());
    Message watch;
    ASSERT_TRUE(watch.construct(901, "c", 1));
    ASSERT_TRUE(sendToChild(watch));
    ASSERT_TRUE(barrier());
    RawClient client(port);
    ASSERT_TRUE(client.send("000700000006010300000001"));
    EXPECT_EQ(client.receive(11), QByteArray("0007000000050103020007"));
    ReceivedRecord entry;
    // Received bytes are logged under the TCP master protocol (16), answers under 15.
    bool sawRequest = false, sawAnswer = false;
    for (int i = 0; i < 20 && !(sawRequest && sawAnswer); ++i) {
        ASSERT_TRUE(reply(900, &entry));
        ASSERT_STREQ(entry.message.formatString(), "ciccB");
        EXPECT_EQ(entry.message.parameterAsInt8(0), -1);
        const QByteArray bytes = entry.message.parameterAsByteArray(4).toHex();
        if (entry.message.parameterAsInt8(3) == 16 && bytes == "000700000006010300000001")
            sawRequest = true;
        if (entry.message.parameterAsInt8(3) == 15 && bytes == "0007000000050103020007")
            sawAnswer = true;
    }
    EXPECT_TRUE(sawRequest);
    EXPECT_TRUE(sawAnswer);
}

TEST_F(NetResponder, PortInUseIsRetriedWhileKeepalivesAreAnswered)
{
    // Hold a port, start the server on it, and let it go once the first attempt failed.
    const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    socklen_t length = sizeof(address);
    ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr *>(&address), &length), 0);
    const int port = ntohs(address.sin_port);
    ASSERT_TRUE(startChild(QStringLiteral("netresponder"), {}, "could not listen on port",
                           {QStringLiteral("MODBUS_TCP_PORT=%1").arg(port)}));
    ASSERT_TRUE(barrier());
    ::close(holder);
    ASSERT_TRUE(barrier());
    ASSERT_TRUE(scada.waitForDebugLine(QStringLiteral("netresponder"), "listening on port", 15000));
    ASSERT_TRUE(define({{1, 40001, 1, 7}}));
    RawClient client(port);
    ASSERT_TRUE(client.send("000100000006010300000001"));
    EXPECT_EQ(client.receive(11), QByteArray("0001000000050103020007"));
}

TEST_F(NetResponder, KeepaliveFromAnotherPidEndsTheProcessInOrder)
{
    ASSERT_GT(startNetResponder({}), 0);
    ASSERT_TRUE(barrier());
    ASSERT_TRUE(sendToChild(keepaliveMessage(qint32(getpid()) + 1)));
    EXPECT_EQ(child().wait(10000), 0);
}

TEST_F(NetResponder, UnitIdentifier255IsTheServersOwnAndZeroIsNot)
{
    const int port = startNetResponder({QStringLiteral("a5")});
    ASSERT_GT(port, 0);
    ASSERT_TRUE(defineMap());
    // libmodbus's TCP client addresses 255 unless told otherwise.
    modbus_t *ctx = modbus_new_tcp("127.0.0.1", port);
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(modbus_get_slave(ctx), MODBUS_TCP_SLAVE);
    ASSERT_EQ(modbus_connect(ctx), 0) << modbus_strerror(errno);
    uint16_t value = 0;
    EXPECT_EQ(modbus_read_registers(ctx, 0, 1, &value), 1) << modbus_strerror(errno);
    EXPECT_EQ(value, 7);
    modbus_close(ctx);
    modbus_free(ctx);
    // The answer carries the identifier asked for; unit 0 gets none.
    RawClient client(port);
    ASSERT_TRUE(client.send("000100000006000300000001"
                            "000200000006ff0300000001"
                            "000300000006050300000001"));
    EXPECT_EQ(client.receive(22), QByteArray("0002000000"
                                             "05ff03020007"
                                             "0003000000"
                                             "050503020007"));
}

TEST_F(NetResponder, UnitIdentifierIsKeptInEightBits)
{
    const int port = startNetResponder({QStringLiteral("a300")});
    ASSERT_GT(port, 0);
    ASSERT_TRUE(defineMap());
    RawClient client(port);
    ASSERT_TRUE(client.send("000100000006010300000001"
                            "0002000000062c0300000001"));
    EXPECT_EQ(client.receive(11), QByteArray("00020000000"
                                             "52c03020007"));
}

TEST_F(NetResponder, RestartOverALeftOverSegmentStartsFromAnEmptyMap)
{
    int port = startNetResponder({});
    ASSERT_GT(port, 0);
    ASSERT_TRUE(defineMap());
    child().signal(SIGKILL);
    child().wait(10000);
    // The killed instance left its segment attached to nobody; the new one finds it and
    // clears it: scada defines the whole map again after a relaunch.
    port = startNetResponder({});
    ASSERT_GT(port, 0);
    ASSERT_TRUE(barrier());
    RawClient client(port);
    ASSERT_TRUE(client.send("000100000006010400000001"));
    EXPECT_EQ(client.receive(9), QByteArray("000100000003018402"));
    ASSERT_TRUE(defineMap());
    ASSERT_TRUE(client.send("000200000006010400000001"));
    EXPECT_EQ(client.receive(11), QByteArray("0002000000050104021234"));
    ASSERT_TRUE(sendToChild(makeMessage(ExtProcProtocol::CommandQuit)));
    EXPECT_EQ(child().wait(10000), 0);
}

// SIGTERM (what halt sends) ends netresponder as SIGINT does: the register store's SysV
// segment and semaphore go with it. Qt keys both by a file of the temporary folder, which
// the test gives the process to itself.
TEST_F(NetResponder, SigtermRemovesTheSharedSegmentAndSemaphore)
{
    const QString temporary = unit.root() + QStringLiteral("/tmp-netresponder");
    ASSERT_TRUE(QDir().mkpath(temporary));
    ASSERT_TRUE(startChild(QStringLiteral("netresponder"), {}, "listening on port",
                           {QStringLiteral("MODBUS_TCP_PORT=0"), QStringLiteral("TMPDIR=") + temporary}));
    ASSERT_TRUE(defineMap());
    const QStringList keyFiles = QDir(temporary).entryList({QStringLiteral("qipc_*")}, QDir::Files);
    ASSERT_FALSE(keyFiles.isEmpty()) << "no key file of the register store";
    int segments = 0, semaphores = 0;
    std::vector<key_t> keys;
    for (const QString &name : keyFiles) {
        const key_t key = ::ftok(QFile::encodeName(temporary + QLatin1Char('/') + name).constData(), 'Q');
        ASSERT_NE(key, key_t(-1)) << name.toStdString();
        keys.push_back(key);
        segments += ::shmget(key, 0, 0) >= 0 ? 1 : 0;
        semaphores += ::semget(key, 0, 0) >= 0 ? 1 : 0;
    }
    ASSERT_GE(segments, 1);
    ASSERT_GE(semaphores, 1);

    child().signal(SIGTERM);
    EXPECT_EQ(child().wait(10000), 0);
    EXPECT_TRUE(scada.waitForDebugLine(QStringLiteral("netresponder"), "SIGTERM exception (15)!", 5000));
    for (key_t key : keys) {
        EXPECT_LT(::shmget(key, 0, 0), 0) << "segment left behind";
        EXPECT_LT(::semget(key, 0, 0), 0) << "semaphore left behind";
    }
    EXPECT_TRUE(QDir(temporary).entryList({QStringLiteral("qipc_*")}, QDir::Files).isEmpty());
}

} // namespace
