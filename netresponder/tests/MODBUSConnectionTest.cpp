// MBAP framing and answers of one connection: split and aged frames, resynchronisation,
// unit identifiers, request checks, exceptions, the write ring.
#include "MODBUSConnection.h"
#include "MODBUSManager.h"
#include "MODBUSMapSimple.h"
#include "MODBUSRegisterRules.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <sys/socket.h>
#include <unistd.h>

#include <utility>
#include <vector>

namespace {

using M = MODBUSMapSimple;

class Connection : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(map.defineRegisters(M::Holding, M::Int16, 40001, 3, 0));
        const quint8 values[6] = {0x11, 0x00, 0x22, 0x00, 0x33, 0x00};
        ASSERT_TRUE(map.receiveNewRegisterData(M::Holding, values, 40001, 3));
        ASSERT_TRUE(map.defineRegisters(M::Input, M::Int16, 30001, 1, 0x4444));
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        peer = pair[1];
        connection = manager.addConnection(pair[0], nullptr);
        ASSERT_NE(connection, nullptr);
        manager.setSystemTick(100000);
    }
    void TearDown() override { ::close(peer); }

    void feed(const QByteArray &hex) { feedBytes(QByteArray::fromHex(hex)); }
    void feedBytes(const QByteArray &bytes)
    {
        connection->addInputBytes(reinterpret_cast<const quint8 *>(bytes.constData()), int(bytes.size()));
    }
    // Everything queued, as hex, taken from the ring.
    QByteArray answers()
    {
        const int n = connection->writeCount();
        QByteArray bytes(n, 0);
        connection->getWriteData(n, reinterpret_cast<quint8 *>(bytes.data()));
        connection->dropWriteData(n);
        return bytes.toHex();
    }

    M map;
    std::vector<std::pair<int, qint32>> published;
    MODBUSRegisterRules rules{map, [this](int reg, qint32 value) { published.push_back({reg, value}); }, {}};
    MODBUSManager manager{1, 0, rules, nullptr, {}};
    MODBUSConnection *connection = nullptr;
    int peer = -1;
};

struct FrameCase {
    const char *name;
    const char *request; // hex
    const char *answer;  // hex; empty: no answer
};

class ConnectionFrames : public Connection, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(ConnectionFrames, AnswersAsTheProtocolSays)
{
    const FrameCase &c = GetParam();
    feed(c.request);
    EXPECT_EQ(answers(), QByteArray(c.answer)) << c.name;
    EXPECT_EQ(connection->inputCount(), 0) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Table, ConnectionFrames, ::testing::Values(
    FrameCase{"read holding address 0", "000100000006010300000002", "00010000000701030400110022"},
    FrameCase{"read holding address 40000", "00020000000601039c400001", "000200000005010302" "0011"},
    FrameCase{"read input address 0", "000300000006010400000001", "000300000005010402" "4444"},
    FrameCase{"protocol identifier is not examined", "000400050006010300000001", "000400000005010302" "0011"},
    FrameCase{"other unit: no answer", "000500000006020300000001", ""},
    FrameCase{"read coils: exception 1", "000600000006010100000001", "000600000003018101"},
    FrameCase{"undefined register: exception 2", "000700000006010300100001", "000700000003018302"},
    FrameCase{"quantity 0: exception 3", "000800000006010300000000", "000800000003018303"},
    FrameCase{"quantity 126: exception 3", "00090000000601030000007e", "000900000003018303"},
    FrameCase{"read PDU too short: exception 3", "000a0000000401030000", "000a00000003018303"},
    FrameCase{"write single answers address and value", "000b000000060106177104d2", "000b000000060106177104d2"},
    FrameCase{"write single to a read-only register", "000c00000006010600000001", "000c00000003018602"},
    FrameCase{"write single out of range", "000d000000060106" "26f2" "0004", "000d00000003018603"},
    FrameCase{"write multiple answers start and count", "000e0000000b011017710002040001" "0002",
              "000e00000006011017710002"},
    FrameCase{"write multiple byte count mismatch", "000f0000000b011017710002030001" "0002", "000f00000003019003"},
    FrameCase{"write multiple values missing", "00100000000901101771000204" "0001", "001000000003019003"},
    FrameCase{"write multiple quantity 124", "00110000000701101771007cf8", "001100000003019003"},
    FrameCase{"exception keeps the function's low bits", "0012000000020181", "001200000003018101"}));

TEST_F(Connection, TwoRequestsInOneChunkAreAnsweredInOrder)
{
    feed("000100000006010300000001" "000200000006010300020001");
    EXPECT_EQ(answers(), QByteArray("000100000005010302" "0011" "000200000005010302" "0033"));
}

TEST_F(Connection, RequestSplitOverChunksIsServed)
{
    feed("0001000000");
    EXPECT_EQ(connection->writeCount(), 0);
    manager.setSystemTick(100000 + 4000);
    feed("06010300000001");
    EXPECT_EQ(answers(), QByteArray("000100000005010302" "0011"));
}

TEST_F(Connection, StartOlderThanFiveSecondsIsDroppedAndTheTailParsedAfresh)
{
    // The first half of a request, then six seconds later a whole new request: the stale
    // half must not be glued to it.
    feed("0001000000060103");
    manager.setSystemTick(100000 + 6000);
    feed("000200000006010300010001");
    EXPECT_EQ(answers(), QByteArray("000200000005010302" "0022"));
}

TEST_F(Connection, BadLengthFieldsResynchroniseByteByByte)
{
    // Length fields of 0, 1 and above 254 are skipped a byte at a time until a frame fits.
    feed("ffffffffffffffff" "010100000006010300000001");
    EXPECT_EQ(answers(), QByteArray("010100000005010302" "0011"));
    feed("00000000000000000000" "ff0400000006010300000001");
    EXPECT_EQ(answers(), QByteArray("ff0400000005010302" "0011"));
    EXPECT_LT(connection->inputCount(), 8);
}

TEST_F(Connection, LargeChunkIsTakenInPiecesThatFit)
{
    QByteArray chunk;
    for (int i = 0; i < 300; ++i)
        chunk += QByteArray::fromHex("000100000006010300000001");
    ASSERT_GT(chunk.size(), MODBUSConnection::InputCapacity);
    feedBytes(chunk);
    const QByteArray all = answers();
    EXPECT_EQ(all.size(), 300 * 11 * 2);
    EXPECT_EQ(connection->inputCount(), 0);
    EXPECT_EQ(manager.requestsThisSecond(), 300);
}

TEST_F(Connection, FullWriteRingDropsWholeAnswers)
{
    QByteArray one = QByteArray::fromHex("00010000000601030000007d");
    ASSERT_TRUE(map.defineRegisters(M::Holding, M::Int16, 40001, 125, 7));
    // Each answer is 259 bytes; the ring holds 65,535.
    for (int i = 0; i < 260; ++i)
        feedBytes(one);
    EXPECT_EQ(connection->writeCount() % 259, 0);
    EXPECT_EQ(connection->writeCount(), (65535 / 259) * 259);
}

TEST_F(Connection, HostileBytesNeverOverrunTheInput)
{
    // Random and boundary garbage, fed in odd-sized chunks, must leave the parser in bounds
    // and answering.
    quint32 seed = 12345;
    QByteArray junk;
    for (int i = 0; i < 20000; ++i) {
        seed = seed * 1103515245u + 12345u;
        junk.append(char(seed >> 24));
    }
    for (int at = 0; at < junk.size(); at += 997)
        feedBytes(junk.mid(at, 997));
    answers();
    EXPECT_LE(connection->inputCount(), MODBUSConnection::InputCapacity);
    manager.setSystemTick(100000 + 60000);
    feed("000900000006010300000001");
    const QByteArray last = answers();
    EXPECT_TRUE(last.endsWith("000900000005010302" "0011")) << last.constData();
}

TEST_F(Connection, WritesPublishOnlyCheckedRequests)
{
    feed("00010000000b01101770000204" "0001" "0002");
    EXPECT_EQ(published, (std::vector<std::pair<int, qint32>>{{46001, 1}, {46002, 2}}));
    published.clear();
    feed("00020000000b01101aa2000204" "0001" "0000"); // 46499, 46500: not writable
    EXPECT_TRUE(published.empty());
}

TEST(ConnectionSwap, SwapCopyExchangesEveryPair)
{
    const quint8 source[4] = {1, 2, 3, 4};
    quint8 destination[4] = {};
    MODBUSConnection::swapCopy(destination, source, 4);
    EXPECT_EQ(destination[0], 2);
    EXPECT_EQ(destination[3], 3);
}

} // namespace
