// The post-update sequence in temporary unit roots: the steps the stored version selects,
// the run log, the build correction, the diagnostic capture clean-up, the thumbnail date
// list and the gauge ordering.
#include "UpdaterTask.h"

#include "TmpfsMount.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

using namespace Updater;

namespace
{

// Gives each test a unit root of its own: SCADA_ROOT points the program's unit paths into a
// temporary folder, and the console sink collects its lines in `lines`. The helpers take unit
// paths such as "/root/version.txt", while console lines are compared with unit paths as well, so
// no expected text depends on where the temporary folder lies.
class UpdaterRoot : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        // Set before a test constructs its UpdaterTask, so that the whole run, start-up included,
        // works inside the temporary root.
        qputenv("SCADA_ROOT", root.path().toLocal8Bit());
        for (const char *folder : {"/root/config", "/root/data", "/mmc"})
            QDir().mkpath(path(QLatin1String(folder)));
        setConsoleSink(&UpdaterRoot::catchLine, this);
    }
    void TearDown() override
    {
        // The sink holds a raw pointer to this fixture, which is destroyed after TearDown; a
        // console line written later would reach a dead object if the sink stayed set.
        setConsoleSink(nullptr, nullptr);
        qunsetenv("SCADA_ROOT");
    }

    // Static because ConsoleSink is a plain function pointer; the fixture travels through the
    // context argument that SetUp registered.
    static void catchLine(const QString &line, void *context)
    {
        static_cast<UpdaterRoot *>(context)->lines << line;
    }

    QString path(const QString &unitPath) const { return root.path() + unitPath; }
    // Creates the missing parent folders and replaces old content. The file is closed when the
    // helper returns, so the bytes are on disk before a run starts. A failed ASSERT here leaves
    // only this helper, not the calling test.
    void put(const QString &unitPath, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(path(unitPath)).absolutePath());
        QFile file(path(unitPath));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    // A missing file and an empty one both give an empty array; a test that must tell them apart
    // asks exists() too.
    QByteArray read(const QString &unitPath) const
    {
        QFile file(path(unitPath));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    bool exists(const QString &unitPath) const { return QFileInfo::exists(path(unitPath)); }

    // Runs the whole sequence; the steps it went through.
    QList<int> runAll()
    {
        UpdaterTask task;
        QList<int> steps;
        // The longest sequence takes five turns (start-up, three tasks, finish), so ten turns are
        // enough and a sequence that never ends fails instead of hanging.
        for (int turn = 0; turn < 10; ++turn) {
            // The step is noted after the turn, when currentTask() already names the next one.
            // Start-up therefore never appears, and 10000 is noted one turn before it runs: with
            // version 1.75 the first turn notes 10000 and the second returns true, which gives
            // {10000}.
            if (task.runSlice())
                return steps;
            steps << task.currentTask();
        }
        ADD_FAILURE() << "the sequence did not finish";
        return steps;
    }

    // Builds a gauge.xml whose index element has a line of its own, so a test can call it again
    // with the new index and compare the whole file byte for byte. Without withIndex that line is
    // left out altogether.
    QByteArray gauge(const char *name, int address, int index, bool withIndex = true) const
    {
        QByteArray xml =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>\n    <slot>1</slot>\n    <address>" +
            QByteArray::number(address) + "</address>\n    <gauge-type>3</gauge-type>\n";
        if (withIndex)
            xml += "    <index>" + QByteArray::number(index) + "</index>\n";
        xml += "    <name>" + QByteArray(name) + "</name>\n    <SN>12</SN>\n</root>\n";
        return xml;
    }
    // Reads the first index element as text; -1 stands for a file without one and for a missing
    // file. The 7 is the length of the opening tag: in "<index>12</index>" the closing tag starts
    // at 9, so 9 - 0 - 7 = 2 characters are taken from position 7.
    int storedIndex(const QString &unitPath) const
    {
        const QByteArray xml = read(unitPath);
        const int start = int(xml.indexOf("<index>"));
        if (start < 0)
            return -1;
        return xml.mid(start + 7, xml.indexOf("</index>") - start - 7).toInt();
    }

    // Runs a helper script to its end, for at most 30 seconds, and hands back its exit code;
    // output receives standard output only.
    int runPython(const char *script, const QStringList &arguments, QByteArray *output = nullptr)
    {
        QProcess process;
        process.start(QStringLiteral("/usr/bin/python3"), QStringList({QLatin1String(script)}) + arguments);
        process.waitForFinished(30000);
        if (output)
            *output = process.readAllStandardOutput();
        return process.exitCode();
    }

    // Deletes the folder with all its content when the fixture goes, after TearDown.
    QTemporaryDir root;
    QStringList lines;
};

} // namespace

// A task runs only when its threshold is strictly above the stored number: 1.6 skips task 200
// (threshold 1.60) but runs 300 (1.75). A missing file counts as 1.00 and so skips task 100,
// whereas text that is no number, such as "3.2.1" with its two points, counts as 0.00 and selects
// every task.
TEST_F(UpdaterRoot, StepsByStoredVersion)
{
    struct Case {
        const char *text; // nullptr: no version file
        QList<int> steps;
        const char *readLine;
    } cases[] = {
        {"v1.5\n", {200, 300, 10000}, "Last version string read as 1.5, interpreted to 1.50"},
        {"1.64", {300, 10000}, "Last version string read as 1.64, interpreted to 1.64"},
        {"  1.6  ", {300, 10000}, "Last version string read as 1.6, interpreted to 1.60"},
        {"1.75", {10000}, "Last version string read as 1.75, interpreted to 1.75"},
        {"3.27\n", {10000}, "Last version string read as 3.27, interpreted to 3.27"},
        {nullptr, {200, 300, 10000}, "Last version string read as 1.00, interpreted to 1.00"},
        {"3.2.1", {100, 200, 300, 10000}, "Last version string read as 3.2.1, interpreted to 0.00"},
        {"letters", {100, 200, 300, 10000}, "Last version string read as letters, interpreted to 0.00"},
        {"", {100, 200, 300, 10000}, "Last version string read as , interpreted to 0.00"},
        {"0.05", {100, 200, 300, 10000}, "Last version string read as 0.05, interpreted to 0.05"},
    };
    for (const Case &c : cases) {
        // The run before left 3.27 here, which would stand in for the missing file of the nullptr
        // case.
        QFile::remove(path(QStringLiteral("/root/version.txt")));
        // The log is appended to, so a line from an earlier case could otherwise satisfy the check
        // of this one.
        QFile::remove(path(QStringLiteral("/root/updater.log")));
        if (c.text)
            put(QStringLiteral("/root/version.txt"), c.text);
        EXPECT_EQ(runAll(), c.steps) << (c.text ? c.text : "(none)");
        EXPECT_TRUE(read(QStringLiteral("/root/updater.log")).contains(c.readLine)) << c.readLine;
        EXPECT_EQ(read(QStringLiteral("/root/version.txt")), QByteArray("3.27\n"));
    }
}

// Below 1.6 the gauges of a slot are numbered by name. The test also pins the exact log text and
// shows that repeating the run under the same order rewrites nothing.
TEST_F(UpdaterRoot, OrdersGaugesByNameBelowOneSixAndLogsTheRun)
{
    // Text from an earlier run, which must still stand in front of the new lines.
    put(QStringLiteral("/root/updater.log"), "earlier run\n");
    put(QStringLiteral("/root/version.txt"), "v1.5\n");
    put(QStringLiteral("/root/config/job.xml"),
        "<?xml version=\"1.0\"?>\n<root>\n    <name>Well7</name>\n</root>\n");
    const QString base = QStringLiteral("/root/config/Well7/gauges/");
    put(base + QStringLiteral("slt1_adr5/gauge.xml"), gauge("b", 5, 0));
    put(base + QStringLiteral("slt1_adr6/gauge.xml"), gauge("A", 6, 1));
    put(base + QStringLiteral("slt1_adr7/gauge.xml"), gauge("C", 7, 2));
    runAll();
    // Names compare by character code, capitals before small letters: A (65), C (67), b (98).
    // Ignoring case would have put b second.
    EXPECT_EQ(storedIndex(base + QStringLiteral("slt1_adr6/gauge.xml")), 0);
    EXPECT_EQ(storedIndex(base + QStringLiteral("slt1_adr7/gauge.xml")), 1);
    EXPECT_EQ(storedIndex(base + QStringLiteral("slt1_adr5/gauge.xml")), 2);
    EXPECT_EQ(read(base + QStringLiteral("slt1_adr6/gauge.xml")),
              gauge("A", 6, 0)); // the rest stays byte for byte
    // The log keeps the version as read (1.5 without its "v") and gives for each task the
    // threshold and the version that selected it. The new version has its "v" here but not in the
    // version file.
    EXPECT_EQ(read(QStringLiteral("/root/updater.log")),
              QByteArray("earlier run\n") + QByteArray(78, '-') +
                  "\n"
                  "Updater running, app version is now v3.27\n"
                  "Last version string read as 1.5, interpreted to 1.50\n"
                  "Running update process 200 (1.60 > 1.50)\n"
                  "Running update process 300 (1.75 > 1.50)\n"
                  "Updater complete.  Rewriting version file to v3.27\n");
    EXPECT_EQ(read(QStringLiteral("/root/version.txt")), QByteArray("3.27\n"));
    EXPECT_TRUE(lines.contains(QStringLiteral("Detected job Well7")));
    // A second run under the same order changes nothing.
    put(QStringLiteral("/root/version.txt"), "1.5");
    // Drops the first run's lines, whose "index is now" entries would break the count below.
    lines.clear();
    runAll();
    EXPECT_EQ(lines.filter(QStringLiteral("index is now")), QStringList());
    EXPECT_EQ(lines.filter(QStringLiteral("index doesn't change")).size(), 3);
}

// The stored version also chooses the sort key. At 1.62 it is the address: 3, 7, 9, 12 get 0, 1,
// 2, 3. At 1.7 it is the stored index: the gauge at address 9 has none and sorts first as -1, then
// come 2 (address 12), 4 (address 7) and 9 (address 3).
TEST_F(UpdaterRoot, OrdersByAddressOrByStoredIndex)
{
    struct Case {
        const char *version;
        QList<int> expected; // new indexes of the gauges at addresses 7, 3, 12 and 9
    } cases[] = {
        {"1.62", {1, 0, 3, 2}},
        {"1.7", {2, 3, 1, 0}},
    };
    for (const Case &c : cases) {
        const QString base = QStringLiteral("/root/config/Default/gauges/");
        // Written anew for each case, because the run before has changed the indexes and the 1.7
        // case sorts by them.
        put(base + QStringLiteral("slt2_adr7/gauge.xml"), gauge("x", 7, 4));
        put(base + QStringLiteral("slt2_adr3/gauge.xml"), gauge("y", 3, 9));
        put(base + QStringLiteral("slt2_adr12/gauge.xml"), gauge("z", 12, 2));
        put(base + QStringLiteral("slt2_adr9/gauge.xml"), gauge("w", 9, 0, false));
        put(QStringLiteral("/root/version.txt"), c.version);
        runAll();
        const QList<int> got = {storedIndex(base + QStringLiteral("slt2_adr7/gauge.xml")),
                                storedIndex(base + QStringLiteral("slt2_adr3/gauge.xml")),
                                storedIndex(base + QStringLiteral("slt2_adr12/gauge.xml")),
                                storedIndex(base + QStringLiteral("slt2_adr9/gauge.xml"))};
        // The gauge at address 9 takes up a place in the order though its file has no index line
        // to change: place 0 at 1.7 and place 2 at 1.62. That is why no file shows that number and
        // storedIndex gives -1 for it.
        if (QByteArray(c.version) == "1.7")
            EXPECT_EQ(got, QList<int>({2, 3, 1, -1})) << c.version; // no index line: the file keeps its bytes
        else
            EXPECT_EQ(got, QList<int>({1, 0, 3, -1})) << c.version;
        EXPECT_EQ(read(base + QStringLiteral("slt2_adr9/gauge.xml")), gauge("w", 9, 0, false));
    }
}

// Each full gauge file starts with index 5 and would become 0 as the first of its slot, so 0 marks
// a folder that took part and 5 one that was passed over. Taking part are "gauges" folders at
// different depths and in different letter case; slot 99 and a "gauges" folder inside another one
// are left alone.
TEST_F(UpdaterRoot, GaugeFoldersThatTakePartAndThoseThatDoNot)
{
    put(QStringLiteral("/root/version.txt"), "1.5");
    put(QStringLiteral("/root/config/a/b/GAUGES/slt3_adr1/gauge.xml"), gauge("q", 1, 5));
    put(QStringLiteral("/root/config/Gauges/SLT4_adr1/gauge.xml"), gauge("q", 1, 5));
    put(QStringLiteral("/root/config/gauges/slt99_adr1/gauge.xml"), gauge("q", 1, 5));
    put(QStringLiteral("/root/config/gauges/slt10_adr1/gauge.xml"), gauge("q", 1, 5));
    put(QStringLiteral("/root/config/gauges/gauges/slt1_adr1/gauge.xml"), gauge("q", 1, 5));
    put(QStringLiteral("/root/config/gauges/slt1_adr2/gauge.xml"), "<root><index>9</index></root>\n");
    // A gauge folder without its file must only bring a message, not end the run for its
    // neighbours.
    QDir().mkpath(path(QStringLiteral("/root/config/gauges/slt1_adr3"))); // no gauge.xml
    runAll();
    EXPECT_EQ(storedIndex(QStringLiteral("/root/config/a/b/GAUGES/slt3_adr1/gauge.xml")), 0);
    EXPECT_EQ(storedIndex(QStringLiteral("/root/config/Gauges/SLT4_adr1/gauge.xml")), 0);
    EXPECT_EQ(storedIndex(QStringLiteral("/root/config/gauges/slt99_adr1/gauge.xml")), 5);
    // Slots 10 and 1 share this "gauges" folder, yet slt10_adr1 and slt1_adr2 both get 0: the
    // count starts again for each slot.
    EXPECT_EQ(storedIndex(QStringLiteral("/root/config/gauges/slt10_adr1/gauge.xml")), 0);
    EXPECT_EQ(storedIndex(QStringLiteral("/root/config/gauges/gauges/slt1_adr1/gauge.xml")), 5);
    // The index shares its line with other elements: only its text changes.
    EXPECT_EQ(read(QStringLiteral("/root/config/gauges/slt1_adr2/gauge.xml")),
              QByteArray("<root><index>0</index></root>\n"));
    EXPECT_TRUE(lines.contains(
        QStringLiteral("Failed to load gauge config file \"/root/config/gauges/slt1_adr3/gauge.xml\".")));
}

// Checks the text replacement without any files: bytes before and after the element stay,
// including a "\r\n" ending, a missing final line end is not added, and input without an index
// element comes back unchanged. The new number may be longer than the old one, as with 4 and 12.
TEST_F(UpdaterRoot, NewIndexTextReplacesOnlyTheElementsText)
{
    struct Case {
        const char *in;
        int index;
        const char *out;
    } cases[] = {
        {"    <index>4</index>\n", 0, "    <index>0</index>\n"},
        {"<a/><index>4</index><b>x</b>\r\n", 12, "<a/><index>12</index><b>x</b>\r\n"},
        {"<root>\n</root>\n", 3, "<root>\n</root>\n"},
        {"<index>\n7\n</index>\n", 1, "    <index>1</index>\n7\n</index>\n"},
        {"    <index>4</index>", 2, "    <index>2</index>"},
        {"", 1, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(withNewIndex(QByteArray(c.in), c.index), QByteArray(c.out)) << c.in;
}

// A lone gauge with index 0 keeps it, so nothing may be written. The modification time shows that
// the file was not rewritten, and the folder listing that no second file was left beside it.
TEST_F(UpdaterRoot, UnchangedIndexLeavesTheFileUntouched)
{
    // Selects the ordering task alone, with the stored index as its key.
    put(QStringLiteral("/root/version.txt"), "1.7");
    const QString file = QStringLiteral("/root/config/gauges/slt1_adr1/gauge.xml");
    put(file, gauge("a", 1, 0));
    const QDateTime before = QFileInfo(path(file)).lastModified();
    runAll();
    EXPECT_EQ(QFileInfo(path(file)).lastModified(), before);
    EXPECT_EQ(QDir(path(QStringLiteral("/root/config/gauges/slt1_adr1"))).entryList(QDir::Files),
              QStringList({"gauge.xml"}));
}

// Compares chunkChecksum with a separate calculation in Python, then runs the sequence twice on
// the same program file: once with the built-in checksum, which does not match, and once with the
// setting made equal to the file's sum, which turns 1.64 into 1.65.
TEST_F(UpdaterRoot, BuildCorrectionTakesTheChunkSumFromTheSetting)
{
    QByteArray binary;
    // 200,000 bytes make three full chunks of 65,536 and a last one of 3,392, so both the adding
    // up and the short final chunk are covered.
    for (int i = 0; i < 200000; ++i)
        binary += char(i * 7 + i / 13);
    put(QStringLiteral("/root/scada"), binary);
    QByteArray sum;
    ASSERT_EQ(runPython(CHUNK_SUM, {path(QStringLiteral("/root/scada"))}, &sum), 0);
    uint16_t ours = 0;
    ASSERT_TRUE(chunkChecksum(path(QStringLiteral("/root/scada")), &ours));
    EXPECT_EQ(int(ours), sum.trimmed().toInt());

    put(QStringLiteral("/root/version.txt"), "1.64");
    runAll();
    EXPECT_TRUE(lines.contains(QString::asprintf("/root/scada qChecksum() is 0x%04X", ours)));
    EXPECT_FALSE(lines.contains(QStringLiteral("Version fixup to 1.65")));

    // The script prints the sum in decimal, one of the two forms the setting accepts.
    qputenv("UPDATER_BUILD165_CHECKSUM", sum.trimmed());
    // The first run stored 3.27, so the old version has to be put back before the correction can
    // apply.
    put(QStringLiteral("/root/version.txt"), "1.64");
    QFile::remove(path(QStringLiteral("/root/updater.log")));
    lines.clear();
    runAll();
    // TearDown clears only SCADA_ROOT; left set, this value would reach later tests in the same
    // process.
    qunsetenv("UPDATER_BUILD165_CHECKSUM");
    EXPECT_TRUE(lines.contains(QStringLiteral("Version fixup to 1.65")));
    EXPECT_TRUE(lines.contains(QStringLiteral("Detected version 1.65")));
    const QByteArray log = read(QStringLiteral("/root/updater.log"));
    // The version is logged as it was read, before the correction; the task line after it already
    // compares with 1.65.
    EXPECT_TRUE(log.contains("Last version string read as 1.64, interpreted to 1.64\n"));
    EXPECT_TRUE(log.contains("Running update process 300 (1.75 > 1.65)\n"));
}

// Without a job.xml the job is "Default". An empty "failures" folder is removed and "failures.old"
// becomes "diagnostics", provided no filled "diagnostics" is in the way.
TEST_F(UpdaterRoot, CardFoldersOfTheJob)
{
    // The current version selects no fix-up task, so what happens to the folders does not depend
    // on one.
    put(QStringLiteral("/root/version.txt"), "3.27");
    QDir().mkpath(path(QStringLiteral("/mmc/Default/failures")));
    put(QStringLiteral("/mmc/Default/failures.old/x.rec"), "123456789");
    runAll();
    EXPECT_FALSE(exists(QStringLiteral("/mmc/Default/failures")));
    EXPECT_TRUE(lines.contains(QStringLiteral("Removed empty directory /mmc/Default/failures")));
    EXPECT_TRUE(exists(QStringLiteral("/mmc/Default/diagnostics/x.rec")));
    EXPECT_FALSE(exists(QStringLiteral("/mmc/Default/failures.old")));

    // A full "diagnostics" keeps "failures.old" where it is; a full "failures" stays.
    put(QStringLiteral("/mmc/Default/failures.old/y.rec"), "1");
    put(QStringLiteral("/mmc/Default/failures/z.rec"), "1");
    // The version file still holds 3.27, so the second run goes through the same steps; only the
    // folders differ.
    lines.clear();
    runAll();
    EXPECT_TRUE(exists(QStringLiteral("/mmc/Default/failures.old/y.rec")));
    EXPECT_TRUE(exists(QStringLiteral("/mmc/Default/failures/z.rec")));
    EXPECT_TRUE(lines.filter(QStringLiteral("Removed empty directory")).isEmpty());
}

// A job name with path separators would lead out of the card folder. The name is still reported as
// detected, but no job folder is worked on with it.
TEST_F(UpdaterRoot, JobNamesThatAreNoFolderTouchNothingOnTheCard)
{
    // Version 0 selects all tasks, so each of them meets the unusable name.
    put(QStringLiteral("/root/version.txt"), "0");
    put(QStringLiteral("/root/config/job.xml"), "<root><name>../../etc</name></root>");
    QDir().mkpath(path(QStringLiteral("/mmc/x/failures.old")));
    // The thumbnail task otherwise replaces this list even when it finds no day, so the old line
    // surviving shows that it wrote nothing.
    put(QStringLiteral("/root/data/thumbnailTodo.txt"), "old,2014-01-01\n");
    runAll();
    EXPECT_TRUE(lines.contains(QStringLiteral("Detected job ../../etc")));
    EXPECT_EQ(read(QStringLiteral("/root/data/thumbnailTodo.txt")), QByteArray("old,2014-01-01\n"));
}

// A capture is dropped when four complete frames follow an error event, or when the file is too
// short to hold an event. The first run renames the folder away before the task looks; the second
// blocks the rename, so the task has to judge each file.
TEST_F(UpdaterRoot, DiagnosticCapturesThatAreSpuriousOrEmptyGo)
{
    const QString folder = QStringLiteral("/mmc/Default/failures.old");
    // Writes a capture from a list of event words with the Python helper. The folder part of the
    // name is created first, so "deep/sub/kept.rec" works as well as a plain name.
    auto capture = [&](const QString &name, QStringList events, int samples = 2) {
        QDir().mkpath(path(folder + QStringLiteral("/") + QFileInfo(name).path()));
        ASSERT_EQ(runPython(REC_WRITER, QStringList({path(folder + QStringLiteral("/") + name),
                                                     QString::number(samples)}) +
                                            events),
                  0);
    };
    capture(QStringLiteral("three.rec"), {"1", "200", "frame", "frame", "frame"});
    capture(QStringLiteral("four.rec"), {"200:x", "frame", "frame", "frame", "frame", "5"});
    // Five errors and four frames in total, but never more than one frame after an error: the
    // count must start again at each error.
    capture(QStringLiteral("errors.rec"),
            {"200", "frame", "201", "frame", "202", "frame", "203", "frame", "200"});
    capture(QStringLiteral("noerror.rec"), {"frame", "frame", "frame", "frame", "frame"});
    capture(QStringLiteral("short43.rec"), {"200", "frame", "frame", "frame", "frame", "frame"}, 0);
    capture(QStringLiteral("deep/sub/kept.rec"), {"200", "frame"});
    capture(QStringLiteral("gone/all.rec"), {"200", "frame", "frame", "frame", "frame"});
    capture(QStringLiteral("huge.rec"), {"200", "frame", "frame", "frame", "frame"}, 0);
    // A length beyond the file: the scan ends there, nothing is allocated for it.
    capture(QStringLiteral("long.rec"),
            {"200", "frame", "frame", "frame", "frame", "raw:0200000000000000000000007fffffff"});
    put(folder + QStringLiteral("/eight.rec"), QByteArray(8, '\0'));
    put(folder + QStringLiteral("/nine.rec"), QByteArray(9, '\0'));
    put(folder + QStringLiteral("/slt1_adr2_nextFailure.txt"), "3");
    put(folder + QStringLiteral("/CAPS.REC"), QByteArray(4, '\0'));
    put(folder + QStringLiteral("/notes/readme.txt"), "keep me");
    // Events "starting" beyond the end of the file: no events, kept.
    {
        // Opened without truncation, so only the first four bytes change. Read with the low byte
        // first they are 268,435,455, which puts the events at (N + 2) * 4 = 1,073,741,828, far
        // behind the end.
        QFile huge(path(folder + QStringLiteral("/huge.rec")));
        ASSERT_TRUE(huge.open(QIODevice::ReadWrite));
        huge.write(QByteArray("\xff\xff\xff\x0f", 4)); // (N + 2) * 4 lies beyond the end
    }
    // short43: make its frames 43 bits long by dropping one bit of each (rewrite by hand).
    {
        QByteArray data;
        // With N = 0 the events start at (0 + 2) * 4 = 8, directly behind these eight bytes.
        data += QByteArray("\0\0\0\0\0\0\0\0", 8);
        auto event = [&](int type) {
            // An event takes 16 bytes with its type in the first two, low byte first: 200 becomes
            // C8 00. The zeros in the rest mean that no data follows it.
            QByteArray e(16, '\0');
            e[0] = char(type & 0xFF);
            e[1] = char(type >> 8);
            data += e;
        };
        event(200);
        // Six frames are more than the four that condemn four.rec, so only their missing bit can
        // be the reason this file is kept.
        for (int f = 0; f < 6; ++f) {
            event(2);
            for (int b = 0; b < 43; ++b)
                event(16);
        }
        put(folder + QStringLiteral("/short43.rec"), data);
    }
    // Below the threshold of 0.1, the only range in which the diagnostic task runs.
    put(QStringLiteral("/root/version.txt"), "0.0");
    runAll();
    const QString d = QStringLiteral("/mmc/Default/diagnostics/");
    EXPECT_FALSE(exists(folder)); // given the name "diagnostics" before the task, which then finds nothing
    EXPECT_TRUE(lines.contains(QStringLiteral("Empty directory, removing /mmc/Default/failures.old")));
    // Now the same captures where the rename cannot happen: "diagnostics" holds files.
    QDir(path(d)).rename(path(d), path(folder));
    // One file is enough to make "diagnostics" non-empty, which stops start-up from renaming
    // "failures.old" over it.
    put(d + QStringLiteral("busy.txt"), "x");
    lines.clear();
    put(QStringLiteral("/root/version.txt"), "0.0");
    runAll();
    // Three frames after the error are one too few; four.rec, with four, goes.
    EXPECT_TRUE(exists(folder + QStringLiteral("/three.rec")));
    EXPECT_FALSE(exists(folder + QStringLiteral("/four.rec")));
    EXPECT_TRUE(exists(folder + QStringLiteral("/errors.rec")));
    EXPECT_TRUE(exists(folder + QStringLiteral("/noerror.rec")));
    EXPECT_TRUE(exists(folder + QStringLiteral("/short43.rec")));
    EXPECT_TRUE(exists(folder + QStringLiteral("/deep/sub/kept.rec")));
    // Its only capture was dropped, which left the folder empty, so it goes too.
    EXPECT_FALSE(exists(folder + QStringLiteral("/gone")));
    EXPECT_TRUE(exists(folder + QStringLiteral("/huge.rec")));
    EXPECT_FALSE(exists(folder + QStringLiteral("/long.rec")));
    // Eight bytes are only the header and count as truncated; nine.rec has one byte more and is
    // kept although it holds no whole event.
    EXPECT_FALSE(exists(folder + QStringLiteral("/eight.rec")));
    EXPECT_TRUE(exists(folder + QStringLiteral("/nine.rec")));
    EXPECT_FALSE(exists(folder + QStringLiteral("/slt1_adr2_nextFailure.txt")));
    // Four bytes would be dropped as truncated, but the ".rec" ending is matched with its letter
    // case, so this file is not looked at.
    EXPECT_TRUE(exists(folder + QStringLiteral("/CAPS.REC")));
    EXPECT_TRUE(exists(folder + QStringLiteral("/notes/readme.txt")));
    EXPECT_TRUE(
        lines.contains(QStringLiteral("Dropping truncated file /mmc/Default/failures.old/eight.rec")));
    EXPECT_TRUE(lines.contains(
        QStringLiteral("Dropping spurrious diagnostic file /mmc/Default/failures.old/four.rec")));
    EXPECT_TRUE(lines.contains(
        QStringLiteral("Dropping unnecessary file /mmc/Default/failures.old/slt1_adr2_nextFailure.txt")));
    EXPECT_TRUE(lines.contains(QStringLiteral("Empty directory, removing /mmc/Default/failures.old/notes")));
    // A second pass finds nothing more to delete.
    lines.clear();
    // "busy.txt" still blocks the rename, so the task goes through the same folder again and must
    // find every remaining file worth keeping.
    put(QStringLiteral("/root/version.txt"), "0.0");
    runAll();
    EXPECT_TRUE(lines.filter(QStringLiteral("Dropping")).isEmpty());
}

// The list joins the day folders of "gauges" and "system" for the current job, with a day found in
// both listed once. A day is known by its dashes, not by digits: "abcd-ef-gh" passes and, sorted
// as text in falling order, comes before the years, while "2014_06_01" does not. Plain files and
// other jobs are left out.
TEST_F(UpdaterRoot, ThumbnailListHoldsEveryDayNewestFirst)
{
    for (const char *folder : {"/mmc/Default/gauges/2014-05-30", "/mmc/Default/gauges/2014-06-01",
                               "/mmc/Default/gauges/thumbnails", "/mmc/Default/gauges/2014_06_01",
                               "/mmc/Default/gauges/abcd-ef-gh", "/mmc/Default/system/2014-06-01",
                               "/mmc/Default/system/2014-06-02", "/mmc/Other/system/2015-01-01"})
        QDir().mkpath(path(QLatin1String(folder)));
    put(QStringLiteral("/mmc/Default/system/2014-07-07"), "a file, not a day folder");
    put(QStringLiteral("/root/data/thumbnailTodo.txt"), "stale,line\n");
    put(QStringLiteral("/root/version.txt"), "1.5");
    runAll();
    EXPECT_EQ(read(QStringLiteral("/root/data/thumbnailTodo.txt")),
              QByteArray("Default,abcd-ef-gh\nDefault,2014-06-02\nDefault,2014-06-01\nDefault,2014-05-30\n"));
    // No card data at all: the list exists and is empty.
    QDir(path(QStringLiteral("/mmc/Default"))).removeRecursively();
    put(QStringLiteral("/root/version.txt"), "1.5");
    runAll();
    // Needed beside the next check, because read() gives the same empty array for a missing file.
    EXPECT_TRUE(exists(QStringLiteral("/root/data/thumbnailTodo.txt")));
    EXPECT_EQ(read(QStringLiteral("/root/data/thumbnailTodo.txt")), QByteArray());
}

// The version file is written last, so a run that stops earlier leaves the old version and the
// next run selects the same tasks again, including those already done.
TEST_F(UpdaterRoot, ARunStoppedAfterItsFirstTaskIsRepeatedWhole)
{
    put(QStringLiteral("/root/version.txt"), "1.5");
    put(QStringLiteral("/root/config/gauges/slt1_adr1/gauge.xml"), gauge("b", 1, 0));
    put(QStringLiteral("/root/config/gauges/slt1_adr2/gauge.xml"), gauge("a", 2, 1));
    {
        // The inner scope destroys the task, and with it the log file it owns, before the files
        // are checked.
        UpdaterTask task;
        task.runSlice(); // start-up
        task.runSlice(); // task 200; the quit comes here
    }
    EXPECT_EQ(read(QStringLiteral("/root/version.txt")), QByteArray("1.5"));
    EXPECT_FALSE(read(QStringLiteral("/root/updater.log")).contains("Updater complete."));
    EXPECT_EQ(storedIndex(QStringLiteral("/root/config/gauges/slt1_adr1/gauge.xml")), 0);
    EXPECT_EQ(runAll(), QList<int>({200, 300, 10000}));
    EXPECT_EQ(storedIndex(QStringLiteral("/root/config/gauges/slt1_adr1/gauge.xml")), 1);
    EXPECT_EQ(read(QStringLiteral("/root/version.txt")), QByteArray("3.27\n"));
}

// The gauge files lie on a full disk: the rewrite fails, the old files stay whole, and the
// version stays old so that the next start runs the fix-ups again.
TEST_F(UpdaterRoot, AFullDiskKeepsTheOldGaugeFilesAndTheOldVersion)
{
    TmpfsMount disk;
    // Mounting may not be possible where the tests run; the test is then skipped with the reason
    // rather than failed.
    if (!disk.mount(64 * 1024))
        GTEST_SKIP() << disk.reason().toStdString();
    // SetUp made this folder, and a link cannot be created where a folder already stands. Only the
    // configuration moves to the small disk; the log and the version file stay where there is
    // room, so an unchanged version is not just another failed write.
    ASSERT_TRUE(QDir().rmdir(path(QStringLiteral("/root/config"))));
    ASSERT_TRUE(QFile::link(disk.path(), path(QStringLiteral("/root/config"))));
    put(QStringLiteral("/root/version.txt"), "1.5");
    // In name order "a" comes before "b", so both indexes have to change (0 to 1 and 1 to 0) and
    // both files meet the full disk.
    const QByteArray first = gauge("b", 1, 0);
    const QByteArray second = gauge("a", 2, 1);
    put(QStringLiteral("/root/config/gauges/slt1_adr1/gauge.xml"), first);
    put(QStringLiteral("/root/config/gauges/slt1_adr2/gauge.xml"), second);
    // Filled only now, since the two gauge files had to fit first.
    ASSERT_TRUE(disk.fillLeaving(0));

    runAll();
    EXPECT_EQ(read(QStringLiteral("/root/config/gauges/slt1_adr1/gauge.xml")), first);
    EXPECT_EQ(read(QStringLiteral("/root/config/gauges/slt1_adr2/gauge.xml")), second);
    EXPECT_EQ(read(QStringLiteral("/root/version.txt")), QByteArray("1.5"));
    const QByteArray log = read(QStringLiteral("/root/updater.log"));
    EXPECT_FALSE(log.contains("Updater complete.")) << log.constData();
    // The error line closes the log in place of the completion line, and the version file keeps
    // its old bytes.
    EXPECT_TRUE(log.endsWith("Had error.\n")) << log.constData();
    EXPECT_FALSE(lines.filter(QStringLiteral("No space left on device")).isEmpty())
        << lines.join('\n').toStdString();
}
