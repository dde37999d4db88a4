// RTU frames and ASCII lines through the protocol core: functions, bounds, exceptions,
// addresses, broadcasts, CRC, LRC and hex checks.
#include "RtuFrames.h"
#include "SlaveCallbacks.h"
#include "mbframe.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <string>
#include <vector>

namespace
{

// The answer without its CRC (checked), "none" for no answer, "drop" for a dropped frame.
QByteArray rtu(const QByteArray &frame)
{
    UCHAR reply[MB_RTU_FRAME_MAX];
    const int n =
        mb_rtu_handle_frame(reinterpret_cast<const UCHAR *>(frame.constData()), int(frame.size()), reply);
    // A negative result (bad length or CRC) is kept apart from 0, which a sound frame gives when
    // it is for another address or a broadcast.
    if (n < 0)
        return "drop";
    if (n == 0)
        return "none";
    const USHORT crc = mb_crc16(reply, n - 2);
    EXPECT_EQ(reply[n - 2], crc & 0xFF);
    EXPECT_EQ(reply[n - 1], crc >> 8);
    return QByteArray(reinterpret_cast<const char *>(reply), n - 2).toHex();
}

// Fixture for both framings. The stack's settings and the callbacks' tables outlive a test, so
// SetUp puts them back before each one.
class SlaveFrames : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SlaveCallbacks::instance().reset();
        // Address 17 is the 0x11 that opens most request strings below.
        mb_stack_configure(MB_RTU, 17);
        // These bytes come back in the "report slave id" row: 05 counts the bytes that follow, 04
        // is the ID, ff the running status 1, then 03 02 01.
        const UCHAR extra[3] = {3, 2, 1};
        ASSERT_EQ(eMBSetSlaveID(4, 1, extra, 3), MB_ENOERR);
    }
    std::vector<std::string> &calls() { return SlaveCallbacks::instance().calls; }
};

struct RtuCase {
    const char *name;
    const char *request; // hex without CRC
    const char *answer;  // hex without CRC, or "none"
};

// SlaveFrames is already a ::testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class SlaveRtuFrames : public SlaveFrames, public ::testing::WithParamInterface<RtuCase>
{
};

TEST_P(SlaveRtuFrames, AnswerAsTheProtocolSays)
{
    const RtuCase &c = GetParam();
    EXPECT_EQ(rtu(withCrc(c.request)), QByteArray(c.answer)) << c.name;
}

// Registers on the wire count from 0, and holding register n starts as 0x1000 + n, input register
// n as 0x2000 + n. Reading two holding registers from 0 therefore answers 04 data bytes, 1000 and
// 1001. An exception is the function with 0x80 added and a code: 03 becomes 83, then 02 for an
// address the callback refuses or 03 for a bad quantity or length. Two registers from 9 would need
// an eleventh, hence 118302. The unserved function 2b gives ab 01. The last row is addressed to 18
// (0x12), so the slave stays silent.
INSTANTIATE_TEST_SUITE_P(Table, SlaveRtuFrames,
                         ::testing::Values(RtuCase{"read holding", "110300000002",
                                                   "1103041000"
                                                   "1001"},
                                           RtuCase{"read input", "110400090001", "1104022009"},
                                           RtuCase{"read past the table", "110300090002", "118302"},
                                           RtuCase{"quantity 0", "110300000000", "118303"},
                                           RtuCase{"quantity 126", "11030000007e", "118303"},
                                           RtuCase{"read PDU too short", "1103000000", "118303"},
                                           RtuCase{"write single echoes", "1106000104d2", "1106000104d2"},
                                           RtuCase{"write multiple answers start and count",
                                                   "1110000000020400010002", "111000000002"},
                                           RtuCase{"write multiple byte count mismatch",
                                                   "1110000000020300010002", "119003"},
                                           RtuCase{"write multiple values missing",
                                                   "11100000000204"
                                                   "0001",
                                                   "119003"},
                                           RtuCase{"write multiple quantity 124", "11100000007cf8", "119003"},
                                           RtuCase{"coils refused by the callback", "110100000008", "118102"},
                                           RtuCase{"discretes refused", "110200000008", "118202"},
                                           RtuCase{"write coil refused", "11050000ff00", "118502"},
                                           RtuCase{"write coil bad value", "110500001234", "118503"},
                                           RtuCase{"write coils refused", "110f0000000a020300", "118f02"},
                                           RtuCase{"report slave id", "1111", "11110504ff030201"},
                                           RtuCase{"function not served", "112b0e0100", "11ab01"},
                                           RtuCase{"other address", "120300000001", "none"}));

TEST_F(SlaveFrames, BadCrcAndShortFramesAreDroppedWithoutCallbacks)
{
    QByteArray frame = withCrc("110300000001");
    // Flipping one bit of the last CRC byte leaves the length valid, so the CRC comparison has to
    // catch it.
    frame[frame.size() - 1] = char(frame.at(frame.size() - 1) ^ 1);
    EXPECT_EQ(rtu(frame), QByteArray("drop"));
    // Two bytes are fewer than the four that address, function and CRC take.
    EXPECT_EQ(rtu(QByteArray::fromHex("1103")), QByteArray("drop"));
    // Longer than the 256 bytes the standard allows an RTU frame.
    EXPECT_EQ(rtu(QByteArray(300, char(0x11))), QByteArray("drop"));
    EXPECT_TRUE(calls().empty());
}

// Address 0 is the broadcast address. Writes are checked through the register table, since there
// is no reply to look at.
TEST_F(SlaveFrames, BroadcastWritesAreExecutedWithoutAnswerAndReadsIgnored)
{
    EXPECT_EQ(rtu(withCrc("0006000204d2")), QByteArray("none"));
    // Wire address 2 reaches the callback as 3, which stores into index 2.
    EXPECT_EQ(SlaveCallbacks::instance().holding[2], 0x04d2);
    EXPECT_EQ(rtu(withCrc("0010000000020400070008")), QByteArray("none"));
    EXPECT_EQ(SlaveCallbacks::instance().holding[0], 7);
    // The two writes above were recorded; clearing them lets the last check speak for the reads
    // alone.
    calls().clear();
    EXPECT_EQ(rtu(withCrc("000300000001")), QByteArray("none"));
    EXPECT_EQ(rtu(withCrc("0011")), QByteArray("none"));
    EXPECT_TRUE(calls().empty());
}

// The callback returns writeResult before it looks at the address. Register 1 is valid, so the
// exception code can come from nothing but the forced error: 03, 04 and 06 in turn.
TEST_F(SlaveFrames, CallbackErrorsBecomeExceptions)
{
    SlaveCallbacks::instance().writeResult = MB_EINVAL;
    EXPECT_EQ(rtu(withCrc("110600010001")), QByteArray("118603"));
    SlaveCallbacks::instance().writeResult = MB_EIO;
    EXPECT_EQ(rtu(withCrc("110600010001")), QByteArray("118604"));
    SlaveCallbacks::instance().writeResult = MB_ETIMEDOUT;
    EXPECT_EQ(rtu(withCrc("110600010001")), QByteArray("118606"));
}

// Wire address 4 is noted as 5 and wire address 2 as 3; the final number of each note is the
// register count.
TEST_F(SlaveFrames, RegisterNumbersReachTheCallbacksOneBased)
{
    rtu(withCrc("110300040002"));
    rtu(withCrc("110600020001"));
    EXPECT_EQ(calls(), (std::vector<std::string>{"holding read 5 2", "holding write 3 1"}));
}

TEST_F(SlaveFrames, ExpectedLengthsOfRequestPrefixes)
{
    const UCHAR read[] = {0x11, 0x03};
    EXPECT_EQ(mb_rtu_expected_length(read, 2), 8);
    const UCHAR write[] = {0x11, 0x10, 0, 0, 0, 2, 4};
    // The byte count is at index 6, so six bytes do not yet settle the length; the seventh makes
    // it 9 + 4 = 13.
    EXPECT_EQ(mb_rtu_expected_length(write, 6), 0);
    EXPECT_EQ(mb_rtu_expected_length(write, 7), 13);
    const UCHAR id[] = {0x11, 0x11};
    EXPECT_EQ(mb_rtu_expected_length(id, 2), 4);
    // One byte is the address alone, without the function that decides the length.
    EXPECT_EQ(mb_rtu_expected_length(id, 1), 0);
}

// An ASCII line (between ":" and CR LF) with its LRC.
QByteArray asciiLine(const QByteArray &hex)
{
    // The LRC is taken over the binary bytes, not over their hex characters, and then written as
    // two more digits.
    const QByteArray bytes = QByteArray::fromHex(hex);
    const UCHAR lrc = mb_lrc(reinterpret_cast<const UCHAR *>(bytes.constData()), int(bytes.size()));
    return (hex + QByteArray(1, char(lrc)).toHex()).toUpper();
}

// Unlike rtu(), returns the reply whole, so the tests also compare the colon, the LRC and the CR
// LF.
QByteArray ascii(const QByteArray &line)
{
    UCHAR reply[MB_ASCII_LINE_MAX];
    const int n =
        mb_ascii_handle_line(reinterpret_cast<const UCHAR *>(line.constData()), int(line.size()), reply);
    if (n < 0)
        return "drop";
    if (n == 0)
        return "none";
    return QByteArray(reinterpret_cast<const char *>(reply), n);
}

TEST_F(SlaveFrames, AsciiLinesAnswerInUpperCaseHexWithLrcAndCrLf)
{
    // SetUp chose RTU; the line handler is tested with the stack in ASCII mode at the same
    // address.
    mb_stack_configure(MB_ASCII, 17);
    EXPECT_EQ(ascii(asciiLine("110300000002")), ":" + asciiLine("11030410001001") + "\r\n");
    // Lower-case digits are accepted in a request, while the answer stays in upper case.
    EXPECT_EQ(ascii(asciiLine("110300000002").toLower()), ":" + asciiLine("11030410001001") + "\r\n");
    EXPECT_EQ(ascii(asciiLine("11030000007e")), ":" + asciiLine("118303") + "\r\n");
    EXPECT_EQ(ascii(asciiLine("120300000002")), QByteArray("none"));
    EXPECT_EQ(ascii(asciiLine("0006000204d2")), QByteArray("none"));
    EXPECT_EQ(SlaveCallbacks::instance().holding[2], 0x04d2);
}

TEST_F(SlaveFrames, AsciiLinesWithBadLrcHexOrLengthAreDropped)
{
    mb_stack_configure(MB_ASCII, 17);
    QByteArray badLrc = asciiLine("110300000002");
    // Swaps the last digit for another valid one, so that the line fails on its LRC and not on a
    // bad character.
    badLrc[badLrc.size() - 1] = badLrc.at(badLrc.size() - 1) == '0' ? '1' : '0';
    EXPECT_EQ(ascii(badLrc), QByteArray("drop"));
    QByteArray badHex = asciiLine("110300000002");
    badHex[3] = 'G';
    EXPECT_EQ(ascii(badHex), QByteArray("drop"));
    // Without its first character the line has 13 digits, which cannot pair up into bytes.
    EXPECT_EQ(ascii(asciiLine("110300000002").mid(1)), QByteArray("drop"));
    // Two bytes cannot hold address, function and LRC.
    EXPECT_EQ(ascii("1103"), QByteArray("drop"));
    // 600 valid digits, an even number, but more than the 513 characters of the longest ASCII
    // frame in the standard.
    EXPECT_EQ(ascii(QByteArray(600, 'A')), QByteArray("drop"));
    EXPECT_TRUE(calls().empty());
}

} // namespace
