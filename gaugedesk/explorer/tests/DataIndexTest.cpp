// The explorer index: records kept across openings, rescans of changed files, shared headers,
// and damaged ".idx" files rebuilt.
#include "DEDataFragmentDataFile.h"
#include "DEDataIndex.h"
#include "DEDataSource.h"
#include "GdfFixture.h"

#include <QtCore/QDateTime>
#include <QtCore/QElapsedTimer>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace
{

using namespace gdffixture;

constexpr quint32 Day = 1764547200; // 2025-12-01 00:00:00 UTC

// The least a source needs to serve an index: a job folder. Reloading a fragment is always
// declined.
class FolderSource : public DEDataSource
{
public:
    explicit FolderSource(const QString &folder) : m_folder(folder) {}
    bool reloadFragment(DEDataFragment *) override { return false; }
    QString folder() const override { return m_folder; }

private:
    QString m_folder;
};

// The path is relative to the job folder, and the same text is the name under which the index
// records the file. The day is padded to two digits: 1 gives
// "gauges/2025-12-01/slt1_adr1/calcData.gdf".
QString dayFile(int day)
{
    return QStringLiteral("gauges/2025-12-%1/slt1_adr1/calcData.gdf").arg(day, 2, 10, QChar('0'));
}

// A job folder that is removed together with the object, so tests share no files. Write the days
// first, then open. An opening must not outlive its job, which holds by declaring the job first.
struct Job {
    QTemporaryDir dir;

    QString path(const QString &rel) const { return dir.path() + "/" + rel; }
    // One sample a minute from midnight. Day 2 with 30 samples runs from Day + 86400 to 29 minutes
    // later, and the start time handed to the file is one second before the first sample.
    bool writeDay(int day, int samples = 30)
    {
        const quint32 start = Day + quint32(day - 1) * 86400;
        return writeCalc(path(dayFile(day)), start - 1, every(start, start + quint32(samples - 1) * 60, 60));
    }

    // One opening: a source, its fragments and the index, run to Ready. Counts scanned files.
    struct Opening {
        std::unique_ptr<FolderSource> source;
        DEDataIndex *index = nullptr;
        // Counts the fragmentIndexed signals. They also come for fragments answered from a kept
        // record, so this number does not show whether a file was read.
        int indexed = 0;
        QStringList debug;
    };
    std::unique_ptr<Opening> open(const QList<int> &days)
    {
        auto o = std::make_unique<Opening>();
        o->source = std::make_unique<FolderSource>(dir.path());
        // The index lies in "indexes" beside the gauges folder. Neither the index nor the
        // fragments are deleted here: both are handed the source, which the Opening owns.
        o->index = new DEDataIndex(o->source.get(), false, "Gauge.slt1_adr1.Calc", path("gauges"), "2025-12",
                                   o->source.get());
        for (int day : days) {
            const QString p = path(dayFile(day));
            const quint32 start = Day + quint32(day - 1) * 86400;
            // Before indexing, a fragment is given the whole day, 00:00:00 to 23:59:59. Once its
            // record is there, the times are those of the samples.
            auto *f = new DEDataFragmentDataFile(false, p, QFileInfo(p), "Gauge.slt1_adr1.Calc", "slt1_adr1",
                                                 "Gauge 1", start, start + 86399, o->source.get());
            o->source->addFragment(f);
            EXPECT_TRUE(o->index->addFragment(f));
        }
        // Connected before the load starts, so that no signal is missed. The lambda keeps the
        // plain address of the Opening, which stays good when the unique_ptr is moved out to the
        // caller.
        QObject::connect(o->index, &DEDataIndex::fragmentIndexed, [raw = o.get()] { ++raw->indexed; });
        o->index->startLoad();
        // The index works on a thread of its own: ticks until it is ready, or a minute.
        QElapsedTimer waited;
        waited.start();
        while (!o->index->isReady() && waited.elapsed() < 60000)
            o->index->stateTimer();
        // An expectation, not an assertion: after a minute without success the opening is still
        // returned, and the test reports a failure instead of hanging.
        EXPECT_TRUE(o->index->isReady());
        return o;
    }
    // An index file that cannot be opened gives an empty array, so a test that relies on the index
    // has to check for that first.
    QByteArray indexBytes() const
    {
        QFile f(path("indexes/2025-12.Gauge.slt1_adr1.Calc.idx"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

// Follows the records by the offset each read returns and stops at the first that cannot be read.
// The length of the list is therefore the number of good records from the start, and a flag is
// true where the record holds its types itself.
QList<bool> fullFlags(const QByteArray &image)
{
    QList<bool> out;
    qint64 at = 0;
    DEIndexRecord r;
    qint64 next = 0;
    bool full = false;
    while (DEIndexRecord::read(image, at, r, &next, nullptr, &full)) {
        out.append(full);
        at = next;
    }
    return out;
}

TEST(DataIndex, SecondOpeningReadsNoFileAndKeepsTheIndexFile)
{
    Job job;
    ASSERT_TRUE(job.writeDay(1));
    ASSERT_TRUE(job.writeDay(2));
    auto first = job.open({1, 2});
    EXPECT_EQ(first->indexed, 2);
    const QByteArray written = job.indexBytes();
    ASSERT_FALSE(written.isEmpty());
    // Both days hold the same mnemonics, so the second record can refer to the types of the first
    // instead of repeating them.
    EXPECT_EQ(fullFlags(written), (QList<bool>{true, false})); // "orig", then "ref"
    const QDateTime stamp = QFileInfo(job.path("indexes/2025-12.Gauge.slt1_adr1.Calc.idx")).lastModified();

    // Same-sized garbage with the old modification time proves nothing is read on the second opening.
    for (int day : {1, 2}) {
        const QString p = job.path(dayFile(day));
        const QDateTime was = QFileInfo(p).lastModified();
        const qint64 size = QFileInfo(p).size();
        QFile f(p);
        // Opening for writing cuts the file to nothing. Writing the same number of bytes brings
        // the size back, and with the old time restored the file looks unchanged to the index.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(int(size), '\xee'));
        ASSERT_TRUE(f.setFileTime(was, QFileDevice::FileModificationTime));
    }
    auto second = job.open({1, 2});
    EXPECT_EQ(second->indexed, 2);
    // With nothing changed, the index must not be written again: neither its bytes nor its
    // modification time may differ.
    EXPECT_EQ(job.indexBytes(), written);
    EXPECT_EQ(QFileInfo(job.path("indexes/2025-12.Gauge.slt1_adr1.Calc.idx")).lastModified(), stamp);
    const auto &fragments = second->index->fragments();
    ASSERT_EQ(fragments.size(), 2);
    // The file now holds garbage, so a right start time and two mnemonics can only have come from
    // the record.
    EXPECT_EQ(fragments[0]->startTime(), Day);
    EXPECT_EQ(fragments[0]->mnemonics().size(), 2);
    EXPECT_FALSE(fragments[0]->isEmpty());
}

// A byte of no known record type is damage: each opening says once which file holds it and
// where, and reads that file again for it (its record is not kept); the others keep theirs.
TEST(DataIndex, AFileThatHoldsDamageIsToldOnceAtEachOpening)
{
    Job job;
    ASSERT_TRUE(job.writeDay(1));
    ASSERT_TRUE(job.writeDay(2));
    job.open({1, 2});
    {
        // The step to the 10th record after the first: 1104 bytes of header, 11 bytes a record.
        QFile f(job.path(dayFile(2)));
        // ReadWrite keeps the contents, whereas WriteOnly would empty the file before the one byte
        // is replaced.
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // 1104 + 10 * 11 = 1214, the offset the note must name. Samples are a minute apart, so the
        // last time known before this step is 00:09:00, which the note gives as well.
        ASSERT_TRUE(f.seek(1104 + 10 * 11));
        char type = 0;
        ASSERT_TRUE(f.getChar(&type));
        ASSERT_EQ(type, '\x02');
        // Reading the byte moved the position on by one, so it has to be set back before the new
        // byte is put.
        ASSERT_TRUE(f.seek(1104 + 10 * 11));
        ASSERT_TRUE(f.putChar('\x3f'));
        // Bytes still in the buffer would be written at closing and give the file a new
        // modification time, undoing the one set below.
        ASSERT_TRUE(f.flush());
        // Changed since it was indexed, whatever the clock's second.
        const QDateTime was = QFileInfo(f.fileName()).lastModified();
        // Ten seconds are well outside the shifts of a second or an hour that keep a record.
        ASSERT_TRUE(f.setFileTime(was.addSecs(10), QFileDevice::FileModificationTime));
    }
    const QString note =
        QStringLiteral("gauges/2025-12-02/slt1_adr1/calcData.gdf holds damage at offset 1214 (at "
                       "2025-12-02 00:09:00 UTC): the times after it, up to its next absolute "
                       "time, may be off");
    // The first round finds the file changed. In the second nothing has changed since, and the
    // file is read again only because its record was left out of the index.
    for (int opening = 1; opening <= 2; ++opening) {
        SCOPED_TRACE(opening);
        auto again = job.open({1, 2});
        // The extra ticks give a repeated note the chance to appear, and the comparison with a
        // list of exactly one would then fail.
        for (int tick = 0; tick < 3; ++tick)
            again->index->stateTimer();
        EXPECT_EQ(again->source->indexNotes(), QStringList{note});
        const auto &fragments = again->index->fragments();
        ASSERT_EQ(fragments.size(), 2);
        EXPECT_FALSE(fragments[1]->isEmpty());
        EXPECT_EQ(fragments[1]->mnemonics().size(), 2);
        DEIndexRecord r;
        qint64 next = 0;
        const QByteArray image = job.indexBytes();
        ASSERT_TRUE(DEIndexRecord::read(image, 0, r, &next));
        EXPECT_EQ(QString::fromLatin1(r.name), dayFile(1));
        // The record of day 1 is followed by nothing readable, so the index holds that one record
        // alone.
        EXPECT_FALSE(DEIndexRecord::read(image, next, r)) << "the damaged file's record is not kept";
    }

    // Mended, the file is read once more, told of no longer, and its record is kept again.
    {
        QFile f(job.path(dayFile(2)));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.seek(1104 + 10 * 11));
        ASSERT_TRUE(f.putChar('\x02'));
        ASSERT_TRUE(f.flush());
        const QDateTime was = QFileInfo(f.fileName()).lastModified();
        // Mending leaves the size as it was, so the modification time alone has to show that the
        // file changed.
        ASSERT_TRUE(f.setFileTime(was.addSecs(20), QFileDevice::FileModificationTime));
    }
    auto mended = job.open({1, 2});
    for (int tick = 0; tick < 3; ++tick)
        mended->index->stateTimer();
    EXPECT_TRUE(mended->source->indexNotes().isEmpty())
        << mended->source->indexNotes().join('\n').toStdString();
    DEIndexRecord r;
    qint64 next = 0;
    const QByteArray image = job.indexBytes();
    ASSERT_TRUE(DEIndexRecord::read(image, 0, r, &next));
    ASSERT_TRUE(DEIndexRecord::read(image, next, r)) << "the mended file's record is kept";
    EXPECT_EQ(QString::fromLatin1(r.name), dayFile(2));
}

TEST(DataIndex, GrownFileIsScannedAgainAndTheOthersCopied)
{
    Job job;
    ASSERT_TRUE(job.writeDay(1));
    ASSERT_TRUE(job.writeDay(2));
    job.open({1, 2});
    ASSERT_TRUE(job.writeDay(2, 90));
    auto again = job.open({1, 2});
    const auto &fragments = again->index->fragments();
    // 90 samples a minute apart end 89 minutes after midnight of day 2. The old record would still
    // give 29.
    EXPECT_EQ(fragments[1]->endTime(), Day + 86400 + 89 * 60);
    DEIndexRecord r;
    qint64 next = 0;
    const QByteArray image = job.indexBytes();
    ASSERT_TRUE(DEIndexRecord::read(image, 0, r, &next));
    // The second read overwrites r, which then describes day 2, the file that grew.
    ASSERT_TRUE(DEIndexRecord::read(image, next, r));
    EXPECT_EQ(r.fileSize, quint32(QFileInfo(job.path(dayFile(2))).size()));
}

TEST(DataIndex, ModificationTimeShiftsOfAnHourOrASecondKeepTheRecord)
{
    struct Case {
        int shift;
        bool kept;
    };
    // A difference of up to a second counts as the same time, and so does an hour give or take a
    // second, in both directions. Two seconds or two hours do not.
    for (const Case c : {Case{3600, true}, Case{-3599, true}, Case{3601, true}, Case{1, true}, Case{-1, true},
                         Case{2, false}, Case{7200, false}}) {
        Job job;
        ASSERT_TRUE(job.writeDay(1));
        job.open({1});
        const QString p = job.path(dayFile(1));
        // Taken before the file is rewritten, since the shift is measured from the time the index
        // recorded.
        const QDateTime was = QFileInfo(p).lastModified();
        // The same size, a minute later.
        ASSERT_TRUE(writeCalc(p, Day + 59, every(Day + 60, Day + 60 + 29 * 60, 60)));
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(was.addSecs(c.shift), QFileDevice::FileModificationTime));
        f.close();
        auto again = job.open({1});
        // Kept: opened from the old record. Dropped: read again.
        EXPECT_EQ(again->index->fragments()[0]->startTime(), c.kept ? Day : Day + 60) << c.shift;
    }
}

TEST(DataIndex, MissingFileGetsARecordWithoutTypesAndAnEmptyFragment)
{
    Job job;
    ASSERT_TRUE(job.writeDay(1));
    // Day 3 was never written, so its fragment points to a file that does not exist.
    auto o = job.open({1, 3});
    const auto &fragments = o->index->fragments();
    // This count has to come first: value() returns a default entry for an unknown key, whose
    // empty types would satisfy the next check without any record for day 3.
    ASSERT_EQ(o->index->entries().size(), 2);
    EXPECT_TRUE(o->index->entries().value(dayFile(3)).record.recordTypes.isEmpty());
    EXPECT_TRUE(fragments.last()->isEmpty() || fragments.first()->isEmpty());
}

// Damaged index files: the good records before the damage are used, the rest rescanned, and the
// file is rewritten whole.
TEST(DataIndex, DamagedIndexFilesAreRebuiltWithoutACrash)
{
    Job seed;
    ASSERT_TRUE(seed.writeDay(1));
    ASSERT_TRUE(seed.writeDay(2));
    seed.open({1, 2});
    const QByteArray good = seed.indexBytes();
    DEIndexRecord first;
    qint64 second = 0;
    ASSERT_TRUE(DEIndexRecord::read(good, 0, first, &second));

    // Puts a little-endian number over four bytes of a copy, so the good image stays whole for the
    // other cases. An offset too near the end changes nothing.
    auto patch = [](QByteArray b, qint64 at, quint32 v) {
        if (at + 4 <= b.size())
            qToLittleEndian<quint32>(v, b.data() + at);
        return b;
    };
    auto patch64 = [](QByteArray b, qint64 at, qint64 v) {
        if (at + 8 <= b.size())
            qToLittleEndian<qint64>(v, b.data() + at);
        return b;
    };
    // Offsets count from the start of a record. The first record begins at 0, so most patches hit
    // that one, while adding "second" reaches the record that shares its types.
    const struct {
        const char *what;
        QByteArray bytes;
    } cases[] = {
        {"truncated", good.left(int(good.size()) - 5)},
        {"size 40", patch(good, 0, 40)},
        {"size huge", patch(good, 0, 0x7fffffff)},
        {"name not terminated", patch(good, 4, 3)},
        {"name longer than record", patch(good, 4, 0x10000)},
        {"time entries past the record", patch(good, 16, 0x0fffffff)},
        {"time offset past the record", patch(good, 20, 0xfffffff0)},
        {"types past the image", patch(good, 28, 255)},
        {"types count huge", patch(good, 28, 0xffffffff)},
        {"negative types offset", patch64(good, 32, -8)},
        {"shared types pointing into itself", patch64(good, second + 32, second + 8)},
        {"garbage", QByteArray(4096, '\xff')},
        {"one byte", QByteArray(1, 'x')},
        {"zeros", QByteArray(200, '\0')},
    };
    for (const auto &c : cases) {
        Job job;
        ASSERT_TRUE(job.writeDay(1));
        ASSERT_TRUE(job.writeDay(2));
        // Writing the days does not create this folder, and opening a file for writing does not
        // make missing folders.
        QDir().mkpath(job.path("indexes"));
        QFile f(job.path("indexes/2025-12.Gauge.slt1_adr1.Calc.idx"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.bytes);
        f.close();
        auto o = job.open({1, 2});
        const auto &fragments = o->index->fragments();
        ASSERT_EQ(fragments.size(), 2) << c.what;
        EXPECT_EQ(fragments[0]->startTime(), Day) << c.what;
        EXPECT_EQ(fragments[1]->startTime(), Day + 86400) << c.what;
        EXPECT_EQ(fragments[1]->mnemonics().size(), 2) << c.what;
        // Two readable records again: the damage was not carried over into the rewritten index.
        EXPECT_EQ(fullFlags(job.indexBytes()).size(), 2) << c.what;
    }
}

TEST(DataIndex, AnIndexPaddedWithJunkIsReadOnlyAsFarAsItsRecordsAndWrittenAnew)
{
    QByteArray noise(1 << 20, Qt::Uninitialized);
    // A fixed seed gives the same noise on every run, so a failure can be repeated. The product
    // wraps at 32 bits, which is well defined for unsigned numbers.
    quint32 state = 12345;
    for (char &c : noise) {
        state = state * 1103515245u + 12345u;
        // The top byte is used because the low bits of such a generator repeat after very few
        // steps.
        c = char(state >> 24);
    }
    const struct {
        const char *what;
        QByteArray tail; // appended to the job's own good index
        int cutShort;    // or: that many bytes of its first record appended
        qint64 sparse;   // grown to this size with zeros afterwards, without writing them
    } cases[] = {
        {"noise", noise, 0, 0},
        {"0xee", QByteArray(1 << 20, '\xee'), 0, 0},
        {"950 MB of zeros", QByteArray(), 0, qint64(950) << 20},
        {"a record cut short", QByteArray(), 60, 0},
    };
    for (const auto &c : cases) {
        Job job;
        ASSERT_TRUE(job.writeDay(1));
        ASSERT_TRUE(job.writeDay(2));
        job.open({1, 2});
        const QByteArray good = job.indexBytes();
        ASSERT_FALSE(good.isEmpty());
        QFile f(job.path("indexes/2025-12.Gauge.slt1_adr1.Calc.idx"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // For cases without a cut record, left(0) adds nothing, so one line serves all four.
        f.write(good + c.tail + good.left(c.cutShort));
        if (c.sparse) {
            // Growing the file by resize spares the test a buffer of 950 MB, and the added part
            // reads as zeros.
            ASSERT_TRUE(f.resize(c.sparse));
        }
        f.close();
        auto o = job.open({1, 2});
        // Both records came from the index, and no more than one record head past them was read.
        EXPECT_LE(o->index->bytesRead(), good.size() + DEIndexRecord::HeadSize) << c.what;
        const auto &fragments = o->index->fragments();
        ASSERT_EQ(fragments.size(), 2) << c.what;
        EXPECT_EQ(fragments[1]->startTime(), Day + 86400) << c.what;
        // The index file is the good one again.
        EXPECT_EQ(job.indexBytes(), good) << c.what;
        // And stays so: the next opening writes nothing.
        const QDateTime stamp = QFileInfo(f.fileName()).lastModified();
        auto next = job.open({1, 2});
        // Without a tail there is nothing past the two records to try, so the bytes read are
        // exactly those of the good index.
        EXPECT_EQ(next->index->bytesRead(), good.size()) << c.what;
        EXPECT_EQ(QFileInfo(f.fileName()).lastModified(), stamp) << c.what;
    }
}

TEST(DataIndex, NamesAndAcceptance)
{
    FolderSource source("/job");
    // The true flag puts "T-" in front of the type in the file name. The source is declared first
    // and so destroyed last, after the index and the fragments that point to it.
    DEDataIndex overview(&source, true, "Gauge.slt1_adr1.Calc", "/job/gauges", "2025-12", &source);
    EXPECT_EQ(overview.indexFileName(), "/job/indexes/2025-12.T-Gauge.slt1_adr1.Calc.idx");
    EXPECT_EQ(overview.monthStart(), Day);
    // December has 31 days and the end is its last second, 23:59:59 on the 31st.
    EXPECT_EQ(overview.monthEnd(), Day + 31 * 86400 - 1);
    // This fragment and the next differ only in the date folder of their paths, and both have zero
    // times, so the path alone decides whether the index accepts them.
    DEDataFragmentDataFile other(false, "/job/gauges/2025-11-30/x.gdf", QFileInfo(), "Gauge.slt1_adr1.Calc",
                                 "", "", 0, 0, &source);
    EXPECT_FALSE(overview.accepts(&other));
    DEDataFragmentDataFile mine(false, "/job/gauges/2025-12-30/x.gdf", QFileInfo(), "Gauge.slt1_adr1.Calc",
                                "", "", 0, 0, &source);
    EXPECT_TRUE(overview.accepts(&mine));
}

} // namespace
