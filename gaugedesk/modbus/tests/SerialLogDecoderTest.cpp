// Traffic log lines: the dumps by protocol, the MODBUS TCP frames of each direction (whole,
// split, broken), and peer bytes that must not become markup.
#include "SerialLogDecoder.h"

#include "ScopedZone.h"

#include <QDateTime>

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace
{

// Read and Write are passed as the entry type, Server and Master as the protocol. The two are
// independent arguments of decode(), and both decide how a frame is treated.
constexpr quint8 Read = 0, Write = 1, Server = 15, Master = 16;

// QByteArray::fromHex skips characters that are not hex digits, so a typing mistake in a frame
// shortens it silently instead of failing here.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

} // namespace

TEST(SerialLogDecoder, DumpsByProtocol)
{
    // The Server dump has fixed columns with the function code in bold, and missing bytes are
    // filled with blanks: "0001" is followed by 14 blanks, the width of the three absent fields
    // and their separators. In the text case, bytes with a letter escape show it, other
    // unprintable ones become a dot, and neighbours share one bold run. Its literal is split
    // before "C" because C is a hex digit and would join the \xff escape.
    struct Case {
        quint8 protocol;
        QByteArray bytes;
        const char *dump;
    } cases[] = {
        {Master, hex("000100000006010300000001"), "000100000006010300000001"},
        {2, hex("0103000a0001"), "0103000a0001"},
        {Server, hex("0001000000050103020007"), "0001 0000 0005 01 <b>03</b> 02 0007"},
        {Server, hex("0001"), "0001              <b>  </b>    "},
        {Server, QByteArray(), "                  <b>  </b>    "},
        {5,
         QByteArray("AB\x07\x08\x0c\n\r\t\x0b\x01\xff"
                    "C",
                    12),
         "AB<b>\\a\\b\\f\\n\\r\\t\\v..</b>C"},
        {13, QByteArray("\x7f", 1), "<b>.</b>"},
        {255, QByteArray("<script>&\"x\"</script>"), "&lt;script&gt;&amp;&quot;x&quot;&lt;/script&gt;"},
        {254, QByteArray("9600,n,8,1"), "9600,n,8,1"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SerialLogDecoder::dump(c.protocol, c.bytes), QString::fromLatin1(c.dump))
            << int(c.protocol);
}

TEST(SerialLogDecoder, FramesOfBothDirections)
{
    // In the first frame 0001 is the transaction, 0000 the protocol id, 0006 the length of what
    // follows, then unit 01, function 03, address 0000 and count 0001. Register numbers are the
    // raw address plus a base: 0 gives 40001 for function 3 and 10 gives 30011 for function 4.
    // Function 131 is 0x83, function 3 with the exception bit set. The frame of length 2 that
    // carries three bytes does not match its own length and gives nothing.
    struct Case {
        quint8 type, protocol;
        const char *frame;
        const char *text;
    } cases[] = {
        // What the TCP server reads is a master's request; what it writes, its answer.
        {Read, Master, "000100000006010300000001",
         "TID:1 LEN:<b>6</b> UNIT:<b>1</b> FC:<b>3</b>=<i>Read holding registers</i> "
         "reg:<b>40001</b>(raw:<b>0</b>) "
         "count:<b>1</b>(16bit registers)"},
        {Read, Master, "0102000000060a04000a0010",
         "TID:258 LEN:<b>6</b> UNIT:<b>10</b> FC:<b>4</b>=<i>Read input registers</i> "
         "reg:<b>30011</b>(raw:<b>10</b>) "
         "count:<b>16</b>(16bit registers)"},
        {Write, Server, "0001000000050103020007",
         "TID:1 LEN:<b>5</b> UNIT:<b>1</b> FC:<b>3</b>=<i>Read holding registers</i> bytes:<b>2</b>(<b>1 "
         "16bit "
         "registers</b>)<br>"},
        {Write, Server, "00020000000701040400010002",
         "TID:2 LEN:<b>7</b> UNIT:<b>1</b> FC:<b>4</b>=<i>Read input registers</i> bytes:<b>4</b>(<b>2 16bit "
         "registers</b>)<br>"},
        {Write, Server, "000300000004010101ff",
         "TID:3 LEN:<b>4</b> UNIT:<b>1</b> FC:<b>1</b>=<i>Read coil status</i> bytes:<b>1</b><br>"},
        {Read, Master, "00040000000601060001002a",
         "TID:4 LEN:<b>6</b> UNIT:<b>1</b> FC:<b>6</b>=<i>Preset single register</i>"},
        {Write, Server, "00040000000601060001002a",
         "TID:4 LEN:<b>6</b> UNIT:<b>1</b> FC:<b>6</b>=Preset single register<br>"},
        {Read, Master, "000500000006011000010001",
         "TID:5 LEN:<b>6</b> UNIT:<b>1</b> FC:<b>16</b>=<i>Preset multiple registers</i>"},
        // An exception answer and an unknown request: escaped, not markup.
        {Write, Server, "000600000003018302",
         "TID:6 LEN:<b>3</b> UNIT:<b>1</b> FC:<b>131</b> <b><i>&lt;parse unsupported&gt;</i></b><br>"},
        {Read, Master, "0007000000020111",
         "TID:7 LEN:<b>2</b> UNIT:<b>1</b> FC:<b>17</b> <b><i>&lt;parse unsupported&gt;</i></b>"},
        // Too short for the fields: the name alone.
        {Read, Master, "000800000002010300", ""},
        {Read, Master, "0008000000030103ff",
         "TID:8 LEN:<b>3</b> UNIT:<b>1</b> FC:<b>3</b>=<i>Read holding registers</i>"},
        {Write, Server, "0009000000020103",
         "TID:9 LEN:<b>2</b> UNIT:<b>1</b> FC:<b>3</b>=<i>Read holding registers</i><br>"},
        // Not MODBUS TCP.
        {Read, Master, "000a00010006010300000001", ""},
        {Read, 2, "000100000006010300000001", ""},
    };
    for (const Case &c : cases) {
        // A new decoder per case, because bytes collected from an unfinished frame would otherwise
        // be joined to the next case.
        SerialLogDecoder decoder;
        EXPECT_EQ(decoder.decode(c.type, c.protocol, hex(c.frame)), QString::fromLatin1(c.text)) << c.frame;
    }
}

TEST(SerialLogDecoder, SplitFramesAndDirections)
{
    // One decoder serves the whole test and carries its collected bytes from call to call, so the
    // order of the lines matters.
    SerialLogDecoder decoder;
    const QByteArray request = hex("000100000006010300000001");
    // frameText() is the expected value here, since its wording is already pinned down by literals
    // in the test above through decode(). The flag is true for a request and false for an answer.
    const QString requestText = SerialLogDecoder::frameText(true, request);
    // 5 + 7 and 9 + 3 bytes: decoded once the frame is whole.
    EXPECT_TRUE(decoder.decode(Read, Master, request.left(5)).isEmpty());
    // The first cut, after 5 bytes, falls inside the two-byte length field at offsets 4 and 5, so
    // the frame's size is not known yet. The cut after 9 bytes below leaves the length readable
    // but the body incomplete.
    EXPECT_EQ(decoder.decode(Read, Master, request.mid(5)), requestText);
    EXPECT_TRUE(decoder.decode(Read, Master, request.left(9)).isEmpty());
    EXPECT_EQ(decoder.decode(Read, Master, request.mid(9)), requestText);
    // The other direction keeps its own bytes.
    const QByteArray answer = hex("0001000000050103020007");
    // Three request bytes are left waiting while a whole answer is decoded in the other direction;
    // the remaining nine must still complete the request.
    EXPECT_TRUE(decoder.decode(Read, Master, request.left(3)).isEmpty());
    EXPECT_EQ(decoder.decode(Write, Server, answer), SerialLogDecoder::frameText(false, answer));
    EXPECT_EQ(decoder.decode(Read, Master, request.mid(3)), requestText);
    // A protocol change in one direction drops what was collected.
    EXPECT_TRUE(decoder.decode(Read, Master, request.left(5)).isEmpty());
    // A single byte of another protocol in the same direction clears the five collected ones. The
    // seven bytes that follow then start a frame of their own, with a protocol id of 0x0300
    // instead of 0, and give nothing.
    EXPECT_TRUE(decoder.decode(Read, 2, hex("01")).isEmpty());
    EXPECT_TRUE(decoder.decode(Read, Master, request.mid(5)).isEmpty());
    // Two frames in one entry, a length past MODBUS TCP's, a stray byte: dropped, and the
    // next whole frame decodes.
    EXPECT_TRUE(decoder.decode(Read, Master, request + request).isEmpty());
    EXPECT_TRUE(decoder.decode(Read, Master, hex("00010000ffff0103")).isEmpty());
    EXPECT_EQ(decoder.decode(Read, Master, request), requestText);
    // The stray byte is kept as the possible start of a frame. It shifts the request behind it by
    // one, so the protocol id reads 0x0100 and everything collected is dropped. That costs one
    // good frame, and the next one decodes again.
    EXPECT_TRUE(decoder.decode(Read, Master, hex("00")).isEmpty());
    EXPECT_TRUE(decoder.decode(Read, Master, request).isEmpty());
    EXPECT_EQ(decoder.decode(Read, Master, request), requestText);
}

TEST(SerialLogDecoder, EntryLines)
{
    // Entry times are shown in local time, so the zone is fixed for the decoder and for the
    // expected stamp alike.
    ScopedZone utc("UTC");
    SerialLogDecoder decoder;
    const quint32 time = 1700000000; // 2023/11/14 22:13:20 UTC
    const QString stamp = QDateTime::fromSecsSinceEpoch(time).toString(QStringLiteral("yyyy/MM/dd hh:mm:ss"));
    EXPECT_EQ(decoder.entryLine(time, Read, Master, hex("000100000006010300000001")),
              QStringLiteral(
                  "<i>%1</i> <b>READ/MB_TCP_M</b> 12 bytes : [000100000006010300000001]"
                  "<br>&nbsp;&nbsp;&nbsp;&nbsp;TID:1 LEN:<b>6</b> UNIT:<b>1</b> FC:<b>3</b>=<i>Read holding "
                  "registers</i> reg:<b>40001</b>(raw:<b>0</b>) count:<b>1</b>(16bit registers)")
                  .arg(stamp));
    // The payload contains "%1" itself. The two-argument arg() replaces both markers in one pass,
    // while chained calls would put text into the payload's own marker. The count of 6 is that of
    // the raw bytes, before escaping makes the text longer.
    EXPECT_EQ(decoder.entryLine(time, 255, 255, QByteArray("%1 <b>")),
              QStringLiteral("<i>%1</i> <b>DEBUG/DEBUG</b> 6 bytes : [%2]")
                  .arg(stamp, QStringLiteral("%1 &lt;b&gt;")));
    // Only READ and WRITE entries reach the decoder.
    EXPECT_EQ(
        decoder.entryLine(time, 253, Master, hex("000100000006010300000001")),
        QStringLiteral("<i>%1</i> <b>ERROR/MB_TCP_M</b> 12 bytes : [000100000006010300000001]").arg(stamp));
}
