// File listings in a temporary unit root: lines against find, order, links and special
// files, the temporary name and rename, progress reports and user-listing removal.
#include "FileHashManager.h"

#include "Clock.h"
#include "LogSink.h"

#include <gtest/gtest.h>

#include <ostream>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdlib>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

// Joins label and text into one line, the form in which the tests compare whole messages.
class ListingLog : public LogSink
{
public:
    void log(const QString &label, const QString &text) override
    {
        lines << label + QLatin1String(": ") + text;
    }
    QStringList lines;
};

// Keeps copies of the reports, so they can be examined after the listing call has returned.
class CollectingReporter : public FileListingReporter
{
public:
    void update(const FileListingProgress &progress) override { reports.push_back(progress); }
    std::vector<FileListingProgress> reports;
};

// A clock whose ticks move 600 ms every time they are read.
class SteppingClock : public ManualClock
{
public:
    // Moves first and then answers, so the reads give 600, 1200, 1800. The method is const, which
    // is why the counter has to be mutable.
    qint64 ticks() const override { return step += 600; }
    mutable qint64 step = 0;
};

// Each test gets its own temporary unit root with the folder of Job1 in it. The tests build files
// below it, call generateFileListing with unit paths and read the written listing back.
class FileListing : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        setenv("SCADA_ROOT", QFile::encodeName(root.path()).constData(), 1);
        // The listing is written into the job's folder below "/root/data", which must exist
        // beforehand; the JobFolderMissing case shows the call failing without it.
        makeFolder("/root/data/Job1");
    }
    void TearDown() override { unsetenv("SCADA_ROOT"); }

    // Turns a unit path into the real place on disk. The helpers and direct file checks need it,
    // while generateFileListing takes and answers unit paths.
    QString machine(const QString &unitPath) const { return root.path() + unitPath; }

    void makeFolder(const QString &unitPath) const { ASSERT_TRUE(QDir().mkpath(machine(unitPath))); }

    // The size matters because it is the first field of a listing line. The folder must already
    // exist, since opening a file does not create it.
    void makeFile(const QString &unitPath, int size) const
    {
        QFile file(machine(unitPath));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(size, 'd'));
    }

    QByteArray read(const QString &unitPath) const
    {
        QFile file(machine(unitPath));
        // The marker keeps a missing file apart from an empty one, so a check for an empty listing
        // cannot pass when nothing was written.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    QStringList findLines(const QString &unitFolder) const
    {
        QProcess find;
        // The build must define UNITDATA_TEST_DIR as a string literal for this joining to compile.
        // The script gets the real folder as well as the unit folder, because the lines it gives
        // are compared with ones that hold unit paths.
        find.start(QStringLiteral(UNITDATA_TEST_DIR "/listings/find_listing.sh"),
                   {machine(unitFolder), unitFolder});
        EXPECT_TRUE(find.waitForFinished(60000));
        EXPECT_EQ(find.exitCode(), 0) << find.readAllStandardError().toStdString();
        return QString::fromLatin1(find.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    QTemporaryDir root;
    ListingLog log;
    ManualClock clock;
};

TEST_F(FileListing, LinesMatchFindAndLeaveOutHiddenLinksAndSpecialFiles)
{
    makeFolder("/mmc/Job1/gauges/2026-01-01/slt1_adr2");
    makeFolder("/mmc/Job1/system/2026-01-01");
    makeFolder("/mmc/Job1/empty");
    makeFolder("/mmc/Job1/.hiddenfolder");
    makeFile("/mmc/Job1/gauges/2026-01-01/slt1_adr2/calcData.gdf", 1234);
    makeFile("/mmc/Job1/gauges/2026-01-01/slt1_adr2/rawData.gdf", 0);
    makeFile("/mmc/Job1/system/2026-01-01/systemData.gdf", 99);
    makeFile("/mmc/Job1/notes, with comma.txt", 7);
    makeFile("/mmc/Job1/.hidden", 3);
    makeFile("/mmc/Job1/.hiddenfolder/inside.gdf", 3);
    makeFolder("/outside");
    makeFile("/outside/secret.gdf", 5);
    ASSERT_EQ(symlink(QFile::encodeName(machine("/outside")).constData(),
                      QFile::encodeName(machine("/mmc/Job1/linkedfolder")).constData()),
              0);
    ASSERT_EQ(symlink(QFile::encodeName(machine("/outside/secret.gdf")).constData(),
                      QFile::encodeName(machine("/mmc/Job1/linkedfile.gdf")).constData()),
              0);
    // Opening a pipe for reading waits until a writer comes, so a listing that tried to read this
    // one would hang instead of finishing.
    ASSERT_EQ(mkfifo(QFile::encodeName(machine("/mmc/Job1/pipe")).constData(), 0600), 0);

    const QString listing = FileHashManager::generateFileListing(
        QStringLiteral("Job1"), QStringLiteral("/mmc/Job1"), -1, -1, {log, clock});
    // The name is ".files." followed by the folder with its slashes turned into dots: "/mmc/Job1"
    // gives ".mmc.Job1", hence the two dots in a row.
    EXPECT_EQ(listing, QStringLiteral("/root/data/Job1/.files..mmc.Job1"));

    QStringList lines = QString::fromLatin1(read(listing)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The four are calcData.gdf, the zero-byte rawData.gdf, systemData.gdf and the notes file with
    // a comma in its name. The empty folder adds no line.
    EXPECT_EQ(lines.size(), 4);
    // The listing has its own order, files before folders, so it is sorted here. The lines from
    // the script are taken as they come and must already be in this order.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, findLines(QStringLiteral("/mmc/Job1")));
    EXPECT_FALSE(read(listing).contains("secret"));
    EXPECT_FALSE(QFile::exists(machine("/root/data/Job1/.files.temp..mmc.Job1")));
    // Only the start is compared because the rest of the message depends on the time taken.
    EXPECT_TRUE(
        log.lines.last().startsWith(QStringLiteral("FileHashManager: generateFileListing complete in ")));
}

TEST_F(FileListing, LinksToFilesInsideTheAreasAreListedAsFilesAndFoldersBehindLinksNever)
{
    makeFolder("/mmc/Job1/day");
    makeFile("/mmc/Job1/day/real.gdf", 11);
    makeFolder("/outside/deeper");
    makeFile("/outside/deeper/secret.gdf", 5);
    // A failing ASSERT leaves just this lambda, not the test. Both ends get the unit root, so the
    // links are absolute.
    auto link = [&](const char *target, const char *at) {
        ASSERT_EQ(symlink(QFile::encodeName(machine(QString::fromLatin1(target))).constData(),
                          QFile::encodeName(machine(QString::fromLatin1(at))).constData()),
                  0);
    };
    link("/mmc/Job1/day/real.gdf", "/root/data/Job1/alias.gdf");
    link("/mmc/Job1/day", "/root/data/Job1/dayfolder");
    link("/outside", "/root/data/Job1/escape");

    const QString listing = FileHashManager::generateFileListing(
        QStringLiteral("Job1"), QStringLiteral("/root/data/Job1"), -1, -1, {log, clock});
    ASSERT_FALSE(listing.isEmpty());
    const QByteArray text = read(listing);
    // 11 is the size of real.gdf: the line carries the size of the target, but the path of the
    // link itself.
    EXPECT_TRUE(text.contains("11,")) << text.constData();
    EXPECT_TRUE(text.contains(",/root/data/Job1/alias.gdf\n")) << text.constData();
    EXPECT_FALSE(text.contains("dayfolder")) << text.constData();
    EXPECT_FALSE(text.contains("escape")) << text.constData();

    // A folder named through a link that leads out of the areas is not listed at all.
    const char *refused[] = {"/root/data/Job1/escape", "/root/data/Job1/escape/deeper"};
    // The first folder is the link, the second a real folder reached through it, so a check of the
    // last path segment alone would miss the second.
    for (const char *folder : refused) {
        log.lines.clear();
        EXPECT_TRUE(FileHashManager::generateFileListing(QStringLiteral("Job1"), QString::fromLatin1(folder),
                                                         -1, -1, {log, clock})
                        .isEmpty())
            << folder;
    }
    EXPECT_FALSE(QFile::exists(machine("/root/data/Job1/.files..root.data.Job1.escape.deeper")));
}

TEST_F(FileListing, FilesComeBeforeFoldersEachByName)
{
    makeFolder("/mmc/J/a");
    makeFolder("/mmc/J/B");
    makeFile("/mmc/J/b.gdf", 10);
    makeFile("/mmc/J/A.gdf", 1);
    makeFile("/mmc/J/a/z.gdf", 2);
    makeFile("/mmc/J/B/y.gdf", 3);
    makeFile("/mmc/J/.hidden", 4);
    // SetUp makes the folder for Job1 only, and this listing is written for job "J".
    makeFolder("/root/data/J");
    const QString listing = FileHashManager::generateFileListing(
        QStringLiteral("J"), QStringLiteral("/mmc/J"), -1, -1, {log, clock});
    QStringList paths;
    // Size and one more field come before the path. section() from index 2 keeps the whole
    // remainder, so commas inside a name would survive.
    for (const QString &line :
         QString::fromLatin1(read(listing)).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        paths << line.section(QLatin1Char(','), 2);
    // Upper case sorts before lower case, so folder "B" comes before "a"; an order that ignores
    // case would swap y.gdf and z.gdf. The file b.gdf still precedes both folders.
    EXPECT_EQ(paths, (QStringList{QStringLiteral("/mmc/J/A.gdf"), QStringLiteral("/mmc/J/b.gdf"),
                                  QStringLiteral("/mmc/J/B/y.gdf"), QStringLiteral("/mmc/J/a/z.gdf")}));
    EXPECT_TRUE(read(listing).startsWith("1,"));
    EXPECT_TRUE(read(listing).endsWith("/mmc/J/a/z.gdf\n"));
}

TEST_F(FileListing, NamesAreWrittenInLatin1)
{
    makeFolder("/root/data/Job1/gauges");
    makeFile(QStringLiteral("/root/data/Job1/gauges/caf\u00e9.gdf"), 5);
    const QString listing = FileHashManager::generateFileListing(
        QStringLiteral("Job1"), QStringLiteral("/root/data/Job1/gauges"), -1, -1, {log, clock});
    EXPECT_EQ(listing, QStringLiteral("/root/data/Job1/.files..root.data.Job1.gauges"));
    // In Latin-1 the accented letter is the single byte E9, where UTF-8 would write the two bytes
    // C3 A9.
    EXPECT_TRUE(read(listing).endsWith(",/root/data/Job1/gauges/caf\xe9.gdf\n"));
}

TEST_F(FileListing, ANameWithALineBreakStaysOneEscapedLine)
{
    makeFolder("/root/data/Job1/gauges");
    // Line feed and carriage return become a backslash and a letter, and a backslash is doubled.
    // Without the doubling, a name holding a backslash and an "n" would look the same as one with
    // a real line break.
    const struct {
        const char *name;
        const char *listed;
    } cases[] = {
        {"plain.gdf", "plain.gdf"},
        {"two\nlines.gdf", "two\\nlines.gdf"},
        {"carriage\rreturn.gdf", "carriage\\rreturn.gdf"},
        {"back\\n slash.gdf", "back\\\\n slash.gdf"},
        {"\n", "\\n"},
    };
    for (const auto &c : cases)
        makeFile(QStringLiteral("/root/data/Job1/gauges/") + QString::fromLatin1(c.name), 3);
    const QString listing = FileHashManager::generateFileListing(
        QStringLiteral("Job1"), QStringLiteral("/root/data/Job1/gauges"), -1, -1, {log, clock});
    ASSERT_FALSE(listing.isEmpty());
    const QList<QByteArray> lines = read(listing).split('\n');
    // Five names give five lines, and splitting after the closing line break adds one empty
    // element, so 6 are expected. An unescaped line feed would raise the count.
    ASSERT_EQ(lines.size(), int(std::size(cases)) + 1); // the last line ends the file
    EXPECT_TRUE(lines.last().isEmpty());
    QList<QByteArray> paths;
    for (int i = 0; i + 1 < lines.size(); ++i) {
        const QList<QByteArray> fields = lines.at(i).split(',');
        // None of these names holds a comma, so a plain split gives exactly size, middle field and
        // path.
        ASSERT_EQ(fields.size(), 3) << lines.at(i).constData();
        EXPECT_EQ(fields.at(0), QByteArray("3"));
        EXPECT_FALSE(fields.at(2).contains('\r'));
        paths.append(fields.at(2));
    }
    for (const auto &c : cases)
        EXPECT_TRUE(paths.contains(QByteArray("/root/data/Job1/gauges/") + c.listed)) << c.listed;
}

TEST_F(FileListing, EmptyFolderGivesEmptyListingThatReplacesOldOne)
{
    makeFolder("/mmc/Job1");
    // An old listing of 50 bytes under the very name the call will use. Had it been kept or
    // appended to, the final comparison with empty content would fail.
    makeFile("/root/data/Job1/.files..mmc.Job1", 50);
    const QString listing = FileHashManager::generateFileListing(
        QStringLiteral("Job1"), QStringLiteral("/mmc/Job1"), -1, -1, {log, clock});
    ASSERT_FALSE(listing.isEmpty());
    EXPECT_EQ(read(listing), QByteArray());
}

// logLine is the text without the "FileHashManager: " label, which the test adds before comparing.
struct RefusedListing {
    const char *name;
    const char *job;
    const char *folder;
    const char *logLine;
};

// Shows the case by name in test output.
void PrintTo(const RefusedListing &c, std::ostream *os)
{
    *os << c.name;
}

// WithParamInterface adds the parameter to the existing fixture, so its unit root, Job1 folder and
// log are available here as well.
class FileListingRefused : public FileListing, public ::testing::WithParamInterface<RefusedListing>
{
};

TEST_P(FileListingRefused, AnswersEmptyAndWritesNothing)
{
    // The folder to list exists, so the cases with a bad job fail because of the job and not for
    // want of a source.
    makeFolder("/mmc/Job1");
    const RefusedListing c = GetParam();
    EXPECT_TRUE(FileHashManager::generateFileListing(QString::fromLatin1(c.job),
                                                     QString::fromLatin1(c.folder), -1, -1, {log, clock})
                    .isEmpty());
    // Listing names start with a dot, so without QDir::Hidden a leftover file, temporary or final,
    // would go unnoticed.
    EXPECT_EQ(
        QDir(machine("/root/data/Job1")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList());
    // Also shows that a missing job folder, such as Job2, is not created by the call.
    EXPECT_EQ(QDir(machine("/root/data")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("Job1")});
    ASSERT_FALSE(log.lines.isEmpty());
    EXPECT_EQ(log.lines.last(), QStringLiteral("FileHashManager: ") + QString::fromLatin1(c.logLine));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileListingRefused,
    ::testing::Values(RefusedListing{"MissingFolder", "Job1", "/mmc/Nope",
                                     "generateFileListing root \"/mmc/Nope\" does not exist!"},
                      RefusedListing{"JobClimbsOut", "..", "/mmc/Job1",
                                     "generateFileListing invalid job name \"..\""},
                      RefusedListing{"JobWithSlash", "Job1/../..", "/mmc/Job1",
                                     "generateFileListing invalid job name \"Job1/../..\""},
                      RefusedListing{"JobFolderMissing", "Job2", "/mmc/Job1",
                                     "generateFileListing failed to create listing file"}),
    [](const ::testing::TestParamInfo<RefusedListing> &info) { return std::string(info.param.name); });

TEST_F(FileListing, ProgressGoesToReporterForTopFolderOnly)
{
    makeFolder("/mmc/Job1/sub");
    for (int i = 0; i < 5; ++i)
        makeFile(QStringLiteral("/mmc/Job1/f%1.gdf").arg(i), i);
    for (int i = 0; i < 5; ++i)
        makeFile(QStringLiteral("/mmc/Job1/sub/g%1.gdf").arg(i), i);
    // Time passes at each read of this clock, which lets more than one report through. The later
    // calls use a clock that no one moves, and get exactly one.
    SteppingClock stepping;
    CollectingReporter reporter;
    const QString listing = FileHashManager::generateFileListing(
        QStringLiteral("Job1"), QStringLiteral("/mmc/Job1"), 321, 7, {log, stepping, &reporter});
    ASSERT_FALSE(listing.isEmpty());
    ASSERT_GE(reporter.reports.size(), 2u);
    const FileListingProgress &first = reporter.reports.front();
    EXPECT_EQ(first.pid, 321);
    EXPECT_EQ(first.id, 7);
    EXPECT_EQ(first.text, QStringLiteral("Creating file listings for card storage"));
    EXPECT_EQ(
        first.longText,
        QStringLiteral("Creating file listings for card storage : data availability may be out of date"));
    EXPECT_EQ(first.start, 0);
    // The total counts the entries directly in the top folder: five files and the folder "sub"
    // make 6. The five files inside "sub" are not added.
    EXPECT_EQ(first.end, 6);
    EXPECT_EQ(first.current, 0);
    EXPECT_EQ(first.timeout, 3600);
    int last = 0;
    // Progress may repeat a value but must not fall back, and the check after the loop makes sure
    // it moved at all.
    for (const FileListingProgress &report : reporter.reports) {
        EXPECT_EQ(report.end, 6); // sub-folders send nothing
        EXPECT_GE(report.current, last);
        last = report.current;
    }
    EXPECT_GT(last, 0);

    CollectingReporter other;
    FileHashManager::generateFileListing(QStringLiteral("Job1"), QStringLiteral("/mmc/Job1/sub"), 1, 2,
                                         {log, clock, &other});
    ASSERT_EQ(other.reports.size(), 1u);
    // The text depends on the area and not on the depth: a sub-folder of "/mmc" still counts as
    // card storage, while a folder below "/root/data" gets the general wording with its path.
    EXPECT_EQ(other.reports[0].text, QStringLiteral("Creating file listings for card storage"));

    makeFolder("/root/data/Job1/gauges");
    CollectingReporter internal;
    FileHashManager::generateFileListing(QStringLiteral("Job1"), QStringLiteral("/root/data/Job1/gauges"), 1,
                                         2, {log, clock, &internal});
    ASSERT_EQ(internal.reports.size(), 1u);
    EXPECT_EQ(internal.reports[0].text, QStringLiteral("Generating file list"));
    EXPECT_EQ(internal.reports[0].longText,
              QStringLiteral("Generating file listings for /root/data/Job1/gauges"));

    // With -1 for both pid and id nothing is reported, even though a reporter is passed.
    CollectingReporter none;
    FileHashManager::generateFileListing(QStringLiteral("Job1"), QStringLiteral("/mmc/Job1"), -1, -1,
                                         {log, clock, &none});
    EXPECT_TRUE(none.reports.empty());
}

// Of the six files, the listing of gauges, the temporary one and the card listing of Job2 go. The
// card listing of this job stays, as do files without the ".files." prefix.
TEST_F(FileListing, RemoveUserListingsKeepsCardListingOfJob)
{
    for (const char *name : {".files..mmc.Job1", ".files..root.data.Job1.gauges", ".files.temp..mmc.Job1",
                             ".files..mmc.Job2", "data.gdf", ".other"})
        makeFile(QStringLiteral("/root/data/Job1/") + QString::fromLatin1(name), 1);
    // A folder with the same prefix has to survive, since the removal concerns files only.
    makeFolder("/root/data/Job1/.files.folder");
    FileHashManager::removeUserFileListings(QStringLiteral("Job1"), QStringLiteral("/root/data/Job1"));
    EXPECT_EQ(QDir(machine("/root/data/Job1"))
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
              (QStringList{QStringLiteral(".files..mmc.Job1"), QStringLiteral(".files.folder"),
                           QStringLiteral(".other"), QStringLiteral("data.gdf")}));
    // There is nothing to compare here: the call just has to return normally for a folder that
    // does not exist.
    FileHashManager::removeUserFileListings(QStringLiteral("Job1"), QStringLiteral("/root/data/Missing"));
}

} // namespace
