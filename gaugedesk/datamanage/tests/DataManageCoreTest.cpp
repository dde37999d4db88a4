// The job-set classifier, the local data listing and the job maintenance actions, against
// gdf-jobtree jobs, a find/awk oracle, real bzip2 captures, the independent thumbnail
// placement and a full tmpfs.
#include "DataFile.h"
#include "DataFileJobSet.h"
#include "DataFileTemplate.h"
#include "DataFolderFixture.h"
#include "DeskLog.h"
#include "DownloadManager.h"
#include "JobMaintenance.h"
#include "LocalDataListing.h"
#include "LocalJobLayout.h"
#include "TmpfsMount.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThreadPool>
#include <QtTest/QSignalSpy>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace
{
// Gives the whole test run one QCoreApplication, which the waits for signals from a worker thread
// need. Google Test calls SetUp before the first test and TearDown after the last.
class CoreApplication : public ::testing::Environment
{
public:
    void SetUp() override
    {
        // QCoreApplication keeps a reference to argc and uses argv for as long as it lives, so
        // these must outlast SetUp; locals on the stack would dangle.
        static int argc = 1;
        static char name[] = "gaugedesk_datamanage_tests";
        static char *argv[] = {name, nullptr};
        m_app = new QCoreApplication(argc, argv);
    }
    void TearDown() override { delete m_app; }

private:
    QCoreApplication *m_app = nullptr;
};
// The initializer runs before main, which is early enough for the registration to count. Google
// Test takes ownership of the environment and deletes it, so nothing here may do so.
const auto *const kApplication = ::testing::AddGlobalTestEnvironment(new CoreApplication);

using namespace DataFolderFixture;

// Loops until the set reports itself complete, so a test has the whole result on return and needs
// no event loop.
void scan(DataFileJobSet &set)
{
    set.startScan();
    while (!set.isComplete())
        set.runSlice();
}

// The marker text tells a missing file from an empty one, which matters where a test expects a
// file to be present with no bytes.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Null means that the set lists no such type; a caller that dereferences the result directly
// relies on the type being listed.
const DataFileJobSet::TypeRecord *typeOf(const DataFileJobSet &set, int type)
{
    for (const DataFileJobSet::TypeRecord &record : set.fileTypes())
        if (record.type == type)
            return &record;
    return nullptr;
}

// "-" is also the oracle's mark for no date, so both sides compare as plain text.
QString dayText(const QDate &date)
{
    return date.isValid() ? date.toString(QStringLiteral("yyyy-MM-dd")) : QStringLiteral("-");
}

// The job set's per-type figures must be the oracle's.
void expectMatchesOracle(const DataFileJobSet &set, const Oracle &oracle)
{
    // A failed ASSERT leaves only this helper, not the test that called it; the test is still
    // marked as failed.
    ASSERT_TRUE(oracle.ok);
    for (const DataFileJobSet::TypeRecord &record : set.fileTypes()) {
        SCOPED_TRACE(DownloadManager::downloadTypeName(record.type).toStdString());
        // A type the oracle did not print counts as zero files, zero bytes and no dates, so the
        // set must report it as empty too.
        const OracleType want =
            oracle.types.value(record.type, OracleType{0, 0, QStringLiteral("-"), QStringLiteral("-")});
        EXPECT_EQ(record.fileCount, want.count);
        EXPECT_EQ(qint64(record.totalBytes), want.bytes);
        EXPECT_EQ(dayText(record.firstDate), want.first);
        EXPECT_EQ(dayText(record.lastDate), want.last);
    }
}
} // namespace

TEST(DataFileJobSet, ClassifiesPathsByTheirPlaceInTheJob)
{
    // Each row gives a path relative to the job, whether it is recorded at all, its type number
    // and its day. The rows show that folder names are matched with their case ("GAUGES" gives
    // type 0) and file names without it ("CALCDATA.GDF" gives 1). An ".idx" file is an index even
    // in a gauge's day folder, whereas ".sum" is one only below "indexes". An unclassified file is
    // still recorded, with type 0 and no day.
    struct Case {
        const char *path;
        bool recorded;
        int type;
        const char *day;
    } cases[] = {
        {"gauges/2014-03-07/slt1_adr2/calcData.gdf", true, 1, "2014-03-07"},
        {"gauges/2014-03-07/slt1_adr2/errData.gdf", true, 2, "2014-03-07"},
        {"gauges/2014-03-07/slt1_adr2/rawData.gdf", true, 4, "2014-03-07"},
        {"gauges/2014-03-07/slt1_adr2/other.bin", true, 256, "2014-03-07"},
        {"gauges/notes.txt", false, 0, ""},
        {"GAUGES/2014-03-07/x.gdf", true, 0, ""},
        {"gauges/2014-03-07/x/CALCDATA.GDF", true, 1, "2014-03-07"},
        {"gauges/thumbnails/2014-03-slt1_adr2.gdt", true, 128, ""},
        {"gaugecards/2014-03-07/slt1/rawData.gdf", true, 4096, "2014-03-07"},
        {"gaugecards/2014-03-07/slt1/x.txt", true, 8192, "2014-03-07"},
        {"gaugecards/thumbnails/2014-03-slt1.gdt", true, 128, ""},
        {"chargewatch/2014-03-07/slt2/rawData.gdf", true, 0x8000, "2014-03-07"},
        {"chargewatch/2014-03-07/slt2/y", true, 0x10000, "2014-03-07"},
        {"wireless/2014-03-07/s/rawData.gdf", true, 0x20000, "2014-03-07"},
        {"wireless/2014-03-07/s/z", true, 0x40000, "2014-03-07"},
        {"wireless/thumbnails/2014-03-s.gdt", true, 128, ""},
        {"tarvix/2014-03-07/slt3-adr1/rawData.gdf", true, 0x80000, "2014-03-07"},
        {"tarvix/2014-03-07/slt3-adr1/q", true, 0x100000, "2014-03-07"},
        {"inputs/2014-03-07/slt9/rawData.gdf", true, 8, "2014-03-07"},
        {"inputs/2014-03-07/slt9/notes", true, 512, "2014-03-07"},
        {"inputs/2014-3-7/slt9/rawData.gdf", true, 0, ""},
        {"system/2014-03-07/systemData.gdf", true, 16, "2014-03-07"},
        {"system/2014-03-07/other.gdf", true, 1024, "2014-03-07"},
        {"system/thumbnails/2014-03.gdt", true, 128, ""},
        // A folder whose name is no valid date is never a day: unclassified, never dated.
        {"system/2014-13-45/systemData.gdf", true, 0, ""},
        {"gauges/abcd-ef-gh/slt1_adr2/calcData.gdf", true, 0, ""},
        {"gauges/2014-03-07x/slt1_adr2/calcData.gdf", true, 0, ""},
        {"gauges/2014-02-30/slt1_adr2/calcData.gdf", true, 0, ""},
        {"diagnostics/2014-13-45/abc.rec", true, 0, ""},
        {"indexes/2014-13-45/a.idx", true, 0, ""},
        {"config/job.xml", true, 64, ""},
        {"diagnostics/abc.rec", true, 2048, ""},
        {"diagnostics/2014-03-07/abc.rec", true, 2048, "2014-03-07"},
        {"failures.txt", true, 2048, ""},
        {"messages.txt", true, 32, ""},
        {"sub/messages.txt", true, 0, ""},
        {"indexes/2014-03-07/a.idx", true, 0x4000, "2014-03-07"},
        {"indexes/a.IDX", true, 0x4000, ""},
        {"gauges/2014-03-07/slt1_adr1/calcData.gdf.idx", true, 0x4000, "2014-03-07"},
        // The summaries beside the indexes belong to them.
        {"indexes/2014-03.gauges.slt1_adr2.sum", true, 0x4000, ""},
        {"indexes/2014-03.T-system.SUM", true, 0x4000, ""},
        {"indexes/2014-03-07/a.sum", true, 0x4000, "2014-03-07"},
        {"indexes/2014-13-45/a.sum", true, 0, ""},
        {"gauges/2014-03-07/slt1_adr1/notes.sum", true, 256, "2014-03-07"},
        {"checksums.sum", true, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        const DataFileJobSet::Classification got = DataFileJobSet::classify(QString::fromUtf8(c.path));
        EXPECT_EQ(got.recorded, c.recorded);
        // Type and day are compared only for a recorded path; for a skipped one the table's values
        // are fillers.
        if (c.recorded) {
            EXPECT_EQ(got.type, c.type);
            EXPECT_EQ(got.dayText, QString::fromUtf8(c.day));
        }
    }
}

TEST(DataFileJobSet, EmptyJobCompletesInOneSliceAndReportsAgainWithoutRescanning)
{
    QTemporaryDir dir;
    // The folder is passed with a trailing slash, and the signal is expected to carry it without
    // one.
    DataFileJobSet set(dir.path() + QStringLiteral("/"));
    QSignalSpy done(&set, &DataFileJobSet::fileListComplete);
    set.startScan();
    EXPECT_FALSE(set.isComplete());
    set.runSlice();
    ASSERT_TRUE(set.isComplete());
    ASSERT_EQ(done.size(), 1);
    EXPECT_EQ(done.at(0).at(0).toString(), dir.path());
    // The types are all listed even when the job holds no files, each with a count of zero.
    EXPECT_EQ(set.fileTypes().size(), DownloadManager::downloadTypeList().size());
    for (const auto &type : set.fileTypes())
        EXPECT_EQ(type.fileCount, 0);
    EXPECT_FALSE(set.firstDate().isValid());
    EXPECT_FALSE(set.lastDate().isValid());
    // The file arrives after the scan has ended. A second startScan on a complete set only sends
    // the signal again: two signals in all, and the file list stays empty.
    writeFile(dir.path() + QStringLiteral("/messages.txt"), "later");
    set.startScan();
    EXPECT_EQ(done.size(), 2);
    EXPECT_TRUE(set.files().isEmpty());
}

TEST(DataFileJobSet, SixtyDayJobMatchesTheFindOracleAndSelectsItsFiles)
{
    QTemporaryDir dir;
    const QString data = dir.path() + QStringLiteral("/data");
    // Sixty days from February 1, 2024 are the 29 days of February and the 31 of March, so the
    // data ends on March 31. The index file of January 15 written below is what moves the first
    // date to before the tree's own start.
    JobTreeSpec spec;
    spec.job = QStringLiteral("wellA");
    spec.firstDay = QDate(2024, 2, 1);
    spec.days = 60;
    spec.secondsPerDay = 1200;
    QString error;
    ASSERT_TRUE(addJob(spec, data, QStringLiteral("42"), &error)) << error.toStdString();
    const QString job = data + QStringLiteral("/SN_42/wellA");
    writeFile(job + QStringLiteral("/indexes/2024-01-15/a.idx"), QByteArray(33, 'i'));
    writeFile(job + QStringLiteral("/diagnostics/2024-02-10/c.rec"), QByteArray(70, 'r'));
    writeFile(job + QStringLiteral("/diagnostics/x.rec"), QByteArray(7, 'r'));
    writeFile(job + QStringLiteral("/failures_1.txt"), "f");
    writeFile(job + QStringLiteral("/messages.txt"), "m");
    writeFile(job + QStringLiteral("/config/job.xml"), "<job/>");
    writeFile(job + QStringLiteral("/system/thumbnails/2024-02.gdt"), QByteArray(90, 't'));
    writeFile(job + QStringLiteral("/gauges/notes.txt"), "skipped");
    // Folders where a day stands that name none: never dated, never selected by a range.
    for (const char *odd : {"gauges/abcd-ef-gh/s/calcData.gdf", "gauges/2024-13-45/s/calcData.gdf",
                            "gauges/2024-02-30/s/calcData.gdf", "system/2024-02-15x/systemData.gdf",
                            "diagnostics/2024-00-10/d.rec", "indexes/2024-02-31/b.idx"})
        writeFile(job + QLatin1Char('/') + QLatin1String(odd), QByteArray(40, 'x'));
    writeFile(job + QStringLiteral("/unknown.bin"), "u");
    // This day folder looks like job data but is reachable only through the "linked" link, so
    // finding its file would mean that the scan had followed the link.
    writeFile(dir.path() + QStringLiteral("/outside/gauges/2024-02-03/s/calcData.gdf"), QByteArray(10, 'o'));
    ASSERT_TRUE(QFile::link(dir.path() + QStringLiteral("/outside"), job + QStringLiteral("/linked")));

    DataFileJobSet set(job);
    scan(set);
    expectMatchesOracle(set, runOracle(job));
    EXPECT_EQ(set.firstDate(), QDate(2024, 1, 15));
    EXPECT_EQ(set.lastDate(), QDate(2024, 3, 31));
    EXPECT_TRUE(set.dates().contains(QStringLiteral("2024-03-31")));
    for (const auto &file : set.files())
        EXPECT_FALSE(file.path.contains(QLatin1String("/linked/"))) << file.path.toStdString();
    // Counts the six odd files by their 40 bytes. The size keeps "unknown.bin", which is also type
    // 0 without a date but holds one byte, out of the sum.
    int unclassified = 0;
    for (const auto &file : set.files())
        unclassified += file.type == 0 && !file.date.isValid() && file.size == 40;
    EXPECT_EQ(unclassified, 6);

    // Type 1 stands twice on purpose: a repeated type must not select or count its files twice.
    const QList<int> types{1, 16, 128, 2048, 1, 0x4000};
    set.selectFiles(QDate(2024, 2, 10), QDate(2024, 2, 20), types);
    const Oracle oracle = runOracle(job, types, QStringLiteral("2024-02-10"), QStringLiteral("2024-02-20"));
    QStringList selected;
    for (const auto &file : set.files())
        if (file.selected)
            selected.append(file.path.mid(job.size() + 1));
    // The oracle's list comes sorted, while the set keeps its own order, so this side is sorted
    // before the two are compared.
    selected.sort();
    EXPECT_EQ(selected, oracle.selected);
    // Two calcData files a day over the 11 days from February 10 to 20, both ends included, make
    // 22.
    EXPECT_EQ(typeOf(set, 1)->selectedCount, 2 * 11);
    // Thumbnails carry a month in their name but no day, so they are selected by type whatever the
    // range is.
    EXPECT_EQ(typeOf(set, 128)->selectedCount, typeOf(set, 128)->fileCount);
    EXPECT_EQ(typeOf(set, 2)->selectedCount, 0);

    // An invalid start date selects nothing, and it also clears what the previous call had
    // selected, counts included.
    set.selectFiles(QDate(), QDate(2024, 2, 20), types);
    for (const auto &file : set.files())
        EXPECT_FALSE(file.selected);
    EXPECT_EQ(typeOf(set, 1)->selectedCount, 0);
}

TEST(DataFileJobSet, ASliceEndsInsideALargeFolderAndTheScanStaysWhole)
{
    QTemporaryDir dir;
    const QString job = dir.path() + QStringLiteral("/job");
    const int files = 300;
    // The sizes run from 0 to 6 bytes, so the byte total depends on which files were counted and
    // not only on how many.
    for (int i = 0; i < files; ++i)
        writeFile(job + QStringLiteral("/diagnostics/2024-01-02/r%1.rec").arg(i), QByteArray(i % 7, 'r'));
    writeFile(job + QStringLiteral("/system/2024-01-01/systemData.gdf"), QByteArray(10, 's'));
    // The worker is turned off because the test counts the slices it runs itself. With a budget of
    // 0 each entry ends its slice, so the 300 captures in one folder need at least 300 slices. A
    // scan that read a whole folder before looking at its budget would finish in far fewer.
    DataFileJobSet set(job);
    set.setScanOnWorker(false);
    set.setSliceBudget(0); // every entry uses up its slice
    set.startScan();
    int slices = 0;
    while (!set.isComplete()) {
        set.runSlice();
        ++slices;
        if (slices == 1) {
            EXPECT_FALSE(set.isComplete());
        }
    }
    EXPECT_GE(slices, files); // the diagnostics folder was never listed in one go
    expectMatchesOracle(set, runOracle(job));
    EXPECT_EQ(typeOf(set, 2048)->fileCount, files);
}

// Everything a scan yields, in order, as text.
static QStringList scanResult(const DataFileJobSet &set)
{
    // Nothing is sorted here, so two equal results also mean that the files were recorded in the
    // same order.
    QStringList out;
    for (const DataFileJobSet::TypeRecord &t : set.fileTypes())
        out << QStringLiteral("type %1 %2 %3 %4 %5")
                   .arg(t.type)
                   .arg(t.fileCount)
                   .arg(t.totalBytes)
                   .arg(dayText(t.firstDate), dayText(t.lastDate));
    for (const DataFileJobSet::FileRecord &f : set.files())
        out << QStringLiteral("file %1 %2 %3 %4 %5")
                   .arg(f.path)
                   .arg(f.size)
                   .arg(f.modified)
                   .arg(f.type)
                   .arg(dayText(f.date));
    out << set.dates() << dayText(set.firstDate()) << dayText(set.lastDate());
    return out;
}

TEST(DataFileJobSet, AWorkersScanEqualsTheSlicedScanAndItsEndArrivesThroughTheEventLoop)
{
    QTemporaryDir dir;
    const QString data = dir.path() + QStringLiteral("/data");
    JobTreeSpec spec;
    spec.firstDay = QDate(2024, 2, 1);
    spec.days = 40;
    spec.secondsPerDay = 600;
    QString error;
    ASSERT_TRUE(addJob(spec, data, QStringLiteral("42"), &error)) << error.toStdString();
    const QString job = data + QStringLiteral("/SN_42/") + spec.job;
    for (const char *odd : {"gauges/abcd-ef-gh/s/calcData.gdf", "unknown.bin", "indexes/2024-01-15/a.idx",
                            "diagnostics/2024-02-10/c.rec", "system/thumbnails/2024-02.gdt", "messages.txt"})
        writeFile(job + QLatin1Char('/') + QLatin1String(odd), QByteArray(13, 'x'));

    QStringList logged[2];
    QStringList results[2];
    // Round 0 runs the slices by hand and round 1 leaves the scan to a worker. Results and log
    // lines are kept for each round and compared after the loop.
    for (int onWorker = 0; onWorker < 2; ++onWorker) {
        QStringList &lines = logged[onWorker];
        const DeskLog::Handler previous =
            DeskLog::setHandler([&lines](const QString &line) { lines << line; });
        DataFileJobSet set(job);
        set.setScanOnWorker(onWorker);
        set.setSliceBudget(1);
        QSignalSpy done(&set, &DataFileJobSet::fileListComplete);
        set.startScan();
        if (onWorker) {
            // The worker's result is taken over only when this thread's event loop runs, so the
            // set cannot be complete yet, however fast the worker was. The wait below runs that
            // loop and returns once the signal arrives.
            EXPECT_FALSE(set.isComplete()); // taken over on this thread only
            EXPECT_TRUE(done.wait(30000));
        } else {
            while (!set.isComplete())
                set.runSlice();
        }
        // The old handler goes back before the ASSERT, because a failed ASSERT leaves the test at
        // once and the handler would then keep a reference to a list that is gone.
        DeskLog::setHandler(previous);
        ASSERT_TRUE(set.isComplete());
        EXPECT_EQ(done.size(), 1);
        results[onWorker] = scanResult(set);
    }
    // Two empty results would be equal as well. Forty days with more than three lines each rule
    // that out.
    EXPECT_GT(results[0].size(), 40 * 3);
    EXPECT_EQ(results[1], results[0]);
    EXPECT_EQ(logged[1], logged[0]);
    // The two are "unknown.bin" and the calcData file below "abcd-ef-gh"; the other four added
    // files have a type.
    EXPECT_EQ(logged[0].filter(QStringLiteral("Unclassified file listing file")).size(), 2);
}

// The explorer keeps a summary file beside each index: both are the job's index, counted,
// selected and deleted together, and neither is logged as unclassified.
TEST(DataFileJobSet, IndexSummariesAreCountedAndDeletedWithTheIndexes)
{
    QTemporaryDir dir;
    const QString data = dir.path() + QStringLiteral("/data");
    JobTreeSpec spec;
    spec.firstDay = QDate(2024, 2, 1);
    spec.days = 3;
    spec.secondsPerDay = 600;
    QString error;
    ASSERT_TRUE(addJob(spec, data, QStringLiteral("42"), &error)) << error.toStdString();
    const QString serial = data + QStringLiteral("/SN_42");
    const QString job = serial + QLatin1Char('/') + spec.job;
    const struct {
        const char *name;
        int bytes;
    } indexFiles[] = {
        {"indexes/2024-02.gauges.slt1_adr1.idx", 700},
        {"indexes/2024-02.gauges.slt1_adr1.sum", 9000},
        {"indexes/2024-02.T-gauges.slt1_adr1.idx", 300},
        {"indexes/2024-02.T-gauges.slt1_adr1.sum", 4000},
        {"indexes/2024-02.system.idx", 200},
        {"indexes/2024-02.system.sum", 150000},
    };
    // The six sizes add up to 164200 bytes, which both the type's total and its selected total
    // must reach.
    quint64 indexBytes = 0;
    for (const auto &file : indexFiles) {
        writeFile(job + QLatin1Char('/') + QLatin1String(file.name), QByteArray(file.bytes, 'i'));
        indexBytes += quint64(file.bytes);
    }
    const Oracle oracle =
        runOracle(job, {0x4000}, QStringLiteral("2024-02-01"), QStringLiteral("2024-02-03"));
    ASSERT_TRUE(oracle.ok);
    // A month in the file name is no day, so all six are undated and the range given above does
    // not leave any of them out.
    EXPECT_EQ(oracle.selected.size(), 6);

    QStringList lines;
    const DeskLog::Handler previous = DeskLog::setHandler([&lines](const QString &line) { lines << line; });
    DataFileJobSet set(job);
    scan(set);
    // Put back right after the scan, so only the scan's lines are collected and no later assertion
    // can leave the test with the handler still set.
    DeskLog::setHandler(previous);
    expectMatchesOracle(set, oracle);
    const DataFileJobSet::TypeRecord *index = typeOf(set, 0x4000);
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->fileCount, 6);
    EXPECT_EQ(index->totalBytes, indexBytes);
    EXPECT_EQ(lines.filter(QStringLiteral("Unclassified")), QStringList());

    set.selectFiles(QDate(2024, 2, 1), QDate(2024, 2, 3), {0x4000});
    EXPECT_EQ(typeOf(set, 0x4000)->selectedCount, 6);
    EXPECT_EQ(typeOf(set, 0x4000)->selectedBytes, indexBytes);
    const QStringList removed = JobMaintenance::deleteSelectedFiles(set, serial);
    EXPECT_EQ(removed.size(), 6);
    EXPECT_FALSE(QFileInfo::exists(job + QStringLiteral("/indexes"))); // emptied, so gone
    // The gauge day stays because only the index type was selected.
    EXPECT_TRUE(QFileInfo::exists(job + QStringLiteral("/gauges/2024-02-01")));
}

// The folders a sliced scan of the job cannot list, as an unprivileged user sees them: root
// lists every folder, so as root the scan runs in a child that has given up root.
QStringList unreadableFoldersSeenByAUser(const QString &job)
{
    const auto scanned = [&job] {
        DataFileJobSet set(job);
        // The scan must stay on the calling thread: fork copies that thread alone, so a child has
        // none of the parent's pool threads to work for it.
        set.setScanOnWorker(false);
        scan(set);
        return set.unreadableFolders().join(QLatin1Char('|'));
    };
    // An ordinary user can scan in this process. The folder names travel joined by "|", so a name
    // holding that character would come back in two pieces.
    if (::geteuid() != 0)
        return scanned().split(QLatin1Char('|'), Qt::SkipEmptyParts);
    int pipe[2];
    if (::pipe(pipe) != 0)
        return {QStringLiteral("<no pipe>")};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        // The group goes first, because after setuid the process no longer has the right to change
        // it. Exit code 2 means that root could not be given up.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        const QByteArray text = scanned().toUtf8();
        // A long text may block here until the parent reads it. The exit code is 3 when not all of
        // it was written. The child leaves by _exit, so it runs none of the parent's exit handlers
        // and does not go on with the tests.
        const bool whole = ::write(pipe[1], text.constData(), size_t(text.size())) == text.size();
        ::_exit(whole ? 0 : 3);
    }
    ::close(pipe[1]);
    QByteArray text;
    char buffer[4096];
    // read returns 0 only once no write end is open, which is why the parent closes its own before
    // this loop. Reading to the end before waitpid also keeps a child with a full pipe from
    // waiting forever.
    for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, int(n));
    ::close(pipe[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A failed child gives a marker text in place of a folder name, so it matches neither an empty
    // list nor an expected folder.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {QStringLiteral("<scan failed: %1>").arg(status)};
    return QString::fromUtf8(text).split(QLatin1Char('|'), Qt::SkipEmptyParts);
}

// A folder the scan cannot list is named, not silently left out of the counts and range.
TEST(DataFileJobSet, AFolderThatCannotBeListedIsNamed)
{
    QTemporaryDir dir;
    // QTemporaryDir makes its folder for the owner alone. The child runs as another user and needs
    // read and execute rights on it to reach the job at all.
    ASSERT_TRUE(QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                      QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                      QFileDevice::ExeOther));
    const QString data = dir.path() + QStringLiteral("/data");
    JobTreeSpec spec;
    spec.firstDay = QDate(2024, 2, 1);
    spec.days = 5;
    spec.secondsPerDay = 600;
    QString error;
    ASSERT_TRUE(addJob(spec, data, QStringLiteral("42"), &error)) << error.toStdString();
    const QString job = data + QStringLiteral("/SN_42/") + spec.job;
    // Checked before a folder is locked, so that a name found later is due to the lock and not to
    // the surroundings.
    EXPECT_EQ(unreadableFoldersSeenByAUser(job), QStringList());
    const QString locked = job + QStringLiteral("/gauges/2024-02-05");
    // Write permission alone allows neither listing the folder nor entering it.
    ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::WriteOwner));
    EXPECT_EQ(unreadableFoldersSeenByAUser(job), QStringList{QStringLiteral("gauges/2024-02-05")});
    // The rights come back so that the temporary folder can be removed at the end of the test.
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

TEST(DataFileJobSet, GoingWhileItsWorkerScansLeavesNothingBehindAndChangesToldMeanwhileApplyAfter)
{
    QTemporaryDir dir;
    const QString job = dir.path() + QStringLiteral("/job");
    // The many files make it likely that a worker is still scanning when its set is deleted a
    // moment after the start.
    for (int i = 0; i < 2000; ++i)
        writeFile(job + QStringLiteral("/diagnostics/2024-01-02/r%1.rec").arg(i), QByteArray(3, 'r'));
    for (int round = 0; round < 20; ++round) {
        auto *set = new DataFileJobSet(job);
        set->startScan();
        delete set; // the worker notices and ends on its own
    }
    const QString later = job + QStringLiteral("/system/2024-01-05/systemData.gdf");
    const QString gone = job + QStringLiteral("/diagnostics/2024-01-02/r7.rec");
    DataFileJobSet set(job);
    QSignalSpy done(&set, &DataFileJobSet::fileListComplete);
    // The scan starts before either change is told. Whether the worker has passed those places by
    // then is open, so the test holds only if the changes are applied to the finished result:
    // "later" must be there even if the worker missed it, and "gone" must be missing even though
    // its file is still on disk.
    set.startScan();
    writeFile(later, QByteArray(5, 's'));
    set.updatedFiles({later});
    set.removeFiles({gone});
    ASSERT_TRUE(done.wait(30000));
    QStringList paths;
    for (const auto &file : set.files())
        paths << file.path;
    EXPECT_FALSE(paths.contains(gone));
    EXPECT_TRUE(paths.contains(later));
    // 2000 captures less the one reported as removed.
    EXPECT_EQ(typeOf(set, 2048)->fileCount, 1999);
    EXPECT_EQ(set.lastDate(), QDate(2024, 1, 5));
    // Workers of the deleted sets may still be running; waiting here lets them end before the
    // temporary folder below them is removed.
    QThreadPool::globalInstance()->waitForDone();
}

TEST(DataFileJobSet, RemovedFilesLeaveTheCountsDatesAndDaysOfTheRest)
{
    QTemporaryDir dir;
    const QString job = dir.path() + QStringLiteral("/job");
    // Sizes 10, 20 and 40 make each subset's total different: without the third file the total
    // must be 30.
    writeFile(job + QStringLiteral("/system/2024-01-01/systemData.gdf"), QByteArray(10, 's'));
    writeFile(job + QStringLiteral("/system/2024-01-02/systemData.gdf"), QByteArray(20, 's'));
    writeFile(job + QStringLiteral("/system/2024-01-03/systemData.gdf"), QByteArray(40, 's'));
    DataFileJobSet set(job);
    scan(set);
    set.selectFiles(QDate(2024, 1, 1), QDate(2024, 1, 3), {16});
    // The files stay on disk, since only the set is told. The removed file was selected and the
    // only one of January 3, so the selected count falls from 3 to 2, the last date moves back a
    // day and the day leaves the list.
    set.removeFiles({job + QStringLiteral("/system/2024-01-03/systemData.gdf")});
    const auto *system = typeOf(set, 16);
    EXPECT_EQ(system->fileCount, 2);
    EXPECT_EQ(system->totalBytes, 30u);
    EXPECT_EQ(system->selectedCount, 2);
    EXPECT_EQ(system->lastDate, QDate(2024, 1, 2));
    EXPECT_EQ(set.lastDate(), QDate(2024, 1, 2));
    EXPECT_EQ(set.totalSize(), 30u);
    EXPECT_EQ(set.dates(), (QStringList{"2024-01-01", "2024-01-02"}));
}

TEST(LocalDataListing, ListsUnitsAndJobsInOrderWithoutUnsafeNamesOrLinks)
{
    QTemporaryDir dir;
    const QString data = dir.path() + QStringLiteral("/data");
    QString error;
    ASSERT_TRUE(buildListing(data, &error)) << error.toStdString();
    QStringList serials;
    QString description7;
    for (const auto &system : LocalDataListing::listSystems(data)) {
        serials.append(system.serial);
        if (system.serial == QLatin1String("7"))
            description7 = system.description;
    }
    // "sn_5" comes last because its lower-case prefix is compared as text. "SN_a:b" is missing for
    // its name, "SN_8" because it has no jobs and "notaunit" because it lacks the prefix.
    EXPECT_EQ(serials, (QStringList{"7", "9", "9a", "10", "5"}));
    EXPECT_EQ(description7, QStringLiteral("Rig 7 north"));
    // The fixture writes no systemInfo.txt for this unit, so the fallback text is expected.
    EXPECT_EQ(LocalDataListing::systemDescription(data + QStringLiteral("/SN_9"), QStringLiteral("9")),
              QStringLiteral("System 9"));

    QStringList jobs;
    for (const auto &job : LocalDataListing::listJobs(data + QStringLiteral("/SN_7")))
        jobs.append(job.name + (job.archived ? QStringLiteral("(zip %1)").arg(job.size) : QString()));
    // Upper-case letters sort before lower-case ones, and the archive stands under its job name
    // "X", not under its file name.
    EXPECT_EQ(jobs, (QStringList{"Default", "X(zip 3000)", "wellB"}));
    // The four are "Default", "wellB", "properties" and the archive; listJobs leaves "properties"
    // out and so shows three.
    EXPECT_EQ(LocalDataListing::countJobs(data + QStringLiteral("/SN_7")),
              4); // properties counts, the link does not
    EXPECT_EQ(LocalDataListing::countJobs(data + QStringLiteral("/SN_8")), 0);

    EXPECT_TRUE(LocalDataListing::serialFolder(data, QStringLiteral("../x")).isEmpty());
    EXPECT_TRUE(LocalDataListing::jobFolder(data, QStringLiteral("7"), QStringLiteral("..")).isEmpty());
    EXPECT_EQ(LocalDataListing::jobFolder(data, QStringLiteral("7"), QStringLiteral("wellB")),
              QDir::cleanPath(data) + QStringLiteral("/SN_7/wellB"));
}

TEST(LocalDataListing, SerialFoldersSortByTheirNumber)
{
    // "SN_" and "SN_0" both count as number 0 and are ordered by their text, and "SN_x" is 0 too
    // and so precedes "SN_1". Leading zeros do not matter, as 99 is below 100. The twenty nines
    // would overflow a 64-bit number if they were not capped, and could then sort before 1.
    struct Case {
        const char *a, *b;
        bool less;
    } cases[] = {
        {"SN_9", "SN_10", true},     {"SN_10", "SN_9", false},
        {"SN_9", "SN_9a", true},     {"SN_9a", "SN_10", true},
        {"SN_", "SN_0", true},       {"SN_x", "SN_1", true},
        {"SN_99", "sn_5", true},     {"sn_5", "SN_1", false},
        {"SN_0099", "SN_100", true}, {"SN_99999999999999999999", "SN_1", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(LocalDataListing::serialFolderLessThan(QString::fromUtf8(c.a), QString::fromUtf8(c.b)),
                  c.less)
            << c.a << " < " << c.b;
}

TEST(JobMaintenance, DeletingSelectedDataRemovesExactlyTheOraclesFilesAndTheFoldersItEmpties)
{
    QTemporaryDir dir;
    const QString data = dir.path() + QStringLiteral("/data");
    JobTreeSpec spec;
    spec.firstDay = QDate(2024, 2, 1);
    spec.days = 60;
    spec.secondsPerDay = 1200;
    QString error;
    ASSERT_TRUE(addJob(spec, data, QStringLiteral("42"), &error)) << error.toStdString();
    const QString serial = data + QStringLiteral("/SN_42");
    const QString job = serial + QStringLiteral("/wellA");
    // The canary has the path of a selected gauge file but lies outside the unit, with a link to
    // it in a day folder of the range. It must survive, and so must the link.
    writeFile(dir.path() + QStringLiteral("/canary/gauges/2024-02-12/slt1_adr1/calcData.gdf"), "canary");
    ASSERT_TRUE(QFile::link(dir.path() + QStringLiteral("/canary"),
                            job + QStringLiteral("/gauges/2024-02-12/canary")));
    // Type 256 is not selected, so this file keeps its source folder and day folder in place
    // although the calcData beside it goes.
    writeFile(job + QStringLiteral("/gauges/2024-02-13/slt1_adr1/keep.bin"), "misc stays");

    const QList<int> types{1, 2, 16, 128};
    const Oracle oracle = runOracle(job, types, QStringLiteral("2024-02-10"), QStringLiteral("2024-02-20"));
    ASSERT_TRUE(oracle.ok);
    // Makes sure that the range selects a good number of files; with an empty selection the
    // comparisons below would prove nothing.
    ASSERT_GT(oracle.selected.size(), 40);
    const QStringList before = filesBelow(job);

    DataFileJobSet set(job);
    scan(set);
    set.selectFiles(QDate(2024, 2, 10), QDate(2024, 2, 20), types);
    const QStringList removed = JobMaintenance::deleteSelectedFiles(set, serial);
    EXPECT_EQ(removed.size(), oracle.selected.size());

    // The expected rest is worked out from the snapshot and the oracle alone, so a file too many
    // and a file too few both show as a difference.
    QStringList expected = before;
    for (const QString &path : oracle.selected)
        expected.removeAll(path);
    EXPECT_EQ(filesBelow(job), expected);
    EXPECT_EQ(readAll(dir.path() + QStringLiteral("/canary/gauges/2024-02-12/slt1_adr1/calcData.gdf")),
              "canary");
    EXPECT_TRUE(QFileInfo(job + QStringLiteral("/gauges/2024-02-12/canary")).isSymLink());
    // A day whose files all went is gone; days with other files stay.
    EXPECT_FALSE(QFileInfo::exists(job + QStringLiteral("/system/2024-02-15")));
    EXPECT_TRUE(QFileInfo::exists(job + QStringLiteral("/system/2024-02-21")));
    // rawData is type 4, which was not selected, so the gauge days of the range stay while the
    // system days, left with no file, go.
    EXPECT_TRUE(QFileInfo::exists(job + QStringLiteral("/gauges/2024-02-15/slt1_adr1/rawData.gdf")));
    EXPECT_TRUE(QFileInfo::exists(job + QStringLiteral("/gauges/2024-02-13/slt1_adr1/keep.bin")));
    // No folder may be left empty at any level, which covers the parents of removed folders too.
    for (const QString &folder : foldersBelow(job))
        EXPECT_FALSE(QDir(job + QLatin1Char('/') + folder).isEmpty()) << folder.toStdString();
    // The set's total after the removals must equal the sizes still on disk. Files that classify
    // does not record, and paths that start with a dot, are left out of the sum.
    EXPECT_EQ(set.totalSize(), [&] {
        quint64 total = 0;
        for (const QString &path : filesBelow(job)) {
            if (!DataFileJobSet::classify(path).recorded || path.startsWith(QLatin1Char('.')))
                continue;
            total += quint64(QFileInfo(job + QLatin1Char('/') + path).size());
        }
        return total;
    }());
}

TEST(JobMaintenance, DeletingAJobRemovesTheFolderOrTheArchiveAndNothingBeyond)
{
    QTemporaryDir dir;
    const QString data = dir.path() + QStringLiteral("/data");
    QString error;
    ASSERT_TRUE(buildListing(data, &error)) << error.toStdString();
    const QString sn7 = data + QStringLiteral("/SN_7");
    // Taken before any deletion. The job "wellB" holds two links to this folder, one at its top
    // and one inside a gauge day.
    const QStringList canary = filesBelow(dir.path() + QStringLiteral("/canary"));
    ASSERT_FALSE(canary.isEmpty());

    EXPECT_TRUE(JobMaintenance::deleteJob(sn7, QStringLiteral("wellB"), false, &error));
    EXPECT_FALSE(QFileInfo::exists(sn7 + QStringLiteral("/wellB")));
    EXPECT_EQ(filesBelow(dir.path() + QStringLiteral("/canary")), canary);
    EXPECT_TRUE(JobMaintenance::deleteJob(sn7, QStringLiteral("X"), true, &error));
    EXPECT_FALSE(QFileInfo::exists(sn7 + QStringLiteral("/Archive_X.zip")));
    EXPECT_TRUE(QFileInfo(sn7 + QStringLiteral("/Default")).isDir());
    // A job that is a link: the link goes, its target stays.
    EXPECT_TRUE(JobMaintenance::deleteJob(sn7, QStringLiteral("linkjob"), false, &error));
    EXPECT_FALSE(QFileInfo(sn7 + QStringLiteral("/linkjob")).isSymLink());
    EXPECT_EQ(filesBelow(dir.path() + QStringLiteral("/canary")), canary);
    // The first three cannot name a job folder, and the last is a proper name with nothing behind
    // it. Each must fail without touching the unit; an accepted ".." would reach the data folder
    // itself.
    for (const char *bad : {"..", "", "a/b", "nothere"})
        EXPECT_FALSE(JobMaintenance::deleteJob(sn7, QString::fromUtf8(bad), false, &error)) << bad;
    EXPECT_EQ(error, QStringLiteral("Failed to delete the job."));
    EXPECT_TRUE(QFileInfo(sn7 + QStringLiteral("/Default")).isDir());
    // QDir::Hidden is needed for the dot names to show. An entry left here would be a job that was
    // renamed for deletion and never finished.
    EXPECT_TRUE(
        QDir(sn7).entryList({QStringLiteral(".deleting-*")}, QDir::AllEntries | QDir::Hidden).isEmpty());
}

TEST(JobMaintenance, AJobThatCannotBeRemovedComesBackUnderItsName)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root removes files from read-only folders";
    QTemporaryDir dir;
    const QString serial = dir.path() + QStringLiteral("/SN_1");
    writeFile(serial + QStringLiteral("/job/locked/a.gdf"), "a");
    // Without write permission on the folder its file cannot be unlinked, so the removal fails
    // after the job has already been renamed. The job must then be back under its own name with
    // the file in it.
    QFile::setPermissions(serial + QStringLiteral("/job/locked"),
                          QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    QString error;
    EXPECT_FALSE(JobMaintenance::deleteJob(serial, QStringLiteral("job"), false, &error));
    EXPECT_EQ(error, QStringLiteral("Failed to delete the job."));
    EXPECT_TRUE(QFileInfo::exists(serial + QStringLiteral("/job/locked/a.gdf")));
    // Write permission returns so that the temporary folder can be cleaned up.
    QFile::setPermissions(serial + QStringLiteral("/job/locked"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

TEST(JobMaintenance, CleaningDiagnosticsDropsCutCapturesOnRealBzip2Files)
{
    QTemporaryDir dir;
    const QString job = dir.path() + QStringLiteral("/SN_1/job");
    const QString diag = job + QStringLiteral("/diagnostics/2024-03-31");
    writeFile(diag + QStringLiteral("/empty.rec"), QByteArray());
    writeFile(diag + QStringLiteral("/full.rec"), QByteArray(4000, 'x'));
    QProcess bzip2;
    // "-k" keeps the input files, so the empty capture exists both plain, with 0 bytes, and
    // compressed.
    bzip2.start(QStringLiteral("bzip2"), {QStringLiteral("-k"), diag + QStringLiteral("/empty.rec"),
                                          diag + QStringLiteral("/full.rec")});
    ASSERT_TRUE(bzip2.waitForFinished(30000) && bzip2.exitCode() == 0) << "bzip2 is needed";
    // Only the compressed form stays, from which the cut copy is made below.
    QFile::remove(diag + QStringLiteral("/full.rec"));
    // Even a compressed empty capture has 14 bytes, above the limit of 8, so a whole one is kept.
    ASSERT_EQ(QFileInfo(diag + QStringLiteral("/empty.rec.bz2")).size(), 14); // a whole empty capture
    QFile::copy(diag + QStringLiteral("/full.rec.bz2"), diag + QStringLiteral("/cut.rec.bz2"));
    // Exactly 8 bytes is the largest size that still counts as broken.
    QFile::resize(diag + QStringLiteral("/cut.rec.bz2"), 8);
    writeFile(job + QStringLiteral("/diagnostics/nextFailure.txt"), "3");
    // The name only ends in "nextDiagnostic.txt" and is removed as well, so the match is on the
    // end of the name.
    writeFile(job + QStringLiteral("/diagnostics/xnextDiagnostic.txt"), "4");
    writeFile(job + QStringLiteral("/diagnostics/NEXTFAILURE.TXT"), "case matters");
    // Empty, yet expected to stay: the ending ".rec" is matched with its case.
    writeFile(job + QStringLiteral("/diagnostics/big.REC"), "");
    QDir().mkpath(job + QStringLiteral("/diagnostics/2024-04-01"));
    QDir().mkpath(job + QStringLiteral("/gauges/2024-04-01/slt1_adr1"));
    writeFile(dir.path() + QStringLiteral("/outside/nextFailure.txt"), "outside");
    QFile::link(dir.path() + QStringLiteral("/outside"), job + QStringLiteral("/diagnostics/link"));

    EXPECT_EQ(JobMaintenance::cleanDiagnostics(job), 4); // empty.rec, cut.rec.bz2 and the two "next" files
    EXPECT_FALSE(QFileInfo::exists(diag + QStringLiteral("/empty.rec")));
    EXPECT_TRUE(QFileInfo::exists(diag + QStringLiteral("/empty.rec.bz2")));
    EXPECT_TRUE(QFileInfo::exists(diag + QStringLiteral("/full.rec.bz2")));
    EXPECT_FALSE(QFileInfo::exists(diag + QStringLiteral("/cut.rec.bz2")));
    EXPECT_FALSE(QFileInfo::exists(job + QStringLiteral("/diagnostics/nextFailure.txt")));
    EXPECT_FALSE(QFileInfo::exists(job + QStringLiteral("/diagnostics/xnextDiagnostic.txt")));
    EXPECT_TRUE(QFileInfo::exists(job + QStringLiteral("/diagnostics/NEXTFAILURE.TXT")));
    EXPECT_TRUE(QFileInfo::exists(job + QStringLiteral("/diagnostics/big.REC")));
    EXPECT_FALSE(QFileInfo::exists(job + QStringLiteral("/diagnostics/2024-04-01")));
    // This folder held nothing but empty subfolders. It can go only if the deepest is removed
    // first and each parent is looked at after its children.
    EXPECT_FALSE(QFileInfo::exists(job + QStringLiteral("/gauges")));
    EXPECT_TRUE(QFileInfo::exists(dir.path() + QStringLiteral("/outside/nextFailure.txt")));

    // A job folder holding one 0-byte capture: counted, and the folder stays though empty.
    const QString lone = dir.path() + QStringLiteral("/SN_1/lone");
    writeFile(lone + QStringLiteral("/x.rec"), QByteArray());
    // Only files are counted: the empty subfolder removed further down adds nothing to the result.
    EXPECT_EQ(JobMaintenance::cleanDiagnostics(lone), 1);
    EXPECT_TRUE(QFileInfo(lone).isDir());
    // Nothing to clean: an empty subfolder goes, the job folder stays.
    QDir().mkpath(lone + QStringLiteral("/empty"));
    EXPECT_EQ(JobMaintenance::cleanDiagnostics(lone), 0);
    EXPECT_FALSE(QFileInfo::exists(lone + QStringLiteral("/empty")));
    EXPECT_TRUE(QFileInfo(lone).isDir());
}

namespace
{
// Runs the independent placement over the day files of one month file, in day order.
QByteArray placement(int defaultType, const QStringList &dayFiles, const QString &scratch)
{
    const QString out = scratch + QStringLiteral("/placed.gdt");
    // Calls share one scratch folder. Removing the last output first means that a script which
    // wrote nothing cannot pass off an earlier result as its own.
    QFile::remove(out);
    QProcess python;
    QStringList args{QStringLiteral(THUMBNAIL_PLACEMENT), QString::number(defaultType), out};
    args += dayFiles;
    python.start(QStringLiteral("python3"), args);
    // A failure comes back as readable text, so the comparison fails and shows the script's own
    // message.
    if (!python.waitForFinished(60000) || python.exitCode() != 0)
        return QByteArray("<placement failed: ") + python.readAllStandardError() + '>';
    return readAll(out);
}

// The day files of kind and source in the days' month, shaped "<day>/<source>/<file>".
QStringList dayFilesOf(const QString &job, const QString &kind, const QString &dayFile, const QString &month,
                       const QString &source, const QStringList &days, const QString &scratch)
{
    // The result keeps the order of days, which matters because the placement adds the files in
    // the order given. Days of another month and days without the file are left out.
    QStringList files;
    for (const QString &day : days) {
        if (!day.startsWith(month))
            continue;
        if (source.isEmpty()) {
            const QString path = job + QStringLiteral("/system/") + day + QLatin1Char('/') + dayFile;
            const QString shaped = scratch + QLatin1Char('/') + day + QStringLiteral("/system/") + dayFile;
            if (QFileInfo::exists(path) &&
                (QFileInfo::exists(shaped) ||
                 (QDir().mkpath(QFileInfo(shaped).path()) && QFile::copy(path, shaped))))
                files.append(shaped);
        } else {
            const QString path = job + QLatin1Char('/') + kind + QLatin1Char('/') + day + QLatin1Char('/') +
                                 source + QLatin1Char('/') + dayFile;
            if (QFileInfo::exists(path))
                files.append(path);
        }
    }
    return files;
}
} // namespace

TEST(JobMaintenance, UpdatingThumbnailsBuildsTheMonthFilesOfTheIndependentPlacement)
{
    QTemporaryDir dir;
    const QString data = dir.path() + QStringLiteral("/data");
    JobTreeSpec spec;
    // Six days from March 29 reach April 3. The run below covers March 30 to April 2, which leaves
    // one day with data outside at each end and crosses a month boundary.
    spec.firstDay = QDate(2024, 3, 29);
    spec.days = 6;
    spec.secondsPerDay = 7200;
    spec.thumbnails = false; // the job as a unit without thumbnails leaves it
    QString error;
    ASSERT_TRUE(addJob(spec, data, QStringLiteral("3"), &error)) << error.toStdString();
    const QString serial = data + QStringLiteral("/SN_3");
    const QString job = serial + QStringLiteral("/wellA");
    // An older month file outside the range stays as it is.
    writeFile(job + QStringLiteral("/gauges/thumbnails/2024-02-slt1_adr1.gdt"), "february");

    JobMaintenance::ThumbnailRebuild rebuild(serial, QStringLiteral("wellA"));
    int afterDay = 0;
    // The callback must come once for each of the four days.
    rebuild.setAfterDay([&] { ++afterDay; });
    ASSERT_TRUE(rebuild.run(QDate(2024, 3, 30), QDate(2024, 4, 2), &error)) << error.toStdString();
    const QStringList days{"2024-03-30", "2024-03-31", "2024-04-01", "2024-04-02"};
    EXPECT_EQ(rebuild.days(), days);
    EXPECT_EQ(afterDay, 4);
    EXPECT_EQ(readAll(job + QStringLiteral("/gauges/thumbnails/2024-02-slt1_adr1.gdt")), "february");

    const QString scratch = dir.path() + QStringLiteral("/scratch");
    QDir().mkpath(scratch);
    struct Expect {
        const char *kind, *dayFile, *source;
        int defaultType;
    } expects[] = {
        {"gauges", "calcData.gdf", "slt1_adr1", 5}, {"gauges", "calcData.gdf", "slt1_adr2", 5},
        {"gaugecards", "rawData.gdf", "slt1", 90},  {"inputs", "rawData.gdf", "slt9", 100},
        {"system", "systemData.gdf", "", 255},
    };
    int compared = 0;
    for (const Expect &e : expects) {
        // Each source has data on both sides of the month boundary: two days of the range in March
        // and two in April.
        for (const QString &month : {QStringLiteral("2024-03"), QStringLiteral("2024-04")}) {
            const QString source = QString::fromUtf8(e.source);
            const QString name = source.isEmpty()
                                     ? month + QStringLiteral(".gdt")
                                     : month + QLatin1Char('-') + source + QStringLiteral(".gdt");
            const QString built =
                job + QLatin1Char('/') + QLatin1String(e.kind) + QStringLiteral("/thumbnails/") + name;
            const QStringList files = dayFilesOf(job, QLatin1String(e.kind), QLatin1String(e.dayFile), month,
                                                 source, days, scratch);
            // With no day files there would be nothing to place, and the comparison would be
            // without meaning.
            ASSERT_FALSE(files.isEmpty()) << built.toStdString();
            SCOPED_TRACE(built.toStdString());
            // Compared byte by byte. The placement sees only days of the range, so a record taken
            // from March 29 or April 3 would make the files differ.
            EXPECT_EQ(readAll(built), placement(e.defaultType, files, scratch));
            ++compared;
        }
    }
    // Five sources in two months; the count shows that no pair was passed over.
    EXPECT_EQ(compared, 10);
    // March 29 and April 3 lie outside the range: their records are in no month file.
    EXPECT_TRUE(
        QDir(serial).entryList({QStringLiteral(".thumbnails-*")}, QDir::AllEntries | QDir::Hidden).isEmpty());

    // Start after end: the start day alone.
    ASSERT_TRUE(rebuild.run(QDate(2024, 4, 3), QDate(2024, 4, 1), &error));
    EXPECT_EQ(rebuild.days(), QStringList{QStringLiteral("2024-04-03")});
    // An invalid first day is refused, unlike a range that runs backwards.
    EXPECT_FALSE(rebuild.run(QDate(), QDate(2024, 4, 1), &error));
    EXPECT_EQ(error, QStringLiteral("Failed to update thumbnails."));
}

// A month file the builder cannot read (empty, cut in its header) is built anew from every
// day of its month; one that no day file can build is named and left as it was.
TEST(JobMaintenance, UnreadableMonthThumbnailsAreRebuiltFromTheirDaysOrNamed)
{
    QTemporaryDir dir;
    const QString data = dir.path() + QStringLiteral("/data");
    JobTreeSpec spec;
    // Four days from March 29 to April 1. The run covers the last two, so for March only the 31st
    // is in the range, and the records of the 29th and 30th can come only from the rebuild of an
    // unreadable file.
    spec.firstDay = QDate(2024, 3, 29);
    spec.days = 4;
    spec.secondsPerDay = 7200;
    spec.thumbnails = false;
    QString error;
    ASSERT_TRUE(addJob(spec, data, QStringLiteral("3"), &error)) << error.toStdString();
    const QString serial = data + QStringLiteral("/SN_3");
    const QString job = serial + QStringLiteral("/wellA");
    const QString gaugeMonth = job + QStringLiteral("/gauges/thumbnails/2024-03-slt1_adr1.gdt");
    const QString systemMonth = job + QStringLiteral("/system/thumbnails/2024-03.gdt");
    const QString orphan = job + QStringLiteral("/gaugecards/thumbnails/2024-03-slt7.gdt");
    writeFile(gaugeMonth, "");
    writeFile(systemMonth, QByteArray(60, '\x01')); // shorter than any header
    writeFile(orphan, "");                          // no day file of slt7 anywhere

    JobMaintenance::ThumbnailRebuild rebuild(serial, QStringLiteral("wellA"));
    ASSERT_TRUE(rebuild.run(QDate(2024, 3, 31), QDate(2024, 4, 1), &error)) << error.toStdString();
    // The two other damaged files have day files in March and so are not named. The run still
    // succeeds, as a file that cannot be rebuilt is no failure.
    EXPECT_EQ(rebuild.unrebuilt(), QStringList{QStringLiteral("gaugecards/thumbnails/2024-03-slt7.gdt")});
    EXPECT_EQ(readAll(orphan), QByteArray());

    const QString scratch = dir.path() + QStringLiteral("/scratch");
    QDir().mkpath(scratch);
    // The range's day first, then the month's other days, as the rebuild adds them.
    const QStringList marchDays{"2024-03-31", "2024-03-29", "2024-03-30"};
    const QStringList gaugeDays =
        dayFilesOf(job, QStringLiteral("gauges"), QStringLiteral("calcData.gdf"), QStringLiteral("2024-03"),
                   QStringLiteral("slt1_adr1"), marchDays, scratch);
    // Three files prove that the days outside the range are part of the expected bytes.
    ASSERT_EQ(gaugeDays.size(), 3);
    EXPECT_EQ(readAll(gaugeMonth), placement(5, gaugeDays, scratch));
    const QStringList systemDays = dayFilesOf(job, QStringLiteral("system"), QStringLiteral("systemData.gdf"),
                                              QStringLiteral("2024-03"), QString(), marchDays, scratch);
    ASSERT_EQ(systemDays.size(), 3);
    EXPECT_EQ(readAll(systemMonth), placement(255, systemDays, scratch));
    // A readable month file of the same month gains only the range's day.
    const QStringList otherGauge =
        dayFilesOf(job, QStringLiteral("gauges"), QStringLiteral("calcData.gdf"), QStringLiteral("2024-03"),
                   QStringLiteral("slt1_adr2"), {QStringLiteral("2024-03-31")}, scratch);
    ASSERT_EQ(otherGauge.size(), 1);
    // The tree was written without thumbnails, so this file did not exist before the run. A month
    // file that is merely absent is started from the range's day and not filled from the rest of
    // the month.
    EXPECT_EQ(readAll(job + QStringLiteral("/gauges/thumbnails/2024-03-slt1_adr2.gdt")),
              placement(5, otherGauge, scratch));
    EXPECT_TRUE(
        QDir(serial).entryList({QStringLiteral(".thumbnails-*")}, QDir::AllEntries | QDir::Hidden).isEmpty());

    // Once rebuilt, a second run finds every file readable and names nothing.
    ASSERT_TRUE(rebuild.run(QDate(2024, 4, 1), QDate(2024, 4, 1), &error)) << error.toStdString();
    // This run covers April only. The empty March file of slt7 is still there, but it belongs to
    // no month of this run.
    EXPECT_EQ(rebuild.unrebuilt(), QStringList());
}

TEST(JobMaintenance, AFullDiskLeavesTheThumbnailsAsTheyWere)
{
    // The small disk is a mount of its own, and the test is skipped with the reason where mounting
    // is not possible.
    TmpfsMount disk;
    if (!disk.mount(6 * 1024 * 1024))
        GTEST_SKIP() << disk.reason().toStdString();
    const QString data = disk.path(QStringLiteral("/data"));
    JobTreeSpec spec;
    spec.firstDay = QDate(2024, 3, 30);
    spec.days = 3;
    spec.secondsPerDay = 3600;
    spec.extras = true;
    QString error;
    // The tree is written on the tmpfs itself (the move is a rename).
    ASSERT_TRUE(addJob(spec, data, QStringLiteral("3"), &error)) << error.toStdString();
    const QString serial = data + QStringLiteral("/SN_3");
    const QString job = serial + QStringLiteral("/wellA");
    JobMaintenance::ThumbnailRebuild rebuild(serial, QStringLiteral("wellA"));
    // A first run with room to spare makes the month files that the failing run must not harm.
    ASSERT_TRUE(rebuild.run(QDate(2024, 3, 30), QDate(2024, 3, 31), &error)) << error.toStdString();
    const QString march = job + QStringLiteral("/gauges/thumbnails/2024-03-slt1_adr1.gdt");
    const QByteArray before = readAll(march);
    // A file of real size is needed here, since a missing or tiny one would say little about
    // whether its bytes were kept.
    ASSERT_GT(before.size(), 1000);
    QStringList thumbnailsBefore = filesBelow(job);

    // Leaves too little room for the staged month files, so the failure comes while they are
    // written and before any original is replaced.
    ASSERT_TRUE(disk.fillLeaving(4096));
    // The range now includes April 1, so this run would also add month files that did not exist;
    // the unchanged file list below shows that none appeared.
    EXPECT_FALSE(rebuild.run(QDate(2024, 3, 30), QDate(2024, 4, 1), &error));
    // The fixed sentence is 28 characters long; only this start is compared, so the message may go
    // on after it.
    EXPECT_EQ(error.left(28), QStringLiteral("Failed to update thumbnails."));
    EXPECT_EQ(readAll(march), before);
    EXPECT_EQ(filesBelow(job), thumbnailsBefore);
    EXPECT_TRUE(
        QDir(serial).entryList({QStringLiteral(".thumbnails-*")}, QDir::AllEntries | QDir::Hidden).isEmpty());
}

// A readable day file started again on purpose and a template saved over its old copy, on a
// disk with no room left: both answer false and the old bytes stay under their names.
TEST(DataManageFullDisk, ARewrittenDataFileAndASavedTemplateKeepTheirOldBytes)
{
    TmpfsMount disk;
    if (!disk.mount(1024 * 1024))
        GTEST_SKIP() << disk.reason().toStdString();
    const QString dayFile = disk.path(QStringLiteral("/calcData.gdf"));
    {
        // The block ends the writer's life before the bytes are read, so dayBefore is the finished
        // file.
        DataFile file(QStringLiteral("test"));
        ASSERT_TRUE(file.create(dayFile));
        ASSERT_GE(file.addRecordType(QStringLiteral("gauge"), 20), 0);
        ASSERT_TRUE(file.writeHeader());
        ASSERT_TRUE(file.addRecordTimestamp(1700000000));
        ASSERT_TRUE(file.close());
    }
    const QString templateFile = disk.path(QStringLiteral("/gauges.gdft"));
    DataFileTemplate oldTemplate(QStringLiteral("gauges"));
    ASSERT_TRUE(oldTemplate.addRecordType(QStringLiteral("gauge"), 20));
    ASSERT_TRUE(oldTemplate.save(templateFile));
    const QByteArray dayBefore = readAll(dayFile);
    const QByteArray templateBefore = readAll(templateFile);
    ASSERT_GT(dayBefore.size(), 0);
    ASSERT_GT(templateBefore.size(), 0);

    // No room at all is left, so writing a new copy of either file must fail.
    ASSERT_TRUE(disk.fillLeaving(0));
    DataFile again(QStringLiteral("test"));
    // The name already holds a readable file. create has to fail without first emptying it, which
    // opening it for truncation would do even on a full disk.
    EXPECT_FALSE(again.create(dayFile));
    DataFileTemplate newTemplate(QStringLiteral("gauges-with-a-longer-name"));
    // Forty types against one, and a longer name, make the new template larger than the old, so it
    // would not fit into the space the old one takes.
    for (int id = 20; id < 60; ++id)
        ASSERT_TRUE(newTemplate.addRecordType(QStringLiteral("type%1").arg(id), quint8(id)));
    EXPECT_FALSE(newTemplate.save(templateFile));

    EXPECT_EQ(readAll(dayFile), dayBefore);
    EXPECT_EQ(readAll(templateFile), templateBefore);
    // The failed attempts must not leave their staged copies on the disk either.
    EXPECT_EQ(QDir(disk.path()).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral("staged")),
              QStringList());
}
