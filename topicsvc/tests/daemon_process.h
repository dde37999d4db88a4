// Starts a private topicsvcd in a temporary folder for a test and ends it by pid.
#pragma once

#include <string>
#include <sys/types.h>

class DaemonProcess {
public:
    // Starts topicsvcd on <folder>/topicsvc.sock and waits (with a deadline) until it
    // listens. extraArgument, when set, is passed too (e.g. "--trace-stderr").
    explicit DaemonProcess(const char *extraArgument = nullptr);
    ~DaemonProcess();

    bool started() const { return pid_ > 0; }
    const std::string &socketPath() const { return socketPath_; }
    pid_t pid() const { return pid_; }

private:
    std::string folder_;
    std::string socketPath_;
    pid_t pid_ = -1;
};
