// accesspanel-sim: plays the access panel on a pseudo-terminal linked at
// $SCADA_ROOT/dev/ttySP3, or, with --ctl, sends one command to a running simulator.
#include "PanelModel.h"
#include "unit_root.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

// Runs either as the simulator or as a short-lived client of one. The simulator creates a
// pseudo-terminal and a control socket, then serves both from a single poll loop: bytes from the
// terminal go to the panel model and its answers back, while each control connection carries one
// command and one reply. As everything runs in one thread, the model needs no locking. The loop
// ends on a signal or a quit command, and the link and the socket are then removed.
static volatile sig_atomic_t quitRequested = 0;

// Does no more than set a flag, as little else is allowed in a signal handler; the main loop tests
// it.
static void onSignal(int)
{
    quitRequested = 1;
}

// Gives an empty string when the mapped path does not fit the buffer.
static std::string unitPath(const char *path)
{
    char out[4096];
    return unit_root_path(path, out, sizeof(out)) < 0 ? std::string() : std::string(out);
}

// Creates each folder on the way down: "/tmp/u/dev" makes "/tmp", "/tmp/u" and "/tmp/u/dev".
// Starting at 1 skips the empty name before the leading slash. Results are ignored because
// existing folders are normal; a folder that is really absent shows up when the link or socket is
// created.
static void makeFolders(const std::string &path)
{
    for (size_t at = 1; at <= path.size(); at++)
        if (at == path.size() || path[at] == '/')
            mkdir(path.substr(0, at).c_str(), 0755);
}

static bool fillAddress(const std::string &path, sockaddr_un &address)
{
    address = {};
    address.sun_family = AF_UNIX;
    // The terminating zero must fit too, so a path exactly as long as the field is refused.
    if (path.size() >= sizeof(address.sun_path))
        return false;
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// The result becomes the exit code: 0 for a reply beginning with "ok", 1 for any other reply, 2
// when the simulator cannot be reached or the command cannot be sent.
static int runControlClient(const std::string &socketPath, const std::string &command)
{
    sockaddr_un address;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || !fillAddress(socketPath, address) ||
        connect(fd, (sockaddr *)&address, sizeof address) != 0) {
        fprintf(stderr, "accesspanel-sim: no simulator at %s\n", socketPath.c_str());
        return 2;
    }
    const std::string line = command + "\n";
    if (write(fd, line.data(), line.size()) != (ssize_t)line.size())
        return 2;
    // Tells the simulator that no more input follows, while the reply can still be read until the
    // other side closes.
    shutdown(fd, SHUT_WR);
    std::string reply;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        reply.append(buffer, size_t(n));
    close(fd);
    fputs(reply.c_str(), stdout);
    return reply.compare(0, 2, "ok") == 0 ? 0 : 1;
}

static void usage()
{
    fprintf(stderr, "usage: accesspanel-sim [--quiet]\n"
                    "       accesspanel-sim --ctl COMMAND [ARGUMENT...]   (--ctl help lists commands)\n"
                    "Links $SCADA_ROOT/dev/ttySP3 to a pseudo-terminal and serves the control socket\n"
                    "$SCADA_ROOT/run/accesspanel.ctl; prints \"ready\" once both exist.\n");
}

int main(int argc, char **argv)
{
    const std::string controlPath = unitPath("/run/accesspanel.ctl");
    for (int i = 1; i < argc; ++i) {
        // Everything after --ctl belongs to the command, so the arguments are joined with single
        // spaces and the option loop ends here.
        if (!strcmp(argv[i], "--ctl")) {
            std::string command;
            for (int j = i + 1; j < argc; ++j)
                command += (j > i + 1 ? " " : "") + std::string(argv[j]);
            return runControlClient(controlPath, command.empty() ? "help" : command);
        }
        if (strcmp(argv[i], "--quiet") != 0) {
            usage();
            return 2;
        }
    }
    signal(SIGINT, onSignal);
    signal(SIGTERM, onSignal);
    // A control client may close before its reply is written; the write then fails with an error
    // instead of ending the simulator.
    signal(SIGPIPE, SIG_IGN);

    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        perror("accesspanel-sim: pseudo-terminal");
        return 1;
    }
    const char *slaveName = ptsname(master);
    // Held open so the line never hangs up while the unit reopens its side.
    const int slave = open(slaveName, O_RDWR | O_NOCTTY | O_CLOEXEC);
    struct termios raw;
    if (slave < 0 || tcgetattr(slave, &raw) != 0) {
        perror("accesspanel-sim: pseudo-terminal side");
        return 1;
    }
    // Raw mode turns off echo and line-feed translation. With echo on, the panel's own answers
    // would come back on the master side as input.
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    // If nobody reads the port and its buffer fills up, a write fails instead of blocking the
    // loop.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

    const std::string portPath = unitPath(AccessPanelProtocol::PortPath);
    makeFolders(portPath.substr(0, portPath.rfind('/')));
    // A link left by an earlier run would make symlink() fail; the socket file below is removed
    // for the same reason before bind().
    unlink(portPath.c_str());
    if (symlink(slaveName, portPath.c_str()) != 0) {
        perror("accesspanel-sim: port link");
        return 1;
    }
    makeFolders(controlPath.substr(0, controlPath.rfind('/')));
    unlink(controlPath.c_str());
    sockaddr_un address;
    const int control = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (control < 0 || !fillAddress(controlPath, address) ||
        bind(control, (sockaddr *)&address, sizeof address) != 0 || listen(control, 8) != 0) {
        perror("accesspanel-sim: control socket");
        unlink(portPath.c_str());
        return 1;
    }
    // Printed only after the link and the listening socket exist, and flushed so that a waiting
    // script sees it at once.
    printf("ready %s -> %s\n", portPath.c_str(), slaveName);
    fflush(stdout);

    PanelModel panel;
    while (!quitRequested && !panel.quitRequested()) {
        pollfd fds[2] = {{master, POLLIN, 0}, {control, POLLIN, 0}};
        // The timeout makes the loop look at the quit flag at least every half second, even if a
        // signal lands just before poll() starts. An interrupted poll leaves revents at zero, so
        // both branches are skipped.
        if (poll(fds, 2, 500) < 0 && errno != EINTR)
            break;
        if (fds[0].revents & POLLIN) {
            uint8_t buffer[512];
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n > 0) {
                std::string answer;
                panel.receive(buffer, size_t(n), answer);
                if (!answer.empty() && write(master, answer.data(), answer.size()) < 0)
                    fprintf(stderr, "accesspanel-sim: write failed (%s)\n", strerror(errno));
            }
        }
        if (fds[1].revents & POLLIN) {
            const int client = accept4(control, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                // One short command line per connection; a client gets 2 s to send it.
                struct timeval limit = {2, 0};
                setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
                std::string line;
                char c;
                // A line feed, the end of the input, the time limit or 4096 characters end the
                // line; whatever has arrived by then is run as the command.
                while (line.size() < 4096 && read(client, &c, 1) == 1 && c != '\n')
                    line.push_back(c);
                const std::string reply = panel.command(line);
                if (write(client, reply.data(), reply.size()) < 0)
                    fprintf(stderr, "accesspanel-sim: control reply failed\n");
                close(client);
            }
        }
    }
    unlink(portPath.c_str());
    unlink(controlPath.c_str());
    close(control);
    close(slave);
    close(master);
    return 0;
}
