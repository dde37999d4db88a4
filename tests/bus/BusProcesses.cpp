// Child processes and the bus daemon for the bus integration tests.
#include "BusProcesses.h"

#include "topicsvc_client.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// Starts programs for tests and follows them through pipes. ChildProcess spawns a program, buffers
// its standard output, hands it out by line and remembers the exit status. BusDaemon builds on it:
// it makes a temporary root, starts topicsvcd with a pipe end as descriptor 3 and reports success
// only after the ready text has come through. Ending goes the other way round, process first and
// folder second.
extern char **environ;

namespace
{

long long nowMs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

// Never below 0, because poll() takes a negative timeout as no limit at all.
int remainingMs(long long deadline)
{
    long long left = deadline - nowMs();
    return left < 0 ? 0 : int(left);
}

} // namespace

std::string unitBinDir()
{
    const char *dir = getenv("UNIT_BIN_DIR");
    if (dir && dir[0])
        return dir;
#ifdef TOPICBUS_BUILD_BIN_DIR
    return TOPICBUS_BUILD_BIN_DIR;
#else
    return "";
#endif
}

// ---- ChildProcess -------------------------------------------------------------------

ChildProcess::~ChildProcess()
{
    // A reaped pid may already belong to another process, so it must not be signalled.
    if (m_pid > 0 && !m_reaped) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_output >= 0)
        close(m_output);
    if (m_pidFD >= 0)
        close(m_pidFD);
}

bool ChildProcess::start(const std::string &program, const std::vector<std::string> &arguments,
                         const std::vector<std::string> &environment, int passFD)
{
    int pipeFDs[2];
    // Close-on-exec keeps both pipe ends out of the child, except for the copy that dup2 makes its
    // standard output.
    if (pipe2(pipeFDs, O_CLOEXEC) != 0)
        return false;

    std::vector<std::string> env;
    for (char **entry = environ; *entry; ++entry) {
        std::string text = *entry;
        bool replaced = false;
        // Names are compared together with their "=", so "SCADA_ROOT=" does not replace a variable
        // called "SCADA_ROOT_X".
        for (const std::string &extra : environment)
            replaced = replaced || text.compare(0, extra.find('=') + 1, extra, 0, extra.find('=') + 1) == 0;
        if (!replaced)
            env.push_back(text);
    }
    env.insert(env.end(), environment.begin(), environment.end());

    // argv and envp only point into program, arguments and env, which must stay unchanged until
    // posix_spawn() has returned.
    std::vector<char *> argv{const_cast<char *>(program.c_str())};
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (std::string &entry : env)
        envp.push_back(&entry[0]);
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFDs[1], STDOUT_FILENO);
    if (passFD >= 0)
        posix_spawn_file_actions_adddup2(&actions, passFD, 3);
    int result = posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // If the parent kept its copy of the write end open, readLine() would never see the end of the
    // output.
    close(pipeFDs[1]);
    if (result != 0) {
        close(pipeFDs[0]);
        m_pid = -1;
        return false;
    }
    m_output = pipeFDs[0];
    // This is -1 when the call fails; wait() then falls back to plain waitpid().
    m_pidFD = int(syscall(SYS_pidfd_open, m_pid, 0));
    return true;
}

bool ChildProcess::readLine(std::string *line, int timeoutMs)
{
    const long long deadline = nowMs() + timeoutMs;
    for (;;) {
        // One read can bring several lines or part of one, so the rest stays in m_pending for the
        // next call. Text after the last line feed is not returned.
        size_t end = m_pending.find('\n');
        if (end != std::string::npos) {
            *line = m_pending.substr(0, end);
            m_pending.erase(0, end + 1);
            return true;
        }
        if (m_output < 0)
            return false;
        pollfd pfd{m_output, POLLIN, 0};
        if (poll(&pfd, 1, remainingMs(deadline)) <= 0)
            return false;
        char buffer[4096];
        ssize_t count = read(m_output, buffer, sizeof(buffer));
        if (count <= 0)
            return false;
        m_pending.append(buffer, size_t(count));
    }
}

bool ChildProcess::waitForLine(const std::string &prefix, int timeoutMs, std::string *line)
{
    // One deadline covers all lines together, and lines that do not match are consumed.
    const long long deadline = nowMs() + timeoutMs;
    std::string text;
    while (readLine(&text, remainingMs(deadline))) {
        if (text.compare(0, prefix.size(), prefix) == 0) {
            if (line)
                *line = text;
            return true;
        }
    }
    return false;
}

int ChildProcess::wait(int timeoutMs)
{
    if (m_pid <= 0)
        return -1;
    if (!m_reaped) {
        if (m_pidFD < 0) {
            // Without a process descriptor only an immediate look or a blocking wait.
            pid_t done = waitpid(m_pid, &m_status, timeoutMs == 0 ? WNOHANG : 0);
            if (done != m_pid)
                return -1;
            m_reaped = true;
        } else {
            pollfd pfd{m_pidFD, POLLIN, 0};
            if (poll(&pfd, 1, timeoutMs) <= 0)
                return -1;
            if (waitpid(m_pid, &m_status, 0) != m_pid)
                return -1;
            m_reaped = true;
        }
    }
    // m_status is kept, so a later call gives the same answer without waiting. Death by SIGKILL
    // gives 128 + 9 = 137.
    if (WIFEXITED(m_status))
        return WEXITSTATUS(m_status);
    return 128 + WTERMSIG(m_status);
}

void ChildProcess::signal(int signalNumber)
{
    if (m_pid > 0 && !m_reaped)
        kill(m_pid, signalNumber);
}

// ---- BusDaemon ----------------------------------------------------------------------

BusDaemon::~BusDaemon()
{
    // The daemon ends first, so it is not using the folder while that is removed.
    stop();
    if (!m_root.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }
}

std::vector<std::string> BusDaemon::environment() const
{
    return {"SCADA_ROOT=" + m_root, "TOPICSVC_SOCKET=" + m_socket};
}

bool BusDaemon::start(int timeoutMs)
{
    char folder[] = "/tmp/topicbus-bus-XXXXXX";
    if (!mkdtemp(folder))
        return false;
    m_root = folder;
    const std::string runFolder = m_root + "/run";
    m_socket = runFolder + "/topicsvc.sock";
    if (mkdir(runFolder.c_str(), 0700) != 0)
        return false;

    // The daemon writes "ready" on descriptor 3 once it listens.
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0)
        return false;
    bool started = m_process.start(unitBinDir() + "/topicsvcd", {"--socket", m_socket, "--ready-fd", "3"},
                                   {"SCADA_ROOT=" + m_root}, ready[1]);
    // Only the daemon's copy stays open, so if it ends early read() returns 0 and the loop stops
    // before the deadline.
    close(ready[1]);
    char text[6] = {};
    size_t got = 0;
    const long long deadline = nowMs() + timeoutMs;
    // The six bytes may come in pieces and are gathered until complete. text has no room for a
    // terminator, hence memcmp().
    while (started && got < sizeof(text)) {
        pollfd pfd{ready[0], POLLIN, 0};
        if (poll(&pfd, 1, remainingMs(deadline)) <= 0)
            break;
        ssize_t count = read(ready[0], text + got, sizeof(text) - got);
        if (count <= 0)
            break; // the daemon ended without being ready
        got += size_t(count);
    }
    close(ready[0]);
    return got == sizeof(text) && memcmp(text, "ready\n", 6) == 0;
}

void BusDaemon::stop()
{
    if (m_process.pid() <= 0)
        return;
    m_process.signal(SIGTERM);
    // Five seconds for an orderly end, then SIGKILL. A second stop() finds the process reaped and
    // signals nothing.
    if (m_process.wait(5000) < 0) {
        m_process.signal(SIGKILL);
        m_process.wait(5000);
    }
}
