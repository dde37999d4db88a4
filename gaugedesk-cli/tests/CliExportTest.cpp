// gaugedesk-cli exporting a generated three-day job across the US fall-back change, in
// several time zones, against golden files and the independent Python reader.
#include "../../tests/datafiles/GdfFixture.h"
#include "CliHarness.h"
#include "JobTree.h"

#include <QtCore/QDateTime>
#include <QtCore/QElapsedTimer>
#include <QtCore/QMap>
#include <QtCore/QTimeZone>

#include <gtest/gtest.h>

#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
const char *const UnitsClasses =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<unitsClassList>\n"
    "\t<unitsClass name=\"Pressure\" currentConversion=\"Pressure.PSI\"/>\n"
    "\t<unitsClass name=\"Temperature\" currentConversion=\"Temperature.degC\"/>\n</unitsClassList>\n";

// A job of 1 to 3 November 2025 in the local layout of the data folder.
void makeLocalJob(const CliWorkspace &space, bool cpu = true, int dayStart = 0, int secondsPerDay = 86400)
{
    JobTreeSpec spec;
    spec.root = space.file(QStringLiteral("unit"));
    spec.cpu = cpu;
    spec.dayStart = dayStart;
    spec.secondsPerDay = secondsPerDay;
    QString error;
    ASSERT_TRUE(writeJobTree(spec, &error)) << error.toStdString();
    const QString job = space.dataFolder() + QStringLiteral("/SN_300/wellA");
    QDir().mkpath(space.dataFolder() + QStringLiteral("/SN_300"));
    ASSERT_TRUE(QDir().rename(spec.root + QStringLiteral("/root/data/wellA"), job));
    ASSERT_TRUE(
        QDir().rename(spec.root + QStringLiteral("/root/config/wellA"), job + QStringLiteral("/config")));
    space.write(QStringLiteral("data/SN_300/wellA/description.txt"), "wellA");
    space.write(QStringLiteral("data/SN_300/wellA/slt1_adr1.txt"), "Upper");
    space.write(QStringLiteral("unitsClasses.xml"), UnitsClasses);
}

QStringList exportArgs(const QString &csv, const QStringList &extra = {})
{
    return QStringList{"-nodownload", "-csv", csv, "-sn", "300", "-job", "wellA", "-D", "data"} + extra;
}

QString golden(const QString &name)
{
    return QStringLiteral(CLI_GOLDEN_DIR) + QLatin1Char('/') + name;
}

// The export equals its golden file (UPDATE_GOLDENS=1 rewrites the file instead).
void expectGolden(const QByteArray &csv, const char *name)
{
    if (qEnvironmentVariableIsSet("UPDATE_GOLDENS")) {
        QFile out(golden(QLatin1String(name)));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(csv);
    }
    QFile file(golden(QLatin1String(name)));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    const QByteArray want = file.readAll();
    ASSERT_FALSE(want.isEmpty());
    EXPECT_TRUE(csv == want) << "differs from " << name;
}

// The independent reader agrees with every gauge cell of an export written in UTC.
void expectReaderAgrees(const CliWorkspace &space, const QString &csv, const QString &interval)
{
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral(READ_GDF_SCRIPT), "--check-export", space.file(csv), "--job",
                  space.dataFolder() + QStringLiteral("/SN_300/wellA"), "--interval", interval, "--gauge",
                  "Upper=slt1_adr1", "--gauge", "slt1_adr2=slt1_adr2"});
    ASSERT_TRUE(python.waitForFinished(60000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardOutput().constData()
                                    << python.readAllStandardError().constData();
}
} // namespace

TEST(CliExport, GoldenFilesAcrossTheFallBackChange)
{
    struct Case {
        const char *zone;
        QStringList extra;
        const char *golden;
    };
    const QStringList sources = {"-sysdata", "-linedata", "-inputdata"};
    const Case cases[] = {
        {"America/Chicago", sources, "export-chicago-local.csv"},
        {"America/Chicago", sources + QStringList{"-tzoffset", "-21600"}, "export-chicago-offset-21600.csv"},
        {"America/Chicago", sources + QStringList{"-tzoffset", "0"}, "export-chicago-offset-0.csv"},
        {"Asia/Kolkata", sources, "export-kolkata-local.csv"},
    };
    CliWorkspace space;
    makeLocalJob(space);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.golden);
        CliResult r = space.run(exportArgs(QStringLiteral("out.csv"), c.extra), QLatin1String(c.zone));
        ASSERT_TRUE(r.finished);
        ASSERT_EQ(r.status, 0) << r.err.constData();
        expectGolden(space.read(QStringLiteral("out.csv")), c.golden);
    }
}

TEST(CliExport, GaugeCellsAgreeWithTheIndependentReader)
{
    CliWorkspace space;
    makeLocalJob(space);
    for (const QString &interval : {QStringLiteral("60"), QStringLiteral("7")}) {
        CliResult r =
            space.run(exportArgs(QStringLiteral("utc.csv"), {"-tzoffset", "0", "-interval", interval}),
                      QStringLiteral("America/Chicago"));
        ASSERT_EQ(r.status, 0) << r.err.constData();
        expectReaderAgrees(space, QStringLiteral("utc.csv"), interval);
    }
}

TEST(CliExport, EachDayBeginsWithItsOwnFirstRecordsWhenItsFilesStartMidInterval)
{
    // Files start at 00:00:30 and records follow every 600 s from 00:00:33: the row at
    // 00:00:00 shows each day's first record, never the day before's last one.
    CliWorkspace space;
    makeLocalJob(space, true, 30, 3600);
    CliResult r =
        space.run(exportArgs(QStringLiteral("mid.csv"), {"-linedata", "-sysdata", "-tzoffset", "0"}));
    ASSERT_EQ(r.status, 0) << r.err.constData();
    const QByteArray csv = space.read(QStringLiteral("mid.csv"));
    for (const char *day : {"\n11/01/2025 00:00:00,", "\n11/02/2025 00:00:00,", "\n11/03/2025 00:00:00,"})
        EXPECT_NE(csv.indexOf(day), -1) << day;
    expectGolden(csv, "export-days-start-mid-interval.csv");
    expectReaderAgrees(space, QStringLiteral("mid.csv"), QStringLiteral("60"));
}

TEST(CliExport, EmptyCpuCellsTestModeAndAFullDisk)
{
    CliWorkspace space;
    makeLocalJob(space, false);
    CliResult r = space.run(exportArgs(QStringLiteral("sys.csv"), {"-sysdata", "-gnone", "-tzoffset", "0"}));
    ASSERT_EQ(r.status, 0) << r.err.constData();
    const QList<QByteArray> lines = space.read(QStringLiteral("sys.csv")).split('\n');
    ASSERT_GT(lines.size(), 3);
    EXPECT_TRUE(lines[1].endsWith("CPU_USER,CPU_SYSTEM,CPU_IDLE"));
    EXPECT_TRUE(lines[2].endsWith(",3300,5,,,")) << lines[2].constData();

    space.write(QStringLiteral("keep.csv"), "unchanged\n");
    r = space.run(exportArgs(QStringLiteral("keep.csv"), {"-t"}));
    EXPECT_EQ(r.status, 0) << r.err.constData();
    EXPECT_EQ(space.read(QStringLiteral("keep.csv")), "unchanged\n");
    EXPECT_NE(r.err.indexOf("Exporting gauge G1 (slt1_adr1)"), -1) << r.err.constData();

    if (QFile::exists(QStringLiteral("/dev/full"))) {
        r = space.run(exportArgs(QStringLiteral("/dev/full")));
        EXPECT_EQ(r.status, 5) << r.err.constData();
        EXPECT_NE(r.err.indexOf("Failed to Write Output File"), -1) << r.err.constData();
    }
}

// A named pipe whose reader takes a few bytes and goes away: the export fails and says so,
// and no signal ends the program.
TEST(CliExport, APipeWhoseReaderGoesAwayIsAFailureNotADeath)
{
    CliWorkspace space;
    makeLocalJob(space);
    const QByteArray fifo = QFile::encodeName(space.file(QStringLiteral("pipe.csv")));
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    // Opened before the writer comes (no wait for it); read once something arrives, then closed.
    const int readEnd = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(readEnd, 0);
    QByteArray taken;
    std::thread reader([&] {
        QElapsedTimer clock;
        clock.start();
        while (taken.isEmpty() && clock.elapsed() < 40000) {
            pollfd ready{readEnd, POLLIN, 0};
            char bytes[64];
            if (::poll(&ready, 1, 200) > 0 && (ready.revents & POLLIN)) {
                const ssize_t n = ::read(readEnd, bytes, sizeof bytes);
                if (n > 0)
                    taken = QByteArray(bytes, int(n));
            }
        }
        ::close(readEnd);
    });
    // Rows every 7 s: far more than the pipe holds.
    const CliResult r = space.run(exportArgs(QStringLiteral("pipe.csv"), {"-sysdata", "-interval", "7"}));
    reader.join();
    ASSERT_TRUE(r.finished);
    EXPECT_TRUE(taken.startsWith("Well: wellA")) << taken.constData();
    EXPECT_EQ(r.status, 5) << "status -1: ended by a signal\n" << r.err.constData();
    EXPECT_NE(
        r.err.indexOf("Failed to Write Output File: Could not write the export file \"pipe.csv\": the reader "
                      "of the pipe went away"),
        -1)
        << r.err.constData();
}

TEST(CliExport, MissingDataIsNamedAndAnUnwritableFileIsAFailure)
{
    CliWorkspace space;
    makeLocalJob(space, false);
    struct Case {
        QStringList args;
        int status;
        const char *named;
    };
    const Case cases[] = {
        {{"-nodownload", "-csv", "x.csv", "-sn", "301", "-job", "wellA", "-D", "data"},
         9,
         "No local data for serial number \"301\""},
        {{"-nodownload", "-csv", "x.csv", "-sn", "300", "-job", "wellB", "-D", "data"},
         9,
         "No local data for job \"wellB\" of serial number \"300\""},
        {{"-nodownload", "-csv", "x.csv", "-sn", "300", "-job", "empty", "-D", "data"},
         9,
         "No local data for job \"empty\" of serial number \"300\" (no day folders"},
        {exportArgs(QStringLiteral("no/such/folder/x.csv")), 5, "Could not create the export file"},
    };
    QDir().mkpath(space.dataFolder() + QStringLiteral("/SN_300/empty/config"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        CliResult r = space.run(c.args);
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.status, c.status) << r.err.constData();
        EXPECT_NE(r.err.indexOf(c.named), -1) << r.err.constData();
        EXPECT_FALSE(QFile::exists(space.file(QStringLiteral("x.csv"))));
    }
}

// Day files on a read-only mount (which holds for root too) are read, not refused: the export is
// the same as from writable files.
TEST(CliExport, ReadOnlyDataFilesExportAsWritableOnes)
{
    CliWorkspace space;
    makeLocalJob(space);
    const QStringList args = exportArgs(QStringLiteral("rw.csv"), {"-sysdata", "-tzoffset", "0"});
    CliResult r = space.run(args);
    ASSERT_EQ(r.status, 0) << r.err.constData();
    const QByteArray writable = space.read(QStringLiteral("rw.csv"));
    ASSERT_FALSE(writable.isEmpty());

    // The job's data folders bound read-only in a mount namespace of the run's own.
    const QString job = space.dataFolder() + QStringLiteral("/SN_300/wellA");
    QStringList command{QStringLiteral("--mount"), QStringLiteral("--propagation"),
                        QStringLiteral("private")};
    if (::geteuid() != 0)
        command << QStringLiteral("--map-root-user");
    command << QStringLiteral("sh") << QStringLiteral("-c")
            << QStringLiteral(
                   "for d in \"$1\" \"$2\"; do mount --bind \"$d\" \"$d\" && mount -o remount,bind,ro \"$d\""
                   " || exit 97; done; shift 2; exec \"$@\"")
            << QStringLiteral("sh") << job + QStringLiteral("/gauges") << job + QStringLiteral("/system")
            << cliProgram();
    QStringList roArgs = args;
    roArgs[roArgs.indexOf(QStringLiteral("rw.csv"))] = QStringLiteral("ro.csv");
    command << roArgs;
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), space.path());
    env.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(space.path());
    process.start(QStringLiteral("unshare"), command);
    ASSERT_TRUE(process.waitForFinished(60000));
    if (process.exitCode() == 97 ||
        (process.exitCode() == 1 && process.readAllStandardError().contains("unshare")))
        GTEST_SKIP() << "read-only bind mounts are refused here";
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().constData();
    EXPECT_TRUE(space.read(QStringLiteral("ro.csv")) == writable);
}

// A folder of the job, a day folder or a data file that cannot be read is named on standard
// error and ends the program with its own status; the rest of the job is exported.
TEST(CliExport, WhatCouldNotBeReadIsNamedAndTheExportEndsAsIncomplete)
{
    struct Case {
        const char *path; // in the job folder; empty: the job folder itself
        bool folder;
        bool system; // the system data is exported as well
        // A folder that may be listed but not searched: its names are there, nothing inside.
        bool listable = false;
    };
    const Case cases[] = {
        {"gauges/2025-11-02", true, true},
        {"gauges/2025-11-02/slt1_adr1/calcData.gdf", false, true},
        {"system/2025-11-03/systemData.gdf", false, true},
        // With the gauges alone nothing else is there to export: still no absence of data.
        {"gauges", true, false},
        {"gauges", true, true},
        {"", true, false},
        {"gauges", true, false, true},
        {"gauges/2025-11-02", true, true, true},
        {"system", true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.path) + (c.system ? " -sysdata" : "") + (c.listable ? " listable" : ""));
        CliWorkspace space;
        makeLocalJob(space, false);
        space.runUnprivileged();
        const QStringList args =
            exportArgs(QStringLiteral("out.csv"),
                       c.system ? QStringList{"-sysdata", "-tzoffset", "0"} : QStringList{"-tzoffset", "0"});
        CliResult whole = space.run(args);
        ASSERT_EQ(whole.status, 0) << whole.err.constData();
        EXPECT_EQ(whole.err.indexOf("Could not read"), -1) << whole.err.constData();
        const QByteArray all = space.read(QStringLiteral("out.csv"));

        const QString job = space.dataFolder() + QStringLiteral("/SN_300/wellA");
        const QString path = *c.path ? job + QLatin1Char('/') + QLatin1String(c.path) : job;
        if (c.folder) {
            ASSERT_TRUE(QFile::setPermissions(path, c.listable
                                                        ? QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                        : QFileDevice::WriteOwner));
        } else {
            QFile damaged(path);
            ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
            damaged.write("not a data file");
        }
        CliResult r = space.run(args);
        if (c.folder)
            QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                            QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                            QFileDevice::ExeOther);
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.status, 10) << r.err.constData();
        EXPECT_NE(
            r.err.indexOf("Could not read \"" + path.toUtf8() + "\": its data is missing from the export"),
            -1)
            << r.err.constData();
        EXPECT_NE(r.err.indexOf("The export is incomplete: 1 folder or file could not be read"), -1)
            << r.err.constData();
        const QByteArray part = space.read(QStringLiteral("out.csv"));
        EXPECT_LT(part.size(), all.size());
        if (c.system) {
            EXPECT_TRUE(part.contains("\n11/01/2025 ")) << "the other days are exported";
            EXPECT_TRUE(part.contains("\n11/03/2025 "));
        }
    }
}

namespace
{
// A gauge's calculated data file of 2 November 2025 with a record every minute, 3 s past it,
// each after a step of the time, and an absolute time at 12:00:03, as the unit's restart leaves
// one: where the step before the record of 06:00:03, that record, and the absolute time lie.
// The values of 06:00:03 are as every other record's unless their bits are given; a file that
// declares no record type has its records read by their built-in lengths.
struct CalcFixture {
    qint64 stepAt = 0, recordAt = 0, absoluteAt = 0;
};

bool writeCalcFixture(const QString &path, CalcFixture &at, quint32 sixPressureBits = 0,
                      quint32 sixTemperatureBits = 0, bool declared = true)
{
    const quint32 midnight =
        quint32(QDateTime(QDate(2025, 11, 2), QTime(0, 0), QTimeZone::utc()).toSecsSinceEpoch());
    const quint32 six = midnight + 6 * 3600 + 3, noon = midnight + 12 * 3600 + 3;
    GdfBytes file = declared ? GdfBytes(2, midnight, {{5, 10}}) : GdfBytes(2, midnight);
    if (declared)
        file.field(0, "Pressure", 6, 4).field(0, "Temperature", 6, 4).field(0, "Status", 5, 1);
    quint32 last = midnight;
    for (quint32 t = midnight + 3; t < midnight + 86400; t += 60) {
        if (t == six)
            at.stepAt = file.bytes().size();
        if (t == noon) {
            at.absoluteAt = file.bytes().size();
            file.time(t);
        } else {
            file.step(qint8(t - last));
        }
        if (t == six)
            at.recordAt = file.bytes().size();
        if (t == six && sixPressureBits != 0)
            file.u8(5).u32(sixPressureBits).u32(sixTemperatureBits).u8(0);
        else
            file.u8(5).f32(1000.0f + float(t - midnight) / 240.0f).f32(50.0f).u8(0);
        last = t;
    }
    return file.save(path);
}

// The rows of an export by their time.
QMap<QByteArray, QByteArray> rowsByTime(const QByteArray &csv)
{
    QMap<QByteArray, QByteArray> rows;
    for (const QByteArray &line : csv.split('\n'))
        if (line.size() > 19 && line.at(2) == '/')
            rows.insert(line.left(19), line);
    return rows;
}
} // namespace

// One byte changed at a record's type (now no known one) is stepped over, and the export names
// the file, the offset and the span whose times rest on what was lost; the values are kept as
// read, and every row outside that span is the undamaged copy's.
TEST(CliExport, DamageInADataFileIsNamedWithTheSpanWhoseTimesItPutsInDoubt)
{
    struct Case {
        const char *what;
        bool timeRecord;      // the step before the record of 06:00:03, else that record
        const char *from;     // the span's first time, as the rows show it
        const char *firstRow; // the first row in doubt
        // The values' bits of 06:00:03 (0: as the others'). With its type lost, the bytes of
        // 1090 (00 40 88 44) read as no known records, and those of the temperature (01 00 48 42)
        // and the status (00) as an absolute time of 1970, which ends nothing that was lost.
        quint32 sixPressureBits = 0, sixTemperatureBits = 0;
        bool declared = true; // the file declares its record type
    };
    const Case cases[] = {
        {"a time record", true, "11/02/2025 05:59:03", "11/02/2025 05:59:00"},
        {"a data record", false, "11/02/2025 06:00:03", "11/02/2025 06:00:00"},
        {"a data record whose bytes read as an absolute time", false, "11/02/2025 06:00:03",
         "11/02/2025 06:00:00", 0x44884000, 0x42480001},
        {"a time record, in a file that declares no record type", true, "11/02/2025 05:59:03",
         "11/02/2025 05:59:00", 0, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CliWorkspace space;
        makeLocalJob(space, false);
        const QString path =
            space.dataFolder() + QStringLiteral("/SN_300/wellA/gauges/2025-11-02/slt1_adr1/calcData.gdf");
        CalcFixture at;
        ASSERT_TRUE(writeCalcFixture(path, at, c.sixPressureBits, c.sixTemperatureBits, c.declared));
        const QStringList args = exportArgs(QStringLiteral("out.csv"), {"-tzoffset", "0"});
        CliResult whole = space.run(args);
        ASSERT_EQ(whole.status, 0) << whole.err.constData();
        EXPECT_EQ(whole.err.indexOf("Damaged"), -1) << whole.err.constData();
        const QMap<QByteArray, QByteArray> before = rowsByTime(space.read(QStringLiteral("out.csv")));

        const qint64 offset = c.timeRecord ? at.stepAt : at.recordAt;
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            ASSERT_TRUE(file.seek(offset));
            ASSERT_TRUE(file.putChar(char(0x3F)));
        }
        CliResult r = space.run(args);
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.status, 10) << r.err.constData();
        const QByteArray named =
            "Damaged data in \"" + path.toUtf8() + "\" at offset " + QByteArray::number(offset) +
            ": the times of its records from " + c.from +
            " to 11/02/2025 12:00:03 rest on what was lost (to its next absolute time, at "
            "offset " +
            QByteArray::number(at.absoluteAt) + ")\n";
        EXPECT_NE(r.err.indexOf(named), -1) << named.constData() << "\n" << r.err.constData();
        EXPECT_NE(r.err.indexOf("The export is incomplete: 1 damaged place in its data files\n"), -1)
            << r.err.constData();
        EXPECT_EQ(r.err.indexOf("Could not read"), -1) << r.err.constData();

        const QMap<QByteArray, QByteArray> after = rowsByTime(space.read(QStringLiteral("out.csv")));
        const auto outside = [&c](const QByteArray &time) {
            return time < QByteArray(c.firstRow) || time > QByteArray("11/02/2025 12:00:00");
        };
        QList<QByteArray> kept, keptBefore;
        for (auto it = after.cbegin(); it != after.cend(); ++it)
            if (outside(it.key()))
                kept << it.value();
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            if (outside(it.key()))
                keptBefore << it.value();
        EXPECT_GT(kept.size(), 1000);
        EXPECT_TRUE(kept == keptBefore) << "the rows outside the span are the undamaged copy's";
        // Inside it the values are as read: with the step lost each sits one row early; the
        // lost record's value is shown nowhere.
        const QByteArray first = after.value(c.firstRow);
        ASSERT_FALSE(first.isEmpty());
        const QByteArray sixOClock = before.value("11/02/2025 06:00:00").split(',').value(1);
        if (c.timeRecord) {
            EXPECT_EQ(first.split(',').value(1), sixOClock) << first.constData();
        } else {
            for (const QByteArray &row : after)
                EXPECT_NE(row.split(',').value(1), sixOClock) << row.constData();
            // The lost bytes end where the lost record did: the later records keep their times.
            for (auto it = before.cbegin(); c.sixPressureBits != 0 && it != before.cend(); ++it) {
                if (it.key() > QByteArray(c.firstRow)) {
                    EXPECT_EQ(after.value(it.key()), it.value()) << it.key().constData();
                }
            }
        }
    }
}
