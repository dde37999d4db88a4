// "system.xml": layout, round trips, the card and user tables, partial loads, safe saves,
// the description token, users and the temperature limit.
#include "System.h"

#include "CardTypeTable.h"
#include "Clock.h"
#include "ConfigCardTables.h"
#include "DebugText.h"
#include "Message.h"
#include "ScadaTestSupport.h"
#include "StagedFile.h"
#include "StorageManager.h"
#include "cards/DriverInterface.h"
#include "cards/ExpansionCard.h"
#include "cards/XmlElementRecord.h"
#include "gauges/Gauge.h"
#include "gauges/GaugeManager.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{

// One list serves the whole test program, because the collector is a free function with no fixture
// to hold it. It outlives each test, so SetUp() has to empty it.
QList<QByteArray> &debugLines()
{
    static QList<QByteArray> lines;
    return lines;
}

// Drops its first argument, so loggedLine() compares message texts alone.
void collectDebugLine(const QString &, const QByteArray &text)
{
    debugLines().append(text);
}

// A file that is missing or cannot be opened gives empty bytes, the same result as an empty file.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The ASSERT macros need a function returning void, and they leave this helper only: after a
// failed write the calling test is marked failed but runs on. The QFile closes when the function
// returns, so the bytes are on disk before the caller's next step reads them.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

mode_t fileMode(const QString &path)
{
    struct stat info;
    // The mask strips the file-type bits and keeps the permission bits: 0100600 becomes 0600. A
    // path that cannot be examined gives 0, which matches none of the expected modes.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// xmllint's verdict on a file: empty when well-formed, else its complaint.
QString xmllintComplaint(const QString &path)
{
    QProcess lint;
    lint.start(QStringLiteral("xmllint"), {QStringLiteral("--noout"), path});
    // A missing xmllint and one still running after 30 seconds both end here. Each gives a
    // non-empty text, so tests that expect an empty complaint fail instead of passing unchecked.
    if (!lint.waitForFinished(30000))
        return QStringLiteral("xmllint did not run");
    // The exit code is added to the text so that the complaint is not empty even when xmllint
    // printed nothing.
    if (lint.exitStatus() != QProcess::NormalExit || lint.exitCode() != 0)
        return QString::fromLocal8Bit(lint.readAllStandardError()) +
               QStringLiteral(" (exit %1)").arg(lint.exitCode());
    return QString();
}

// Puts the body between the "root" tags as it stands. Callers have to escape special characters
// themselves, as in "Pad 4 &amp; tank".
QByteArray config(const QByteArray &body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>" + body + "</root>\n";
}

// Gives each test its own temporary tree, a clock that moves only when told to, and a System whose
// debug lines and published records can be inspected. Tests write a file at configPath(), call
// load() or save(), then compare the short summaries or the bytes on disk.
class SystemConfigTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp() keeps the test body from running, so no test works without
        // its temporary folder.
        ASSERT_TRUE(root.isValid());
        // Has to come before makeSystem() and the first load or save: an empty path given to those
        // calls leads to configPath(), which lies below this folder.
        qputenv("SCADA_ROOT", QFile::encodeName(root.path()));
        // writeFile() does not create folders, so the config folder must exist before a test puts
        // its file there.
        ASSERT_TRUE(QDir().mkpath(root.filePath(QStringLiteral("root/config"))));
        g_quit = false;
        // Emptied before the collector is hooked in, so the list holds this test's lines only,
        // including any written while the System is built.
        debugLines().clear();
        DebugText::setEchoFunction(&collectDebugLine);
        makeSystem();
    }

    void TearDown() override
    {
        // The System goes first, while the hooks and the environment it ran under are still in
        // place. Waiting for the fixture's destructor would be too late: "published" is declared
        // after "system" and so is destroyed before it.
        system.reset();
        // The hooks and the environment variable belong to the process, not to the fixture. Left
        // set, they would carry over into the next test.
        StagedFile::setCommitHook(nullptr);
        DebugText::setEchoFunction(nullptr);
        qunsetenv("SCADA_ROOT");
        g_quit = false;
    }

    // A System with its members only, publishing into `published`.
    void makeSystem()
    {
        // Ends the old System before the new one is built. The assignment alone would create the
        // second while the first still existed. The "published" list is not emptied, so records
        // from both Systems add up in a test that calls this again.
        system.reset();
        system = makeMembersOnlySystem(clock, published);
        system->debugTarget()->setLocalEcho(true);
    }

    void giveStorageManager()
    {
        // The test hands the manager over and never deletes it. A System from makeSystem() needs
        // its own, so a test that rebuilds the System has to call this again.
        system->adoptStorageManager(new StorageManager([] { return QStringLiteral("Default"); }, clock));
    }

    // The inner "root" is a folder inside the temporary one, so the file lies at
    // <temporary>/root/config/system.xml.
    QString configPath() const { return root.filePath(QStringLiteral("root/config/system.xml")); }
    QByteArray savedConfig() const { return readFile(configPath()); }

    // Compares whole lines, not parts of them: the text must match to the last character.
    bool loggedLine(const QByteArray &line) const { return debugLines().contains(line); }

    // "slot:type:t" for a card in the card table, ":e" enabled but not in it, ":d" disabled.
    QString cardSummary() const
    {
        QStringList cards;
        for (const ExpansionCard *card : system->cards()) {
            // Compares pointers, not slots, because two cards can share a slot while the table
            // holds one of them. With entry and hardware differing in slot 2, the summary has both
            // "2:gauge-driver:d" and "2:analog-420-input:t". The table is asked first, so "t" says
            // nothing about isEnabled().
            const char *state = system->cardInSlot(card->slot()) == card ? "t"
                                : card->isEnabled()                      ? "e"
                                                                         : "d";
            // The slot fills %1; the two texts then go in together, so a percent sign inside the
            // first is not taken for a place marker.
            cards << QStringLiteral("%1:%2:%3").arg(card->slot()).arg(card->typeText(), QLatin1String(state));
        }
        return cards.join(QLatin1Char(' '));
    }

    // "name:hexkey:id=level;id=level" per user.
    QString userSummary() const
    {
        // Users come in list order and their areas in the order the container gives them. A user
        // with neither key nor areas reads "viewer::", and a System without users gives an empty
        // string.
        QStringList users;
        for (const UserObject &user : system->users()) {
            QStringList levels;
            for (auto it = user.authorizations().cbegin(); it != user.authorizations().cend(); ++it)
                levels << QStringLiteral("%1=%2").arg(it.key()).arg(it.value());
            users << QStringLiteral("%1:%2:%3")
                         .arg(user.name(), QString::fromLatin1(user.key().toHex()),
                              levels.join(QLatin1Char(';')));
        }
        return users.join(QLatin1Char(' '));
    }

    QList<QString> datedCopies() const
    {
        // The pattern asks for a dot after "xml", so system.xml itself is not listed. The result
        // holds bare file names, and callers put the folder in front to read one.
        return QDir(root.filePath(QStringLiteral("root/config")))
            .entryList({QStringLiteral("system.xml.*")}, QDir::Files);
    }

    // Declared first and therefore destroyed last, so the folder is removed only after the other
    // members are gone.
    QTemporaryDir root;
    // Stands still unless a test advances it, which makes the time in a dated copy's name
    // predictable.
    ManualClock clock; // 2026-01-01 00:00:00
    std::unique_ptr<System> system;
    // Token and payload of each record, in the order they were published.
    QList<PublishedRecord> published;
};

// ---- Layout -------------------------------------------------------------------------------

// The lines a VKD I/O card with default calibration and settings saves after its rate.
QByteArray vkdLines()
{
    // Builds fifteen lines: three for each of three inputs, then three for each of two outputs.
    // One arg() call replaces every %1 in its text, so a single number fills a whole group. The
    // eight leading spaces count, because the caller compares bytes.
    QByteArray lines;
    for (int line = 0; line < 3; ++line)
        lines +=
            QStringLiteral("        <input-counts-4ma line=\"%1\" value=\"278770\"/>\n"
                           "        <input-counts-20ma line=\"%1\" value=\"1.38306e+06\"/>\n"
                           "        <input-settings line=\"%1\" scaled_4ma=\"0\" scaled_20ma=\"10000\"/>\n")
                .arg(line)
                .toLatin1();
    for (int line = 0; line < 2; ++line)
        lines += QStringLiteral("        <output-counts-4ma line=\"%1\" value=\"10805\"/>\n"
                                "        <output-counts-20ma line=\"%1\" value=\"54500\"/>\n"
                                "        <output-settings line=\"%1\" source_type=\"0\" gauge_index=\"0\" "
                                "min_value=\"0\" max_value=\"10000\" manual_value=\"0\"/>\n")
                     .arg(line)
                     .toLatin1();
    return lines;
}

// The input lists its elements in another order than the expected file, so the order must come
// from save(). Values change form on the way: 0.123456789 becomes 0.123457, 2.50 becomes 2.5, key
// 0A1b becomes 0a1b, and area A is written before Z. Settings the input lacks appear with their
// defaults, such as an empty serialNumber.
TEST_F(SystemConfigTest, SaveWritesTheLayoutInItsOrderWithSixDigitFloats)
{
    writeFile(
        configPath(),
        config(
            "<temperatureStandardDeviationMax>0.123456789</temperatureStandardDeviationMax>"
            "<user name=\"op\" key=\"0A1b\"><auth id=\"Z\" level=\"2\"/><auth id=\"A\" level=\"-1\"/></user>"
            "<expansionCard slot=\"3\" type=\"vkd-io\"><sample-rate value=\"4\"/></expansionCard>"
            "<MODBUSManager><map>map.xml</map><port>p1</port></MODBUSManager>"
            "<testPacketFailPercentage>2.50</testPacketFailPercentage>"
            "<testNodeAddress>7</testNodeAddress>"
            "<comments>Pad 4 &amp; tank</comments>"
            "<temperatureStandardDeviationMaxEnabled>1</temperatureStandardDeviationMaxEnabled>"
            "<systemID>-3</systemID>"));
    // An empty path stands for the standard file, here configPath(). A true result means that
    // nothing in the file was refused.
    ASSERT_TRUE(system->load(QString()));
    ASSERT_TRUE(system->save(QString()));

    // An exact comparison: indentation, element order and the final newline are all part of what
    // is tested.
    EXPECT_EQ(
        savedConfig(),
        QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                   "<root>\n"
                   "    <systemID>-3</systemID>\n"
                   "    <serialNumber></serialNumber>\n"
                   "    <comments>Pad 4 &amp; tank</comments>\n"
                   "    <testNodeAddress>7</testNodeAddress>\n"
                   "    <testTemperatureFailPercentage>0</testTemperatureFailPercentage>\n"
                   "    <testPressureFailPercentage>0</testPressureFailPercentage>\n"
                   "    <testPacketFailPercentage>2.5</testPacketFailPercentage>\n"
                   "    <temperatureStandardDeviationMaxEnabled>1</temperatureStandardDeviationMaxEnabled>\n"
                   "    <temperatureStandardDeviationMax>0.123457</temperatureStandardDeviationMax>\n"
                   "    <ExternalProcessManager/>\n"
                   "    <MODBUSManager>\n"
                   "        <map>modbus-map.xml</map>\n"
                   "    </MODBUSManager>\n"
                   "    <expansionCard slot=\"3\" type=\"vkd-io\">\n"
                   "        <sample-rate value=\"4\"/>\n" +
                   vkdLines() +
                   "    </expansionCard>\n"
                   "    <user name=\"op\" key=\"0a1b\">\n"
                   "        <auth id=\"A\" level=\"-1\"/>\n"
                   "        <auth id=\"Z\" level=\"2\"/>\n"
                   "    </user>\n"
                   "</root>\n"));
    EXPECT_EQ(xmllintComplaint(configPath()), QString());
    // writeFile() leaves the mode to the process's defaults, so owner-only access has to come from
    // the save.
    EXPECT_EQ(fileMode(configPath()), mode_t(0600));
}

// Loads a mixed file, then checks that saving again changes nothing, first from the same System
// and then from a new one that has read only the saved file. The input holds awkward entries: two
// cards for slot 1, a user nested inside an unknown card, text beyond ASCII and an empty key.
TEST_F(SystemConfigTest, RoundTripIsByteStable)
{
    writeFile(
        configPath(),
        config(
            "<systemID>12</systemID><serialNumber>SN-1</serialNumber><comments>caf\xc3\xa9 "
            "&lt;north&gt;</comments>"
            "<testNodeAddress>0</testNodeAddress><testPressureFailPercentage>1e-7</"
            "testPressureFailPercentage>"
            "<temperatureStandardDeviationMaxEnabled>1</temperatureStandardDeviationMaxEnabled>"
            "<temperatureStandardDeviationMax>0.5</temperatureStandardDeviationMax>"
            "<ExternalProcessManager/>"
            "<MODBUSManager><map>map.xml</map><port kind=\"2\">tcp</port><port>rtu</port></MODBUSManager>"
            "<expansionCard slot=\"1\" type=\"gauge-driver\"><voltage>24</voltage><gauge "
            "address=\"3\"/></expansionCard>"
            "<expansionCard slot=\"1\" type=\"gauge-driver\"/>"
            "<expansionCard slot=\"9\" type=\"modbus-master-driver\"><slave "
            "address=\"4\">x</slave></expansionCard>"
            "<expansionCard slot=\"6\" type=\"later-card\"><user name=\"ghost\" key=\"00\"/></expansionCard>"
            "<expansionCard slot=\"11\" type=\"chargewatch-driver\"/>"
            "<user name=\"admin\" key=\"00FF10\"><auth id=\"LaunchShell\" level=\"1\"/></user>"
            "<user name=\"viewer\" key=\"\"/>"));
    // The reported card has to be set before load(), which matches the file's entries against what
    // the driver reports.
    system->driverInterface()->setCardType(1, CardType::GaugeDriver);
    // The result is not asserted because the file holds a card type that is not recognised. The
    // later load of the saved file must succeed, since that entry is gone by then.
    system->load(QString());
    ASSERT_TRUE(system->save(QString()));
    const QByteArray first = savedConfig();
    ASSERT_TRUE(system->save(QString()));
    EXPECT_EQ(savedConfig(), first);

    // A new System carries nothing over from the first, so equal bytes show that the file alone
    // holds what a save needs. Its driver interface is new too and must be told about slot 1
    // again.
    makeSystem();
    system->driverInterface()->setCardType(1, CardType::GaugeDriver);
    ASSERT_TRUE(system->load(QString()));
    ASSERT_TRUE(system->save(QString()));
    EXPECT_EQ(savedConfig(), first);
    EXPECT_EQ(xmllintComplaint(configPath()), QString());
    // A card type this build does not know is dropped at the save (the file as read was
    // kept as the dated copy).
    EXPECT_FALSE(first.contains("type=\"later-card\""));
    EXPECT_EQ(datedCopies().size(), 1);
    // The user "ghost" inside the unknown card must not turn up among the real users.
    EXPECT_EQ(userSummary(), QStringLiteral("admin:00ff10:LaunchShell=1 viewer::"));
}

// The serial-number fallback reads the first line that begins with "<serialNumber>".
TEST_F(SystemConfigTest, EverySettingStartsALineOfItsOwn)
{
    // No save() follows in this test: the load itself rewrites the file, and that result is
    // examined.
    writeFile(configPath(), config(""));
    system->load(QString());
    bool serialLine = false;
    // trimmed() removes the indentation, so the test asks whether the element is the first text on
    // its line.
    for (const QByteArray &line : savedConfig().split('\n'))
        serialLine = serialLine || line.trimmed().startsWith("<serialNumber>");
    EXPECT_TRUE(serialLine);
}

// ---- The Part's edge cases as a table -------------------------------------------------------

struct LoadCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char *name;
    const char *body;                              // children of "root"
    std::vector<std::pair<int, quint32>> detected; // slot, card type the driver reports
    const char *cards;                             // cardSummary() after the load
    const char *users;                             // userSummary() after the load
    std::vector<const char *> saved;               // texts the rewritten file holds
    std::vector<const char *> notSaved;            // texts it does not hold
    // Defaults to true, so only a case that switches the login off has to state it.
    bool requiresLogin = true;
};

// Takes the parameter interface alone: SystemConfigTest already derives from ::testing::Test, and
// TestWithParam would bring in that base a second time.
class SystemConfigLoadTest : public SystemConfigTest, public ::testing::WithParamInterface<LoadCase>
{
};

TEST_P(SystemConfigLoadTest, LoadsAndRewrites)
{
    const LoadCase &c = GetParam();
    writeFile(configPath(), config(c.body));
    // Reported before the load, because load() decides from these types which entries are enabled
    // and which cards are added.
    for (const auto &[slot, type] : c.detected)
        system->driverInterface()->setCardType(slot, type);

    // The result is ignored here: some cases hold entries that are refused, and the table
    // describes outcomes instead.
    system->load(QString());

    EXPECT_EQ(cardSummary(), QString::fromLatin1(c.cards));
    EXPECT_EQ(userSummary(), QString::fromLatin1(c.users));
    EXPECT_EQ(system->requiresLogin(), c.requiresLogin);
    // No MODBUS port in these files: every load rewrites the file.
    const QByteArray saved = savedConfig();
    for (const char *text : c.saved)
        EXPECT_TRUE(saved.contains(text)) << text << "\n" << saved.constData();
    // The file's text is added to the failure message, since the temporary folder is gone after
    // the test.
    for (const char *text : c.notSaved)
        EXPECT_FALSE(saved.contains(text)) << text << "\n" << saved.constData();
    EXPECT_EQ(xmllintComplaint(configPath()), QString());
}

// Cards are listed with the file's entries first and the cards added for detected hardware after
// them. For example, the file has a gauge-driver in slot 2 and a vkd-io in slot 4 while the driver
// reports an analog input in slot 2: both entries stay disabled and the input is appended, giving
// "2:gauge-driver:d 4:vkd-io:d 2:analog-420-input:t". In the slot limit case, the entry for slot 5
// yields no card but is expected in the rewritten file, while the card detected in slot 6 yields
// neither.
const LoadCase loadCases[] = {
    {"EmptyRootGivesDefaultsAndOneCardPerDetectedCard",
     "",
     {{1, CardType::GaugeDriver}, {3, CardType::Analog420Input}, {7, CardType::Display}},
     "1:gauge-driver:t 3:analog-420-input:t 7:display:t",
     "",
     {"<systemID>0</systemID>", "<comments></comments>",
      "<expansionCard slot=\"1\" type=\"gauge-driver\">\n        <voltage value=\"0\"/>",
      "<expansionCard slot=\"7\" type=\"display\"/>"},
     {"requiresLogin", "StorageManager", "<user"}},
    {"UsersWithAuthKeepTheLastLevelOfAnArea",
     "<user name=\"op\" key=\"0a0b\"><auth id=\"LaunchShell\" level=\"1\"/><auth id=\"DebugMessages\" "
     "level=\"2\"/>"
     "<auth id=\"LaunchShell\" level=\"3\"/></user><user name=\"op\"/>",
     {},
     "",
     "op:0a0b:DebugMessages=2;LaunchShell=3 op::",
     {"<auth id=\"DebugMessages\" level=\"2\"/>\n        <auth id=\"LaunchShell\" level=\"3\"/>",
      "<user name=\"op\" key=\"\"/>"},
     {"level=\"1\""}},
    {"UpperCaseHexKeyReadsAsBytesAndIsWrittenInLowerCase",
     "<user name=\"u\" key=\"DEADBEEF\"/>",
     {},
     "",
     "u:deadbeef:",
     {"key=\"deadbeef\""},
     {"DEADBEEF"}},
    {"UnrecognisedCardIsSkippedWholeAndDroppedAtTheSave",
     "<expansionCard slot=\"5\" type=\"flux-capacitor\"><user name=\"intruder\" key=\"00\"/>"
     "<systemID>99</systemID></expansionCard>",
     {},
     "",
     "",
     {"<systemID>0</systemID>"},
     {"flux-capacitor", "intruder", "99"}},
    {"EntryWithoutItsHardwareStaysDisabledBesideTheDetectedCard",
     "<expansionCard slot=\"2\" type=\"gauge-driver\"><voltage>24</voltage></expansionCard>"
     "<expansionCard slot=\"4\" type=\"vkd-io\"/>",
     {{2, CardType::Analog420Input}},
     "2:gauge-driver:d 4:vkd-io:d 2:analog-420-input:t",
     "",
     {"<expansionCard slot=\"2\" type=\"gauge-driver\">\n        <voltage value=\"24\"/>",
      "<expansionCard slot=\"4\" type=\"vkd-io\">", "<expansionCard slot=\"2\" type=\"analog-420-input\">"},
     {}},
    {"DetectedCardEnablesItsEntry",
     "<expansionCard slot=\"2\" type=\"gauge-driver\"/>",
     {{2, CardType::GaugeDriver}},
     "2:gauge-driver:t",
     "",
     {},
     {"analog"}},
    {"ChargewatchEntryStaysEnabledInTheTable",
     "<expansionCard slot=\"10\" type=\"chargewatch-driver\"/>",
     {},
     "10:chargewatch-driver:t",
     "",
     {"type=\"chargewatch-driver\""},
     {}},
    {"VirtualCardEntriesWaitDisabledForTheirProcess",
     "<expansionCard slot=\"13\" type=\"modbus-master-driver\"/><expansionCard slot=\"9\" "
     "type=\"tarvix-driver\"/>",
     {},
     "13:modbus-master-driver:d 9:tarvix-driver:d",
     "",
     {"type=\"tarvix-driver\""},
     {}},
    {"IntegratedGaugeDriverOnlyUpToSlot4",
     "<expansionCard slot=\"5\" type=\"gauge-driver-vkd\"/><expansionCard slot=\"2\" "
     "type=\"gauge-driver-vkd\"/>",
     {{2, CardType::GaugeDriverVKD}, {6, CardType::GaugeDriverVKD}},
     "2:gauge-driver-vkd:t",
     "",
     {"<expansionCard slot=\"5\" type=\"gauge-driver-vkd\"/>"},
     {"slot=\"6\""}},
    {"LoginSwitchIsReadButNeverWritten",
     "<requiresLogin>0</requiresLogin>",
     {},
     "",
     "",
     {},
     {"requiresLogin"},
     false},
    {"NegativeTestValuesAreLeftOut",
     "<testNodeAddress>-1</testNodeAddress><testPacketFailPercentage>-2</testPacketFailPercentage>"
     "<testPressureFailPercentage>2.5</testPressureFailPercentage>",
     {},
     "",
     "",
     {"<testPressureFailPercentage>2.5</testPressureFailPercentage>",
      "<temperatureStandardDeviationMaxEnabled>0</temperatureStandardDeviationMaxEnabled>",
      "<temperatureStandardDeviationMax>-1</temperatureStandardDeviationMax>"},
     {"testNodeAddress", "testPacketFailPercentage"}},
    {"UnknownElementIsSkippedWithItsChildren",
     "<gadget><systemID>77</systemID><user name=\"x\" key=\"\"/></gadget><systemID>5</systemID>",
     {},
     "",
     "",
     {"<systemID>5</systemID>"},
     {"gadget", "77"}},
};

// Without the lambda the cases would be numbered; with it a failure names its row of the table.
INSTANTIATE_TEST_SUITE_P(EdgeCases, SystemConfigLoadTest, ::testing::ValuesIn(loadCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- Partial loads --------------------------------------------------------------------------

TEST_F(SystemConfigTest, RefusedUserIsSkippedTheRestLoadsAndTheFileIsKept)
{
    // The unexpected "badge" makes the whole user "odd" invalid, though its key and area are fine.
    // A user, a card and a setting follow, to show that reading goes on after the refused element.
    const QByteArray original =
        config("<user name=\"odd\" key=\"01\"><auth id=\"A\" level=\"1\"/><badge/></user>"
               "<user name=\"good\" key=\"02\"/>"
               "<expansionCard slot=\"10\" type=\"chargewatch-driver\"/>"
               "<comments>after</comments>");
    writeFile(configPath(), original);
    ::chmod(QFile::encodeName(configPath()).constData(), 0644);

    EXPECT_FALSE(system->load(QString()));

    // One refusal gives two lines: the user's own loader names the element, then load() reports
    // that the record failed.
    EXPECT_TRUE(loggedLine("loadUser() unexpected element badge"));
    EXPECT_TRUE(loggedLine("load() failed to load user config record"));
    EXPECT_EQ(userSummary(), QStringLiteral("good:02:"));
    EXPECT_EQ(cardSummary(), QStringLiteral("10:chargewatch-driver:t"));
    EXPECT_EQ(system->comments(), QStringLiteral("after"));

    // The load's own save kept the original first, readable by the owner only.
    ASSERT_EQ(datedCopies(), QStringList{QStringLiteral("system.xml.20260101-000000")});
    const QString copy = root.filePath(QStringLiteral("root/config/system.xml.20260101-000000"));
    // The copy must equal the file byte for byte as it was before the load rewrote it.
    EXPECT_EQ(readFile(copy), original);
    // The original was set to 0644 above, so 0600 shows that the copy does not take over the mode
    // of its source.
    EXPECT_EQ(fileMode(copy), mode_t(0600));
    EXPECT_FALSE(savedConfig().contains("odd"));

    // Once kept, later saves make no further copies.
    clock.advance(5000);
    ASSERT_TRUE(system->save(QString()));
    // The clock has moved since the first copy, so another one would carry a different time in its
    // name and raise the count to 2 instead of replacing the first.
    EXPECT_EQ(datedCopies().size(), 1);
}

TEST_F(SystemConfigTest, UnrecognisedCardEntryIsKeptInTheDatedCopy)
{
    const QByteArray original =
        config("<expansionCard slot=\"5\" type=\"flux-capacitor\"><voltage>3</voltage>"
               "</expansionCard><comments>after</comments>");
    writeFile(configPath(), original);
    EXPECT_FALSE(system->load(QString()));
    EXPECT_EQ(system->comments(), QStringLiteral("after"));
    EXPECT_FALSE(savedConfig().contains("flux-capacitor"));
    // Has to be an ASSERT: first() on an empty list is not allowed.
    ASSERT_EQ(datedCopies().size(), 1);
    EXPECT_EQ(readFile(root.filePath(QStringLiteral("root/config/") + datedCopies().first())), original);
}

// Entries a PC could write without bound: nested tens of thousands deep, or holding a
// great many elements. Each is refused alone; what follows still loads.
struct HostileEntryCase {
    const char *name;
    // Element name and attributes without the angle brackets; the test builds both tags from it.
    const char *section;
    // How many "n" elements are nested inside one another within the entry.
    int depth;
    // How many empty "s" elements stand side by side at the innermost level.
    int siblings;
};

class SystemConfigHostileEntryTest : public SystemConfigTest,
                                     public ::testing::WithParamInterface<HostileEntryCase>
{
};

// Wraps the generated content in one entry and puts a plain user and a comment after it. The
// document is well-formed, so the entry is refused for its shape and not for broken XML.
TEST_P(SystemConfigHostileEntryTest, IsRefusedAndTheRestLoads)
{
    const HostileEntryCase &c = GetParam();
    QByteArray entry = QByteArray(c.section);
    // Opening tags, then siblings, then as many closing tags: depth 2 with one sibling gives
    // "<n><n><s/></n></n>".
    QByteArray inner;
    for (int i = 0; i < c.depth; ++i)
        inner += "<n>";
    for (int i = 0; i < c.siblings; ++i)
        inner += "<s/>";
    for (int i = 0; i < c.depth; ++i)
        inner += "</n>";
    // The closing tag takes the name only, up to the first space: the section beginning "user
    // name=" closes with "user". "MODBUSManager" has no space, so indexOf() gives -1 and the whole
    // text is used.
    const QByteArray tag = entry.left(entry.indexOf(' ') > 0 ? entry.indexOf(' ') : entry.size());
    const QByteArray body = "<" + entry + ">" + inner + "</" + tag + ">" +
                            "<user name=\"good\" key=\"02\"/><comments>after</comments>";
    writeFile(configPath(), config(body));
    EXPECT_FALSE(system->load(QString()));
    // Only the start of the line is compared, so the check does not depend on what follows it for
    // a given entry.
    EXPECT_TRUE(std::any_of(debugLines().cbegin(), debugLines().cend(), [](const QByteArray &line) {
        return line.startsWith("load() refused config record");
    }));
    EXPECT_EQ(userSummary(), QStringLiteral("good:02:"));
    EXPECT_EQ(system->comments(), QStringLiteral("after"));
    EXPECT_EQ(datedCopies().size(), 1);
    EXPECT_EQ(xmllintComplaint(configPath()), QString());
}

// Two rows take their sizes from XmlElementRecord and so follow its limits if those change. With
// the entry's own element counted, MaximumDepth nested children make MaximumDepth + 1 levels, one
// more than the limit. The last row stays shallow and exceeds the element count instead.
const HostileEntryCase hostileEntries[] = {
    {"DeepUser", "user name=\"deep\" key=\"00\"", 50000, 0},
    {"DeepCard", "expansionCard slot=\"1\" type=\"gauge-driver\"", 50000, 0},
    {"DeepProcessManager", "ExternalProcessManager", 20000, 0},
    {"DeepModbusManager", "MODBUSManager", 20000, 0},
    {"JustPastTheDepthBound", "user name=\"deep\" key=\"00\"", XmlElementRecord::MaximumDepth, 0},
    {"ManyElements", "expansionCard slot=\"1\" type=\"gauge-driver\"", 1,
     XmlElementRecord::MaximumElements + 1},
};

INSTANTIATE_TEST_SUITE_P(Entries, SystemConfigHostileEntryTest, ::testing::ValuesIn(hostileEntries),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(SystemConfigTest, BrokenXmlKeepsWhatCameBeforeAndIsReplacedByAWellFormedFile)
{
    // Written out by hand because config() would add the closing tags. The text stops inside an
    // "auth" tag, so the user around it is never completed.
    const QByteArray original =
        "<?xml version=\"1.0\"?>\n<root><systemID>9</systemID><comments>before</comments>"
        "<user name=\"cut\" key=\"00\"><auth id=\"A\"";
    writeFile(configPath(), original);
    system->driverInterface()->setCardType(1, CardType::GaugeDriver);

    EXPECT_FALSE(system->load(QString()));

    EXPECT_EQ(system->systemID(), 9u);
    EXPECT_EQ(system->comments(), QStringLiteral("before"));
    // The user that was cut off is not added, not even with the name and key already read.
    EXPECT_EQ(userSummary(), QString());
    // The card check still runs after broken XML.
    EXPECT_EQ(cardSummary(), QStringLiteral("1:gauge-driver:t"));
    ASSERT_EQ(datedCopies().size(), 1);
    EXPECT_EQ(readFile(root.filePath(QStringLiteral("root/config/") + datedCopies().first())), original);
    EXPECT_EQ(xmllintComplaint(configPath()), QString());
}

// A missing file counts as a successful load. The detected card still gets its default entry, the
// file is created with owner-only access, and there is nothing old to keep as a copy.
TEST_F(SystemConfigTest, MissingFileIsWrittenAnewWithoutACopy)
{
    system->driverInterface()->setCardType(4, CardType::VKDIO);
    EXPECT_TRUE(system->load(QString()));
    EXPECT_EQ(cardSummary(), QStringLiteral("4:vkd-io:t"));
    EXPECT_TRUE(savedConfig().contains("<expansionCard slot=\"4\" type=\"vkd-io\">"));
    EXPECT_EQ(fileMode(configPath()), mode_t(0600));
    EXPECT_TRUE(datedCopies().isEmpty());
}

// ---- Safe saves -----------------------------------------------------------------------------

// A save killed after the new file is complete and before it replaces the old one leaves
// the old file whole.
TEST_F(SystemConfigTest, KilledSaveLeavesTheOldFileWhole)
{
    const QByteArray original = config("<comments>old</comments>");
    writeFile(configPath(), original);
    system->setDescription(QStringLiteral("new")); // the comments, saved
    // setDescription() has just saved the new text, so the old file is put back. Memory now says
    // "new" and the disk says "old", which makes it visible whether a save took effect.
    writeFile(configPath(), original);

    // The child works on its own copy of the System and the hook pointer, so the hook it sets
    // never reaches the parent.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // _exit() ends the child on the spot, without destructors or exit handlers, as a kill
        // would. A normal exit could run cleanup that belongs to the parent. Status 9 marks that
        // the hook was reached; a save that ran past it would end with 0.
        StagedFile::setCommitHook([](const QString &) { ::_exit(9); });
        system->save(QString());
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // WEXITSTATUS has a meaning only for a child that exited by itself, so this is checked first.
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 9);

    EXPECT_EQ(savedConfig(), original);

    // The next save replaces the leftover temporary and the file.
    ASSERT_TRUE(system->save(QString()));
    EXPECT_TRUE(savedConfig().contains("<comments>new</comments>"));
    // The killed child may leave its temporary file behind; after a completed save none may
    // remain.
    EXPECT_TRUE(StagedFile::temporariesOf(configPath()).isEmpty());
}

TEST_F(SystemConfigTest, SaveThatCannotWriteFailsAndLeavesNoFile)
{
    EXPECT_FALSE(system->save(QStringLiteral("/root/no/such/folder/system.xml")));
    EXPECT_TRUE(loggedLine("save() failed!"));
    // Looks in the temporary tree for the first missing folder of the path, which must not have
    // been created by the failed save.
    EXPECT_FALSE(QFileInfo::exists(root.filePath(QStringLiteral("root/no"))));
}

TEST_F(SystemConfigTest, ConfiguredStorageRootsSurviveASave)
{
    giveStorageManager();
    writeFile(configPath(), config("<StorageManager><note>x</note><internalStorageLocation>/root/data2"
                                   "</internalStorageLocation></StorageManager>"));
    system->load(QString());
    // The location is checked after the load, so that a failure further down points at the save or
    // the second load.
    ASSERT_EQ(system->storageManager()->internalStorageLocation(), QStringLiteral("/root/data2"));
    ASSERT_TRUE(system->save(QString()));
    EXPECT_TRUE(savedConfig().contains("<StorageManager>")) << savedConfig().constData();

    makeSystem();
    giveStorageManager();
    system->load(QString());
    // Only the saved file links the two Systems, so the location must have been written and read
    // back.
    EXPECT_EQ(system->storageManager()->internalStorageLocation(), QStringLiteral("/root/data2"));
    // The file never sets the card location, so this is the value the manager has without one.
    EXPECT_EQ(system->storageManager()->cardStorageLocation(), QStringLiteral("/mmc"));
}

// ---- Secrets, token, tables --------------------------------------------------------------------

TEST_F(SystemConfigTest, UserKeysNeverReachTheDebugLines)
{
    // Both keys start with the same letters, so one search covers the accepted key and the
    // rejected one. The second ends in "XY", which is not hexadecimal, and its user is left out.
    writeFile(configPath(), config("<user name=\"a\" key=\"c0ffee42\"/><user name=\"b\" key=\"c0ffeeXY\"/>"));
    system->load(QString());
    EXPECT_EQ(userSummary(), QStringLiteral("a:c0ffee42:"));
    EXPECT_TRUE(loggedLine("loadUser() key of user b is not hexadecimal"));
    // Lines are lowered first, so a key printed in capitals would be found as well.
    for (const QByteArray &line : debugLines())
        EXPECT_FALSE(line.toLower().contains("c0ffee")) << line.constData();
}

TEST_F(SystemConfigTest, LoadPublishesTheDescriptionToken)
{
    writeFile(configPath(), config("<comments>Well 7</comments>"));
    system->load(QString());

    QList<QByteArray> descriptions;
    // Other records may be published during the load; only the payloads of this token are
    // collected, and exactly one is expected.
    for (const auto &[token, payload] : published)
        if (token == QLatin1String("System.description"))
            descriptions.append(payload);
    ASSERT_EQ(descriptions.size(), 1);
    Message message;
    ASSERT_TRUE(message.construct(descriptions.first()));
    EXPECT_EQ(message.command(), 3);
    // Two string parameters, the second of which carries the text from "comments".
    EXPECT_STREQ(message.formatString(), "SS");
    EXPECT_STREQ(message.parameterAsString(0), "");
    EXPECT_STREQ(message.parameterAsString(1), "Well 7");
}

TEST_F(SystemConfigTest, DefaultCardsFollowTheTable)
{
    // Slot 5 is refused and slot 4 further down is accepted for the same type, which pins the
    // limit from both sides.
    EXPECT_FALSE(system->addDefaultCard(5, CardType::GaugeDriverVKD));
    EXPECT_TRUE(loggedLine("addDefaultCard() IGNORE INVALID LCD_GAUGEDRIVER slot 5"));
    EXPECT_FALSE(system->addDefaultCard(3, 0x12345678));
    EXPECT_TRUE(loggedLine("addDefaultCard() UNKNOWN CARD TYPE 0x12345678"));
    EXPECT_TRUE(system->addDefaultCard(4, CardType::GaugeDriverVKD));
    EXPECT_TRUE(system->addDefaultCard(6, CardType::DisplayGraphic));
    // The two refused calls must have added nothing. As an ASSERT it also protects the at() calls
    // that follow.
    ASSERT_EQ(system->cards().size(), 2);
    EXPECT_EQ(system->cards().at(0)->type(), CardType::GaugeDriverVKD);
    EXPECT_EQ(system->cards().at(1)->type(), CardType::DisplayGraphic);
    // The graphic display keeps its own type, yet its type text is plain "display".
    EXPECT_EQ(cardSummary(), QStringLiteral("4:gauge-driver-vkd:t 6:display:t"));
}

struct VirtualSlotCase {
    int processKind;
    int port;
    int slot; // -1: no card
    // Not looked at when the slot is -1, since there is no kind to compare with.
    const char *debugName;
};

// Needs no System or files, so it derives from TestWithParam directly and not from the fixture.
class VirtualCardTableTest : public ::testing::TestWithParam<VirtualSlotCase>
{
};

TEST_P(VirtualCardTableTest, ProcessKindAndPortGiveTheSlot)
{
    const VirtualSlotCase &c = GetParam();
    const ConfigCardTables::VirtualCardKind *kind = ConfigCardTables::findVirtualCardKind(c.processKind);
    if (c.slot < 0) {
        EXPECT_EQ(kind, nullptr);
        // There is no kind to look into, so the checks below, which dereference it, must not run.
        return;
    }
    ASSERT_NE(kind, nullptr);
    // In the listed cases the slot is the port plus 8: port 0 gives 8 and port 5 gives 13. The
    // process kind decides whether there is a card at all, and its name.
    EXPECT_EQ(ConfigCardTables::virtualCardSlot(*kind, c.port), c.slot);
    EXPECT_STREQ(kind->debugName, c.debugName);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, VirtualCardTableTest,
    ::testing::Values(VirtualSlotCase{11, 5, 13, "MODBUSMaster"}, VirtualSlotCase{7, 2, 10, "MODBUSMaster"},
                      VirtualSlotCase{9, 1, 9, "Tarvix"}, VirtualSlotCase{5, 3, 11, "MorningstarRD1"},
                      VirtualSlotCase{4, 0, 8, "DGH D5251"}, VirtualSlotCase{10, 4, 12, "VKDRelay"},
                      VirtualSlotCase{2, 0, -1, ""}, VirtualSlotCase{8, 1, -1, ""}));

// ---- Users and the temperature limit ----------------------------------------------------------

TEST_F(SystemConfigTest, FindUserMatchesLetterCaseExactly)
{
    UserObject admin;
    admin.setName(QStringLiteral("Admin"));
    // The key goes in as a C string, which ends at the first zero byte, so its bytes must not be
    // zero.
    admin.setKey("\x01\x02");
    system->users().append(admin);

    UserObject found;
    found.setName(QStringLiteral("untouched"));
    EXPECT_FALSE(system->findUser(QStringLiteral("admin"), found));
    // A failed search must leave the caller's object as it was.
    EXPECT_EQ(found.name(), QStringLiteral("untouched"));
    EXPECT_TRUE(system->findUser(QStringLiteral("Admin"), found));
    EXPECT_EQ(found.key(), QByteArray("\x01\x02"));
    EXPECT_TRUE(system->hasUsers());
}

TEST_F(SystemConfigTest, TemperatureLimitIsSavedAndHandedToGaugesOnlyWhenItChanges)
{
    ASSERT_TRUE(system->addDefaultCard(1, CardType::GaugeDriver));
    Gauge *gauge = new Gauge(1, 3, QStringLiteral("G1"));
    system->cards().first()->gaugeManager()->addGauge(gauge);
    // A marker that differs from the values used below, so any unwanted hand-over to the gauge
    // would show.
    gauge->setTemperatureHistoryStandardDeviationSquaredMax(7.0f);

    system->setTemperatureStandardDeviationMax(false, -1.0f); // the values it has
    // Nothing has saved so far, so the missing file proves that setting the same values wrote
    // nothing.
    EXPECT_FALSE(QFile::exists(configPath()));
    EXPECT_EQ(gauge->temperatureHistoryStandardDeviationSquaredMax(), 7.0f);

    system->setTemperatureStandardDeviationMax(true, 0.5f);
    EXPECT_TRUE(system->temperatureStandardDeviationMaxEnabled());
    EXPECT_EQ(system->temperatureStandardDeviationMax(), 0.5f);
    // The gauge receives the square of the limit: 0.5 * 0.5 = 0.25. Both values are exact in
    // binary, so comparing them for equality is sound.
    EXPECT_EQ(gauge->temperatureHistoryStandardDeviationSquaredMax(), 0.25f);
    EXPECT_TRUE(savedConfig().contains(
        "<temperatureStandardDeviationMaxEnabled>1</temperatureStandardDeviationMaxEnabled>\n"
        "    <temperatureStandardDeviationMax>0.5</temperatureStandardDeviationMax>"));
}

} // namespace
