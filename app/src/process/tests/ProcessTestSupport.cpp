// Temporary unit roots, bus daemons, started programs and socat pairs for process tests.
#include "ProcessTestSupport.h"

#include "PubSubInterface.h"
#include "PubSubMessage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// Runs real programs around a test and gives each wait a deadline. TestProcess spawns a child,
// gathers its output through a pipe and watches its end through a pid descriptor; TestUnit and
// SocatPair build on it for the bus daemon and the port pair. TestUnit::start() has to succeed
// before programs or clients can use its socket, and it also creates the "dev" folder in which
// SocatPair places its links. TestBusClient stores records in its callback, and waitFor() takes
// them out again.
extern char **environ;

long long testNowMs()
{
    // The monotonic clock keeps deadlines right when the wall clock is set. For example, 12 s and
    // 345678901 ns give 12345.
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

namespace {

int remainingMs(long long deadline)
{
    // A passed deadline must become 0, because poll() takes a negative time-out as "wait forever".
    const long long left = deadline - testNowMs();
    return left < 0 ? 0 : int(left);
}

} // namespace

QString unitBinDir()
{
    return QString::fromLocal8Bit(qgetenv("UNIT_BIN_DIR"));
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(bytes) == bytes.size();
}

// ---- TestProcess --------------------------------------------------------------------

TestProcess::~TestProcess()
{
    // Until it is reaped, the child's pid cannot be given to another process, so the kill reaches
    // the right one. After wait() has reaped it, the number may belong to a stranger, hence the
    // m_reaped check.
    if (m_pid > 0 && !m_reaped) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_output >= 0)
        close(m_output);
    if (m_pidFD >= 0)
        close(m_pidFD);
}

bool TestProcess::start(const QString &program, const QStringList &arguments, const QStringList &environment,
                        int passFD)
{
    int pipeFDs[2];
    // Close-on-exec keeps both pipe ends out of other programs started later; a stray copy of the
    // write end would hold back end-of-file.
    if (pipe2(pipeFDs, O_CLOEXEC) != 0)
        return false;
    std::vector<QByteArray> env;
    // Copies the inherited environment without the variables that the caller sets. The compared
    // prefix includes the "=", so "SCADA_ROOT=/x" replaces SCADA_ROOT but leaves a variable named
    // SCADA_ROOT_OLD alone.
    for (char **entry = environ; *entry; ++entry) {
        const QByteArray text(*entry);
        bool replaced = false;
        for (const QString &extra : environment)
            replaced = replaced || text.startsWith(extra.left(extra.indexOf(QLatin1Char('=')) + 1).toLocal8Bit());
        if (!replaced)
            env.push_back(text);
    }
    for (const QString &extra : environment)
        env.push_back(extra.toLocal8Bit());
    const QByteArray path = program.toLocal8Bit();
    std::vector<QByteArray> args{path};
    for (const QString &argument : arguments)
        args.push_back(argument.toLocal8Bit());
    // The pointers refer to the buffers held by args and env, which therefore have to live until
    // posix_spawn() returns. Both lists must end with a null pointer.
    std::vector<char *> argv, envp;
    for (QByteArray &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (QByteArray &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Duplicating onto 1, 2 and 3 yields descriptors without close-on-exec, so the child keeps
    // just these copies. Output and errors share one pipe and stay in the order written.
    posix_spawn_file_actions_adddup2(&actions, pipeFDs[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeFDs[1], STDERR_FILENO);
    if (passFD >= 0)
        posix_spawn_file_actions_adddup2(&actions, passFD, 3);
    // posix_spawn() does no PATH search, so program must be a path. It returns an error number
    // instead of setting errno.
    const int result = posix_spawn(&m_pid, path.constData(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent gives up its write end, otherwise reading could never reach end-of-file.
    close(pipeFDs[1]);
    if (result != 0) {
        close(pipeFDs[0]);
        // With -1, wait(), signal() and the destructor leave the process alone after a failed
        // start.
        m_pid = -1;
        return false;
    }
    m_output = pipeFDs[0];
    // drain() reads until nothing is left, which would block on an ordinary pipe while the child
    // is still running.
    fcntl(m_output, F_SETFL, fcntl(m_output, F_GETFL) | O_NONBLOCK);
    // The pid descriptor turns readable when the child ends, which lets wait() use poll() with a
    // time-out instead of a blocking waitpid().
    m_pidFD = int(syscall(SYS_pidfd_open, m_pid, 0));
    return true;
}

void TestProcess::drain(int timeoutMs)
{
    if (m_output < 0)
        return;
    pollfd pfd{m_output, POLLIN, 0};
    if (poll(&pfd, 1, timeoutMs) <= 0)
        return;
    char buffer[4096];
    // Ends at end-of-file (0) or when the pipe is empty for now (-1).
    for (;;) {
        const ssize_t count = read(m_output, buffer, sizeof(buffer));
        if (count <= 0)
            break;
        m_text.append(buffer, int(count));
    }
}

QByteArray TestProcess::output()
{
    drain(0);
    return m_text;
}

bool TestProcess::waitForOutput(const QByteArray &text, int timeoutMs)
{
    // Text gathered by earlier calls counts too, since m_text is searched before the deadline is
    // looked at. Reading goes in steps of at most 100 ms.
    const long long deadline = testNowMs() + timeoutMs;
    for (;;) {
        if (m_text.contains(text))
            return true;
        const int left = remainingMs(deadline);
        if (left == 0)
            return false;
        drain(qMin(left, 100));
    }
}

int TestProcess::wait(int timeoutMs)
{
    if (m_pid <= 0)
        return -1;
    // A child can be reaped just once, so the status is kept and later calls answer from it. The
    // last drain picks up what the child wrote before it ended.
    if (!m_reaped) {
        pollfd pfd{m_pidFD, POLLIN, 0};
        if (m_pidFD < 0 || poll(&pfd, 1, timeoutMs) <= 0)
            return -1;
        if (waitpid(m_pid, &m_status, 0) != m_pid)
            return -1;
        m_reaped = true;
        drain(0);
    }
    // Exit codes are cut to eight bits: a program that returns -1 shows up here as 255. One killed
    // by SIGKILL (9) gives 137.
    if (WIFEXITED(m_status))
        return WEXITSTATUS(m_status);
    return 128 + WTERMSIG(m_status);
}

bool TestProcess::running()
{
    // The zero time-out makes this a probe, but it reaps a child that has ended; its status stays
    // available through wait().
    return m_pid > 0 && !m_reaped && wait(0) < 0;
}

void TestProcess::signal(int signalNumber)
{
    if (m_pid > 0 && !m_reaped)
        kill(m_pid, signalNumber);
}

// ---- TestUnit -----------------------------------------------------------------------

TestUnit::~TestUnit()
{
    // The daemon gets five seconds to end by itself before it is killed, and the root goes
    // afterwards. If it was never started, wait() returns -1 at once and the signals do nothing.
    // After a SIGKILL, the destructor of m_daemon does the reaping.
    m_daemon.signal(SIGTERM);
    if (m_daemon.wait(5000) < 0)
        m_daemon.signal(SIGKILL);
    if (!m_root.isEmpty())
        QDir(m_root).removeRecursively();
}

bool TestUnit::start()
{
    char folder[] = "/tmp/unitprocess-XXXXXX";
    if (!mkdtemp(folder))
        return false;
    // Set before the further steps, so that the destructor removes the folder even when one of
    // them fails.
    m_root = QString::fromLocal8Bit(folder);
    QDir dir(m_root);
    if (!dir.mkpath(QStringLiteral("dev")) || !dir.mkpath(QStringLiteral("root")) || !dir.mkpath(QStringLiteral("run")))
        return false;
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0)
        return false;
    const bool started = m_daemon.start(unitBinDir() + QStringLiteral("/topicsvcd"),
                                        {QStringLiteral("--socket"), socketPath(), QStringLiteral("--ready-fd"),
                                         QStringLiteral("3")},
                                        {QStringLiteral("SCADA_ROOT=") + m_root}, ready[1]);
    // Once the parent's copy is closed, a daemon that dies early causes end-of-file here, and
    // start() fails without sitting out the ten seconds.
    close(ready[1]);
    char text[6] = {};
    size_t got = 0;
    const long long deadline = testNowMs() + 10000;
    // The six bytes of "ready\n" may arrive in pieces, so reading goes on until all are in. When
    // the daemon did not start, the loop is skipped and got stays 0.
    while (started && got < sizeof(text)) {
        pollfd pfd{ready[0], POLLIN, 0};
        if (poll(&pfd, 1, remainingMs(deadline)) <= 0)
            break;
        const ssize_t count = read(ready[0], text + got, sizeof(text) - got);
        if (count <= 0)
            break;
        got += size_t(count);
    }
    close(ready[0]);
    return got == sizeof(text) && memcmp(text, "ready\n", 6) == 0;
}

QStringList TestUnit::environment() const
{
    return {QStringLiteral("SCADA_ROOT=") + m_root, QStringLiteral("TOPICSVC_SOCKET=") + socketPath()};
}

void TestUnit::enterEnvironment() const
{
    // Programs started later inherit these values too, because TestProcess::start() copies the
    // environment at that moment.
    setenv("SCADA_ROOT", m_root.toLocal8Bit().constData(), 1);
    setenv("TOPICSVC_SOCKET", socketPath().toLocal8Bit().constData(), 1);
}

// ---- TestBusClient ------------------------------------------------------------------

TestBusClient::TestBusClient() : m_bus(new PubSubInterface) {}

TestBusClient::~TestBusClient() = default;

bool TestBusClient::join(const QString &label)
{
    return m_bus->initialize(label, &TestBusClient::callback, this, 1 << 20, 0, 0);
}

void TestBusClient::callback(void *context, PubSubMessage *record)
{
    // The context is the client that join() passed in. Token name and payload are copied, so the
    // stored entry does not depend on the record afterwards.
    TestBusClient *self = static_cast<TestBusClient *>(context);
    ReceivedRecord received;
    received.token = self->m_bus->tokenName(record->tokenID);
    received.payload = QByteArray(record->data(), record->dataLength());
    received.message.construct(received.payload);
    self->m_records.push_back(std::move(received));
}

bool TestBusClient::want(const QString &token)
{
    return m_bus->addWantedToken(token);
}

bool TestBusClient::send(const QString &token, const Message &message)
{
    return m_bus->sendTokenMessage(token, message) >= 0;
}

void TestBusClient::poll(int microseconds)
{
    m_bus->readWaitingMessages(microseconds);
}

bool TestBusClient::waitFor(const std::function<bool(const ReceivedRecord &)> &match, int timeoutMs,
                            ReceivedRecord *found)
{
    const long long deadline = testNowMs() + timeoutMs;
    for (;;) {
        // The oldest match wins and is removed, so a second call needs another record; those that
        // do not match stay for later calls. The search starts afresh after each read because the
        // callback may have grown the vector and invalidated its iterators.
        for (auto it = m_records.begin(); it != m_records.end(); ++it) {
            if (match(*it)) {
                if (found)
                    *found = *it;
                m_records.erase(it);
                return true;
            }
        }
        const int left = remainingMs(deadline);
        if (left == 0)
            return false;
        // Waits in slices of at most 50 ms, given in microseconds: with 120 ms left, 50000, 50000
        // and then about 20000.
        m_bus->readWaitingMessages(qMin(left, 50) * 1000);
    }
}

bool TestBusClient::watchDebug(const QString &label)
{
    return m_bus->addWantedDebugText(label);
}

bool TestBusClient::waitForDebugLine(const QString &label, const QByteArray &text, int timeoutMs, QByteArray *line)
{
    const QString token = QStringLiteral("DTT_") + label;
    ReceivedRecord found;
    const bool ok = waitFor(
        [&](const ReceivedRecord &record) { return record.token == token && record.payload.contains(text); },
        timeoutMs, &found);
    // The line is handed over up to its first NUL byte.
    if (ok && line)
        *line = found.payload.left(found.payload.indexOf('\0'));
    return ok;
}

// ---- SocatPair ----------------------------------------------------------------------

SocatPair::~SocatPair()
{
    m_process.signal(SIGTERM);
    if (m_process.wait(5000) < 0)
        m_process.signal(SIGKILL);
}

bool SocatPair::start(const QString &root, const QString &unitName, const QString &peerName)
{
    m_unitPath = root + QStringLiteral("/dev/") + unitName;
    m_peerPath = root + QStringLiteral("/dev/") + peerName;
    // The doubled "-d" makes socat print its notices, among them the line awaited below.
    if (!m_process.start(QStringLiteral("/usr/bin/socat"),
                         {QStringLiteral("-d"), QStringLiteral("-d"),
                          QStringLiteral("pty,raw,echo=0,link=") + m_unitPath,
                          QStringLiteral("pty,raw,echo=0,link=") + m_peerPath}))
        return false;
    // Both links exist once socat starts moving data.
    return m_process.waitForOutput("starting data transfer loop", 10000) && QFileInfo::exists(m_unitPath)
           && QFileInfo::exists(m_peerPath);
}
