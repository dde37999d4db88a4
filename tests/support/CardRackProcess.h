// Starts cardrack-sim in a temporary unit root for a test, talks to its control socket
// and ends it by pid.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

class CardRackProcess
{
public:
    // Makes a fresh temporary unit root (mkdtemp) and writes the rack text to
    // <root>/rack.txt. The simulator is not started yet.
    explicit CardRackProcess(const std::string &rackText);
    ~CardRackProcess();

    // Starts the simulator and waits (with a deadline) for its "ready" line. Extra
    // arguments follow the rack option. False when it exited or never became ready;
    // exitStatus() and errorOutput() then tell why.
    bool start(const std::vector<std::string> &extraArguments = {});
    // SIGTERM, then waits for the exit; returns the exit status (-1 when not running).
    int stop();

    // Runs the simulator once (no ready wait) and returns its exit status; for
    // refusals such as bad rack files.
    int runToExit(const std::vector<std::string> &arguments);

    // "NAME=value" entries added to the simulator's environment at its next start.
    void setEnvironment(const std::vector<std::string> &entries) { extraEnvironment_ = entries; }

    // One control command; returns the whole reply ("ok\n..." or "error: ...").
    std::string control(const std::string &command) const;

    // Machine path of a unit path under the root ("/dev/scada_ctl_a").
    std::string path(const std::string &unitPath) const { return root_ + unitPath; }
    const std::string &root() const { return root_; }
    std::string errorOutput() const;
    int exitStatus() const { return exitStatus_; }

private:
    pid_t spawn(const std::vector<std::string> &arguments, int stdoutFd);

    std::string root_;
    std::string binary_;
    std::vector<std::string> extraEnvironment_;
    pid_t pid_ = -1;
    int exitStatus_ = -1;
};
