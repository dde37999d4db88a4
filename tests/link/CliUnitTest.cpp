// gaugedesk-cli against the unit's own programs: the bus daemon, the card-rack simulator with
// two HXR gauges at constant values, scada with its iokeeper and netbridge. Live values,
// the unit information files, a unit user's login and the failures that end a run.
#include "LinkGaugeUnit.h"

#include "CliHarness.h"

#include <QDirIterator>
#include <QFileInfo>

#include <sys/stat.h>
#include <utime.h>

#include <cmath>

namespace
{

// Runs the command-line client as a separate process against a simulated unit and judges it by its
// CSV file, its information files, its output streams and its exit status. startConstantUnit
// brings up a rack with two gauges at known values, stores what the unit says about itself and
// normally waits for a first reading of both gauges, so that a client started afterwards finds
// data. liveArgs builds the common command line, and a CliWorkspace gives a run its own folder.
// The rack's values are in psi and degrees Celsius; this factor gives the kPa expected from them.
constexpr double PsiToKpa = 6.894757293168361;

// Gauges 33 and 34 on slot 2 at constant values; the vibration node is left out.
const char ConstantRack[] = "die-temperature 41.5\n"
                            "ambient-temperature 24.0\n"
                            "slot 2 gauge-driver\n"
                            "  fpga 0x0000001C\n"
                            "  register 0x203 2600\n"
                            "  register 0x511 1\n"
                            "  stream-rate 10000\n"
                            "  gauge 33 hxr serial HXR00033 type 1 revision 4 pressure 2500 temperature 85\n"
                            "  gauge 34 hxr serial HXR00034 type 1 revision 4 pressure 1000 temperature 60\n"
                            "slot 6 display\n"
                            "  fpga 0x00000101\n";

// The pid of a unit program running for this root, or 0.
pid_t unitProgramPid(const char *program, const QString &root)
{
    // Several units may run on one machine, so the program's name is not enough. The variable
    // SCADA_ROOT in a process's environment ties it to this root; it is compared as a whole entry,
    // so a root that merely begins alike does not match.
    const QByteArray wanted = "SCADA_ROOT=" + QFile::encodeName(root);
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = entry.toInt(&number);
        // Entries of /proc whose name is not a number are not processes.
        if (!number)
            continue;
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        // A process can end between the listing and this open, which then fails and is passed
        // over. The kernel cuts the name in comm to 15 characters, so a longer program name would
        // never match here.
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != program)
            continue;
        QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
        if (environ.open(QIODevice::ReadOnly) && environ.readAll().split('\0').contains(wanted))
            return pid;
    }
    return 0;
}

// Keeps the unit's identity as the unit itself reports it, so that tests can compare the client's
// files with it instead of with fixed text.
class CliUnit : public LinkGaugeUnit
{
protected:
    // The unit on the constant rack. Silenced gauges never answer from the start; otherwise
    // both gauges have read once before this returns.
    void startConstantUnit(bool silenced = false)
    {
        // Stored before startGaugeUnit, because the beforeUnitStarts hook reads it during the
        // start.
        m_silenced = silenced;
        const QString rackFile = root() + QStringLiteral("/constant.rack");
        ASSERT_TRUE(writeFile(rackFile, ConstantRack));
        startGaugeUnit(rackFile, {QStringLiteral("root/config/Default/gauges/slt2_adr35")});
        Message info;
        ASSERT_TRUE(link.request(&info, 10000, MESSAGE_GET_SYSTEM_INFO, ""));
        systemID = info.parameterAsInt32(0);
        serial = QString::fromLatin1(info.parameterAsString(1));
        version = QString::fromLatin1(info.parameterAsString(2));
        comments = QString::fromLatin1(info.parameterAsString(3));
        ASSERT_FALSE(serial.isEmpty());
        if (!silenced) {
            for (int address : {33, 34})
                ASSERT_TRUE(waitForFirstReading(address)) << "gauge " << address << " never read";
        }
    }
    void beforeUnitStarts() override
    {
        if (m_silenced) {
            for (const char *address : {"33", "34"})
                ASSERT_EQ(rackControl(root(), std::string("gauge 2 ") + address + " fault silence on")
                              .rfind("ok", 0),
                          0u);
        }
    }
    // Asks for the gauge's last frame (0x2143) until one with a time arrives.
    bool waitForFirstReading(int address)
    {
        const long long deadline = testNowMs() + 90000;
        while (testNowMs() < deadline) {
            // The question is sent again in each round, since an answer may carry a frame without
            // a time while the gauge has not been read yet.
            if (!link.send(0x2143, "cs", qint8(2), qint16(address)))
                return false;
            const long long asked = testNowMs();
            Message frame;
            // Frames of the other gauge can arrive in between, so reading goes on for about a
            // second before the question is repeated. A receive begun just before that second is
            // over may wait another 1000 ms.
            while (testNowMs() - asked < 1000 && link.receive(0x2200, &frame, 1000)) {
                if (frame.parameterAsInt16(1) == address && frame.parameterAsInt32(2) != 0)
                    return true;
            }
        }
        return false;
    }
    // The extra options stand after the common ones and before the address, which stays last. A
    // test that passes "-cto" itself therefore gives the option twice, 20 first and its own value
    // after it.
    QStringList liveArgs(const QStringList &extra = {}) const
    {
        return QStringList{QStringLiteral("-liveonly"), QStringLiteral("-cto"), QStringLiteral("20"),
                           QStringLiteral("-P"),        QString::number(port),  QStringLiteral("-D"),
                           QStringLiteral("data")} +
               extra + QStringList{QStringLiteral("127.0.0.1")};
    }
    // The values of the CSV row after its time.
    static QList<double> rowValues(const QByteArray &row)
    {
        // Starts at index 1 to leave out the time. A cell that is no number becomes 0 and then
        // fails the comparison with the rack's value.
        QList<double> values;
        const QList<QByteArray> cells = row.split(',');
        for (int i = 1; i < cells.size(); ++i)
            values << cells[i].toDouble();
        return values;
    }

    int systemID = 0;
    QString serial, version, comments;
    bool m_silenced = false;
};

TEST_F(CliUnit, LiveValuesAreTheRacksInTheCurrentUnits)
{
    startConstantUnit();
    struct Case {
        const char *classes; // the units catalogue's class list, or none for the built-in choice
        double pressureFactor;
        double temperatures[2];
    };
    // The rack gives 85 and 60 degrees Celsius. Without a catalogue the client is expected to
    // print Fahrenheit, 85 * 1.8 + 32 = 185 and 60 * 1.8 + 32 = 140; with the catalogue it prints
    // Celsius, and 2500 psi as about 17236.89 kPa.
    const Case cases[] = {
        {nullptr, 1.0, {85 * 1.8 + 32, 60 * 1.8 + 32}},
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<unitsClassList>\n"
         "\t<unitsClass name=\"Pressure\" currentConversion=\"Pressure.kPa\"/>\n"
         "\t<unitsClass name=\"Temperature\" currentConversion=\"Temperature.degC\"/>\n</unitsClassList>\n",
         PsiToKpa,
         {85, 60}},
    };
    for (const Case &c : cases) {
        // A new workspace for each case keeps the catalogue written for one case out of the other.
        CliWorkspace space;
        if (c.classes) {
            space.write(QStringLiteral("unitsClasses.xml"), c.classes);
            space.write(QStringLiteral("unitsConversions.xml"),
                        "<?xml version=\"1.0\"?>\n<unitsConversionList>\n</unitsConversionList>\n");
        }
        const CliResult r = space.run(liveArgs({"-csv", "live.csv", "-sn", serial, "-job", "Default"}),
                                      QStringLiteral("UTC"), 90000);
        ASSERT_TRUE(r.finished);
        ASSERT_EQ(r.status, 0) << r.err.constData();
        const QList<QByteArray> lines = space.read(QStringLiteral("live.csv")).split('\n');
        // Three pieces mean two lines: the header, the row, and the empty piece after the last
        // newline.
        ASSERT_EQ(lines.size(), 3);
        EXPECT_EQ(lines[0], "DATETIME,HXR33_PRESS,HXR33_TEMP,HXR34_PRESS,HXR34_TEMP");
        // Standard output carries the same header and row as the file, and nothing else.
        EXPECT_EQ(r.out, lines[0] + '\n' + lines[1] + '\n');
        EXPECT_TRUE(
            QDateTime::fromString(QString::fromLatin1(lines[1].left(19)), "MM/dd/yyyy hh:mm:ss").isValid())
            << lines[1].constData();
        const QList<double> values = rowValues(lines[1]);
        ASSERT_EQ(values.size(), 4) << lines[1].constData();
        // Six significant digits are printed; the decoded values are within the gauges' resolution.
        EXPECT_NEAR(values[0], 2500 * c.pressureFactor, 0.02 * c.pressureFactor) << lines[1].constData();
        EXPECT_NEAR(values[1], c.temperatures[0], 0.02) << lines[1].constData();
        EXPECT_NEAR(values[2], 1000 * c.pressureFactor, 0.02 * c.pressureFactor) << lines[1].constData();
        EXPECT_NEAR(values[3], c.temperatures[1], 0.02) << lines[1].constData();
        EXPECT_NE(r.err.indexOf("exiting..."), -1) << r.err.constData();
    }
}

TEST_F(CliUnit, UnitInformationFilesAreTheUnitsAndAnUnchangedUnitRewritesNothing)
{
    const QString properties = root() + QStringLiteral("/root/config/properties");
    QDir().mkpath(properties);
    // The length 14 takes in the zero byte after the 13 characters, so this property ends in a
    // zero of its own. The client's copy must then end in two, the file's and the one the unit
    // adds.
    ASSERT_TRUE(writeFile(properties + QStringLiteral("/Company.prop"), QByteArray("ACME Drilling\0", 14)));
    ASSERT_TRUE(writeFile(properties + QStringLiteral("/Location.prop"), "Pad 7, north"));
    startConstantUnit();

    CliWorkspace space;
    CliResult r = space.run(liveArgs(), QStringLiteral("UTC"), 90000);
    ASSERT_EQ(r.status, 0) << r.err.constData();
    const QString folder = space.dataFolder() + QStringLiteral("/SN_") + serial;
    EXPECT_EQ(space.read(folder + QStringLiteral("/systemInfo.txt")),
              QStringLiteral("SystemID:%1\nSN:%2\nVersion:%3\nComments:%4\n")
                  .arg(systemID)
                  .arg(serial, version, comments)
                  .toLatin1());
    // Every property the unit keeps arrives byte for byte, with the zero byte the unit adds to
    // each value it sends.
    const QStringList unitProperties = QDir(properties).entryList({QStringLiteral("*.prop")}, QDir::Files);
    ASSERT_TRUE(unitProperties.contains(QStringLiteral("Company.prop")));
    for (const QString &name : unitProperties) {
        QFile unitFile(properties + QLatin1Char('/') + name);
        ASSERT_TRUE(unitFile.open(QIODevice::ReadOnly));
        EXPECT_EQ(space.read(folder + QStringLiteral("/properties/") + name), unitFile.readAll() + '\0')
            << name.toStdString();
    }

    QStringList files;
    for (QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        files << it.next();
    for (const QString &file : files) {
        // The old time makes a rewrite visible even if the bytes are the same: any file written
        // again would carry the present time instead of 1000000000. Files that first appear in the
        // second run are not looked at.
        struct utimbuf old = {1000000000, 1000000000};
        ASSERT_EQ(utime(QFile::encodeName(file).constData(), &old), 0);
    }
    r = space.run(liveArgs(), QStringLiteral("UTC"), 90000);
    ASSERT_EQ(r.status, 0) << r.err.constData();
    for (const QString &file : files)
        EXPECT_EQ(QFileInfo(file).lastModified().toSecsSinceEpoch(), 1000000000) << file.toStdString();
}

TEST_F(CliUnit, AUnitUserLogsInWithTheRightPasswordFileOnly)
{
    startConstantUnit();
    const QByteArray secret = "Wellhead-7 key";
    const ClientRun created = client({QStringLiteral("create-user"), QStringLiteral("field"),
                                      QString::fromLatin1(secret), QStringLiteral("--admin")});
    ASSERT_EQ(created.status, 0) << created.output.constData();

    struct Case {
        QByteArray file;
        int status;
    };
    // The right file ends in a newline, which must not count as part of the password. The wrong
    // one differs in its last letter only, so a comparison that stops early would let it in.
    const Case cases[] = {{secret + "\n", 0}, {"Wellhead-7 kez\n", 3}};
    for (const Case &c : cases) {
        CliWorkspace space;
        space.write(QStringLiteral("pw"), c.file);
        ASSERT_EQ(chmod(QFile::encodeName(space.file(QStringLiteral("pw"))).constData(), 0600), 0);
        const CliResult r = space.run(liveArgs({"-u", "field", "-pf", "pw"}), QStringLiteral("UTC"), 90000);
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.status, c.status) << r.err.constData();
        // Two conditions are compared with each other: the message must appear with status 3 and
        // must be absent with status 0.
        EXPECT_EQ(r.err.indexOf("LOGIN FAILURE!") != -1, c.status == 3) << r.err.constData();
        for (const QByteArray &output : {r.out, r.err}) {
            // Both passwords begin with "Wellhead-7", so one search shows for either case that the
            // client prints neither.
            EXPECT_EQ(output.indexOf("Wellhead-7"), -1);
        }
    }
}

TEST_F(CliUnit, SilencedGaugesAndALostLinkEndTheRunWithTheirStatus)
{
    startConstantUnit(true);

    CliWorkspace space;
    // Gauges that never report: the run gives up.
    CliResult r = space.run(liveArgs({"-cto", "2"}), QStringLiteral("UTC"), 90000);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.status, 254) << r.err.constData();
    EXPECT_NE(r.err.indexOf("TIMEOUT waiting for data!"), -1) << r.err.constData();

    // netbridge killed while the run waits for readings: the link is gone before the work is done.
    QProcess cli;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), space.path());
    env.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
    cli.setProcessEnvironment(env);
    cli.setWorkingDirectory(space.path());
    // The longer "-cto" keeps the run waiting, so that it is the lost link that ends it and not
    // the data timeout seen above.
    cli.start(cliProgram(), liveArgs({"-cto", "60"}));
    ASSERT_TRUE(cli.waitForStarted(10000));
    // Waiting for readings once the last gauge's information has come.
    const long long deadline = testNowMs() + 30000;
    QByteArray err;
    while (testNowMs() < deadline && !err.contains("name HXR34 at address 34")) {
        cli.waitForReadyRead(100);
        // The text is gathered over the reads, since the awaited line may arrive in pieces.
        err += cli.readAllStandardError();
    }
    ASSERT_TRUE(err.contains("name HXR34 at address 34")) << err.constData();
    const pid_t bridge = unitProgramPid("netbridge", root());
    ASSERT_GT(bridge, 0);
    // SIGKILL cannot be caught, so netbridge gets no chance to say goodbye to the client.
    ASSERT_EQ(::kill(bridge, SIGKILL), 0);
    ASSERT_TRUE(cli.waitForFinished(60000));
    EXPECT_EQ(cli.exitStatus(), QProcess::NormalExit);
    // Status 4 tells the lost link from 254, the run that gave up waiting for data.
    EXPECT_EQ(cli.exitCode(), 4) << (err + cli.readAllStandardError()).constData();
}

} // namespace
