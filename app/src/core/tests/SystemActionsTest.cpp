// External programs through SystemActions: real exit statuses, verbatim arguments, capture,
// time-outs, descriptors, detached children (on pipes or a pseudo-terminal), and stand-ins in a
// rooted run.
#include "SystemActions.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <csignal>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace
{

using SA = SystemActions;

// Deadlines use the monotonic clock, so a change of the wall clock can neither stretch nor cut a
// wait. 2 s and 5,000,000 ns give 2005.
qint64 nowMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// True once pid has ended (gone, or a zombie waiting for its new parent), within deadlineMs.
bool waitUntilGone(pid_t pid, int deadlineMs = 10000)
{
    const qint64 end = nowMs() + deadlineMs;
    while (nowMs() < end) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return true;
        const QByteArray text = stat.readAll();
        // The stat line reads "pid (name) state ...", and the name may itself hold spaces or
        // parentheses, so the search starts from the end. The state letter stands two characters
        // after the last ")".
        const qsizetype close = text.lastIndexOf(')');
        if (close > 0 && text.mid(close + 2, 1) == "Z")
            return true;
        // With no descriptors, poll() is just a 5 ms sleep between looks at /proc.
        poll(nullptr, 0, 5);
    }
    return false;
}

// Turns a QString into UTF-8 that can be streamed into a test's failure message.
std::string text(const QString &s)
{
    return s.toStdString();
}

// Restores SCADA_ROOT when a test ends.
class RootGuard
{
public:
    // setenv() copies its arguments, so the temporary byte array may go at the end of the
    // statement. The final 1 overwrites a value that is already set.
    explicit RootGuard(const QString &root) { setenv("SCADA_ROOT", QFile::encodeName(root).constData(), 1); }
    ~RootGuard() { unsetenv("SCADA_ROOT"); }
};

// Restores the SIGCHLD disposition when a test ends.
class ChildSignalGuard
{
public:
    // With a null new action, sigaction() changes nothing and just reports the current
    // disposition, which the destructor installs again. Create the guard before a test sets its
    // own handler, or the test's handler is what gets restored.
    ChildSignalGuard() { sigaction(SIGCHLD, nullptr, &m_previous); }
    ~ChildSignalGuard() { sigaction(SIGCHLD, &m_previous, nullptr); }

private:
    // The keyword "struct" is needed because the function sigaction() hides the type of the same
    // name.
    struct sigaction m_previous {
    };
};

// ---------------------------------------------------------------------------------------------
// Exit statuses

struct StatusCase {
    const char *program;
    QStringList arguments;
    int exitCode;
};

// Each case runs a real program and expects its status unchanged, with succeeded() true for status
// 0 and false for the others.
class ExitStatus : public ::testing::TestWithParam<StatusCase>
{
};

TEST_P(ExitStatus, IsTheProgramsOwn)
{
    const StatusCase c = GetParam();
    const SA::Result result = SA::run(QString::fromLatin1(c.program), c.arguments);
    EXPECT_EQ(result.outcome, SA::Outcome::Exited) << text(result.errorText);
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_EQ(result.succeeded(), c.exitCode == 0);
}

// The rows cover lookup by name ("sh") and by full path ("/bin/sh"), and reach up to 255, the
// highest status a program can exit with.
INSTANTIATE_TEST_SUITE_P(Programs, ExitStatus,
                         ::testing::Values(StatusCase{"true", {}, 0}, StatusCase{"false", {}, 1},
                                           StatusCase{"sh", {"-c", "exit 7"}, 7},
                                           StatusCase{"/bin/sh", {"-c", "exit 255"}, 255}));

TEST(SystemActions, ProgramEndedBySignalIsNoSuccess)
{
    // "$$" is the shell's own pid, so the shell run() started is itself ended by SIGTERM.
    // Signalling some child of the shell instead would leave the shell to exit normally.
    const SA::Result result =
        SA::run(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("kill -TERM $$")});
    EXPECT_EQ(result.outcome, SA::Outcome::Signalled);
    EXPECT_EQ(result.signal, SIGTERM);
    EXPECT_FALSE(result.succeeded());
}

// A handler elsewhere in the process that reaps only the children it started itself.
std::atomic<pid_t> g_supervisedPid{0};
// -1 means that nothing has been reaped yet. Statuses from waitpid() are stored raw, so readers
// must go through WIFEXITED and WEXITSTATUS.
std::atomic<int> g_supervisedStatus{-1};

// Runs as a signal handler, so it keeps to atomics and waitpid(), and puts errno back because a
// failing waitpid() would change it under the interrupted code. The tests also call it directly as
// a plain function.
void reapSupervisedOnly(int)
{
    const int savedErrno = errno;
    const pid_t pid = g_supervisedPid.load();
    int status = 0;
    // The pid > 0 check matters: waitpid(0) would wait for any child in the process group and
    // could take a status that belongs to run(). WNOHANG keeps the handler from blocking.
    if (pid > 0 && waitpid(pid, &status, WNOHANG) == pid)
        g_supervisedStatus.store(status);
    errno = savedErrno;
}

// A handler that reaps every finished child through reapChildren().
std::atomic<int> g_foreignReaps{0};
std::atomic<pid_t> g_lastForeignPid{0};
std::atomic<int> g_lastForeignStatus{-1};

// Callback for reapChildren(), invoked from a signal handler, so it does nothing beyond storing to
// atomics. The status is kept raw, as waitpid() delivers it.
void noteForeignChild(pid_t pid, int status, void *)
{
    g_lastForeignPid.store(pid);
    g_lastForeignStatus.store(status);
    g_foreignReaps.fetch_add(1);
}

void reapEverything(int)
{
    SA::reapChildren(noteForeignChild, nullptr);
}

// One way for run() to wait: what happens to the child's streams and whether a time limit applies.
// The name becomes the test's suffix.
struct WaitCase {
    const char *name;
    SA::Stream output;
    int timeoutMs;
};

// Runs its tests once per wait mode while a SIGCHLD handler is active, since the handler competes
// with run() for the statuses of finished children. The stream mode applies to standard output and
// error alike.
class StatusWithChildHandler : public ::testing::TestWithParam<WaitCase>
{
protected:
    SA::RunOptions options() const
    {
        SA::RunOptions o;
        o.output = GetParam().output;
        o.errors = GetParam().output;
        o.timeoutMs = GetParam().timeoutMs;
        return o;
    }
    // Built before the test body installs its handler and destroyed after the body ends, so the
    // earlier disposition returns even when an ASSERT leaves the test early.
    ChildSignalGuard m_guard;
};

TEST_P(StatusWithChildHandler, SurvivesHandlerThatReapsItsOwnPids)
{
    // The empty braces zero the structure: no flags and no extra blocked signals. Any field left
    // unset would otherwise hold garbage.
    struct sigaction action {
    };
    action.sa_handler = reapSupervisedOnly; // no SA_RESTART: waits see EINTR
    sigaction(SIGCHLD, &action, nullptr);

    SA::LaunchOptions launchOptions;
    launchOptions.discardOutput = true;
    // The globals outlive a single parameter case, so the status of the previous case has to be
    // cleared before a new child is launched.
    g_supervisedStatus = -1;
    const SA::Launched supervised =
        SA::launch(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("exit 3")}, launchOptions);
    ASSERT_TRUE(supervised.started()) << text(supervised.errorText);
    // The child may end before this store. The handler then still sees pid 0 and leaves it as a
    // zombie, which the loop after the runs picks up.
    g_supervisedPid = supervised.pid;

    // Repeated runs give the signal many chances to arrive at different points of run(): during
    // the spawn, while reading output or while waiting.
    for (int i = 0; i < 20; ++i) {
        const SA::Result result =
            SA::run(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("exit 5")}, options());
        ASSERT_EQ(result.outcome, SA::Outcome::Exited) << text(result.errorText);
        ASSERT_EQ(result.exitCode, 5);
        // Once run() has returned, its pid must no longer be registered, because the kernel may
        // hand the same number to an unrelated process.
        EXPECT_FALSE(SA::isOwnChild(result.pid));
    }
    // Calls the handler directly instead of relying on another signal, since the child's SIGCHLD
    // may have come before its pid was stored. A raw status of 0 or more ends the loop; exit 3
    // must come back out as 3.
    const qint64 end = nowMs() + 10000;
    while (g_supervisedStatus.load() < 0 && nowMs() < end)
        reapSupervisedOnly(0);
    ASSERT_TRUE(WIFEXITED(g_supervisedStatus.load()));
    EXPECT_EQ(WEXITSTATUS(g_supervisedStatus.load()), 3);
    // Clearing the pid keeps a later SIGCHLD from waiting for a number that no longer belongs to
    // this test.
    g_supervisedPid = 0;
}

// The harder variant: here the handler also collects the children of run(), so their statuses must
// travel from reapChildren() back to the waiting run(). A child started with launch() must reach
// the callback instead.
TEST_P(StatusWithChildHandler, SurvivesHandlerThatReapsEveryChild)
{
    struct sigaction action {
    };
    action.sa_handler = reapEverything;
    sigaction(SIGCHLD, &action, nullptr);

    g_foreignReaps = 0;
    // Cleared so that a pid left over from the previous parameter case cannot end the wait loop
    // below too early.
    g_lastForeignPid = 0;
    SA::LaunchOptions launchOptions;
    launchOptions.discardOutput = true;
    const SA::Launched foreign =
        SA::launch(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("exit 4")}, launchOptions);
    ASSERT_TRUE(foreign.started());

    // A status the handler took without handing it over would show up here as an outcome other
    // than Exited or a code other than 6.
    for (int i = 0; i < 20; ++i) {
        const SA::Result result =
            SA::run(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("exit 6")}, options());
        ASSERT_EQ(result.outcome, SA::Outcome::Exited) << text(result.errorText);
        ASSERT_EQ(result.exitCode, 6);
    }
    // The foreign child may already have been reaped by the handler during the runs, in which case
    // the loop ends at once. Otherwise the direct calls collect it, for at most 10 s.
    const qint64 end = nowMs() + 10000;
    while (g_lastForeignPid.load() != foreign.pid && nowMs() < end)
        reapEverything(0);
    EXPECT_EQ(g_lastForeignPid.load(), foreign.pid);
    ASSERT_TRUE(WIFEXITED(g_lastForeignStatus.load()));
    EXPECT_EQ(WEXITSTATUS(g_lastForeignStatus.load()), 4);
}

// Combines captured and discarded streams with and without a limit. 60000 ms is far more than
// "exit 5" or "exit 6" needs, so the limit takes part in the wait without being expected to pass.
INSTANTIATE_TEST_SUITE_P(Waits, StatusWithChildHandler,
                         ::testing::Values(WaitCase{"Capture", SA::Stream::Capture, -1},
                                           WaitCase{"Discard", SA::Stream::Discard, -1},
                                           WaitCase{"DiscardWithLimit", SA::Stream::Discard, 60000},
                                           WaitCase{"CaptureWithLimit", SA::Stream::Capture, 60000}),
                         [](const ::testing::TestParamInfo<WaitCase> &info) { return info.param.name; });

// With SIGCHLD ignored there is no status left to collect, so run() cannot know that "true" exited
// with 0 and must not claim success. The guard undoes the setting, which would otherwise cost
// later tests their statuses too.
TEST(SystemActions, IgnoredChildSignalIsReportedAsLostStatus)
{
    ChildSignalGuard guard;
    signal(SIGCHLD, SIG_IGN); // the kernel then reaps children itself
    const SA::Result result = SA::run(QStringLiteral("true"));
    EXPECT_EQ(result.outcome, SA::Outcome::StatusLost);
    EXPECT_FALSE(result.succeeded());
}

// Holds a run() open at a known point so that isOwnChild() can be checked during and after it. The
// child publishes its pid in a file and then blocks on a named pipe until the test writes to it.
TEST(SystemActions, ChildIsOwnOnlyWhileRunWaits)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString fifo = dir.filePath(QStringLiteral("release"));
    const QString pidFile = dir.filePath(QStringLiteral("pid"));
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    // Written by the runner thread and read by this one. No lock is needed because it is not read
    // until wait() has returned.
    SA::Result result;
    // The arguments after the script become $0, $1 and $2: "sh", the pid file and the pipe. The
    // pid goes to a ".tmp" file that is then renamed, so once the file exists under its final name
    // it holds the whole number and not a partly written one.
    QThread *runner = QThread::create([&] {
        result = SA::run(QStringLiteral("sh"),
                         {QStringLiteral("-c"),
                          QStringLiteral("echo $$ > \"$1.tmp\"; mv \"$1.tmp\" \"$1\"; read x < \"$2\""),
                          QStringLiteral("sh"), pidFile, fifo});
    });
    runner->start();
    // A single 10 s deadline covers the wait for the pid file and the wait for the registration.
    const qint64 end = nowMs() + 10000;
    while (!QFile::exists(pidFile) && nowMs() < end)
        poll(nullptr, 0, 2);
    QFile file(pidFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const pid_t pid = pid_t(file.readAll().trimmed().toInt());
    // run() records the pid as soon as the spawn returns, which may be after the child wrote it.
    while (!SA::isOwnChild(pid) && nowMs() < end)
        poll(nullptr, 0, 1);
    EXPECT_TRUE(SA::isOwnChild(pid));
    EXPECT_FALSE(SA::isOwnChild(getpid()));

    // Opening a pipe for writing blocks until a reader has opened it, so this also waits for the
    // shell to reach its read. The newline written next completes that read, and the shell exits.
    const int writer = open(QFile::encodeName(fifo).constData(), O_WRONLY);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(write(writer, "go\n", 3), 3);
    close(writer);
    // The thread must have ended before the result is read and the QThread deleted.
    runner->wait();
    delete runner;
    EXPECT_TRUE(result.succeeded()) << text(result.errorText);
    EXPECT_EQ(result.pid, pid);
    EXPECT_FALSE(SA::isOwnChild(pid));
}

// ---------------------------------------------------------------------------------------------
// Arguments, capture, time-outs, missing programs

const QStringList &awkwardArguments()
{
    static const QStringList arguments{QStringLiteral("two words"),
                                       QStringLiteral("it's"),
                                       QStringLiteral("say \"hi\""),
                                       QStringLiteral("a;b"),
                                       QStringLiteral("$(touch PWNED)"),
                                       QStringLiteral("`touch PWNED`"),
                                       QStringLiteral("$HOME"),
                                       QStringLiteral("*"),
                                       QString(),
                                       QStringLiteral("-n"),
                                       QStringLiteral("line\nbreak"),
                                       QStringLiteral("back\\slash"),
                                       QStringLiteral("tab\there "),
                                       QStringLiteral("> out.txt"),
                                       QStringLiteral("| cat"),
                                       QStringLiteral("grüße")};
    return arguments;
}

TEST(SystemActions, ArgumentsReachTheProgramVerbatim)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SA::RunOptions options;
    options.workingFolder = dir.path();
    // printf repeats its format for the remaining arguments, so each one comes back followed by a
    // NUL. NUL is the one byte an argument cannot contain, while a newline would be ambiguous
    // here. The "\\0" is two characters that printf itself interprets.
    const SA::Result result =
        SA::run(QStringLiteral("printf"), QStringList{QStringLiteral("%s\\0")} + awkwardArguments(), options);
    ASSERT_TRUE(result.succeeded()) << text(result.errorText);
    // The output ends with a NUL, so splitting yields one empty piece too many: 16 arguments give
    // 17 pieces. Taking off the last one also proves that the final argument was terminated.
    QList<QByteArray> received = result.output.split('\0');
    ASSERT_EQ(received.takeLast(), QByteArray());
    QStringList decoded;
    for (const QByteArray &argument : received)
        decoded.append(QString::fromLocal8Bit(argument));
    EXPECT_EQ(decoded, awkwardArguments());
    // The folder must still be empty: a command that was carried out would have left "PWNED" or
    // "out.txt" in it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
}

// The child writes 1,000,000 bytes against a limit of 4096. run() has to go on reading after the
// limit, because a full pipe would block "head" and, with no time limit set, the run would not
// end.
TEST(SystemActions, CaptureKeepsAtMostTheLimitAndTheChildFinishes)
{
    SA::RunOptions options;
    options.captureLimit = 4096;
    const SA::Result result =
        SA::run(QStringLiteral("head"),
                {QStringLiteral("-c"), QStringLiteral("1000000"), QStringLiteral("/dev/zero")}, options);
    EXPECT_TRUE(result.succeeded()) << text(result.errorText);
    EXPECT_EQ(result.output.size(), 4096);
    EXPECT_TRUE(result.outputTruncated);
    EXPECT_FALSE(result.errorsTruncated);
}

// A status of 2 must not cost the caller the captured text, and each stream has to arrive in its
// own field.
TEST(SystemActions, OutputAndErrorsAreCapturedApart)
{
    const SA::Result result = SA::run(
        QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("echo out; echo err >&2; exit 2")});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.output, QByteArray("out\n"));
    EXPECT_EQ(result.errors, QByteArray("err\n"));
    EXPECT_FALSE(result.outputTruncated);
}

// The shell starts "sleep" in the background, prints its pid and waits, so the run has a
// grandchild when the 300 ms pass. Killing the shell alone would leave the sleep running. The pid
// is read from the output, which therefore has to survive a time-out.
TEST(SystemActions, TimeoutKillsTheProgramAndItsChildren)
{
    SA::RunOptions options;
    options.timeoutMs = 300;
    const SA::Result result = SA::run(
        QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("sleep 60 & echo $!; wait")}, options);
    EXPECT_EQ(result.outcome, SA::Outcome::TimedOut);
    EXPECT_EQ(result.signal, SIGKILL);
    EXPECT_FALSE(result.succeeded());
    const pid_t grandchild = pid_t(result.output.trimmed().toInt());
    ASSERT_GT(grandchild, 0);
    // The default deadline of 10 s is well below the sleep's 60 s, so the process cannot pass this
    // check by simply finishing.
    EXPECT_TRUE(waitUntilGone(grandchild));
}

struct MissingCase {
    const char *name;
    const char *program;
    SA::Outcome outcome;
};

class MissingProgram : public ::testing::TestWithParam<MissingCase>
{
};

// run() and launch() have to agree on the reason for each unusable program. A run that started
// nothing reports pid -1 and gives a text for the log.
TEST_P(MissingProgram, IsAnErrorNotASuccess)
{
    const MissingCase c = GetParam();
    const SA::Result result = SA::run(QString::fromLatin1(c.program), {QStringLiteral("x")});
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_FALSE(result.succeeded());
    EXPECT_FALSE(result.errorText.isEmpty());
    EXPECT_EQ(result.pid, -1);

    const SA::Launched launched = SA::launch(QString::fromLatin1(c.program), {}, SA::LaunchOptions());
    EXPECT_FALSE(launched.started());
    EXPECT_EQ(launched.failure, c.outcome);
}

// The rows separate what does not exist (NotFound) from what is refused (StartFailed): a relative
// path containing a slash, a file without execute permission and a folder.
INSTANTIATE_TEST_SUITE_P(
    Programs, MissingProgram,
    ::testing::Values(MissingCase{"UnknownName", "no-such-program-6f3a", SA::Outcome::NotFound},
                      MissingCase{"UnknownPath", "/no/such/folder/prog", SA::Outcome::NotFound},
                      MissingCase{"Empty", "", SA::Outcome::NotFound},
                      MissingCase{"RelativePath", "bin/true", SA::Outcome::StartFailed},
                      MissingCase{"NotExecutable", "/etc/passwd", SA::Outcome::StartFailed},
                      MissingCase{"Folder", "/usr/bin", SA::Outcome::StartFailed}),
    [](const ::testing::TestParamInfo<MissingCase> &info) { return info.param.name; });

// An executable file in dir whose interpreter does not exist, so exec fails; empty on error.
QString writeUnexecutableScript(const QTemporaryDir &dir)
{
    const QString script = dir.filePath(QStringLiteral("broken"));
    QFile file(script);
    if (!file.open(QIODevice::WriteOnly) || file.write("#!/no/such/interpreter\n") < 0)
        return QString();
    // Closed before use, because Linux refuses to execute a file that is still open for writing.
    // The start would then fail for a different reason than the missing interpreter.
    file.close();
    return file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner) ? script : QString();
}

// The script exists and has its execute bit, so the lookup finds it and the failure does not
// appear until exec. launch() is tried with and without a parent death signal, and must report the
// failure in either case instead of returning a pid.
TEST(SystemActions, ProgramThatCannotBeExecutedIsAStartFailure)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString script = writeUnexecutableScript(dir);
    ASSERT_FALSE(script.isEmpty());
    EXPECT_NE(SA::run(script).outcome, SA::Outcome::Exited);
    SA::LaunchOptions options;
    options.parentDeathSignal = SIGKILL; // the fork path reports exec failures too
    EXPECT_FALSE(SA::launch(script, {}, options).started());
    EXPECT_FALSE(SA::launch(script, {}, SA::LaunchOptions()).started());
}

TEST(SystemActions, WorkingFolderAndEnvironmentAreTheCallers)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SA::RunOptions options;
    options.workingFolder = dir.path();
    options.inheritEnvironment = false;
    options.environment = QStringList{QStringLiteral("A=1"), QStringLiteral("B=two words; $(x)")};
    SA::Result result = SA::run(QStringLiteral("pwd"), {}, options);
    // The canonical path is compared because the temporary folder may be reached through a
    // symbolic link, while "pwd" without an inherited PWD prints the resolved path.
    EXPECT_EQ(result.output.trimmed(), QFile::encodeName(QDir(dir.path()).canonicalPath()));
    result = SA::run(QStringLiteral("env"), {}, options);
    // With inheritance off, the child's environment is exactly the two given entries in their
    // order. The second one shows that spaces and "$(x)" in a value are left alone.
    EXPECT_EQ(result.output, QByteArray("A=1\nB=two words; $(x)\n"));

    // The same name now exists in this process and in the explicit list. The explicit entry must
    // come first and be the sole one, hence the count of 1 below.
    setenv("SYSTEMACTIONS_TEST_MARK", "inherited", 1);
    options.inheritEnvironment = true;
    options.environment = QStringList{QStringLiteral("SYSTEMACTIONS_TEST_MARK=explicit")};
    result = SA::run(QStringLiteral("env"), {}, options);
    unsetenv("SYSTEMACTIONS_TEST_MARK");
    EXPECT_TRUE(result.output.startsWith("SYSTEMACTIONS_TEST_MARK=explicit\n"));
    EXPECT_EQ(result.output.count("SYSTEMACTIONS_TEST_MARK="), 1);

    // A working folder that cannot be entered has to fail the run; running the program in some
    // other folder would be worse than not running it.
    options.workingFolder = dir.filePath(QStringLiteral("missing"));
    result = SA::run(QStringLiteral("true"), {}, options);
    EXPECT_FALSE(result.succeeded());
}

// ---------------------------------------------------------------------------------------------
// Descriptors and detached children

// Descriptors this process opens without close-on-exec, which no child may receive.
struct LeakedDescriptors {
    int pipeEnds[2] = {-1, -1};
    int file = -1;
    QTemporaryDir dir;

    LeakedDescriptors()
    {
        // The ends are set back to -1 on failure, so a test can recognise that its set-up did not
        // work.
        if (pipe(pipeEnds) != 0)
            pipeEnds[0] = pipeEnds[1] = -1;
        file =
            open(QFile::encodeName(dir.filePath(QStringLiteral("leak"))).constData(), O_CREAT | O_RDWR, 0600);
    }
    ~LeakedDescriptors()
    {
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        close(file);
    }
    QSet<QString> targets() const
    {
        QSet<QString> names;
        for (int fd : {pipeEnds[0], pipeEnds[1], file})
            names.insert(QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(fd)));
        return names;
    }
};

class DetachedDescriptors : public ::testing::TestWithParam<int>
{
};

// "sleep 60" keeps the child alive long enough for its open descriptors to be read from /proc. The
// parameter is the parent death signal, 0 for none.
TEST_P(DetachedDescriptors, ChildGetsOnlyStandardDescriptors)
{
    LeakedDescriptors leaked;
    ASSERT_GE(leaked.file, 0);
    ASSERT_GE(leaked.pipeEnds[0], 0);
    SA::LaunchOptions options;
    options.parentDeathSignal = GetParam();
    options.pipeOutput = true;
    const SA::Launched child = SA::launch(QStringLiteral("sleep"), {QStringLiteral("60")}, options);
    ASSERT_TRUE(child.started()) << text(child.errorText);
    // The caller's end of the pipe must be close-on-exec, or children started later would inherit
    // it and keep the pipe open.
    EXPECT_TRUE(fcntl(child.output, F_GETFD) & FD_CLOEXEC);

    const QDir fds(QStringLiteral("/proc/%1/fd").arg(child.pid));
    // QDir::System is needed for entries whose links lead to pipes and other things that are not
    // regular files; without it they would be missing from the list.
    const QStringList entries = fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System);
    for (const QString &fd : {QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2")})
        EXPECT_TRUE(entries.contains(fd)) << text(fd);
    const QSet<QString> forbidden = leaked.targets();
    for (const QString &entry : entries)
        EXPECT_FALSE(forbidden.contains(QFile::symLinkTarget(fds.filePath(entry)))) << text(entry);

    // A detached child belongs to its caller, so the test has to end it and reap it. Without
    // waitForExit() a zombie would stay behind.
    kill(child.pid, SIGKILL);
    const SA::Result ended = SA::waitForExit(child.pid, 10000);
    EXPECT_EQ(ended.outcome, SA::Outcome::Signalled);
    EXPECT_EQ(ended.signal, SIGKILL);
    close(child.output);
}

INSTANTIATE_TEST_SUITE_P(SpawnPaths, DetachedDescriptors, ::testing::Values(0, SIGKILL),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return std::string(info.param ? "WithParentDeathSignal" : "Plain");
                         });

TEST(SystemActions, RunChildGetsOnlyStandardDescriptors)
{
    LeakedDescriptors leaked;
    // "/proc/self" is resolved by "ls" itself, so the child lists its own descriptors. The
    // trailing slash makes it list the folder's contents. It opens one descriptor for the listing,
    // which is why the total number is not checked.
    const SA::Result result =
        SA::run(QStringLiteral("ls"), {QStringLiteral("-l"), QStringLiteral("/proc/self/fd/")});
    ASSERT_TRUE(result.succeeded()) << text(result.errorText);
    for (const QString &target : leaked.targets())
        EXPECT_FALSE(result.output.contains(QFile::encodeName(target))) << text(target);
    // Standard input must be /dev/null even though no option asks for it, while captured output
    // goes to a pipe.
    EXPECT_TRUE(result.output.contains(" 0 -> /dev/null"));
    EXPECT_TRUE(result.output.contains(" 1 -> pipe:"));
}

TEST(SystemActions, DetachedChildTalksThroughPipes)
{
    SA::LaunchOptions options;
    options.pipeInput = true;
    options.pipeOutput = true;
    options.pipeErrors = true;
    const SA::Launched child = SA::launch(QStringLiteral("cat"), {}, options);
    ASSERT_TRUE(child.started()) << text(child.errorText);
    ASSERT_EQ(write(child.input, "hello\n", 6), 6);
    // Closing the write end is what lets "cat" finish: it sees end of file, exits and so ends its
    // output. With this end still open, the read loop would run into its deadline.
    close(child.input);

    QByteArray received;
    const qint64 end = nowMs() + 10000;
    for (;;) {
        pollfd ready = {child.output, POLLIN, 0};
        // The time left is recomputed for each round and held at 0 or more, because poll() takes a
        // negative value as no limit at all.
        ASSERT_GE(poll(&ready, 1, int(qMax<qint64>(0, end - nowMs()))), 1) << "no end of output";
        char buffer[256];
        const ssize_t got = read(child.output, buffer, sizeof buffer);
        if (got <= 0)
            break;
        received.append(buffer, got);
    }
    EXPECT_EQ(received, QByteArray("hello\n"));
    const SA::Result ended = SA::waitForExit(child.pid, 10000);
    EXPECT_TRUE(ended.succeeded()) << text(ended.errorText);
    close(child.output);
    close(child.errors);
}

// ---------------------------------------------------------------------------------------------
// Children on a pseudo-terminal

// Reads the master side until the child's side is closed everywhere (EIO) or deadlineMs passes.
QByteArray readTerminalToEnd(int master, int deadlineMs = 10000)
{
    QByteArray received;
    const qint64 end = nowMs() + deadlineMs;
    for (;;) {
        pollfd ready = {master, POLLIN, 0};
        // Returns what has arrived so far when the deadline passes; callers notice missing text
        // through their own checks. The wait is held at 0 or more, since a negative value would
        // mean no limit.
        if (poll(&ready, 1, int(qMax<qint64>(0, end - nowMs()))) < 1)
            break;
        char buffer[256];
        const ssize_t got = read(master, buffer, sizeof buffer);
        // An interrupted read (EINTR) or one with nothing to fetch yet (EAGAIN, as the master is
        // non-blocking) is tried again. Other errors end the loop; on Linux EIO is the usual end
        // of a terminal whose child side is closed.
        if (got > 0)
            received.append(buffer, got);
        else if (got == 0 || (errno != EINTR && errno != EAGAIN))
            break;
    }
    return received;
}

// The parameter is the parent death signal, so each terminal test runs once with none (0) and once
// with SIGKILL.
class TerminalChild : public ::testing::TestWithParam<int>
{
};

// The child leads its own session on the terminal: it is its controlling terminal (/dev/tty
// opens), its standard streams both ways, and the window is the one asked for.
TEST_P(TerminalChild, TalksThroughItsControllingTerminal)
{
    SA::LaunchOptions options;
    options.parentDeathSignal = GetParam();
    options.terminal = true;
    // Columns come first here, but "stty size" prints rows first, so the expected text is "43
    // 132".
    options.window = {132, 43, 0, 0};
    const SA::Launched child = SA::launch(
        QStringLiteral("sh"),
        {QStringLiteral("-c"),
         QStringLiteral("tty; stty size; echo through-ctty >/dev/tty; read line; echo \"got $line\"")},
        options);
    ASSERT_TRUE(child.started()) << text(child.errorText);
    ASSERT_GE(child.terminal, 0);
    EXPECT_EQ(child.input, -1);
    EXPECT_EQ(child.output, -1);
    EXPECT_EQ(child.errors, -1);
    EXPECT_TRUE(fcntl(child.terminal, F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(fcntl(child.terminal, F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(child.terminalName.startsWith(QStringLiteral("/dev/pts/"))) << text(child.terminalName);

    // Written possibly before the shell reads: the terminal keeps the line until then, and the
    // newline completes it.
    ASSERT_EQ(write(child.terminal, "abc\n", 4), 4);
    // The terminal turns "\n" into "\r\n" on output and may echo the typed line, so the checks
    // below look for pieces of text with "\r\n" endings and do not compare the whole.
    const QByteArray received = readTerminalToEnd(child.terminal);
    EXPECT_TRUE(received.contains(QFile::encodeName(child.terminalName) + "\r\n")) << received.constData();
    EXPECT_TRUE(received.contains("43 132\r\n")) << received.constData();
    EXPECT_TRUE(received.contains("through-ctty\r\n")) << received.constData();
    EXPECT_TRUE(received.contains("got abc\r\n")) << received.constData();
    const SA::Result ended = SA::waitForExit(child.pid, 10000);
    EXPECT_TRUE(ended.succeeded()) << text(ended.errorText);
    close(child.terminal);
}

// What the running child holds: a new session, the terminal on 0, 1 and 2 and nothing else,
// and a window that follows setTerminalWindow.
TEST_P(TerminalChild, HoldsOnlyTheTerminalInItsOwnSession)
{
    LeakedDescriptors leaked;
    SA::LaunchOptions options;
    options.parentDeathSignal = GetParam();
    options.terminal = true;
    const SA::Launched child = SA::launch(QStringLiteral("sleep"), {QStringLiteral("60")}, options);
    ASSERT_TRUE(child.started()) << text(child.errorText);
    // A session leader has its own pid as session id, and the process group it leads has the same
    // number.
    EXPECT_EQ(getsid(child.pid), child.pid);
    EXPECT_EQ(getpgid(child.pid), child.pid);

    // The program's loader opens and closes files of its own while it starts: wait (with a
    // deadline) for the descriptor table to settle; a leaked descriptor never goes.
    const QSet<QString> standard{QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2")};
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(child.pid));
    QSet<QString> held;
    const qint64 end = nowMs() + 10000;
    // poll() returns 0 after its 5 ms pause, which keeps the loop going. The loop ends when the
    // set is exactly 0, 1 and 2, or at the deadline, after which the comparison below reports what
    // was held instead.
    do {
        const QStringList entries = fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System);
        held = QSet<QString>(entries.begin(), entries.end());
    } while (held != standard && nowMs() < end && poll(nullptr, 0, 5) == 0);
    EXPECT_EQ(held, standard);
    for (const QString &entry : standard)
        EXPECT_EQ(text(QFile::symLinkTarget(fds.filePath(entry))), text(child.terminalName));

    // The initializer is columns, rows, then pixel width and height. The window belongs to the
    // terminal and not to one of its sides, so it can be read back through the master.
    ASSERT_TRUE(SA::setTerminalWindow(child.terminal, {100, 30, 800, 600}));
    winsize size{};
    ASSERT_EQ(ioctl(child.terminal, TIOCGWINSZ, &size), 0);
    EXPECT_EQ(size.ws_col, 100);
    EXPECT_EQ(size.ws_row, 30);
    EXPECT_EQ(size.ws_xpixel, 800);
    EXPECT_EQ(size.ws_ypixel, 600);

    kill(child.pid, SIGKILL);
    const SA::Result ended = SA::waitForExit(child.pid, 10000);
    EXPECT_EQ(ended.outcome, SA::Outcome::Signalled);
    close(child.terminal);
}

INSTANTIATE_TEST_SUITE_P(SpawnPaths, TerminalChild, ::testing::Values(0, SIGKILL),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return std::string(info.param ? "WithParentDeathSignal" : "Plain");
                         });

// The listing itself may hold a descriptor that gets counted. That adds the same amount to every
// call, so two counts can be compared, but a single one should not be taken as exact.
int openDescriptorCount()
{
    return QDir(QStringLiteral("/proc/self/fd"))
        .entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)
        .size();
}

// A program that cannot be executed on a terminal is a failure, and the terminal is not kept.
TEST(SystemActions, TerminalChildThatCannotExecIsAFailure)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString script = writeUnexecutableScript(dir);
    ASSERT_FALSE(script.isEmpty());

    // Taken before the first launch and compared after the third, so a terminal side left open by
    // any of the three failures shows up as a difference.
    const int before = openDescriptorCount();
    SA::LaunchOptions options;
    options.terminal = true;
    SA::Launched launched = SA::launch(script, {}, options);
    EXPECT_FALSE(launched.started());
    EXPECT_NE(launched.failure, SA::Outcome::Exited);
    EXPECT_EQ(launched.terminal, -1);
    EXPECT_FALSE(launched.errorText.isEmpty());

    options.workingFolder = dir.filePath(QStringLiteral("missing"));
    launched = SA::launch(QStringLiteral("true"), {}, options);
    EXPECT_FALSE(launched.started());
    EXPECT_EQ(launched.terminal, -1);

    // The folder is made valid again so that the forbidden mix of terminal and pipe is the sole
    // reason left for the third failure.
    options.workingFolder.clear();
    options.pipeOutput = true; // the terminal is all three streams
    launched = SA::launch(QStringLiteral("true"), {}, options);
    EXPECT_FALSE(launched.started());
    EXPECT_EQ(launched.terminal, -1);
    EXPECT_EQ(openDescriptorCount(), before);
}

TEST(SystemActions, WaitForExitGivesUpAtItsLimit)
{
    const SA::Launched child =
        SA::launch(QStringLiteral("sleep"), {QStringLiteral("60")}, SA::LaunchOptions());
    ASSERT_TRUE(child.started());
    // A time-out leaves the child running and not reaped, so its pid stays valid for the kill and
    // the second wait below.
    EXPECT_EQ(SA::waitForExit(child.pid, 50).outcome, SA::Outcome::TimedOut);
    kill(child.pid, SIGTERM);
    const SA::Result ended = SA::waitForExit(child.pid);
    EXPECT_EQ(ended.outcome, SA::Outcome::Signalled);
    EXPECT_EQ(ended.signal, SIGTERM);
    // The child was reaped by the previous call, so there is nothing left to wait for. This is
    // reported as a lost status, and the old result is not repeated.
    EXPECT_EQ(SA::waitForExit(child.pid, 0).outcome, SA::Outcome::StatusLost);
}

// Forks a middle process that launches "sleep 60", sends its pid through the pipe and exits. The
// sleep must then be ended by the kernel because its launcher is gone.
TEST(SystemActions, ParentDeathSignalEndsTheChildWithItsParent)
{
    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    const pid_t parent = fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
        SA::LaunchOptions options;
        options.parentDeathSignal = SIGKILL;
        const SA::Launched child = SA::launch(QStringLiteral("sleep"), {QStringLiteral("60")}, options);
        const pid_t pid = child.pid;
        ssize_t ignored = write(channel[1], &pid, sizeof pid);
        (void)ignored;
        // _exit() skips exit handlers and buffered output copied from the test program, which the
        // real test process still has to run and flush itself.
        _exit(0);
    }
    // With this copy of the write end closed, the read below returns end of file if the middle
    // process dies early, where it would otherwise block.
    close(channel[1]);
    pid_t child = -1;
    ASSERT_EQ(read(channel[0], &child, sizeof child), ssize_t(sizeof child));
    close(channel[0]);
    int status = 0;
    ASSERT_EQ(waitpid(parent, &status, 0), parent);
    ASSERT_GT(child, 0);
    // The sleep is not this process's child, so waitpid() cannot be used and /proc is watched
    // instead. The 10 s deadline is shorter than the sleep's 60 s.
    const bool gone = waitUntilGone(child);
    // Keeps a failed test from leaving the sleep behind.
    if (!gone)
        kill(child, SIGKILL);
    EXPECT_TRUE(gone);
}

// ---------------------------------------------------------------------------------------------
// Rooted runs and stand-ins

class RootedRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_root = m_dir.path();
        QString error;
        ASSERT_TRUE(SA::installStandIns(m_root, QString(), &error)) << text(error);
        m_guard = std::make_unique<RootGuard>(m_root);
    }

    QList<QStringList> log() const { return SA::readStandInLog(m_root); }

    QTemporaryDir m_dir;
    QString m_root;
    // Declared last and so destroyed first: SCADA_ROOT is unset before the folder it names is
    // removed.
    std::unique_ptr<RootGuard> m_guard;
};

TEST_F(RootedRun, EveryMachineChangingProgramIsRecordedNotRun)
{
    const QDateTime before = QDateTime::currentDateTimeUtc();
    QStringList programs = SA::machineChangingPrograms();
    programs << QStringLiteral("/bin/date") << QStringLiteral("/sbin/pppd")
             << QStringLiteral("/bin/ntpclient") << QStringLiteral("/sbin/hwclock");
    // Arguments with which a real "date" would try to set the clock, so the time check at the end
    // would notice a program that was not replaced.
    const QStringList arguments{QStringLiteral("-s"), QStringLiteral("2001-02-03 04:05:06")};
    for (const QString &program : programs) {
        const SA::Result result = SA::run(program, arguments);
        ASSERT_TRUE(result.succeeded()) << text(program) << ": " << text(result.errorText);
        ASSERT_FALSE(log().isEmpty());
        // section() with -1 takes the part after the last slash: "/bin/date" is expected in the
        // log as "date", followed by the arguments.
        EXPECT_EQ(log().last(), QStringList{program.section(QLatin1Char('/'), -1)} + arguments)
            << text(program);
        EXPECT_TRUE(SA::resolveProgram(program).startsWith(SA::standInFolder(m_root))) << text(program);
    }
    // One record per run, so nothing was logged twice or lost.
    EXPECT_EQ(log().size(), programs.size());
    EXPECT_GE(QDateTime::currentDateTimeUtc(), before); // the clock was not set back to 2001
}

TEST_F(RootedRun, StandInRecordsArgumentsVerbatim)
{
    const SA::Result result = SA::run(QStringLiteral("ifconfig"), awkwardArguments());
    ASSERT_TRUE(result.succeeded()) << text(result.errorText);
    // One of the arguments contains a newline; a count of 1 shows that it did not break the record
    // into two lines.
    ASSERT_EQ(log().size(), 1);
    EXPECT_EQ(log().first(), QStringList{QStringLiteral("ifconfig")} + awkwardArguments());
}

TEST_F(RootedRun, DetachedStandInsRecordOneLineEach)
{
    QList<pid_t> pids;
    SA::LaunchOptions options;
    options.inheritEnvironment = false; // the stand-in finds its root without $SCADA_ROOT
    options.environment = QStringList{QStringLiteral("LD_LIBRARY_PATH=/usr/local/lib")};
    for (int i = 0; i < 16; ++i) {
        const SA::Launched child =
            SA::launch(QStringLiteral("/sbin/route"),
                       {QStringLiteral("add"), QString::number(i), QStringLiteral("gw x")}, options);
        ASSERT_TRUE(child.started()) << text(child.errorText);
        pids.append(child.pid);
    }
    for (pid_t pid : pids)
        EXPECT_TRUE(SA::waitForExit(pid, 10000).succeeded());
    const QList<QStringList> calls = log();
    ASSERT_EQ(calls.size(), 16);
    QSet<QString> numbers;
    for (const QStringList &call : calls) {
        // The four fields are "route", "add", the number and "gw x", the last one still a single
        // argument despite its space.
        ASSERT_EQ(call.size(), 4);
        EXPECT_EQ(call[0], QStringLiteral("route"));
        EXPECT_EQ(call[3], QStringLiteral("gw x"));
        numbers.insert(call[2]);
    }
    EXPECT_EQ(numbers.size(), 16);
}

TEST_F(RootedRun, StandInStatusAndOutputAreConfigurable)
{
    ASSERT_TRUE(SA::setStandInStatus(m_root, QStringLiteral("hwclock"), 3));
    ASSERT_TRUE(
        SA::setStandInOutput(m_root, QStringLiteral("ntpclient"), QByteArray("offset 12 freq 345\n")));
    SA::Result result = SA::run(QStringLiteral("hwclock"), {QStringLiteral("-w")});
    EXPECT_EQ(result.outcome, SA::Outcome::Exited);
    EXPECT_EQ(result.exitCode, 3);
    // The output was set for "ntpclient" and applies to "/bin/ntpclient" too, as settings go by
    // base name.
    result = SA::run(QStringLiteral("/bin/ntpclient"),
                     {QStringLiteral("-d"), QStringLiteral("-h"), QStringLiteral("x")});
    EXPECT_TRUE(result.succeeded());
    EXPECT_EQ(result.output, QByteArray("offset 12 freq 345\n"));
    // A name with a folder part would put the setting outside the settings folder, and 256 does
    // not fit an exit status of 0 to 255. Both are refused with false.
    EXPECT_FALSE(SA::setStandInStatus(m_root, QStringLiteral("../x"), 1));
    EXPECT_FALSE(SA::setStandInStatus(m_root, QStringLiteral("date"), 256));
}

TEST_F(RootedRun, DropCachesIsRecorded)
{
    QString error;
    EXPECT_TRUE(SA::dropFileCaches(&error)) << text(error);
    ASSERT_EQ(log().size(), 1);
    EXPECT_EQ(log().first(), (QStringList{QStringLiteral("drop_caches"), QStringLiteral("3")}));
    ASSERT_TRUE(SA::setStandInStatus(m_root, QStringLiteral("drop_caches"), 1));
    EXPECT_FALSE(SA::dropFileCaches(&error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(RootedRunWithoutStandIns, ScriptInstallMatchesTheProgramsSentToStandIns)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const SA::Result result = SA::run(SA::defaultStandInProgram(), {QStringLiteral("--install"), dir.path()});
    ASSERT_TRUE(result.succeeded()) << text(result.errorText);
    QStringList expected = SA::machineChangingPrograms() << QStringLiteral("drop_caches");
    QStringList installed = QDir(SA::standInFolder(dir.path())).entryList(QDir::Files);
    // Sorted because the two lists come from different sources and their order carries no meaning.
    expected.sort();
    installed.sort();
    EXPECT_EQ(installed, expected);
}

TEST(RootedRunWithoutStandIns, MachineChangingProgramIsNeverTheMachinesOwn)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    RootGuard guard(dir.path());
    for (const QString &program :
         {QStringLiteral("date"), QStringLiteral("/bin/date"), QStringLiteral("halt")}) {
        const SA::Result result =
            SA::run(program, {QStringLiteral("-s"), QStringLiteral("2001-02-03 04:05:06")});
        EXPECT_EQ(result.outcome, SA::Outcome::NotFound) << text(program);
        EXPECT_FALSE(result.succeeded());
        EXPECT_TRUE(result.errorText.contains(QStringLiteral("stand-in"))) << text(result.errorText);
        EXPECT_FALSE(SA::launch(program, {}, SA::LaunchOptions()).started());
    }
    EXPECT_FALSE(SA::dropFileCaches());
}

struct HarmlessCase {
    const char *name;
    const char *program;
    QStringList arguments;  // "@" stands for the root
    const char *expectFile; // relative to the root; null: none
};

class HarmlessProgram : public RootedRun, public ::testing::WithParamInterface<HarmlessCase>
{
};

TEST_P(HarmlessProgram, RunsForRealInARootedRun)
{
    const HarmlessCase c = GetParam();
    QFile source(m_root + QStringLiteral("/a.txt"));
    ASSERT_TRUE(source.open(QIODevice::WriteOnly));
    source.write("payload\n");
    // Closing writes out the buffered payload, which the program started below has to find in the
    // file.
    source.close();
    QStringList arguments;
    // Loops over copies because replace() changes the string in place. "@/a.txt" becomes the root
    // followed by "/a.txt".
    for (QString argument : c.arguments)
        arguments.append(argument.replace(QLatin1Char('@'), m_root));
    const SA::Result result = SA::run(QString::fromLatin1(c.program), arguments);
    EXPECT_TRUE(result.succeeded()) << text(result.errorText) << result.errors.constData();
    if (c.expectFile) {
        EXPECT_TRUE(QFile::exists(m_root + QLatin1Char('/') + QLatin1String(c.expectFile)));
    }
    EXPECT_TRUE(log().isEmpty());
    // "md5sum" prints the digest first and the file name after it, so comparing the beginning is
    // enough.
    if (QLatin1String(c.program) == QLatin1String("md5sum")) {
        EXPECT_TRUE(
            result.output.startsWith(QCryptographicHash::hash("payload\n", QCryptographicHash::Md5).toHex()));
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, HarmlessProgram,
                         ::testing::Values(HarmlessCase{"Cp", "cp", {"@/a.txt", "@/b.txt"}, "b.txt"},
                                           HarmlessCase{"Mv", "mv", {"@/a.txt", "@/c.txt"}, "c.txt"},
                                           HarmlessCase{"Rm", "rm", {"@/a.txt"}, nullptr},
                                           HarmlessCase{
                                               "Tar", "tar", {"czf", "@/a.tgz", "-C", "@", "a.txt"}, "a.tgz"},
                                           HarmlessCase{"Md5sum", "md5sum", {"@/a.txt"}, nullptr},
                                           HarmlessCase{"Sync", "sync", {}, nullptr}),
                         [](const ::testing::TestParamInfo<HarmlessCase> &info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// The stand-in log format

struct LineCase {
    const char *line;
    bool valid;
    QStringList fields;
};

// Feeds single log lines to the parser. The fields are compared for valid lines alone, so what a
// refused line leaves in the list is not fixed here.
class StandInLine : public ::testing::TestWithParam<LineCase>
{
};

TEST_P(StandInLine, ParsesOrRefuses)
{
    const LineCase c = GetParam();
    QStringList fields;
    EXPECT_EQ(SA::parseStandInLine(QByteArray(c.line), &fields), c.valid) << c.line;
    if (c.valid) {
        EXPECT_EQ(fields, c.fields);
    }
}

// One space separates fields, and quotes hold what a bare word cannot, so "" is an empty field and
// the escaped row ends in a quote, a backslash, a newline and byte 1. Refused are a double or
// trailing space, an open quote, text right after a closing quote, a quote inside a bare word, an
// unknown escape, "\x" with one digit and an empty line.
INSTANTIATE_TEST_SUITE_P(Lines, StandInLine,
                         ::testing::Values(LineCase{"date -s", true, {"date", "-s"}},
                                           LineCase{"route \"gw x\" \"\" \"a\\\"b\\\\c\\n\\x01\"",
                                                    true,
                                                    {"route", "gw x", "", "a\"b\\c\n\x01"}},
                                           LineCase{"date  x", false, {}}, LineCase{"date \"open", false, {}},
                                           LineCase{"date \"a\"b", false, {}},
                                           LineCase{"date a\"b", false, {}},
                                           LineCase{"date \"\\q\"", false, {}},
                                           LineCase{"date \"\\x4\"", false, {}}, LineCase{"date ", false, {}},
                                           LineCase{"", false, {}}));

} // namespace
