// cardrack-sim: plays the unit's expansion cards on a development machine, or, with
// --ctl, sends one command to a running simulator and prints its answer.
#include "DeviceServer.h"
#include "MainClock.h"
#include "Rack.h"
#include "RackFile.h"
#include "unit_root.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#ifndef CARDRACK_DEFAULT_RACK
// Runs either as a one-shot control client or as the simulator itself. With --ctl, main() sends
// the rest of the command line to the control socket and returns the outcome as exit status.
// Otherwise it creates the state folder, parses and loads the rack, starts the device server and,
// under a unit root, the main clock, then prints "ready" and serves until a signal sets the quit
// flag. Setup failures end the run with status 2, except that a missing main clock is only
// reported.
#define CARDRACK_DEFAULT_RACK "default.rack"
#endif

// The one thing shared with the signal handler, hence volatile sig_atomic_t; server.run() is given
// it as its reason to return.
static volatile sig_atomic_t quitRequested = 0;

static void onSignal(int)
{
    quitRequested = 1;
}

// Gives an empty string when unit_root_path() reports failure with a negative result;
// makeFolders() then turns that path down.
static std::string unitPath(const char *path)
{
    char out[4096];
    return unit_root_path(path, out, sizeof(out)) < 0 ? std::string() : std::string(out);
}

// Creates a folder and its parents; true when it exists afterwards.
static bool makeFolders(const std::string &path)
{
    // "/run/cardrack" makes "/run", then "/run/cardrack"; starting at 1 skips the leading slash.
    // mkdir results are ignored because a folder may already exist, and the stat below decides.
    for (size_t at = 1; at <= path.size(); at++)
        if (at == path.size() || path[at] == '/')
            mkdir(path.substr(0, at).c_str(), 0755);
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

static void usage()
{
    fprintf(
        stderr,
        "usage: cardrack-sim [--rack FILE] [--state DIR] [--queue-bytes N] [--quiet]\n"
        "       cardrack-sim [--ctl-socket PATH] --ctl COMMAND [ARGUMENT...]   (--ctl help lists commands)\n"
        "Serves the card devices under $SCADA_ROOT/dev and the control socket\n"
        "$SCADA_ROOT/run/cardrack.ctl; prints \"ready\" once they exist.\n");
}

// Returns 0 for an "ok" reply, 1 when the simulator answered with an error and 2 when no answer
// could be had.
static int runControlClient(const std::string &socketPath, const std::string &command)
{
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // The >= leaves room for the terminating zero that strcpy() adds.
    if (socketPath.size() >= sizeof(address.sun_path)) {
        fprintf(stderr, "cardrack-sim: control socket path too long\n");
        return 2;
    }
    strcpy(address.sun_path, socketPath.c_str());
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, (sockaddr *)&address, sizeof(address)) < 0) {
        fprintf(stderr, "cardrack-sim: cannot reach the simulator at %s: %s\n", socketPath.c_str(),
                strerror(errno));
        return 2;
    }
    // A SOCK_SEQPACKET reply comes as one record and is taken with a single recv(), so the buffer
    // must hold the longest reply in full.
    std::string reply(70000, '\0');
    ssize_t length = -1;
    if (send(fd, command.data(), command.size(), MSG_NOSIGNAL) == (ssize_t)command.size())
        length = recv(fd, &reply[0], reply.size(), 0);
    close(fd);
    if (length <= 0) {
        fprintf(stderr, "cardrack-sim: no answer from the simulator\n");
        return 2;
    }
    reply.resize(length);
    if (reply.compare(0, 3, "ok\n") == 0) {
        fputs(reply.c_str() + 3, stdout);
        return 0;
    }
    fputs(reply.c_str(), stderr);
    return 1;
}

int main(int argc, char **argv)
{
    std::string rackPath = CARDRACK_DEFAULT_RACK;
    std::string stateDir = unitPath("/run/cardrack");
    std::string controlPath = unitPath("/run/cardrack.ctl");
    size_t queueBytes = 1 << 20;
    bool quiet = false;
    for (int i = 1; i < argc; i++) {
        std::string option = argv[i];
        bool hasValue = i + 1 < argc;
        // Everything after --ctl belongs to the command, joined by single spaces, so --ctl-socket
        // has to come before it. This returns before a folder or the rack file is touched.
        if (option == "--ctl") {
            std::string command;
            for (int j = i + 1; j < argc; j++)
                command += (command.empty() ? "" : " ") + std::string(argv[j]);
            if (command.empty()) {
                usage();
                return 2;
            }
            return runControlClient(controlPath, command);
        } else if (option == "--ctl-socket" && hasValue) {
            controlPath = argv[++i];
        } else if (option == "--rack" && hasValue) {
            rackPath = argv[++i];
        } else if (option == "--state" && hasValue) {
            stateDir = argv[++i];
        } else if (option == "--queue-bytes" && hasValue) {
            queueBytes = strtoul(argv[++i], nullptr, 10);
            // Text that is not a number becomes 0 in strtoul() and is refused here too.
            if (queueBytes < 8192) {
                fprintf(stderr, "cardrack-sim: --queue-bytes must be at least 8192\n");
                return 2;
            }
        } else if (option == "--quiet") {
            quiet = true;
        } else {
            // An option that lacks its value also ends here, because hasValue is false for it.
            usage();
            return 2;
        }
    }

    if (!makeFolders(stateDir)) {
        fprintf(stderr, "cardrack-sim: cannot create the state folder %s\n", stateDir.c_str());
        return 2;
    }
    RackDescription description;
    std::string error;
    if (!parseRackFile(rackPath, stateDir, description, error)) {
        fprintf(stderr, "cardrack-sim: %s\n", error.c_str());
        return 2;
    }
    Rack rack;
    // Set before load() so that messages logged while loading are shown as well.
    rack.log = [quiet](const std::string &line) {
        if (!quiet)
            fprintf(stderr, "cardrack-sim: %s\n", line.c_str());
    };
    if (!rack.load(description, error)) {
        fprintf(stderr, "cardrack-sim: %s\n", error.c_str());
        return 2;
    }

    std::string devFolder = unitPath("/dev");
    size_t slash = controlPath.rfind('/');
    // A control path without a slash, or directly under "/", has no folder to create.
    if (!makeFolders(devFolder) ||
        (slash != std::string::npos && slash > 0 && !makeFolders(controlPath.substr(0, slash)))) {
        fprintf(stderr, "cardrack-sim: cannot create %s or the control socket's folder\n", devFolder.c_str());
        return 2;
    }
    // Installed before the sockets are made: from here on SIGTERM or SIGINT sets the flag, and the
    // run can end through server.stop().
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // A write to a peer that has gone would otherwise end the process.
    signal(SIGPIPE, SIG_IGN);

    DeviceServer server(rack, queueBytes);
    server.verbose = !quiet;
    if (!server.start(devFolder, controlPath, error)) {
        fprintf(stderr, "cardrack-sim: %s\n", error.c_str());
        return 2;
    }
    // The main clock lives only in a rooted run: its status file must never land in the
    // machine's own /proc.
    MainClock mainClock;
    if (unit_root()[0] != '\0') {
        // SCADA_PROC_ROOT replaces the folder under the unit root; set but empty counts as not
        // set.
        const char *procOverride = getenv("SCADA_PROC_ROOT");
        const std::string procFolder = procOverride && *procOverride ? procOverride : unitPath("/proc");
        if (!mainClock.start(devFolder, procFolder, error))
            fprintf(stderr, "cardrack-sim: no main clock: %s\n", error.c_str());
    }
    printf("ready\n");
    // Output to a pipe is buffered in blocks, so without the flush a parent waiting for "ready"
    // would not see it while the simulator runs.
    fflush(stdout);
    server.run(quitRequested);
    mainClock.stop();
    server.stop();
    if (!quiet)
        fprintf(stderr, "cardrack-sim: stopped\n");
    return 0;
}
