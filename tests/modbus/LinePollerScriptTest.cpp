// linepoller's slaves running their slave types' scripts, end to end: the process with the
// test as its parent, a libmodbus RTU server on a socat pseudo-terminal pair as the device
// behind the slave, scada's slave commands and the slaves' own reports.
#include "ModbusTestSupport.h"

#include "DynamicSettingsManager.h"
#include "MODBUSMasterSlaveType.h"

#include <cstring>

namespace
{

// Two registers of a float as a device of that byte/word-order mode holds them.
std::pair<quint16, quint16> floatRegisters(int mode, float value)
{
    // Taking the bytes from memory with memcpy makes the table below hold on a little-endian host.
    // For 1234.5f, which is 0x449A5000, m becomes 00 50 9A 44.
    unsigned char m[4];
    std::memcpy(m, &value, 4); // memory order, least significant byte first
    unsigned char w[4];
    // Bits 0 and 2 choose the layout and bit 1 is masked out, so modes 0 and 2 give the same
    // registers, as do 1 and 3, 4 and 6, 5 and 7. With 1234.5f the pairs are 0x449A 0x5000 (case
    // 0), 0x5000 0x449A (case 1), 0x9A44 0x0050 (case 4) and 0x0050 0x9A44 (default).
    switch (mode & 5) {
    case 0: // big-endian float
        w[0] = m[3], w[1] = m[2], w[2] = m[1], w[3] = m[0];
        break;
    case 1: // low word first, each word big-endian
        w[0] = m[1], w[1] = m[0], w[2] = m[3], w[3] = m[2];
        break;
    case 4: // high word first, bytes of each word swapped
        w[0] = m[2], w[1] = m[3], w[2] = m[0], w[3] = m[1];
        break;
    default: // memory order
        w[0] = m[0], w[1] = m[1], w[2] = m[2], w[3] = m[3];
        break;
    }
    // Each register is put together high byte first, the order in which Modbus sends a register's
    // two bytes, so w is the byte sequence on the wire.
    return {quint16((w[0] << 8) | w[1]), quint16((w[2] << 8) | w[3])};
}

// Builds the serialized type that addSlave sends. The two flags default to off, so a test of line
// data or line voltage has to switch them on itself.
QByteArray slaveType(const QString &script, const QString &settings = QString(), bool lineData = false,
                     bool lineVoltage = false)
{
    MODBUSMasterSlaveType type;
    type.setName(QStringLiteral("test device"));
    type.setScript(script);
    type.setDynamicSettingsDefinition(settings);
    type.setFlag(MODBUSMasterSlaveType::CanReadLineData, lineData);
    type.setFlag(MODBUSMasterSlaveType::CanSetLineVoltage, lineVoltage);
    return type.serialized();
}

// The script returns 0 before touching its outputs when the read fails. Each gauge takes four
// registers, two per float: index 0 reads from 40001 and index 1 from 40005, which is address 4 on
// the wire.
const char kTwoFloats[] = "int takeReadings() {\n"
                          "  double v[2];\n"
                          "  if (!modbusReadFloatMultiple(40001 + 4 * GAUGE_INDEX, 2, v)) return 0;\n"
                          "  PRESSURE = v[0];\n"
                          "  TEMPERATURE = v[1];\n"
                          "  return 1;\n"
                          "}\n";

// Puts a real device behind the poller: openLine makes the line, startServer answers at its far
// end, startPoller runs the child on the near end, and addSlave then gives it a script. Tests keep
// to that order, because a script may access the device as soon as its slave is added.
class LinePollerScript : public ModbusProcessFixture
{
protected:
    // The port number names both ends, so it must match the "d" argument given to the poller. The
    // returned path is the far end, meant for the server.
    QString openLine(int port)
    {
        pairs.push_back(std::make_unique<SocatPair>());
        EXPECT_TRUE(pairs.back()->start(unit.root(), QStringLiteral("ttySP%1").arg(port),
                                        QStringLiteral("slave%1").arg(port)));
        return pairs.back()->peerPath();
    }
    // The libmodbus RTU server at slave address 5 with 40 holding registers.
    bool startServer(const QString &device, const std::vector<std::pair<int, quint16>> &registers)
    {
        QStringList arguments{device,
                              QStringLiteral("--slave"),
                              QStringLiteral("5"),
                              QStringLiteral("--baud"),
                              QStringLiteral("19200"),
                              QStringLiteral("--parity"),
                              QStringLiteral("E"),
                              QStringLiteral("--registers"),
                              QStringLiteral("40")};
        // Register numbers are zero-based wire addresses here, while the scripts use 40001-based
        // ones: 40011 in a script is 10 in this list.
        for (const auto &r : registers)
            arguments << QStringLiteral("--set") << QStringLiteral("%1=%2").arg(r.first).arg(r.second);
        // Waiting for "ready" keeps the poller from sending a request before the server is
        // listening.
        return server.start(QStringLiteral(RTU_SERVER_PATH), arguments, {}, -1,
                            TestProcess::Capture::OutputOnly) &&
               server.waitForLine("ready", 10000);
    }
    bool startPoller(int port, int mode)
    {
        // The script errors are logged under this label and not under "linepoller", so it is
        // watched before the child starts.
        if (!scada.watchDebug(QStringLiteral("MODBUSSlave")))
            return false;
        if (!startChild(QStringLiteral("linepoller"),
                        {QStringLiteral("d%1").arg(port), QStringLiteral("M0"), QStringLiteral("k"),
                         QStringLiteral("e%1").arg(mode)},
                        "loop"))
            return false;
        // Message 150 is the child's start-up request for its slave list. Taking it here shows the
        // poller has got that far before a test sends commands.
        ReceivedRecord request;
        return reply(150, &request);
    }
    // An empty values block leaves the settings at the defaults of the type's definition. A true
    // result says the message was sent and the barrier passed, not that the slave was accepted;
    // tests check that through the log or a later reply.
    bool addSlave(int address, const QByteArray &type, const QByteArray &values = QByteArray())
    {
        Message message;
        return message.construct(140, "cBB", address, Message::Blob{type.constData(), int(type.size())},
                                 Message::Blob{values.constData(), int(values.size())}) &&
               sendToChild(message) && barrier();
    }
    template <typename... Args> bool send(int command, const char *format, Args... values)
    {
        Message message;
        return message.construct(command, format, values...) && sendToChild(message);
    }
    // A missing reply is recorded as a non-fatal failure, since a function with a return value
    // cannot use ASSERT. Callers therefore check the record's format before relying on its
    // parameters.
    ReceivedRecord answer(int command)
    {
        ReceivedRecord found;
        EXPECT_TRUE(reply(command, &found)) << command;
        return found;
    }
    bool logged(const QString &label, const QByteArray &text)
    {
        return scada.waitForDebugLine(label, text, 10000);
    }

    TestProcess server;
};

class LinePollerScriptModes : public LinePollerScript, public ::testing::WithParamInterface<int>
{
};

TEST_P(LinePollerScriptModes, PollReadsTwoFloatsOfTheDeviceInThePortsMode)
{
    const int mode = GetParam();
    // Gauge 1's pair at registers 4-7 (the script reads 40001 + 4 * gauge index).
    const auto pressure = floatRegisters(mode, 1234.5f);
    const auto temperature = floatRegisters(mode, -56.25f);
    // A port of its own for each mode, 10 to 17, keeps the device names of the instances apart.
    const QString device = openLine(10 + mode);
    ASSERT_TRUE(startServer(
        device,
        {{4, pressure.first}, {5, pressure.second}, {6, temperature.first}, {7, temperature.second}}));
    ASSERT_TRUE(startPoller(10 + mode, mode));
    ASSERT_TRUE(addSlave(5, slaveType(QString::fromLatin1(kTwoFloats))));
    ASSERT_TRUE(logged(QStringLiteral("linepoller"), "MODBUSMASTER_ADD_SLAVE : added slave"));

    // The gauge index sits in the high byte: 0x0100 asks for gauge 1, which the answer gives back
    // as a plain 1.
    ASSERT_TRUE(send(220, "cs", 5, 0x0100));
    const ReceivedRecord r = answer(220);
    // The two trailing floats are present after a successful script; a failed poll answers with
    // "cs" alone.
    ASSERT_STREQ(r.message.formatString(), "csff") << "mode " << mode;
    EXPECT_EQ(r.message.parameterAsInt8(0), 5);
    EXPECT_EQ(r.message.parameterAsInt16(1), 1);
    // Exact comparison is right here because 1234.5 and -56.25 have exact float representations,
    // so any difference means wrong byte order.
    EXPECT_EQ(r.message.parameterAsFloat(2), 1234.5f) << "mode " << mode;
    EXPECT_EQ(r.message.parameterAsFloat(3), -56.25f) << "mode " << mode;
    QByteArray line;
    ASSERT_TRUE(server.waitForLine("REQ", 5000, &line));
    // One request of four registers shows that both floats are fetched together, starting at 40001
    // + 4 * 1 = 40005.
    EXPECT_EQ(line, QByteArray("REQ fn=3 start=4 count=4"));
}

// The range excludes its end, giving modes 0 to 7.
INSTANTIATE_TEST_SUITE_P(EveryMode, LinePollerScriptModes, ::testing::Range(0, 8));

TEST_F(LinePollerScript, SettingsLineDataAndVoltageGoThroughTheScriptToTheDevice)
{
    // "count" names both a get and a set function and has the default 5, while "tag" has a set
    // function and no get function.
    const QString definition = QStringLiteral("count|Count||1|1|getCount|setCount|5\n"
                                              "tag|Tag||2|1||setTag|x|16\n");
    // The wire addresses behind these numbers are 10 for reading the count, 12 for writing it, 20
    // to 23 for the line data, 24 and 25 for the voltage, and from 30 one register per character
    // of the tag.
    const QString script = QStringLiteral(
        "int getCount(int current) { int v = 0; if (!modbusRead(40011, &v)) return -1; return v + current; "
        "}\n"
        "int setCount(int v) { return modbusWrite(40013, v); }\n"
        "int setTag(char *t) { int i = 0; while (t[i]) { if (!modbusWrite(40031 + i, t[i])) return 0; i++; "
        "}\n"
        "  return 1; }\n"
        "int readLineData() { double v[2]; if (!modbusReadFloatMultiple(40021, 2, v)) return 0;\n"
        "  LINE_VOLTAGE = v[0]; LINE_CURRENT = v[1]; return 1; }\n"
        "int setLineVoltage(double v) { return modbusWriteFloat(40025, v); }\n"
        "int takeReadings() { return 0; }\n");
    // Mode 7: registers carry plain 16-bit values and floats in memory byte order.
    const auto volts = floatRegisters(7, 23.5f);
    const auto amps = floatRegisters(7, 0.125f);
    const QString device = openLine(20);
    ASSERT_TRUE(startServer(
        device, {{10, 37}, {20, volts.first}, {21, volts.second}, {22, amps.first}, {23, amps.second}}));
    ASSERT_TRUE(startPoller(20, 7));

    // The get function's value comes back at once as the slave's settings.
    ASSERT_TRUE(addSlave(5, slaveType(script, definition, true, true)));
    // Nothing was sent to ask for this message: adding the slave alone runs getCount and reports
    // the result.
    ReceivedRecord r = answer(250);
    ASSERT_STREQ(r.message.formatString(), "cB");
    EXPECT_EQ(r.message.parameterAsInt8(0), 5);
    DynamicSettingsManager reported(definition, r.message.parameterAsByteArray(1));
    ASSERT_EQ(reported.settings().size(), 2);
    EXPECT_EQ(reported.settings()[0].intValue, 42); // register 10 plus the default 5
    QByteArray line;
    ASSERT_TRUE(server.waitForLine("REQ", 5000, &line));
    EXPECT_EQ(line, QByteArray("REQ fn=3 start=10 count=1"));

    ASSERT_TRUE(send(180, "c", 5));
    r = answer(180);
    ASSERT_STREQ(r.message.formatString(), "cff");
    EXPECT_EQ(r.message.parameterAsFloat(1), 23.5f);
    EXPECT_EQ(r.message.parameterAsFloat(2), 0.125f);

    ASSERT_TRUE(send(190, "cf", 5, 26.0f));
    r = answer(190);
    ASSERT_STREQ(r.message.formatString(), "cc");
    EXPECT_EQ(r.message.parameterAsInt8(1), 1);
    // 26.0f is 0x41D00000, so in memory order its registers are 0x0000 and 0xD041 and the expected
    // line ends in first=0.
    const auto written = floatRegisters(7, 26.0f);
    ASSERT_TRUE(server.waitForLine("WROTE", 5000, &line));
    EXPECT_EQ(line, QByteArray("WROTE start=24 count=2 first=") + QByteArray::number(written.first));

    // New values through the set functions: the text arrives with its quote and backslash.
    DynamicSettingsManager values(definition, QByteArray());
    values.settings()[0].intValue = 1000;
    values.settings()[1].stringValue = QStringLiteral("a\"\\");
    // The block is kept in a named variable because the Blob carries just a pointer and a length;
    // the bytes must live until the message is built.
    const QByteArray block = values.values();
    // The closing 31 is the caller's number for this request and returns as parameter 1 of the
    // answer.
    ASSERT_TRUE(send(240, "cBci", 5, Message::Blob{block.constData(), int(block.size())}, 0, 31));
    r = answer(240);
    EXPECT_EQ(r.message.parameterAsInt32(1), 31);
    EXPECT_EQ(r.message.parameterAsInt8(2), 1);
    // The order is part of the check: the count first, then the tag by character, with 97, 34 and
    // 92 being the codes of a, the quote and the backslash.
    for (const char *expected : {"WROTE start=12 count=1 first=1000", "WROTE start=30 count=1 first=97",
                                 "WROTE start=31 count=1 first=34", "WROTE start=32 count=1 first=92"}) {
        ASSERT_TRUE(server.waitForLine("WROTE", 5000, &line));
        EXPECT_EQ(line, QByteArray(expected));
    }

    // A write the device refuses fails the settings.
    values.settings()[1].stringValue = QString(12, QLatin1Char('z')); // registers 30-41, beyond 40
    // The server's registers end at 39, so the eleventh z, at register 40, is refused; setTag then
    // returns 0 and that becomes the result in the answer.
    const QByteArray refused = values.values();
    ASSERT_TRUE(send(240, "cBci", 5, Message::Blob{refused.constData(), int(refused.size())}, 0, 32));
    r = answer(240);
    EXPECT_EQ(r.message.parameterAsInt8(2), 0);
}

TEST_F(LinePollerScript, ALoopingScriptIsStoppedWhileKeepalivesAndOtherSlavesGoOn)
{
    const auto pressure = floatRegisters(3, 10.5f);
    const auto temperature = floatRegisters(3, 20.25f);
    const QString device = openLine(21);
    ASSERT_TRUE(startServer(
        device,
        {{0, pressure.first}, {1, pressure.second}, {2, temperature.first}, {3, temperature.second}}));
    ASSERT_TRUE(startPoller(21, 3));
    ASSERT_TRUE(addSlave(5, slaveType(QString::fromLatin1(kTwoFloats))));
    // This script loops without touching the bus, so the server needs no slave 6 and what ends the
    // poll is the stopping of the script.
    ASSERT_TRUE(addSlave(
        6, slaveType(QStringLiteral("int takeReadings() { int n = 0; while (1) { n++; } return 1; }\n"))));
    // A script whose top level never ends does not make a slave.
    ASSERT_TRUE(addSlave(7, slaveType(QStringLiteral("int n = 0;\nwhile (1) { n++; }\n"))));
    ASSERT_TRUE(logged(QStringLiteral("linepoller"), "initialization failed for slave"));

    ASSERT_TRUE(send(220, "cs", 6, 0));
    ReceivedRecord r = answer(220);
    ASSERT_STREQ(r.message.formatString(), "cs");
    EXPECT_EQ(r.message.parameterAsInt8(0), 6);
    EXPECT_TRUE(logged(QStringLiteral("MODBUSSlave"), "Error executing \"takeReadings()\""));
    // Passing the barrier after the stopped script shows the child still handles messages, before
    // slave 5 is polled as proof that it kept its own script.
    ASSERT_TRUE(barrier());
    ASSERT_TRUE(send(220, "cs", 5, 0));
    r = answer(220);
    ASSERT_STREQ(r.message.formatString(), "csff");
    EXPECT_EQ(r.message.parameterAsFloat(2), 10.5f);
    EXPECT_EQ(r.message.parameterAsFloat(3), 20.25f);
    // A poll of an unknown slave gives a log line and no reply, hence logged and not answer. It
    // also confirms that slave 7 was not kept after its failed start.
    ASSERT_TRUE(send(220, "cs", 7, 0));
    EXPECT_TRUE(logged(QStringLiteral("linepoller"), "g_pSlaveMap does not contain slave address 7"));
}

} // namespace
