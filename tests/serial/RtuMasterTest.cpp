// The RTU request family's frames, CRC verdicts and byte orders, and the sensor hub's
// block conversion, against bytes worked out by hand.
#include "RtuMaster.h"
#include "SerialPort.h"
#include "TarvixPoller.h"

#include <gtest/gtest.h>

namespace
{

// Checks the RTU helpers as plain functions on memory, with no port or process involved. Expected
// bytes are written as hex text and turned into byte arrays by hex(). The tests follow a frame's
// life: building requests, judging the CRC of an answer, putting register bytes into host order,
// and converting a whole sensor hub block, where different ranges follow different orders. Tests
// that copy bytes into a float or an integer expect a little-endian host.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

TEST(RtuFrames, RequestsCarryTheirFieldsHighByteFirstAndTheCrcLowByteFirst)
{
    // Slave 1, function 3, start 0000 and count 0001, then the CRC 0x0A84 sent as 84 0a.
    EXPECT_EQ(rtuReadRequest(1, 3, 0, 1), hex("010300000001840a"));
    const QByteArray write = rtuWriteRequest(9, 0x0102, 0xABCD);
    EXPECT_EQ(write.left(6), hex("09060102abcd"));
    const unsigned char values[4] = {0x00, 0x0a, 0x01, 0x02};
    // Two registers from register 2 give 08 10 0002 0002, the byte count 04 and the four data
    // bytes as passed. That is 11 bytes, with the CRC after them.
    const QByteArray multi = rtuMultiWriteRequest(8, 2, 2, values);
    EXPECT_EQ(multi.left(11), hex("08100002000204000a0102"));
    for (const QByteArray &frame : {write, multi}) {
        // The CRC covers everything but the last two bytes, which hold the CRC itself.
        const quint16 crc =
            CRC16(reinterpret_cast<const unsigned char *>(frame.constData()), quint16(frame.size() - 2));
        EXPECT_EQ(quint8(frame.at(frame.size() - 2)), crc & 0xFF);
        EXPECT_EQ(quint8(frame.at(frame.size() - 1)), crc >> 8);
    }
}

TEST(RtuFrames, AWriteOfMoreThan123RegistersIsRefused)
{
    std::vector<unsigned char> values(2 * 124, 0);
    // A frame has 9 bytes around its data. 123 registers give 9 + 246 = 255 bytes, within the 256
    // allowed for an RTU frame, while 124 would give 257. A refusal is an empty array.
    EXPECT_TRUE(rtuMultiWriteRequest(1, 0, 124, values.data()).isEmpty());
    EXPECT_EQ(rtuMultiWriteRequest(1, 0, 123, values.data()).size(), 9 + 2 * 123);
}

TEST(RtuFrames, CrcVerdicts)
{
    // Five bytes without a CRC: slave 1, function 3, two data bytes, 002a. The CRC is appended
    // below to make the full frame of seven.
    const QByteArray good = hex("010302002a") + QByteArray();
    QByteArray frame = good;
    const quint16 crc =
        CRC16(reinterpret_cast<const unsigned char *>(frame.constData()), quint16(frame.size()));
    frame.append(char(crc & 0xFF));
    frame.append(char(crc >> 8));
    // A surplus byte after a complete frame still counts as good but gets its own verdict, "CRC
    // OK(B)". Input too short to hold a CRC after its content, down to no bytes at all, has to
    // give an error.
    struct Case {
        QByteArray bytes;
        const char *verdict;
        bool good;
    } cases[] = {
        {frame, "CRC OK", true},
        {frame + hex("55"), "CRC OK(B)", true},
        {frame.left(frame.size() - 1) + hex("ff"), "CRC ERROR", false},
        {hex("0103"), "CRC ERROR", false},
        {QByteArray(), "CRC ERROR", false},
    };
    for (const Case &c : cases) {
        // Starts as the opposite of the expected result, so a verdict that never sets the flag
        // fails the test.
        bool ok = !c.good;
        EXPECT_EQ(rtuCrcVerdict(reinterpret_cast<const unsigned char *>(c.bytes.constData()),
                                int(c.bytes.size()), &ok),
                  QByteArray(c.verdict))
            << c.bytes.toHex().constData();
        EXPECT_EQ(ok, c.good) << c.bytes.toHex().constData();
    }
}

TEST(RtuByteOrder, ModesRearrangeResponseBytesIntoLittleEndian)
{
    // For four bytes, modes 0 and 2 reverse all of them, 1 and 3 swap within each register, 4 and
    // 6 exchange the two registers, and 5, 7 and 8 change nothing. For two bytes, modes 0 to 3
    // swap and 4 to 8 do not.
    struct Case {
        int mode;
        const char *value32;
        const char *value16;
    } cases[] = {
        {0, "78563412", "3412"}, {2, "78563412", "3412"}, {1, "34127856", "3412"},
        {3, "34127856", "3412"}, {4, "56781234", "1234"}, {6, "56781234", "1234"},
        {5, "12345678", "1234"}, {7, "12345678", "1234"}, {8, "12345678", "1234"},
    };
    for (const Case &c : cases) {
        unsigned char four[4] = {0x12, 0x34, 0x56, 0x78};
        swapFloat(c.mode, four);
        EXPECT_EQ(QByteArray(reinterpret_cast<char *>(four), 4).toHex(), QByteArray(c.value32)) << c.mode;
        unsigned char other[4] = {0x12, 0x34, 0x56, 0x78};
        swapInt32(c.mode, other);
        EXPECT_EQ(QByteArray(reinterpret_cast<char *>(other), 4).toHex(), QByteArray(c.value32)) << c.mode;
        unsigned char two[2] = {0x12, 0x34};
        swapInt16(c.mode, two);
        EXPECT_EQ(QByteArray(reinterpret_cast<char *>(two), 2).toHex(), QByteArray(c.value16)) << c.mode;
    }
    // In mode 3 the bytes 12 34 56 78 become 34 12 78 56, which a little-endian host reads as
    // 0x56781234: the second register ends up as the high half.
    unsigned char mode3[4] = {0x12, 0x34, 0x56, 0x78};
    swapInt32(3, mode3);
    quint32 value = 0;
    memcpy(&value, mode3, 4);
    EXPECT_EQ(value, 0x56781234u);
}

TEST(TarvixBlock, WordsFloatsTimeAndNamesTakeTheirOwnOrders)
{
    // 384 bytes are 192 registers. Each byte holds its own offset modulo 256, so a moved byte
    // shows where it came from: offset 40 holds 28 and offset 152 holds 98.
    QByteArray raw(384, '\0');
    for (int i = 0; i < 384; ++i)
        raw[i] = char(i & 0xFF);
    // Channel 0 reading: the float 1.0 as 00 00 3F 80 on the wire.
    raw[320] = 0x00, raw[321] = 0x00, raw[322] = char(0x3F), raw[323] = char(0x80);
    const QByteArray map = tarvixConvertMap(raw);
    ASSERT_EQ(map.size(), 384);
    // Each register is swapped and the register order kept: 00 00 3F 80 becomes 00 00 80 3F, which
    // is 1.0 in little-endian order.
    EXPECT_EQ(map.mid(320, 4), hex("0000803f"));
    float reading = 0;
    memcpy(&reading, map.constData() + 320, 4);
    EXPECT_EQ(reading, 1.0f);
    EXPECT_EQ(map.mid(0, 4), hex("01000302"));   // settings words swapped
    EXPECT_EQ(map.mid(216, 8), raw.mid(216, 8)); // hub time as received
    EXPECT_EQ(map.mid(38, 2), raw.mid(38, 2));   // name bytes as received
    EXPECT_EQ(map.mid(40, 2), hex("2928"));      // then one word in host order
    EXPECT_EQ(map.mid(152, 4), hex("99989b9a")); // K-factor: each register swapped
}

} // namespace
