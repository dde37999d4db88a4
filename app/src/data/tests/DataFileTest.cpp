// Data files: golden bytes of head, entries, records and time records; reading back;
// borrowing; hashing; damaged files and the edge cases of the format.
#include "DataFile.h"

#include "Clock.h"
#include "DataFileBytes.h"
#include "DataFileTestSupport.h"
#include "MemoryCache.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

namespace
{

// Checks data files from the bytes on disk up to reading, hashing and recovery. A fixture supplies
// a clock fixed at this time, two message sinks and a settable tick, and the tests pass them to
// the files through one environment. The usual path is to create a file, add types and fields,
// write the header and then append records, with a time stamp before those that need one; the
// result is compared with hand-made bytes or read back. The header must be complete before the
// first record. Later tests cut, damage or block files to see what is kept.
constexpr quint32 T0 = 1700000000; // 0x6553F100

// Gives each test a folder, clock, sinks and environment of its own. The parameterized suites
// derive from it together with the parameter interface.
class DataFileTest : public ::testing::Test
{
protected:
    // Fixing the clock at T0 makes the creation time in the header predictable, and with it the
    // first time step.
    DataFileTest() : clock(QDateTime::fromSecsSinceEpoch(T0, Qt::UTC), 1000)
    {
        environment.clock = &clock;
        environment.log = &log;
        environment.errors = &errors;
        // Reads tick when called, so a test moves the flush timer by assigning to tick.
        environment.sliceTicks = [this]() { return tick; };
    }

    QString path(const QString &name = QStringLiteral("rawData.gdf")) const { return dir.filePath(name); }

    // A created file with one "Calc" type: float, float, u8.
    void createCalcFile(DataFile &file, const QString &filePath)
    {
        // The ASSERT macros return from a void function, so a failure here ends this helper but
        // not the test that called it.
        ASSERT_TRUE(file.create(filePath));
        const int index = file.addRecordType(QStringLiteral("Calc"), 5);
        ASSERT_EQ(0, index);
        // The last argument is the field's size in bytes, not a number of elements: type 6 is
        // passed with 4.
        ASSERT_TRUE(file.addRecordTypeMnemonic(index, QStringLiteral("Pressure"), 6, 4));
        ASSERT_TRUE(file.addRecordTypeMnemonic(index, QStringLiteral("Temperature"), 6, 4));
        ASSERT_TRUE(file.addRecordTypeMnemonic(index, QStringLiteral("Status"), 5, 1));
        // Comes last, because the header has to contain the types and fields added above.
        ASSERT_TRUE(file.writeHeader());
    }

    // Builds the record by hand and not through the record type class: id at 0, floats at 1 and 5,
    // status at 9. It matches the fields that createCalcFile declares.
    static QByteArray calcRecord(float pressure, float temperature, quint8 status)
    {
        QByteArray r(10, '\0');
        r[0] = 5;
        DataFileBytes::putF32(r.data() + 1, pressure);
        DataFileBytes::putF32(r.data() + 5, temperature);
        r[9] = char(status);
        return r;
    }

    // The clock and the sinks are handed out by address in the environment. The files using them
    // are locals of the test bodies and so are gone before these members.
    QTemporaryDir dir;
    ManualClock clock;
    CollectingSink log;
    CollectingSink errors;
    // Below the 5000 ms flush interval, so with flushEveryRecord off records stay held until a
    // test raises it.
    quint32 tick = 1000;
    DataFileEnvironment environment;
};

// The hand-computed image of a file with source "gauge1" and the type "Calc".
QByteArray goldenCalcHeader()
{
    // 80 bytes of head and one type entry of 1024 bytes, together 1104, which is 0x450 and appears
    // as 50 04 00 00 at offset 8.
    QByteArray h(80 + 1024, '\0');
    h.replace(0, 16, hex("02000000 00F15365 50040000 67617567")); // version, time, 1104, "gaug"
    h.replace(16, 2, hex("6531"));                                // "e1"
    h.replace(76, 4, hex("01000000"));                            // one type
    h.replace(80, 4, QByteArray("Calc"));
    // The entry starts with a name slot of 31 bytes, followed by one byte each for id, record
    // length and field count. The length 0A includes the id byte.
    h.replace(80 + 31, 3, hex("05 0A 03")); // id 5, length 10, 3 fields
    // Field names have slots of 16 bytes from offset 34 on: 34, 50, 66.
    h.replace(80 + 34, 8, QByteArray("Pressure"));
    h.replace(80 + 50, 11, QByteArray("Temperature"));
    h.replace(80 + 66, 6, QByteArray("Status"));
    // After 55 name slots comes one type byte per field, 34 + 55 * 16 = 914, and then one size
    // byte per field, 914 + 55 = 969. The entry ends at 969 + 55 = 1024.
    h.replace(80 + 914, 3, hex("06 06 05"));
    h.replace(80 + 969, 3, hex("04 04 01"));
    return h;
}

TEST_F(DataFileTest, HeaderAndRecordsMatchTheHandComputedBytes)
{
    {
        DataFile file(QStringLiteral("gauge1"), environment);
        createCalcFile(file, path());
        const QByteArray record = calcRecord(1.5f, 20.0f, 0);
        ASSERT_EQ(hex("05 0000C03F 0000A041 00"), record);
        // The times cover the kinds of step in turn: 0, +1, 0, +199 and +99800. The last is more
        // than 16 signed bits can hold, so an absolute time is expected.
        for (quint32 t : {T0, T0 + 1, T0 + 1, T0 + 200, T0 + 100000}) {
            ASSERT_TRUE(file.addRecordTimestamp(t));
            ASSERT_TRUE(file.writeRecord(record.constData(), record.size()));
        }
    }
    const QByteArray r = hex("05 0000C03F 0000A041 00");
    QByteArray expected = goldenCalcHeader();
    expected += r;                      // creation second: no time record
    expected += hex("02 01") + r;       // +1 s
    expected += r;                      // same second
    expected += hex("03 C700") + r;     // +199 s
    expected += hex("01 A0775565") + r; // absolute T0 + 100000
    // Hex text with spaces makes a failed comparison readable byte by byte.
    EXPECT_EQ(expected.toHex(' '), readAll(path()).toHex(' '));
}

// Every record of the file after the time records, from the read position on, with its
// running time: a Calc record's pressure, -1 for any other (or a Calc record of another
// length). The last read's result goes to *end.
QList<QPair<quint32, float>> recordsWithTimes(DataFile &reader, int *end = nullptr)
{
    QList<QPair<quint32, float>> seen;
    char buffer[DataFile::MinimumReadBuffer];
    DataFileRecord::Type id;
    // The first record may have no time record before it, in which case it belongs to the creation
    // second.
    quint32 now = reader.creationTime();
    int n;
    // The loop ends on any result that is not positive. End of data and an incomplete record both
    // stop it, and *end tells them apart.
    while ((n = reader.readRecord(buffer, sizeof buffer, id)) > 0) {
        // Time records replace or move the running time and are not listed. The steps are signed;
        // adding a negative one to the unsigned time wraps around to the right earlier second.
        if (id == DataFileRecord::AbsoluteTime)
            now = DataFileBytes::getU32(buffer + 1);
        else if (id == DataFileRecord::TimeStep8)
            now += DataFileBytes::getI8(buffer + 1);
        else if (id == DataFileRecord::TimeStep16)
            now += DataFileBytes::getI16(buffer + 1);
        else
            seen.append({now, id == 5 && n == 10 ? DataFileBytes::getF32(buffer + 1) : -1.0f});
    }
    // Callers that do not care why reading stopped pass no pointer.
    if (end)
        *end = n;
    return seen;
}

// The same for a file opened for reading only.
QList<QPair<quint32, float>> recordsWithTimes(const QString &filePath, const DataFileEnvironment &environment)
{
    DataFile reader(QStringLiteral("gdf"), environment);
    // A failure gives an empty list, which fails a comparison with expected records but would look
    // the same as a file without any.
    if (!reader.openForReading(filePath) || !reader.seekToFirstRecord())
        return {};
    return recordsWithTimes(reader);
}

TEST_F(DataFileTest, ReaderGivesEveryRecordItsRunningTime)
{
    {
        DataFile file(QStringLiteral("gauge1"), environment);
        createCalcFile(file, path());
        // Takes the reader through each form: no time record, +5 in 8 bits, -305 in 16 bits, and
        // +40300 as an absolute time.
        for (quint32 t : {T0, T0 + 5, T0 - 300, T0 + 40000}) {
            // The difference is unsigned, so T0 - 300 gives 4294966996 as a float. The expected
            // list converts -300 in the same way.
            const QByteArray record = calcRecord(float(t - T0), 1.0f, 7);
            ASSERT_TRUE(file.addRecordTimestamp(t));
            ASSERT_TRUE(file.writeRecord(record.constData(), record.size()));
        }
    }
    DataFile reader(QStringLiteral("gdf"), environment);
    ASSERT_TRUE(reader.open(path()));
    EXPECT_EQ(T0, reader.creationTime());
    // The type was declared as "Calc", so finding it by name ignores case.
    EXPECT_EQ(0, reader.findRecordType(QStringLiteral("calc")));
    ASSERT_TRUE(reader.seekToFirstRecord());
    int n = 0;
    const QList<QPair<quint32, float>> seen = recordsWithTimes(reader, &n); // -1: not a 10-byte Calc
    // Shows that reading stopped at a clean end and not inside a record.
    EXPECT_EQ(DataFile::EndOfData, n);
    const QList<QPair<quint32, float>> expected = {
        {T0, 0.0f}, {T0 + 5, 5.0f}, {T0 - 300, float(quint32(-300))}, {T0 + 40000, 40000.0f}};
    EXPECT_EQ(expected, seen);
}

// One time step from the creation second and the bytes it should add to the file.
struct StepCase {
    qint64 step;
    QByteArray timeRecord; // after the first record at T0
};

// Joins the file fixture with the step parameter.
class TimeStepTest : public DataFileTest, public ::testing::WithParamInterface<StepCase>
{
};

// Creation sets the reference time, so the first stamp is already written as a step from T0.
TEST_P(TimeStepTest, ChoosesTheSmallestTimeRecord)
{
    const StepCase c = GetParam();
    {
        DataFile file(QStringLiteral("s"), environment);
        ASSERT_TRUE(file.create(path()));
        ASSERT_TRUE(file.writeHeader());
        // The sum is made in 64 bits because the step is signed, and is then narrowed to the
        // unsigned time.
        ASSERT_TRUE(file.addRecordTimestamp(quint32(T0 + c.step)));
    }
    // Without record types the header is the 80-byte head alone, so the rest of the file is the
    // time record.
    EXPECT_EQ(c.timeRecord.toHex(' '), readAll(path()).mid(80).toHex(' '));
}

// Covers both sides of each limit: 127 and -128 still fit one byte, 128 and -129 need two, 32767
// and -32768 are the last for two bytes, and one step beyond gives the absolute form. Step 0
// writes nothing.
INSTANTIATE_TEST_SUITE_P(Steps, TimeStepTest,
                         ::testing::Values(StepCase{0, QByteArray()}, StepCase{127, hex("02 7F")},
                                           StepCase{-128, hex("02 80")}, StepCase{128, hex("03 8000")},
                                           StepCase{-129, hex("03 7FFF")}, StepCase{32767, hex("03 FF7F")},
                                           StepCase{-32768, hex("03 0080")},
                                           StepCase{32768, hex("01 0071 5465")},    // T0 + 32768
                                           StepCase{-32769, hex("01 FF70 5365")})); // T0 - 32769

TEST_F(DataFileTest, FirstTimeRecordAfterOpenIsAbsolute)
{
    {
        DataFile file(QStringLiteral("s"), environment);
        createCalcFile(file, path());
    }
    DataFile file(QStringLiteral("s"), environment);
    ASSERT_TRUE(file.open(path()));
    // A stamp equal to the creation time would write nothing in a new file. An opened file may end
    // at some later time, so the first stamp is written in full, and steps count from there.
    ASSERT_TRUE(file.addRecordTimestamp(T0)); // the creation second itself
    ASSERT_TRUE(file.addRecordTimestamp(T0 + 1));
    file.close();
    EXPECT_EQ(hex("01 00F15365 02 01").toHex(' '), readAll(path()).mid(1104).toHex(' '));
}

TEST_F(DataFileTest, UnitFlushRuleHoldsRecordsUpToFiveSecondsOfSliceTicks)
{
    // Records are now held in memory and go to disk when more than 5000 ms have passed since the
    // last flush.
    environment.flushEveryRecord = false;
    DataFile file(QStringLiteral("gauge1"), environment);
    createCalcFile(file, path());
    const QByteArray record = calcRecord(1, 2, 3);
    tick = 5000; // 5000 ms since the last flush (tick 0): not more than the interval
    ASSERT_TRUE(file.writeRecord(record.constData(), record.size()));
    ASSERT_TRUE(file.writeRecord(record.constData(), record.size()));
    EXPECT_EQ(1104, QFileInfo(path()).size());
    // 1104 + 20: the size includes the held records, while the file on disk is still 1104 bytes
    // long.
    EXPECT_EQ(1124, file.size()); // the object itself sees its records
    tick = 5001;
    // This write sees 5001 ms and takes the two held records along: 1104 + 30 = 1134.
    ASSERT_TRUE(file.writeRecord(record.constData(), record.size()));
    EXPECT_EQ(1134, QFileInfo(path()).size());
    EXPECT_TRUE(log.contains(QStringLiteral("DataFile: Flushing DataFile gauge1")));
    tick = 10001; // exactly 5000 later: held again
    ASSERT_TRUE(file.writeRecord(record.constData(), record.size()));
    EXPECT_EQ(1134, QFileInfo(path()).size());
    file.close(); // closing hands over what is held
    EXPECT_EQ(1144, QFileInfo(path()).size());
}

TEST_F(DataFileTest, DesktopRuleWritesEveryRecordAtOnce)
{
    DataFile file(QStringLiteral("gdf"), environment);
    createCalcFile(file, path());
    const QByteArray record = calcRecord(1, 2, 3);
    ASSERT_TRUE(file.writeRecord(record.constData(), record.size()));
    // With the environment's default setting the 10 bytes are on disk as soon as the call returns.
    EXPECT_EQ(1114, QFileInfo(path()).size());
    EXPECT_FALSE(log.contains(QStringLiteral("Flushing")));
}

TEST_F(DataFileTest, BorrowingReaderLeavesTheWriterAtTheEnd)
{
    DataFile file(QStringLiteral("gauge1"), environment);
    createCalcFile(file, path());
    const QByteArray record = calcRecord(1, 2, 3);
    ASSERT_TRUE(file.writeRecord(record.constData(), record.size()));

    file.lock();
    // Saves the position at the end of the file, because reading below moves it. Restoring has to
    // come before the next write.
    ASSERT_TRUE(file.pushLocation());
    ASSERT_TRUE(file.seekToFirstRecord());
    char buffer[256];
    DataFileRecord::Type id;
    EXPECT_EQ(10, file.readRecord(buffer, sizeof buffer, id));
    EXPECT_EQ(DataFile::EndOfData, file.readRecord(buffer, sizeof buffer, id));
    ASSERT_TRUE(file.popLocation());
    file.unlock();

    ASSERT_TRUE(file.writeRecord(record.constData(), record.size()));
    EXPECT_EQ(1124, QFileInfo(path()).size());
    // The second record must follow the first, at 1114; from a position left by the reader it
    // could land elsewhere or overwrite.
    EXPECT_EQ(record + record, readAll(path()).mid(1104));
}

TEST_F(DataFileTest, LocationStackIsBounded)
{
    DataFile file(QStringLiteral("s"), environment);
    createCalcFile(file, path());
    EXPECT_FALSE(file.popLocation()); // depth 0: nothing happens
    // Fills the stack completely; the next push is refused and logged, and the saved entries stay
    // intact.
    for (int i = 0; i < DataFile::LocationStackSize; ++i)
        ASSERT_TRUE(file.pushLocation());
    EXPECT_FALSE(file.pushLocation());
    EXPECT_TRUE(log.contains(QStringLiteral("pushLocation()")));
    for (int i = 0; i < DataFile::LocationStackSize; ++i)
        ASSERT_TRUE(file.popLocation());
    // After as many pops as pushes the position is the end of the header again, as it was before.
    EXPECT_EQ(1104, file.location());
}

// ---- Opening damaged or unusual files ----

QByteArray headWith(quint32 headerLength, quint32 count)
{
    QByteArray head(80, '\0');
    // Sets version, creation time, header length at 8 and type count at 76. Length and count are
    // not checked against each other here, so that tests can make heads that contradict
    // themselves.
    DataFileBytes::putU32(head.data(), 2);
    DataFileBytes::putU32(head.data() + 4, T0);
    DataFileBytes::putU32(head.data() + 8, headerLength);
    DataFileBytes::putU32(head.data() + 76, count);
    return head;
}

// The content of a file and whether it may be opened.
struct OpenCase {
    const char *name;
    QByteArray bytes;
    bool opens;
};

// Runs the opening check once for each listed head.
class OpenTest : public DataFileTest, public ::testing::WithParamInterface<OpenCase>
{
};

TEST_P(OpenTest, AcceptsOnlyAWholeHead)
{
    const OpenCase c = GetParam();
    ASSERT_TRUE(writeAll(path(), c.bytes));
    DataFile file(QStringLiteral("gdf"), environment);
    EXPECT_EQ(c.opens, file.open(path())) << c.name;
    // A refused file must not leave a header behind in the object.
    EXPECT_EQ(c.opens, !file.header().isEmpty());
}

// Takes the array by value, so a temporary head can be passed and extended with zeros to the
// wanted size.
QByteArray resized(QByteArray head, int size)
{
    head.resize(size, '\0');
    return head;
}

// A type entry needs 1024 bytes, so 2 types need 80 + 2048 = 2128, more than the 1104 given. Seven
// types fill 80 + 7168 = 7248 and eight 8272 exactly. The 8,193 case shows that the header may be
// longer than its types need and does not have to end on an entry boundary.
INSTANTIATE_TEST_SUITE_P(
    Heads, OpenTest,
    ::testing::Values(
        OpenCase{"79 bytes", QByteArray(79, '\x02'), false},
        OpenCase{"header length 0", resized(headWith(0, 0), 200), false},
        OpenCase{"header length 79", resized(headWith(79, 0), 200), false},
        OpenCase{"header length past the file", resized(headWith(1104, 1), 1103), false},
        OpenCase{"header length past the format",
                 resized(headWith(DataFile::MaximumHeaderLength + 1, 0), DataFile::MaximumHeaderLength + 1),
                 false},
        OpenCase{"more types than the header holds", resized(headWith(1104, 2), 1104), false},
        OpenCase{"more than 256 types",
                 resized(headWith(DataFile::MaximumHeaderLength, 257), DataFile::MaximumHeaderLength), false},
        OpenCase{"head alone", headWith(80, 0), true},
        OpenCase{"header length 8,193 with room", resized(headWith(8193, 0), 8193), true},
        OpenCase{"seven types", resized(headWith(7248, 7), 7248), true},
        OpenCase{"eight types", resized(headWith(8272, 8), 8272), true},
        OpenCase{"256 types",
                 resized(headWith(DataFile::MaximumHeaderLength, 256), DataFile::MaximumHeaderLength),
                 true}));

TEST_F(DataFileTest, FileOfSevenTypesWithoutRecordsReadsNothing)
{
    ASSERT_TRUE(writeAll(path(), resized(headWith(7248, 7), 7248)));
    DataFile file(QStringLiteral("gdf"), environment);
    ASSERT_TRUE(file.open(path()));
    // The first record would start at 7248, which is also the end of the file, so reading has to
    // report the end and not header bytes.
    ASSERT_TRUE(file.seekToFirstRecord());
    char buffer[256];
    DataFileRecord::Type id;
    EXPECT_EQ(DataFile::EndOfData, file.readRecord(buffer, sizeof buffer, id));
}

TEST_F(DataFileTest, SmallFileIsReportedOnTheGeneralOutput)
{
    ASSERT_TRUE(writeAll(path(), QByteArray(79, 'x')));
    DataFile file(QStringLiteral("gdf"), environment);
    EXPECT_FALSE(file.open(path()));
    EXPECT_TRUE(log.contains(QStringLiteral("debug: Data file is smaller than a valid header size!")));
}

TEST_F(DataFileTest, FileWithManyRecordTypesReopensAndKeepsItsRecords)
{
    {
        DataFile file(QStringLiteral("many"), environment);
        ASSERT_TRUE(file.create(path()));
        // Type i has one field of i + 1 bytes, so its records are i + 2 long. With 20 types the
        // header is 80 + 20 * 1024 = 20560 bytes.
        for (int i = 0; i < 20; ++i) {
            const int index = file.addRecordType(QStringLiteral("T%1").arg(i), quint8(140 + i));
            ASSERT_EQ(i, index);
            ASSERT_TRUE(file.addRecordTypeMnemonic(index, QStringLiteral("v"), 1, i + 1));
        }
        ASSERT_TRUE(file.writeHeader());
        for (int i = 0; i < 20; ++i) {
            QByteArray record(i + 2, char(i));
            record[0] = char(140 + i);
            ASSERT_TRUE(file.writeRecord(record.constData(), record.size()));
        }
    }
    const QByteArray before = readAll(path());
    DataFile writer(QStringLiteral("many"), environment);
    ASSERT_TRUE(writer.open(path())); // no ".bad" file, nothing truncated
    // 8C is 140, the first type, with a record of 2 bytes.
    const QByteArray extra = hex("8C00");
    ASSERT_TRUE(writer.writeRecord(extra.constData(), extra.size()));
    writer.close();
    EXPECT_EQ(before + extra, readAll(path()));
    // A copy set aside would mean that the long header had been taken for a damaged one.
    EXPECT_FALSE(QFileInfo::exists(path() + ".bad1"));

    DataFile reader(QStringLiteral("gdf"), environment);
    ASSERT_TRUE(reader.open(path()));
    ASSERT_TRUE(reader.seekToFirstRecord());
    char buffer[256];
    DataFileRecord::Type id;
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(i + 2, reader.readRecord(buffer, sizeof buffer, id)) << i;
        EXPECT_EQ(140 + i, int(id));
    }
    // The 21st record is the one added after reopening.
    EXPECT_EQ(2, reader.readRecord(buffer, sizeof buffer, id));
}

TEST_F(DataFileTest, CreateKeepsAnUnreadableDayFileAside)
{
    // A header length of 50 is less than the head itself, so the file cannot be opened.
    QByteArray damaged = resized(headWith(50, 0), 3000); // corrupt head, records behind it
    // A byte other than zero deep in the file shows that the copy kept is the complete file.
    damaged[2000] = 'x';
    ASSERT_TRUE(writeAll(path(), damaged));
    // The first copy name is taken, so the next free number has to be used and the older copy left
    // alone.
    ASSERT_TRUE(writeAll(path() + ".bad1", "older"));

    DataFile file(QStringLiteral("gauge1"), environment);
    ASSERT_FALSE(file.open(path()));
    ASSERT_TRUE(file.create(path()));
    ASSERT_TRUE(file.writeHeader());
    file.close();

    EXPECT_EQ(damaged, readAll(path() + ".bad2"));
    EXPECT_EQ(QByteArray("older"), readAll(path() + ".bad1"));
    // The new file has no types and no records, just the head.
    EXPECT_EQ(80, QFileInfo(path()).size());
    // The message names the copy, so that the old data can be found.
    EXPECT_TRUE(errors.contains(QStringLiteral("rawData.gdf.bad2")));
}

TEST_F(DataFileTest, CreateOverAnEmptyFileNeedsNoCopy)
{
    ASSERT_TRUE(writeAll(path(), QByteArray()));
    DataFile file(QStringLiteral("gauge1"), environment);
    ASSERT_TRUE(file.create(path()));
    // An empty file has nothing worth keeping, so no copy is made.
    EXPECT_FALSE(QFileInfo::exists(path() + ".bad1"));
}

TEST_F(DataFileTest, CreateRefusesWhenTheOldFileCannotBeMovedAside)
{
    const QString folder = dir.filePath(QStringLiteral("locked"));
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString filePath = folder + "/calcData.gdf";
    ASSERT_TRUE(writeAll(filePath, "precious"));
    // Without write permission on the folder the file cannot be renamed, although it can still be
    // read.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
    // Some accounts, such as root, are not held back by permissions, and the test would prove
    // nothing there.
    if (QFileInfo(folder).isWritable())
        GTEST_SKIP() << "running with rights that ignore folder permissions";
    DataFile file(QStringLiteral("gauge1"), environment);
    EXPECT_FALSE(file.create(filePath));
    // Given back so that the temporary folder can be removed at the end.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(QByteArray("precious"), readAll(filePath));
}

TEST_F(DataFileTest, TruncatedRecordIsIncompleteUntilTheWriterFinishesIt)
{
    {
        DataFile file(QStringLiteral("gauge1"), environment);
        createCalcFile(file, path());
    }
    // Two halves of one record stand for a writer caught in the middle: 6 bytes now, 4 later.
    const QByteArray record = calcRecord(3, 4, 5);
    QFile raw(path());
    ASSERT_TRUE(raw.open(QIODevice::Append));
    ASSERT_EQ(6, raw.write(record.left(6)));
    // QFile buffers its writes; without the flush the reader might not see these bytes.
    raw.flush();

    DataFile reader(QStringLiteral("gdf"), environment);
    ASSERT_TRUE(reader.open(path()));
    ASSERT_TRUE(reader.seekToFirstRecord());
    char buffer[256];
    DataFileRecord::Type id;
    // Opening has left the unfinished bytes in place, as a writer may still be busy with them.
    EXPECT_EQ(DataFile::IncompleteRecord, reader.readRecord(buffer, sizeof buffer, id));
    // The position stays at the start of the record, so asking again is allowed and later gives
    // the record from its first byte.
    EXPECT_EQ(1104, reader.location());
    EXPECT_EQ(DataFile::IncompleteRecord, reader.readRecord(buffer, sizeof buffer, id));

    ASSERT_EQ(4, raw.write(record.mid(6)));
    raw.flush();
    EXPECT_EQ(10, reader.readRecord(buffer, sizeof buffer, id));
    EXPECT_EQ(record, QByteArray(buffer, 10));
}

TEST_F(DataFileTest, TruncatedTimeRecordIsIncomplete)
{
    // A complete time step of 2 bytes, then an absolute time with 3 of its 5 bytes.
    QByteArray bytes = headWith(80, 0) + hex("02 05 01 00F1");
    ASSERT_TRUE(writeAll(path(), bytes));
    DataFile reader(QStringLiteral("gdf"), environment);
    ASSERT_TRUE(reader.open(path()));
    ASSERT_TRUE(reader.seekToFirstRecord());
    char buffer[256];
    DataFileRecord::Type id;
    EXPECT_EQ(2, reader.readRecord(buffer, sizeof buffer, id));
    EXPECT_EQ(DataFile::IncompleteRecord, reader.readRecord(buffer, sizeof buffer, id));
    // 80 + 2: past the complete record, at the start of the cut one.
    EXPECT_EQ(82, reader.location());
}

// How much is taken off the end of the file, and from which of the two files.
struct TornCase {
    const char *name;
    int cut;             // bytes taken off the end of a file that ends "03 C700" + a 10-byte record
    bool single = false; // the file holds one record only, right after its header
};

// Runs the reopening check once for each cut.
class TornEndTest : public DataFileTest, public ::testing::WithParamInterface<TornCase>
{
};

// A power cut during a write leaves the day file inside its last record; the unit reopens
// it after the downtime and appends. Every record written after the reopening keeps its own
// time, and the cut is logged once.
TEST_P(TornEndTest, ReopenedFileCutsTheTornRecordAndKeepsLaterTimes)
{
    const TornCase c = GetParam();
    {
        DataFile file(QStringLiteral("gauge1"), environment);
        createCalcFile(file, path());
        for (quint32 step :
             c.single ? std::initializer_list<quint32>{0u} : std::initializer_list<quint32>{0u, 1u, 200u}) {
            // The pressure repeats the step, so a record read back with a wrong time gives itself
            // away.
            const QByteArray record = calcRecord(float(step), 1.0f, 7);
            ASSERT_TRUE(file.addRecordTimestamp(T0 + step));
            ASSERT_TRUE(file.writeRecord(record.constData(), record.size()));
        }
    }
    const qint64 whole = QFileInfo(path()).size();
    // Shortens the file from outside, with no DataFile object open on it.
    ASSERT_TRUE(QFile::resize(path(), whole - c.cut));

    {
        DataFile file(QStringLiteral("gauge1"), environment);
        ASSERT_TRUE(file.open(path()));
        for (quint32 step : {320u, 321u, 330u}) { // two minutes later
            const QByteArray record = calcRecord(float(step), 1.0f, 7);
            // The first stamp after opening is absolute, so the later times do not depend on what
            // stood before the cut.
            ASSERT_TRUE(file.addRecordTimestamp(T0 + step));
            ASSERT_TRUE(file.writeRecord(record.constData(), record.size()));
        }
    }

    QList<QPair<quint32, float>> expected;
    // The first two records end before the cut in each of these cases and must survive.
    if (!c.single)
        expected = {{T0, 0.0f}, {T0 + 1, 1.0f}};
    // The last record of the old file counts only when nothing was cut off; a partial one must
    // disappear, not be filled up with later bytes.
    if (c.cut == 0)
        expected.append(c.single ? QPair<quint32, float>{T0, 0.0f} : QPair<quint32, float>{T0 + 200, 200.0f});
    expected += {{T0 + 320, 320.0f}, {T0 + 321, 321.0f}, {T0 + 330, 330.0f}};
    EXPECT_EQ(expected, recordsWithTimes(path(), environment)) << c.name;

    // Picks the messages about cutting. There has to be one for the whole reopening, not one per
    // record written.
    const QStringList cuts = errors.lines.filter(QStringLiteral("torn last record"));
    if (c.cut == 0) {
        EXPECT_TRUE(cuts.isEmpty()) << c.name;
    } else {
        ASSERT_EQ(1, cuts.size()) << c.name;
        EXPECT_TRUE(cuts.first().contains(path())) << cuts.first().toStdString();
    }
}

// The last 13 bytes are a 3-byte time step and a 10-byte record. A cut of 9 leaves the record's
// type byte, and one of 11 also takes a byte of the time step. In the short file no time record
// stands between header and record.
INSTANTIATE_TEST_SUITE_P(Cuts, TornEndTest,
                         ::testing::Values(TornCase{"whole records", 0}, TornCase{"record cut by 1 byte", 1},
                                           TornCase{"record cut by 3 bytes", 3},
                                           TornCase{"record cut to its type byte", 9},
                                           TornCase{"time step cut by 1 byte", 11},
                                           TornCase{"the only record cut by 3 bytes", 3, true},
                                           TornCase{"the only record cut to its type byte", 9, true}));

TEST_F(DataFileTest, ViewedRecordsAreTheOnesReadIncludingACutShortOne)
{
    {
        DataFile file(QStringLiteral("gauge1"), environment);
        createCalcFile(file, path());
    }
    const QByteArray whole = calcRecord(3, 4, 5) + calcRecord(6, 7, 8);
    QFile raw(path());
    ASSERT_TRUE(raw.open(QIODevice::Append));
    // Two complete records and 6 bytes of a third.
    ASSERT_EQ(whole.size() + 6, raw.write(whole + calcRecord(9, 1, 2).left(6)));
    raw.flush();

    // Two readers of the same file, so that their positions can be compared after each step.
    DataFile copying(QStringLiteral("gdf"), environment), viewing(QStringLiteral("gdf"), environment);
    ASSERT_TRUE(copying.open(path()));
    ASSERT_TRUE(viewing.open(path()));
    ASSERT_TRUE(copying.seekToFirstRecord());
    ASSERT_TRUE(viewing.seekToFirstRecord());
    char buffer[256];
    for (int i = 0; i < 3; ++i) {
        DataFileRecord::Type copiedId = DataFileRecord::Type(0), viewedId = DataFileRecord::Type(0);
        const int copied = copying.readRecord(buffer, sizeof buffer, copiedId);
        int viewed = 0;
        // Returns a pointer to the record's bytes and puts length or error code into the first
        // argument, where readRecord copies into the caller's buffer.
        const char *record = viewing.viewRecordLocked(viewed, viewedId);
        EXPECT_EQ(copied, viewed) << "record " << i;
        // Both ways of reading must move on alike, and stay put alike at the cut record.
        EXPECT_EQ(copying.location(), viewing.location()) << "record " << i;
        if (copied > 0) {
            ASSERT_NE(nullptr, record);
            EXPECT_EQ(copiedId, viewedId);
            EXPECT_EQ(QByteArray(buffer, copied), QByteArray(record, viewed));
        } else {
            EXPECT_EQ(nullptr, record);
            EXPECT_EQ(DataFile::IncompleteRecord, viewed);
        }
    }
}

// The bytes after the header, the expected result and id, and a text expected in the log, empty if
// none is checked.
struct ReadCase {
    const char *name;
    QByteArray stream;
    int expected;
    int expectedId;
    const char *logged;
};

// Runs the reading check once for each listed stream.
class ReadRecordTest : public DataFileTest, public ::testing::WithParamInterface<ReadCase>
{
};

TEST_P(ReadRecordTest, StepsOverWhatItKnows)
{
    const ReadCase c = GetParam();
    // One entry: id 100 declared with a 4-byte record, id 9 with a 3-byte record.
    QByteArray header = headWith(80 + 2048, 2);
    header.resize(80 + 2048, '\0');
    // Offsets 31 and 32 of an entry are the id and the record length, as in the golden header
    // above.
    header[80 + 31] = char(100);
    header[80 + 32] = 4;
    header[80 + 1024 + 31] = 9;
    header[80 + 1024 + 32] = 3;
    ASSERT_TRUE(writeAll(path(), header + c.stream));
    DataFile reader(QStringLiteral("gdf"), environment);
    ASSERT_TRUE(reader.open(path()));
    ASSERT_TRUE(reader.seekToFirstRecord());
    char buffer[256];
    DataFileRecord::Type id = DataFileRecord::Padding;
    EXPECT_EQ(c.expected, reader.readRecord(buffer, sizeof buffer, id)) << c.name;
    // The id is compared for complete records alone; after an error code it is not looked at.
    if (c.expected > 0) {
        EXPECT_EQ(c.expectedId, int(id)) << c.name;
    }
    if (*c.logged) {
        EXPECT_TRUE(log.contains(QString::fromLatin1(c.logged))) << c.name;
    }
}

// Built-in id 200 has 14 bytes, id included. For id 100 the built-in length, 1 + 11 = 12, wins
// over the 4 in the header, while id 9 uses its entry. An id found in neither place is passed over
// as one byte and logged, so that reading can go on.
INSTANTIATE_TEST_SUITE_P(
    Records, ReadRecordTest,
    ::testing::Values(ReadCase{"zero byte", hex("00 05"), 1, 0, ""},
                      ReadCase{"built-in id", hex("C8 0102030405060708090A0B0C0D"), 14, 200, ""},
                      ReadCase{"built-in id cut short", hex("C8 0102"), DataFile::IncompleteRecord, 200, ""},
                      ReadCase{"unlisted id", hex("8C 01 02"), 1, 140, "UNKNOWN RECORD TYPE 140"},
                      ReadCase{"counter reset", hex("0B 01"), 1, 11, ""},
                      ReadCase{"id 100 ignores its entry", hex("64 0102030405060708090A0B"), 12, 100, ""},
                      ReadCase{"entry length wins", hex("09 AABB"), 3, 9, ""},
                      ReadCase{"end of file", QByteArray(), DataFile::EndOfData, 0, ""}));

TEST_F(DataFileTest, RecordLargerThanTheBufferIsRefusedWithoutMoving)
{
    // Id 7 has no entry in this header; its built-in length is 255, so with the id the record has
    // 256 bytes.
    ASSERT_TRUE(writeAll(path(), headWith(80, 0) + hex("07") + QByteArray(255, 'z')));
    DataFile reader(QStringLiteral("gdf"), environment);
    ASSERT_TRUE(reader.open(path()));
    ASSERT_TRUE(reader.seekToFirstRecord());
    char buffer[256];
    DataFileRecord::Type id;
    EXPECT_EQ(DataFile::BufferTooSmall, reader.readRecord(buffer, 100, id));
    // The position has not moved, so the caller can try again with a larger buffer.
    EXPECT_EQ(80, reader.location());
    EXPECT_EQ(256, reader.readRecord(buffer, 256, id));
    // At the end of the file the missing buffer does not matter: end of data is reported first.
    EXPECT_EQ(DataFile::EndOfData, reader.readRecord(buffer, 0, id));
}

// ---- Building the header ----

TEST_F(DataFileTest, RecordTypeAndFieldLimits)
{
    DataFile file(QStringLiteral("s"), environment);
    EXPECT_EQ(-1, file.addRecordType(QStringLiteral("x"), 5)); // no header yet
    ASSERT_TRUE(file.create(path()));
    for (int i = 0; i < DataFile::MaximumRecordTypes; ++i)
        ASSERT_EQ(i, file.addRecordType(QStringLiteral("t"), quint8(i)));
    EXPECT_EQ(-1, file.addRecordType(QStringLiteral("t"), 1));
    for (int i = 0; i < DataFile::MaximumFields; ++i)
        ASSERT_TRUE(file.addRecordTypeMnemonic(0, QStringLiteral("f%1").arg(i), 5, 1));
    // The fields are numbered from 0, so this is the 56th, one more than the entry has slots for.
    EXPECT_FALSE(file.addRecordTypeMnemonic(0, QStringLiteral("f55"), 5, 1));
    // One id byte and 55 fields of one byte; the refused field has not been added to the length.
    EXPECT_EQ(56, quint8(file.header()[80 + 32])); // record length of entry 0
}

TEST_F(DataFileTest, FieldsPastTheEightBitRecordLengthAreRefused)
{
    DataFile file(QStringLiteral("s"), environment);
    ASSERT_TRUE(file.create(path()));
    const int index = file.addRecordType(QStringLiteral("Big"), 7);
    ASSERT_TRUE(file.addRecordTypeMnemonic(index, QStringLiteral("a"), 5, 200));
    // 1 + 200 + 55 = 256 does not fit into the one byte that stores the record length; 54 just
    // does, with 255.
    EXPECT_FALSE(file.addRecordTypeMnemonic(index, QStringLiteral("b"), 5, 55)); // 256
    ASSERT_TRUE(file.addRecordTypeMnemonic(index, QStringLiteral("b"), 5, 54));  // 255
    EXPECT_EQ(255, file.recordTypeLength(7));
    // The field count shows the two accepted fields and not the refused one.
    EXPECT_EQ(2, quint8(file.header()[80 + 33]));
}

TEST_F(DataFileTest, NamesAreCutToTheirSlots)
{
    // Each text keeps one byte of its slot for the closing zero: 63 of 64 for the source, 30 of 31
    // for a type and 15 of 16 for a field.
    DataFile file(QString(70, 'S'), environment);
    EXPECT_EQ(63, file.source().size());
    ASSERT_TRUE(file.create(path()));
    const int index = file.addRecordType(QString(40, 'N'), 9);
    ASSERT_TRUE(file.addRecordTypeMnemonic(index, QString(20, 'F'), 1, 4));
    const QByteArray h = file.header();
    EXPECT_EQ(QByteArray(63, 'S') + '\0', h.mid(12, 64));
    EXPECT_EQ(QByteArray(30, 'N') + '\0', h.mid(80, 31));
    EXPECT_EQ(QByteArray(15, 'F') + '\0', h.mid(80 + 34, 16));
}

TEST_F(DataFileTest, RecordTypesCannotBeAddedOnceRecordsExist)
{
    DataFile file(QStringLiteral("s"), environment);
    createCalcFile(file, path());
    const QByteArray record = calcRecord(1, 2, 3);
    ASSERT_TRUE(file.writeRecord(record.constData(), record.size()));
    // Type entries stand before the records, so a new one would need room where records already
    // are. An opened file refuses too.
    EXPECT_EQ(-1, file.addRecordType(QStringLiteral("late"), 6));
    DataFile opened(QStringLiteral("s"), environment);
    ASSERT_TRUE(opened.open(path()));
    EXPECT_EQ(-1, opened.addRecordType(QStringLiteral("late"), 6));
}

TEST_F(DataFileTest, RecordTypeLengthsOfTheHeaderAndTheBuiltInTable)
{
    DataFile file(QStringLiteral("s"), environment);
    EXPECT_EQ(-1, file.findRecordType(5));
    createCalcFile(file, path());
    // The object's lengths include the id byte: 1 + 4 for an absolute time, 1 + 1 and 1 + 2 for
    // the steps. Ids of 0 and below count as one byte, and an id without an entry, 90, gives -1.
    EXPECT_EQ(5, file.recordTypeLength(1));
    EXPECT_EQ(2, file.recordTypeLength(2));
    EXPECT_EQ(3, file.recordTypeLength(3));
    EXPECT_EQ(1, file.recordTypeLength(0));
    EXPECT_EQ(1, file.recordTypeLength(-4));
    EXPECT_EQ(10, file.recordTypeLength(5));
    EXPECT_EQ(-1, file.recordTypeLength(90));

    // The built-in table leaves out the id byte, so id 5 is 9 here and 10 above. The version
    // matters as well: an absolute time has 3 bytes in version 0 and 4 in version 2.
    struct Case {
        quint32 version;
        int id;
        int length;
    } cases[] = {{0, 1, 3},   {2, 1, 4},   {2, 11, 0},  {2, 100, 11}, {2, 5, 9},   {2, 90, 12},  {2, 255, 17},
                 {2, 7, 255}, {2, 8, 252}, {2, 106, 2}, {2, 107, 30}, {2, 220, 1}, {2, 253, 127}};
    for (const Case &c : cases)
        EXPECT_EQ(c.length, DataFile::getRecordTypeLength(c.version, c.id, &log)) << c.id;
    // Has to come before the next call, which logs such a message on purpose.
    EXPECT_FALSE(log.contains(QStringLiteral("UNKNOWN")));
    // An unknown id gives 0, the same as the listed id 11; the log message is what tells them
    // apart.
    EXPECT_EQ(0, DataFile::getRecordTypeLength(2, 12, &log));
    EXPECT_TRUE(log.contains(QStringLiteral("debug: UNKNOWN RECORD TYPE 12")));
}

// ---- Hashing ----

TEST_F(DataFileTest, HashesAgreeWithMd5sum)
{
    {
        DataFile file(QStringLiteral("gauge1"), environment);
        createCalcFile(file, path());
        for (int i = 0; i < 3000; ++i) { // several hash blocks
            const QByteArray record = calcRecord(float(i), float(-i), quint8(i));
            // Three records share each second, so 999 time steps of 2 bytes are added: 1104 +
            // 30000 + 1998 = 33102 bytes.
            ASSERT_TRUE(file.addRecordTimestamp(T0 + quint32(i / 3)));
            ASSERT_TRUE(file.writeRecord(record.constData(), record.size()));
        }
    }
    QProcess md5sum;
    md5sum.start(QStringLiteral("md5sum"), {path()});
    ASSERT_TRUE(md5sum.waitForFinished(30000));
    // md5sum prints the 32 hex digits first and the file name after them.
    const QByteArray expected = md5sum.readAllStandardOutput().left(32);

    // Declared before the file that borrows from it, and so destroyed after it.
    MemoryCache pool;
    environment.bufferPool = &pool;
    DataFile file(QStringLiteral("gdf"), environment);
    ASSERT_TRUE(file.open(path()));
    EXPECT_EQ(expected, file.calculateHash(0, file.size()).toHex());
    EXPECT_EQ(expected, file.calculateHash(0, file.size() + 1000).toHex()); // cut at the end
    // The buffer has gone back to the pool, and both calls together needed just one.
    EXPECT_EQ(0, pool.usedCount());
    EXPECT_EQ(1, pool.freeCount());

    const QByteArray all = readAll(path());
    EXPECT_EQ(QCryptographicHash::hash(all.mid(1000, 9000), QCryptographicHash::Md5),
              file.calculateHash(1000, 9000));
    // A range of length 0 has a valid hash, that of no data. An empty array is different: it says
    // that the range starts at or past the end, or before 0.
    EXPECT_EQ(QByteArray("d41d8cd98f00b204e9800998ecf8427e"), file.calculateHash(5, 0).toHex());
    EXPECT_TRUE(file.calculateHash(file.size(), 10).isEmpty());
    EXPECT_TRUE(file.calculateHash(file.size() + 1, 10).isEmpty());
    EXPECT_TRUE(file.calculateHash(-1, 10).isEmpty());
    // Opening puts the position at the end of the file, and hashing must leave it there for the
    // next record.
    EXPECT_EQ(file.size(), file.location()); // hashing does not move the writer
}

TEST_F(DataFileTest, ClosedObjectRefusesEverything)
{
    // Neither created nor opened. The calls below have to fail through their results, without a
    // file behind them.
    DataFile file(QStringLiteral("s"), environment);
    char buffer[256];
    DataFileRecord::Type id;
    EXPECT_FALSE(file.close());
    EXPECT_FALSE(file.writeHeader());
    EXPECT_TRUE(log.contains(QStringLiteral("writeHeader() no header or file")));
    EXPECT_FALSE(file.writeRecord("x", 1));
    EXPECT_EQ(DataFile::EndOfData, file.readRecord(buffer, sizeof buffer, id));
    EXPECT_TRUE(file.calculateHash(0, 1).isEmpty());
    EXPECT_TRUE(file.filename().isEmpty());
    EXPECT_FALSE(file.seekToFirstRecord());
}

// A file-size limit on this process makes writes past it short (EFBIG), as a full
// disk would; the limit is lifted again when the object ends.
class FileSizeLimit
{
public:
    // Saves the old limit, ignores the signal and then lowers the limit, in that order.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        // By default SIGXFSZ ends the process. Ignored, it lets the write fail with an error that
        // the code under test can handle.
        m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        // Changes the soft limit alone; an ordinary process may raise that again up to the hard
        // limit, which stays as it was.
        limit.rlim_cur = bytes;
        m_active = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    // Makes sure that a test that ends early does not leave the limit on for the tests after it.
    ~FileSizeLimit() { lift(); }
    void lift()
    {
        // Makes a second call harmless: tests lift the limit by hand, and the destructor calls
        // this again.
        if (!m_active)
            return;
        // The limit goes first and the signal handling second, so that no write can meet the limit
        // with the old handler in place.
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_previousHandler);
        m_active = false;
    }
    bool active() const { return m_active; }

private:
    rlimit m_saved{};
    // The handling found before, put back by lift.
    void (*m_previousHandler)(int) = SIG_DFL;
    // True while the lowered limit is in force; tests check it, since without the limit they would
    // prove nothing.
    bool m_active = false;
};

TEST_F(DataFileTest, FailedFlushKeepsWholeRecordsOnDiskAndTheRestForLater)
{
    // Holding the records lets one flush meet the limit with 50 bytes at once.
    environment.flushEveryRecord = false;
    DataFile file(QStringLiteral("gauge1"), environment);
    createCalcFile(file, path());
    ASSERT_EQ(1104, QFileInfo(path()).size());
    QByteArray records;
    for (int i = 0; i < 5; ++i)
        records += calcRecord(float(i), 2, quint8(i));
    {
        // Room for two and a half records.
        FileSizeLimit limit(1104 + 25);
        ASSERT_TRUE(limit.active());
        // These calls succeed because nothing goes to disk yet.
        for (int i = 0; i < 5; ++i)
            ASSERT_TRUE(file.writeRecord(records.constData() + 10 * i, 10));
        // 25 of the 50 bytes fit. The half record is taken back, 1104 + 20 = 1124, and the other
        // 30 bytes stay held.
        EXPECT_FALSE(file.flush());
        limit.lift();
        EXPECT_EQ(1124, QFileInfo(path()).size()); // the two whole records, no partial one
        EXPECT_TRUE(log.contains(QStringLiteral("writeRecord() failed to write 30 bytes")));
    }
    // Room again: the held records follow in order, and new ones after them.
    const QByteArray more = calcRecord(9, 9, 9);
    ASSERT_TRUE(file.writeRecord(more.constData(), more.size()));
    EXPECT_TRUE(file.flush());
    // The 30 held bytes and the new record follow the first two, with no gap and nothing written
    // twice.
    EXPECT_EQ(readAll(path()).mid(1104), records + more);
    file.close();
    // Closing after a complete flush must not add anything.
    EXPECT_EQ(readAll(path()).mid(1104), records + more);
}

TEST_F(DataFileTest, FailedCloseOrFlushNeverLeavesAPartialRecord)
{
    environment.flushEveryRecord = true;
    DataFile file(QStringLiteral("gauge1"), environment);
    createCalcFile(file, path());
    const QByteArray record = calcRecord(1, 2, 3);
    // Room for one record and half of the next.
    FileSizeLimit limit(1104 + 15);
    ASSERT_TRUE(limit.active());
    EXPECT_TRUE(file.writeRecord(record.constData(), record.size()));
    // False means that the record is not on disk yet, not that it is lost: the flush below writes
    // it. A caller that wrote it again would get it twice.
    EXPECT_FALSE(file.writeRecord(record.constData(), record.size()));
    EXPECT_EQ(1114, QFileInfo(path()).size());
    limit.lift();
    EXPECT_TRUE(file.flush());
    EXPECT_EQ(readAll(path()).mid(1104), record + record);
}

// Creating over an existing file: a readable data file is a deliberate rewrite and is
// replaced without copies; a damaged one is kept aside.
struct RewriteCase {
    // Also names the test, so it may hold just letters, digits and underscores.
    const char *name;
    bool readable;
};

// Runs the same rewriting once over a readable and once over a damaged file.
class CreateOverExistingTest : public DataFileTest, public ::testing::WithParamInterface<RewriteCase>
{
};

TEST_P(CreateOverExistingTest, OnlyDamagedFilesAreKeptAside)
{
    {
        DataFile first(QStringLiteral("gauge1"), environment);
        createCalcFile(first, path());
        const QByteArray record = calcRecord(1, 2, 3);
        ASSERT_TRUE(first.writeRecord(record.constData(), record.size()));
    }
    if (!GetParam().readable) {
        QByteArray damaged = readAll(path());
        // The lowest byte of 1104 (0x450) becomes FF, giving 0x4FF or 1279, while the file has
        // 1114 bytes.
        damaged[8] = char(0xFF); // header length far beyond the file
        ASSERT_TRUE(writeAll(path(), damaged));
    }
    // The first round alone can meet the damaged file. The next two find the readable file of the
    // round before, so no second copy may appear.
    for (int round = 0; round < 3; ++round) {
        DataFile again(QStringLiteral("gauge1"), environment);
        ASSERT_TRUE(again.create(path())) << round;
        ASSERT_TRUE(again.writeHeader());
        const QByteArray record = calcRecord(float(round), 0, 0);
        ASSERT_TRUE(again.writeRecord(record.constData(), record.size()));
        again.close();
        // 80 + 10: the new file declares no types, and nothing of the old content is left behind
        // the record.
        EXPECT_EQ(90, QFileInfo(path()).size()) << round;
    }
    EXPECT_EQ(QFileInfo::exists(path() + ".bad1"), !GetParam().readable);
    EXPECT_FALSE(QFileInfo::exists(path() + ".bad2"));
    EXPECT_EQ(errors.contains(QStringLiteral("kept unreadable file")), !GetParam().readable);
    // The data file, and beside it the copy if the file was damaged; no other file may remain.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), GetParam().readable ? 1 : 2);
}

// Uses the case names in the test names instead of numbers.
INSTANTIATE_TEST_SUITE_P(Files, CreateOverExistingTest,
                         ::testing::Values(RewriteCase{"readable", true}, RewriteCase{"damaged", false}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
