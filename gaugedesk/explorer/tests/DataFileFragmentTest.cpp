// The data-file fragment: mnemonics from the header, the time index, index records and range reads.
#include "DEDataFragmentDataFile.h"
#include "DEDataSource.h"
#include "GdfFixture.h"
#include "StartupRegistrations.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

namespace
{

using namespace gdffixture;

// The smallest concrete data source the tests need: reloading is refused, and the folder is the
// one passed in. Index record names come out relative to that folder, so a file at folder/gauges/x
// is recorded as "gauges/x".
class FolderSource : public DEDataSource
{
public:
    explicit FolderSource(const QString &folder) : m_folder(folder) {}
    bool reloadFragment(DEDataFragment *) override { return false; }
    QString folder() const override { return m_folder; }

private:
    QString m_folder;
};

constexpr quint32 Day = 1764547200; // 2025-12-01 00:00:00 UTC

struct Fixture {
    // The comma expression runs the start-up registrations and yields true. Being the initialiser
    // of a function-local static, it runs once per process, however many fixtures the tests build.
    Fixture()
    {
        static const bool registered = (runStartupRegistrations(), true);
        (void)registered;
    }
    // Must stay declared before source, whose initialiser reads dir.path(); members are built in
    // declaration order. In the reverse order of destruction the source goes first, while the
    // folder still exists.
    QTemporaryDir dir;
    FolderSource source{dir.path()};

    // Builds a fragment for a path below the temporary folder and registers it with the source;
    // the tests never delete the returned pointer. The default nominal range is one whole day with
    // both ends included, hence 86399 and not 86400. The file need not exist yet.
    DEDataFragmentDataFile *fragment(const QString &rel, bool overview = false, quint32 start = Day,
                                     quint32 end = Day + 86399)
    {
        const QString path = dir.path() + "/" + rel;
        auto *f = new DEDataFragmentDataFile(overview, path, QFileInfo(path), "Gauge.slt1_adr1.Calc",
                                             "slt1_adr1", "Gauge 1", start, end, &source);
        source.addFragment(f);
        return f;
    }
};

// Runs the open, scan, close sequence that fills the fragment's time range, fields and time index.
// The check is an EXPECT because ASSERT macros cannot be used in a function that returns a value.
// Since the file is closed again here, a later loadData() has to open it by itself.
DEIndexRecord scan(DEDataFragmentDataFile *f)
{
    EXPECT_TRUE(f->open());
    DEIndexRecord r = f->scanFile();
    f->close();
    return r;
}

// Reduces index entries to their times, so that a whole index can be compared with a plain list.
QVector<quint32> entryTimes(const QVector<DETimeIndexEntry> &entries)
{
    QVector<quint32> out;
    for (const DETimeIndexEntry &e : entries)
        out.append(e.time);
    return out;
}

TEST(DataFileFragment, DailyFileGetsAnEntryPer600SecondsAndAFinalOne)
{
    Fixture fx;
    // The Day - 5 given to the writer must not become the start: startTime() below is the first
    // sample's time, Day. The samples run from Day to Day + 1990 with both ends included, 200 in
    // all.
    ASSERT_TRUE(writeCalc(fx.dir.path() + "/gauges/2025-12-01/slt1_adr1/calcData.gdf", Day - 5,
                          every(Day, Day + 1990, 10)));
    DEDataFragmentDataFile *f = fx.fragment("gauges/2025-12-01/slt1_adr1/calcData.gdf");
    const DEIndexRecord r = scan(f);
    // The last entry comes only 190 s after the one before it. It is there because the final
    // sample gets an entry whatever its distance, so the index reaches the end of the data.
    EXPECT_EQ(entryTimes(r.timeEntries),
              (QVector<quint32>{Day, Day + 600, Day + 1200, Day + 1800, Day + 1990}));
    EXPECT_EQ(f->startTime(), Day);
    EXPECT_EQ(f->endTime(), Day + 1990);
    EXPECT_FALSE(f->isEmpty());
    EXPECT_EQ(r.name, QByteArray("gauges/2025-12-01/slt1_adr1/calcData.gdf"));
    EXPECT_EQ(r.recordTypeCount(), 1);
    EXPECT_EQ(f->mnemonics(),
              (QStringList{"Gauge.slt1_adr1.Calc:Calc:Pressure", "Gauge.slt1_adr1.Calc:Calc:Temperature"}));
    EXPECT_EQ(fx.source.mnemonicInfo("Gauge.slt1_adr1.Calc:Calc:Pressure").description, "Gauge 1 Pressure");
    EXPECT_EQ(fx.source.mnemonicInfo("Gauge.slt1_adr1.Calc:Calc:Pressure").unitsClass, "Pressure");

    // The overview fragment lives on the stack and is never passed to addFragment(). Its source is
    // declared first so that it outlives the fragment pointing to it.
    FolderSource overviewSource(fx.dir.path());
    const QString path = fx.dir.path() + "/gauges/2025-12-01/slt1_adr1/calcData.gdf";
    DEDataFragmentDataFile overview(true, path, QFileInfo(path), "T", "", "", Day, Day + 86399,
                                    &overviewSource);
    // An overview fragment indexes each sample instead of one per 600 s: 1990 / 10 + 1 = 200
    // entries.
    EXPECT_EQ(scan(&overview).timeEntries.size(), 200);
}

struct RangeCase {
    const char *what;
    // Both ends belong to the range: 4990 to 4990 still finds the sample at 4990.
    quint32 from, to; // relative to Day
    int count;        // samples expected
    quint32 first;    // first sample time, relative
};

class DataFileRange : public ::testing::TestWithParam<RangeCase>
{
};

TEST_P(DataFileRange, ReadsExactlyTheSamplesOfTheRange)
{
    const RangeCase &c = GetParam();
    Fixture fx;
    // With Day as the writer's base time, the Pressure value equals the seconds since Day. That is
    // why a sample's expected value below is simply its relative time.
    ASSERT_TRUE(writeCalc(fx.dir.path() + "/g.gdf", Day, every(Day + 1000, Day + 4990, 10)));
    DEDataFragmentDataFile *f = fx.fragment("g.gdf");
    scan(f);
    DEDataSet set;
    set.setMnemonics({"Gauge.slt1_adr1.Calc:Calc:Pressure"}, true);
    // Index entries are 600 s apart, so a range usually starts between two of them. For 2005 the
    // entry before is at 1600, and the samples from 1600 to 2000 must be left out of the result.
    f->loadData(Day + c.from, Day + c.to, set);
    const QVector<DEDataPoint> &points = set.series[0].points;
    // Has to stop the test on a mismatch, because first() and last() below require a list that is
    // not empty.
    ASSERT_EQ(points.size(), c.count) << c.what;
    if (c.count > 0) {
        EXPECT_EQ(points.first().time, Day + c.first) << c.what;
        EXPECT_FLOAT_EQ(points.first().value, float(c.first)) << c.what;
        EXPECT_LE(points.last().time, Day + c.to) << c.what;
    }
    // loadData() must leave the file closed, also when the range holds no sample.
    EXPECT_FALSE(f->isOpenFile());
}

// The counts follow from samples every 10 s between 1000 and 4990. For "middle" the first one at
// or after 2005 is 2010, giving (3000 - 2010) / 10 + 1 = 100; for "whole" it is (4990 - 1000) / 10
// + 1 = 400.
INSTANTIATE_TEST_SUITE_P(Ranges, DataFileRange,
                         ::testing::Values(RangeCase{"middle", 2005, 3000, 100, 2010},
                                           RangeCase{"before the first time", 0, 1500, 51, 1000},
                                           RangeCase{"ends before the data", 0, 999, 0, 0},
                                           RangeCase{"after the data", 5000, 9000, 0, 0},
                                           RangeCase{"one sample", 4990, 4990, 1, 4990},
                                           RangeCase{"whole", 0, 86399, 400, 1000}));

TEST(DataFileFragment, HeaderOnlyFileIsEmptyAndLoadsNothing)
{
    Fixture fx;
    ASSERT_TRUE(writeCalc(fx.dir.path() + "/g.gdf", Day, {}));
    DEDataFragmentDataFile *f = fx.fragment("g.gdf");
    const DEIndexRecord r = scan(f);
    EXPECT_TRUE(r.timeEntries.isEmpty());
    EXPECT_TRUE(f->isEmpty());
    DEDataSet set;
    set.setMnemonics({"Gauge.slt1_adr1.Calc:Calc:Pressure"}, true);
    // Even the widest range a quint32 can express yields false when the file has a header but no
    // records.
    EXPECT_FALSE(f->loadData(0, 0xffffffffu, set));
}

TEST(DataFileFragment, MissingOrShortFileGivesAnEmptyRecordWithoutTypes)
{
    Fixture fx;
    QFile shortFile(fx.dir.path() + "/short.gdf");
    ASSERT_TRUE(shortFile.open(QIODevice::WriteOnly));
    // One byte fewer than the 80 that precede the first type description, so the header cannot be
    // complete.
    shortFile.write(QByteArray(79, 'x'));
    shortFile.close();
    for (const char *name : {"missing.gdf", "short.gdf"}) {
        DEDataFragmentDataFile *f = fx.fragment(name);
        // Called without open(), unlike scan(). A file that cannot be read still produces a
        // well-formed record that parses back, only with no types and no times.
        const QByteArray bytes = f->buildIndexRecord();
        DEIndexRecord r;
        ASSERT_TRUE(DEIndexRecord::read(bytes, 0, r)) << name;
        EXPECT_EQ(r.recordTypeCount(), 0) << name;
        EXPECT_TRUE(r.timeEntries.isEmpty()) << name;
        EXPECT_TRUE(f->isEmpty()) << name;
    }
}

TEST(DataFileFragment, ByteArraysAndGaugRawGiveNoMnemonicButCountForOffsets)
{
    Fixture fx;
    // Raw has the same type code and size as the Head field of another test, which does get a
    // mnemonic; it is left out because of its names, not its format. Text is left out too.
    ASSERT_TRUE(write(fx.dir.path() + "/g.gdf", Day, "Gaug", 90,
                      {{"Text", 5, 4}, {"Raw", 6, 4}, {"Pair", 6, 8}, {"Count", 3, 2}}, {Day + 5},
                      [](quint32, char *p) {
                          putFloat(p + 8, 1.5f);
                          putFloat(p + 12, 2.5f);
                          qToLittleEndian<quint16>(65535, p + 16);
                      }));
    DEDataFragmentDataFile *f = fx.fragment("g.gdf");
    scan(f);
    ASSERT_EQ(f->fields().size(), 2);
    EXPECT_EQ(f->fields()[0].mnemonic, "Gauge.slt1_adr1.Calc:Gaug:Pair");
    // Offsets count the type byte in front of the record: 1 + 4 (Text) + 4 (Raw) = 9, and 9 + 8
    // (Pair) = 17. Skipped fields must still advance the offset, or the later ones would be read
    // from the wrong bytes.
    EXPECT_EQ(f->fields()[0].offset, 9);
    EXPECT_EQ(f->fields()[1].offset, 17);
    DEDataSet set;
    set.setMnemonics({"Gauge.slt1_adr1.Calc:Gaug:Pair", "Gauge.slt1_adr1.Calc:Gaug:Count"}, true);
    ASSERT_TRUE(f->loadData(Day, Day + 10, set));
    const QVector<DEDataPoint> &pair = set.find("Gauge.slt1_adr1.Calc:Gaug:Pair")->points;
    // An 8-byte field holds two floats, and each becomes a point of its own with the record's
    // time.
    ASSERT_EQ(pair.size(), 2);
    EXPECT_EQ(pair[0].time, pair[1].time);
    EXPECT_FLOAT_EQ(pair[0].value, 1.5f);
    EXPECT_FLOAT_EQ(pair[1].value, 2.5f);
    // 65535 shows that the field is read as unsigned; as a signed 16-bit number it would be -1.
    // value(0) gives a default point instead of asserting if the list is empty.
    EXPECT_FLOAT_EQ(set.find("Gauge.slt1_adr1.Calc:Gaug:Count")->points.value(0).value, 65535.0f);
}

TEST(DataFileFragment, DataRangeFarOutsideTheNominalDayIsCutBack)
{
    Fixture fx;
    // A small overrun of the nominal day is accepted and a large one is cut to the day's edge.
    // 3000 s before the start is kept, while 7200 s before the start and 3601 s after the end are
    // cut.
    ASSERT_TRUE(writeCalc(fx.dir.path() + "/early.gdf", 0, {Day - 7200, Day + 100}));
    ASSERT_TRUE(writeCalc(fx.dir.path() + "/near.gdf", 0, {Day - 3000, Day + 100}));
    ASSERT_TRUE(writeCalc(fx.dir.path() + "/late.gdf", 0, {Day, Day + 86399 + 3601}));
    DEDataFragmentDataFile *early = fx.fragment("early.gdf");
    DEDataFragmentDataFile *near = fx.fragment("near.gdf");
    DEDataFragmentDataFile *late = fx.fragment("late.gdf");
    scan(early);
    scan(near);
    scan(late);
    EXPECT_EQ(early->startTime(), Day);
    EXPECT_EQ(near->startTime(), Day - 3000);
    EXPECT_EQ(late->endTime(), Day + 86399);
}

TEST(DataFileFragment, AThumbnailsLyingTimesAreClampedToItsMonthAndOneRunningBackwardsIsDropped)
{
    const quint32 MonthEnd = Day + 31 * 86400 - 1;
    const quint32 Year2105 = 4260211200u;
    // The start and end of the dropped cases are placeholders and are not compared. In the last
    // case, clamping each end separately would give a start at MonthEnd and an end at Day, so the
    // order has to be judged as well as the limits.
    const struct {
        const char *what;
        QList<quint32> times;
        bool dropped;
        quint32 start, end;
    } cases[] = {
        {"honest", {Day + 1000, Day + 5000}, false, Day + 1000, Day + 5000},
        {"starts in 1970", {100, Day + 1000, Day + 5000}, false, Day, Day + 5000},
        {"ends in 2105", {Day + 1000, Year2105}, false, Day + 1000, MonthEnd},
        {"both outside", {100, Year2105}, false, Day, MonthEnd},
        {"wrapped", {Day + 1000, Day + 2000, 5}, true, 0, 0},
        {"after the month, then before it", {Year2105, 100}, true, 0, 0},
    };
    for (const auto &c : cases) {
        Fixture fx;
        ASSERT_TRUE(writeCalc(fx.dir.path() + "/gauges/thumbnails/2025-12-slt1_adr1.gdt", 0, c.times))
            << c.what;
        DEDataFragmentDataFile *f =
            fx.fragment("gauges/thumbnails/2025-12-slt1_adr1.gdt", true, Day, MonthEnd);
        const DEIndexRecord record = scan(f);
        EXPECT_EQ(f->isEmpty(), c.dropped) << c.what;
        // A dropped file is reported through the source's list of unreadable files; a merely
        // clamped one is not.
        EXPECT_EQ(fx.source.unreadableFiles().size(), c.dropped ? 1 : 0) << c.what;
        if (!c.dropped) {
            EXPECT_EQ(f->startTime(), c.start) << c.what;
            EXPECT_EQ(f->endTime(), c.end) << c.what;
            // The source's own range must follow the clamped times, otherwise one bad file would
            // stretch it to 1970 or 2105.
            EXPECT_EQ(fx.source.startTime(), c.start) << c.what;
            EXPECT_EQ(fx.source.endTime(), c.end) << c.what;
        }
        // Opened from its index record the next time, the same.
        DEDataFragmentDataFile *again =
            fx.fragment("gauges/thumbnails/2025-12-slt1_adr1.gdt", true, Day, MonthEnd);
        // The same record goes to a second fragment on the same source, so clamping and dropping
        // must also work without a scan. The unreadable list must not grow, as the path is already
        // in it.
        again->openFromIndex(record);
        EXPECT_EQ(again->isEmpty(), c.dropped) << c.what;
        EXPECT_LE(again->startTime(), again->endTime()) << c.what;
        EXPECT_EQ(fx.source.unreadableFiles().size(), c.dropped ? 1 : 0) << c.what << ": reported once";
    }
}

TEST(DataFileFragment, OpeningFromItsIndexRecordEqualsScanningAndReadsTheSameSamples)
{
    Fixture fx;
    ASSERT_TRUE(writeCalc(fx.dir.path() + "/g.gdf", Day, every(Day, Day + 5000, 7)));
    DEDataFragmentDataFile *scanned = fx.fragment("g.gdf");
    // Besides returning the serialised record, this leaves the fragment scanned, so its times,
    // mnemonics and index can be compared with those restored from the record.
    const QByteArray bytes = scanned->buildIndexRecord();
    DEIndexRecord record;
    ASSERT_TRUE(DEIndexRecord::read(bytes, 0, record));
    DEDataFragmentDataFile *fromIndex = fx.fragment("g.gdf");
    ASSERT_TRUE(fromIndex->openFromIndex(record));
    EXPECT_EQ(fromIndex->startTime(), scanned->startTime());
    EXPECT_EQ(fromIndex->endTime(), scanned->endTime());
    EXPECT_EQ(fromIndex->mnemonics(), scanned->mnemonics());
    EXPECT_EQ(entryTimes(fromIndex->timeIndex()), entryTimes(scanned->timeIndex()));
    DEDataSet a;
    DEDataSet b;
    a.setMnemonics({"Gauge.slt1_adr1.Calc:Calc:Pressure"}, true);
    b.setMnemonics({"Gauge.slt1_adr1.Calc:Calc:Pressure"}, true);
    scanned->loadData(Day + 1234, Day + 4321, a);
    fromIndex->loadData(Day + 1234, Day + 4321, b);
    ASSERT_EQ(a.series[0].points.size(), b.series[0].points.size());
    // Samples lie on multiples of 7: the first at or after 1234 is 177 * 7 = 1239 and the last up
    // to 4321 is 617 * 7 = 4319, which makes 441 points.
    EXPECT_EQ(a.series[0].points.size(), (4319 - 1239) / 7 + 1);
}

} // namespace

TEST(DataFileFragment, FieldsPastTheStatedRecordLengthAreNotOfferedNorReserved)
{
    Fixture fx;
    const QString path = fx.dir.path() + "/short-length.gdf";
    ASSERT_TRUE(write(path, Day, "Wide", 90, {{"Head", 6, 4}, {"Words", 2, 250}}, every(Day, Day + 1999, 1),
                      [](quint32, char *p) {
                          putFloat(p, 1.5f);
                          qToLittleEndian<quint16>(7, p + 4);
                      }));
    // The header says the type's records hold 4 bytes after the type byte: only "Head" is readable.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // The records were written with 4 + 250 = 254 bytes after the type byte. That fits in one
    // byte, so overwriting this single byte changes the stated length to 4 and leaves the records
    // as they are.
    ASSERT_TRUE(file.seek(80 + 32));
    ASSERT_EQ(file.write(QByteArray(1, '\x04')), 1);
    file.close();
    const qint64 size = QFileInfo(path).size();

    DEDataFragmentDataFile *f = fx.fragment("short-length.gdf");
    scan(f);
    ASSERT_EQ(f->fields().size(), 1);
    EXPECT_EQ(f->fields()[0].mnemonic, "Gauge.slt1_adr1.Calc:Wide:Head");
    EXPECT_EQ(f->fields()[0].recordLength, 4);
    EXPECT_FALSE(f->mnemonics().contains("Gauge.slt1_adr1.Calc:Wide:Words"));
    // With at least 4 bytes to a sample, the file cannot hold more than size / 4 of them, whatever
    // its header claims.
    EXPECT_LE(f->estimateSamples({f->fields()[0].mnemonic}, Day, Day + 86399), size / 4);
    DEDataSet set;
    set.setMnemonics({f->fields()[0].mnemonic}, true);
    f->loadData(Day, Day + 86399, set); // the records do not follow the header: a read error is fine
    const QVector<DEDataPoint> &points = set.find(f->fields()[0].mnemonic)->points;
    // Checks the capacity and not the size, because memory reserved from a wrong estimate would
    // not show in the number of points.
    EXPECT_LE(points.capacity(), size / 4);
}

TEST(DataFileFragment, AFileCutInsideARecordIsSummarisedUpToItsLastWholeRecord)
{
    Fixture fx;
    const QString whole = fx.dir.path() + "/whole.gdf";
    ASSERT_TRUE(writeCalc(whole, Day, every(Day, Day + 999, 1)));
    const QString cut = fx.dir.path() + "/cut.gdf";
    ASSERT_TRUE(QFile::copy(whole, cut));
    // Cutting 3 bytes damages only the last of the 1000 records. The values run from 0 to 999, so
    // 999 samples with a maximum of 998 remain.
    ASSERT_TRUE(QFile::resize(cut, QFileInfo(whole).size() - 3));
    const QString pressure = QStringLiteral("Gauge.slt1_adr1.Calc:Calc:Pressure");
    const struct {
        QString path;
        quint32 samples;
        float maximum;
    } cases[] = {{whole, 1000, 999.0f}, {cut, 999, 998.0f}};
    for (const auto &c : cases) {
        DEFileScan scan;
        // Static, so it needs neither a fragment nor a source; the fixture supplies the folder and
        // the registrations.
        ASSERT_TRUE(DEDataFragmentDataFile::scanPath(c.path, false, "Gauge.slt1_adr1.Calc", scan))
            << qPrintable(c.path);
        EXPECT_EQ(scan.samples.value(pressure), c.samples) << qPrintable(c.path);
        const QVector<DESummarySeries> levels = scan.summaries.value(pressure);
        ASSERT_FALSE(levels.isEmpty()) << qPrintable(c.path);
        // Each level summarises the whole file at its own bucket size, so the counts of its
        // buckets must add up to all samples and their largest maximum must be the file's.
        for (const DESummarySeries &level : levels) {
            quint32 count = 0;
            // Starts below the smallest sample, 0, so that any filled bucket replaces it.
            float maximum = -1.0f;
            for (const DESummaryBucket &b : level.buckets) {
                count += b.count;
                maximum = std::max(maximum, b.maximum);
            }
            EXPECT_EQ(count, c.samples) << qPrintable(c.path) << " level " << level.level;
            EXPECT_EQ(maximum, c.maximum) << qPrintable(c.path) << " level " << level.level;
        }
        ASSERT_FALSE(scan.record.timeEntries.isEmpty()) << qPrintable(c.path);
        // Holds for the cut file too: the damaged record adds no sample to the summaries, but its
        // time is still the last index entry.
        EXPECT_EQ(scan.record.timeEntries.last().time, Day + 999) << qPrintable(c.path);
    }
}
