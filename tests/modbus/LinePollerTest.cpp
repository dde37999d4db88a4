// linepoller end to end on a socat pseudo-terminal pair, with the test as its parent:
// direct register commands against a libmodbus RTU server (data, exceptions, silence),
// answers with faults from a scripted slave, the slave commands without slaves, format
// checks, the serial settings commands and the start-up request for the slave list.
#include "ModbusTestSupport.h"

#include "ProcessProtocol.h"

#include <unistd.h>

namespace
{

// Runs the poller against whatever a test puts at the far end of the line: the libmodbus server, a
// faulty script or nothing. Commands go out through send, and results are collected either as
// replies by answer or as debug lines by logged.
class LinePoller : public ModbusProcessFixture
{
protected:
    // Each call adds a further pair, so one test can open several lines. The result may be ignored
    // when nothing is to answer at the far end.
    QString openLine(int port)
    {
        pairs.push_back(std::make_unique<SocatPair>());
        EXPECT_TRUE(pairs.back()->start(unit.root(), QStringLiteral("ttySP%1").arg(port),
                                        QStringLiteral("slave%1").arg(port)));
        return pairs.back()->peerPath();
    }
    // The libmodbus RTU server with 20 holding registers, register n holding 100 + n.
    bool startServer(const QString &device, int slave, const QStringList &extra = {})
    {
        QStringList arguments{device,
                              QStringLiteral("--slave"),
                              QString::number(slave),
                              QStringLiteral("--baud"),
                              QStringLiteral("19200"),
                              QStringLiteral("--parity"),
                              QStringLiteral("E"),
                              QStringLiteral("--registers"),
                              QStringLiteral("20")};
        // Sets registers 0 to 4 to the values 100 to 104, enough for the read test to tell one
        // register from its neighbour.
        for (int n = 0; n < 5; ++n)
            arguments << QStringLiteral("--set") << QStringLiteral("%1=%2").arg(n).arg(100 + n);
        arguments << extra;
        return server.start(QStringLiteral(RTU_SERVER_PATH), arguments, {}, -1,
                            TestProcess::Capture::OutputOnly) &&
               server.waitForLine("ready", 10000);
    }
    // The caller passes the whole argument list. Without "k" the child ends itself when its parent
    // sends no keepalives, so tests that are not about that include it.
    bool startPoller(const QStringList &arguments)
    {
        if (!startChild(QStringLiteral("linepoller"), arguments, "loop"))
            return false;
        ReceivedRecord request;
        // Waits for the start-up request for the slave list, so that the child is known to be
        // exchanging messages before the first command.
        return reply(150, &request);
    }
    template <typename... Args> bool send(int command, const char *format, Args... values)
    {
        Message message;
        return message.construct(command, format, values...) && sendToChild(message);
    }
    ReceivedRecord answer(int command)
    {
        ReceivedRecord found;
        EXPECT_TRUE(reply(command, &found)) << command;
        return found;
    }
    bool logged(const QByteArray &text)
    {
        return scada.waitForDebugLine(QStringLiteral("linepoller"), text, 10000);
    }

    TestProcess server;
};

TEST_F(LinePoller, ReadsRegistersFromALibmodbusServer)
{
    const QString device = openLine(1);
    ASSERT_TRUE(startServer(device, 5));
    ASSERT_TRUE(startPoller({QStringLiteral("d1"), QStringLiteral("M0"), QStringLiteral("k")}));

    // Slave 5, function 3, start 1, count 3, and 77 as the caller's number, which comes back at
    // the end of the answer to pair it with its request.
    ASSERT_TRUE(send(110, "ccssi", 5, 3, 1, 3, 77));
    ReceivedRecord r = answer(110);
    ASSERT_STREQ(r.message.formatString(), "ccssBi");
    EXPECT_EQ(r.message.parameterAsInt8(0), 5);
    EXPECT_EQ(r.message.parameterAsInt8(1), 3);
    EXPECT_EQ(r.message.parameterAsInt16(2), 1);
    EXPECT_EQ(r.message.parameterAsInt16(3), 3);
    // Registers 1 to 3 hold 101, 102 and 103, which are 0x65, 0x66 and 0x67, each sent high byte
    // first. A start address off by one would show up as 64 or 68.
    EXPECT_EQ(r.message.parameterAsByteArray(4).toHex(), QByteArray("006500660067"));
    EXPECT_EQ(r.message.parameterAsInt32(5), 77);

    // Input registers: the server has none and answers exception 2, passed on as such.
    ASSERT_TRUE(send(110, "ccssi", 5, 4, 0, 1, 78));
    r = answer(110);
    // A failed read has a different format from a successful one, with the function and the
    // exception code where the data would be, so the format must be checked before parameters are
    // read by position.
    ASSERT_STREQ(r.message.formatString(), "ccscci");
    // An exception sets the top bit of the function code: 4 becomes 0x84. The cast is needed
    // because the parameter is a signed byte, which would compare as -124.
    EXPECT_EQ(quint8(r.message.parameterAsInt8(3)), 0x84);
    EXPECT_EQ(r.message.parameterAsInt8(4), 2);
    EXPECT_EQ(r.message.parameterAsInt32(5), 78);

    // No slave at that address: silence, reported as exception code 4.
    ASSERT_TRUE(send(110, "ccssi", 6, 3, 0, 1, 79));
    r = answer(110);
    ASSERT_STREQ(r.message.formatString(), "ccscci");
    // The server at address 5 does not answer for slave 6, so this 0x83 and code 4 are made up by
    // the poller after its wait and did not arrive on the line.
    EXPECT_EQ(quint8(r.message.parameterAsInt8(3)), 0x83);
    EXPECT_EQ(r.message.parameterAsInt8(4), 4);
}

TEST_F(LinePoller, WritesSingleAndMultipleRegisters)
{
    const QString device = openLine(2);
    ASSERT_TRUE(startServer(device, 7));
    ASSERT_TRUE(startPoller({QStringLiteral("d2"), QStringLiteral("M0"), QStringLiteral("k")}));

    // Values of 0x8000 and above echo back as sent.
    ASSERT_TRUE(send(120, "css", 7, 3, qint16(-32768 + 0x1234)));
    ReceivedRecord r = answer(120);
    EXPECT_EQ(r.message.parameterAsInt8(1), 1);
    QByteArray line;
    ASSERT_TRUE(server.waitForLine("WROTE", 5000, &line));
    EXPECT_EQ(line, QByteArray("WROTE start=3 count=1 first=37428"));

    // The block holds register contents high byte first: 01 02 is 0x0102, or 258, for register 10,
    // and 03 04 goes to register 11.
    const char values[4] = {0x01, 0x02, 0x03, 0x04};
    ASSERT_TRUE(send(130, "cssB", 7, 10, 2, Message::Blob{values, 4}));
    r = answer(130);
    // Success repeats the start and count as "css", while failure is "cc" with a result of 0.
    ASSERT_STREQ(r.message.formatString(), "css");
    EXPECT_EQ(r.message.parameterAsInt16(1), 10);
    EXPECT_EQ(r.message.parameterAsInt16(2), 2);
    ASSERT_TRUE(server.waitForLine("WROTE", 5000, &line));
    EXPECT_EQ(line, QByteArray("WROTE start=10 count=2 first=258"));

    // A block one byte short goes nowhere.
    ASSERT_TRUE(send(130, "cssB", 7, 10, 2, Message::Blob{values, 3}));
    r = answer(130);
    ASSERT_STREQ(r.message.formatString(), "cc");
    EXPECT_EQ(r.message.parameterAsInt8(1), 0);
    EXPECT_TRUE(logged("bad blob length (3 != 4)"));

    // A write the server refuses (beyond its registers) is a failure.
    ASSERT_TRUE(send(120, "css", 7, 50, 1));
    r = answer(120);
    EXPECT_EQ(r.message.parameterAsInt8(1), 0);
    // Start 19 with count 2 covers registers 19 and 20, and the server's last one is 19, so the
    // whole request is refused although its first register exists.
    ASSERT_TRUE(send(130, "cssB", 7, 19, 2, Message::Blob{values, 4}));
    r = answer(130);
    ASSERT_STREQ(r.message.formatString(), "cc");
}

// The mode is handed to the scripted slave as its argument; accepted says whether its answer must
// be passed on as data.
struct FaultCase {
    const char *mode;
    bool accepted;
};

class LinePollerFaults : public LinePoller, public ::testing::WithParamInterface<FaultCase>
{
};

TEST_P(LinePollerFaults, ReadAnswersAreTakenOnlyFromTheAddressedSlaveAndFunction)
{
    const FaultCase &c = GetParam();
    const QString device = openLine(3);
    // The scripted slave takes the place of the libmodbus server in the same member, and must
    // likewise report "ready" before the poller starts.
    ASSERT_TRUE(server.start(
        systemPython(),
        {QStringLiteral(MODBUS_TOOLS_DIR "/faulty_slave.py"), device, QString::fromLatin1(c.mode)}, {}, -1,
        TestProcess::Capture::OutputOnly));
    ASSERT_TRUE(server.waitForLine("ready", 10000));
    ASSERT_TRUE(startPoller({QStringLiteral("d3"), QStringLiteral("M0"), QStringLiteral("k")}));
    ASSERT_TRUE(send(110, "ccssi", 9, 3, 0, 2, 5));
    const ReceivedRecord r = answer(110);
    if (c.accepted) {
        ASSERT_STREQ(r.message.formatString(), "ccssBi") << c.mode;
        // The good answer carries two registers of zero, so four zero bytes are expected for the
        // count of 2.
        EXPECT_EQ(r.message.parameterAsByteArray(4), QByteArray(4, 0));
    } else {
        ASSERT_STREQ(r.message.formatString(), "ccscci") << c.mode;
        EXPECT_EQ(quint8(r.message.parameterAsInt8(3)), 0x83) << c.mode;
        // A rejected answer looks to the caller just like silence, code 4 under 0x83, whichever
        // fault caused it.
        EXPECT_EQ(r.message.parameterAsInt8(4), 4) << c.mode;
    }
}

// The "good" case is the control: it uses the same line and request, so failures of the other four
// come from the fault and not from the setup.
INSTANTIATE_TEST_SUITE_P(Table, LinePollerFaults,
                         ::testing::Values(FaultCase{"good", true}, FaultCase{"badcrc", false},
                                           FaultCase{"otheraddress", false},
                                           FaultCase{"otherfunction", false},
                                           FaultCase{"shortcount", false}));

TEST_F(LinePoller, SlaveCommandsWithoutSlavesAndBadFormats)
{
    // The line needs no server since none of these commands should get as far as a device, but the
    // port must exist for the poller to open it.
    openLine(4);
    ASSERT_TRUE(startPoller({QStringLiteral("d4"), QStringLiteral("M0"), QStringLiteral("k")}));

    // The messages are built with the formats these commands expect, so that the address lookup is
    // what fails and not the format check.
    for (int command : {170, 180, 190, 220}) {
        Message message;
        if (command == 170)
            ASSERT_TRUE(message.construct(command, "cc", 12, 13));
        else if (command == 190)
            ASSERT_TRUE(message.construct(command, "cf", 12, 24.0f));
        else if (command == 220)
            ASSERT_TRUE(message.construct(command, "cs", 12, 0x0301));
        else
            ASSERT_TRUE(message.construct(command, "c", 12));
        ASSERT_TRUE(sendToChild(message));
        EXPECT_TRUE(logged("g_pSlaveMap does not contain slave address 12")) << command;
    }
    ASSERT_TRUE(send(145, "c", 12));
    EXPECT_TRUE(logged("MODBUSMASTER_REMOVE_SLAVE : NO SLAVE AT ADDRESS 12"));

    const char values[2] = {1, 2};
    // This command is answered even though the slave is missing: the caller gets its number 4242
    // back with a result of 0 and need not wait for a time-out.
    ASSERT_TRUE(send(240, "cBci", 12, Message::Blob{values, 2}, 0, 4242));
    ReceivedRecord r = answer(240);
    ASSERT_STREQ(r.message.formatString(), "cic");
    EXPECT_EQ(r.message.parameterAsInt32(1), 4242);
    EXPECT_EQ(r.message.parameterAsInt8(2), 0);
    // Without the last two values there is no request number to answer with, so the outcome is
    // seen in the log alone.
    ASSERT_TRUE(send(240, "cB", 12, Message::Blob{values, 2}));
    EXPECT_TRUE(logged("MODBUSMASTER_SET_DYNAMIC_DATA bad parameters!"));

    // A slave type that does not load leaves the map empty.
    const char garbage[] = "<not a slave type";
    // sizeof counts the terminating zero too, so 18 bytes are sent for the 17 characters.
    ASSERT_TRUE(send(140, "cBB", 12, Message::Blob{garbage, int(sizeof(garbage))}, Message::Blob{values, 2}));
    EXPECT_TRUE(logged("MODBUSMASTER_ADD_SLAVE : failed to deserialize slave type!"));

    // Commands read by position are checked against their format first.
    ASSERT_TRUE(send(110, "ccss", 1, 3, 0, 1));
    EXPECT_TRUE(logged("MODBUSMASTER_SLAVE_READ_REGISTERS : BAD FORMAT"));
    ASSERT_TRUE(send(120, "cs", 1, 3));
    EXPECT_TRUE(logged("MODBUSMASTER_SLAVE_WRITE_SINGLE_REGISTER : BAD FORMAT"));
    ASSERT_TRUE(send(220, "cc", 1, 3));
    EXPECT_TRUE(logged("MODBUSMASTER_POLL_GAUGE : BAD FORMAT"));
    ASSERT_TRUE(send(150, ""));
    EXPECT_TRUE(logged("processMessage UNKNOWN COMMAND 150 format \"\""));
    // Nothing above produced a reply of 110 or 120.
    ASSERT_TRUE(barrier());
    // The token limits the search to messages sent by this child.
    const QString token = ExtProcProtocol::fromChildToken(child().pid());
    for (const ReceivedRecord &record : scada.records())
        EXPECT_FALSE(record.token == token &&
                     (record.message.command() == 110 || record.message.command() == 120));
}

TEST_F(LinePoller, SerialSettingsCommandsAndImmediateQuit)
{
    openLine(5);
    // The baud rate and two further settings given here are read back with command 3, so the start
    // arguments and the query are checked against each other.
    ASSERT_TRUE(startPoller({QStringLiteral("d5"), QStringLiteral("b9600"), QStringLiteral("po"),
                             QStringLiteral("x2"), QStringLiteral("e7"), QStringLiteral("a3"),
                             QStringLiteral("M0"), QStringLiteral("k")}));
    ASSERT_TRUE(send(3, ""));
    ReceivedRecord r = answer(3);
    EXPECT_EQ(r.message.parameterAsInt32(0), 9600);
    EXPECT_EQ(r.message.parameterAsInt8(1), 2);
    EXPECT_EQ(r.message.parameterAsInt8(2), 2);
    ASSERT_TRUE(send(2, "icc", 38400, 0, 1));
    r = answer(2);
    EXPECT_EQ(r.message.parameterAsInt8(0), 1);
    // Asking again shows that the new values are in force and were not merely acknowledged: the
    // baud rate goes from 9600 to 38400 and parameter 1 from 2 to 0, as sent.
    ASSERT_TRUE(send(3, ""));
    r = answer(3);
    EXPECT_EQ(r.message.parameterAsInt32(0), 38400);
    EXPECT_EQ(r.message.parameterAsInt8(1), 0);
    ASSERT_TRUE(sendToChild(makeMessage(ExtProcProtocol::CommandQuit)));
    EXPECT_EQ(child().wait(10000), 0);
}

TEST_F(LinePoller, ImmediateQuitAndTheKeepaliveWatch)
{
    openLine(6);
    // Two lines, because the test runs two pollers one after the other, each on a port of its own.
    openLine(7);
    ASSERT_TRUE(scada.watchDebug(QStringLiteral("linepoller")));
    // "X": one turn, then an orderly quit.
    children.push_back(std::make_unique<TestProcess>());
    ASSERT_TRUE(child().start(unitBinDir() + QStringLiteral("/linepoller"),
                              {QStringLiteral("d6"), QStringLiteral("M0"), QStringLiteral("X")},
                              unit.environment()));
    EXPECT_EQ(child().wait(20000), 0);
    EXPECT_TRUE(logged("immediately quit flag set"));
    // Without "k" and without its parent's keepalives it leaves with -7; a keepalive from
    // another process does not hold it off.
    ASSERT_TRUE(startPoller({QStringLiteral("d7"), QStringLiteral("M0")}));
    // A pid one above the test's own cannot be the parent's, so this keepalive must be logged and
    // not counted.
    ASSERT_TRUE(sendToChild(keepaliveMessage(qint32(getpid()) + 1)));
    EXPECT_TRUE(logged("keepalive expected pid"));
    // An exit status keeps the low eight bits, so -7 is seen as 249. The wait has to be longer
    // than the poller's own keepalive limit.
    EXPECT_EQ(child().wait(30000), 256 - 7);
    EXPECT_TRUE(logged("no keepalive, aborting..."));
}

TEST_F(LinePoller, PortThatCannotBeOpenedEndsWithMinusOne)
{
    ASSERT_TRUE(scada.watchDebug(QStringLiteral("linepoller")));
    children.push_back(std::make_unique<TestProcess>());
    // No line was opened for port 9, so its device does not exist in the test's directory and the
    // start must fail.
    ASSERT_TRUE(child().start(unitBinDir() + QStringLiteral("/linepoller"), {QStringLiteral("d9")},
                              unit.environment()));
    // -1 cut to eight bits is 255.
    EXPECT_EQ(child().wait(20000), 255);
    EXPECT_TRUE(child().output().contains("*** failed to open port."));
}

} // namespace
