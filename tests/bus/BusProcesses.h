// Programs that bus tests start: topicsvcd in a temporary unit root, and tools whose
// standard output the test reads line by line.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// The build's folder of unit programs ($UNIT_BIN_DIR, set by the test runner).
std::string unitBinDir();

// One child process with its standard output on a pipe; ended (SIGKILL) and reaped on
// destruction if still running.
class ChildProcess
{
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    // Starts program (a path) with its arguments; environment entries "NAME=value" are
    // added to (or replace those of) this process's environment. passFD, when given,
    // becomes the child's descriptor 3.
    bool start(const std::string &program, const std::vector<std::string> &arguments,
               const std::vector<std::string> &environment = {}, int passFD = -1);
    pid_t pid() const { return m_pid; }

    // The next line of standard output (without its line feed); false at the deadline or
    // at the end of the output.
    bool readLine(std::string *line, int timeoutMs);
    // Reads lines until one starts with prefix; false at the deadline or end of output.
    bool waitForLine(const std::string &prefix, int timeoutMs, std::string *line = nullptr);

    // Waits for the exit: the exit status, 128 + signal when killed, -1 at the deadline.
    int wait(int timeoutMs);
    void signal(int signalNumber);

private:
    pid_t m_pid = -1;
    int m_pidFD = -1;
    int m_output = -1;
    std::string m_pending;
    bool m_reaped = false;
    int m_status = 0;
};

// topicsvcd serving a fresh temporary unit root.
class BusDaemon
{
public:
    BusDaemon() = default;
    ~BusDaemon();

    // Creates the root, starts the daemon and waits until its socket accepts clients.
    bool start(int timeoutMs = 10000);
    // Ends the daemon (SIGTERM) and waits for it.
    void stop();

    const std::string &root() const { return m_root; }
    const std::string &socketPath() const { return m_socket; }
    // "SCADA_ROOT=..." and "TOPICSVC_SOCKET=..." for programs that join this bus.
    std::vector<std::string> environment() const;
    ChildProcess &process() { return m_process; }

private:
    std::string m_root;
    std::string m_socket;
    ChildProcess m_process;
};
