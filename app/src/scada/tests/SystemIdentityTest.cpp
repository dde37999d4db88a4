// The unit's identity and switches: serial number sources and the missing-serial exit, the
// options file, the version file, the SNMP switches and the low-memory quit on /proc fixtures.
#include "System.h"

#include "Clock.h"
#include "DebugText.h"
#include "StagedFile.h"
#include "SystemActions.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdlib>
#include <ostream>

#include <sys/wait.h>
#include <unistd.h>

namespace
{

QStringList g_debugLines; // System's debug lines and Qt's debug output of the running test

void echoDebugLine(const QString &label, const QByteArray &text)
{
    if (label == QLatin1String("System"))
        g_debugLines << QString::fromLatin1(text);
}

void collectQtMessage(QtMsgType, const QMessageLogContext &, const QString &text)
{
    g_debugLines << text;
}

// A System with its members only, in a temporary unit root with /proc fixtures.
class SystemIdentityTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(proc.isValid());
        setenv("SCADA_ROOT", QFile::encodeName(root.path()).constData(), 1);
        setenv("SCADA_PROC_ROOT", QFile::encodeName(proc.path()).constData(), 1);
        g_quit = false;
        g_debugLines.clear();
        DebugText::setEchoFunction(echoDebugLine);
        DebugText::setLocalEcho(true);
        previousHandler = qInstallMessageHandler(collectQtMessage);

        SystemEnvironment environment;
        environment.clock = &clock;
        environment.publish = [](const QString &, const QByteArray &payload) { return int(payload.size()); };
        environment.startUp = false;
        system = new System(environment);
        g_debugLines.clear(); // only what the test itself causes
    }

    void TearDown() override
    {
        delete system;
        qInstallMessageHandler(previousHandler);
        DebugText::setLocalEcho(false);
        DebugText::setEchoFunction(nullptr);
        unsetenv("SCADA_ROOT");
        unsetenv("SCADA_PROC_ROOT");
        g_quit = false;
    }

    QString machinePath(const QString &unitPath) const { return root.path() + unitPath; }

    void writeUnitFile(const QString &unitPath, const QByteArray &bytes)
    {
        const QString path = machinePath(unitPath);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    QByteArray readUnitFile(const QString &unitPath) const
    {
        QFile file(machinePath(unitPath));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    void writeMeminfo(qint64 memFree, qint64 buffers, qint64 cached, qint64 swapCached)
    {
        QFile file(proc.path() + QStringLiteral("/meminfo"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(
            QStringLiteral("MemTotal:        2048000 kB\nMemFree:         %1 kB\nMemAvailable:    99999 kB\n"
                           "Buffers:         %2 kB\nCached:          %3 kB\nSwapCached:      %4 kB\n"
                           "Active:          12 kB\n")
                .arg(memFree)
                .arg(buffers)
                .arg(cached)
                .arg(swapCached)
                .toLatin1());
    }

    QTemporaryDir root;
    QTemporaryDir proc;
    ManualClock clock{QDateTime(QDate(2024, 3, 5), QTime(10, 0))};
    System *system = nullptr;
    QtMessageHandler previousHandler = nullptr;
};

// ---- Serial number ---------------------------------------------------------------------------

struct SerialCase {
    const char *name;
    const char *fuseWord1; // null: no such file
    const char *fuseWord0;
    const char *configuration;
    bool found;
    const char *serialNumber;
    const char *message; // the Qt debug line, "" for none
};

void PrintTo(const SerialCase &c, std::ostream *out)
{
    *out << c.name;
}

class SerialNumberSources : public SystemIdentityTest, public ::testing::WithParamInterface<SerialCase>
{
};

TEST_P(SerialNumberSources, FirstSourceThatGivesOneWins)
{
    const SerialCase &c = GetParam();
    if (c.fuseWord1)
        writeUnitFile(QStringLiteral("/sys/fsl_otp/HW_OCOTP_CUST1"), c.fuseWord1);
    if (c.fuseWord0)
        writeUnitFile(QStringLiteral("/sys/fsl_otp/HW_OCOTP_CUST0"), c.fuseWord0);
    if (c.configuration)
        writeUnitFile(QStringLiteral("/root/config/system.xml"), c.configuration);

    EXPECT_EQ(system->loadSerialNumber(), c.found);
    EXPECT_EQ(system->serialNumber(), QLatin1String(c.serialNumber));
    if (*c.message) {
        EXPECT_TRUE(g_debugLines.contains(QLatin1String(c.message))) << g_debugLines.join('\n').toStdString();
    } else {
        EXPECT_TRUE(g_debugLines.filter(QStringLiteral("serial number")).isEmpty())
            << g_debugLines.join('\n').toStdString();
    }
}

const char configurationWithSerial[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>\n"
    "    <systemID>4</systemID>\n    <serialNumber>  SN-77  </serialNumber>\n"
    "    <serialNumber>second</serialNumber>\n</root>\n";

INSTANTIATE_TEST_SUITE_P(
    Table, SerialNumberSources,
    ::testing::Values(
        SerialCase{"FuseWord1", "0x00000064\n", "0x00000001", configurationWithSerial, true, "300", ""},
        SerialCase{"FuseWord1Large", "0xffffffff", nullptr, nullptr, true, "4294967495", ""},
        SerialCase{"UpperCaseXFallsToWord0", "0X00000064", "0x0000000a\n", configurationWithSerial, true,
                   "210", "Loaded serial number 210 from OTP memory."},
        SerialCase{"ZeroWord1FallsToWord0", "0x00000000", "0x00000000", nullptr, true, "200",
                   "Loaded serial number 200 from OTP memory."},
        SerialCase{"Word0NotANumberIsZero", nullptr, "0xzz", nullptr, true, "200",
                   "Loaded serial number 200 from OTP memory."},
        SerialCase{"ConfigurationTrimmed", "0x00000000", nullptr, configurationWithSerial, true, "SN-77",
                   "Loaded serial number SN-77 from configuration file."},
        SerialCase{"EmptyConfigurationElement", nullptr, nullptr,
                   "<root>\n    <serialNumber></serialNumber>\n</root>\n", true, "",
                   "Loaded serial number  from configuration file."},
        SerialCase{"ConfigurationWithoutSerial", nullptr, nullptr,
                   "<root>\n    <systemID>4</systemID>\n</root>\n", false, "",
                   "FAILED to load serial number!"},
        SerialCase{"NoSource", nullptr, nullptr, nullptr, false, "", "FAILED to load serial number!"}),
    [](const ::testing::TestParamInfo<SerialCase> &info) { return std::string(info.param.name); });

// The real program in an empty unit root: no serial number ends it with -1 (255 to the shell)
// before it runs a turn.
TEST_F(SystemIdentityTest, ScadaWithoutASerialNumberExitsWithMinusOne)
{
    const QString program = qEnvironmentVariable("UNIT_BIN_DIR") + QStringLiteral("/scada");
    if (!QFileInfo(program).isExecutable())
        GTEST_SKIP() << "scada is not built";
    SystemActions::RunOptions options;
    options.environment << QStringLiteral("SCADA_ROOT=%1").arg(root.path())
                        << QStringLiteral("TOPICSVC_SOCKET=%1/run/no-bus.sock").arg(root.path());
    options.timeoutMs = 30000;
    const SystemActions::Result result = SystemActions::run(program, {}, options);
    ASSERT_EQ(result.outcome, SystemActions::Outcome::Exited) << result.errorText.toStdString();
    EXPECT_EQ(result.exitCode, 255);
    EXPECT_TRUE(result.errors.contains("FAILED to load serial number!")) << result.errors.toStdString();
}

// ---- Options -------------------------------------------------------------------------------

TEST_F(SystemIdentityTest, OptionsFileRoundTrip)
{
    writeUnitFile(QStringLiteral("/root/config/options.txt"),
                  "  MODBUS.PressureUnits =  3 \nbroken line\na=b=c\n\nempty=\nlineModeOneAtATime=1\n"
                  "MODBUS.PressureUnits=4\n");
    ASSERT_TRUE(system->loadOptions());
    EXPECT_FALSE(system->optionsChanged());
    EXPECT_EQ(system->option(QStringLiteral("MODBUS.PressureUnits")), QStringLiteral("4")); // later line wins
    EXPECT_EQ(system->option(QStringLiteral("lineModeOneAtATime")), QStringLiteral("1"));
    EXPECT_TRUE(system->option(QStringLiteral("empty")).isEmpty());
    EXPECT_TRUE(system->option(QStringLiteral("a")).isEmpty());
    EXPECT_TRUE(system->option(QStringLiteral("absent")).isEmpty());

    system->setOption(QStringLiteral("MODBUS.PressureUnits"), QStringLiteral("4"));
    EXPECT_FALSE(system->optionsChanged()) << "an equal value changes nothing";
    system->setOption(QStringLiteral("MODBUS.HistoricalDataStartYear"), QStringLiteral("2024"));
    EXPECT_TRUE(system->optionsChanged());

    ASSERT_TRUE(system->saveOptions());
    EXPECT_FALSE(system->optionsChanged());
    EXPECT_EQ(readUnitFile(QStringLiteral("/root/config/options.txt")),
              QByteArray("MODBUS.HistoricalDataStartYear=2024\nMODBUS.PressureUnits=4\nempty=\n"
                         "lineModeOneAtATime=1\n"));
    EXPECT_TRUE(StagedFile::temporariesOf(machinePath("/root/config/options.txt")).isEmpty());

    system->setOption(QStringLiteral("MODBUS.PressureUnits"), QStringLiteral("5"));
    ASSERT_TRUE(system->loadOptions()); // a load drops unsaved changes and clears the flag
    EXPECT_FALSE(system->optionsChanged());
    EXPECT_EQ(system->option(QStringLiteral("MODBUS.PressureUnits")), QStringLiteral("4"));
    EXPECT_EQ(system->option(QStringLiteral("MODBUS.HistoricalDataStartYear")), QStringLiteral("2024"));
}

TEST_F(SystemIdentityTest, MissingOptionsFileLoadsNothingAndKeepsTheFlag)
{
    system->setOption(QStringLiteral("k"), QStringLiteral("v"));
    EXPECT_FALSE(system->loadOptions());
    EXPECT_TRUE(system->option(QStringLiteral("k")).isEmpty());
    EXPECT_TRUE(system->optionsChanged());
}

TEST_F(SystemIdentityTest, FailedOptionsSaveKeepsTheFlagForTheNextDuty)
{
    // No configuration folder: the save cannot be made.
    system->setOption(QStringLiteral("k"), QStringLiteral("v"));
    EXPECT_FALSE(system->saveOptions());
    EXPECT_TRUE(system->optionsChanged());
    ASSERT_TRUE(QDir().mkpath(machinePath(QStringLiteral("/root/config"))));
    EXPECT_TRUE(system->saveOptions());
    EXPECT_FALSE(system->optionsChanged());
    EXPECT_EQ(readUnitFile(QStringLiteral("/root/config/options.txt")), QByteArray("k=v\n"));
}

TEST_F(SystemIdentityTest, OptionThatCannotBeReadBackIsRefused)
{
    system->setOption(QStringLiteral("a=b"), QStringLiteral("1"));
    system->setOption(QStringLiteral("key"), QStringLiteral("1\nlineModeOneAtATime=1"));
    system->setOption(QStringLiteral("key"), QStringLiteral("x=y"));
    EXPECT_FALSE(system->optionsChanged());
    EXPECT_TRUE(system->option(QStringLiteral("key")).isEmpty());
    EXPECT_EQ(g_debugLines.filter(QStringLiteral("setOption() refused")).size(), 3);
}

// A save killed after its temporary is written but before the rename leaves the old file whole.
TEST_F(SystemIdentityTest, KilledOptionsSaveLeavesTheOldFile)
{
    writeUnitFile(QStringLiteral("/root/config/options.txt"), "old=1\n");
    ASSERT_TRUE(system->loadOptions());
    system->setOption(QStringLiteral("new"), QStringLiteral("2"));

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        StagedFile::setCommitHook([](const QString &) { _exit(9); });
        system->saveOptions();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 9) << "the save did not reach its rename";
    EXPECT_EQ(readUnitFile(QStringLiteral("/root/config/options.txt")), QByteArray("old=1\n"));

    // The next save replaces the leftover temporary and the file.
    EXPECT_TRUE(system->saveOptions());
    EXPECT_EQ(readUnitFile(QStringLiteral("/root/config/options.txt")), QByteArray("new=2\nold=1\n"));
    EXPECT_TRUE(StagedFile::temporariesOf(machinePath("/root/config/options.txt")).isEmpty());
}

// ---- Network settings through System ---------------------------------------------------------

TEST_F(SystemIdentityTest, NetworkSettingsLoadAndSaveThroughSystem)
{
    EXPECT_FALSE(system->loadNetworkSettings());
    EXPECT_TRUE(g_debugLines.contains(QStringLiteral("FAILED TO OPEN NETWORK SETTINGS FILE")));
    SCADANetworkSettings settings;
    settings.ipAddress = parseIP(QStringLiteral("172.16.0.9"));
    EXPECT_FALSE(system->saveNetworkSettings(settings)); // no file to rewrite
    EXPECT_EQ(system->networkSettings(), SCADANetworkSettings());

    writeUnitFile(QStringLiteral("/etc/rc.d/rc.conf"),
                  "export IPADDR0=\"10.1.2.3\"\nexport GATEWAY0=10.0.0.1\n");
    g_debugLines.clear();
    ASSERT_TRUE(system->loadNetworkSettings());
    EXPECT_EQ(constructIP(system->networkSettings().ipAddress), QStringLiteral("10.1.2.3"));
    EXPECT_EQ(g_debugLines.mid(0, 5),
              QStringList({"NETWORK SETTINGS: IP 10.1.2.3", "NETWORK SETTINGS: netmask 0.0.0.0",
                           "NETWORK SETTINGS: broadcast 0.0.0.0", "NETWORK SETTINGS: gateway 10.0.0.1",
                           "NETWORK SETTINGS: nameserver 0.0.0.0"}));

    ASSERT_TRUE(system->saveNetworkSettings(settings));
    EXPECT_EQ(system->networkSettings(), settings);
    EXPECT_TRUE(
        readUnitFile(QStringLiteral("/etc/rc.d/rc.conf")).startsWith("export IPADDR0=\"172.16.0.9\"\n"));
}

// ---- SNMP switches ---------------------------------------------------------------------------

struct SnmpCase {
    const char *name;
    const char *contents; // null: no file
    bool enabled;
    bool gaugeData;
};

void PrintTo(const SnmpCase &c, std::ostream *out)
{
    *out << c.name;
}

class SnmpSwitches : public SystemIdentityTest, public ::testing::WithParamInterface<SnmpCase>
{
};

TEST_P(SnmpSwitches, ReadsBothSwitches)
{
    const SnmpCase &c = GetParam();
    if (c.contents)
        writeUnitFile(QStringLiteral("/root/config/snmp.txt"), c.contents);
    bool enabled = true;
    bool gaugeData = true;
    system->parseSNMPConfig(enabled, gaugeData);
    EXPECT_EQ(enabled, c.enabled);
    EXPECT_EQ(gaugeData, c.gaugeData);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SnmpSwitches,
    ::testing::Values(
        SnmpCase{"NoFile", nullptr, false, false},
        SnmpCase{"AsWritten", "# AUTOGENERATED DO NOT EDIT\nEnabled:yes\nGaugeDataEnabled:no\n", true, false},
        SnmpCase{"CapitalsAndBlanks", "  ENABLED: YES  \n gaugedataenabled:   Yes\n", true, true},
        SnmpCase{"BothOff", "# AUTOGENERATED DO NOT EDIT\nEnabled:no\nGaugeDataEnabled:no\n", false, false},
        SnmpCase{"LaterNoDoesNotClear",
                 "Enabled:yes\nEnabled:no\nGaugeDataEnabled:yes\nGaugeDataEnabled:no\n", true, true},
        SnmpCase{"OtherWordsAreOff", "Enabled:true\nGaugeDataEnabled:1\n# Enabled:yes\n", false, false}),
    [](const ::testing::TestParamInfo<SnmpCase> &info) { return std::string(info.param.name); });

// ---- Version file ----------------------------------------------------------------------------

struct VersionCase {
    const char *name;
    const char *stored; // null: no file
    const char *after;  // "<missing>" when it stays missing
};

void PrintTo(const VersionCase &c, std::ostream *out)
{
    *out << c.name;
}

class VersionFile : public SystemIdentityTest, public ::testing::WithParamInterface<VersionCase>
{
};

TEST_P(VersionFile, FollowsTheProgramVersion)
{
    const VersionCase &c = GetParam();
    if (c.stored)
        writeUnitFile(QStringLiteral("/root/version.txt"), c.stored);
    system->validateVersionFile();
    EXPECT_EQ(readUnitFile(QStringLiteral("/root/version.txt")), QByteArray(c.after));
}

INSTANTIATE_TEST_SUITE_P(
    Table, VersionFile,
    ::testing::Values(VersionCase{"MissingStaysMissing", nullptr, "<missing>"},
                      VersionCase{"OlderIsRewritten", "3.31\n", "3.32\n"},
                      VersionCase{"WithLettersIsRewritten", "v3.32", "3.32\n"},
                      VersionCase{"EmptyIsRewritten", "", "3.32\n"},
                      VersionCase{"RightWithBlankLinesIsUntouched", "3.32\n\n\n", "3.32\n\n\n"}),
    [](const ::testing::TestParamInfo<VersionCase> &info) { return std::string(info.param.name); });

// ---- Memory --------------------------------------------------------------------------------

TEST_F(SystemIdentityTest, FreeMemoryIsTheSumOfFourMeminfoLines)
{
    writeMeminfo(5000, 100, 2000, 7);
    EXPECT_EQ(System::readFreeMemory(), 7107);
}

TEST_F(SystemIdentityTest, IncompleteMeminfoFallsBackToSysinfo)
{
    QFile file(proc.path() + QStringLiteral("/meminfo"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("MemTotal: 100 kB\nMemFree: 1 kB\nBuffers: 1 kB\nCached: 1 kB\n"); // no SwapCached
    file.close();
    // sysinfo reports this machine's memory, far more than the fixture's 3 kB.
    EXPECT_GT(System::readFreeMemory(), 3);
}

struct MemoryCase {
    const char *name;
    qint64 memFree;
    bool quits;
};

void PrintTo(const MemoryCase &c, std::ostream *out)
{
    *out << c.name;
}

class MemoryCheck : public SystemIdentityTest, public ::testing::WithParamInterface<MemoryCase>
{
};

TEST_P(MemoryCheck, QuitsOnlyWhenMemoryStaysLow)
{
    const MemoryCase &c = GetParam();
    ASSERT_TRUE(QDir().mkpath(machinePath(QStringLiteral("/root/data/updates"))));
    QString error;
    ASSERT_TRUE(SystemActions::installStandIns(root.path(), QString(), &error)) << error.toStdString();
    writeMeminfo(c.memFree, 0, 0, 0);

    system->checkMemory();

    EXPECT_EQ(bool(g_quit), c.quits);
    EXPECT_EQ(system->status().freeMemory, c.memFree);
    const QList<QStringList> calls = SystemActions::readStandInLog(root.path());
    const QByteArray log = readUnitFile(QStringLiteral("/root/data/messages.txt"));
    if (c.quits) {
        ASSERT_EQ(calls.size(), 1);
        EXPECT_EQ(calls.at(0), QStringList({QStringLiteral("drop_caches"), QStringLiteral("3")}));
        EXPECT_TRUE(log.endsWith(" : Less than 10MB of memory available!  Rebooting SCADA unit...\n"))
            << log.data();
        EXPECT_EQ(readUnitFile(QStringLiteral("/root/data/updates/needs_reboot")), QByteArray("yes"));
    } else {
        EXPECT_TRUE(calls.isEmpty());
        EXPECT_EQ(log, QByteArray("<missing>"));
        EXPECT_FALSE(QFile::exists(machinePath(QStringLiteral("/root/data/updates/needs_reboot"))));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, MemoryCheck,
    ::testing::Values(MemoryCase{"Plenty", 500000, false}, MemoryCase{"JustEnough", 10240, false},
                      MemoryCase{"JustTooLittle", 10239, true}, MemoryCase{"Nothing", 0, true}),
    [](const ::testing::TestParamInfo<MemoryCase> &info) { return std::string(info.param.name); });

} // namespace
