// Starts a private topicsvcd in a temporary folder for a test and ends it by pid.
#pragma once

#include <string>
#include <sys/types.h>

class DaemonProcess
{
public:
    // Starts topicsvcd on <folder>/topicsvc.sock and waits (with a deadline) until it
    // listens. extraArgument, when set, is passed too (e.g. "--trace-stderr").
    explicit DaemonProcess(const char *extraArgument = nullptr);
    ~DaemonProcess();

    bool started() const { return pid_ > 0; }
    const std::string &socketPath() const { return socketPath_; }
    pid_t pid() const { return pid_; }
    // Sends the signal and waits for the daemon to end: its wait status (-1 if none ran).
    int stop(int signal);

private:
    std::string folder_;
    std::string socketPath_;
    pid_t pid_ = -1;
};
