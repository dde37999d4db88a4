// Temporary unit roots, bus daemons, started programs, socat pairs and the simulator's
// control socket for tests.
#include "UnitTestSupport.h"

#include "PortClaim.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// Starts, watches and ends the programs tests depend on, and builds a unit root with its bus
// daemon and a socat port pair on top of that. TestProcess spawns a program with a pipe for its
// output; drain alone reads that pipe into m_text, and the waits for text or lines search there.
// TestUnit and SocatPair each hold a TestProcess and add their own check that the program is
// ready. Waits that loop fix a monotonic deadline first, so repeated polls do not lengthen them.
extern char **environ;

long long testNowMs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

namespace
{

// Stops at 0 because poll takes a negative timeout as waiting without end.
int remainingMs(long long deadline)
{
    const long long left = deadline - testNowMs();
    return left < 0 ? 0 : int(left);
}

} // namespace

QString unitBinDir()
{
    const QByteArray dir = qgetenv("UNIT_BIN_DIR");
    if (!dir.isEmpty())
        return QString::fromLocal8Bit(dir);
#ifdef UNIT_TEST_BUILD_BIN_DIR
    return QStringLiteral(UNIT_TEST_BUILD_BIN_DIR);
#else
    return QString();
#endif
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(bytes) == bytes.size();
}

std::string rackControl(const std::string &root, const std::string &command)
{
    const std::string path = root + "/run/cardrack.ctl";
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    // A SOCK_SEQPACKET socket keeps message boundaries, so one send is one command and one recv
    // takes one reply, here up to 70000 bytes.
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) < 0) {
        if (fd >= 0)
            close(fd);
        return "error: no simulator";
    }
    std::string reply(70000, '\0');
    ssize_t length = -1;
    // MSG_NOSIGNAL turns a closed peer into an error return, where SIGPIPE would end the test
    // program.
    if (send(fd, command.data(), command.size(), MSG_NOSIGNAL) == ssize_t(command.size()))
        length = recv(fd, &reply[0], reply.size(), 0);
    close(fd);
    // A failed exchange after connecting gives an empty string, unlike the error text for a failed
    // connection.
    reply.resize(length > 0 ? size_t(length) : 0);
    return reply;
}

std::string rackControl(const QString &root, const std::string &command)
{
    return rackControl(root.toStdString(), command);
}

// ---- TestProcess --------------------------------------------------------------------

TestProcess::~TestProcess()
{
    release();
}

void TestProcess::release()
{
    // A reaped pid may already belong to another process, so only an unreaped one is killed.
    if (m_pid > 0 && !m_reaped) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_output >= 0)
        close(m_output);
    if (m_pidFD >= 0)
        close(m_pidFD);
    // All state goes back to its initial values. A leftover m_reaped, for example, would make wait
    // report the previous program's status for the next one.
    m_pid = -1;
    m_pidFD = -1;
    m_output = -1;
    m_text.clear();
    m_lineStart = 0;
    m_reaped = false;
    m_status = 0;
}

bool TestProcess::start(const QString &program, const QStringList &arguments, const QStringList &environment,
                        int passFD, Capture capture)
{
    release();
    int pipeFDs[2];
    // Close-on-exec keeps stray copies of the pipe out of children. A write end held by another
    // program would delay the end of output.
    if (pipe2(pipeFDs, O_CLOEXEC) != 0)
        return false;
    std::vector<QByteArray> env;
    for (char **entry = environ; *entry; ++entry) {
        const QByteArray text(*entry);
        bool replaced = false;
        // The name is compared together with its "=": "SCADA_ROOT=/tmp/a" replaces an inherited
        // "SCADA_ROOT=/b" but leaves "SCADA_ROOT_X=1" alone. Each extra entry therefore needs an
        // "=".
        for (const QString &extra : environment)
            replaced =
                replaced || text.startsWith(extra.left(extra.indexOf(QLatin1Char('=')) + 1).toLocal8Bit());
        if (!replaced)
            env.push_back(text);
    }
    for (const QString &extra : environment)
        env.push_back(extra.toLocal8Bit());
    const QByteArray path = program.toLocal8Bit();
    std::vector<QByteArray> args{path};
    for (const QString &argument : arguments)
        args.push_back(argument.toLocal8Bit());
    // These pointers lead into the buffers of args and env, which must stay unchanged until
    // posix_spawn returns.
    std::vector<char *> argv, envp;
    for (QByteArray &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (QByteArray &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child gets no copy of the pipe here, so drain finds the end of output at its first read.
    if (capture == Capture::Nothing) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    } else {
        posix_spawn_file_actions_adddup2(&actions, pipeFDs[1], STDOUT_FILENO);
    }
    if (capture == Capture::OutputAndErrors)
        posix_spawn_file_actions_adddup2(&actions, pipeFDs[1], STDERR_FILENO);
    // Comes after the copies to standard output and error, since the pipe's write end may itself
    // be descriptor 3 and would be overwritten. The copy made by dup2 does not carry
    // close-on-exec.
    if (passFD >= 0)
        posix_spawn_file_actions_adddup2(&actions, passFD, 3);
    // posix_spawn does not search PATH, so program has to be a path to the file.
    const int result = posix_spawn(&m_pid, path.constData(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held this end open, read would never report the end of the output.
    close(pipeFDs[1]);
    if (result != 0) {
        close(pipeFDs[0]);
        m_pid = -1;
        return false;
    }
    m_output = pipeFDs[0];
    // Non-blocking reads let drain empty the pipe and stop at EAGAIN.
    fcntl(m_output, F_SETFL, fcntl(m_output, F_GETFL) | O_NONBLOCK);
    // A process descriptor becomes readable when the program exits, which lets wait use poll with
    // a timeout. If the call fails this is -1 and wait falls back to waitpid.
    m_pidFD = int(syscall(SYS_pidfd_open, m_pid, 0));
    return true;
}

bool TestProcess::drain(int timeoutMs)
{
    if (m_output < 0)
        return false;
    pollfd pfd{m_output, POLLIN, 0};
    // True means only that the output has not been seen to end; nothing may have arrived.
    if (poll(&pfd, 1, timeoutMs) <= 0)
        return true;
    char buffer[4096];
    for (;;) {
        const ssize_t count = read(m_output, buffer, sizeof(buffer));
        if (count > 0) {
            m_text.append(buffer, int(count));
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        if (count == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            close(m_output);
            m_output = -1;
            return false;
        }
        return true;
    }
}

QByteArray TestProcess::output()
{
    drain(0);
    return m_text;
}

bool TestProcess::waitForOutput(const QByteArray &text, int timeoutMs)
{
    return waitForOutputCount(text, 1, timeoutMs);
}

bool TestProcess::waitForOutputCount(const QByteArray &text, qsizetype count, int timeoutMs)
{
    const long long deadline = testNowMs() + timeoutMs;
    for (;;) {
        // Counts in everything since start, including lines readLine has already handed out.
        if (m_text.count(text) >= count)
            return true;
        const int left = remainingMs(deadline);
        if (left == 0)
            return false;
        // The last drain may have added text before it met the end, so the count is taken once
        // more.
        if (!drain(qMin(left, 100)))
            return m_text.count(text) >= count;
    }
}

bool TestProcess::readLine(QByteArray *line, int timeoutMs)
{
    const long long deadline = testNowMs() + timeoutMs;
    for (;;) {
        const int end = m_text.indexOf('\n', m_lineStart);
        if (end >= 0) {
            *line = m_text.mid(m_lineStart, end - m_lineStart);
            // Only this position moves; m_text keeps its lines, so output still returns them.
            m_lineStart = end + 1;
            return true;
        }
        const int left = remainingMs(deadline);
        const int before = int(m_text.size());
        const bool open = drain(left);
        // New bytes send the loop round again even if the output has just ended, as they may hold
        // a line feed. A last piece without one is never returned.
        if (m_text.size() == before && (!open || remainingMs(deadline) == 0))
            return false;
    }
}

bool TestProcess::waitForLine(const QByteArray &prefix, int timeoutMs, QByteArray *line)
{
    const long long deadline = testNowMs() + timeoutMs;
    QByteArray text;
    // Lines that do not match are used up, so a later call does not see them. Lines already
    // captured are still looked at when no time is left.
    while (readLine(&text, remainingMs(deadline))) {
        if (text.startsWith(prefix)) {
            if (line)
                *line = text;
            return true;
        }
    }
    return false;
}

int TestProcess::wait(int timeoutMs)
{
    if (m_pid <= 0)
        return -1;
    if (!m_reaped) {
        if (m_pidFD < 0) {
            // Without a process descriptor only an immediate look or a blocking wait.
            if (waitpid(m_pid, &m_status, timeoutMs == 0 ? WNOHANG : 0) != m_pid)
                return -1;
        } else {
            pollfd pfd{m_pidFD, POLLIN, 0};
            if (poll(&pfd, 1, timeoutMs) <= 0)
                return -1;
            if (waitpid(m_pid, &m_status, 0) != m_pid)
                return -1;
        }
        // From here on wait returns the stored status at once, and signal and release leave the
        // pid alone.
        m_reaped = true;
        // Picks up what the program wrote just before it ended.
        drain(0);
    }
    if (WIFEXITED(m_status))
        return WEXITSTATUS(m_status);
    // A program ended by SIGTERM (15) gives 143.
    return 128 + WTERMSIG(m_status);
}

bool TestProcess::running()
{
    // This may reap the program; its status stays available from wait.
    return m_pid > 0 && !m_reaped && wait(0) < 0;
}

void TestProcess::signal(int signalNumber)
{
    // The pid check matters because kill with -1 signals every process the caller may signal.
    if (m_pid > 0 && !m_reaped)
        kill(m_pid, signalNumber);
}

// ---- TestUnit -----------------------------------------------------------------------

TestUnit::~TestUnit()
{
    // The daemon has to be gone before the folder it works in is removed.
    stop();
    if (!m_root.isEmpty())
        QDir(m_root).removeRecursively();
}

bool TestUnit::start(int timeoutMs)
{
    char folder[] = "/tmp/unit-test-XXXXXX";
    if (!mkdtemp(folder))
        return false;
    m_root = QString::fromLocal8Bit(folder);
    m_linkPort = freeLinkPort();
    QDir dir(m_root);
    if (!dir.mkpath(QStringLiteral("dev")) || !dir.mkpath(QStringLiteral("root")) ||
        !dir.mkpath(QStringLiteral("run")))
        return false;
    // The daemon writes "ready" on descriptor 3 once it listens.
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0)
        return false;
    const bool started = m_daemon.start(
        unitBinDir() + QStringLiteral("/topicsvcd"),
        {QStringLiteral("--socket"), socketPath(), QStringLiteral("--ready-fd"), QStringLiteral("3")},
        {QStringLiteral("SCADA_ROOT=") + m_root}, ready[1]);
    // With the parent's copy closed, read returns 0 if the daemon ends early, and the loop need
    // not wait for the deadline.
    close(ready[1]);
    char text[6] = {};
    size_t got = 0;
    const long long deadline = testNowMs() + timeoutMs;
    // The six bytes may come in pieces, so they are added up until text is full.
    while (started && got < sizeof(text)) {
        pollfd pfd{ready[0], POLLIN, 0};
        if (poll(&pfd, 1, remainingMs(deadline)) <= 0)
            break;
        const ssize_t count = read(ready[0], text + got, sizeof(text) - got);
        if (count <= 0)
            break; // the daemon ended without being ready
        got += size_t(count);
    }
    close(ready[0]);
    return got == sizeof(text) && memcmp(text, "ready\n", 6) == 0;
}

void TestUnit::stop()
{
    if (m_daemon.pid() <= 0)
        return;
    m_daemon.signal(SIGTERM);
    if (m_daemon.wait(5000) < 0) {
        m_daemon.signal(SIGKILL);
        m_daemon.wait(5000);
    }
}

QStringList TestUnit::environment() const
{
    return {QStringLiteral("SCADA_ROOT=") + m_root, QStringLiteral("TOPICSVC_SOCKET=") + socketPath(),
            QStringLiteral("SCADA_LINK_PORT=%1").arg(m_linkPort)};
}

void TestUnit::enterEnvironment() const
{
    // Programs started later through TestProcess inherit these values too, as start copies the
    // current environment.
    setenv("SCADA_ROOT", m_root.toLocal8Bit().constData(), 1);
    setenv("TOPICSVC_SOCKET", socketPath().toLocal8Bit().constData(), 1);
    setenv("SCADA_LINK_PORT", QByteArray::number(m_linkPort).constData(), 1);
}

int freeLinkPort()
{
    return PortClaim::claim(PortClaim::candidateRanges(), true);
}

int freeTcpPort()
{
    const int port = PortClaim::claim(PortClaim::candidateRanges(), false);
    return port > 0 ? port : -1;
}

// ---- SocatPair ----------------------------------------------------------------------

SocatPair::~SocatPair()
{
    m_process.signal(SIGTERM);
    // No second wait is needed: the destructor of m_process reaps the program.
    if (m_process.wait(5000) < 0)
        m_process.signal(SIGKILL);
}

bool SocatPair::start(const QString &root, const QString &unitName, const QString &peerName)
{
    m_unitPath = root + QStringLiteral("/dev/") + unitName;
    m_peerPath = root + QStringLiteral("/dev/") + peerName;
    // The two "-d" options make socat print its notices, among them the line waited for below.
    if (!m_process.start(QStringLiteral("/usr/bin/socat"),
                         {QStringLiteral("-d"), QStringLiteral("-d"),
                          QStringLiteral("pty,raw,echo=0,link=") + m_unitPath,
                          QStringLiteral("pty,raw,echo=0,link=") + m_peerPath}))
        return false;
    // Both links exist once socat starts moving data.
    return m_process.waitForOutput("starting data transfer loop", 10000) && QFileInfo::exists(m_unitPath) &&
           QFileInfo::exists(m_peerPath);
}
