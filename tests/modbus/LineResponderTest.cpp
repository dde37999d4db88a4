// lineresponder end to end on a socat pseudo-terminal pair, with the test as its parent:
// mbpoll and libmodbus as RTU masters (report slave identifier, coils refused, broadcast
// writes), a pymodbus ASCII master, the traffic log, and the layer's start-up failures.
#include "ModbusTestSupport.h"

#include "ProcessProtocol.h"

#include <modbus/modbus.h>

#include <cerrno>
#include <unistd.h>

namespace
{

// The test plays scada towards the responder and drives an independent Modbus master at the other
// end of the line. Register values go in through defineMap; writes by the master come back as
// "MODBUS.write" records, which written looks for.
class LineResponder : public ModbusProcessFixture
{
protected:
    // The unit's side at "/dev/ttySP<port>", the masters' side at "/dev/master<port>".
    QString openLine(int port)
    {
        pairs.push_back(std::make_unique<SocatPair>());
        EXPECT_TRUE(pairs.back()->start(unit.root(), QStringLiteral("ttySP%1").arg(port),
                                        QStringLiteral("master%1").arg(port)));
        return pairs.back()->peerPath();
    }
    bool startResponder(const QStringList &arguments)
    {
        // Waits for "loop", so the stack is up before a master sends its first request.
        return startChild(QStringLiteral("lineresponder"), arguments, "loop");
    }
    // Two input registers entries and one holding register. The value 65538 is 0x00010002 and
    // fills two registers, 1 in 30002 and 2 in 30003.
    bool defineMap() { return define({{0, 30001, 1, 0x1234}, {0, 30002, 2, 65538}, {1, 40001, 1, 7}}); }
    ToolRun mbpollRtu(const QString &device, const QStringList &arguments, const QStringList &values = {})
    {
        // The baud rate and parity repeat the responder's defaults, so this helper fits a
        // responder started without other serial settings. "-1" polls once, so that the tool ends
        // by itself.
        QStringList all{QStringLiteral("-m"),    QStringLiteral("rtu"), QStringLiteral("-b"),
                        QStringLiteral("38400"), QStringLiteral("-P"),  QStringLiteral("even"),
                        QStringLiteral("-1"),    QStringLiteral("-o"),  QStringLiteral("2")};
        // The order matters to mbpoll: options come first, then the device, and whatever follows
        // the device is taken as values to write.
        all << arguments << device << values;
        return runTool(QStringLiteral("/usr/bin/mbpoll"), all);
    }
    // Finds a write by register number and value together. The test must have asked for the
    // "MODBUS.write" token beforehand, or no such record reaches it.
    bool written(int reg, qint32 value)
    {
        return scada.waitFor(
            [&](const ReceivedRecord &r) {
                return r.token == QStringLiteral("MODBUS.write") && r.message.parameterAsInt32(0) == reg &&
                       r.message.parameterAsInt32(1) == value;
            },
            10000);
    }
};

TEST_F(LineResponder, MbpollReadsAndWritesOverRtuWithTheDefaultSettings)
{
    // No arguments: port 0, RTU, 38400 baud, even parity, address 1, RTS mode 1 (RS-485).
    const QString master = openLine(0);
    ASSERT_TRUE(startResponder({}));
    ASSERT_TRUE(scada.waitForDebugLine(QStringLiteral("lineresponder"), "RTS mode 1", 5000));
    ASSERT_TRUE(defineMap());
    ASSERT_TRUE(scada.want(QStringLiteral("MODBUS.write")));

    ToolRun run = mbpollRtu(
        master, {QStringLiteral("-t"), QStringLiteral("3"), QStringLiteral("-r"), QStringLiteral("1")});
    ASSERT_EQ(run.status, 0) << run.output.constData();
    // 0x1234 is 4660 in decimal.
    EXPECT_EQ(mbpollValues(run.output), QList<QByteArray>{"4660"}) << run.output.constData();
    // Reads registers 2 and 3 as one 32-bit number, high word first: 1 * 65536 + 2 = 65538.
    run = mbpollRtu(master, {QStringLiteral("-t"), QStringLiteral("3:int"), QStringLiteral("-B"),
                             QStringLiteral("-r"), QStringLiteral("2")});
    EXPECT_EQ(mbpollValues(run.output), QList<QByteArray>{"65538"}) << run.output.constData();
    run = mbpollRtu(
        master, {QStringLiteral("-t"), QStringLiteral("4"), QStringLiteral("-r"), QStringLiteral("49971")},
        {QStringLiteral("1")});
    ASSERT_EQ(run.status, 0) << run.output.constData();
    EXPECT_TRUE(written(49971, 1));
}

TEST_F(LineResponder, LibmodbusMasterSeesIdentifierExceptionsAndBroadcasts)
{
    const QString master = openLine(2);
    // Identifier word with the bytes 4, 3, 2, 1 from low to high.
    ASSERT_TRUE(startResponder({QStringLiteral("d2"), QStringLiteral("a9"), QStringLiteral("s16909060"),
                                QStringLiteral("40"), QStringLiteral("x1"), QStringLiteral("mr")}));
    ASSERT_TRUE(defineMap());
    ASSERT_TRUE(scada.want(QStringLiteral("MODBUS.write")));
    Message watch;
    // Turns on the traffic log before the master connects; the barrier then makes sure the command
    // is through, so the first frames are logged as well.
    ASSERT_TRUE(watch.construct(901, "c", 1));
    ASSERT_TRUE(sendToChild(watch));
    ASSERT_TRUE(barrier());

    // The parity and baud rate match the responder's defaults, as its arguments here change
    // neither.
    modbus_t *ctx = modbus_new_rtu(master.toLocal8Bit().constData(), 38400, 'E', 8, 1);
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(modbus_connect(ctx), 0) << modbus_strerror(errno);
    modbus_set_response_timeout(ctx, 2, 0);
    modbus_set_slave(ctx, 9);

    uint16_t registers[4] = {};
    // This is the first exchange on the line, so a failure here prints the collected debug lines
    // before ending the test, to show the responder's side of it.
    if (modbus_read_input_registers(ctx, 0, 3, registers) != 3) {
        scada.poll(100000);
        for (const ReceivedRecord &r : scada.records())
            if (r.token.startsWith(QStringLiteral("DTT_")))
                fprintf(stderr, "DEBUG %s\n", r.payload.constData());
        FAIL();
    }
    EXPECT_EQ(registers[0], 0x1234);
    EXPECT_EQ(registers[1], 1);
    EXPECT_EQ(registers[2], 2);

    uint8_t id[16] = {};
    // The five bytes are the identifier's lowest byte, the run indicator 0xFF, and then the other
    // three bytes of the identifier from low to high.
    ASSERT_EQ(modbus_report_slave_id(ctx, sizeof(id), id), 5) << modbus_strerror(errno);
    EXPECT_EQ(id[0], 4);
    EXPECT_EQ(id[1], 0xFF);
    EXPECT_EQ(id[2], 3);
    EXPECT_EQ(id[3], 2);
    EXPECT_EQ(id[4], 1);

    uint8_t bits[8];
    // Coils and discrete inputs are refused as an illegal address, which libmodbus turns into -1
    // with errno set to EMBXILADD. Reads and writes of them are tried separately because they use
    // different function codes.
    EXPECT_EQ(modbus_read_bits(ctx, 0, 8, bits), -1);
    EXPECT_EQ(errno, EMBXILADD);
    EXPECT_EQ(modbus_read_input_bits(ctx, 0, 8, bits), -1);
    EXPECT_EQ(errno, EMBXILADD);
    EXPECT_EQ(modbus_write_bit(ctx, 0, 1), -1);
    EXPECT_EQ(errno, EMBXILADD);
    // Address 5 is register 40006, which defineMap does not define.
    EXPECT_EQ(modbus_read_registers(ctx, 5, 1, registers), -1);
    EXPECT_EQ(errno, EMBXILADD);
    // Here the address is accepted and the value 2009 is what gets refused, hence the illegal
    // value error and not the illegal address one.
    EXPECT_EQ(modbus_write_register(ctx, 9974, 2009), -1);
    EXPECT_EQ(errno, EMBXILVAL);

    // A broadcast write is carried out and not answered (libmodbus waits out its
    // response time-out for it).
    modbus_set_slave(ctx, 0);
    // Shortened to 0.3 seconds, since the wait for the broadcast must run out. The result of the
    // write is ignored for the same reason, and the record from the responder is the proof: 40001
    // + 6000 = 46001.
    modbus_set_response_timeout(ctx, 0, 300000);
    modbus_write_register(ctx, 6000, 5);
    EXPECT_TRUE(written(46001, 5));
    modbus_set_response_timeout(ctx, 2, 0);
    // The slave still answers its own address afterwards.
    modbus_set_slave(ctx, 9);
    // Slave 9 must reply correctly right after the silent broadcast, with the 7 from defineMap.
    ASSERT_EQ(modbus_read_registers(ctx, 0, 1, registers), 1) << modbus_strerror(errno);
    EXPECT_EQ(registers[0], 7);
    modbus_close(ctx);
    modbus_free(ctx);

    // Received and sent frames reach the traffic log under the RTU slave protocol (1).
    ReceivedRecord entry;
    bool sawRead = false, sawWrite = false;
    // Entries of both directions are mixed, so the loop reads on until it has seen one of each,
    // giving up after 40. Parameter 2 is 0 for received and 1 for sent frames, and parameter 0 is
    // the port.
    for (int i = 0; i < 40 && !(sawRead && sawWrite); ++i) {
        ASSERT_TRUE(reply(900, &entry));
        EXPECT_EQ(entry.message.parameterAsInt8(0), 2);
        EXPECT_EQ(entry.message.parameterAsInt8(3), 1);
        sawRead = sawRead || entry.message.parameterAsInt8(2) == 0;
        sawWrite = sawWrite || entry.message.parameterAsInt8(2) == 1;
    }
    EXPECT_TRUE(sawRead);
    EXPECT_TRUE(sawWrite);
}

TEST_F(LineResponder, PymodbusAsciiMasterReadsWritesAndGetsExceptions)
{
    const QString master = openLine(4);
    // The odd parity and 19200 baud must agree with the options given to the client below.
    ASSERT_TRUE(startResponder(
        {QStringLiteral("d4"), QStringLiteral("ma"), QStringLiteral("po"), QStringLiteral("b19200")}));
    ASSERT_TRUE(defineMap());
    ASSERT_TRUE(scada.want(QStringLiteral("MODBUS.write")));
    // Five requests in one run, each giving one line of output, which is why the lines can be
    // checked by index. The client must end with 0 even though two of them get exceptions.
    const ToolRun run =
        runTool(systemPython(),
                {QStringLiteral(MODBUS_TOOLS_DIR "/ascii_client.py"), master, QStringLiteral("--baud"),
                 QStringLiteral("19200"), QStringLiteral("--parity"), QStringLiteral("O"),
                 QStringLiteral("input:0:3"), QStringLiteral("holding:0:1"), QStringLiteral("write:9970:2"),
                 QStringLiteral("holding:5:1"), QStringLiteral("write:9974:1999")});
    EXPECT_EQ(run.status, 0) << run.output.constData();
    const QList<QByteArray> lines = run.output.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 5) << run.output.constData();
    EXPECT_EQ(lines[0], QByteArray("values 4660 1 2"));
    EXPECT_EQ(lines[1], QByteArray("values 7"));
    EXPECT_EQ(lines[2], QByteArray("written 9970 2"));
    // Holding address 5 is not in the map, so code 2 (illegal address) is expected; the write of
    // 1999 to 9974 is refused for its value, giving code 3.
    EXPECT_EQ(lines[3], QByteArray("exception 2"));
    EXPECT_EQ(lines[4], QByteArray("exception 3"));
    // Address 9970 is register 40001 + 9970 = 49971.
    EXPECT_TRUE(written(49971, 2));
}

TEST_F(LineResponder, PortThatCannotBeOpenedEndsTheStartWithMinusOne)
{
    // No device at "/dev/ttySP6": the layer cannot initialise.
    ASSERT_TRUE(scada.watchDebug(QStringLiteral("lineresponder")));
    // Started directly and not through startResponder, because this process ends before it could
    // report "loop".
    children.push_back(std::make_unique<TestProcess>());
    ASSERT_TRUE(child().start(unitBinDir() + QStringLiteral("/lineresponder"), {QStringLiteral("d6")},
                              unit.environment()));
    // The exit status holds the low eight bits of -1, which is 255.
    EXPECT_EQ(child().wait(20000), 255);
    EXPECT_TRUE(scada.waitForDebugLine(QStringLiteral("lineresponder"),
                                       "ERROR Failed to initialize freemodbus", 5000));
}

TEST_F(LineResponder, QuitCommandDisablesTheStackAndEndsWithZero)
{
    openLine(1);
    ASSERT_TRUE(startResponder({QStringLiteral("d1")}));
    ASSERT_TRUE(barrier());
    // The barrier before this shows the responder is handling messages, so the exit that follows
    // is due to the quit command.
    ASSERT_TRUE(sendToChild(makeMessage(ExtProcProtocol::CommandQuit)));
    EXPECT_EQ(child().wait(10000), 0);
}

} // namespace
