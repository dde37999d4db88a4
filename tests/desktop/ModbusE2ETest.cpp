// gaugedesk under Xvfb against the families unit of the MODBUS screens (modbus-desk-unit): its
// serial MODBUS master on port 0 (slot 8) reads a libmodbus RTU server on a socat pty at
// "dev/ttySP0" holding 3012.75 and 91.125 as big-endian floats in holding registers 0-3, and
// its MODBUS TCP server listens on a port of the test's. The slave type "bigfloats" is copied
// and saved to the unit; a register added to the unit's map is served to mbpoll; slave 1 of the
// copied type comes with gauge "1-1", which reads the server's pressure, and its registers are
// polled; and the TCP server's port monitor decodes mbpoll's requests and the answers. A
// screenshot after each step; both files of the saved type beside them.
#include "CardsUnit.h"
#include "DesktopHarness.h"
#include "LinkGaugeUnit.h"

#include <QtCore/QDirIterator>
#include <QtCore/QProcess>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace
{
constexpr float DevicePressure = 3012.75f;
constexpr float DeviceTemperature = 91.125f;
const QString CopiedType = QStringLiteral("COPY OF bigfloats");
const QString CopiedDescription = QStringLiteral("Copied bigfloats: pressure and temperature floats");

// The registers of a float, high word first.
std::pair<quint16, quint16> bigEndianRegisters(float value)
{
    quint32 bits;
    std::memcpy(&bits, &value, 4);
    return {quint16(bits >> 16), quint16(bits & 0xFFFF)};
}

// A tool's exit status (-1 when it did not end) and everything it wrote.
struct ToolOutput {
    int status = -1;
    QByteArray output;
};

ToolOutput runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    ToolOutput run;
    if (process.waitForFinished(20000) && process.exitStatus() == QProcess::NormalExit)
        run.status = process.exitCode();
    else
        process.kill();
    run.output = process.readAll();
    return run;
}

class ModbusScreens : public LinkEndToEnd
{
protected:
    void SetUp() override
    {
        LinkEndToEnd::SetUp();
        if (HasFatalFailure())
            return;
        if (!desk.startDisplay())
            GTEST_SKIP() << desk.reason().toStdString();
    }
    void TearDown() override { CardsUnit::stopScada(scada); }

    // The fixture, the device on its pty, the rack and scada with its MODBUS TCP server on a free port.
    void startModbusUnit()
    {
        ASSERT_TRUE(copyTree(QStringLiteral(FIXTURES_DIR "/modbus-desk-unit/root"),
                             root() + QStringLiteral("/root")));
        ASSERT_TRUE(device.start(root(), QStringLiteral("ttySP0"), QStringLiteral("device0")));
        QStringList arguments{
            device.peerPath(),        QStringLiteral("--slave"),     QStringLiteral("1"),
            QStringLiteral("--baud"), QStringLiteral("19200"),       QStringLiteral("--parity"),
            QStringLiteral("E"),      QStringLiteral("--registers"), QStringLiteral("8")};
        const auto p = bigEndianRegisters(DevicePressure);
        const auto t = bigEndianRegisters(DeviceTemperature);
        const quint16 registers[] = {p.first, p.second, t.first, t.second};
        for (int i = 0; i < 4; ++i)
            arguments << QStringLiteral("--set") << QStringLiteral("%1=%2").arg(i).arg(registers[i]);
        ASSERT_TRUE(deviceServer.start(QStringLiteral(RTU_SERVER_PATH), arguments, {}, -1,
                                       TestProcess::Capture::OutputOnly));
        ASSERT_TRUE(deviceServer.waitForLine("ready", 10000));
        ASSERT_TRUE(rack.start(unitBinDir() + QStringLiteral("/cardrack-sim"),
                               {QStringLiteral("--rack"), QStringLiteral(LINK_RACKS "/families.rack"),
                                QStringLiteral("--quiet")},
                               environment(), -1, TestProcess::Capture::Nothing));
        const long long up = testNowMs() + 15000;
        while (rackControl(root(), "status").rfind("ok", 0) != 0 && testNowMs() < up)
            ::usleep(50 * 1000);
        ASSERT_EQ(rackControl(root(), "status").rfind("ok", 0), 0u) << "the simulator did not come up";
        tcpPort = freeLinkPort();
        ASSERT_GT(tcpPort, 0);
        ASSERT_TRUE(scada.start(unitBinDir() + QStringLiteral("/scada"), {},
                                environment() << QStringLiteral("MODBUS_TCP_PORT=%1").arg(tcpPort), -1,
                                TestProcess::Capture::Nothing));
        const long long served = testNowMs() + 40000;
        while (testNowMs() < served) {
            if (link.connect(port) && link.identify(2000))
                return;
            link.close();
            ::usleep(100 * 1000);
        }
        FAIL() << "the unit did not answer on port " << port;
    }

    void shot(const QString &step) { EXPECT_FALSE(desk.screenshot(step).isEmpty()) << step.toStdString(); }
    // The map name of a view's row whose texts contain every part, waiting for it; empty when none came.
    QString row(const QString &view, const QStringList &parts, int timeoutMs = 20000) const
    {
        const long long deadline = testNowMs() + timeoutMs;
        do {
            for (const UiEntry &e : desk.uiMap()) {
                if (!e.name.startsWith(view + QLatin1Char('/')))
                    continue;
                bool all = true;
                for (const QString &part : parts)
                    all = all && e.text.contains(part);
                if (all)
                    return e.name;
            }
            ::usleep(100 * 1000);
        } while (testNowMs() < deadline);
        return QString();
    }
    QString rows(const QString &view) const
    {
        QStringList found;
        for (const UiEntry &e : desk.uiMap())
            if (e.name.startsWith(view + QLatin1Char('/')))
                found << e.text;
        return found.join(QLatin1Char('\n'));
    }
    // mbpoll on the unit's MODBUS TCP server: one read of holding registers (1-based as mbpoll takes them).
    ToolOutput mbpoll(const QString &type, int reg, int count = 1) const
    {
        return runTool(QStringLiteral("/usr/bin/mbpoll"),
                       {QStringLiteral("-m"), QStringLiteral("tcp"), QStringLiteral("-p"),
                        QString::number(tcpPort), QStringLiteral("-1"), QStringLiteral("-o"),
                        QStringLiteral("2"), QStringLiteral("-t"), type, QStringLiteral("-r"),
                        QString::number(reg), QStringLiteral("-c"), QString::number(count),
                        QStringLiteral("127.0.0.1")});
    }
    // The first file under the folder with the name (empty when there is none).
    static QString findFile(const QString &folder, const QString &name)
    {
        QDirIterator it(folder, {name}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        return it.hasNext() ? it.next() : QString();
    }
    // xmllint's canonical form of an XML file; empty when it cannot read it.
    static QByteArray canonical(const QString &path)
    {
        const ToolOutput run = runTool(QStringLiteral("xmllint"), {QStringLiteral("--c14n"), path});
        return run.status == 0 ? run.output : QByteArray();
    }

    SocatPair device;
    TestProcess deviceServer;
    TestProcess rack;
    RawLink link;
    int tcpPort = -1;
    DesktopHarness desk{QStringLiteral("gui_modbus_e2e")};
};
} // namespace

TEST_F(ModbusScreens, SlaveTypeMapSlaveGaugePollAndPortMonitor)
{
    ASSERT_NO_FATAL_FAILURE(startModbusUnit());
    ASSERT_TRUE(desk.seedIdentity(
        QStringLiteral("Ada Field"), QStringLiteral("Kestrova"), QStringLiteral("Crew"),
        {QStringLiteral("fieldUser"), QStringLiteral("advancedFunctions"), QStringLiteral("diagnostics"),
         QStringLiteral("control"), QStringLiteral("viewSystemTab"), QStringLiteral("viewData")}))
        << desk.reason().toStdString();
    ASSERT_TRUE(
        desk.startProgram({QStringLiteral("--autoconnect"), QStringLiteral("127.0.0.1")}, environment()));

    // System -> MODBUS slave types: the unit's library lists "bigfloats".
    ASSERT_TRUE(desk.clickUntil(QStringLiteral("tabs/System"), QStringLiteral("btnMODBUSSlaveTypes")))
        << desk.program().output().constData();
    ASSERT_TRUE(desk.clickUntil(QStringLiteral("btnMODBUSSlaveTypes"), QStringLiteral("treeTypes")));
    const QString listed = row(QStringLiteral("treeTypes"), {QStringLiteral("bigfloats")}, 90000);
    ASSERT_FALSE(listed.isEmpty()) << desk.program().output().constData();
    shot(QStringLiteral("slave-types"));

    // Copy it: the editor holds "COPY OF bigfloats" with the type's map and script; a new
    // description, SAVE uploads it and asks the unit to reload its library.
    ASSERT_TRUE(desk.click(listed));
    ASSERT_TRUE(desk.clickUntil(QStringLiteral("btnCopySlaveType"), QStringLiteral("txtName")));
    ASSERT_TRUE(desk.waitForText(QStringLiteral("txtName"), CopiedType));
    EXPECT_TRUE(
        desk.waitForText(QStringLiteral("lblMODBUSRegisterCount"), QStringLiteral("2 registers defined")));
    EXPECT_TRUE(desk.waitForText(QStringLiteral("lblStatus"), QStringLiteral("Status: OK")));
    ASSERT_TRUE(desk.typeInto(QStringLiteral("txtDescription"), CopiedDescription));
    shot(QStringLiteral("copied-type-editor"));
    ASSERT_TRUE(desk.click(QStringLiteral("btnSave")));
    ASSERT_TRUE(desk.waitGone(QStringLiteral("txtName"), 30000)) << desk.program().output().constData();
    shot(QStringLiteral("copied-type-saved"));

    // The unit's file and the desktop's local copy are the same document.
    const QString unitFile =
        root() + QStringLiteral("/root/config/slavetypes/") + CopiedType + QStringLiteral(".xml");
    const QString localFile = findFile(desk.home(), CopiedType + QStringLiteral(".xml"));
    ASSERT_TRUE(QFile::exists(unitFile));
    ASSERT_FALSE(localFile.isEmpty());
    EXPECT_TRUE(localFile.endsWith(QStringLiteral("/slavetypes/") + CopiedType + QStringLiteral(".xml")))
        << localFile.toStdString();
    QFile::copy(unitFile,
                desk.artifactsFolder() + QStringLiteral("/unit-") + CopiedType + QStringLiteral(".xml"));
    QFile::copy(localFile,
                desk.artifactsFolder() + QStringLiteral("/local-") + CopiedType + QStringLiteral(".xml"));
    const QByteArray unitDocument = canonical(unitFile);
    ASSERT_FALSE(unitDocument.isEmpty());
    EXPECT_EQ(unitDocument, canonical(localFile));
    EXPECT_TRUE(unitDocument.contains(CopiedDescription.toUtf8()));
    EXPECT_TRUE(unitDocument.contains("modbusReadFloatMultiple"));
    // The reloaded library lists it.
    const long long reloaded = testNowMs() + 20000;
    ClientRun types = client({QStringLiteral("call"), QStringLiteral("0x241B")});
    while (!types.output.contains(CopiedType.toUtf8()) && testNowMs() < reloaded) {
        ::usleep(300 * 1000);
        types = client({QStringLiteral("call"), QStringLiteral("0x241B")});
    }
    EXPECT_TRUE(types.output.contains(CopiedType.toUtf8())) << types.output.constData();
    ASSERT_TRUE(desk.closeWindow(QStringLiteral("MODBUS Slave Types"), QStringLiteral("treeTypes")));

    // System -> MODBUS map: the unit's map; holding register 40005 added and saved to the unit,
    // whose TCP server then serves it to mbpoll (an unmapped address before).
    const ToolOutput unmapped = mbpoll(QStringLiteral("4"), 5);
    EXPECT_NE(unmapped.status, 0) << unmapped.output.constData();
    ASSERT_TRUE(desk.clickUntil(QStringLiteral("btnMODBUSMap"), QStringLiteral("treeRegisters")));
    ASSERT_FALSE(row(QStringLiteral("treeRegisters"), {QStringLiteral("40003"), QStringLiteral("G1T")}, 90000)
                     .isEmpty())
        << desk.program().output().right(3000).constData();
    shot(QStringLiteral("unit-map"));
    ASSERT_TRUE(desk.clickUntil(QStringLiteral("btnAddRegister"), QStringLiteral("txtRegisterNumber")));
    ASSERT_TRUE(desk.choose(QStringLiteral("cmbClass"), QStringLiteral("Holding")));
    ASSERT_TRUE(desk.typeInto(QStringLiteral("txtRegisterNumber"), QStringLiteral("40005")));
    ASSERT_TRUE(desk.typeInto(QStringLiteral("txtName"), QStringLiteral("DESK5")));
    ASSERT_TRUE(desk.typeInto(QStringLiteral("txtDescription"), QStringLiteral("Added from the desk")));
    shot(QStringLiteral("add-register"));
    ASSERT_TRUE(desk.click(QStringLiteral("btnSave")));
    ASSERT_FALSE(
        row(QStringLiteral("treeRegisters"), {QStringLiteral("40005"), QStringLiteral("DESK5")}).isEmpty())
        << rows(QStringLiteral("treeRegisters")).toStdString();
    const UiEntry saveMap = desk.waitFor(QStringLiteral("btnSaveSettings"), 15000, [](const UiEntry &e) {
        return e.window == QLatin1String("widgetDialog");
    });
    ASSERT_TRUE(desk.clickEntry(saveMap, 1));
    // The editor says so once the unit serves the map.
    ASSERT_TRUE(desk.waitForText(QStringLiteral("promptText"),
                                 QStringLiteral("saved to the unit and is being served"), 60000));
    shot(QStringLiteral("map-saved"));
    ASSERT_TRUE(desk.click(QStringLiteral("promptButtonOk")));
    const long long served = testNowMs() + 60000;
    ToolOutput mapped = mbpoll(QStringLiteral("4"), 5);
    while (mapped.status != 0 && testNowMs() < served) {
        ::usleep(500 * 1000);
        mapped = mbpoll(QStringLiteral("4"), 5);
    }
    EXPECT_EQ(mapped.status, 0) << mapped.output.constData();
    EXPECT_TRUE(mapped.output.contains("[5]:")) << mapped.output.constData();
    QFile unitMap(root() + QStringLiteral("/root/config/modbus-map.xml"));
    ASSERT_TRUE(unitMap.open(QIODevice::ReadOnly));
    const QByteArray unitMapText = unitMap.readAll();
    EXPECT_TRUE(unitMapText.contains("<name>DESK5</name>") && unitMapText.contains("<name>G1P</name>"))
        << unitMapText.constData();
    ASSERT_TRUE(desk.closeWindow(QStringLiteral("MODBUS Map"), QStringLiteral("treeRegisters")));

    // The MODBUS master card's page -> Configuration -> Add slave: slave 1 of the copied type.
    ASSERT_TRUE(
        desk.clickUntil(QStringLiteral("tabs/MODBUS Master (port 1)"), QStringLiteral("btnConfiguration")));
    shot(QStringLiteral("master-page"));
    ASSERT_TRUE(desk.clickUntil(QStringLiteral("btnConfiguration"), QStringLiteral("btnAddSlave")));
    ASSERT_TRUE(desk.clickUntil(QStringLiteral("btnAddSlave"), QStringLiteral("cmbSlaveType")));
    ASSERT_TRUE(desk.typeInto(QStringLiteral("txtAddress"), QStringLiteral("1")));
    ASSERT_TRUE(desk.choose(QStringLiteral("cmbSlaveType"), QStringLiteral("Copied bigfloats")));
    shot(QStringLiteral("add-slave"));
    ASSERT_TRUE(desk.click(QStringLiteral("buttonBox/OK")));
    const QString slave = row(QStringLiteral("tableWidget"), {QStringLiteral("1 |")}, 30000);
    ASSERT_FALSE(slave.isEmpty()) << rows(QStringLiteral("tableWidget")).toStdString();
    shot(QStringLiteral("slave-added"));

    // Configure slave: the unit gave the new slave its first gauge; the type allows one.
    ASSERT_TRUE(desk.click(slave));
    ASSERT_TRUE(desk.clickUntil(QStringLiteral("btnConfigure"), QStringLiteral("btnAddGauge")));
    EXPECT_TRUE(desk.waitForText(QStringLiteral("lblSlaveTypeText"), CopiedDescription, 30000))
        << desk.program().output().right(3000).constData();
    EXPECT_FALSE(row(QStringLiteral("tableWidget"), {QStringLiteral("1 |")}, 30000).isEmpty());
    shot(QStringLiteral("slave-panel"));
    ASSERT_TRUE(desk.click(QStringLiteral("btnAddGauge")));
    EXPECT_TRUE(desk.waitForText(QStringLiteral("promptText"),
                                 QStringLiteral("You can't have more than 1 gauges on this slave.")));
    shot(QStringLiteral("too-many-gauges"));
    ASSERT_TRUE(desk.click(QStringLiteral("promptButtonOk")));
    ASSERT_TRUE(desk.waitGone(QStringLiteral("promptText")));

    // Back to the gauge list: gauge "1-1" reads the device's pressure.
    ASSERT_TRUE(desk.click(QStringLiteral("btnBack")));
    ASSERT_TRUE(desk.waitForText(QStringLiteral("btnConfiguration"), QStringLiteral("Gauge list")));
    ASSERT_TRUE(desk.click(QStringLiteral("btnConfiguration")));
    const QString gauge =
        row(QStringLiteral("table"), {QStringLiteral("1-1"), QStringLiteral("3012.75")}, 90000);
    EXPECT_FALSE(gauge.isEmpty()) << rows(QStringLiteral("table")).toStdString();
    shot(QStringLiteral("gauge-reading"));

    // Poll registers: both ticked registers of the slave read through the unit.
    ASSERT_TRUE(desk.click(row(QStringLiteral("tableWidget"), {QStringLiteral("1 |")})));
    ASSERT_TRUE(desk.clickUntil(QStringLiteral("btnPollRegisters"), QStringLiteral("treeRegisters")));
    for (const QString &name : {QStringLiteral("Pressure"), QStringLiteral("Temperature")}) {
        const UiEntry register_ = desk.waitFor(row(QStringLiteral("treeRegisters"), {name}));
        ASSERT_TRUE(desk.clickAt(register_.name, 10, register_.h / 2));
    }
    EXPECT_FALSE(
        row(QStringLiteral("treeRegisters"), {QStringLiteral("Pressure"), QStringLiteral("3012.75")}, 30000)
            .isEmpty())
        << rows(QStringLiteral("treeRegisters")).toStdString();
    EXPECT_FALSE(
        row(QStringLiteral("treeRegisters"), {QStringLiteral("Temperature"), QStringLiteral("91.125")}, 30000)
            .isEmpty())
        << rows(QStringLiteral("treeRegisters")).toStdString();
    shot(QStringLiteral("registers-polled"));
    ASSERT_TRUE(
        desk.closeWindow(QStringLiteral("Slave Type MODBUS Registers"), QStringLiteral("treeRegisters")));

    // System -> Modbus TCP -> Port monitor: mbpoll's reads of the unit's map, decoded.
    ASSERT_TRUE(desk.clickUntil(QStringLiteral("tabs/System"), QStringLiteral("tabsSetup")));
    ASSERT_TRUE(desk.clickUntil(QStringLiteral("tabsSetup/Modbus TCP"), QStringLiteral("btnSerialMonitor")));
    ASSERT_TRUE(desk.waitForText(QStringLiteral("btnSerialMonitor"), QStringLiteral("Port monitor")));
    shot(QStringLiteral("tcp-port-page"));
    ASSERT_TRUE(desk.clickUntil(QStringLiteral("btnSerialMonitor"), QStringLiteral("btnStopGo")));
    const auto decoded = [&](const QString &text) {
        return desk.waitForText(QStringLiteral("text"), text, 2000);
    };
    const long long monitored = testNowMs() + 30000;
    ToolOutput read;
    do {
        read = mbpoll(QStringLiteral("4:float"), 1, 2);
    } while (!decoded(QStringLiteral("count:4(16bit registers)")) && testNowMs() < monitored);
    EXPECT_EQ(read.status, 0) << read.output.constData();
    EXPECT_TRUE(decoded(QStringLiteral("=Read holding registers reg:40001(raw:0) count:4(16bit registers)")))
        << desk.waitFor(QStringLiteral("text")).text.toStdString();
    EXPECT_TRUE(decoded(QStringLiteral("=Read holding registers bytes:8(4 16bit registers)")));
    shot(QStringLiteral("tcp-port-monitor"));
}
