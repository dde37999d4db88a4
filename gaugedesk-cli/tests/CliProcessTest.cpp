// gaugedesk-cli end to end against a unit peer on a loopback port: live values, unit
// information files, login, failures and start-up errors with their exit statuses.
#include "CliHarness.h"
#include "TmpfsMount.h"

#include <QtCore/QDirIterator>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

namespace
{
// Runs the built program against scripted units and checks what a caller of it can see: exit
// status, standard output, standard error and the files left behind. Most tests take a two-gauge
// configuration, change the one detail under test, start the peer with it and run the program in
// live mode on the peer's port. Parameterized suites cover unit faults and unusual serial numbers,
// and a table covers start-up errors that need no peer. Standard output is reserved for the values
// in live mode, so many checks look at both streams. Every test builds its own workspace, so no
// files carry over between them.
QString script(const char *name)
{
    return QStringLiteral(CLI_TEST_SCRIPTS) + QLatin1Char('/') + QLatin1String(name);
}

// The silent key is written only when asked for, so an ordinary gauge's configuration does not
// contain it at all.
QJsonObject gauge(int address, const char *name, double pressure, double temperature, bool silent = false)
{
    QJsonObject g{{"address", address}, {"name", name}, {"pressure", pressure}, {"temperature", temperature}};
    if (silent)
        g.insert("silent", true);
    return g;
}

// One gauge driver card in slot 1 with two gauges at constant values.
QJsonObject twoGaugeUnit()
{
    // The values are chosen to show number formatting: one very small pressure and one very large
    // temperature. Property values are hex text, so 48696c6c becomes the four bytes "Hill" in the
    // property's file.
    return QJsonObject{{"serial", "SN42"},
                       {"job", "job1"},
                       {"cards", QJsonArray{0x0B01}},
                       {"gauges", QJsonObject{{"1", QJsonArray{gauge(1, "G1", 1234.5, 20.25),
                                                               gauge(2, "G2", 0.000012, 1234567.0)}}}},
                       {"properties", QJsonObject{{"Company", "41434d4500"}, {"Location", "48696c6c"}}}};
}

// The host stays last and the extra options go just before it. Tests rely on this layout: one
// replaces the last element to change the host, another looks up the element "10" to shorten the
// time-out.
QStringList liveArgs(int port, const QStringList &extra = {})
{
    return QStringList{QStringLiteral("-liveonly"), QStringLiteral("-cto"), QStringLiteral("10"),
                       QStringLiteral("-P"),        QString::number(port),  QStringLiteral("-D"),
                       QStringLiteral("data")} +
           extra + QStringList{QStringLiteral("127.0.0.1")};
}

} // namespace

TEST(CliLiveValues, PrintsAndWritesOneRowPerGaugeInTheCurrentUnits)
{
    struct Case {
        const char *classes; // unitsClasses.xml content, or none for the built-in choice
        const char *row;     // values after the time
    };
    // Without a units file pressure passes unchanged and temperature is converted to Fahrenheit:
    // 20.25 * 1.8 + 32 = 68.45. With kPa and degC chosen, 1234.5 * 6.89476 gives 8511.58 and 20.25
    // stays. Values carry six significant digits, so 1234567 prints as 1.23457e+06.
    const Case cases[] = {
        {nullptr, ",1234.5,68.45,1.2e-05,2.22225e+06"},
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<unitsClassList>\n"
         "\t<unitsClass name=\"Pressure\" currentConversion=\"Pressure.kPa\"/>\n"
         "\t<unitsClass name=\"Temperature\" currentConversion=\"Temperature.degC\"/>\n</unitsClassList>\n",
         ",8511.58,20.25,8.27371e-05,1.23457e+06"},
    };
    for (const Case &c : cases) {
        CliWorkspace space;
        // The units files go into the workspace because that is the program's working folder. They
        // must be there before the run.
        if (c.classes) {
            space.write(QStringLiteral("unitsClasses.xml"), c.classes);
            space.write(QStringLiteral("unitsConversions.xml"),
                        "<?xml version=\"1.0\"?>\n<unitsConversionList>\n</unitsConversionList>\n");
        }
        PeerProcess unit;
        ASSERT_TRUE(unit.start({script("fake_unit.py"), space.writeUnit(twoGaugeUnit())}))
            << unit.failure().constData();
        CliResult r = space.run(liveArgs(unit.port(), {"-csv", "live.csv", "-sn", "SN42", "-job", "job1"}));
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.status, 0) << r.err.constData();
        // Standard output is the CSV alone ("> file" keeps a clean file); every message and
        // debug line goes to standard error.
        const QByteArray csv = space.read(QStringLiteral("live.csv"));
        EXPECT_EQ(r.out, csv);
        EXPECT_EQ(r.err.indexOf("DATETIME"), -1) << r.err.constData();
        for (const char *message : {"gaugedesk-cli version ",
                                    "Using data folder: ", "Trying to connect to host: ", "\nexiting...\n"})
            EXPECT_NE(r.err.indexOf(message), -1) << message << r.err.constData();
        const QList<QByteArray> lines = csv.split('\n');
        // A header and one row, each ended by a newline, split into three pieces, the last one
        // empty.
        ASSERT_EQ(lines.size(), 3) << csv.constData();
        EXPECT_EQ(lines[0], "DATETIME,G1_PRESS,G1_TEMP,G2_PRESS,G2_TEMP");
        EXPECT_TRUE(lines[1].endsWith(c.row)) << lines[1].constData();
        EXPECT_EQ(lines[2], "");
        // The time is the unit's frame time, printed as local time.
        EXPECT_TRUE(
            QDateTime::fromString(QString::fromLatin1(lines[1].left(19)), "MM/dd/yyyy hh:mm:ss").isValid());
        // The debug line shows the values before unit conversion, so it is the same in both cases,
        // whatever the CSV row holds.
        EXPECT_NE(r.err.indexOf("\"G1\" p:1234.500000 t:20.250000"), -1);
    }
}

// A comma or a quote in a gauge name puts the whole column title in quotes, suffix included, and
// inner quotes are doubled: say "x" becomes "say ""x""_PRESS". A plain name stays bare.
TEST(CliLiveValues, UnitTextsInTheHeaderAreQuotedOnlyWhenTheyBreakTheLine)
{
    CliWorkspace space;
    QJsonObject config = twoGaugeUnit();
    config["gauges"] = QJsonObject{
        {"1", QJsonArray{gauge(1, "plain", 1, 1), gauge(2, "a,b", 2, 2), gauge(3, "say \"x\"", 3, 3)}}};
    PeerProcess unit;
    ASSERT_TRUE(unit.start({script("fake_unit.py"), space.writeUnit(config)})) << unit.failure().constData();
    CliResult r = space.run(liveArgs(unit.port(), {"-csv", "live.csv", "-sn", "SN42", "-job", "job1"}));
    EXPECT_EQ(r.status, 0) << r.err.constData();
    EXPECT_TRUE(space.read(QStringLiteral("live.csv"))
                    .startsWith("DATETIME,plain_PRESS,plain_TEMP,\"a,b_PRESS\",\"a,b_TEMP\","
                                "\"say \"\"x\"\"_PRESS\",\"say \"\"x\"\"_TEMP\"\n"));
}

TEST(CliLiveValues, ControlCharactersFromTheUnitReachTheTerminalEscaped)
{
    CliWorkspace space;
    QJsonObject config = twoGaugeUnit();
    // The first name holds a terminal colour sequence, the second a line break that would split
    // the header in two.
    config["gauges"] =
        QJsonObject{{"1", QJsonArray{gauge(1, "red\x1b[31m", 1, 1), gauge(2, "two\nlines", 2, 2)}}};
    PeerProcess unit;
    ASSERT_TRUE(unit.start({script("fake_unit.py"), space.writeUnit(config)})) << unit.failure().constData();
    CliResult r = space.run(liveArgs(unit.port()));
    ASSERT_EQ(r.status, 0) << r.err.constData();
    // Each control character is written as text: the escape byte becomes the four characters \x1b
    // and the newline becomes \x0a. The name with the newline is still quoted although the break
    // itself is gone; the other is not.
    EXPECT_NE(
        r.out.indexOf(
            "DATETIME,red\\x1b[31m_PRESS,red\\x1b[31m_TEMP,\"two\\x0alines_PRESS\",\"two\\x0alines_TEMP\"\n"),
        -1)
        << r.out.constData();
    EXPECT_NE(r.err.indexOf("\"red\\x1b[31m\" p:1.000000"), -1) << r.err.constData();
    EXPECT_NE(r.err.indexOf("\"two\\x0alines\" p:2.000000"), -1) << r.err.constData();
    // Neither stream may hold the raw bytes, since the debug lines on standard error carry the
    // same gauge names as the header.
    EXPECT_EQ(r.out.indexOf('\x1b'), -1);
    EXPECT_EQ(r.err.indexOf('\x1b'), -1);
    EXPECT_EQ(r.out.indexOf("two\nlines"), -1);
    EXPECT_EQ(r.err.indexOf("two\nlines"), -1);
}

// The new values must be refused as a whole when they do not fit. The disk is filled after the
// earlier file is written, so the only room that could appear is what that file gives up.
TEST(CliLiveValues, AFullDiskKeepsTheEarlierFileWhole)
{
    TmpfsMount disk;
    // Where the small file system cannot be mounted the test is skipped with the reason, not
    // failed.
    if (!disk.mount(256 * 1024))
        GTEST_SKIP() << disk.reason().toStdString();
    const QString csv = disk.path(QStringLiteral("/live.csv"));
    CliWorkspace space;
    QFile earlier(csv);
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly) && earlier.write("earlier values\n") == 15 &&
                earlier.flush());
    earlier.close();
    ASSERT_TRUE(disk.fillLeaving(0));
    // A header longer than the page the earlier file frees: truncating it first would lose it.
    QJsonObject config = twoGaugeUnit();
    // The name appears in two column titles, so the header alone is over 6000 bytes, more than a
    // 4096-byte page.
    const QByteArray longName(3000, 'G');
    config["gauges"] =
        QJsonObject{{"1", QJsonArray{gauge(1, longName.constData(), 1, 1), gauge(2, "G2", 2, 2)}}};
    PeerProcess unit;
    ASSERT_TRUE(unit.start({script("fake_unit.py"), space.writeUnit(config)})) << unit.failure().constData();
    CliResult r = space.run(liveArgs(unit.port(), {"-csv", csv, "-sn", "SN42", "-job", "job1"}));
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.status, 2) << r.err.constData();
    EXPECT_NE(r.err.indexOf("Could not create the export file"), -1) << r.err.constData();
    EXPECT_EQ(space.read(csv), "earlier values\n");
    // Besides the filler only the earlier file may remain: a half-written temporary file, hidden
    // or not, would show up in this list.
    EXPECT_EQ(QDir(disk.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"filler", "live.csv"}));
}

// A named pipe has to be opened and written in place. If the program renamed a finished file over
// it, cat would be left waiting on a pipe that nobody writes to.
TEST(CliLiveValues, APipeAsTheFileReceivesTheValues)
{
    CliWorkspace space;
    const QString fifo = space.file(QStringLiteral("live.fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QProcess reader;
    reader.setStandardOutputFile(space.file(QStringLiteral("received.csv")));
    // The reader is started first because opening a pipe for writing normally blocks until someone
    // opens it for reading.
    reader.start(QStringLiteral("cat"), {fifo});
    ASSERT_TRUE(reader.waitForStarted());
    PeerProcess unit;
    ASSERT_TRUE(unit.start({script("fake_unit.py"), space.writeUnit(twoGaugeUnit())}))
        << unit.failure().constData();
    CliResult r = space.run(liveArgs(unit.port(), {"-csv", fifo, "-sn", "SN42", "-job", "job1"}));
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.status, 0) << r.err.constData();
    // The pipe is written, not replaced by a file of its own.
    const bool readerEnded = reader.waitForFinished(30000);
    if (!readerEnded)
        reader.kill();
    EXPECT_TRUE(readerEnded);
    EXPECT_FALSE(QFileInfo(fifo).isFile());
    EXPECT_NE(space.read(QStringLiteral("received.csv")).indexOf("DATETIME,G1_PRESS"), -1);
}

// The values are the result: standard output without a reader is a failure the run tells,
// not a signal that ends it.
TEST(CliLiveValues, AStandardOutputWithoutReaderIsAFailure)
{
    CliWorkspace space;
    PeerProcess unit;
    ASSERT_TRUE(unit.start({script("fake_unit.py"), space.writeUnit(twoGaugeUnit())}))
        << unit.failure().constData();
    // The zone and the deadline repeat the defaults only to reach the last argument. By default a
    // write to a pipe without a reader raises SIGPIPE, which the harness would report as -1, not
    // 2.
    const CliResult r = space.run(liveArgs(unit.port()), QStringLiteral("UTC"), 40000, true);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.status, 2) << "status -1: ended by a signal\n" << r.err.constData();
    EXPECT_NE(r.err.indexOf("Could not write the live values to standard output: its reader went away"), -1)
        << r.err.constData();
}

TEST(CliLiveValues, AHostNameIsLookedUp)
{
    CliWorkspace space;
    PeerProcess unit;
    ASSERT_TRUE(unit.start({script("fake_unit.py"), space.writeUnit(twoGaugeUnit())}))
        << unit.failure().constData();
    QStringList args = liveArgs(unit.port());
    // Only the host changes, from the numeric address to a name that must be resolved first.
    args.last() = QStringLiteral("localhost");
    CliResult r = space.run(args);
    EXPECT_EQ(r.status, 0) << r.out.constData() << r.err.constData();
    EXPECT_NE(r.out.indexOf("DATETIME,G1_PRESS"), -1) << r.out.constData();
}

// The first run creates the unit's folder, and the second gets the same replies. Modification
// times are set far back between the two runs, so that rewriting a file, even with equal content,
// would show.
TEST(CliUnitInformation, FilesMatchTheUnitAndAnIdenticalReplyRewritesNothing)
{
    CliWorkspace space;
    QJsonObject config = twoGaugeUnit();
    config["comments"] = "north pad";
    config["properties"] =
        QJsonObject{{"Company", "41434d4500"}, {"Location", "48696c6c"}, {"Display.timeout", ""}};
    PeerProcess unit;
    ASSERT_TRUE(unit.start({script("fake_unit.py"), space.writeUnit(config)})) << unit.failure().constData();
    CliResult r = space.run(liveArgs(unit.port()));
    ASSERT_EQ(r.status, 0) << r.err.constData();
    const QString folder = space.dataFolder() + QStringLiteral("/SN_SN42");
    EXPECT_EQ(space.read(folder + "/systemInfo.txt"),
              "SystemID:7\nSN:SN42\nVersion:v3.32\nComments:north pad\n");
    // The length 5 is given because the value ends in a zero byte, which belongs to the content
    // and would be lost in a plain string comparison.
    EXPECT_EQ(space.read(folder + "/properties/Company.prop"), QByteArray("ACME\0", 5));
    EXPECT_EQ(space.read(folder + "/properties/Location.prop"), "Hill");
    // An empty value still makes a file. Existence and size are checked separately because the
    // harness reads a missing file as empty too.
    EXPECT_TRUE(QFileInfo::exists(folder + "/properties/Display.timeout.prop"));
    EXPECT_EQ(QFileInfo(folder + "/properties/Display.timeout.prop").size(), 0);

    // Age every file; a second run with the same replies must leave them as they are.
    QStringList files;
    for (QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        files << it.next();
    // Without files the loops below would check nothing and the test would pass for no reason.
    ASSERT_FALSE(files.isEmpty());
    for (const QString &file : files) {
        struct utimbuf old = {1000000000, 1000000000};
        ASSERT_EQ(utime(QFile::encodeName(file).constData(), &old), 0);
    }
    r = space.run(liveArgs(unit.port()));
    ASSERT_EQ(r.status, 0) << r.err.constData();
    for (const QString &file : files)
        EXPECT_EQ(QFileInfo(file).lastModified().toSecsSinceEpoch(), 1000000000) << file.toStdString();
}

TEST(CliLogin, RightPasswordFileLogsInAndAWrongOneIsRefusedWithoutShowingIt)
{
    const QByteArray secret = "s3cret-Pa55";
    struct Case {
        QByteArray fileContent;
        int mode;
        int status;
        bool warns;
    };
    // Spaces and the newline around the password are dropped, so the second file logs in just like
    // the first. Its mode 0644 lets others read it, which adds a warning but does not stop the
    // login. A refused login ends with status 3.
    const Case cases[] = {
        {secret + "\n", 0600, 0, false},
        {"  " + secret + "  \n", 0644, 0, true},
        {"wrong-password\n", 0600, 3, false},
    };
    for (const Case &c : cases) {
        CliWorkspace space;
        QJsonObject config = twoGaugeUnit();
        config["user"] = "field";
        config["password"] = QString::fromLatin1(secret);
        PeerProcess unit;
        ASSERT_TRUE(unit.start({script("fake_unit.py"), space.writeUnit(config)}))
            << unit.failure().constData();
        space.write(QStringLiteral("pw"), c.fileContent);
        // The mode is set explicitly, since the one a new file gets depends on the umask of
        // whoever runs the tests.
        ASSERT_EQ(chmod(QFile::encodeName(space.file("pw")).constData(), c.mode), 0);
        CliResult r = space.run(liveArgs(unit.port(), {"-u", "field", "-pf", "pw"}));
        EXPECT_EQ(r.status, c.status) << r.err.constData();
        EXPECT_EQ(r.err.indexOf("LOGIN FAILURE!") != -1, c.status == 3);
        // Values appear exactly when the login succeeds; a refused run leaves standard output
        // empty.
        EXPECT_EQ(r.out.isEmpty(), c.status != 0) << r.out.constData();
        EXPECT_EQ(r.err.indexOf("readable by other users") != -1, c.warns);
        // Both the right and the wrong password are looked for in both streams, in every case, so
        // a message that quotes the file's content fails here.
        EXPECT_EQ(r.out.indexOf(secret), -1);
        EXPECT_EQ(r.err.indexOf(secret), -1);
        EXPECT_EQ(r.out.indexOf("wrong-password"), -1);
        EXPECT_EQ(r.err.indexOf("wrong-password"), -1);
    }
}

// One way for the unit to misbehave, with the exit status it must lead to. The fault key doubles
// as the test's name, so it must be unique and hold only letters, digits and underscores.
struct UnitFault {
    const char *what;
    const char *fault; // key set to true in the unit's configuration
    QStringList extra;
    int status;
    const char *message; // expected on standard error (live values), or none
};

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter. It has to
// stay in the same namespace as the struct, or failures would show raw bytes instead.
void PrintTo(const UnitFault &fault, std::ostream *os)
{
    *os << fault.what;
}

class CliUnitFaults : public ::testing::TestWithParam<UnitFault>
{
};

TEST_P(CliUnitFaults, EndWithTheirOwnStatus)
{
    const UnitFault &c = GetParam();
    CliWorkspace space;
    QJsonObject config = twoGaugeUnit();
    config[c.fault] = true;
    // This case needs an account on the unit that matches the -u and -p it passes, so that the run
    // gets as far as waiting for the verdict.
    if (QLatin1String(c.fault) == QLatin1String("no_login_verdict")) {
        config["user"] = "x";
        config["password"] = "y";
    }
    PeerProcess unit;
    ASSERT_TRUE(unit.start({script("fake_unit.py"), space.writeUnit(config)})) << unit.failure().constData();
    CliResult r = space.run(liveArgs(unit.port(), c.extra));
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.status, c.status) << r.err.constData();
    if (c.message) {
        EXPECT_NE(r.err.indexOf(c.message), -1) << r.err.constData();
    }
    // No fault may leave a header or part of a row on standard output, whatever its status.
    EXPECT_TRUE(r.out.isEmpty()) << r.out.constData();
}

// The statuses keep the faults apart: 254 when no values arrive, 4 when the connection closes
// after login, 6 when the login gets no answer. The last case repeats -cto with 1 second so that
// it does not wait long. Test names come from the fault key because the descriptions contain
// spaces.
INSTANTIATE_TEST_SUITE_P(
    Faults, CliUnitFaults,
    ::testing::Values(
        UnitFault{"gauges silenced", "silent", {}, 254, "TIMEOUT waiting for data!"},
        UnitFault{"unit closes after login", "close_after_login", {}, 4, nullptr},
        UnitFault{
            "login never answered", "no_login_verdict", {"-cto", "1", "-u", "x", "-p", "y"}, 6, nullptr}),
    [](const ::testing::TestParamInfo<UnitFault> &info) { return std::string(info.param.fault); });

// The peer is started only to obtain a port number and is stopped before the run, so nothing
// answers there. Status 255 is an exit code of the program itself; the harness uses -1 for a run
// without one.
TEST(CliFailures, NoListenerEndsWithTheConnectTimeout)
{
    CliWorkspace space;
    // A port that was free a moment ago and has no listener now.
    PeerProcess unit;
    ASSERT_TRUE(unit.start({script("fake_unit.py"), space.writeUnit(twoGaugeUnit())}))
        << unit.failure().constData();
    const int port = unit.port();
    unit.stop();
    CliResult r = space.run({"-liveonly", "-cto", "1", "-P", QString::number(port), "127.0.0.1"});
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.indexOf("TIMEOUT trying to connect!"), -1) << r.err.constData();
    EXPECT_TRUE(r.out.isEmpty()) << r.out.constData();
}

// G1 keeps sending while G2 stays silent. The wait must end although data keeps arriving, so
// incoming values from one gauge may not extend it for the other.
TEST(CliFailures, AGaugeThatNeverReportsCannotHoldTheRunWhileOthersSend)
{
    CliWorkspace space;
    QJsonObject config = twoGaugeUnit();
    config["gauges"] = QJsonObject{{"1", QJsonArray{gauge(1, "G1", 1, 1), gauge(2, "G2", 2, 2, true)}}};
    PeerProcess unit;
    ASSERT_TRUE(unit.start({script("fake_unit.py"), space.writeUnit(config)})) << unit.failure().constData();
    QStringList args = liveArgs(unit.port());
    // The first element equal to "10" is the -cto value, which comes before the port in the list.
    // Two seconds keep the test short.
    args.replace(args.indexOf("10"), "2");
    CliResult r = space.run(args);
    EXPECT_EQ(r.status, 254) << r.err.constData();
    EXPECT_NE(r.err.indexOf("TIMEOUT waiting for data!"), -1) << r.err.constData();
}

// The program connects to the relay, which stands between it and the unit and changes one byte on
// the way. Any non-zero status is accepted, but the stream error must be named and the run must
// end by itself.
TEST(CliFailures, AFlippedByteFromTheUnitIsAStreamErrorAndEndsTheRun)
{
    CliWorkspace space;
    PeerProcess unit;
    ASSERT_TRUE(unit.start({script("fake_unit.py"), space.writeUnit(twoGaugeUnit())}))
        << unit.failure().constData();
    PeerProcess relay;
    // Byte 12 lies inside the unit's first reply (the customer word echo).
    ASSERT_TRUE(relay.start({script("flip_relay.py"), QString::number(unit.port()), "12"}));
    CliResult r = space.run(liveArgs(relay.port()));
    ASSERT_TRUE(r.finished);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.indexOf("Stream error"), -1) << r.err.constData();
}

class CliHostileSerial : public ::testing::TestWithParam<const char *>
{
};

// The serial number becomes part of a folder name, so one that cannot serve as a plain name must
// stop the run with status 2 before any file is stored.
TEST_P(CliHostileSerial, WritesNothingOutsideTheDataFolderAndEndsWithStatus2)
{
    CliWorkspace space;
    QJsonObject config = twoGaugeUnit();
    config["serial"] = GetParam();
    PeerProcess unit;
    ASSERT_TRUE(unit.start({script("fake_unit.py"), space.writeUnit(config)})) << unit.failure().constData();
    CliResult r = space.run(liveArgs(unit.port()));
    EXPECT_EQ(r.status, 2) << r.err.constData();
    QStringList written;
    // The whole workspace is searched, data folder included. Units files and the peer's own
    // configuration are left out, since they are there for reasons unrelated to the serial number.
    for (QDirIterator it(space.path(), QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        const QString file = it.next();
        if (!file.endsWith(".xml") && !file.endsWith("unit.json"))
            written << file;
    }
    EXPECT_TRUE(written.isEmpty()) << written.join(' ').toStdString();
}

// The values cover parent folders, both kinds of slash, an empty name, a drive prefix and a
// control character. They run under numbered test names, since such texts are not valid in one.
INSTANTIATE_TEST_SUITE_P(Names, CliHostileSerial,
                         ::testing::Values("../../escaped", "a/b", "..", "", "C:evil", "tab\there",
                                           "back\\slash"));

TEST(CliFailures, AHostilePropertyNameIsSkippedAndEndsWithStatus2)
{
    // A safe serial with a hostile property name: the property is skipped, nothing escapes.
    CliWorkspace space;
    QJsonObject config = twoGaugeUnit();
    config["extra_properties"] = QJsonArray{QJsonObject{{"name", "../../../pwned"}, {"value", "41"}}};
    PeerProcess unit;
    ASSERT_TRUE(unit.start({script("fake_unit.py"), space.writeUnit(config)})) << unit.failure().constData();
    CliResult r = space.run(liveArgs(unit.port()));
    EXPECT_EQ(r.status, 2) << r.err.constData();
    // From data/SN_SN42/properties the three parent steps in the name lead to the workspace
    // itself, so that is checked first. The other two checks cover the folders passed on the way
    // there.
    EXPECT_FALSE(QFileInfo::exists(space.path() + "/pwned.prop"));
    EXPECT_FALSE(QFileInfo::exists(space.dataFolder() + "/pwned.prop"));
    EXPECT_FALSE(QFileInfo::exists(space.dataFolder() + "/SN_SN42/pwned.prop"));
}

// Each row is one command line with its exit status and the text that must appear. Usage errors
// have status 1 and are checked most strictly: the problem and the usage text go to standard error
// only.
TEST(CliStartup, OptionErrorsGiveTheirStatusAndOneNamedProblem)
{
    struct Case {
        QStringList args;
        int status;
        const char *messageText; // program message: standard output (standard error with -liveonly), or none
        const char *stderrText;  // expected on standard error, or none
    };
    // Many numbers lie just past a limit: 86401 seconds is one more than a day, 50401 and -43201
    // are one second beyond +14 and -12 hours. 2147484 seconds would be 2147484000 milliseconds,
    // more than a signed 32-bit integer holds. An unknown word such as -bogus is taken as the
    // host, so the address after it is reported as a second one. With --help the bad port that
    // follows is not reported and the status is 0.
    const Case cases[] = {
        {{}, 1, nullptr, "gaugedesk-cli: no host address given\n"},
        {{"-H", "10.0.0.1"},
         1,
         nullptr,
         "gaugedesk-cli: no host address given (-H replaces the host argument"},
        {{"-liveonly", "-H", "10.0.0.1"}, 1, nullptr, "no host address given (-H replaces the host argument"},
        {{"-P", "abc", "10.0.0.1"}, 1, nullptr, "-P needs a port number"},
        {{"-P", "70000", "10.0.0.1"}, 1, nullptr, "-P needs a port number"},
        {{"-P", "0", "10.0.0.1"}, 1, nullptr, "-P needs a port number"},
        {{"-cto", "x", "10.0.0.1"}, 1, nullptr, "-cto needs a number"},
        {{"-cto", "2147484", "10.0.0.1"}, 1, nullptr, "-cto needs a number of seconds up to 86400"},
        {{"-cto", "536871", "10.0.0.1"}, 1, nullptr, "-cto needs a number of seconds up to 86400"},
        {{"-cto", "99999999999", "10.0.0.1"}, 1, nullptr, "-cto needs a number of seconds up to 86400"},
        {{"-interval", "86401", "10.0.0.1"}, 1, nullptr, "-interval needs a number of seconds up to 86400"},
        {{"-rsdo", "36601", "10.0.0.1"}, 1, nullptr, "-rsdo needs a number of days"},
        {{"-redo", "-2147483648", "10.0.0.1"}, 1, nullptr, "-redo needs a number of days"},
        {{"-tzoffset", "50401", "10.0.0.1"}, 1, nullptr, "-tzoffset needs a number of seconds"},
        {{"-tzoffset", "-43201", "10.0.0.1"}, 1, nullptr, "-tzoffset needs a number of seconds"},
        {{"-erratictempcomp", "nan", "10.0.0.1"}, 1, nullptr, "-erratictempcomp needs a number"},
        {{"-erratictempcomp", "inf", "10.0.0.1"}, 1, nullptr, "-erratictempcomp needs a number"},
        {{"-erratictempcomp", "-1", "10.0.0.1"}, 1, nullptr, "-erratictempcomp needs a number"},
        {{"-liveonly", "-cto", "20", "not a host name"}, 7, "Unknown host: not a host name", nullptr},
        {{"-nodownload", "-csv", "x.csv", "-sn", "999", "-job", "j"},
         9,
         nullptr,
         "No local data for serial number \"999\""},
        {{"-interval", "1.5", "10.0.0.1"}, 1, nullptr, "-interval needs a number"},
        {{"-st", "2024010100", "10.0.0.1"}, 1, nullptr, "-st needs a time"},
        {{"-et", "20241301000000", "10.0.0.1"}, 1, nullptr, "-et needs a time"},
        {{"-fixbadtimestamps", "yesterday", "10.0.0.1"}, 1, nullptr, "-fixbadtimestamps needs a time"},
        {{"-rsto", "99", "10.0.0.1"}, 1, nullptr, "gaugedesk-cli: -rsto needs a time of day as hhmmss"},
        {{"-reto", "246000", "10.0.0.1"}, 1, nullptr, "gaugedesk-cli: -reto needs a time of day as hhmmss"},
        {{"10.0.0.1", "10.0.0.2"}, 1, nullptr, "a second host argument"},
        {{"-bogus", "10.0.0.1"}, 1, nullptr, "a second host argument"},
        {{"-nodownload", "10.0.0.1"}, 1, nullptr, "-nodownload takes no host address"},
        {{"10.0.0.1", "-cto"}, 1, nullptr, "-cto needs a value"},
        {{"-csv", "x.csv", "10.0.0.1"},
         1,
         nullptr,
         "gaugedesk-cli: You must enter a serial number and job name when exporting data.\n"},
        {{"-liveonly", "-csv", "x.csv", "-sn", "1", "10.0.0.1"},
         1,
         nullptr,
         "gaugedesk-cli: You must enter a serial number and job name when exporting data.\n"},
        {{"-nodownload", "-csv", "x.csv"},
         1,
         nullptr,
         "gaugedesk-cli: You must enter a serial number and job name when exporting data.\n"},
        {{"-nodownload", "-csv", "x.csv", "-job", "j"},
         1,
         nullptr,
         "gaugedesk-cli: You must enter a serial number and job name when exporting data.\n"},
        {{"-nodownload"}, 1, nullptr, "gaugedesk-cli: -nodownload needs -csv\n"},
        {{"-nodownload", "-csv"}, 1, nullptr, "gaugedesk-cli: -csv needs a value\n"},
        {{"-pf", "missing-file", "10.0.0.1"}, 2, "Failed to open password file!", nullptr},
        {{"-h"}, 0, "gaugedesk-cli {options} <hostname>", nullptr},
        {{"--help", "-P", "abc"}, 0, "gaugedesk-cli {options} <hostname>", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        // A new workspace for each row keeps files from an earlier command line out of the next
        // one.
        CliWorkspace space;
        CliResult r = space.run(c.args);
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.status, c.status) << r.err.constData();
        const bool liveOnly = c.args.contains(QStringLiteral("-liveonly"));
        if (c.messageText) {
            // With -liveonly standard output belongs to the values, so program messages are
            // expected on standard error instead.
            const QByteArray &messages = liveOnly ? r.err : r.out;
            EXPECT_NE(messages.indexOf(c.messageText), -1) << messages.constData();
        }
        if (liveOnly) {
            EXPECT_TRUE(r.out.isEmpty()) << r.out.constData();
        }
        if (c.stderrText) {
            EXPECT_NE(r.err.indexOf(c.stderrText), -1) << r.err.constData();
        }
        const QByteArray usage = "gaugedesk-cli {options} <hostname>";
        // Both streams are counted together, so a usage text printed once to each would fail as
        // well.
        const int printed = r.out.count(usage) + r.err.count(usage);
        EXPECT_LE(printed, 1);
        // Every usage error: its line and the usage text on standard error, nothing of it on
        // standard output.
        if (c.status == 1) {
            // This checks the table as much as the program: a row with status 1 must fill in the
            // standard error text and leave the other one empty.
            ASSERT_NE(c.stderrText, nullptr) << "a usage error names its problem on standard error";
            EXPECT_EQ(c.messageText, nullptr);
            EXPECT_EQ(r.err.count(usage), 1);
            EXPECT_EQ(r.out.indexOf(usage), -1) << r.out.constData();
            EXPECT_EQ(r.out.indexOf("gaugedesk-cli: "), -1) << r.out.constData();
            // The program's prefix is cut off so that the bare problem text is searched for on
            // standard output, where it must not appear even without the prefix.
            QByteArray problem = QByteArray(c.stderrText).trimmed();
            if (problem.startsWith("gaugedesk-cli: "))
                problem = problem.mid(int(qstrlen("gaugedesk-cli: ")));
            EXPECT_EQ(r.out.indexOf(problem), -1) << r.out.constData();
        }
        // Only the help rows have status 0. Help that was asked for is a result and goes to
        // standard output, while after an error the same text goes to standard error.
        if (c.status == 0) {
            EXPECT_EQ(r.out.count(usage), 1);
        }
    }
}

// ldd also lists libraries that are pulled in indirectly, so a widget library brought in by
// another dependency would be found too.
TEST(CliProgram, LinksNoWidgetLibrary)
{
    QProcess ldd;
    ldd.start(QStringLiteral("ldd"), {cliProgram()});
    ASSERT_TRUE(ldd.waitForFinished(20000));
    const QByteArray libraries = ldd.readAllStandardOutput();
    // Finding Qt6Core first shows that ldd really listed something; on empty output the two
    // absence checks below would pass without meaning.
    EXPECT_NE(libraries.indexOf("Qt6Core"), -1);
    EXPECT_EQ(libraries.indexOf("Qt6Widgets"), -1);
    EXPECT_EQ(libraries.indexOf("Qt6Gui"), -1);
}
