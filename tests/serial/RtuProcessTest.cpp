// The MODBUS RTU device processes as scada's children against a libmodbus RTU server:
// tarvix and sondereader behind the RS-485 echo line, chargewatch on a plain line.
#include "SerialTestSupport.h"

#include <QtEndian>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Runs the MODBUS child processes against a real RTU server, with or without a simulated RS-485
// line that echoes what is sent. A test starts the server, then the child, then sends numbered
// messages over the bus and checks the replies. The server's own output shows which requests and
// writes got through. Two FIFOs change conditions during a test: one sets registers or silences
// the server, the other cuts the echoing line.
class RtuProcessTest : public SerialProcessFixture
{
protected:
    // The server on "<peer>" (behind the echo line when echo is set), controlled by a FIFO.
    void startServer(const QString &unitName, bool echo, const QStringList &serverOptions)
    {
        // With echo the path is unitName, line-unit, the echo script, line-bus, line-dev and then
        // the server. Without it unitName is paired directly with dev-side, where the server
        // listens.
        const QString device = echo ? QStringLiteral("line-dev") : QStringLiteral("dev-side");
        addPair(unitName, echo ? QStringLiteral("line-unit") : device);
        if (echo) {
            addPair(QStringLiteral("line-bus"), device);
            lineControl = unit.root() + QStringLiteral("/run/line-control");
            // The FIFO has to exist before the script that is given its path starts.
            ASSERT_EQ(mkfifo(lineControl.toLocal8Bit().constData(), 0600), 0);
            ASSERT_TRUE(startInstrument(line, QStringLiteral("rs485_echo.py"),
                                        {devicePath(QStringLiteral("line-unit")),
                                         devicePath(QStringLiteral("line-bus")), lineControl}));
        }
        control = unit.root() + QStringLiteral("/run/rtu-control");
        // The server opens its FIFO once, at start, so it is created first. Later commands need
        // the server to be holding it open.
        ASSERT_EQ(mkfifo(control.toLocal8Bit().constData(), 0600), 0);
        QStringList options{devicePath(device), QStringLiteral("--control"), control};
        options << serverOptions;
        ASSERT_TRUE(startRtuServer(server, options));
    }
    void serverCommand(const QByteArray &text) { fifoCommand(control, text); }
    // "dead 1": the RS-485 line carries nothing either way, echo included; "dead 0": back.
    void lineCommand(const QByteArray &text)
    {
        fifoCommand(lineControl, text);
        // The script prints the command it has taken. Waiting for that makes sure the line has
        // changed state before the next request goes out.
        ASSERT_TRUE(line.waitForOutput(text, 5000));
    }
    static void fifoCommand(const QString &fifo, const QByteArray &line)
    {
        // Opening a FIFO for writing without blocking fails if nobody has it open for reading, so
        // a dead instrument gives a failed assertion, not a test that hangs.
        const int fd = open(fifo.toLocal8Bit().constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const QByteArray text = line + "\n";
        // The newline added above ends the command, and the readers act on whole lines. So short a
        // write goes into a FIFO in one piece.
        EXPECT_EQ(write(fd, text.constData(), size_t(text.size())), text.size());
        close(fd);
    }

    TestProcess line;
    TestProcess server;
    QString control;
    QString lineControl;
};

TEST_F(RtuProcessTest, TarvixSendsTheConvertedBlockOnChangeAndWritesTheConfiguration)
{
    // Register 161 is 16256, or 0x3F80, and register 160 stays 0, so together they hold the float
    // 1.0 at byte 320. Register 108 is 9729, or 0x2601, at byte 216.
    startServer(QStringLiteral("ttySP4"), true,
                {QStringLiteral("--slave"), QStringLiteral("8"), QStringLiteral("--baud"),
                 QStringLiteral("38400"), QStringLiteral("--set"), QStringLiteral("161=16256"),
                 QStringLiteral("--set"), QStringLiteral("108=9729")});
    ASSERT_TRUE(startChild(QStringLiteral("tarvix"), {QStringLiteral("d4"), QStringLiteral("b38400"),
                                                      QStringLiteral("a8"), QStringLiteral("41")}));
    ReceivedRecord found;
    // No request is sent: tarvix polls by itself and sends the first block unasked.
    ASSERT_TRUE(reply(110, &found, 15000)) << server.output().constData();
    ASSERT_STREQ(found.message.formatString(), "B");
    QByteArray block = found.message.parameterAsByteArray(0);
    ASSERT_EQ(block.size(), 384);
    EXPECT_EQ(block.mid(320, 4).toHex(), QByteArray("0000803f")); // the float 1.0 of channel 0
    EXPECT_EQ(block.mid(216, 2).toHex(), QByteArray("2601"));     // hub time bytes as on the wire

    // One changed register sends the whole block again.
    serverCommand("set 5 1234");
    ASSERT_TRUE(reply(110, &found, 15000));
    block = found.message.parameterAsByteArray(0);
    // Register 5 sits at byte 10 and arrives in little-endian order, although the wire carries its
    // high byte first.
    EXPECT_EQ(qFromLittleEndian<quint16>(block.constData() + 10), 1234);

    // The configuration: registers 2-11 from ten host-order words.
    QByteArray config(20, '\0');
    for (int i = 0; i < 10; ++i)
        qToLittleEndian<quint16>(quint16(100 + i), config.data() + 2 * i);
    Message write;
    // 77 is a number chosen by the sender. The reply returns it after the result, so an answer can
    // be matched to its request.
    ASSERT_TRUE(write.construct(120, "Bi", config, 77));
    ASSERT_TRUE(sendToChild(write));
    ASSERT_TRUE(reply(120, &found, 15000));
    EXPECT_STREQ(found.message.formatString(), "ci");
    EXPECT_EQ(found.message.parameterAsInt8(0), 1);
    EXPECT_EQ(found.message.parameterAsInt32(1), 77);
    // The server sees 100 in register 2, so the little-endian word was turned round on its way to
    // the wire.
    EXPECT_TRUE(server.waitForOutput("WROTE start=2 count=10 first=100", 5000));
    // Writing changes registers that are polled, so a new block follows. Registers 2 to 11 are its
    // bytes 4 to 23.
    ASSERT_TRUE(reply(110, &found, 15000));
    block = found.message.parameterAsByteArray(0);
    EXPECT_EQ(block.mid(4, 20), config);

    // A configuration of the wrong length is refused without traffic.
    ASSERT_TRUE(write.construct(120, "Bi", config.left(19), 78));
    // Ten words need 20 bytes and this has 19. The refusal still returns the sender's number, now
    // 78, with 0 as the result.
    ASSERT_TRUE(sendToChild(write));
    ASSERT_TRUE(reply(120, &found, 15000));
    EXPECT_EQ(found.message.parameterAsInt8(0), 0);
    EXPECT_EQ(found.message.parameterAsInt32(1), 78);
}

TEST_F(RtuProcessTest, SondereaderAnswersReadsExceptionsAndWrites)
{
    // Register 0 is 4660, or 0x1234, and register 1 is 22136, or 0x5678, so reading both must give
    // the bytes 12345678.
    startServer(QStringLiteral("ttySP5"), true,
                {QStringLiteral("--slave"), QStringLiteral("1"), QStringLiteral("--baud"),
                 QStringLiteral("19200"), QStringLiteral("--parity"), QStringLiteral("E"),
                 QStringLiteral("--stop"), QStringLiteral("2"), QStringLiteral("--set"),
                 QStringLiteral("0=4660"), QStringLiteral("--set"), QStringLiteral("1=22136")});
    ASSERT_TRUE(startChild(QStringLiteral("sondereader"), {QStringLiteral("d5"), QStringLiteral("a1")}));
    ReceivedRecord found;

    Message read;
    // The fields are address, function, first register and count. A good reply repeats them and
    // adds the data.
    ASSERT_TRUE(read.construct(110, "ccss", 1, 3, 0, 2));
    ASSERT_TRUE(sendToChild(read));
    ASSERT_TRUE(reply(110, &found));
    ASSERT_STREQ(found.message.formatString(), "ccssB");
    // Unlike the tarvix block, the data is passed on in wire order, high byte first.
    EXPECT_EQ(found.message.parameterAsByteArray(4).toHex(), QByteArray("12345678"));

    // The server holds 192 registers by default, so 300 is past the end and it answers with an
    // exception.
    ASSERT_TRUE(read.construct(110, "ccss", 1, 3, 300, 2));
    ASSERT_TRUE(sendToChild(read));
    ASSERT_TRUE(reply(110, &found));
    ASSERT_STREQ(found.message.formatString(), "ccscc");
    // An exception is marked by the top bit of the function code: 3 becomes 0x83. The field after
    // it is the exception code, 2 for an illegal address. The cast keeps 0x83 from comparing as a
    // negative number.
    EXPECT_EQ(quint8(found.message.parameterAsInt8(3)), 0x83);
    EXPECT_EQ(found.message.parameterAsInt8(4), 2);

    Message multi;
    // Three registers need 6 bytes but 5 are given, so the lengths disagree and the reply is the
    // short form with 0.
    ASSERT_TRUE(multi.construct(130, "cssB", 1, 0, 3, QByteArray(5, '\1')));
    ASSERT_TRUE(sendToChild(multi));
    ASSERT_TRUE(reply(130, &found));
    EXPECT_STREQ(found.message.formatString(), "cc");
    EXPECT_EQ(found.message.parameterAsInt8(1), 0);

    Message single;
    ASSERT_TRUE(single.construct(120, "css", 1, 5, 4321));
    ASSERT_TRUE(sendToChild(single));
    ASSERT_TRUE(reply(120, &found));
    EXPECT_EQ(found.message.parameterAsInt8(1), 1);
    EXPECT_TRUE(server.waitForOutput("WROTE start=5 count=1 first=4321", 5000));

    // The data is already in wire order: 0007 goes to register 10 and 0008 to register 11. The
    // reply gives the first register and the count instead of a flag.
    ASSERT_TRUE(multi.construct(130, "cssB", 1, 10, 2, QByteArray::fromHex("00070008")));
    ASSERT_TRUE(sendToChild(multi));
    ASSERT_TRUE(reply(130, &found));
    ASSERT_STREQ(found.message.formatString(), "css");
    EXPECT_EQ(found.message.parameterAsInt16(1), 10);
    EXPECT_EQ(found.message.parameterAsInt16(2), 2);
    EXPECT_TRUE(server.waitForOutput("WROTE start=10 count=2 first=7", 5000));
    // The refused 3-register write never reached the line.
    EXPECT_FALSE(server.output().contains("start=0 count=3"));
}

TEST_F(RtuProcessTest, EchoOwedWhileTheRs485LineWasDeadIsForgottenAtTheNextRequest)
{
    startServer(QStringLiteral("ttySP5"), true,
                {QStringLiteral("--slave"), QStringLiteral("1"), QStringLiteral("--set"),
                 QStringLiteral("0=4660"), QStringLiteral("--set"), QStringLiteral("1=22136")});
    ASSERT_TRUE(startChild(QStringLiteral("sondereader"), {QStringLiteral("d5"), QStringLiteral("a1")}));
    Message read;
    ASSERT_TRUE(read.construct(110, "ccss", 1, 3, 0, 2));
    ReceivedRecord found;
    // A dead line returns no echo: each unanswered request leaves its 8 echo bytes owed.
    lineCommand("dead 1");
    // Four requests of 8 bytes would leave 32 echo bytes owed. The next exchange brings 17 bytes,
    // 8 of echo and 9 of answer, so a debt carried over would swallow it whole.
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(sendToChild(read));
        // Each failure is awaited before the next request, so the four time out one after another.
        ASSERT_TRUE(reply(110, &found)) << i;
        EXPECT_STREQ(found.message.formatString(), "cc") << i;
    }
    // Back on the line, the first answer is read whole, not taken for old echo.
    lineCommand("dead 0");
    ASSERT_TRUE(sendToChild(read));
    ASSERT_TRUE(reply(110, &found));
    ASSERT_STREQ(found.message.formatString(), "ccssB");
    EXPECT_EQ(found.message.parameterAsByteArray(4).toHex(), QByteArray("12345678"));
}

TEST_F(RtuProcessTest, ChargewatchReadsAddressNineAndEndsAfterSixFailures)
{
    // Register 0 is 26214, or 0x6666, and register 5 is 65511, or 0xFFE7. The server answers as
    // slave 9, although the child is started with a1.
    startServer(QStringLiteral("ttySP3"), false,
                {QStringLiteral("--slave"), QStringLiteral("9"), QStringLiteral("--set"),
                 QStringLiteral("0=26214"), QStringLiteral("--set"), QStringLiteral("5=65511")});
    ASSERT_TRUE(startChild(QStringLiteral("chargewatch"),
                           {QStringLiteral("d3"), QStringLiteral("a1"), QStringLiteral("41")}));
    ReceivedRecord found;
    Message read;
    // 0x5A is not the address on the wire, as slave 9 answers the request. It comes back unchanged
    // in the reply.
    ASSERT_TRUE(read.construct(110, "ccss", 0x5A, 3, 0, 12));
    ASSERT_TRUE(sendToChild(read));
    ASSERT_TRUE(reply(110, &found));
    ASSERT_STREQ(found.message.formatString(), "ccssB");
    EXPECT_EQ(found.message.parameterAsInt8(0), 0x5A);
    const QByteArray block = found.message.parameterAsByteArray(4);
    ASSERT_EQ(block.size(), 24);
    EXPECT_EQ(block.left(2).toHex(), QByteArray("6666"));
    // Register 5 starts at byte 10 of the 24 and keeps its wire order.
    EXPECT_EQ(block.mid(10, 2).toHex(), QByteArray("ffe7"));

    // No wait is needed: the command is in the FIFO before any request is sent, and the server
    // looks at the FIFO before the port.
    serverCommand("silent 1");
    for (int i = 0; i < 6; ++i) {
        // A different first field in each round shows that a reply belongs to this request and not
        // to the one before.
        ASSERT_TRUE(read.construct(110, "ccss", 0x40 + i, 3, 0, 12));
        ASSERT_TRUE(sendToChild(read));
        ASSERT_TRUE(reply(110, &found)) << i;
        EXPECT_STREQ(found.message.formatString(), "cc");
        EXPECT_EQ(found.message.parameterAsInt8(0), 0x40 + i);
        EXPECT_EQ(found.message.parameterAsInt8(1), 0);
    }
    // After the sixth failure in a row the process ends by itself, with exit code 0.
    EXPECT_EQ(child.wait(10000), 0);
}

} // namespace
