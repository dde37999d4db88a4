// External programs without a shell: resolution, spawning, waiting by pid, stand-ins.
#include "SystemActions.h"

#include "UnitPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char **environ;

namespace
{

// --- Own children -------------------------------------------------------------------------
// A fixed table, so that a signal handler can consult and update it without locks.

enum SlotState : int {
    SlotFree = 0,
    SlotClaimed = 1, // being filled in by a spawning thread
    SlotRunning = 2, // pid is a child that run() waits for
    SlotReaped = 3,  // someone else reaped it through reapChildren(); status holds the result
};

// One child of run(). The state goes Free, Claimed, Running, then back to Free when run() is done,
// with Reaped in between if reapChildren() got there first. The pid counts only in Running and
// Reaped, the status only in Reaped.
struct OwnSlot {
    std::atomic<pid_t> pid{0};
    std::atomic<int> state{SlotFree};
    std::atomic<int> status{0};
};

// The number of run() calls that can hold a slot at one time. A further one still works without a
// slot and then depends on g_recentReaps if its child is reaped elsewhere.
constexpr int OwnSlotCount = 64;
OwnSlot g_ownSlots[OwnSlotCount];

// Statuses of children that reapChildren() took while no slot named them: covers a child that
// ends before run() has entered it in the table.
struct RecentReap {
    std::atomic<pid_t> pid{0};
    std::atomic<int> status{0};
};

// The entries are used as a ring, so a status stays available until 32 later ones have been
// recorded.
constexpr unsigned RecentReapCount = 32;
RecentReap g_recentReaps[RecentReapCount];
std::atomic<unsigned> g_nextRecentReap{0};

static_assert(std::atomic<pid_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the own-children table is used from signal handlers");

// Enters a running child in the first free slot and returns its index, or -1 when all are taken.
// The other functions here accept -1 as "no slot".
int claimOwnSlot(pid_t pid)
{
    for (int i = 0; i < OwnSlotCount; ++i) {
        // Set anew for each slot, because a failed exchange overwrites it with the state it found.
        int expected = SlotFree;
        if (g_ownSlots[i].state.compare_exchange_strong(expected, SlotClaimed)) {
            // The pid goes in before the state becomes Running: a handler that sees Running
            // compares the pid at once, and would otherwise compare an old one.
            g_ownSlots[i].pid.store(pid);
            g_ownSlots[i].state.store(SlotRunning);
            return i;
        }
    }
    return -1;
}

void releaseOwnSlot(int slot)
{
    if (slot < 0)
        return;
    // The pid is cleared while the slot is still taken. Once it is free another thread may claim
    // it, and a late clear would wipe out that thread's pid.
    g_ownSlots[slot].pid.store(0);
    g_ownSlots[slot].state.store(SlotFree);
}

// The status someone else reaped for pid, if any was handed over.
bool takeReapedStatus(int slot, pid_t pid, int *status)
{
    // The slot is looked at first. The recent list serves the child that ended before it was
    // entered, or that never got a slot.
    if (slot >= 0 && g_ownSlots[slot].state.load() == SlotReaped) {
        *status = g_ownSlots[slot].status.load();
        return true;
    }
    for (unsigned i = 0; i < RecentReapCount; ++i) {
        if (g_recentReaps[i].pid.load() == pid) {
            *status = g_recentReaps[i].status.load();
            // Clearing the pid makes the entry match only once, so a status is not handed over a
            // second time.
            g_recentReaps[i].pid.store(0);
            return true;
        }
    }
    return false;
}

// --- Small helpers ------------------------------------------------------------------------

qint64 monotonicMs()
{
    // The monotonic clock does not jump when the date is set, so deadlines built on it keep their
    // length. As an example, 12 s and 345678901 ns give 12345 ms.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(strerror(error));
}

// True for a regular file, or a link to one, that this process may execute. The file type is
// checked because folders commonly carry the execute permission too.
bool isExecutableFile(const QString &path)
{
    struct stat info {
    };
    const QByteArray native = QFile::encodeName(path);
    return stat(native.constData(), &info) == 0 && S_ISREG(info.st_mode) &&
           access(native.constData(), X_OK) == 0;
}

// Moves fd to a number above the standard descriptors, keeping it close-on-exec, so that
// duplicating it onto 0, 1 or 2 in the child always clears close-on-exec.
int aboveStandardDescriptors(int fd)
{
    // A negative descriptor passes straight through, so the result of an open call can be wrapped
    // without checking it first.
    if (fd < 0 || fd > 2)
        return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    // The old number is closed even when the duplication failed; the caller then holds nothing and
    // gets -1.
    close(fd);
    return moved;
}

// Makes a close-on-exec pipe with both ends above 2; ends[0] is for reading and ends[1] for
// writing. On failure both are -1 and nothing is left open, so a caller may run its usual clean-up
// over them.
bool makePipe(int ends[2])
{
    if (pipe2(ends, O_CLOEXEC) != 0) {
        ends[0] = ends[1] = -1;
        return false;
    }
    ends[0] = aboveStandardDescriptors(ends[0]);
    ends[1] = aboveStandardDescriptors(ends[1]);
    if (ends[0] < 0 || ends[1] < 0) {
        if (ends[0] >= 0)
            close(ends[0]);
        if (ends[1] >= 0)
            close(ends[1]);
        ends[0] = ends[1] = -1;
        return false;
    }
    return true;
}

// Closes the descriptor and marks it as gone, so that clean-up code can run over the same variable
// again without closing a number that has since been reused.
void closeIfOpen(int &fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

void setNonBlocking(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

int openDevNull(int mode)
{
    return aboveStandardDescriptors(open("/dev/null", mode | O_CLOEXEC));
}

// A descriptor that becomes readable when the process ends, so that poll() can wait for the exit
// together with the pipes. It is -1 when the headers or the running kernel lack the call; callers
// then look every 20 ms.
int openPidfd(pid_t pid)
{
#ifdef SYS_pidfd_open
    const long fd = syscall(SYS_pidfd_open, pid, 0);
    return fd < 0 ? -1 : int(fd);
#else
    Q_UNUSED(pid);
    return -1;
#endif
}

// A null-terminated vector of C strings over a list of byte arrays that outlives it.
struct CStringVector {
    QList<QByteArray> storage;
    std::vector<char *> pointers;

    // Builds the pointer array from the entries. It has to be called after the last append, since
    // a later entry would not be in the array, and the entries must stay unchanged while the
    // pointers are in use.
    void seal()
    {
        pointers.clear();
        for (QByteArray &entry : storage)
            pointers.push_back(entry.data());
        pointers.push_back(nullptr);
    }
    char **data() { return pointers.data(); }
};

// Everything the child needs, prepared before the spawn so that the child allocates nothing.
struct SpawnPlan {
    // The resolved path of the file to execute. It can differ from the first argument, which is
    // the name the program sees itself called by.
    QByteArray path;
    CStringVector arguments;
    CStringVector environment;
    QByteArray workingFolder;
    // The descriptors are only borrowed: whoever fills in the plan closes them after the spawn,
    // whether it worked or not.
    int standard[3] = {-1, -1, -1}; // descriptors to put on 0, 1, 2; -1: share this process's
    int terminal = -1;              // a pseudo-terminal's slave side to make the controlling terminal
    bool newProcessGroup = false;
    int parentDeathSignal = 0;
};

// Puts the explicit entries first and then, if wanted, those of this process that no explicit
// entry replaces. With the explicit entry "TZ=UTC", an inherited "TZ=CET" is left out while
// "TZDIR=/x" stays.
void prepareEnvironment(SpawnPlan &plan, bool inherit, const QStringList &explicitEntries)
{
    QList<QByteArray> names;
    for (const QString &entry : explicitEntries) {
        const QByteArray bytes = entry.toLocal8Bit();
        plan.environment.storage.append(bytes);
        // The name is kept with its "=", so that "TZ=" does not match "TZDIR=". An entry without
        // "=" gives an empty name and replaces nothing.
        names.append(bytes.left(bytes.indexOf('=') + 1));
    }
    if (inherit) {
        for (char **entry = environ; entry && *entry; ++entry) {
            const QByteArray bytes(*entry);
            const QByteArray name = bytes.left(bytes.indexOf('=') + 1);
            if (!name.isEmpty() && names.contains(name))
                continue; // an explicit entry of the same name wins
            plan.environment.storage.append(bytes);
        }
    }
    plan.environment.seal();
}

// The first argument is encoded as a file name and the others in the local 8-bit encoding. It is
// the name as the caller gave it, not the resolved path: "date" stays "date".
void prepareArguments(SpawnPlan &plan, const QString &argument0, const QStringList &arguments)
{
    plan.arguments.storage.append(QFile::encodeName(argument0));
    for (const QString &argument : arguments)
        plan.arguments.storage.append(argument.toLocal8Bit());
    plan.arguments.seal();
}

// Every signal except the two whose action cannot be changed. The child starts with default
// actions for them, so signals ignored in this process are not ignored in the program too.
void childSignalDefaults(sigset_t *all)
{
    sigfillset(all);
    sigdelset(all, SIGKILL);
    sigdelset(all, SIGSTOP);
}

pid_t spawnWithPosixSpawn(SpawnPlan &plan, int *error)
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);

    // All the sources lie above 2, so putting one in place cannot overwrite another that is still
    // to be copied. The copies are made before everything from 3 up is closed, which includes the
    // sources.
    for (int target = 0; target < 3; ++target) {
        if (plan.standard[target] >= 0)
            posix_spawn_file_actions_adddup2(&actions, plan.standard[target], target);
    }
    if (!plan.workingFolder.isEmpty())
        posix_spawn_file_actions_addchdir_np(&actions, plan.workingFolder.constData());
    // The child gets 0, 1 and 2 only, whatever other code left without close-on-exec.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    // The child starts with no signal blocked. run() blocks SIGCHLD around the spawn, and the
    // program would otherwise inherit that mask.
    sigset_t empty;
    sigset_t defaults;
    sigemptyset(&empty);
    childSignalDefaults(&defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (plan.newProcessGroup) {
        flags |= POSIX_SPAWN_SETPGROUP;
        // Group 0 means a new group numbered like the child's own pid, which is what lets run()
        // signal the whole group through the negative pid.
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    posix_spawnattr_setflags(&attributes, flags);
    posix_spawnattr_setsigmask(&attributes, &empty);
    posix_spawnattr_setsigdefault(&attributes, &defaults);

    pid_t pid = -1;
    const int result = posix_spawn(&pid, plan.path.constData(), &actions, &attributes, plan.arguments.data(),
                                   plan.environment.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns the error number instead of setting errno. A failed descriptor copy or
    // folder change in the child is reported here as well.
    if (result != 0) {
        *error = result;
        return -1;
    }
    return pid;
}

// Closes every descriptor from first on except keep (which lies above first).
void closeDescriptorsFrom(int first, int keep)
{
#ifdef SYS_close_range
    // Closes the ranges on both sides of keep. With first 3 and keep 5 these are 3 to 4 and 6
    // upwards; with keep equal to first the lower range would be empty, which the call rejects, so
    // it is skipped.
    if ((keep <= first || syscall(SYS_close_range, first, keep - 1, 0) == 0) &&
        syscall(SYS_close_range, keep + 1, ~0U, 0) == 0)
        return;
#endif
    // Without the range call the descriptors are closed one at a time up to the soft limit, 65536
    // at most. A limit of 1024 gives 3 to 1023; numbers that are not open just fail to close.
    rlimit limit{};
    int last = 65536;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < 65536)
        last = int(limit.rlim_cur);
    for (int fd = first; fd < last; ++fd) {
        if (fd != keep)
            close(fd);
    }
}

// fork and execve, for what posix_spawn cannot do (the parent-death signal, a controlling
// terminal). Only async-signal-safe calls run between fork and exec.
pid_t spawnWithFork(SpawnPlan &plan, int *error)
{
    // Carries the child's errno back to the parent. The write end is close-on-exec, so a
    // successful exec closes it and the parent reads end of file, while a failure sends one int.
    int report[2];
    if (!makePipe(report)) {
        *error = errno;
        return -1;
    }
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous); // no handler of ours runs in the child
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // The handlers are replaced while all signals are still blocked. The mask is emptied only
        // just before the exec, when nothing but default actions is left to run.
        struct sigaction defaultAction {
        };
        defaultAction.sa_handler = SIG_DFL;
        for (int signal = 1; signal < NSIG; ++signal) {
            if (signal != SIGKILL && signal != SIGSTOP)
                sigaction(signal, &defaultAction, nullptr);
        }
        // The first failure is kept and makes the later steps be skipped, so the parent hears of
        // the step that really went wrong.
        int failure = 0;
        if (plan.terminal >= 0) {
            // A new session (and so process group) whose controlling terminal is the slave.
            if (setsid() < 0 || ioctl(plan.terminal, TIOCSCTTY, 0) != 0)
                failure = errno;
        } else if (plan.newProcessGroup && setpgid(0, 0) != 0) {
            failure = errno;
        }
        if (!failure && plan.parentDeathSignal != 0) {
            // The signal is asked for first and the parent checked afterwards. In the other order
            // a parent that died between the two steps would go unnoticed.
            if (prctl(PR_SET_PDEATHSIG, plan.parentDeathSignal) != 0)
                failure = errno;
            else if (getppid() != parent)
                _exit(127); // the parent already died: the signal would never come
        }
        for (int target = 0; !failure && target < 3; ++target) {
            if (plan.standard[target] >= 0 && dup2(plan.standard[target], target) < 0)
                failure = errno;
        }
        if (!failure && !plan.workingFolder.isEmpty() && chdir(plan.workingFolder.constData()) != 0)
            failure = errno;
        if (!failure) {
            // The report pipe has to survive this, or a failing execve could not be told to the
            // parent. Its close-on-exec flag takes care of it when the exec works.
            closeDescriptorsFrom(3, report[1]);
            sigset_t empty;
            sigemptyset(&empty);
            sigprocmask(SIG_SETMASK, &empty, nullptr);
            execve(plan.path.constData(), plan.arguments.data(), plan.environment.data());
            failure = errno;
        }
        ssize_t ignored = write(report[1], &failure, sizeof failure);
        (void)ignored;
        // _exit skips the exit handlers and the stdio buffers that the child copied from the
        // parent, which still owns them.
        _exit(127);
    }
    // Saved at once, because restoring the mask and closing the pipe may change errno.
    const int forkError = errno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    // The parent's copy of the write end must go before the read below; while it is open, the read
    // would never see end of file after a successful exec.
    close(report[1]);
    if (pid < 0) {
        close(report[0]);
        *error = forkError;
        return -1;
    }
    int failure = 0;
    ssize_t got;
    do {
        got = read(report[0], &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    if (got == ssize_t(sizeof failure)) {
        int status;
        // A child that failed before its program started is collected here, so the caller gets
        // only an error and no pid to wait for.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        *error = failure;
        return -1;
    }
    return pid;
}

// Starts the planned child and returns its pid, or -1 with the error number. A parent-death signal
// or a terminal needs the fork variant; everything else goes through posix_spawn.
pid_t spawn(SpawnPlan &plan, int *error)
{
    *error = 0;
    return plan.parentDeathSignal != 0 || plan.terminal >= 0 ? spawnWithFork(plan, error)
                                                             : spawnWithPosixSpawn(plan, error);
}

// ENOENT counts as a program that is not there. A missing working folder would give the same
// error, which is why run() and launch() check the folder before they spawn.
SystemActions::Outcome outcomeOfSpawnError(int error)
{
    return error == ENOENT ? SystemActions::Outcome::NotFound : SystemActions::Outcome::StartFailed;
}

// Translates a wait status into the result. Exit status 0 leaves the error text alone, while
// status 3 gives "exited with status 3".
void describeStatus(int status, SystemActions::Result &result)
{
    if (WIFEXITED(status)) {
        result.outcome = SystemActions::Outcome::Exited;
        result.exitCode = WEXITSTATUS(status);
        if (result.exitCode != 0)
            result.errorText = QStringLiteral("exited with status %1").arg(result.exitCode);
    } else if (WIFSIGNALED(status)) {
        result.outcome = SystemActions::Outcome::Signalled;
        result.signal = WTERMSIG(status);
        result.errorText = QStringLiteral("ended by signal %1").arg(result.signal);
    } else {
        result.outcome = SystemActions::Outcome::StatusLost;
        result.errorText = QStringLiteral("unexpected wait status %1").arg(status);
    }
}

// Reads what a pipe holds without blocking; false once it reached end of file or failed.
bool drainPipe(int fd, QByteArray &kept, bool &truncated, qsizetype limit)
{
    char buffer[16384];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0) {
            // Only what fits under the limit is kept, but reading goes on so that the writer does
            // not block on a full pipe. With a limit of 100, 90 bytes kept and 30 read, 10 are
            // added and the output is marked as truncated.
            const qsizetype room = qMax<qsizetype>(0, limit - kept.size());
            kept.append(buffer, qMin<qsizetype>(room, got));
            if (got > room)
                truncated = true;
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        // The pipe is empty for now but still has a writer. This relies on the descriptor being
        // non-blocking; otherwise the read would wait here, past any deadline.
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        return false;
    }
}

// Opens a new pseudo-terminal with the given window: the master side (the result) and the slave
// side, both close-on-exec and above the standard descriptors. -1 with errno on failure.
int openTerminal(const SystemActions::TerminalWindow &window, int *slave, QString *slaveName)
{
    *slave = -1;
    const int master = aboveStandardDescriptors(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (master < 0)
        return -1;
    char name[128] = {};
    int error = 0;
    // The window is set before the child exists, so the program finds the right size from its
    // first look.
    if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0 ||
        !SystemActions::setTerminalWindow(master, window)) {
        error = errno ? errno : EIO;
    } else {
        *slave = aboveStandardDescriptors(open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
        if (*slave < 0)
            error = errno;
    }
    if (error) {
        close(master);
        // Closing the master may change errno, and the caller builds its message from it.
        errno = error;
        return -1;
    }
    *slaveName = QString::fromLocal8Bit(name);
    return master;
}

// The name becomes part of a file name below the root; a slash or a dot name would point to some
// other place.
bool validStandInName(const QString &name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".") &&
           name != QLatin1String("..");
}

bool writeWholeFile(const QString &path, const QByteArray &bytes)
{
    QFileInfo(path).dir().mkpath(QStringLiteral("."));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(bytes) == bytes.size();
}

} // namespace

// --- Resolution ---------------------------------------------------------------------------

QStringList SystemActions::searchPath()
{
    // A fixed order in which the first match wins. The PATH variable is not consulted, so the
    // result does not depend on how this process was started.
    return {QStringLiteral("/usr/local/sbin"), QStringLiteral("/usr/local/bin"), QStringLiteral("/usr/sbin"),
            QStringLiteral("/usr/bin"),        QStringLiteral("/sbin"),          QStringLiteral("/bin")};
}

QStringList SystemActions::machineChangingPrograms()
{
    return {QStringLiteral("date"),     QStringLiteral("hwclock"),   QStringLiteral("adjtimex"),
            QStringLiteral("halt"),     QStringLiteral("reboot"),    QStringLiteral("poweroff"),
            QStringLiteral("mount"),    QStringLiteral("umount"),    QStringLiteral("pppd"),
            QStringLiteral("ifconfig"), QStringLiteral("route"),     QStringLiteral("modprobe"),
            QStringLiteral("mknod"),    QStringLiteral("ntpclient"), QStringLiteral("killall")};
}

// Returns the full path to execute, or an empty string with the reason in error and failure,
// either of which may be null. On success both are left as they were.
QString SystemActions::resolveProgram(const QString &program, QString *error, Outcome *failure)
{
    auto fail = [&](Outcome outcome, const QString &text) {
        if (error)
            *error = text;
        if (failure)
            *failure = outcome;
        return QString();
    };
    if (program.isEmpty())
        return fail(Outcome::NotFound, QStringLiteral("no program named"));

    const QString name = program.section(QLatin1Char('/'), -1);
    const QString root = UnitPaths::root();
    if (!root.isEmpty() && machineChangingPrograms().contains(name)) {
        const QString standIn = standInFolder(root) + QLatin1Char('/') + name;
        if (isExecutableFile(standIn))
            return standIn;
        return fail(Outcome::NotFound,
                    QStringLiteral("no stand-in for \"%1\" in %2; the machine's own is never "
                                   "run in a rooted run")
                        .arg(name, standInFolder(root)));
    }
    if (program.contains(QLatin1Char('/'))) {
        // A relative path would depend on the current folder, and a child with its own working
        // folder would look it up from there.
        if (!program.startsWith(QLatin1Char('/')))
            return fail(Outcome::StartFailed,
                        QStringLiteral("program path \"%1\" is not absolute").arg(program));
        if (isExecutableFile(program))
            return program;
        if (QFileInfo::exists(program))
            return fail(Outcome::StartFailed,
                        QStringLiteral("\"%1\" is not an executable file").arg(program));
        return fail(Outcome::NotFound, QStringLiteral("\"%1\" does not exist").arg(program));
    }
    for (const QString &folder : searchPath()) {
        const QString candidate = folder + QLatin1Char('/') + program;
        if (isExecutableFile(candidate))
            return candidate;
    }
    return fail(Outcome::NotFound,
                QStringLiteral("\"%1\" not found in %2").arg(program, searchPath().join(QLatin1Char(':'))));
}

// --- Synchronous runs ---------------------------------------------------------------------

SystemActions::Result SystemActions::run(const QString &program, const QStringList &arguments)
{
    return run(program, arguments, RunOptions());
}

// Runs a program to its end and returns its status and captured output. Failures before the start
// are reported in the result as well. A negative time-out waits without limit, and a time-out of 0
// kills the program unless it has ended by the first look.
SystemActions::Result SystemActions::run(const QString &program, const QStringList &arguments,
                                         const RunOptions &options)
{
    Result result;
    QString error;
    Outcome failure = Outcome::StartFailed;
    const QString path = resolveProgram(program, &error, &failure);
    if (path.isEmpty()) {
        result.outcome = failure;
        result.errorText = error;
        return result;
    }
    if (!options.workingFolder.isEmpty() && !QFileInfo(options.workingFolder).isDir()) {
        result.errorText = QStringLiteral("working folder \"%1\" does not exist").arg(options.workingFolder);
        return result;
    }

    SpawnPlan plan;
    plan.path = QFile::encodeName(path);
    plan.workingFolder = QFile::encodeName(options.workingFolder);
    plan.newProcessGroup = true; // a time-out ends the program together with its own children
    prepareArguments(plan, program, arguments);
    prepareEnvironment(plan, options.inheritEnvironment, options.environment);

    // The program reads end of file at once and cannot take input meant for this process.
    int input = openDevNull(O_RDONLY);
    int pipes[2][2] = {{-1, -1}, {-1, -1}}; // output, errors: read end, write end
    int nulls[2] = {-1, -1};
    const Stream modes[2] = {options.output, options.errors};
    bool ok = input >= 0;
    // A stream that is neither captured nor discarded keeps -1 in the plan, so the child writes to
    // this process's own output.
    for (int i = 0; ok && i < 2; ++i) {
        if (modes[i] == Stream::Capture) {
            ok = makePipe(pipes[i]);
            plan.standard[i + 1] = pipes[i][1];
        } else if (modes[i] == Stream::Discard) {
            nulls[i] = openDevNull(O_WRONLY);
            ok = nulls[i] >= 0;
            plan.standard[i + 1] = nulls[i];
        }
    }
    plan.standard[0] = input;
    auto closeAll = [&]() {
        closeIfOpen(input);
        for (int i = 0; i < 2; ++i) {
            closeIfOpen(pipes[i][0]);
            closeIfOpen(pipes[i][1]);
            closeIfOpen(nulls[i]);
        }
    };
    if (!ok) {
        result.errorText = QStringLiteral("could not prepare descriptors: %1").arg(errnoText(errno));
        closeAll();
        return result;
    }

    // SIGCHLD waits on this thread until the pid is in the table, so that a reapChildren() in
    // this thread's handler cannot miss it.
    sigset_t childSignal;
    sigset_t previousMask;
    sigemptyset(&childSignal);
    sigaddset(&childSignal, SIGCHLD);
    pthread_sigmask(SIG_BLOCK, &childSignal, &previousMask);
    int spawnError = 0;
    const pid_t pid = spawn(plan, &spawnError);
    const int slot = pid > 0 ? claimOwnSlot(pid) : -1;
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    // The child has its own copies now. As long as this process held a write end, the reading side
    // would never reach end of file.
    closeIfOpen(input);
    for (int i = 0; i < 2; ++i) {
        closeIfOpen(pipes[i][1]);
        closeIfOpen(nulls[i]);
    }
    if (pid < 0) {
        result.outcome = outcomeOfSpawnError(spawnError);
        result.errorText = QStringLiteral("could not start \"%1\": %2").arg(path, errnoText(spawnError));
        closeAll();
        return result;
    }
    result.pid = pid;
    // Only the reading ends change. The child's ends are separate open files, so its own writes
    // still block in the usual way.
    for (int i = 0; i < 2; ++i) {
        if (pipes[i][0] >= 0)
            setNonBlocking(pipes[i][0]);
    }
    int pidfd = openPidfd(pid);

    QByteArray *kept[2] = {&result.output, &result.errors};
    bool *truncated[2] = {&result.outputTruncated, &result.errorsTruncated};
    const qint64 deadline = options.timeoutMs >= 0 ? monotonicMs() + options.timeoutMs : -1;
    int status = 0;
    bool reaped = false;
    bool lost = false;
    bool timedOut = false;

    // Leaves one of three results: reaped with a status, lost, or neither while the child still
    // runs. With block set it returns only once the child is reaped or lost.
    auto tryReap = [&](bool block) {
        for (;;) {
            const pid_t got = waitpid(pid, &status, block ? 0 : WNOHANG);
            if (got == pid) {
                reaped = true;
                return;
            }
            if (got == 0)
                return;
            if (errno == EINTR)
                continue;
            // Someone else took the child: find its status if it was handed over.
            if (takeReapedStatus(slot, pid, &status))
                reaped = true;
            else
                lost = true;
            return;
        }
    };

    // Each round waits for output, the exit or the deadline, then empties the pipes and looks for
    // the exit. Reading along the way matters: a child that fills a pipe nobody empties would
    // never end.
    while (!reaped && !lost) {
        pollfd watched[3];
        int count = 0;
        // The index of the stream behind each polled entry. The entry of the pidfd keeps -1, so
        // the reading loop passes over it.
        int which[3] = {-1, -1, -1};
        for (int i = 0; i < 2; ++i) {
            if (pipes[i][0] >= 0) {
                watched[count] = {pipes[i][0], POLLIN, 0};
                which[count++] = i;
            }
        }
        if (pidfd >= 0)
            watched[count++] = {pidfd, POLLIN, 0};
        // Nothing is left to poll and there is no deadline, so a plain blocking wait does the job.
        if (count == 0 && deadline < 0) {
            tryReap(true);
            break;
        }
        int waitMs = -1;
        if (deadline >= 0)
            waitMs = int(qBound<qint64>(0, deadline - monotonicMs(), qint64(INT_MAX)));
        // With 250 ms left, the wait is 250 ms when a pidfd reports the exit, but 20 ms without
        // one.
        if (pidfd < 0)
            waitMs = waitMs < 0 ? 20 : qMin(waitMs, 20); // no exit notification: look now and then
        const int ready = poll(watched, nfds_t(count), waitMs);
        if (ready < 0 && errno != EINTR)
            break;
        for (int k = 0; ready > 0 && k < count; ++k) {
            const int i = which[k];
            if (i >= 0 && (watched[k].revents & (POLLIN | POLLHUP | POLLERR))) {
                if (!drainPipe(pipes[i][0], *kept[i], *truncated[i], options.captureLimit))
                    closeIfOpen(pipes[i][0]);
            }
        }
        tryReap(false);
        if (!reaped && !lost && deadline >= 0 && monotonicMs() >= deadline) {
            timedOut = true;
            // The whole group is killed first. The second call still reaches the child if it has
            // moved to a group of its own making.
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            // The wait may block here because the kill cannot be caught; it also collects the
            // child, so that no zombie stays behind.
            tryReap(true);
        }
    }
    // What the program wrote before it ended; a descendant that keeps the pipe open is not waited for.
    for (int i = 0; i < 2; ++i) {
        if (pipes[i][0] >= 0)
            drainPipe(pipes[i][0], *kept[i], *truncated[i], options.captureLimit);
    }
    closeIfOpen(pidfd);
    closeAll();
    // Released only now, since until the wait is over the slot may hold the status that
    // reapChildren() handed over.
    releaseOwnSlot(slot);

    if (lost || !reaped) {
        result.outcome = Outcome::StatusLost;
        result.errorText = QStringLiteral("the exit status of \"%1\" (pid %2) was taken by another waiter")
                               .arg(path)
                               .arg(pid);
        return result;
    }
    describeStatus(status, result);
    if (timedOut) {
        // The time-out overrides what the status said. The signal is normally that of the kill,
        // but it is 0 when the program exited by itself just before the kill reached it.
        result.outcome = Outcome::TimedOut;
        result.exitCode = -1;
        result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        result.errorText = QStringLiteral("killed after %1 ms").arg(options.timeoutMs);
    }
    return result;
}

// --- Detached launches --------------------------------------------------------------------

SystemActions::Launched SystemActions::launch(const QString &program, const QStringList &arguments,
                                              const LaunchOptions &options)
{
    Launched launched;
    QString error;
    const QString path = resolveProgram(program, &error, &launched.failure);
    if (path.isEmpty()) {
        launched.errorText = error;
        return launched;
    }
    // Resolution leaves this field alone when it succeeds, so it is set here for the failures that
    // follow.
    launched.failure = Outcome::StartFailed;
    if (!options.workingFolder.isEmpty() && !QFileInfo(options.workingFolder).isDir()) {
        launched.errorText =
            QStringLiteral("working folder \"%1\" does not exist").arg(options.workingFolder);
        return launched;
    }

    if (options.terminal &&
        (options.pipeInput || options.pipeOutput || options.pipeErrors || options.discardOutput)) {
        launched.errorText = QStringLiteral("a child on a terminal takes no pipes");
        return launched;
    }

    SpawnPlan plan;
    plan.path = QFile::encodeName(path);
    plan.workingFolder = QFile::encodeName(options.workingFolder);
    plan.newProcessGroup = options.newProcessGroup;
    plan.parentDeathSignal = options.parentDeathSignal;
    // A caller may choose the name the program sees as its first argument; the file that runs is
    // still the resolved one.
    prepareArguments(plan, options.argument0.isEmpty() ? program : options.argument0, arguments);
    prepareEnvironment(plan, options.inheritEnvironment, options.environment);

    // A terminal: the slave goes on 0, 1 and 2, the caller keeps the master.
    int master = -1;
    int slave = -1;
    QString terminalName;
    if (options.terminal) {
        master = openTerminal(options.window, &slave, &terminalName);
        if (master < 0) {
            launched.errorText = QStringLiteral("could not open a pseudo-terminal: %1").arg(errnoText(errno));
            return launched;
        }
        launched.terminalName = terminalName;
        plan.terminal = slave;
        for (int i = 0; i < 3; ++i)
            plan.standard[i] = slave;
    }

    // For each standard descriptor: the child's end and, when piped, the caller's end.
    int childEnds[3] = {-1, -1, -1};
    int callerEnds[3] = {-1, -1, -1};
    const bool piped[3] = {options.pipeInput, options.pipeOutput, options.pipeErrors};
    bool ok = true;
    for (int i = 0; ok && !options.terminal && i < 3; ++i) {
        if (piped[i]) {
            int ends[2];
            ok = makePipe(ends);
            if (ok) {
                // The child reads its input and writes its outputs, so the ends are dealt out the
                // other way round for index 0.
                childEnds[i] = i == 0 ? ends[0] : ends[1];
                callerEnds[i] = i == 0 ? ends[1] : ends[0];
            } else {
                // The index of the descriptor whose pipe failed: 0 for input, 1 for output, 2 for
                // errors.
                launched.failedPipe = i;
            }
        } else if (i == 0 || options.discardOutput) {
            // Input that is not piped comes from /dev/null. Outputs go there only on request and
            // otherwise stay shared with this process.
            childEnds[i] = openDevNull(i == 0 ? O_RDONLY : O_WRONLY);
            ok = childEnds[i] >= 0;
        }
        plan.standard[i] = childEnds[i];
    }
    if (!ok) {
        launched.errorText = QStringLiteral("could not prepare descriptors: %1").arg(errnoText(errno));
        for (int i = 0; i < 3; ++i) {
            closeIfOpen(childEnds[i]);
            closeIfOpen(callerEnds[i]);
        }
        return launched;
    }

    int spawnError = 0;
    const pid_t pid = spawn(plan, &spawnError);
    // With the slave closed here, the master reports a hang-up once the child and its descendants
    // have closed theirs.
    closeIfOpen(slave);
    for (int i = 0; i < 3; ++i)
        closeIfOpen(childEnds[i]);
    if (pid < 0) {
        launched.failure = outcomeOfSpawnError(spawnError);
        launched.errorText = QStringLiteral("could not start \"%1\": %2").arg(path, errnoText(spawnError));
        closeIfOpen(master);
        for (int i = 0; i < 3; ++i)
            closeIfOpen(callerEnds[i]);
        return launched;
    }
    for (int i = 0; i < 3; ++i) {
        if (callerEnds[i] >= 0)
            setNonBlocking(callerEnds[i]);
    }
    if (master >= 0) {
        setNonBlocking(master);
        launched.terminal = master;
    }
    // The child is not entered in the own-children table, so reapChildren() passes its status to
    // the callback. The descriptors now belong to the caller, who has to close them.
    launched.pid = pid;
    launched.input = callerEnds[0];
    launched.output = callerEnds[1];
    launched.errors = callerEnds[2];
    return launched;
}

// Sets the size that programs on the terminal see. Values are held to the 16 bits of the fields:
// -5 becomes 0 and 70000 becomes 65535.
bool SystemActions::setTerminalWindow(int fd, const TerminalWindow &window)
{
    winsize size{};
    size.ws_col = (unsigned short)qBound(0, window.columns, 0xFFFF);
    size.ws_row = (unsigned short)qBound(0, window.rows, 0xFFFF);
    size.ws_xpixel = (unsigned short)qBound(0, window.widthPixels, 0xFFFF);
    size.ws_ypixel = (unsigned short)qBound(0, window.heightPixels, 0xFFFF);
    if (fd < 0) {
        errno = EBADF;
        return false;
    }
    return ioctl(fd, TIOCSWINSZ, &size) == 0;
}

// Waits for a launched child. Unlike run(), it does not kill on a time-out, so the same pid can be
// waited for again. A time-out of 0 looks just once, and a negative one blocks in waitpid. A child
// that reapChildren() has already taken comes out as StatusLost.
SystemActions::Result SystemActions::waitForExit(pid_t pid, int timeoutMs)
{
    Result result;
    result.pid = pid;
    const qint64 deadline = timeoutMs >= 0 ? monotonicMs() + timeoutMs : -1;
    const int pidfd = deadline >= 0 ? openPidfd(pid) : -1;
    int status = 0;
    for (;;) {
        const pid_t got = waitpid(pid, &status, deadline >= 0 ? WNOHANG : 0);
        if (got == pid) {
            describeStatus(status, result);
            break;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            result.outcome = Outcome::StatusLost;
            result.errorText =
                QStringLiteral("pid %1 is not a child to wait for: %2").arg(pid).arg(errnoText(errno));
            break;
        }
        // Reached only with a deadline, as without one waitpid returns a pid or an error.
        const qint64 left = deadline - monotonicMs();
        if (left <= 0) {
            result.outcome = Outcome::TimedOut;
            result.errorText = QStringLiteral("still running after %1 ms").arg(timeoutMs);
            break;
        }
        if (pidfd >= 0) {
            pollfd watched = {pidfd, POLLIN, 0};
            // The result does not matter: whether the child ended, the time ran out or a signal
            // came, the next round looks again.
            poll(&watched, 1, int(qMin<qint64>(left, INT_MAX)));
        } else {
            poll(nullptr, 0, int(qMin<qint64>(left, 20)));
        }
    }
    if (pidfd >= 0)
        close(pidfd);
    return result;
}

// --- Own children -------------------------------------------------------------------------

bool SystemActions::isOwnChild(pid_t pid)
{
    if (pid <= 0)
        return false;
    for (const OwnSlot &slot : g_ownSlots) {
        const int state = slot.state.load();
        // A reaped child still counts until run() has picked up its status. A slot that is only
        // claimed may not have its pid yet.
        if ((state == SlotRunning || state == SlotReaped) && slot.pid.load() == pid)
            return true;
    }
    return false;
}

// Collects every child that has ended, without waiting. A child in the table has its status left
// for run(), while any other is recorded in the recent list and passed to the callback, if there
// is one. The callback must itself be fit for a signal handler when this is called from one.
void SystemActions::reapChildren(void (*other)(pid_t pid, int status, void *context), void *context)
{
    // The code that a handler interrupts may be about to read errno, so it gets back the value it
    // had.
    const int savedErrno = errno;
    // Several children that end close together may raise a single SIGCHLD, hence the loop until
    // none is left.
    for (;;) {
        int status = 0;
        const pid_t pid = waitpid(-1, &status, WNOHANG);
        if (pid <= 0) {
            if (pid < 0 && errno == EINTR)
                continue;
            break;
        }
        bool own = false;
        for (OwnSlot &slot : g_ownSlots) {
            if (slot.state.load() == SlotRunning && slot.pid.load() == pid) {
                // The status is stored before the state, because run() reads the status as soon as
                // it sees Reaped.
                slot.status.store(status);
                slot.state.store(SlotReaped);
                own = true;
                break;
            }
        }
        if (own)
            continue;
        // The counter may be raised from several threads at once, and each gets an entry of its
        // own. Count 31 gives the last entry and count 32 starts again at 0.
        const unsigned index = g_nextRecentReap.fetch_add(1) % RecentReapCount;
        g_recentReaps[index].status.store(status);
        g_recentReaps[index].pid.store(pid);
        if (other)
            other(pid, status, context);
    }
    errno = savedErrno;
}

// --- Drop caches --------------------------------------------------------------------------

bool SystemActions::dropFileCaches(QString *error)
{
    const QString root = UnitPaths::root();
    if (!root.isEmpty()) {
        const Result result =
            run(standInFolder(root) + QStringLiteral("/drop_caches"), {QStringLiteral("3")});
        if (!result.succeeded() && error)
            *error = result.errorText;
        return result.succeeded();
    }
    const QByteArray path =
        QFile::encodeName(UnitPaths::procPath(QStringLiteral("/proc/sys/vm/drop_caches")));
    const int fd = open(path.constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        if (error)
            *error = QStringLiteral("cannot open %1: %2").arg(QString::fromLocal8Bit(path), errnoText(errno));
        return false;
    }
    const bool written = write(fd, "3\n", 2) == 2;
    // Kept before the close, which may change errno.
    const int writeError = errno;
    close(fd);
    if (!written && error)
        *error =
            QStringLiteral("cannot write %1: %2").arg(QString::fromLocal8Bit(path), errnoText(writeError));
    return written;
}

// --- Stand-ins ----------------------------------------------------------------------------

QString SystemActions::standInFolder(const QString &root)
{
    // The path is cleaned, so a root given as "/tmp/r/" still yields "/tmp/r/sbin-standins".
    return QDir::cleanPath(root + QStringLiteral("/sbin-standins"));
}

QString SystemActions::standInLogPath(const QString &root)
{
    return QDir::cleanPath(root + QStringLiteral("/run/standins.log"));
}

QString SystemActions::defaultStandInProgram()
{
    const QString explicitProgram = qEnvironmentVariable("SCADA_STANDIN_PROGRAM");
    if (!explicitProgram.isEmpty())
        return explicitProgram;
    const QString name = QStringLiteral("scada-standin");
    QStringList candidates;
    const QString binFolder = qEnvironmentVariable("UNIT_BIN_DIR");
    if (!binFolder.isEmpty())
        candidates << binFolder + QLatin1Char('/') + name;
    // Beside this program, or in the build tree's program folder next to its tests folder.
    const QString ownFolder = QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).path();
    candidates << ownFolder + QLatin1Char('/') + name << ownFolder + QStringLiteral("/../bin/") + name;
    for (const QString &candidate : candidates) {
        if (isExecutableFile(candidate))
            return QDir::cleanPath(candidate);
    }
    // With no match the first candidate is returned all the same, so the failure that follows can
    // name a path.
    return candidates.first();
}

bool SystemActions::installStandIns(const QString &root, const QString &standInProgram, QString *error)
{
    const QString program = standInProgram.isEmpty() ? defaultStandInProgram() : standInProgram;
    if (root.isEmpty() || !QDir::isAbsolutePath(root)) {
        if (error)
            *error = QStringLiteral("stand-ins need an absolute root folder");
        return false;
    }
    QStringList arguments{QStringLiteral("--install"), root};
    arguments += machineChangingPrograms();
    arguments += QStringLiteral("drop_caches");
    RunOptions options;
    options.timeoutMs = 30000;
    const Result result = run(program, arguments, options);
    if (!result.succeeded()) {
        if (error)
            *error = QStringLiteral("installing stand-ins with %1 failed: %2 %3")
                         .arg(program, result.errorText, QString::fromLocal8Bit(result.errors).trimmed());
        return false;
    }
    return true;
}

bool SystemActions::setStandInStatus(const QString &root, const QString &name, int status)
{
    if (!validStandInName(name) || status < 0 || status > 255)
        return false;
    return writeWholeFile(QStringLiteral("%1/run/standins/%2.status").arg(root, name),
                          QByteArray::number(status) + '\n');
}

bool SystemActions::setStandInOutput(const QString &root, const QString &name, const QByteArray &output)
{
    if (!validStandInName(name))
        return false;
    return writeWholeFile(QStringLiteral("%1/run/standins/%2.stdout").arg(root, name), output);
}

// Splits a log line into its fields, which are separated by exactly one blank. The line date "a b"
// "" gives three fields: date, a b and an empty one. Any departure from the form returns false,
// and the fields read up to then may still be in the list.
bool SystemActions::parseStandInLine(const QByteArray &line, QStringList *fields)
{
    fields->clear();
    qsizetype i = 0;
    const qsizetype n = line.size();
    while (i < n) {
        QByteArray field;
        if (line[i] == '"') {
            ++i;
            bool closed = false;
            while (i < n) {
                const char c = line[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c != '\\') {
                    field.append(c);
                    continue;
                }
                if (i >= n)
                    return false;
                const char e = line[i++];
                switch (e) {
                case '\\':
                    field.append('\\');
                    break;
                case '"':
                    field.append('"');
                    break;
                case 'n':
                    field.append('\n');
                    break;
                case 't':
                    field.append('\t');
                    break;
                case 'r':
                    field.append('\r');
                    break;
                case 'x': {
                    // Exactly two characters must follow, so "\x41" gives the byte for "A", while
                    // a line that ends after "\x4" is refused.
                    if (i + 2 > n)
                        return false;
                    bool ok = false;
                    const int value = line.mid(i, 2).toInt(&ok, 16);
                    if (!ok)
                        return false;
                    field.append(char(value));
                    i += 2;
                    break;
                }
                default:
                    return false;
                }
            }
            // A closing quote must end the field: only a blank or the end of the line may follow
            // it.
            if (!closed || (i < n && line[i] != ' '))
                return false;
        } else {
            while (i < n && line[i] != ' ') {
                if (line[i] == '"' || line[i] == '\\')
                    return false;
                field.append(line[i++]);
            }
            if (field.isEmpty())
                return false; // an empty field is always quoted
        }
        // The bytes are decoded only once the field is complete, so a character written as several
        // \x bytes comes out whole.
        fields->append(QString::fromLocal8Bit(field));
        if (i < n) {
            ++i; // the separating blank
            if (i == n)
                return false; // a trailing blank
        }
    }
    // An empty line never enters the loop and is refused here.
    return !fields->isEmpty();
}

QList<QStringList> SystemActions::readStandInLog(const QString &root)
{
    QList<QStringList> calls;
    QFile file(standInLogPath(root));
    if (!file.open(QIODevice::ReadOnly))
        return calls;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        QStringList fields;
        if (!line.isEmpty() && parseStandInLine(line, &fields))
            calls.append(fields);
    }
    return calls;
}
