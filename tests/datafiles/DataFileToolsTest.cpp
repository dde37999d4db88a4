// The desktop's data-file tools on small hand-made data files: record-by-record CSV
// conversion, per-gauge frame-counter export, the time-correcting rewriter and the system
// log reading of time correction.
#include "DataFile.h"
#include "DataFileRewriter.h"
#include "DownloadPlan.h"
#include "GdfCsvConverter.h"
#include "GdfFixture.h"
#include "GdfText.h"
#include "GdfTimeRecord.h"
#include "PerGaugeExport.h"
#include "ScopedZone.h"
#include "StagedFile.h"
#include "TimeCorrectionLog.h"
#include "TmpfsMount.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
constexpr quint32 Jan1 = 1577836800; // 2020-01-01 00:00:00 UTC

// A missing file reads as empty, so a comparison with expected content fails for it without a
// check of its own.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The counts start at -1, which no conversion gives, so a file that could not be opened is told
// apart from one without records.
struct Converted {
    QByteArray text;
    int records = -1, lines = -1;
    bool ok = false;
};

// Runs the whole conversion in one call and joins the pieces handed to the sink. The sink returns
// true to ask for more; false would end the run as failed. If the file has no valid head, ok stays
// false and the text empty.
Converted convert(const QString &path)
{
    Converted result;
    DataFile file(QStringLiteral("gdf"));
    if (!file.open(path, 8192) || !file.seekToFirstRecord())
        return result;
    result.ok = convertGdfToCsv(
        &file,
        [&result](const QByteArray &t) {
            result.text += t;
            return true;
        },
        result.records, result.lines);
    return result;
}

// read_gdf.py's decoding of a data file: one "record <time> <id> <hex>" line per data record.
QStringList pythonRecords(const QString &gdf)
{
    QProcess p;
    p.start(QStringLiteral(PYTHON3_PROGRAM),
            {QStringLiteral(READ_GDF_SCRIPT), QStringLiteral("--file"), gdf});
    // A failure comes back as a one-line list with the script's error text. Callers that check the
    // number of records then fail and print the reason, and one test looks for the word "failed"
    // in it.
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return {QStringLiteral("read_gdf.py failed: ") + QString::fromUtf8(p.readAllStandardError())};
    QStringList records;
    for (const QString &line : QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("record ")))
            records << line;
    return records;
}

// Creates the folders above the file first, so path needs at least one slash. A short write counts
// as failure.
bool writeText(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(path.left(path.lastIndexOf(QLatin1Char('/'))));
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

class DataFileTools : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString path(const QString &name) const { return dir.filePath(name); }
    // The expected lines are written in UTC while the tools print local time, so the zone is fixed
    // for each test and put back afterwards.
    ScopedZone utc{"UTC"};
    QTemporaryDir dir;
};

// ---- Converter ----

struct ConverterCase {
    // A null csv leaves the text to a separate check after the loop. records counts what was read,
    // time and step records included, so it is usually larger than the number of lines.
    const char *name;
    GdfBytes file;
    const char *csv;
    int records;
};

// Each case is a tiny file for one record type or rule. In "calc" a time, a reading, a step and a
// reading make four records but two lines. SecondsFromStart counts from the first data line: the
// head says 00:00:00, yet the reading at 00:00:05 shows 0 and the next one 1. The header line is
// settled by the first line written, so later types in the same file do not change it.
TEST_F(DataFileTools, ConverterWritesEachRecordTypeAsItsLine)
{
    // Two cases depend on state between records. A type 104 value waits for the next type 103
    // reading and is then used up, so four records give three lines and the last has an empty
    // factor. In the version 0 file a time holds the three low bytes: 0x0BE164 under the head's
    // 0x5E0BE100 is 100 s after midnight, and the step of 2 gives 00:01:42.
    const ConverterCase cases[] = {
        {"calc",
         GdfBytes(2, Jan1)
             .time(Jan1 + 5)
             .u8(5)
             .f32(1.5f)
             .f32(20.25f)
             .u8(0)
             .step(1)
             .u8(5)
             .f32(2)
             .f32(-3.5f)
             .u8(0),
         "DateTime,SecondsFromStart,Pressure,Temperature\n"
         "01/01/2020 00:00:05,0,1.5,20.25\n01/01/2020 00:00:06,1,2,-3.5\n",
         4},
        {"error text quoted only when it must be",
         GdfBytes(2, Jan1)
             .u8(10)
             .i32(-7)
             .text("bad, \"x\"")
             .zeros(127 - 4 - 8)
             .u8(10)
             .i32(3)
             .text(QByteArray(123, 'a'))
             .u8(5)
             .f32(1)
             .f32(2)
             .u8(0),
         nullptr, 3},
        {"wireless", GdfBytes(2, Jan1).u8(20).u8(quint8(-70)).u8(1).u16(0x1a).i32(-2),
         "DateTime,SecondsFromStart,RSSI,STATUS,TAC,CID\n01/01/2020 00:00:00,0,-70,1,001a,fffffffe\n", 1},
        {"type 98 widens later 96 lines",
         GdfBytes(2, Jan1).u8(96).u32(5).u32(6).u8(98).zeros(12).u8(96).u32(7).u32(8),
         "DateTime,SecondsFromStart,PRAW,TRAW\n01/01/2020 00:00:00,0,5,6\n01/01/2020 "
         "00:00:00,0,7,8,0,0,0,0,0,0\n",
         3},
        {"K-factor belongs to the next reading only",
         GdfBytes(2, Jan1).u8(103).f32(1.25f).u8(104).f32(2.5f).u8(103).f32(3).u8(103).f32(4),
         "DateTime,SecondsFromStart,FlowKFactor,Reading\n01/01/2020 00:00:00,0,,1.250000\n"
         "01/01/2020 00:00:00,0,2.500000,3.000000\n01/01/2020 00:00:00,0,,4.000000\n",
         4},
        {"version 0: 3-byte absolute times",
         GdfBytes(0, Jan1)
             .u8(1)
             .u8(0x64)
             .u8(0xE1)
             .u8(0x0B)
             .u8(5)
             .f32(1)
             .f32(2)
             .u8(0)
             .u8(2)
             .u8(2)
             .u8(5)
             .f32(3)
             .f32(4)
             .u8(0),
         "DateTime,SecondsFromStart,Pressure,Temperature\n01/01/2020 00:01:40,0,1,2\n01/01/2020 "
         "00:01:42,2,3,4\n",
         4},
        {"type 201 takes its length from the header",
         GdfBytes(2, Jan1, {{201, 12}}).u8(201).u32(9).u32(10).u8(1).u8(2).u8(3),
         "DateTime,SecondsFromStart,RawPressure,RawTemperature,SeqNo,CS,STATUS\n01/01/2020 "
         "00:00:00,0,9,10,1,2,3\n",
         1},
        {"HXR header only; vibration lines keep their columns",
         GdfBytes(2, Jan1)
             .u8(210)
             .u8(3)
             .u32(11)
             .u32(12)
             .u16(13)
             .u8(14)
             .u8(211)
             .u8(3)
             .f32(0.5f)
             .f32(-0.25f)
             .u16(1)
             .u8(2),
         "DateTime,SecondsFromStart,SlaveAddress,RawTemperature,RawPressure,CRC,STATUS\n"
         "01/01/2020 00:00:00,0,3,11,12,13,14\n01/01/2020 00:00:00,0,3,0.5,-0.25,1,2\n",
         2},
        {"negative step, skipped and unknown ids counted",
         GdfBytes(2, Jan1 + 10)
             .u8(11)
             .u8(0)
             .u8(105)
             .zeros(32)
             .u8(5)
             .f32(1)
             .f32(1)
             .u8(0)
             .step(-20)
             .u8(5)
             .f32(1)
             .f32(1)
             .u8(0),
         "DateTime,SecondsFromStart,Pressure,Temperature\n01/01/2020 00:00:10,0,1,1\n12/31/2019 "
         "23:59:50,-20,1,1\n",
         6},
        {"a record cut at the end stops the file", GdfBytes(2, Jan1).u8(5).f32(1).f32(1).u8(0).u8(5).f32(2),
         "DateTime,SecondsFromStart,Pressure,Temperature\n01/01/2020 00:00:00,0,1,1\n", 1},
        {"only a header", GdfBytes(2, Jan1), "", 0},
        {"gauge raw", GdfBytes(2, Jan1).u8(90).u32(7).f32(1.5f).f32(0.25f),
         "DateTime,SecondsFromStart,Raw,Voltage,Current\n01/01/2020 00:00:00,0,7,1.5,0.25\n", 1},
        {"RD-1 and line current", GdfBytes(2, Jan1).u8(97).f32(12.5f).f32(30).u8(99).f32(24).f32(0.125f),
         "DateTime,SecondsFromStart,RD1_BATV,RD1_TEMP\n01/01/2020 00:00:00,0,12.5,30\n01/01/2020 "
         "00:00:00,0,24,0.125\n",
         2},
        {"4-20 mA frame", GdfBytes(2, Jan1).u8(100).u8(quint8(-1)).u16(500).f32(4.5f).f32(100),
         "DateTime,SecondsFromStart,Line,Counts,Current_mA,Scaled\n01/01/2020 00:00:00,0,-1,500,4.5,100\n",
         1},
        {"tagged data", GdfBytes(2, Jan1).u8(120).u8(3).i32(-5).u8(1).u8(2),
         "DateTime,SecondsFromStart,ID,Data,CRC,STATUS\n01/01/2020 00:00:00,0,3,-5,1,2\n", 1},
        {"MODBUS answer and request",
         GdfBytes(2, Jan1)
             .u8(180)
             .u8(1)
             .u8(3)
             .u16(10)
             .u16(11)
             .u16(12)
             .u16(13)
             .u16(99)
             .u8(0)
             .u8(186)
             .u8(1)
             .u8(3)
             .u16(100)
             .u16(4)
             .u16(77),
         "DateTime,SecondsFromStart,SlaveAddress,FunctionCode,Regs[0],Regs[1],Regs[2],Regs[3],CRC,STATUS\n"
         "01/01/2020 00:00:00,0,1,3,10,11,12,13,99,0\n01/01/2020 00:00:00,0,1,3,100,4,77\n",
         2},
        {"serial gauge",
         GdfBytes(2, Jan1).u8(190).u32(1234).u32(5).f32(1000.5f).f32(80.25f).u32(9).u8(1).u8(2),
         "DateTime,SecondsFromStart,SerialNumber,SeqNo,RawPressure,RawTemperature,Extra,CRC,STATUS\n"
         "01/01/2020 00:00:00,0,1234,5,1000.5,80.25,9,1,2\n",
         1},
        {"Zenith raw in fixed notation",
         GdfBytes(2, Jan1)
             .u8(195)
             .f32(1)
             .f32(2)
             .f32(3)
             .f32(4)
             .f32(0.5f)
             .f32(-0.5f)
             .u8(1)
             .u8(2)
             .u8(3)
             .u8(4)
             .u8(5)
             .u16(600)
             .u8(7),
         "DateTime,SecondsFromStart,Press1,Temp1,Press2,Temp2,VX,Vy,U0,U1,U2,U3,U4,CRC,STATUS\n"
         "01/01/2020 00:00:00,0,1.000000,2.000000,3.000000,4.000000,0.500000,-0.500000,1,2,3,4,5,600,7\n",
         1},
        {"record 200's two-byte temperature",
         GdfBytes(2, Jan1).u8(200).u8(1).u8(2).u32(3).u8(4).u16(5).u16(6).u8(7).u8(8),
         "DateTime,SecondsFromStart,Sync,SlaveAddress,RawPressure,RawTemperature,V1,V2,CS,STATUS\n"
         "01/01/2020 00:00:00,0,1,2,3,5,4,6,7,8\n",
         1},
        {"valve family",
         GdfBytes(2, Jan1)
             .u8(110)
             .u8(1)
             .u32(2)
             .u8(3)
             .u8(4)
             .u8(111)
             .u8(5)
             .u8(6)
             .u8(114)
             .u8(0)
             .u8(1)
             .u8(2)
             .u16(300)
             .u8(115)
             .u8(0)
             .u8(1)
             .f32(230)
             .f32(231)
             .u8(116)
             .u8(0)
             .f32(1)
             .f32(2)
             .u8(117)
             .u8(9)
             .f32(45.5f),
         "DateTime,SecondsFromStart,PacketID,PacketData,CRC,Status,Command,Num\n"
         "01/01/2020 00:00:00,0,1,2,3,4,,\n01/01/2020 00:00:00,0,,,,,5,6\n"
         "01/01/2020 00:00:00,0,0,1,2,300,,,,\n01/01/2020 00:00:00,0,0,,,,1,230,231,\n"
         "01/01/2020 00:00:00,0,0,,,,,1,2,\n01/01/2020 00:00:00,0,9,,,,,,,45.5\n",
         6},
    };
    for (const ConverterCase &c : cases) {
        SCOPED_TRACE(c.name);
        const QString gdf = path(QStringLiteral("one.gdf"));
        // The cases share one file name, so the last case's file goes first and none can read its
        // predecessor's data.
        QFile::remove(gdf);
        ASSERT_TRUE(c.file.save(gdf));
        const Converted out = convert(gdf);
        ASSERT_TRUE(out.ok);
        EXPECT_EQ(out.records, c.records);
        if (c.csv) {
            EXPECT_EQ(out.text.toStdString(), std::string(c.csv));
            // lines leaves out the header line, so one newline is taken off. A file without data
            // records has no header line either, and nothing is taken off.
            EXPECT_EQ(out.lines, out.text.count('\n') - (out.text.isEmpty() ? 0 : 1));
        }
    }
    // The text of the error case: quoted when it holds a comma or quote; a 123-byte text
    // without NUL keeps its first 122 bytes.
    const QString gdf = path(QStringLiteral("one.gdf"));
    QFile::remove(gdf);
    ASSERT_TRUE(cases[1].file.save(gdf));
    const QList<QByteArray> lines = convert(gdf).text.split('\n');
    ASSERT_GE(lines.size(), 4);
    EXPECT_EQ(lines[0], QByteArray("DateTime,SecondsFromStart,errorCode,errorText"));
    // Inside a quoted cell each quote is doubled, as CSV readers expect; the comma then no longer
    // splits the cell.
    EXPECT_EQ(lines[1], QByteArray("01/01/2020 00:00:00,0,-7,\"bad, \"\"x\"\"\""));
    EXPECT_EQ(lines[2], QByteArray("01/01/2020 00:00:00,0,3,") + QByteArray(122, 'a'));
}

// In the first interval a line is written after each of the four status records, and each adds its
// columns: 7, 10, 15 and then 19. In the second the group is complete before its single line of 19
// is written. Two intervals of one time and four status records thus give ten records and five
// data lines.
TEST_F(DataFileTools, ConverterSystemStatusLinesGrowWithTheGroup)
{
    GdfBytes file(2, Jan1);
    for (int interval = 0; interval < 2; ++interval) {
        file.time(Jan1 + 60 * quint32(interval));
        file.u8(255).f32(25).f32(40).u32(1000).f32(0.5f).u8(2);
        file.u8(254).u32(1).u32(2).u32(3);
        file.u8(252).f32(12.5f).f32(0.25f).f32(30).u16(3300).u8(quint8(-1));
        file.u8(251).f32(10).f32(5).f32(85);
    }
    const QString gdf = path(QStringLiteral("systemData.gdf"));
    ASSERT_TRUE(file.save(gdf));
    const Converted out = convert(gdf);
    QList<QByteArray> lines = out.text.split('\n');
    // The text ends with a newline, so the split leaves an empty last piece that is not a line.
    lines.removeLast();
    QList<int> columns;
    for (const QByteArray &line : lines)
        columns << int(line.count(',')) + 1;
    EXPECT_EQ(columns, (QList<int>{10, 7, 10, 15, 19, 19}));
    EXPECT_EQ(
        lines[5],
        QByteArray("01/01/2020 00:01:00,60,25,40,1000,0.5,2,1,2,3,12.5,0.25,30,3300,,-1,10.0,5.0,85.0"));
    EXPECT_EQ(out.records, 10);
    EXPECT_EQ(out.lines, 5);
}

TEST_F(DataFileTools, ConverterTimesAgreeWithTheIndependentReader)
{
    // Both kinds of absolute time are tried: a version 0 file stores the three low bytes, lowest
    // first, and relies on the clock for the fourth, while version 2 stores the full number.
    for (quint32 version : {2u, 0u}) {
        SCOPED_TRACE(version);
        GdfBytes file(version, Jan1 + 3600);
        for (int i = 0; i < 5; ++i) {
            if (version == 0)
                file.u8(1)
                    .u8(quint8(Jan1 + 100000 * quint32(i)))
                    .u8(quint8((Jan1 + 100000 * quint32(i)) >> 8))
                    .u8(quint8((Jan1 + 100000 * quint32(i)) >> 16));
            else
                file.time(Jan1 + 100000 * quint32(i));
            // Each pass writes a reading at its absolute time and another after a step of 0, -3,
            // -6, -9 or -12 seconds, so time also runs backwards. Five passes give ten data
            // records.
            file.u8(5).f32(float(i)).f32(1).u8(0).step(qint8(-3 * i)).u8(5).f32(float(i)).f32(2).u8(0);
        }
        const QString gdf = path(QStringLiteral("v%1.gdf").arg(version));
        ASSERT_TRUE(file.save(gdf));
        const QStringList records = pythonRecords(gdf);
        QList<QByteArray> lines = convert(gdf).text.split('\n');
        ASSERT_EQ(records.size(), 10) << records.join(QLatin1Char('\n')).toStdString();
        // Ten data lines, the header line, and the empty piece after the last newline.
        ASSERT_EQ(lines.size(), 12);
        for (int i = 0; i < records.size(); ++i) {
            const quint32 t = records[i].split(QLatin1Char(' '))[1].toUInt();
            char expected[32];
            const time_t tt = time_t(t);
            // The expected text is made from the time the Python reader found, so both decoders
            // have to agree on it; the test's own arithmetic is not used.
            std::strftime(expected, sizeof expected, "%m/%d/%Y %H:%M:%S", std::gmtime(&tt));
            EXPECT_TRUE(lines[i + 1].startsWith(expected))
                << lines[i + 1].toStdString() << " vs " << expected;
            // The head says Jan1 + 3600, but the first reading lies at Jan1, and that is where the
            // elapsed seconds start.
            EXPECT_TRUE(lines[i + 1].contains("," + QByteArray::number(qint64(t) - Jan1) + ","));
        }
    }
}

TEST(GdfTimeRecordTest, VersionZeroTimesTakeTheNearestDay)
{
    // The 24 stored bits are completed to the full time closest to the clock. With the clock at
    // 0x5EFFFFF0 and 0x000010 stored, keeping the top byte would jump back almost 2^24 seconds;
    // 0x5F000010 is only 32 seconds ahead and is taken. The third case is the same step the other
    // way.
    struct Case {
        qint64 clock;
        quint32 low;
        qint64 expected;
    } cases[] = {
        {0x5E000000, 0x0BE164, 0x5E0BE164},
        {0x5EFFFFF0, 0x000010, 0x5F000010}, // wraps forward past the 24-bit boundary
        {0x5F000010, 0xFFFFF0, 0x5EFFFFF0}, // and backward
        {0, 0x000005, 5},
    };
    for (const Case &c : cases) {
        // The record is the type byte 1 and then the low 24 bits, lowest byte first.
        const char record[4] = {1, char(c.low & 0xFF), char((c.low >> 8) & 0xFF), char(c.low >> 16)};
        qint64 clock = c.clock;
        EXPECT_TRUE(GdfTimeRecord::apply(record, 4, clock));
        EXPECT_EQ(clock, c.expected);
    }
    // A type 3 step needs two bytes after its type, and here one is missing. It is still
    // recognised as a time record, so the result is true, but the clock must keep its value.
    const char cut[2] = {3, 1};
    qint64 clock = 7;
    EXPECT_TRUE(GdfTimeRecord::apply(cut, 2, clock));
    EXPECT_EQ(clock, 7);
    // Type 5 carries data, so apply() refuses it and leaves it to the caller.
    const char data[1] = {5};
    EXPECT_FALSE(GdfTimeRecord::apply(data, 1, clock));
}

// ---- Per-gauge export ----

GdfBytes rawDay(quint32 dayStart, qint32 base)
{
    // Eight records that give two export lines. The type 4 frames 0 and 1 combine into one line at
    // the second frame's time, 01:00:01, with value and counter of each: for a base of 100 that is
    // 100,7,101,8. The type 120 records 0 and 2 make the second line; they have no counter, so the
    // value stands in its place too: 110,110,111,111.
    GdfBytes file(2, dayStart);
    file.time(dayStart + 3600);
    file.u8(4).u8(0).i32(base).u16(7).u8(0).u8(0); // reference frame
    file.step(1).u8(4).u8(1).i32(base + 1).u16(8).u8(0).u8(0);
    file.u8(4).u8(5).i32(99).u16(9).u8(0).u8(0); // ignored
    file.step(1).u8(120).u8(0).i32(base + 10).u8(0).u8(0);
    file.u8(120).u8(2).i32(base + 11).u8(0).u8(0);
    return file;
}

// The export is started from one file, but it works through every gauge of the job and every day
// folder, gauge by gauge. slt1_adr1 has both days and slt1_adr2 only the first.
TEST_F(DataFileTools, PerGaugeExportRunsLineNumbersOverDaysAndSkipsMissingDays)
{
    const QString job = path(QStringLiteral("SN_1/J"));
    const QString gauges = job + QStringLiteral("/gauges/");
    ASSERT_TRUE(rawDay(Jan1, 100).save(gauges + QStringLiteral("2020-01-01/slt1_adr1/rawData.gdf")));
    ASSERT_TRUE(rawDay(Jan1, 200).save(gauges + QStringLiteral("2020-01-01/slt1_adr2/rawData.gdf")));
    ASSERT_TRUE(rawDay(Jan1 + 86400, 300).save(gauges + QStringLiteral("2020-01-02/slt1_adr1/rawData.gdf")));
    // Neither folder is a day, so their gauges must not show up among the visited ones or as
    // output files.
    QDir().mkpath(gauges + QStringLiteral("thumbnails/slt9_adr9"));
    QDir().mkpath(gauges + QStringLiteral(".hidden/slt8_adr8"));
    ASSERT_TRUE(writeText(job + QStringLiteral("/slt1_adr2.txt"), " ..Gauge: B/1\n"));

    PerGaugeExport run;
    QStringList visited;
    run.onDayFile = [&visited](int, const QString &gauge, const QString &day) {
        visited << gauge + '@' + day;
    };
    run.start(gauges + QStringLiteral("2020-01-01/slt1_adr1/rawData.gdf"));
    // step() works for a limited time and returns true once there is nothing left to do; finish()
    // then gives the result.
    while (!run.step(20)) {
    }
    EXPECT_TRUE(run.finish()) << run.errorText().toStdString();
    // The second day is visited for slt1_adr2 although it has no file there. A missing day is
    // skipped without being an error, which is why finish() still succeeds.
    EXPECT_EQ(visited, (QStringList{"slt1_adr1@2020-01-01", "slt1_adr1@2020-01-02", "slt1_adr2@2020-01-01",
                                    "slt1_adr2@2020-01-02"}));
    EXPECT_EQ(run.records(), 3 * 8);
    EXPECT_EQ(run.lines(), 6);
    EXPECT_EQ(readAll(job + QStringLiteral("/J - slt1_adr1.csv")).toStdString(),
              "1,01/01/20 01:00:01,0,100,7,101,8\r\n"
              "2,01/01/20 01:00:02,1,110,110,111,111\r\n"
              "3,01/02/20 01:00:01,86400,300,7,301,8\r\n"
              "4,01/02/20 01:00:02,86401,310,310,311,311\r\n");
    // The name comes from the description file, " ..Gauge: B/1": the outer space is trimmed, and
    // the leading dots, the colon and the slash each become an underscore.
    EXPECT_EQ(readAll(job + QStringLiteral("/J - __Gauge_ B_1.csv")).toStdString(),
              "1,01/01/20 01:00:01,0,200,7,201,8\r\n2,01/01/20 01:00:02,1,210,210,211,211\r\n");
    // Hidden files are listed as well, so a working file left behind would raise the count.
    EXPECT_EQ(QDir(job).entryList({QStringLiteral("*.csv")}, QDir::Files | QDir::Hidden).size(), 2);
}

TEST_F(DataFileTools, PerGaugeExportCancelledOrFailingLeavesNoFinalFile)
{
    const QString job = path(QStringLiteral("SN_1/J"));
    const QString day = job + QStringLiteral("/gauges/2020-01-01/");
    ASSERT_TRUE(rawDay(Jan1, 100).save(day + QStringLiteral("slt1_adr1/rawData.gdf")));
    QDir().mkpath(day + QStringLiteral("slt1_adr2"));
    ASSERT_TRUE(GdfBytes(2, Jan1).save(day + QStringLiteral("slt1_adr2/rawData.gdf")));
    {
        // Cut to 40 bytes, the file exists but has no complete head. Unlike a missing day, this is
        // an error.
        ASSERT_TRUE(QFile(day + QStringLiteral("slt1_adr2/rawData.gdf")).resize(40)); // shorter than a head
        PerGaugeExport run;
        run.start(day + QStringLiteral("slt1_adr1/rawData.gdf"));
        while (!run.step(20)) {
        }
        EXPECT_FALSE(run.finish());
        EXPECT_TRUE(run.errorText().startsWith(QStringLiteral("Failed to open input data file ")));
        // Files are finished gauge by gauge, so the gauge before the broken one keeps its complete
        // export.
        EXPECT_TRUE(QFile::exists(job + QStringLiteral("/J - slt1_adr1.csv")));
        EXPECT_FALSE(QFile::exists(job + QStringLiteral("/J - slt1_adr2.csv"))); // it missed a day
    }
    for (const QString &csv : QDir(job).entryList({QStringLiteral("*.csv")}, QDir::Files))
        QFile::remove(job + QLatin1Char('/') + csv);
    PerGaugeExport run;
    run.start(day + QStringLiteral("slt1_adr1/rawData.gdf"));
    // The smallest possible step gets the run under way, so the cancel meets work in progress. The
    // loop afterwards is still needed, as the run ends and cleans up in step().
    run.step(0);
    run.cancel();
    while (!run.step(20)) {
    }
    EXPECT_FALSE(run.finish());
    EXPECT_TRUE(run.wasCancelled());
    EXPECT_EQ(QDir(job).entryList(QDir::Files | QDir::Hidden), QStringList());
}

// The first gauge with a description gets the plain name, and later ones add their folder name in
// brackets. "WELL a" counts as the same description as "Well A": on a file system that ignores
// case the two names would be one file, and the second export would overwrite the first.
TEST_F(DataFileTools, PerGaugeExportGivesGaugesOfOneDescriptionAFileEach)
{
    const QString job = path(QStringLiteral("SN_1/J"));
    const QString day = job + QStringLiteral("/gauges/2020-01-01/");
    const char *const gauges[] = {"slt1_adr1", "slt1_adr2", "slt2_adr1"};
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(rawDay(Jan1, 100 * (i + 1))
                        .save(day + QLatin1String(gauges[i]) + QStringLiteral("/rawData.gdf")));
    ASSERT_TRUE(writeText(job + QStringLiteral("/slt1_adr1.txt"), "Well A\n"));
    ASSERT_TRUE(writeText(job + QStringLiteral("/slt1_adr2.txt"), "Well A\n"));
    ASSERT_TRUE(writeText(job + QStringLiteral("/slt2_adr1.txt"), "WELL a\n"));
    PerGaugeExport run;
    run.start(day + QStringLiteral("slt1_adr1/rawData.gdf"));
    while (!run.step(20)) {
    }
    EXPECT_TRUE(run.finish()) << run.errorText().toStdString();
    EXPECT_EQ(QDir(job).entryList({QStringLiteral("*.csv")}, QDir::Files | QDir::Hidden, QDir::Name),
              (QStringList{"J - WELL a (slt2_adr1).csv", "J - Well A (slt1_adr2).csv", "J - Well A.csv"}));
    EXPECT_TRUE(readAll(job + QStringLiteral("/J - Well A.csv")).startsWith("1,01/01/20 01:00:01,0,100,"));
    EXPECT_TRUE(readAll(job + QStringLiteral("/J - Well A (slt1_adr2).csv"))
                    .startsWith("1,01/01/20 01:00:01,0,200,"));
    EXPECT_TRUE(readAll(job + QStringLiteral("/J - WELL a (slt2_adr1).csv"))
                    .startsWith("1,01/01/20 01:00:01,0,300,"));
}

// Separators, colons and control characters become underscores, and so do leading dots, which
// would hide the file or climb out of the folder. Dots further on stay: "../../etc/x" becomes
// "___.._etc_x". An empty description still gives a usable name, "_".
TEST(PerGaugeExportNames, DescriptionsBecomeSafeFileNames)
{
    const std::pair<const char *, const char *> cases[] = {
        {"Gauge 1", "Gauge 1"}, {"../../etc/x", "___.._etc_x"},
        {"a\\b:c", "a_b_c"},    {"tab\there", "tab_here"},
        {"...", "___"},         {"", "_"},
    };
    for (auto [in, out] : cases)
        EXPECT_EQ(PerGaugeExport::safeFileName(QString::fromUtf8(in)).toStdString(), out) << in;
}

// ---- Rewriter ----

TEST(DataFileRewriterTable, InterpolatesBetweenEntries)
{
    // The folder does not exist because only the table is used here; nothing is read until the
    // rewriter is started.
    DataFileRewriter rewriter(QStringLiteral("/nonexistent"), QStringLiteral("1"), QStringLiteral("J"));
    // An entry holds a recorded time, the offset there, and whether the offset moves in a straight
    // line to the next entry or stays fixed. Tables begin at time 0 and close with EndMark, so
    // every time falls between two entries.
    for (TimeCorrection c :
         {TimeCorrection{0, 0, false}, TimeCorrection{1000, 0, true}, TimeCorrection{2000, 100, true},
          TimeCorrection{DataFileRewriter::EndMark, 0, false}})
        rewriter.addCorrection(c);
    // Halfway between offset 0 at 1000 and offset 100 at 2000, 1500 gets 50. Just after 2000 the
    // way to the end mark is so long that the offset is still 100 after rounding.
    const std::pair<quint32, quint32> cases[] = {
        {999, 999}, {1000, 1000}, {1500, 1550}, {2000, 2100}, {2001, 2101}};
    // The cursor remembers the table position from call to call, so rising times need no new
    // search. The caller owns it and starts it at 0 for each table.
    int cursor = 0;
    for (auto [t, expected] : cases)
        EXPECT_EQ(rewriter.correctedTime(t, cursor), expected) << t;
    // Back again: the cursor steps back.
    EXPECT_EQ(rewriter.correctedTime(1500, cursor), 1550u);

    DataFileRewriter rounding(QStringLiteral("/nonexistent"), QStringLiteral("1"), QStringLiteral("J"));
    for (TimeCorrection c :
         {TimeCorrection{0, 0, false}, TimeCorrection{100, 0, true}, TimeCorrection{110, -17, true},
          TimeCorrection{110, 5, false}, TimeCorrection{DataFileRewriter::EndMark, 0, false}})
        rounding.addCorrection(c);
    cursor = 0;
    EXPECT_EQ(rounding.correctedTime(101, cursor), 100u); // -1.7 + 0.5 truncated: -1
    EXPECT_EQ(rounding.correctedTime(110, cursor), 115u); // equal times: the last of them holds
}

// Adds a job folder, the path of its corrected twin, and run(), which takes a table through the
// whole rewriter. Inputs are written under job() and results are read under corrected(); the
// rewriter does not change the inputs, so a test can run it again.
class Rewriter : public DataFileTools
{
protected:
    QString job() const { return dir.filePath(QStringLiteral("data/SN_5/J")); }
    QString corrected() const { return job() + QStringLiteral(".corrected"); }
    // The order matters: the table first, then the list of files, then the signals, and only then
    // start(), so that messages from the first step on are collected. processFinished has to be
    // emitted by the time step() returns true.
    QStringList run(const std::vector<TimeCorrection> &table)
    {
        DataFileRewriter rewriter(dir.filePath(QStringLiteral("data")), QStringLiteral("5"),
                                  QStringLiteral("J"));
        for (const TimeCorrection &c : table)
            rewriter.addCorrection(c);
        rewriter.buildFileList();
        QStringList messages;
        QObject::connect(&rewriter, &DataFileRewriter::message,
                         [&messages](const QString &m) { messages << m; });
        bool finished = false;
        QObject::connect(&rewriter, &DataFileRewriter::processFinished, [&finished]() { finished = true; });
        rewriter.start();
        while (!rewriter.step(5)) {
        }
        EXPECT_TRUE(finished);
        return messages;
    }
    // One gauge day with a reading at each given time. The pressures count up from 1, so a record
    // can be recognised in the output after it has moved to another file. With cut set, the file
    // ends in five bytes of a ten-byte record.
    static GdfBytes calcDay(quint32 created, std::initializer_list<quint32> times, bool cut = false)
    {
        // The length in the head includes the type byte: 1 + 4 + 4 + 1 = 10 for pressure,
        // temperature and status.
        GdfBytes file(2, created, {{5, 10}});
        file.field(0, "Pressure", 6, 4).field(0, "Temperature", 6, 4).field(0, "Status", 5, 1);
        float p = 1;
        for (quint32 t : times)
            file.time(t).u8(5).f32(p++).f32(0).u8(0);
        if (cut)
            file.u8(5).f32(9);
        return file;
    }
};

TEST_F(Rewriter, RecordsMovedPastMidnightContinueTheNextDayFile)
{
    const QString gauges = job() + QStringLiteral("/gauges/");
    const quint32 h = 3600, jan2 = Jan1 + 86400;
    // Two hours later, 21:00 becomes 23:00 and stays on the first day, while 22:00 and 23:00
    // become 00:00 and 01:00 of January 2. There they come before that day's own reading, moved
    // from 01:00 to 03:00.
    ASSERT_TRUE(calcDay(Jan1, {Jan1 + 21 * h, Jan1 + 22 * h, Jan1 + 23 * h})
                    .save(gauges + QStringLiteral("2020-01-01/slt1_adr1/calcData.gdf")));
    ASSERT_TRUE(calcDay(jan2, {jan2 + 1 * h}, true)
                    .save(gauges + QStringLiteral("2020-01-02/slt1_adr1/calcData.gdf")));
    QDir().mkpath(gauges + QStringLiteral("Thumbnails/slt1_adr1"));
    const std::vector<TimeCorrection> twoHours{{0, 7200, false}, {DataFileRewriter::EndMark, 0, false}};

    QStringList messages = run(twoHours);
    const QString day1 = corrected() + QStringLiteral("/gauges/2020-01-01/slt1_adr1/calcData.gdf");
    const QString day2 = corrected() + QStringLiteral("/gauges/2020-01-02/slt1_adr1/calcData.gdf");
    const QStringList first = pythonRecords(day1), second = pythonRecords(day2);
    ASSERT_EQ(first.size(), 1) << first.join(QLatin1Char('\n')).toStdString();
    // The hex text is the pressure as stored, low byte first: 0000803f is 1, 00000040 is 2 and
    // 00004040 is 3. The last record of the second day has 1 again because it opens its own input
    // file.
    EXPECT_TRUE(first[0].startsWith(QStringLiteral("record %1 5 0000803f").arg(Jan1 + 23 * h)));
    ASSERT_EQ(second.size(), 3) << second.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(second[0].startsWith(QStringLiteral("record %1 5 00000040").arg(jan2)));
    EXPECT_TRUE(second[1].startsWith(QStringLiteral("record %1 5 00004040").arg(jan2 + h)));
    EXPECT_TRUE(second[2].startsWith(QStringLiteral("record %1 5 0000803f").arg(jan2 + 3 * h)));
    EXPECT_TRUE(messages.contains(QStringLiteral("Skipping invalid gauges date folder Thumbnails")));
    EXPECT_EQ(messages.filter(QStringLiteral("Error: A record cut short")).size(), 1);
    EXPECT_TRUE(messages.contains(QStringLiteral("Creating file src src st %1 header size 1104").arg(jan2)));

    // A second run writes the same files again, and leaves no working or aside file.
    const QByteArray before = readAll(day2);
    messages = run(twoHours);
    EXPECT_EQ(readAll(day2), before);
    QDirIterator it(corrected(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    QStringList files;
    while (it.hasNext())
        files << it.next().mid(corrected().size());
    files.sort();
    EXPECT_EQ(files, (QStringList{"/gauges/2020-01-01/slt1_adr1/calcData.gdf",
                                  "/gauges/2020-01-02/slt1_adr1/calcData.gdf"}));
}

// A gauge missing from some days: each absent day file is an error, counted apart from the
// others, and the result line says how many of the errors those are.
TEST_F(Rewriter, MissingDayFilesAreCountedApartFromOtherErrors)
{
    const QString gauges = job() + QStringLiteral("/gauges/");
    const quint32 h = 3600, jan2 = Jan1 + 86400, jan3 = jan2 + 86400;
    ASSERT_TRUE(calcDay(Jan1, {Jan1 + h}).save(gauges + QStringLiteral("2020-01-01/slt1_adr1/calcData.gdf")));
    ASSERT_TRUE(calcDay(Jan1, {Jan1 + h}).save(gauges + QStringLiteral("2020-01-01/slt2_adr1/calcData.gdf")));
    ASSERT_TRUE(
        calcDay(jan2, {jan2 + h}, true).save(gauges + QStringLiteral("2020-01-02/slt1_adr1/calcData.gdf")));
    ASSERT_TRUE(calcDay(jan3, {jan3 + h}).save(gauges + QStringLiteral("2020-01-03/slt1_adr1/calcData.gdf")));
    DataFileRewriter rewriter(dir.filePath(QStringLiteral("data")), QStringLiteral("5"), QStringLiteral("J"));
    // A shift of one minute keeps the readings on their days, so the counted errors come from the
    // inputs and not from the move.
    rewriter.addCorrection({0, 60, false});
    rewriter.addCorrection({DataFileRewriter::EndMark, 0, false});
    rewriter.buildFileList();
    QStringList messages;
    QObject::connect(&rewriter, &DataFileRewriter::message, [&messages](const QString &m) { messages << m; });
    rewriter.start();
    while (!rewriter.step(5)) {
    }
    // Each gauge is looked for as calculated, error and raw file on each of the three days:
    // slt1_adr1 lacks 6 of them, slt2_adr1 8; slt1_adr1's 2nd ends in a cut record.
    EXPECT_EQ(rewriter.missingDayFileCount(), 14) << messages.join('\n').toStdString();
    // The 14 absent files and the one cut record at the end of slt1_adr1's second day.
    EXPECT_EQ(rewriter.errorCount(), 15) << messages.join('\n').toStdString();
    EXPECT_EQ(messages.filter(QStringLiteral("Error: Failed to open data file")).size(), 14);
    EXPECT_EQ(DataFileRewriter::errorSummary(rewriter.errorCount(), rewriter.missingDayFileCount()),
              QStringLiteral("15 errors, 14 of them missing day files"));
}

// The wording follows the counts: singular or plural, nothing about missing files when there are
// none, "both" for two of two, "all" for larger complete sets, and otherwise the number that are
// missing.
TEST(DataFileRewriterText, TheErrorCountSaysHowManyAreMissingDayFiles)
{
    const struct {
        int errors, missing;
        const char *text;
    } cases[] = {
        {1, 0, "1 error"},
        {2, 0, "2 errors"},
        {1, 1, "1 error, a missing day file"},
        {2, 2, "2 errors, both missing day files"},
        {16, 16, "16 errors, all missing day files"},
        {16, 15, "16 errors, 15 of them missing day files"},
        {5, 1, "5 errors, 1 of them a missing day file"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DataFileRewriter::errorSummary(c.errors, c.missing), QString::fromLatin1(c.text));
}

// A corrected day file takes its name only once every byte of it is synced: a rewriter killed
// at that point leaves no corrected file, a failure there is reported with nothing under the
// name, and the next run writes the file whole and leaves no leftover.
TEST_F(Rewriter, ADayFileTakesItsNameOnlyOnceSynced)
{
    GdfBytes file(2, Jan1);
    for (quint32 t = Jan1 + 60; t < Jan1 + 7200; t += 60)
        file.time(t).u8(255).f32(1).f32(2).u32(3).f32(4).u8(5);
    ASSERT_TRUE(file.save(job() + QStringLiteral("/system/2020-01-01/systemData.gdf")));
    const std::vector<TimeCorrection> table{{0, 30, false}, {DataFileRewriter::EndMark, 0, false}};
    const QString day = corrected() + QStringLiteral("/system/2020-01-01/systemData.gdf");
    const auto entries = [this] {
        QDirIterator it(corrected(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        QStringList files;
        while (it.hasNext())
            files << it.next().mid(corrected().size());
        return files;
    };

    // The kill has to end a whole process to be realistic, so the run happens in a child and the
    // parent reads its exit status.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The hook is called when the file is complete but does not have its name yet. _exit()
        // ends the child there without destructors or exit handlers, so nothing can clean up. If
        // the hook were not reached, the child would leave with 0 and the status check below would
        // fail.
        StagedFile::setCommitHook([](const QString &) { ::_exit(9); });
        run(table);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 9) << "the day file was renamed before it was synced";
    EXPECT_FALSE(QFileInfo::exists(day));
    // The killed run leaves its working file behind, and the later runs have to deal with it.
    EXPECT_EQ(StagedFile::temporariesOf(day).size(), 1);

    // The complete file vanishes before its rename: the failure is told and nothing is left.
    StagedFile::setCommitHook([](const QString &temporary) { QFile::remove(temporary); });
    QStringList messages = run(table);
    // The hook is shared by the whole process and would otherwise delete the files of the next run
    // and of later tests.
    StagedFile::setCommitHook(nullptr);
    EXPECT_TRUE(messages.contains(QStringLiteral("Error: Failed to write file %1").arg(day)))
        << messages.join(QLatin1Char('\n')).toStdString();
    // Nothing at all is left, so the working file of the killed run has been cleared away as well.
    EXPECT_EQ(entries(), QStringList());

    messages = run(table);
    EXPECT_TRUE(messages.filter(QStringLiteral("Error:")).isEmpty())
        << messages.join(QLatin1Char('\n')).toStdString();
    const QStringList records = pythonRecords(day);
    // One reading a minute from 00:01 to 01:59 makes 119. With the shift of 30 s the first is at
    // 90 s and the last at 7170 s.
    ASSERT_EQ(records.size(), 119) << records.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(records.first().startsWith(QStringLiteral("record %1 255 ").arg(Jan1 + 90)));
    EXPECT_TRUE(records.last().startsWith(QStringLiteral("record %1 255 ").arg(Jan1 + 7170)));
    EXPECT_EQ(entries(), QStringList{QStringLiteral("/system/2020-01-01/systemData.gdf")});
}

TEST_F(Rewriter, EveryTimeMovesByItsSegment)
{
    // A system file over one day with a step every 10 minutes; corrections stretch the
    // morning and shift the afternoon.
    GdfBytes file(2, Jan1);
    std::vector<quint32> times;
    // The times end two hours before midnight, so the largest offset of 600 s cannot move a record
    // into the next day and one output file holds them all.
    for (quint32 t = Jan1 + 600; t < Jan1 + 86400 - 7200; t += 600) {
        times.push_back(t);
        file.time(t).u8(255).f32(1).f32(2).u32(3).f32(4).u8(5);
    }
    ASSERT_TRUE(file.save(job() + QStringLiteral("/system/2020-01-01/systemData.gdf")));
    // From midnight to noon the offset grows from 0 to 600 s. A second entry at noon has the same
    // offset but does not interpolate, so it stays at 600 from there on instead of shrinking
    // towards the end mark.
    const std::vector<TimeCorrection> table{{0, 0, false},
                                            {Jan1, 0, true},
                                            {Jan1 + 43200, 600, true},
                                            {Jan1 + 43200, 600, false},
                                            {DataFileRewriter::EndMark, 0, false}};
    run(table);
    const QStringList records =
        pythonRecords(corrected() + QStringLiteral("/system/2020-01-01/systemData.gdf"));
    ASSERT_EQ(records.size(), int(times.size()));
    for (size_t i = 0; i < times.size(); ++i) {
        const quint32 t = times[i];
        // At 06:00, 21600 of 43200 s have passed, so the offset is 300 s. Adding 0.5 before the
        // cut to a whole number rounds as the rewriter does.
        const quint32 expected =
            t >= Jan1 + 43200 ? t + 600 : t + quint32(qint64(double(t - Jan1) / 43200.0 * 600.0 + 0.5));
        EXPECT_EQ(records[int(i)].split(QLatin1Char(' '))[1].toUInt(), expected) << i;
    }
}

TEST_F(Rewriter, ARecordTypeChangeGivesEachDayTheHeaderOfItsRecordsOrNoFile)
{
    // Hourly "Calc" records over three days; from the second day the type carries one more
    // field, as after a firmware update. Shifted by an hour either way, the day file that
    // would mix both layouts fails visibly and is not written; every other output reads back
    // with the header of its own records.
    const quint32 h = 3600, day = 86400;
    // The pressure is the number of hours since 1970, so a record still tells its recorded time
    // after it has been moved. The flag field makes the type 11 bytes long instead of 10, both in
    // the head and in the records.
    const auto calc = [](quint32 created, bool withFlags) {
        GdfBytes file(2, created, {{5, withFlags ? 11 : 10}});
        file.field(0, "Pressure", 6, 4).field(0, "Temperature", 6, 4).field(0, "Status", 5, 1);
        if (withFlags)
            file.field(0, "Flags", 5, 1);
        for (quint32 hour = 0; hour < 24; ++hour) {
            file.time(created + hour * 3600).u8(5).f32(float(created / 3600 + hour)).f32(20).u8(0);
            if (withFlags)
                file.u8(7);
        }
        return file;
    };
    // What one output day must hold. The first time is the recorded one, before the shift, and the
    // rest follow hour by hour.
    struct Expected {
        const char *day;
        quint32 first; // recorded time of the file's first record
        int records;
        bool withFlags;
    };
    struct Case {
        qint32 shift;
        const char *failedDay;
        std::vector<Expected> files;
    };
    // Moved one hour later, the 23:00 record of January 1 joins January 2, whose own records have
    // the extra field, so that day fails. January 3 gets 24 records, the first recorded at 23:00
    // the day before, and January 4 gets one. Moved earlier, it is January 1 that receives the
    // longer 00:00 record of the next day, and December 31 gets a file of its own.
    const Case cases[] = {
        {3600,
         "2020-01-02",
         {{"2020-01-01", Jan1, 23, false},
          {"2020-01-03", Jan1 + 2 * day - h, 24, true},
          {"2020-01-04", Jan1 + 3 * day - h, 1, true}}},
        {-3600,
         "2020-01-01",
         {{"2019-12-31", Jan1, 1, false},
          {"2020-01-02", Jan1 + day + h, 24, true},
          {"2020-01-03", Jan1 + 2 * day + h, 23, true}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shift);
        QDir(job()).removeRecursively();
        QDir(corrected()).removeRecursively();
        for (int d = 0; d < 3; ++d)
            ASSERT_TRUE(
                calc(Jan1 + quint32(d) * day, d > 0)
                    .save(job() + QStringLiteral("/gauges/2020-01-0%1/slt1_adr1/calcData.gdf").arg(d + 1)));
        const QStringList messages = run({{0, c.shift, false}, {DataFileRewriter::EndMark, 0, false}});

        // The job holds no error or raw files: those are missing, and one day fails.
        const QStringList errors =
            messages.filter(QRegularExpression(QStringLiteral("^Error: (?!Failed to open)")));
        ASSERT_EQ(errors.size(), 1) << messages.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(errors[0].contains(
            QStringLiteral("/gauges/%1/slt1_adr1/calcData.gdf; that corrected day is not written")
                .arg(c.failedDay)))
            << errors[0].toStdString();
        QDirIterator it(corrected(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        QStringList files;
        while (it.hasNext())
            files << it.next().mid(corrected().size());
        files.sort();
        QStringList expectedFiles;
        for (const Expected &e : c.files)
            expectedFiles << QStringLiteral("/gauges/%1/slt1_adr1/calcData.gdf").arg(QLatin1String(e.day));
        // The whole list is compared, so it also shows that the failed day has neither a file nor
        // a hidden working file.
        EXPECT_EQ(files, expectedFiles);
        for (const Expected &e : c.files) {
            SCOPED_TRACE(e.day);
            const QStringList records = pythonRecords(
                corrected() + QStringLiteral("/gauges/%1/slt1_adr1/calcData.gdf").arg(QLatin1String(e.day)));
            ASSERT_EQ(records.size(), e.records) << records.join(QLatin1Char('\n')).toStdString();
            for (int i = 0; i < e.records; ++i) {
                const quint32 recorded = e.first + quint32(i) * h;
                const float pressure = float(recorded / 3600);
                QByteArray payload(reinterpret_cast<const char *>(&pressure), 4);
                // After the pressure come 20 as a float (0000a041), the status 0 and, in the
                // longer layout, the flags byte 7. A record written under the wrong layout would
                // be one byte longer or shorter than this.
                payload +=
                    QByteArray::fromHex("0000a04100") + (e.withFlags ? QByteArray("\x07") : QByteArray());
                EXPECT_EQ(records[i], QStringLiteral("record %1 5 %2")
                                          .arg(recorded + quint32(c.shift))
                                          .arg(QString::fromLatin1(payload.toHex())));
            }
        }
    }
}

// Every file under a folder with its bytes, by relative path.
static QMap<QString, QByteArray> treeBytes(const QString &folder)
{
    // Files that cannot be read get a marker text, so they do not pass for empty ones when two
    // trees are compared. Hidden files are included to catch leftovers.
    QMap<QString, QByteArray> tree;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        QFile f(file);
        tree.insert(file.mid(folder.size()),
                    f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unread>"));
    }
    return tree;
}

// Reading the inputs in blocks gives the same corrected files and messages as reading them one
// record at a time through the data file's reader, over time records of every kind, records
// cut by the blocks, unknown record types, a torn tail, a record-type change and tables that
// shift, stretch steadily or steeply.
TEST_F(Rewriter, BlockReadsWriteWhatRecordByRecordReadsWrite)
{
    const quint32 day = 86400;
    // One day file of gauge `slot`: from 20:00 to 04:00 of the next day, a step and a record
    // each second, some absolute times, 16-bit and zero steps, long records, unknown ids.
    const auto calc = [](quint32 created, bool withFlags, bool torn) {
        // Type 200 is 200 bytes long: the type byte, 49 floats and 3 single bytes. Next to the
        // ten-byte readings it varies where the end of a block falls within a record.
        GdfBytes file(2, created, {{5, withFlags ? 11 : 10}, {200, 200}});
        file.field(0, "Pressure", 6, 4).field(0, "Temperature", 6, 4).field(0, "Status", 5, 1);
        if (withFlags)
            file.field(0, "Flags", 5, 1);
        for (int f = 0; f < 49; ++f)
            file.field(1, QByteArray("W").append(QByteArray::number(f)).constData(), 6, 4);
        file.field(1, "Tail", 5, 3);
        quint32 t = created + 20 * 3600;
        file.time(t);
        for (int i = 0; i < 8 * 3600; ++i) {
            // The first matching branch decides, so i = 0 takes the 16-bit step of 300 s. The
            // intervals have no common factor, which spreads the special records over the file
            // instead of letting them fall together.
            if (i % 997 == 0) {
                t += 300;
                file.u8(3).u16(300); // a 16-bit step
            } else if (i % 1499 == 0) {
                file.step(0);
            } else if (i % 3001 == 0) {
                t += 7;
                file.time(t);
            } else {
                t += 1;
                file.step(1);
            }
            file.u8(5).f32(float(i)).f32(20).u8(quint8(i));
            if (withFlags)
                file.u8(1);
            if (i % 61 == 0) {
                file.u8(200);
                for (int w = 0; w < 49; ++w)
                    file.f32(float(w + i));
                file.u8(1).u8(2).u8(3);
            }
            if (i % 4093 == 0)
                file.u8(77); // no such type: stepped over as one byte
        }
        // Five bytes of a longer record at the very end of the file.
        if (torn)
            file.u8(5).f32(9);
        return file;
    };
    // In turn: a slow stretch of 90 s over four days; a steep one of 5000 s within 1000 s,
    // followed by a jump to 7200; a fixed shift back; a slope over many years; and an offset that
    // falls 40000 s in 30000 s. There corrected time runs backwards, by a third of a second for
    // each recorded second.
    const std::vector<std::vector<TimeCorrection>> tables = {
        {{0, 0, false}, {Jan1, 0, true}, {Jan1 + 4 * day, 90, true}, {DataFileRewriter::EndMark, 0, false}},
        {{0, 0, false},
         {Jan1 + day + 20 * 3600, 0, true},
         {Jan1 + day + 20 * 3600 + 1000, 5000, true},
         {Jan1 + day + 20 * 3600 + 1000, 7200, false},
         {DataFileRewriter::EndMark, 0, false}},
        {{0, -3600, false}, {DataFileRewriter::EndMark, 0, false}},
        {{0, 3600, true}, {2000000000u, -7200, true}, {DataFileRewriter::EndMark, 0, false}},
        {{0, 0, false},
         {Jan1 + 2 * day, 0, true},
         {Jan1 + 2 * day + 30000, -40000, true},
         {DataFileRewriter::EndMark, 0, false}},
    };
    for (size_t c = 0; c < tables.size(); ++c) {
        SCOPED_TRACE(c);
        QDir(job()).removeRecursively();
        for (int d = 0; d < 3; ++d)
            ASSERT_TRUE(
                calc(Jan1 + quint32(d) * day, d == 2, d == 2)
                    .save(job() + QStringLiteral("/gauges/2020-01-0%1/slt1_adr1/calcData.gdf").arg(d + 1)));
        QMap<QString, QByteArray> trees[2];
        QStringList messages[2];
        for (int blocks = 0; blocks < 2; ++blocks) {
            QDir(corrected()).removeRecursively();
            DataFileRewriter rewriter(dir.filePath(QStringLiteral("data")), QStringLiteral("5"),
                                      QStringLiteral("J"));
            for (const TimeCorrection &entry : tables[c])
                rewriter.addCorrection(entry);
            rewriter.buildFileList();
            // This is the one difference between the two passes, and it is set before the run
            // starts. Pass 0 reads record by record and is the reference, pass 1 reads in blocks.
            rewriter.setReadInBlocks(blocks == 1);
            QObject::connect(&rewriter, &DataFileRewriter::message,
                             [&messages, blocks](const QString &m) { messages[blocks] << m; });
            rewriter.start();
            while (!rewriter.step(3)) {
            }
            trees[blocks] = treeBytes(corrected());
        }
        // Keeps the comparison from passing on two empty trees.
        EXPECT_GE(trees[0].size(), 3);
        // The names are compared first, since the loop below goes through the files of pass 0 and
        // would not see one that exists only in pass 1.
        EXPECT_EQ(trees[1].keys(), trees[0].keys());
        for (const QString &file : trees[0].keys())
            EXPECT_TRUE(trees[1].value(file) == trees[0].value(file)) << file.toStdString();
        EXPECT_EQ(messages[1], messages[0]);
        // Only the third day was written with a torn tail, so one such message must appear. The
        // same count holds for pass 1, as its messages are equal.
        EXPECT_EQ(messages[0].filter(QStringLiteral("Error: A record cut short")).size(), 1);
    }
}

// Random record streams (any byte may start a record, and the file may end anywhere) give the
// same corrected files and messages read in blocks as read record by record.
TEST_F(Rewriter, BlockReadsOfRandomRecordStreamsWriteWhatRecordByRecordReadsWrite)
{
    // The fixed seed gives the same streams in each run, so a failing round can be repeated.
    QRandomGenerator random(52);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        QDir(job()).removeRecursively();
        for (int d = 0; d < 2; ++d) {
            GdfBytes file(2, Jan1 + quint32(d) * 86400, {{5, 10}, {9, 2}, {200, 6}});
            file.field(0, "Pressure", 6, 4).field(0, "Temperature", 6, 4).field(0, "Status", 5, 1);
            file.field(1, "B", 5, 1).field(2, "W", 6, 4).field(2, "S", 5, 1);
            file.time(Jan1 + quint32(d) * 86400 + quint32(random.bounded(86400)));
            const int size = random.bounded(300000);
            QByteArray body(size, '\0');
            for (int i = 0; i < size; ++i) {
                // Mostly the file's own types and small time steps, now and then anything.
                const int pick = random.bounded(16);
                // Of 16 draws, 4 give a one-byte step, 4 a reading, 2 an absolute time, 1 a 16-bit
                // step, and 5 an arbitrary byte. The bytes after a type are drawn in the same way,
                // so lengths and values are random while many records are still well formed.
                body[i] = char(pick < 4    ? 2
                               : pick < 8  ? 5
                               : pick < 10 ? 1
                               : pick < 11 ? 3
                                           : random.bounded(256));
            }
            file.text(body);
            ASSERT_TRUE(
                file.save(job() + QStringLiteral("/gauges/2020-01-0%1/slt1_adr1/calcData.gdf").arg(d + 1)));
        }
        // Both offsets lie between -3600 and 3599 s. The first day moves in a slope from one to
        // the other, and later times keep the second.
        const std::vector<TimeCorrection> table{{0, 0, false},
                                                {Jan1, qint32(random.bounded(7200)) - 3600, true},
                                                {Jan1 + 86400, qint32(random.bounded(7200)) - 3600, false},
                                                {DataFileRewriter::EndMark, 0, false}};
        QMap<QString, QByteArray> trees[2];
        QStringList messages[2];
        for (int blocks = 0; blocks < 2; ++blocks) {
            QDir(corrected()).removeRecursively();
            DataFileRewriter rewriter(dir.filePath(QStringLiteral("data")), QStringLiteral("5"),
                                      QStringLiteral("J"));
            for (const TimeCorrection &entry : table)
                rewriter.addCorrection(entry);
            rewriter.buildFileList();
            rewriter.setReadInBlocks(blocks == 1);
            QObject::connect(&rewriter, &DataFileRewriter::message,
                             [&messages, blocks](const QString &m) { messages[blocks] << m; });
            // Does the whole run in one call, in place of start() and repeated steps.
            rewriter.processFiles();
            trees[blocks] = treeBytes(corrected());
        }
        EXPECT_EQ(trees[1].keys(), trees[0].keys());
        for (const QString &file : trees[0].keys())
            EXPECT_TRUE(trees[1].value(file) == trees[0].value(file)) << file.toStdString();
        EXPECT_EQ(messages[1], messages[0]);
    }
}

// ---- Time correction from the system log ----

const char *const SystemLog =
    "*** messages.txt file truncated to conserve disk space.\n"
    "*** messages.txt pre-truncation messages:\n"
    "2020-03-01 10:00:00 : scada started\n"
    "2020-03-01 11:00:00 : System time change: was 2020-03-01 11:00:00, now 2020-03-01 11:30:00\n"
    "2020-03-01 12:00:00 : Connected PC \"desk\", account \"eng\", user:\"alice\", company:\"acme\", "
    "group:\"ops\"\r\n"
    "2020-03-01 12:00:00 : System time change: was 2020-03-01 11:58:30, now 2020-03-01 12:00:00\n"
    "2020-03-01 13:00:00 : NTP SERVER TIME UPDATE\n"
    "2020-03-01 14:00:00 : System time change: was 2020-03-01 14:00:00, now 2020-03-01 13:59:00\n"
    "short\n"
    "2020-03-01 15:00:00 : Connected PC \"desk\", account \"eng\", user:\"bob\"\n";

TEST(TimeCorrectionLogTest, EventsAndSegmentsFromTheSystemLog)
{
    // The time of a change comes from its "was" text and not from the line's own stamp, as the
    // second change shows: 11:58:30 on a line stamped 12:00:00. The user is the last one who
    // logged in before it; without a login it is unknown, and after an NTP update line it is the
    // system. Lines without a time, such as "short", add nothing.
    const QList<TimeEvent> expectedEvents{
        {"2020-03-01 10:00:00", "", false, "<start of file>"},
        {"2020-03-01 11:00:00", "2020-03-01 11:30:00", true, "Unknown user"},
        {"2020-03-01 11:58:30", "2020-03-01 12:00:00", true, "alice / acme / ops"},
        {"2020-03-01 14:00:00", "2020-03-01 13:59:00", true, "SYSTEM"},
        {"2020-03-01 15:00:00", "", false, "<end of file>"},
    };
    // Each segment lies between two changes. It begins at the "now" of the one before and ends at
    // the "was" of the next, followed by the corrected times of both ends. The end is corrected to
    // the next "now", so 10:00 to 11:00 is stretched to 10:00 to 11:30, and the error is spread
    // evenly over the hour.
    const QList<TimeSegment> expectedSegments{
        {"2020-03-01 10:00:00", "2020-03-01 11:00:00", "2020-03-01 10:00:00", "2020-03-01 11:30:00"},
        {"2020-03-01 11:30:00", "2020-03-01 11:58:30", "2020-03-01 11:30:00", "2020-03-01 12:00:00"},
        {"2020-03-01 12:00:00", "2020-03-01 14:00:00", "2020-03-01 12:00:00", "2020-03-01 13:59:00"},
        {"2020-03-01 13:59:00", "2020-03-01 15:00:00", "2020-03-01 13:59:00", "2020-03-01 15:00:00"},
    };
    std::vector<std::vector<TimeCorrection>> tables;
    // The log has no zone in its times, and the table must not depend on the desktop's zone. Both
    // zones therefore have to give the same numbers.
    for (const char *zone : {"UTC", "America/Chicago"}) {
        SCOPED_TRACE(zone);
        ScopedZone scoped(zone);
        const QList<TimeEvent> events = TimeCorrectionLog::readEvents(SystemLog, false);
        ASSERT_EQ(events.size(), expectedEvents.size());
        for (int i = 0; i < events.size(); ++i)
            EXPECT_EQ(events[i], expectedEvents[i])
                << i << " " << events[i].time.toStdString() << " " << events[i].user.toStdString();
        const QList<TimeSegment> segments = TimeCorrectionLog::buildSegments(events);
        ASSERT_EQ(segments.size(), expectedSegments.size());
        for (int i = 0; i < segments.size(); ++i)
            EXPECT_EQ(segments[i], expectedSegments[i]) << i;
        tables.push_back(TimeCorrectionLog::corrections(segments));
    }
    // Two entries for each of the four segments, and one at either end of the table.
    ASSERT_EQ(tables[0].size(), 10u);
    EXPECT_EQ(tables[0][1].time, 1583056800u); // 2020-03-01 10:00:00 read as UTC
    // The end of the first segment: 11:00 recorded is 11:30 corrected, half an hour later.
    EXPECT_EQ(tables[0][2].offset, 1800);
    for (size_t i = 0; i < tables[0].size(); ++i) {
        EXPECT_EQ(tables[0][i].time, tables[1][i].time);
        EXPECT_EQ(tables[0][i].offset, tables[1][i].offset);
    }
}

TEST(TimeCorrectionLogTest, LoginLinesAndEdgeLogs)
{
    // The name normally ends where the company follows. Without a company the rest of the line is
    // taken as it stands, including its closing quote, and a group is still added after a slash.
    const std::pair<const char *, const char *> logins[] = {
        {"x : Connected PC \"p\", account \"a\", user:\"alice\", company:\"acme\", group:\"ops\"",
         "alice / acme / ops"},
        {"x : Connected PC \"p\", account \"a\", user:\"alice\"", "alice\""},
        {"x : Connected PC \"p\", account \"a\", user:\"al\", group:\"g\"", "al\", group:\"g\" / g"},
    };
    for (auto [line, user] : logins) {
        QString found;
        EXPECT_TRUE(TimeCorrectionLog::loginUser(line, &found));
        EXPECT_EQ(found.toStdString(), user);
    }
    QString unchanged = QStringLiteral("before");
    EXPECT_FALSE(TimeCorrectionLog::loginUser("x : Connected PC \"p\", account \"a\"", &unchanged));
    EXPECT_TRUE(TimeCorrectionLog::readEvents("", false).isEmpty());
    EXPECT_TRUE(TimeCorrectionLog::buildSegments({}).isEmpty());
    // One trusted change, first line not trusted: only the closing segment.
    const QByteArray one =
        "2020-03-01 10:00:00 : a\n"
        "2020-03-01 11:00:00 : System time change: was 2020-03-01 11:00:00, now 2020-03-01 11:30:00\n";
    EXPECT_EQ(TimeCorrectionLog::buildSegments(TimeCorrectionLog::readEvents(one, false)).size(), 1);
    EXPECT_EQ(TimeCorrectionLog::buildSegments(TimeCorrectionLog::readEvents(one, true)).size(), 3);
    QStringList skipped;
    // A segment whose times cannot be read is reported in skipped and left out, so only the two
    // end entries remain and the table does not shift anything.
    const auto table = TimeCorrectionLog::corrections({TimeSegment{"", "", "", ""}}, &skipped);
    EXPECT_EQ(table.size(), 2u);
    EXPECT_EQ(skipped.size(), 1);
}
} // namespace

namespace
{
// ---- The digest of a partial copy, in pieces ----

TEST(PieceDigestTest, PiecesGiveTheWholeFilesDigest)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("calcData.gdf"));
    QByteArray bytes;
    // The numbers make every stretch of the file different, so pieces hashed twice, left out or
    // swapped would change the digest. The size is a little over 3 MiB and no multiple of the
    // piece size.
    for (int i = 0; bytes.size() < 3 * (1 << 20) + 12345; ++i)
        bytes += QByteArray::number(i * 7919) + ',';
    ASSERT_TRUE(writeText(path, bytes));
    DownloadPlan::PieceDigest digest(path);
    // Starts at 1 because the call that returns true does not pass through the loop body. Three
    // full pieces and the rest make four.
    int steps = 1;
    while (!digest.step(1 << 20))
        ++steps;
    EXPECT_EQ(steps, 4);
    ASSERT_TRUE(digest.ok());
    EXPECT_EQ(digest.result(), QCryptographicHash::hash(bytes, QCryptographicHash::Md5));
    // The request is the remote path, the MD5 of the part already held in base64, and its length,
    // joined by bars.
    EXPECT_EQ(DownloadPlan::resumeRequest(QStringLiteral("/root/data/x"), digest),
              QStringLiteral("/root/data/x|%1|%2")
                  .arg(QString::fromLatin1(digest.result().toBase64()))
                  .arg(bytes.size()));

    DownloadPlan::PieceDigest missing(dir.filePath(QStringLiteral("none")));
    // A file that cannot be opened is finished at once instead of keeping the caller's loop
    // running. The request then has an empty digest and length 0.
    EXPECT_TRUE(missing.step(1 << 20));
    EXPECT_FALSE(missing.ok());
    EXPECT_EQ(DownloadPlan::resumeRequest(QStringLiteral("/root/data/x"), missing),
              QStringLiteral("/root/data/x||0"));
}
} // namespace

namespace
{
TEST(GdfLocalTimeTest, AgreesWithTheCLibraryAcrossZoneChanges)
{
    // Around the 2020 spring-forward and fall-back instants of each zone, and at random.
    const std::pair<const char *, quint32> cases[] = {
        {"America/Chicago", 1583654400},     {"America/Chicago", 1604214000}, {"Asia/Kathmandu", 1583654400},
        {"Australia/Lord_Howe", 1586016000}, {"Europe/Berlin", 1585443600},   {"UTC", 0},
    };
    for (auto [zone, around] : cases) {
        SCOPED_TRACE(zone);
        ScopedZone scoped(zone);
        // Both are made after the zone is set, since they have to work with this zone's rules. The
        // argument chooses a year of four or two digits.
        GdfText::LocalTime four(true), two(false);
        // The range covers more than an hour on both sides of the change. The step of 37 s does
        // not divide a minute, so the sampled seconds keep changing.
        for (quint32 t = around - 4000; t < around + 4000; t += 37) {
            const time_t tt = time_t(t);
            char expected[32];
            std::strftime(expected, sizeof expected, "%m/%d/%Y %H:%M:%S", std::localtime(&tt));
            ASSERT_EQ(four.text(t), std::string(expected)) << t;
            std::strftime(expected, sizeof expected, "%m/%d/%y %H:%M:%S", std::localtime(&tt));
            ASSERT_EQ(two.text(t), std::string(expected)) << t;
        }
    }
}
} // namespace

namespace
{
TEST_F(DataFileTools, DamagedRecordStreamsNeverReadPastARecord)
{
    // Random record streams behind valid heads, with header entries that claim odd lengths:
    // every tool reads them to their end without reading outside a record (the sanitizer
    // run checks the memory), and the rewriter keeps only whole records.
    QRandomGenerator random(35);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        // In odd rounds the head claims lengths that are shorter than the types' usual layouts, so
        // a tool that trusted its own layout would read beyond the record. Even rounds have no
        // such entries: 0 and 4 are version 0 files, and 2 is a version 2 file.
        GdfBytes file = round % 2 ? GdfBytes(2, Jan1, {{5, 2}, {10, 6}, {4, 3}, {201, 1}})
                                  : GdfBytes(round % 4 == 0 ? 0 : 2, Jan1);
        QByteArray noise(2000 + int(random.bounded(2000)), '\0');
        for (char &c : noise)
            c = char(random.bounded(256));
        file.text(noise);
        const QString job = path(QStringLiteral("data/SN_9/J"));
        QDir(job).removeRecursively();
        QDir(job + QStringLiteral(".corrected")).removeRecursively();
        ASSERT_TRUE(file.save(job + QStringLiteral("/gauges/2020-01-01/slt1_adr1/rawData.gdf")));
        const Converted out = convert(job + QStringLiteral("/gauges/2020-01-01/slt1_adr1/rawData.gdf"));
        EXPECT_TRUE(out.ok);
        PerGaugeExport perGauge;
        perGauge.start(job + QStringLiteral("/gauges/2020-01-01/slt1_adr1/rawData.gdf"));
        while (!perGauge.step(50)) {
        }
        // The result is left unchecked, as random bytes may or may not form an export; what counts
        // is that the run comes to its end.
        perGauge.finish();
        DataFileRewriter rewriter(path(QStringLiteral("data")), QStringLiteral("9"), QStringLiteral("J"));
        rewriter.addCorrection({0, 0, false});
        rewriter.addCorrection({Jan1, 3600, true});
        rewriter.addCorrection({DataFileRewriter::EndMark, 0, false});
        rewriter.buildFileList();
        rewriter.processFiles();
        QDirIterator it(job + QStringLiteral(".corrected"), {QStringLiteral("*.gdf")}, QDir::Files,
                        QDirIterator::Subdirectories);
        int written = 0;
        while (it.hasNext()) {
            ++written;
            const QString corrected = it.next();
            const QStringList records = pythonRecords(corrected);
            // pythonRecords() returns a text with "failed" if the script rejects the file, so its
            // absence shows that the corrected file can be read independently.
            EXPECT_FALSE(records.join(QLatin1Char('\n')).contains(QStringLiteral("failed")))
                << corrected.toStdString();
        }
        // Output is required only where the head makes no odd claims about lengths.
        if (round % 2 == 0) {
            EXPECT_GT(written, 0);
        }
    }
}
} // namespace

namespace
{
TEST_F(DataFileTools, ConverterHubLinesCarryTheConfigurationOnce)
{
    GdfBytes file(2, Jan1);
    // The columns are 2 for the time, 31 for the configuration and 48 for the hub data, which
    // makes 81 and so 80 commas in each line.
    file.u8(102); // before any PPSW: 31 empty configuration columns
    for (int i = 0; i < 48; ++i)
        file.u8(quint8(i == 32 ? -3 : i));
    // The configuration record has 15 values of mixed width and then 16 single bytes, which
    // together fill the 31 columns.
    file.u8(101)
        .u16(77)
        .u16(2)
        .u8(3)
        .u8(4)
        .u8(5)
        .u16(6)
        .u8(7)
        .u16(1013)
        .u8(9)
        .u8(10)
        .u8(11)
        .u8(12)
        .u16(13)
        .u8(14)
        .u16(15);
    for (int i = 1; i <= 16; ++i)
        file.u8(quint8(i));
    for (int round = 0; round < 2; ++round) {
        file.u8(102);
        for (int i = 0; i < 48; ++i)
            file.u8(1);
    }
    const QString gdf = path(QStringLiteral("hub.gdf"));
    ASSERT_TRUE(file.save(gdf));
    const QList<QByteArray> lines = convert(gdf).text.split('\n');
    // The header line, one line for each of the three type 102 records, and the empty piece after
    // the last newline. The configuration record makes no line of its own.
    ASSERT_EQ(lines.size(), 5);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(lines[i].count(','), 80) << i;
    EXPECT_TRUE(lines[0].endsWith(",STempCH16"));
    EXPECT_TRUE(lines[1].startsWith("01/01/2020 00:00:00,0," + QByteArray(31, ',') + "0,1,2,"));
    EXPECT_TRUE(lines[1].contains(",-3,")); // the temperatures are signed
    // The stored 1013 appears as 101.3, so this value is kept in tenths.
    EXPECT_TRUE(lines[2].startsWith("01/01/2020 00:00:00,0,77,2,3,4,5,6,7,101.3,9,10,11,12,13,14,15,1,2,3,"));
    // The configuration was used up by the line before, so the second of the two equal records has
    // empty columns again.
    EXPECT_TRUE(lines[3].startsWith("01/01/2020 00:00:00,0," + QByteArray(31, ',') + "1,1,"));
}

// Far more lines than one batch of the formatter threads holds, with lines made as records are
// read (TVSEN) among them; run at once, in the smallest steps, and cancelled part way.
TEST_F(DataFileTools, ConverterLongFilesKeepEveryLineInOrder)
{
    GdfBytes file(2, Jan1);
    QByteArray expected("DateTime,SecondsFromStart,Pressure,Temperature\n");
    // Makes the start of a line with the C library, independently of the converter's own time
    // formatting.
    const auto lineStart = [](quint32 t) {
        char text[64];
        const time_t tt = time_t(t);
        std::tm parts{};
        localtime_r(&tt, &parts);
        std::strftime(text, sizeof text, "%m/%d/%Y %H:%M:%S", &parts);
        return QByteArray(text) + ',' + QByteArray::number(qint64(t) - Jan1);
    };
    quint32 t = Jan1;
    file.time(t);
    for (int i = 0; i < 100000; ++i) {
        // Every thousandth pass adds a reading with its factor before the normal one, at the same
        // time. They make 100 extra lines, 100100 in all, and must stay in their place among the
        // lines that go through the threads.
        if (i % 1000 == 999) {
            file.u8(104).f32(float(i) / 8).u8(103).f32(float(i) * 0.25f);
            expected += lineStart(t) + ',' + QByteArray::number(double(float(i) / 8), 'f', 6) + ',' +
                        QByteArray::number(double(float(i) * 0.25f), 'f', 6) + '\n';
        }
        const float pressure = 1000.0f + float(i) * 0.001f, temperature = float(i % 700) - 0.5f;
        file.u8(5).f32(pressure).f32(temperature).u8(0).step(1);
        char cells[64];
        std::snprintf(cells, sizeof cells, ",%g,%g\n", double(pressure), double(temperature));
        expected += lineStart(t) + cells;
        ++t;
    }
    const QString gdf = path(QStringLiteral("long.gdf"));
    ASSERT_TRUE(file.save(gdf));

    const Converted once = convert(gdf);
    EXPECT_TRUE(once.ok);
    EXPECT_EQ(once.lines, 100100);
    EXPECT_EQ(once.records, 1 + 2 * 100000 + 2 * 100);
    // The texts are several megabytes long, so they are compared inside EXPECT_TRUE, which does
    // not print them, and only the place of the first difference is shown.
    EXPECT_TRUE(once.text == expected)
        << "first difference at byte "
        << std::mismatch(once.text.begin(), once.text.end(), expected.begin()).first - once.text.begin();

    for (const bool cancelPartWay : {false, true}) {
        SCOPED_TRACE(cancelPartWay);
        DataFile data(QStringLiteral("gdf"));
        ASSERT_TRUE(data.open(gdf, 8192) && data.seekToFirstRecord());
        QByteArray text;
        GdfCsvConverter converter;
        converter.start(&data, [&text](const QByteArray &piece) {
            text += piece;
            return true;
        });
        int steps = 0;
        // A time of 0 makes each step as short as it can be, so the work is handed over in the
        // largest number of pieces. On the twentieth step the second pass cancels, long before the
        // end; the loop runs on until the converter says it has stopped.
        while (!converter.step(0))
            if (++steps == 20 && cancelPartWay)
                converter.cancel();
        EXPECT_EQ(converter.wasCancelled(), cancelPartWay);
        if (cancelPartWay) {
            EXPECT_LT(text.size(), expected.size());
            EXPECT_TRUE(expected.startsWith(text)); // whole pieces, in order, nothing after the cancel
        } else {
            EXPECT_TRUE(text == expected);
            EXPECT_EQ(converter.lines(), 100100);
        }
    }

    // A sink that refuses its second piece: the run ends failed, with nothing after the refusal.
    DataFile data(QStringLiteral("gdf"));
    ASSERT_TRUE(data.open(gdf, 8192) && data.seekToFirstRecord());
    QByteArray kept;
    int pieces = 0;
    int records = 0, lines = 0;
    const bool ok = convertGdfToCsv(
        &data,
        [&](const QByteArray &piece) {
            // The second piece is counted and then refused. pieces must still be 2 at the end,
            // which shows that the sink was not called again, and kept holds the first piece
            // alone.
            if (++pieces == 2)
                return false;
            kept += piece;
            return true;
        },
        records, lines);
    EXPECT_FALSE(ok);
    EXPECT_EQ(pieces, 2);
    EXPECT_FALSE(kept.isEmpty());
    EXPECT_TRUE(expected.startsWith(kept));
}
} // namespace

namespace
{
TEST(PerGaugeExportDisk, AFullDiskLeavesNoFinalFileAndSaysWhich)
{
    TmpfsMount disk;
    // Mounting needs rights that not every machine gives, so the test is skipped with the reason
    // when it fails.
    if (!disk.mount(512 * 1024))
        GTEST_SKIP() << disk.reason().toStdString();
    const QString day = disk.path(QStringLiteral("/SN_1/J/gauges/2020-01-01/"));
    GdfBytes file(2, Jan1);
    file.time(Jan1);
    for (int i = 0; i < 3000; ++i)
        file.step(1).u8(4).u8(1).i32(i).u16(1).u8(0).u8(0);
    ASSERT_TRUE(file.save(day + QStringLiteral("slt1_adr1/rawData.gdf")));
    // The input is saved first and the space taken afterwards. The 8192 bytes left let the export
    // begin but are too few for its 3000 frames, so the write fails part way.
    ASSERT_TRUE(disk.fillLeaving(8192));
    PerGaugeExport run;
    run.start(day + QStringLiteral("slt1_adr1/rawData.gdf"));
    while (!run.step(20)) {
    }
    EXPECT_FALSE(run.finish());
    EXPECT_EQ(run.errorText(),
              QStringLiteral("Failed to write to output file: %1/SN_1/J/J - slt1_adr1.csv").arg(disk.path()));
    // Hidden files are listed too, so the unfinished working file must be gone as well as the
    // final name.
    EXPECT_EQ(QDir(disk.path(QStringLiteral("/SN_1/J"))).entryList(QDir::Files | QDir::Hidden),
              QStringList());
}
} // namespace

namespace
{
TEST(DataFileRewriterDisk, AFullDiskLeavesNoCorrectedFile)
{
    TmpfsMount disk;
    if (!disk.mount(512 * 1024))
        GTEST_SKIP() << disk.reason().toStdString();
    GdfBytes file(2, Jan1);
    // Each reading takes 18 bytes besides its time, so the 3000 of them need more than 54000
    // bytes, far beyond the 8192 left for the corrected copy.
    for (int i = 0; i < 3000; ++i)
        file.time(Jan1 + quint32(i)).u8(255).f32(1).f32(2).u32(3).f32(4).u8(5);
    ASSERT_TRUE(file.save(disk.path(QStringLiteral("/SN_2/J/system/2020-01-01/systemData.gdf"))));
    ASSERT_TRUE(disk.fillLeaving(8192));
    DataFileRewriter rewriter(disk.path(), QStringLiteral("2"), QStringLiteral("J"));
    rewriter.addCorrection({0, 60, false});
    rewriter.addCorrection({DataFileRewriter::EndMark, 0, false});
    rewriter.buildFileList();
    QStringList errors;
    // Only errors are collected, since the run also sends ordinary messages.
    QObject::connect(&rewriter, &DataFileRewriter::message, [&errors](const QString &m) {
        if (m.startsWith(QLatin1String("Error:")))
            errors << m;
    });
    rewriter.processFiles();
    EXPECT_TRUE(errors.contains(
        QStringLiteral("Error: Failed to write file %1/SN_2/J.corrected/system/2020-01-01/systemData.gdf")
            .arg(disk.path())))
        << errors.join(QLatin1Char('\n')).toStdString();
    // Neither a partial day file nor a hidden working file may stay, for a short file under the
    // final name would pass for a complete corrected day.
    EXPECT_EQ(QDir(disk.path(QStringLiteral("/SN_2/J.corrected/system/2020-01-01")))
                  .entryList(QDir::Files | QDir::Hidden),
              QStringList());
}
} // namespace
