// MBAP framing and answers of one connection: split and aged frames, malformed headers,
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

namespace
{

using M = MODBUSMapSimple;

// Feeds raw request bytes to one MODBUS TCP connection and compares the queued answer bytes. The
// fixture stacks a private register map, the rules and a manager, and gives the manager one end of
// a socket pair. feed() hands bytes straight to the parser and answers() empties the write ring,
// so nothing has to pass through the socket. The tick is set by hand to age half-received
// requests, and accepted register writes collect in a list.
class Connection : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(map.defineRegisters(M::Holding, M::Int16, 40001, 3, 0));
        // Values are native 16-bit words, low byte first here, so 40001 to 40003 hold 0x0011,
        // 0x0022 and 0x0033.
        const quint8 values[6] = {0x11, 0x00, 0x22, 0x00, 0x33, 0x00};
        ASSERT_TRUE(map.receiveNewRegisterData(M::Holding, values, 40001, 3));
        ASSERT_TRUE(map.defineRegisters(M::Input, M::Int16, 30001, 1, 0x4444));
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        peer = pair[1];
        connection = manager.addConnection(pair[0], nullptr);
        ASSERT_NE(connection, nullptr);
        // An arbitrary base in milliseconds; the ageing tests add their delays to it.
        manager.setSystemTick(100000);
    }
    // Closes just the peer end, since the other descriptor was handed over to addConnection().
    void TearDown() override { ::close(peer); }

    void feed(const QByteArray &hex) { feedBytes(QByteArray::fromHex(hex)); }
    void feedBytes(const QByteArray &bytes)
    {
        connection->addInputBytes(reinterpret_cast<const quint8 *>(bytes.constData()), int(bytes.size()));
    }
    // Everything queued, as hex, taken from the ring.
    QByteArray answers()
    {
        // Reading from the ring does not remove anything; dropWriteData() does, so the next call
        // sees only newer answers.
        const int n = connection->writeCount();
        QByteArray bytes(n, 0);
        connection->getWriteData(n, reinterpret_cast<quint8 *>(bytes.data()));
        connection->dropWriteData(n);
        return bytes.toHex();
    }

    // The order of these members matters: the rules refer to the map and the list, and the manager
    // refers to the rules. Members are destroyed in reverse, so the manager goes first.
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

class ConnectionFrames : public Connection, public ::testing::WithParamInterface<FrameCase>
{
};

// The input must be empty afterwards in every case: a request for another unit gets no answer but
// is still consumed, or it would block the requests behind it.
TEST_P(ConnectionFrames, AnswersAsTheProtocolSays)
{
    const FrameCase &c = GetParam();
    feed(c.request);
    EXPECT_EQ(answers(), QByteArray(c.answer)) << c.name;
    EXPECT_EQ(connection->inputCount(), 0) << c.name;
}

// The first request reads as transaction 0001, protocol 0000, length 6, unit 1, function 3, start
// 0, quantity 2. Its answer has length 7: unit, function, byte count and four data bytes. Start 0
// and start 0x9c40 (40000) both reach register 40001. An exception answer sets the top bit of the
// function, so 03 becomes 83, followed by the exception code. Quantities stop at 125 registers for
// a read and 123 for a write.
INSTANTIATE_TEST_SUITE_P(
    Table, ConnectionFrames,
    ::testing::Values(
        FrameCase{"read holding address 0", "000100000006010300000002", "00010000000701030400110022"},
        FrameCase{"read holding address 40000", "00020000000601039c400001",
                  "000200000005010302"
                  "0011"},
        FrameCase{"read input address 0", "000300000006010400000001",
                  "000300000005010402"
                  "4444"},
        FrameCase{"other unit: no answer", "000500000006020300000001", ""},
        FrameCase{"unit 0: no answer", "000400000006000300000001", ""},
        FrameCase{"unit 255 is the server itself, echoed",
                  "00130000000"
                  "6ff0300000001",
                  "00130000000"
                  "5ff0302"
                  "0011"},
        FrameCase{"unit 255 exception echoes 255",
                  "00140000000"
                  "6ff0100000001",
                  "00140000000"
                  "3ff8101"},
        FrameCase{"read coils: exception 1", "000600000006010100000001", "000600000003018101"},
        FrameCase{"undefined register: exception 2", "000700000006010300100001", "000700000003018302"},
        FrameCase{"quantity 0: exception 3", "000800000006010300000000", "000800000003018303"},
        FrameCase{"quantity 126: exception 3", "00090000000601030000007e", "000900000003018303"},
        FrameCase{"read PDU too short: exception 3", "000a0000000401030000", "000a00000003018303"},
        FrameCase{"write single answers address and value", "000b000000060106177104d2",
                  "000b000000060106177104d2"},
        FrameCase{"write single to a read-only register", "000c00000006010600000001", "000c00000003018602"},
        FrameCase{"write single out of range",
                  "000d000000060106"
                  "26f2"
                  "0004",
                  "000d00000003018603"},
        FrameCase{"write multiple answers start and count",
                  "000e0000000b011017710002040001"
                  "0002",
                  "000e00000006011017710002"},
        FrameCase{"write multiple byte count mismatch",
                  "000f0000000b011017710002030001"
                  "0002",
                  "000f00000003019003"},
        FrameCase{"write multiple values missing",
                  "00100000000901101771000204"
                  "0001",
                  "001000000003019003"},
        FrameCase{"write multiple quantity 124", "00110000000701101771007cf8", "001100000003019003"},
        FrameCase{"exception keeps the function's low bits", "0012000000020181", "001200000003018101"}));

TEST_F(Connection, TwoRequestsInOneChunkAreAnsweredInOrder)
{
    // The second request starts at address 2, which is register 40003 and holds 0x0033; swapped
    // answers would show at once.
    feed("000100000006010300000001"
         "000200000006010300020001");
    EXPECT_EQ(answers(), QByteArray("000100000005010302"
                                    "0011"
                                    "000200000005010302"
                                    "0033"));
}

TEST_F(Connection, RequestSplitOverChunksIsServed)
{
    // Five bytes do not even complete the length field, so nothing may be answered yet. The rest
    // arrives after 4000 ms, still within the five-second limit.
    feed("0001000000");
    EXPECT_EQ(connection->writeCount(), 0);
    manager.setSystemTick(100000 + 4000);
    feed("06010300000001");
    EXPECT_EQ(answers(), QByteArray("000100000005010302"
                                    "0011"));
}

TEST_F(Connection, StartOlderThanFiveSecondsIsDroppedAndTheTailParsedAfresh)
{
    // The first half of a request, then six seconds later a whole new request: the stale
    // half must not be glued to it.
    feed("0001000000060103");
    // If the stale eight bytes were kept, the next four would complete them as a read of address 2
    // with quantity 0, and the answer would be an exception instead of 0x0022.
    manager.setSystemTick(100000 + 6000);
    feed("000200000006010300010001");
    EXPECT_EQ(answers(), QByteArray("000200000005010302"
                                    "0022"));
}

// Headers after which the parser cannot tell where the next request begins, so the stream cannot
// be picked up again.
struct MalformedCase {
    const char *name;
    const char *header; // hex: 8 bytes
};

class ConnectionMalformed : public Connection, public ::testing::WithParamInterface<MalformedCase>
{
};

TEST_P(ConnectionMalformed, HeaderClosesTheConnectionAfterTheAnswersBefore)
{
    // A request, then the malformed header and a valid request: the first is answered, the
    // rest is not parsed and the connection is to be closed.
    const MalformedCase &c = GetParam();
    feed(QByteArray("000100000006010300000001") + c.header + "000200000006010300000001");
    EXPECT_EQ(answers(), QByteArray("000100000005010302"
                                    "0011"))
        << c.name;
    EXPECT_TRUE(connection->needsToDrop()) << c.name;
    EXPECT_EQ(connection->inputCount(), 0) << c.name;
    // Once the connection is marked for closing, even a valid request is ignored.
    feed("000300000006010300000001");
    EXPECT_EQ(connection->writeCount(), 0) << c.name;
}

// The protocol identifier must be 0. The length counts the unit and the PDU, so it is at least 2
// (unit and function) and at most 254 (unit and a 253-byte PDU); 255 is the first value too large.
INSTANTIATE_TEST_SUITE_P(Table, ConnectionMalformed,
                         ::testing::Values(MalformedCase{"protocol identifier 5", "0004000500060103"},
                                           MalformedCase{"protocol identifier ffff", "ffffffffffffffff"},
                                           MalformedCase{"length 0", "0000000000000000"},
                                           MalformedCase{"length 1 (no function)", "0004000000010103"},
                                           MalformedCase{"length 255", "000400000"
                                                                       "0ff0103"},
                                           MalformedCase{"length 65535", "00040000ffff0103"}));

TEST_F(Connection, LargeChunkIsTakenInPiecesThatFit)
{
    QByteArray chunk;
    for (int i = 0; i < 300; ++i)
        chunk += QByteArray::fromHex("000100000006010300000001");
    // Guards the test itself: 300 requests of 12 bytes make 3600 bytes, which must exceed the
    // input buffer or the splitting is not exercised.
    ASSERT_GT(chunk.size(), MODBUSConnection::InputCapacity);
    feedBytes(chunk);
    const QByteArray all = answers();
    // Each answer is 11 bytes, and each byte gives two hex digits.
    EXPECT_EQ(all.size(), 300 * 11 * 2);
    EXPECT_EQ(connection->inputCount(), 0);
    EXPECT_EQ(manager.requestsThisSecond(), 300);
}

TEST_F(Connection, FullWriteRingDropsWholeAnswers)
{
    QByteArray one = QByteArray::fromHex("00010000000601030000007d");
    // All 125 registers need a definition, or every read would be answered with a short exception
    // instead of 259 bytes.
    ASSERT_TRUE(map.defineRegisters(M::Holding, M::Int16, 40001, 125, 7));
    // Each answer is 259 bytes; the ring holds 65,535.
    for (int i = 0; i < 260; ++i)
        feedBytes(one);
    EXPECT_EQ(connection->writeCount() % 259, 0);
    // 253 answers fit and take 65,527 bytes. The 8 bytes left cannot hold another, so the last 7
    // of the 260 answers are dropped whole; a partial one would break the framing for the client.
    EXPECT_EQ(connection->writeCount(), (65535 / 259) * 259);
}

TEST_F(Connection, HostileBytesNeverOverrunTheInput)
{
    // Random garbage fed in odd-sized chunks leaves the parser in bounds and the connection
    // to be closed, without an answer.
    quint32 seed = 12345;
    QByteArray junk;
    for (int i = 0; i < 20000; ++i) {
        // A fixed seed gives the same bytes on each run. The checks below rely on that, because
        // other random bytes could happen to form a valid request.
        seed = seed * 1103515245u + 12345u;
        junk.append(char(seed >> 24));
    }
    // 997 does not divide 20,000, so the chunk borders fall at changing places and the last chunk
    // has just 60 bytes.
    for (int at = 0; at < junk.size(); at += 997)
        feedBytes(junk.mid(at, 997));
    EXPECT_LE(connection->inputCount(), MODBUSConnection::InputCapacity);
    EXPECT_TRUE(connection->needsToDrop());
    EXPECT_EQ(connection->writeCount(), 0);
}

TEST_F(Connection, WritesPublishOnlyCheckedRequests)
{
    feed("00010000000b01101770000204"
         "0001"
         "0002");
    // Start 0x1770 is 6000, counted from 0, which makes register 46001. Each register is published
    // on its own, in request order.
    EXPECT_EQ(published, (std::vector<std::pair<int, qint32>>{{46001, 1}, {46002, 2}}));
    // Emptied so that the last check sees only what the second request publishes.
    published.clear();
    feed("00020000000b01101aa2000204"
         "0001"
         "0000"); // 46499, 46500: not writable
    EXPECT_TRUE(published.empty());
}

// The copy is {2, 1, 4, 3}; the two checks take one byte from each pair. The function is static,
// so no fixture is needed.
TEST(ConnectionSwap, SwapCopyExchangesEveryPair)
{
    const quint8 source[4] = {1, 2, 3, 4};
    quint8 destination[4] = {};
    MODBUSConnection::swapCopy(destination, source, 4);
    EXPECT_EQ(destination[0], 2);
    EXPECT_EQ(destination[3], 3);
}

} // namespace
