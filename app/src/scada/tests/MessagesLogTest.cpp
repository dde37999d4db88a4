// The messages log: line format on an injected clock, the size limits, the start-up trim
// and appends from two processes at once.
#include "MessagesLog.h"

#include "StagedFile.h"

#include "Clock.h"
#include "ClockWright.h"
#include "DebugText.h"
#include "System.h"
#include "TmpfsMount.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <memory>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

// A file that cannot be opened reads as empty, so a missing log and an empty one look the same
// here; tests that care about the difference ask QFile::exists as well.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A failed ASSERT in a helper leaves only the helper: the calling test is marked as failed but
// still runs on. The buffer reaches the file when the local QFile goes out of scope and closes.
void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// A log of exactly `size` bytes made of whole lines of `lineLength` bytes (the first line
// takes the remainder).
QByteArray logOfSize(qint64 size, int lineLength = 64)
{
    QByteArray bytes;
    bytes.reserve(size);
    // For size 100 and lines of 64 the first line takes 100 % 64 = 36 bytes and one line of 64
    // follows. A size that divides evenly starts with a full line, as a remainder of 0 would ask
    // for -1 characters. The size must be positive: 0 would still give one full line.
    const qint64 first = size % lineLength == 0 ? lineLength : size % lineLength;
    bytes += QByteArray(first - 1, 'f') + '\n';
    for (qint64 at = first; at < size; at += lineLength)
        bytes += QByteArray(lineLength - 1, 'x') + '\n';
    return bytes;
}

class MessagesLogTest : public ::testing::Test
{
protected:
    QTemporaryDir folder;
    // The clock stands still until a test advances it, so the expected lines can spell out the
    // time or be built with formatLine from the same clock.
    ManualClock clock{QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9))};
    QString path() const { return folder.filePath(QStringLiteral("messages.txt")); }
    // Each call builds a new log object without an outage record, so successive appends in a test
    // share nothing but the file and the clock.
    MessagesLog log() const { return MessagesLog(path(), clock); }
};

} // namespace

TEST_F(MessagesLogTest, LinesCarryTheClocksLocalTimeAndTheTextInLatin1)
{
    ASSERT_TRUE(log().append(QStringLiteral("first")).written);
    // 61 seconds change both the seconds and the minute: 07:08:09 becomes 07:09:10.
    clock.advance(61 * 1000);
    // The degree sign goes in as two UTF-8 bytes, c2 b0, and must come out as the single Latin-1
    // byte b0.
    ASSERT_TRUE(log().append(QString::fromUtf8("temp 25\xc2\xb0")).written);

    EXPECT_EQ(readAll(path()), QByteArray("2024-03-05 07:08:09 : first\n"
                                          "2024-03-05 07:09:10 : temp 25\xb0\n"));
}

TEST_F(MessagesLogTest, TextEndingInLineFeedLeavesAnEmptyLine)
{
    // The log adds its own line feed whatever the text ends in. Line feeds inside the text are
    // left alone, so only its first part carries a time.
    log().append(QStringLiteral("two\nlines\n"));
    EXPECT_EQ(readAll(path()), QByteArray("2024-03-05 07:08:09 : two\nlines\n\n"));
}

TEST_F(MessagesLogTest, AppendGoesAfterWhatIsThere)
{
    writeAll(path(), "old line\n");
    const MessagesLog::Appended appended = log().append(QStringLiteral("new"));
    EXPECT_TRUE(appended.written);
    // 9 is the length of "old line\n": sizeAfter is the size of the whole file, not of the line
    // just written.
    EXPECT_EQ(appended.sizeAfter, 9 + MessagesLog::formatLine(clock.now(), QStringLiteral("new")).size());
    EXPECT_EQ(readAll(path()), QByteArray("old line\n2024-03-05 07:08:09 : new\n"));
}

// A power cut inside an append leaves the log's last line torn: the next line (of scada or of
// the time keeper, after the restart) starts on a line of its own, so no line is read as part
// of the torn one.
TEST_F(MessagesLogTest, AppendAfterATornLastLineStartsANewLine)
{
    struct Case {
        const char *what;
        QByteArray before, after; // the log's bytes, and what goes before the new line
    };
    const Case cases[] = {
        {"empty log", "", ""},
        {"whole lines", "2024-03-05 07:00:00 : old\n", "2024-03-05 07:00:00 : old\n"},
        {"torn last line", "2024-03-05 07:00:00 : LOGIN AS U", "2024-03-05 07:00:00 : LOGIN AS U\n"},
        {"torn inside its time", "2024-03-0", "2024-03-0\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        writeAll(path(), c.before);
        // The clock does not move inside the loop, so formatLine gives the very bytes that append
        // must write.
        const QByteArray line = MessagesLog::formatLine(clock.now(), QStringLiteral("LOGIN AS USER admin"));
        const MessagesLog::Appended appended = log().append(QStringLiteral("LOGIN AS USER admin"));
        EXPECT_TRUE(appended.written);
        EXPECT_EQ(readAll(path()), c.after + line);
        // The line feed that closes a torn line counts too: "2024-03-0" has 9 bytes, so sizeAfter
        // is 10 plus the length of the new line.
        EXPECT_EQ(appended.sizeAfter, c.after.size() + line.size());
        // The log now ends in a line feed, so this append must not put another one in front of its
        // line.
        ASSERT_TRUE(log().append(QStringLiteral("next")).written);
        EXPECT_EQ(readAll(path()),
                  c.after + line + MessagesLog::formatLine(clock.now(), QStringLiteral("next")));
    }
}

TEST_F(MessagesLogTest, LogThatCannotBeOpenedLosesTheLine)
{
    // The append must not make the missing folders. A lost line must not count as too large
    // either, because System ends its run when the log grows past the limit.
    const MessagesLog missingFolder(folder.filePath(QStringLiteral("no/such/messages.txt")), clock);
    EXPECT_FALSE(missingFolder.append(QStringLiteral("lost")).written);
    EXPECT_FALSE(missingFolder.append(QStringLiteral("lost")).tooLarge());
}

namespace
{

// A writer of the messages log under test: answers whether the line went in.
class LogWriter
{
public:
    virtual ~LogWriter() = default;
    virtual bool append(const QString &text) = 0;
    // The writer's outage record, when a test can see it.
    virtual const MessagesLog::Outage *outage() const { return nullptr; }
};

// scada's writer: the log object with the outage System keeps.
class ScadaLogWriter : public LogWriter
{
public:
    // Members are built in the order of their declaration: m_outage exists before m_log takes its
    // address, and it outlives m_log. Swapping the two declarations would break that.
    ScadaLogWriter(const QString &path, const Clock &clock) : m_log(path, clock, &m_outage) {}
    bool append(const QString &text) override { return m_log.append(text).written; }
    const MessagesLog::Outage *outage() const override { return &m_outage; }

private:
    MessagesLog::Outage m_outage;
    MessagesLog m_log;
};

// The time keeper's writer, in a unit root whose log is at the path.
class ClockWrightLogWriter : public LogWriter
{
public:
    ClockWrightLogWriter(const QString &root, const QString &path, Clock &clock)
        : m_path(path), m_clockWright(clock)
    {
        // The body runs after m_clockWright is built, so the variable is in place for the logging
        // calls but not yet for that construction.
        qputenv("SCADA_ROOT", QFile::encodeName(root));
    }
    // The variable belongs to the whole process, so it is removed before other tests run.
    ~ClockWrightLogWriter() override { qunsetenv("SCADA_ROOT"); }
    bool append(const QString &text) override
    {
        // Whether the line went in is judged by the file having grown. Each size is asked of a new
        // QFileInfo, since a single object may answer from its cache. A log that does not exist
        // yet has size 0.
        const qint64 before = QFileInfo(m_path).size();
        m_clockWright.logSystemMessage(text);
        return QFileInfo(m_path).size() > before;
    }

private:
    QString m_path;
    ClockWright m_clockWright;
};

// The name becomes the last part of the test's name, so it must be unique in the suite and hold
// only letters, digits and underscores.
struct FullDiskCase {
    const char *name;
    bool clockWright;
};

class MessagesLogFullDiskTest : public MessagesLogTest, public ::testing::WithParamInterface<FullDiskCase>
{
};

} // namespace

// A log on a small file system that runs full: no line is ever cut, the lines that did not
// fit are lost whole, and once space returns the log says when writing failed and that it
// works again, once each, before the next line.
TEST_P(MessagesLogFullDiskTest, AFullDiskLosesWholeLinesAndTheLogSaysSoWhenSpaceReturns)
{
    // Mounting may not be possible where the tests run; the test is then skipped with the reason
    // instead of failing.
    TmpfsMount tmpfs;
    if (!tmpfs.mount(64 * 1024))
        GTEST_SKIP() << tmpfs.reason().toStdString();
    // The time keeper is given only the root and finds its log from there, so the path is made
    // from unitPath() under the mounted folder, and both writers are checked in the same place.
    const QString logPath = tmpfs.path(MessagesLog::unitPath());
    ASSERT_TRUE(QDir().mkpath(QFileInfo(logPath).path()));
    // The shortest line below has 45 bytes: 22 of time and separator, 20 of fixed text, one digit,
    // a blank and the line feed. 400 lines therefore need at least 18000 bytes, more than twice
    // the 8192 left, and the file system has to run full.
    ASSERT_TRUE(tmpfs.fillLeaving(8192));
    std::unique_ptr<LogWriter> full;
    if (GetParam().clockWright)
        full = std::make_unique<ClockWrightLogWriter>(tmpfs.path(), logPath, clock);
    else
        full = std::make_unique<ScadaLogWriter>(logPath, clock);
    // Null for the time keeper, whose run is judged by the file alone.
    const MessagesLog::Outage *outage = full->outage();
    int written = 0, lost = 0;
    // Lines of several lengths, so one of them crosses the last free page's end.
    for (int i = 0; i < 400; ++i) {
        const bool in = full->append(QStringLiteral("deleteOldFiles line %1 ").arg(i) +
                                     QString(i % 37, QLatin1Char('z')));
        (in ? written : lost) += 1;
        if (outage) {
            // From the first lost line on, the outage must stay active until the loop ends: no
            // later, shorter line may end it while the disk is still full.
            EXPECT_EQ(outage->active, lost > 0) << i;
        }
        clock.advance(1000);
    }
    // Both counts must be above zero, or the checks that follow would say nothing about the change
    // from writing to losing.
    ASSERT_GT(written, 0);
    ASSERT_GT(lost, 0) << "the file system never ran full";
    if (outage) {
        EXPECT_TRUE(outage->active);
        EXPECT_EQ(outage->lostLines, lost);
    }
    const QByteArray cutOff = readAll(logPath);
    ASSERT_TRUE(cutOff.endsWith('\n')) << "a line was cut at " << cutOff.size() << " bytes";

    ASSERT_TRUE(QFile::remove(tmpfs.path(QStringLiteral("/filler"))));
    ASSERT_TRUE(full->append(QStringLiteral("after space returned")));
    ASSERT_TRUE(full->append(QStringLiteral("and the next")));
    if (outage) {
        EXPECT_FALSE(outage->active);
    }
    const QByteArray text = readAll(logPath);
    // What the log held before the space returned must still be there byte for byte, with the
    // notices and the new lines after it.
    ASSERT_TRUE(text.startsWith(cutOff));
    const QList<QByteArray> lines = text.split('\n');
    // Splitting leaves an empty piece behind the final line feed, which is why the loop stops one
    // short and the count below uses size() - 1.
    ASSERT_TRUE(lines.last().isEmpty());
    const QRegularExpression lineStart(QStringLiteral("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d : "));
    for (int i = 0; i + 1 < lines.size(); ++i) {
        const QByteArray &line = lines.at(i);
        // There must be exactly one time in a line, at position 0. A second one further in would
        // show that a new line was joined to the remains of a cut one.
        EXPECT_TRUE(QString::fromLatin1(line).count(lineStart) == 1 &&
                    lineStart.match(QString::fromLatin1(line)).capturedStart() == 0)
            << "not one whole line: " << line.constData();
    }
    // The 4 are the two notices about the outage and the two lines appended after the filler was
    // removed.
    EXPECT_EQ(lines.size() - 1, written + 4);
    EXPECT_EQ(text.count("could not be written"), 1);
    EXPECT_EQ(text.count("is written again; " + QByteArray::number(lost) + " lines lost since"), 1);
    const qsizetype failure = text.indexOf("could not be written");
    EXPECT_LT(failure, text.indexOf("is written again"));
    EXPECT_LT(text.indexOf("is written again"), text.indexOf("after space returned"));
    EXPECT_EQ(text.count("could not be written") + text.count("is written again"), 2)
        << "said more than once";
}

INSTANTIATE_TEST_SUITE_P(Writers, MessagesLogFullDiskTest,
                         ::testing::Values(FullDiskCase{"scada", false}, FullDiskCase{"clockwright", true}),
                         [](const ::testing::TestParamInfo<FullDiskCase> &info) {
                             return std::string(info.param.name);
                         });

TEST_F(MessagesLogTest, ExactlyTheLimitIsAllowedOneMoreLineIsTooLarge)
{
    // "limit" makes a line of 22 + 5 + 1 = 28 bytes, so the log is filled to 28 bytes below the
    // maximum and the append lands exactly on it.
    const QByteArray line = MessagesLog::formatLine(clock.now(), QStringLiteral("limit"));
    writeAll(path(), logOfSize(MessagesLog::MaximumSize - line.size()));

    const MessagesLog::Appended atLimit = log().append(QStringLiteral("limit"));
    EXPECT_EQ(atLimit.sizeAfter, MessagesLog::MaximumSize);
    EXPECT_FALSE(atLimit.tooLarge());

    const MessagesLog::Appended past = log().append(QStringLiteral("one more"));
    EXPECT_TRUE(past.tooLarge());
}

// trimmed is the answer expected of trimIfTooLarge(); where it is false, the file must also stay
// unchanged byte for byte.
struct TrimCase {
    const char *name;
    qint64 size;
    bool trimmed;
};

class MessagesLogTrimTest : public MessagesLogTest, public ::testing::WithParamInterface<TrimCase>
{
};

TEST_P(MessagesLogTrimTest, TrimsOnlyLogsLargerThanTheThreshold)
{
    const QByteArray original = logOfSize(GetParam().size);
    writeAll(path(), original);

    EXPECT_EQ(log().trimIfTooLarge(), GetParam().trimmed);
    const QByteArray after = readAll(path());
    if (!GetParam().trimmed) {
        EXPECT_EQ(after, original);
        return;
    }
    // The kept tail: the last 16384 bytes less the partial line at their start.
    QByteArray tail = original.right(MessagesLog::KeptTailBytes);
    // Lines here are 64 bytes long and 16384 is 256 times 64, so the tail happens to begin at the
    // start of a line. The cut up to the first line feed drops that whole line all the same, and
    // 255 lines stay.
    tail = tail.mid(tail.indexOf('\n') + 1);
    EXPECT_EQ(after, QByteArray("*** messages.txt file truncated to conserve disk space.\n"
                                "*** messages.txt pre-truncation messages:\n") +
                         tail + "*** messages.txt truncated here.\n");
    // The trim must not leave a temporary file of the log behind.
    EXPECT_TRUE(StagedFile::temporariesOf(path()).isEmpty());
}

// A log of exactly TrimThreshold bytes stays, so the comparison is strict. One of exactly
// MaximumSize bytes, which append still allows, is trimmed: the threshold lies below the limit.
INSTANTIATE_TEST_SUITE_P(Sizes, MessagesLogTrimTest,
                         ::testing::Values(TrimCase{"Small", 100, false},
                                           TrimCase{"JustBelow", MessagesLog::TrimThreshold, false},
                                           TrimCase{"AtLimit", MessagesLog::MaximumSize, true},
                                           TrimCase{"Larger", MessagesLog::MaximumSize + 5000, true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(MessagesLogTest, TrimOfATailWithoutLineFeedKeepsOnlyTheMarkers)
{
    // The log is exactly MaximumSize bytes long, and its last KeptTailBytes are one run of 'y'
    // without a line feed. Dropping the tail up to its first line feed then leaves nothing of it.
    // The 'f' and 'x' lines before it are no login, user or refusal lines, so that section is
    // missing too.
    QByteArray original = logOfSize(MessagesLog::MaximumSize - MessagesLog::KeptTailBytes);
    original += QByteArray(MessagesLog::KeptTailBytes, 'y');
    writeAll(path(), original);

    ASSERT_TRUE(log().trimIfTooLarge());
    EXPECT_EQ(readAll(path()), QByteArray("*** messages.txt file truncated to conserve disk space.\n"
                                          "*** messages.txt pre-truncation messages:\n"
                                          "*** messages.txt truncated here.\n"));
}

// A log filled past the limit by refusals and local-user lines after a login: the trim keeps
// the login and user-change lines of the cut part (all of them), the latest refusals within
// their share, and nothing else of it; the tail stays as it was.
TEST_F(MessagesLogTest, TrimKeepsTheLoginUserAndRefusalLinesOfTheCutPart)
{
    auto line = [](const char *text) { return QByteArray("2024-03-05 07:08:09 : ") + text + '\n'; };
    const QByteArray login = line("LOGIN AS USER \"viewer\" SUCCESSFUL");
    const QByteArray created = line("Created user \"viewer\" (isAdmin = no).");
    const QByteArray badLogin = line("BAD LOGIN FOR USER \"chief\"");
    const QByteArray noise = line("Connected PC \"pc\", account \"someone\"");
    const QByteArray refusal = line("Unauthorized attempt to change the unit's description!");
    // The three lines stand at the very front, far outside the tail, so they can survive only by
    // being picked out of the cut part.
    QByteArray original = created + login + badLogin;
    while (original.size() < MessagesLog::MaximumSize - MessagesLog::KeptTailBytes)
        original += noise + refusal;
    // The tail is made of noise alone, so a refusal found in the result must come from the cut
    // part. The loop may overshoot KeptTailBytes by less than one line, which is noise as well.
    QByteArray tail;
    while (tail.size() < MessagesLog::KeptTailBytes)
        tail += noise;
    original += tail;
    writeAll(path(), original);

    ASSERT_TRUE(log().trimIfTooLarge());
    const QByteArray after = readAll(path());
    const QByteArray keptMarker = "*** messages.txt login, user and refusal lines of the truncated part:\n";
    // The kept lines stay in their old order, and the first refusal follows directly on them
    // although a noise line stood between.
    ASSERT_TRUE(after.startsWith("*** messages.txt file truncated to conserve disk space.\n" + keptMarker +
                                 created + login + badLogin + refusal))
        << after.left(600).constData();
    const qsizetype tailStart = after.indexOf("*** messages.txt pre-truncation messages:\n");
    ASSERT_GT(tailStart, 0);
    const QByteArray kept = after.mid(keptMarker.size(), tailStart - keptMarker.size());
    EXPECT_FALSE(kept.contains("Connected PC"));
    // Only whole lines are kept, hence the integer division. A refusal line has 22 + 54 + 1 = 77
    // bytes, so a share of 1000 bytes, for example, would hold 12 of them (924 bytes), as 13 would
    // need 1001.
    EXPECT_EQ(kept.count(refusal), MessagesLog::KeptRefusalBytes / refusal.size());
    EXPECT_TRUE(after.endsWith("*** messages.txt truncated here.\n"));
    EXPECT_LT(after.size(), 100 * 1024);
}

TEST_F(MessagesLogTest, MissingLogIsNotTrimmed)
{
    // A missing log counts as not too large, and the check must not create it.
    EXPECT_FALSE(log().trimIfTooLarge());
    EXPECT_FALSE(QFile::exists(path()));
}

// A parent and a forked child append at the same time: every line of both arrives whole.
TEST_F(MessagesLogTest, TwoProcessesAppendingNeverOverwriteEachOther)
{
    constexpr int linesEach = 2000;
    // The pipe is the starting signal: the child waits in read() until the parent sends a byte, so
    // the time the fork takes does not let one writer finish before the other begins.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves by _exit on each path. Returning from here would run the rest of the test
    // twice, and the destructor of the temporary folder would delete the log while the parent is
    // still writing.
    if (child == 0) {
        char start;
        ::close(go[1]);
        // The child has closed its own copy of the write end; with it open, read() would never see
        // the end of the pipe if the parent stopped early. Exit code 2 means no starting signal
        // came, 3 that an append failed.
        if (::read(go[0], &start, 1) != 1)
            ::_exit(2);
        const MessagesLog childLog(path(), clock);
        for (int i = 0; i < linesEach; ++i)
            if (!childLog.append(QStringLiteral("child %1").arg(i)).written)
                ::_exit(3);
        ::_exit(0);
    }
    ::close(go[0]);
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    ::close(go[1]);
    // The parent makes a new log object for each line while the child keeps one for its whole run,
    // so both ways of use meet in the same file.
    for (int i = 0; i < linesEach; ++i)
        ASSERT_TRUE(log().append(QStringLiteral("parent %1").arg(i)).written);

    int status = 0;
    // The file is read only after the child has ended, so its lines are complete by then.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    const QList<QByteArray> lines = readAll(path()).split('\n');
    // 2 * 2000 lines and the empty piece behind the last line feed make 4001. An overwritten line
    // would lower the count or spoil a line checked below.
    ASSERT_EQ(lines.size(), 2 * linesEach + 1);
    EXPECT_TRUE(lines.last().isEmpty());
    int parentNext = 0;
    int childNext = 0;
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        const QByteArray &line = lines.at(i);
        ASSERT_TRUE(line.startsWith("2024-03-05 07:08:09 : ")) << line.constData();
        // 22 is the length of "2024-03-05 07:08:09 : ", which is the same for both processes
        // because neither moves its clock.
        const QByteArray text = line.mid(22);
        // Each writer's lines arrive whole and in its own order.
        if (text.startsWith("parent "))
            EXPECT_EQ(text, "parent " + QByteArray::number(parentNext++));
        else
            EXPECT_EQ(text, "child " + QByteArray::number(childNext++));
    }
    EXPECT_EQ(parentNext, linesEach);
    EXPECT_EQ(childNext, linesEach);
}

// ---- Through System: the unit's log in its root, the quit rule, the folders and the card test --

namespace
{

// The echo function is a plain function with no object to store into, so the texts gather in this
// one list. It lives on from test to test, and SetUp has to empty it.
QList<QByteArray> &echoedLines()
{
    static QList<QByteArray> lines;
    return lines;
}

void collectEcho(const QString &, const QByteArray &text)
{
    echoedLines().append(text);
}

class SystemMessagesLogTest : public ::testing::Test
{
protected:
    // The root variable and the echo function are set before System is built, so it finds both in
    // place from its construction on. g_quit is global and may still be set by an earlier test.
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        qputenv("SCADA_ROOT", QFile::encodeName(root.path()));
        // Only the unit's "/root" is made here, not "/root/data": the log cannot be opened until a
        // test calls createDefaultDirectories().
        ASSERT_TRUE(QDir().mkpath(root.filePath(QStringLiteral("root"))));
        g_quit = false;
        echoedLines().clear();
        DebugText::setEchoFunction(&collectEcho);
        SystemEnvironment environment;
        environment.clock = &clock;
        // With startUp off, the tests call createDefaultDirectories() and checkMessagesLogSize()
        // themselves, at the moment they need them.
        environment.startUp = false;
        // Nothing is sent anywhere; the function just answers with the size of the payload.
        environment.publish = [](const QString &, const QByteArray &payload) { return int(payload.size()); };
        system = std::make_unique<System>(environment);
        system->debugTarget()->setLocalEcho(true);
    }

    // The system goes first, while its root and the echo function are still in place; the
    // process-wide settings are put back after it.
    void TearDown() override
    {
        system.reset();
        DebugText::setEchoFunction(nullptr);
        qunsetenv("SCADA_ROOT");
        g_quit = false;
    }

    QString logPath() const { return root.filePath(QStringLiteral("root/data/messages.txt")); }
    // Dropping the last piece removes the empty one behind the final line feed. A missing log
    // splits into a single empty piece, so it gives an empty list.
    QList<QByteArray> logLines() const
    {
        QList<QByteArray> lines = readAll(logPath()).split('\n');
        lines.removeLast();
        return lines;
    }

    QTemporaryDir root;
    // Two seconds before midnight, so a short advance changes the date as well as the time.
    ManualClock clock{QDateTime(QDate(2024, 3, 5), QTime(23, 59, 58))};
    std::unique_ptr<System> system;
};

} // namespace

TEST_F(SystemMessagesLogTest, DefaultFoldersAreMadeOneLevelAtATime)
{
    system->createDefaultDirectories();
    for (const char *folder : {"root/config", "root/config/properties", "root/config/slavetypes",
                               "root/config/templates", "root/data", "root/data/updates"})
        EXPECT_TRUE(QFileInfo(root.filePath(QLatin1String(folder))).isDir()) << folder;

    // Without "/root" nothing is made: parents are not created on the way.
    ASSERT_TRUE(QDir(root.filePath(QStringLiteral("root"))).removeRecursively());
    system->createDefaultDirectories();
    EXPECT_FALSE(QFileInfo::exists(root.filePath(QStringLiteral("root"))));
}

TEST_F(SystemMessagesLogTest, LogSystemMessageAppendsDatedLinesAndEchoesThemTrimmed)
{
    system->createDefaultDirectories();
    system->logSystemMessage(QStringLiteral("  Set job to North \n"));
    clock.advance(3000);
    system->logSystemMessage(QStringLiteral("next day"));

    // The file keeps the text as given, with its blanks and its own line feed, and only the echo
    // is trimmed. Three seconds after 23:59:58 the second line carries the next day's date.
    EXPECT_EQ(readAll(logPath()), QByteArray("2024-03-05 23:59:58 :   Set job to North \n\n"
                                             "2024-03-06 00:00:01 : next day\n"));
    EXPECT_TRUE(echoedLines().contains("Set job to North"));
    EXPECT_FALSE(g_quit);
}

TEST_F(SystemMessagesLogTest, LogGrownPastTheLimitEndsTheRunAndStartUpTrimsIt)
{
    system->createDefaultDirectories();
    {
        QFile log(logPath());
        ASSERT_TRUE(log.open(QIODevice::WriteOnly));
        // The resized file is zero bytes without a line feed, so the first append closes that
        // stretch with one before its line: 1 + 27 bytes bring the log to 2 below the maximum. The
        // next line has 22 + 12 + 1 = 35 bytes and takes it past.
        ASSERT_TRUE(log.resize(MessagesLog::MaximumSize - 30));
    }
    system->logSystemMessage(QStringLiteral("fits")); // 27 bytes: at most the limit
    EXPECT_FALSE(g_quit);
    system->logSystemMessage(QStringLiteral("one too many"));
    EXPECT_TRUE(g_quit);

    // The tail begins with zero bytes, which go together with the line feed that ends them. The
    // two logged lines stay, so the newest one stands just before the closing marker.
    system->checkMessagesLogSize();
    const QList<QByteArray> lines = logLines();
    ASSERT_GE(lines.size(), 4);
    EXPECT_EQ(lines.first(), "*** messages.txt file truncated to conserve disk space.");
    EXPECT_EQ(lines.at(lines.size() - 2), "2024-03-05 23:59:58 : one too many");
    EXPECT_EQ(lines.last(), "*** messages.txt truncated here.");
}

TEST_F(SystemMessagesLogTest, LogThatCannotBeOpenedIsPassedOverSilently)
{
    system->logSystemMessage(QStringLiteral("nowhere")); // no /root/data yet
    EXPECT_FALSE(QFile::exists(logPath()));
    // A line that did not reach the file is not echoed either.
    EXPECT_TRUE(echoedLines().isEmpty());
}

// The unit keeps the outage from one line to the next: once its folder is there, the first
// line that goes in follows the two lines about the ones that were lost.
TEST_F(SystemMessagesLogTest, TheFirstLineAfterLostOnesSaysWhenLoggingFailedAndThatItWorksAgain)
{
    system->logSystemMessage(QStringLiteral("nowhere")); // no /root/data yet
    clock.advance(2000);
    system->logSystemMessage(QStringLiteral("nowhere either"));
    clock.advance(3000);
    system->createDefaultDirectories();
    system->logSystemMessage(QStringLiteral("here"));
    system->logSystemMessage(QStringLiteral("and here"));
    const QList<QByteArray> lines = logLines();
    ASSERT_GE(lines.size(), 4);
    const QByteArray failedAt = "2024-03-05 23:59:58";
    // The place of the first notice is looked up rather than taken to be 0. It carries the time of
    // the first loss, 23:59:58, although it is written only after logging works again.
    const int at =
        int(lines.indexOf(failedAt + " : *** messages.txt could not be written (No such file or directory); "
                                     "lines are lost from here on"));
    ASSERT_GE(at, 0) << readAll(logPath()).constData();
    // The second notice is stamped with the time of the first successful line: 23:59:58 plus 2 and
    // 3 seconds is 00:00:03 on the next day. The loss in between adds to the count but does not
    // change the "since" time.
    EXPECT_EQ(lines.at(at + 1),
              "2024-03-06 00:00:03 : *** messages.txt is written again; 2 lines lost since " + failedAt);
    EXPECT_TRUE(lines.at(at + 2).endsWith(" : here"));
    EXPECT_TRUE(lines.at(at + 3).endsWith(" : and here"));
    EXPECT_EQ(readAll(logPath()).count("messages.txt could not be written"), 1);
}

TEST_F(SystemMessagesLogTest, WritableMemoryCardPassesAndLeavesNoTestFile)
{
    system->createDefaultDirectories();
    ASSERT_TRUE(QDir().mkpath(root.filePath(QStringLiteral("mmc"))));
    EXPECT_TRUE(system->testReadOnly());
    EXPECT_FALSE(QFile::exists(root.filePath(QStringLiteral("mmc/.test"))));
    // The whole log is compared, so this also shows that making the folders wrote no line of its
    // own.
    EXPECT_EQ(logLines(), QList<QByteArray>{"2024-03-05 23:59:58 : testReadOnly() : /mmc is writable"});
}

// Without a memory card the remount is tried through the rooted run's stand-in for
// "mount", which this root does not have.
TEST_F(SystemMessagesLogTest, MissingMemoryCardIsReportedAfterOneRemountAttempt)
{
    system->createDefaultDirectories();
    EXPECT_FALSE(system->testReadOnly());
    // The order tells the steps: the first check fails, the remount is tried once and answers -1,
    // and a second check decides the result. The memory card's folder is not created on the way.
    EXPECT_EQ(
        logLines(),
        (QList<QByteArray>{
            "2024-03-05 23:59:58 : testReadOnly() : *** /mmc is not writable!  Attempting remount as rw...",
            "2024-03-05 23:59:58 : testReadOnly() : *** remount system() call returned -1!",
            "2024-03-05 23:59:58 : testReadOnly() : *** /mmc is still not writable!",
        }));
}
