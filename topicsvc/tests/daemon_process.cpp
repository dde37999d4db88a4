// Starts a private topicsvcd for a test and ends it by pid.
#include "daemon_process.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Runs the daemon as a child process with its own temporary folder and socket. The constructor
// leaves pid_ positive only once the daemon has reported through a pipe; on a failure it returns
// early or kills the child, and pid_ stays or becomes -1. stop() also resets pid_, so the
// destructor does not signal a process that was already reaped.
extern char **environ;

DaemonProcess::DaemonProcess(const char *extraArgument)
{
    char folderTemplate[] = "/tmp/topicsvcd-test-XXXXXX";
    if (!mkdtemp(folderTemplate))
        return;
    folder_ = folderTemplate;
    socketPath_ = folder_ + "/topicsvc.sock";

    int ready[2];
    if (pipe2(ready, O_CLOEXEC) < 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child gets the pipe's write end as descriptor 3, without close-on-exec.
    posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
    std::string binary = TOPICSVCD_PATH;
    std::string readyFd = "3";
    std::vector<char *> arguments = {binary.data(), const_cast<char *>("--socket"), socketPath_.data(),
                                     const_cast<char *>("--ready-fd"), readyFd.data()};
    if (extraArgument)
        arguments.push_back(const_cast<char *>(extraArgument));
    arguments.push_back(nullptr);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, binary.c_str(), &actions, nullptr, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end, or a daemon that dies before reporting would cost the
    // full 10 seconds instead of an immediate end of file.
    close(ready[1]);
    if (spawned != 0) {
        close(ready[0]);
        return;
    }
    pid_ = pid;
    pollfd waitFor = {ready[0], POLLIN, 0};
    char text[16] = {};
    if (poll(&waitFor, 1, 10000) != 1 || read(ready[0], text, sizeof(text)) <= 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    close(ready[0]);
}

int DaemonProcess::stop(int signal)
{
    int status = -1;
    if (pid_ <= 0)
        return -1;
    kill(pid_, signal);
    if (waitpid(pid_, &status, 0) != pid_)
        status = -1;
    pid_ = -1;
    return status;
}

DaemonProcess::~DaemonProcess()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    // The socket goes first because rmdir only removes an empty folder.
    if (!socketPath_.empty())
        unlink(socketPath_.c_str());
    if (!folder_.empty())
        rmdir(folder_.c_str());
}
