// The whole unit's MODBUS side in a temporary root: scada starts netresponder, lineresponder
// and linepoller from its port files; linepoller asks scada for its slaves (150) and gets one
// 140 per slave; the slave runs its slave type's script against a libmodbus RTU server, its
// readings become the gauge's mnemonics and calculated records, scada feeds them to the
// register map, and mbpoll reads them over TCP and RTU. A client write of the pressure units
// comes back through scada into its register, and a killed netresponder comes back with the
// whole map.
#include "ModbusTestSupport.h"

#include "ChildProcesses.h"
#include "LinkTestSupport.h"
#include "MODBUSMasterSlaveType.h"

#include <QDate>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QtEndian>

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>

namespace
{

constexpr float Pressure = 1500.5f;
constexpr float Temperature = 80.25f;

// The device's registers of a float, low word first (the serial master's default mode 3).
std::pair<quint16, quint16> mode3Registers(float value)
{
    quint32 bits;
    std::memcpy(&bits, &value, 4);
    return {quint16(bits & 0xFFFF), quint16(bits >> 16)};
}

// The first value mbpoll printed ("[1]: \t1500.5"), empty when it printed none.
QByteArray firstValue(const QByteArray &output)
{
    for (const QByteArray &line : output.split('\n')) {
        const int colon = line.indexOf("]:");
        if (line.startsWith('[') && colon > 0)
            return line.mid(colon + 2).trimmed();
    }
    return QByteArray();
}

// The "Calc" records (type 5: pressure, temperature, status) read_gdf.py finds in a data file.
struct CalcRecord {
    quint32 time;
    float pressure;
    float temperature;
};

QList<CalcRecord> calcRecords(const QString &path)
{
    QList<CalcRecord> records;
    QProcess reader;
    reader.start(systemPython(), {QStringLiteral(READ_GDF_SCRIPT), QStringLiteral("--file"), path});
    if (!reader.waitForFinished(30000) || reader.exitCode() != 0)
        return records;
    for (const QByteArray &line : reader.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        if (words.size() != 4 || words[0] != "record" || words[2] != "5")
            continue;
        const QByteArray bytes = QByteArray::fromHex(words[3]);
        if (bytes.size() >= 8)
            records.append({words[1].toUInt(), qFromLittleEndian<float>(bytes.constData()),
                            qFromLittleEndian<float>(bytes.constData() + 4)});
    }
    return records;
}

class ModbusUnit : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(unit.start());
        unit.enterEnvironment();
        const QString root = unit.root();
        for (const char *folder : {"/sys/fsl_otp", "/root/config/slavetypes", "/root/data"})
            ASSERT_TRUE(QDir().mkpath(root + QLatin1String(folder)));
        ASSERT_TRUE(writeFile(root + QStringLiteral("/sys/fsl_otp/HW_OCOTP_CUST1"), "0x00000064\n"));
        tcpPort = freeTcpPort();
        ASSERT_GT(tcpPort, 0);

        // The slave type: two floats per gauge from the device's holding registers.
        MODBUSMasterSlaveType type;
        type.setName(QStringLiteral("gaugehub"));
        type.setMaxGaugeCount(1);
        type.setScript(
            QStringLiteral("int takeReadings() {\n"
                           "  double v[2];\n"
                           "  if (!modbusReadFloatMultiple(40001 + 4 * GAUGE_INDEX, 2, v)) return 0;\n"
                           "  PRESSURE = v[0];\n"
                           "  TEMPERATURE = v[1];\n"
                           "  return 1;\n"
                           "}\n"));
        ASSERT_TRUE(
            writeFile(root + QStringLiteral("/root/config/slavetypes/gaugehub.xml"), type.serialized()));
        // The serial master's card (slot port 1 + 8) with one slave.
        ASSERT_TRUE(writeFile(root + QStringLiteral("/root/config/system.xml"),
                              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>"
                              "<expansionCard slot=\"9\" type=\"modbus-master-driver\">"
                              "<slave address=\"5\" slave_type=\"gaugehub\"/></expansionCard>"
                              "<MODBUSManager/></root>\n"));
        ASSERT_TRUE(writeConfig("modbus-port-tcp.xml",
                                "<process><type>TCP</type><endian-mode>3</endian-mode></process>"));
        ASSERT_TRUE(writeConfig("modbus-port-serial1.xml",
                                "<process><type>linepoller</type><port>1</port><port-type>RS232</port-type>"
                                "<baud>19200</baud><parity>even</parity></process>"));
        ASSERT_TRUE(writeConfig("modbus-port-serial2.xml",
                                "<process><type>RTU</type><port>2</port><port-type>RS232</port-type>"
                                "<baud>38400</baud><parity>even</parity><slave-address>1</slave-address>"
                                "<endian-mode>3</endian-mode></process>"));
        // Serial port 0's file names an RTU slave but is disabled: nothing starts until a
        // desktop enables it and asks for a restart.
        ASSERT_TRUE(writeConfig("modbus-port-serial0.xml", portZero(false)));
        // An ASCII slave on port 4 (port 3 is the access panel's).
        ASSERT_TRUE(writeConfig("modbus-port-serial4.xml",
                                "<process><type>ASCII</type><port>4</port><port-type>RS232</port-type>"
                                "<baud>19200</baud><parity>even</parity><slave-address>1</slave-address>"
                                "<endian-mode>3</endian-mode></process>"));
        ASSERT_TRUE(writeConfig("modbus-map.xml",
                                "<map>"
                                "<reg><name>P</name><class>1</class><start>40001</start><end>40002</end>"
                                "<type>3</type><mnemonic>G1P</mnemonic></reg>"
                                "<reg><name>T</name><class>1</class><start>40003</start><end>40004</end>"
                                "<type>3</type><mnemonic>G1T</mnemonic></reg>"
                                "<reg><name>U</name><class>1</class><start>40011</start><end>40011</end>"
                                "<type>1</type><mnemonic>HDPressureUnits</mnemonic></reg>"
                                "</map>"));

        // The device behind the serial master, and the line of the serial slave.
        ASSERT_TRUE(device.start(root, QStringLiteral("ttySP1"), QStringLiteral("device1")));
        ASSERT_TRUE(line.start(root, QStringLiteral("ttySP2"), QStringLiteral("master2")));
        ASSERT_TRUE(asciiLine.start(root, QStringLiteral("ttySP4"), QStringLiteral("master4")));
        ASSERT_TRUE(zeroLine.start(root, QStringLiteral("ttySP0"), QStringLiteral("master0")));
        const auto p = mode3Registers(Pressure);
        const auto t = mode3Registers(Temperature);
        ASSERT_TRUE(
            server.start(QStringLiteral(RTU_SERVER_PATH),
                         {device.peerPath(), QStringLiteral("--slave"), QStringLiteral("5"),
                          QStringLiteral("--baud"), QStringLiteral("19200"), QStringLiteral("--parity"),
                          QStringLiteral("E"), QStringLiteral("--registers"), QStringLiteral("8"),
                          QStringLiteral("--set"), QStringLiteral("0=%1").arg(p.first),
                          QStringLiteral("--set"), QStringLiteral("1=%1").arg(p.second),
                          QStringLiteral("--set"), QStringLiteral("2=%1").arg(t.first),
                          QStringLiteral("--set"), QStringLiteral("3=%1").arg(t.second)},
                         {}, -1, TestProcess::Capture::OutputOnly));
        ASSERT_TRUE(server.waitForLine("ready", 10000));

        // The card's and linepoller's lines, watched before either starts.
        ASSERT_TRUE(watch.join(QStringLiteral("modbusunit")));
        ASSERT_TRUE(watch.watchDebug(QStringLiteral("MODBUSMaster")));
        ASSERT_TRUE(watch.watchDebug(QStringLiteral("linepoller")));
        ASSERT_TRUE(watch.watchDebug(QStringLiteral("MODBUSManager")));

        ASSERT_TRUE(scada.start(unitBinDir() + QStringLiteral("/scada"), {},
                                unit.environment() << QStringLiteral("MODBUS_TCP_PORT=%1").arg(tcpPort), -1,
                                TestProcess::Capture::Nothing));
    }
    void TearDown() override
    {
        // scada's port programs quit with it (netresponder gives back its segment).
        QList<pid_t> programs;
        for (const char *name : {"netresponder", "lineresponder", "linepoller"})
            programs << childrenOf(scada.pid(), name);
        if (scada.running()) {
            scada.signal(SIGINT);
            if (scada.wait(15000) < 0)
                scada.signal(SIGKILL);
        }
        for (pid_t pid : programs) {
            const long long deadline = testNowMs() + 10000;
            while (running(pid) && testNowMs() < deadline)
                ::usleep(20000);
            if (running(pid))
                ::kill(pid, SIGKILL);
        }
    }
    static bool running(pid_t pid)
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        return stat.open(QIODevice::ReadOnly) && !stat.readAll().contains(") Z ");
    }

    static QByteArray portZero(bool enabled)
    {
        return QByteArray("<process><enabled>") + (enabled ? "1" : "0") +
               "</enabled><type>RTU</type><port>0</port><port-type>RS232</port-type><baud>38400</baud>"
               "<parity>e</parity><slave-address>1</slave-address><endian-mode>3</endian-mode></process>";
    }
    // A desktop connection once the unit answers on its link port.
    bool connectLink(RawLink &link, int timeoutMs)
    {
        return link.connectWhenReady(unit.linkPort(), timeoutMs, [this] { watch.poll(100000); });
    }
    bool writeConfig(const char *name, const QByteArray &text)
    {
        return writeFile(unit.root() + QStringLiteral("/root/config/") + QLatin1String(name), text);
    }
    ToolRun mbpollTcp(const QStringList &arguments, const QStringList &values = {})
    {
        QStringList all{QStringLiteral("-m"),     QStringLiteral("tcp"), QStringLiteral("-p"),
                        QString::number(tcpPort), QStringLiteral("-1"),  QStringLiteral("-o"),
                        QStringLiteral("1")};
        all << arguments << QStringLiteral("127.0.0.1") << values;
        return runTool(QStringLiteral("/usr/bin/mbpoll"), all);
    }
    ToolRun mbpollRtu(const QStringList &arguments, const QString &path = QString())
    {
        QStringList all{QStringLiteral("-m"),    QStringLiteral("rtu"), QStringLiteral("-b"),
                        QStringLiteral("38400"), QStringLiteral("-P"),  QStringLiteral("even"),
                        QStringLiteral("-1"),    QStringLiteral("-o"),  QStringLiteral("1"),
                        QStringLiteral("-a"),    QStringLiteral("1")};
        all << arguments << (path.isEmpty() ? line.peerPath() : path);
        return runTool(QStringLiteral("/usr/bin/mbpoll"), all);
    }
    // Reads the float at a holding register (mbpoll's 1-based number) until it matches.
    bool waitForFloat(bool tcp, int reg, float expected, int deadlineMs, QByteArray *last)
    {
        const QStringList arguments{QStringLiteral("-t"), QStringLiteral("4:float"), QStringLiteral("-r"),
                                    QString::number(reg)};
        const long long deadline = testNowMs() + deadlineMs;
        while (testNowMs() < deadline) {
            const ToolRun run = tcp ? mbpollTcp(arguments) : mbpollRtu(arguments);
            *last = run.output;
            bool ok = false;
            const float value = firstValue(run.output).toFloat(&ok);
            if (run.status == 0 && ok && std::fabs(value - expected) <= std::fabs(expected) * 1e-6f)
                return true;
            watch.poll(200000); // mbpoll is an outside program: nothing to wait on but its answer
        }
        return false;
    }

    // The calculated-data file of the gauge behind slave 5 on the card in slot 9.
    QStringList calcFiles() const
    {
        QStringList found;
        QDirIterator it(unit.root() + QStringLiteral("/root/data"), {QStringLiteral("calcData.gdf")},
                        QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            found << it.next();
        return found;
    }
    // The debug lines of a label received so far that contain text.
    int debugLines(const QString &label, const QByteArray &text)
    {
        for (int round = 0; round < 5; ++round)
            watch.poll(50000);
        int count = 0;
        for (const ReceivedRecord &record : watch.records())
            if (record.token == QStringLiteral("DTT_") + label && record.payload.contains(text))
                ++count;
        return count;
    }

    // As debugLines, polling until one arrives or ten seconds passed.
    int debugLinesSoon(const QString &label, const QByteArray &text)
    {
        int count = 0;
        for (const long long deadline = testNowMs() + 10000; count == 0 && testNowMs() < deadline;)
            count = debugLines(label, text);
        return count;
    }

    TestUnit unit;
    int tcpPort = -1;
    SocatPair device;
    SocatPair line;
    SocatPair asciiLine;
    SocatPair zeroLine;
    TestBusClient watch;
    TestProcess server;
    TestProcess scada;
};

TEST_F(ModbusUnit, GaugeBehindTheSerialMasterReachesTheServersAndAUnitsWriteComesBack)
{
    QByteArray output;
    ASSERT_TRUE(waitForFloat(true, 1, Pressure, 45000, &output)) << output.constData();
    ASSERT_TRUE(waitForFloat(true, 3, Temperature, 10000, &output)) << output.constData();
    // The serial slave serves the same map.
    ASSERT_TRUE(waitForFloat(false, 1, Pressure, 10000, &output)) << output.constData();
    // So does the ASCII one, to a master of the test's own.
    AsciiMaster ascii;
    QString asciiError;
    ASSERT_TRUE(ascii.open(asciiLine.peerPath(), &asciiError)) << asciiError.toStdString();
    const auto p = mode3Registers(Pressure);
    const auto t = mode3Registers(Temperature);
    const QList<quint16> floats{p.first, p.second, t.first, t.second};
    QList<quint16> words;
    int exception = 0;
    for (const long long asciiDeadline = testNowMs() + 20000; testNowMs() < asciiDeadline;) {
        if (ascii.readHolding(1, 0, 4, &words, &exception, 2000, &asciiError) && words == floats)
            break;
        watch.poll(100000);
    }
    EXPECT_EQ(words, floats) << asciiError.toStdString() << " exception " << exception;

    // linepoller asked for its slaves (150) and the card answered each request with one 140
    // for its one slave, which linepoller made: the card logs the request and each 140 it
    // sends, linepoller the slave it made from it.
    const int requests = debugLines(QStringLiteral("MODBUSMaster"), "slave list requested: 1 slave(s)");
    EXPECT_GE(requests, 1);
    EXPECT_EQ(debugLines(QStringLiteral("MODBUSMaster"), "sending slave"), requests);
    EXPECT_EQ(debugLines(QStringLiteral("MODBUSMaster"), "sending slave 5:gaugehub"), requests);
    EXPECT_EQ(debugLines(QStringLiteral("linepoller"), "MODBUSMASTER_ADD_SLAVE : added slave"), requests);
    EXPECT_EQ(debugLines(QStringLiteral("linepoller"), "at address 5, type gaugehub"), requests);

    // The gauge's readings are written as calculated records of its day file.
    QList<CalcRecord> records;
    QStringList files;
    const long long calcDeadline = testNowMs() + 30000;
    while (testNowMs() < calcDeadline) {
        files = calcFiles();
        records = files.size() == 1 ? calcRecords(files.front()) : QList<CalcRecord>();
        if (!records.isEmpty())
            break;
        ::usleep(200000); // records reach the file in the data file's flush blocks
    }
    ASSERT_EQ(files.size(), 1) << files.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(files.front().endsWith(QStringLiteral("/gauges/") +
                                       QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")) +
                                       QStringLiteral("/slt9_adr5/calcData.gdf")))
        << files.front().toStdString();
    ASSERT_FALSE(records.isEmpty());
    for (const CalcRecord &record : records) {
        EXPECT_FLOAT_EQ(record.pressure, Pressure);
        EXPECT_FLOAT_EQ(record.temperature, Temperature);
        EXPECT_GT(record.time, 1700000000u);
    }

    // A client sets the units of the historical pressure registers: the write goes to scada,
    // which takes it as HDPressureUnits and feeds that back into its register; the live
    // pressure keeps its psi.
    ToolRun run =
        mbpollTcp({QStringLiteral("-t"), QStringLiteral("4"), QStringLiteral("-r"), QStringLiteral("9971")},
                  {QStringLiteral("1")});
    ASSERT_EQ(run.status, 0) << run.output.constData();
    const long long deadline = testNowMs() + 20000;
    do {
        run = mbpollTcp(
            {QStringLiteral("-t"), QStringLiteral("4"), QStringLiteral("-r"), QStringLiteral("11")});
    } while (firstValue(run.output) != "1" && testNowMs() < deadline && ::usleep(200000) == 0);
    EXPECT_EQ(firstValue(run.output), QByteArray("1")) << run.output.constData();
    ASSERT_TRUE(waitForFloat(true, 1, Pressure, 5000, &output)) << output.constData();
    EXPECT_TRUE(ascii.readHolding(1, 10, 1, &words, &exception, 2000, &asciiError))
        << asciiError.toStdString();
    EXPECT_EQ(words, QList<quint16>{1});
    // A register outside the map: the slave's exception, over ASCII as well.
    EXPECT_FALSE(ascii.readHolding(1, 100, 2, &words, &exception, 2000, &asciiError));
    EXPECT_EQ(exception, 2) << asciiError.toStdString();
}

TEST_F(ModbusUnit, AKilledNetresponderComesBackWithTheWholeMap)
{
    QByteArray output;
    ASSERT_TRUE(waitForFloat(true, 1, Pressure, 45000, &output)) << output.constData();
    const QList<pid_t> first = childrenOf(scada.pid(), "netresponder");
    ASSERT_EQ(first.size(), 1);
    ASSERT_EQ(::kill(first.front(), SIGKILL), 0);

    // scada relaunches it after its relaunch delay and feeds it the map again.
    const long long deadline = testNowMs() + 50000;
    QList<pid_t> second;
    while (testNowMs() < deadline) {
        second = childrenOf(scada.pid(), "netresponder");
        if (!second.isEmpty() && second.front() != first.front())
            break;
        ::usleep(100000);
    }
    ASSERT_EQ(second.size(), 1);
    ASSERT_NE(second.front(), first.front());
    ASSERT_TRUE(waitForFloat(true, 1, Pressure, 20000, &output)) << output.constData();
    ASSERT_TRUE(waitForFloat(true, 3, Temperature, 5000, &output)) << output.constData();
}

// Desktop restarts of port processes: a map changed on disk is served after a restart of the
// TCP server (-1), and a port enabled after start-up starts at its restart.
TEST_F(ModbusUnit, PortRestartsReadTheMapAgainAndStartANewlyEnabledPort)
{
    QByteArray output;
    ASSERT_TRUE(waitForFloat(true, 1, Pressure, 45000, &output)) << output.constData();
    RawLink link;
    ASSERT_TRUE(connectLink(link, 30000));

    // Register 40021 added, the temperature at 40003 removed.
    ASSERT_TRUE(writeConfig("modbus-map.xml",
                            "<map>"
                            "<reg><name>P</name><class>1</class><start>40001</start><end>40002</end>"
                            "<type>3</type><mnemonic>G1P</mnemonic></reg>"
                            "<reg><name>U</name><class>1</class><start>40011</start><end>40011</end>"
                            "<type>1</type><mnemonic>HDPressureUnits</mnemonic></reg>"
                            "<reg><name>N</name><class>1</class><start>40021</start><end>40022</end>"
                            "<type>3</type><mnemonic>G1P</mnemonic></reg>"
                            "</map>"));
    ASSERT_TRUE(link.send(0x1520, "i", -1));
    ASSERT_TRUE(waitForFloat(true, 21, Pressure, 30000, &output)) << output.constData();
    ToolRun removed =
        mbpollTcp({QStringLiteral("-t"), QStringLiteral("4"), QStringLiteral("-r"), QStringLiteral("3")});
    EXPECT_TRUE(removed.output.contains("Illegal data address")) << removed.output.constData();
    // The serial slave, not restarted, was sent the new definitions too.
    ASSERT_TRUE(waitForFloat(false, 21, Pressure, 20000, &output)) << output.constData();

    // A broken map file keeps the served map, and the desktop hears of the failed restart.
    ASSERT_TRUE(writeConfig("modbus-map.xml", "<map><reg><name>P</name>"));
    Message failed;
    ASSERT_TRUE(link.request(&failed, 10000, 0x1520, "i", -1));
    EXPECT_STREQ(failed.formatString(), "");
    EXPECT_GE(debugLinesSoon(QStringLiteral("MODBUSManager"), "not loaded; the map stays"), 1);
    ASSERT_TRUE(waitForFloat(true, 21, Pressure, 30000, &output)) << output.constData();

    // Port 0 was disabled at start-up: enabling its file and restarting it starts its slave.
    EXPECT_TRUE(firstValue(mbpollRtu({QStringLiteral("-t"), QStringLiteral("4:float"), QStringLiteral("-r"),
                                      QStringLiteral("1")},
                                     zeroLine.peerPath())
                               .output)
                    .isEmpty());
    ASSERT_TRUE(writeConfig("modbus-port-serial0.xml", portZero(true)));
    ASSERT_TRUE(link.send(0x1520, "i", 0));
    bool served = false;
    for (const long long deadline = testNowMs() + 30000; !served && testNowMs() < deadline;) {
        const ToolRun run = mbpollRtu(
            {QStringLiteral("-t"), QStringLiteral("4:float"), QStringLiteral("-r"), QStringLiteral("1")},
            zeroLine.peerPath());
        served = run.status == 0 && firstValue(run.output).toFloat() == Pressure;
        output = run.output;
        if (!served)
            watch.poll(200000);
    }
    EXPECT_TRUE(served) << output.constData();

    // A port without a file, and a number outside the ports: the bare refusal.
    Message reply;
    ASSERT_TRUE(link.request(&reply, 10000, 0x1520, "i", 5));
    EXPECT_STREQ(reply.formatString(), "");
    ASSERT_TRUE(link.request(&reply, 10000, 0x1520, "i", 7));
    EXPECT_STREQ(reply.formatString(), "");
}

// A map file beyond what the unit takes is refused whole: the restart is answered as failed and
// the served map stays. A register numbered outside its class is left out, never served at the
// register its number wraps to (105557 would be 40021).
TEST_F(ModbusUnit, AMapTheUnitCannotBearIsRefusedAndARegisterOutsideItsClassIsNotServed)
{
    QByteArray output;
    ASSERT_TRUE(waitForFloat(true, 1, Pressure, 45000, &output)) << output.constData();
    RawLink link;
    ASSERT_TRUE(connectLink(link, 30000));

    const QByteArray oneRegister = "<reg><name>P</name><class>1</class><start>40001</start><end>40002</end>"
                                   "<type>3</type><mnemonic>G1P</mnemonic></reg>";
    QByteArray manyRegisters = "<map>";
    for (int i = 0; i <= 20000; ++i)
        manyRegisters +=
            "<reg><name>R" + QByteArray::number(i) + "</name><class>1</class><start>40001</start></reg>";
    manyRegisters += "</map>";
    const struct {
        const char *what;
        QByteArray map;
        const char *logged;
    } refused[] = {
        {"over 8 MiB", "<map>" + oneRegister + "</map><!--" + QByteArray(8 * 1024 * 1024, 'x') + "-->",
         "more than 8388608; not loaded"},
        {"over 20,000 registers", manyRegisters, "more than 20000 registers"},
        {"broken", "<map>" + oneRegister + "<reg><name>Q", "not loaded"},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(writeConfig("modbus-map.xml", c.map));
        Message reply;
        ASSERT_TRUE(link.request(&reply, 30000, 0x1520, "i", -1));
        EXPECT_STREQ(reply.formatString(), ""); // "could not restart"
        EXPECT_GE(debugLinesSoon(QStringLiteral("MODBUSManager"), c.logged), 1);
        ASSERT_TRUE(waitForFloat(true, 3, Temperature, 10000, &output)) << output.constData();
    }

    // Far's 105557 wraps to 40021 in the servers' 16 bits: it is named and left out.
    ASSERT_TRUE(writeConfig("modbus-map.xml",
                            "<map>" + oneRegister +
                                "<reg><name>Far</name><class>1</class><start>105557</start><end>105558</end>"
                                "<type>3</type><mnemonic>G1P</mnemonic></reg>"
                                "<reg><name>N</name><class>1</class><start>40031</start><end>40032</end>"
                                "<type>3</type><mnemonic>G1P</mnemonic></reg></map>"));
    ASSERT_TRUE(link.send(0x1520, "i", -1));
    ASSERT_TRUE(waitForFloat(true, 31, Pressure, 30000, &output)) << output.constData();
    EXPECT_GE(
        debugLinesSoon(QStringLiteral("MODBUSManager"),
                       "Register \"Far\" at 105557-105558 lies outside the holding registers (40001-49999). "
                       "Not served."),
        1);
    const ToolRun aliased = mbpollTcp(
        {QStringLiteral("-t"), QStringLiteral("4:float"), QStringLiteral("-r"), QStringLiteral("21")});
    EXPECT_TRUE(aliased.output.contains("Illegal data address")) << aliased.output.constData();
    ASSERT_TRUE(waitForFloat(true, 1, Pressure, 10000, &output)) << output.constData();
}

} // namespace
