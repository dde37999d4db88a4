// Test helper that runs cardrack-sim in a temporary unit root.
#include "CardRackProcess.h"

#include "UnitTestSupport.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

// Runs cardrack-sim as a child process inside a temporary folder that lasts as long as the object.
// start() launches it and returns once it reports ready, and stop() ends it and collects its exit
// status, while runToExit() serves runs that end by themselves. Both launches share spawn(), which
// copies the environment declared here and points the child at the folder.
extern char **environ;

CardRackProcess::CardRackProcess(const std::string &rackText)
{
    char folder[] = "/tmp/cardrack-test-XXXXXX";
    // mkdtemp() writes the final name over the X's, so folder has to be a writable array.
    if (mkdtemp(folder))
        root_ = folder;
    // The temporary stream closes at the end of this statement, so the rack file is complete
    // before any launch.
    std::ofstream(root_ + "/rack.txt") << rackText;
    binary_ = unitBinDir().toStdString() + "/cardrack-sim";
}

CardRackProcess::~CardRackProcess()
{
    // The simulator has to be gone before its folder is removed, or it could still write there.
    stop();
    if (!root_.empty()) {
        // The root is ours alone (mkdtemp); remove it with everything the run left.
        pid_t pid = -1;
        const char *arguments[] = {"rm", "-rf", root_.c_str(), nullptr};
        if (posix_spawnp(&pid, "rm", nullptr, nullptr, const_cast<char **>(arguments), environ) == 0)
            waitpid(pid, nullptr, 0);
    }
}

pid_t CardRackProcess::spawn(const std::vector<std::string> &arguments, int stdoutFd)
{
    std::vector<std::string> environment;
    // An inherited SCADA_ROOT is left out (11 is the length of the name with its equals sign),
    // because a lookup could find it ahead of the one added below.
    for (char **entry = environ; *entry; entry++)
        if (strncmp(*entry, "SCADA_ROOT=", 11) != 0)
            environment.push_back(*entry);
    environment.push_back("SCADA_ROOT=" + root_);
    environment.insert(environment.end(), extraEnvironment_.begin(), extraEnvironment_.end());
    std::vector<char *> envp;
    // The pointers lead into the strings, so environment must not grow from here on until the
    // spawn is done.
    for (std::string &entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    std::vector<std::string> argumentCopy = arguments;
    std::vector<char *> argv = {binary_.data()};
    for (std::string &argument : argumentCopy)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy made by dup2 loses the close-on-exec flag, so the child keeps the pipe only as its
    // standard output. A negative descriptor leaves the caller's output in place.
    if (stdoutFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    std::string errorPath = root_ + "/sim-stderr.txt";
    // Appending keeps the messages of earlier runs in the same root, and errorOutput() returns
    // them all.
    posix_spawn_file_actions_addopen(&actions, 2, errorPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    pid_t pid = -1;
    if (posix_spawn(&pid, binary_.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

bool CardRackProcess::start(const std::vector<std::string> &extraArguments)
{
    int output[2];
    if (pipe2(output, O_CLOEXEC) < 0)
        return false;
    std::vector<std::string> arguments = {"--rack", root_ + "/rack.txt"};
    arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
    pid_ = spawn(arguments, output[1]);
    // With our write end closed, read() returns 0 as soon as the child exits, instead of the wait
    // lasting the full 20 s.
    close(output[1]);
    if (pid_ < 0) {
        close(output[0]);
        return false;
    }
    std::string seen;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (seen.find("ready\n") == std::string::npos) {
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count());
        pollfd waitFor = {output[0], POLLIN, 0};
        char text[256];
        ssize_t length = 0;
        if (left <= 0 || poll(&waitFor, 1, left) != 1 ||
            (length = read(output[0], text, sizeof(text))) <= 0) {
            close(output[0]);
            stop();
            return false;
        }
        // Collected because "ready\n" may arrive split over two reads.
        seen.append(text, static_cast<size_t>(length));
    }
    close(output[0]);
    return true;
}

int CardRackProcess::stop()
{
    // A second call, such as the destructor's, ends here. It also keeps kill() from a pid of 0 or
    // -1, which would signal many processes.
    if (pid_ <= 0)
        return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    // An exit code is passed on as it is; death by SIGKILL, signal 9, gives 137.
    exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return exitStatus_;
}

int CardRackProcess::runToExit(const std::vector<std::string> &arguments)
{
    // pid_ stays untouched, so a started simulator can still be stopped afterwards. No --rack is
    // added here; the caller passes all arguments.
    pid_t pid = spawn(arguments, -1);
    if (pid < 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return exitStatus_;
}

std::string CardRackProcess::control(const std::string &command) const
{
    return rackControl(root_, command);
}

std::string CardRackProcess::errorOutput() const
{
    std::ifstream in(root_ + "/sim-stderr.txt");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
