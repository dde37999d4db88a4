// Runs external programs without a shell: an argument vector, a fixed search path, real
// exit statuses, and recording stand-ins for machine-changing programs in a rooted run.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <sys/types.h>

class SystemActions
{
public:
    // How a synchronous run ended.
    enum class Outcome {
        Exited,      // the program ran and exited; exitCode holds its status
        Signalled,   // the program was ended by a signal (signal holds it)
        TimedOut,    // the time limit passed; the program (and its process group) was killed
        NotFound,    // no such program on the search path, or no stand-in for it in a rooted run
        StartFailed, // the program exists but could not be started (permissions, format, resources)
        StatusLost,  // it ran, but its exit status was taken by someone else (SIGCHLD ignored)
    };

    // What happens to a child's standard output or error in run().
    enum class Stream {
        Capture, // kept in the result, up to captureLimit bytes
        Discard, // sent to /dev/null
        Inherit, // shares this process's descriptor
    };

    struct RunOptions {
        QString workingFolder;          // machine path; empty: this process's folder
        bool inheritEnvironment = true; // hand on this process's environment after `environment`
        QStringList environment;        // "NAME=value" entries, placed first
        int timeoutMs = -1;             // below 0: no limit
        Stream output = Stream::Capture;
        Stream errors = Stream::Capture;
        qsizetype captureLimit = 64 * 1024; // bytes kept per captured stream; the rest is read and dropped
    };

    struct Result {
        Outcome outcome = Outcome::StartFailed;
        int exitCode = -1; // 0..255 when outcome is Exited, else -1
        int signal = 0;    // the ending signal when Signalled or TimedOut
        pid_t pid = -1;    // the child's process id, -1 when none was started
        QByteArray output;
        QByteArray errors;
        bool outputTruncated = false;
        bool errorsTruncated = false;
        QString errorText; // why it failed, for the caller's log; empty on a clean exit

        // True only when the program ran and exited with status 0.
        bool succeeded() const { return outcome == Outcome::Exited && exitCode == 0; }
    };

    // Runs program with arguments and waits for it. The child gets /dev/null as standard input,
    // standard output and error as the options say, and no other descriptor. It is waited for
    // by pid and is one of this layer's own children while it runs (isOwnChild).
    static Result run(const QString &program, const QStringList &arguments, const RunOptions &options);
    static Result run(const QString &program, const QStringList &arguments = QStringList());

    // A pseudo-terminal's window, in characters and pixels (0..65535 each).
    struct TerminalWindow {
        int columns = 80;
        int rows = 25;
        int widthPixels = 0;
        int heightPixels = 0;
    };

    struct LaunchOptions {
        QString workingFolder;
        bool inheritEnvironment = true;
        QStringList environment;
        bool pipeInput = false;     // give the caller a write end on the child's standard input
        bool pipeOutput = false;    // give the caller a read end of the child's standard output
        bool pipeErrors = false;    // give the caller a read end of the child's standard error
        bool discardOutput = false; // without a pipe: /dev/null instead of sharing this process's
        // Signal the kernel sends the child when the launching thread ends (so launch from the
        // thread that lives as long as the process); 0: none.
        int parentDeathSignal = 0;
        bool newProcessGroup = false;
        QString argument0; // argv[0]; empty: the program as the caller named it
        // Run on a new pseudo-terminal: the child leads a new session, the terminal is its
        // controlling terminal and its standard input, output and error. The pipe and discard
        // options must stay off; newProcessGroup is implied.
        bool terminal = false;
        TerminalWindow window; // the terminal's window at start
    };

    // A started detached child. The descriptors are close-on-exec and non-blocking, owned by the
    // caller (-1 when not asked for; with a terminal, input, output and errors stay -1). The pid
    // belongs to the caller, who reaps it (for example in its SIGCHLD handler or with waitForExit).
    struct Launched {
        pid_t pid = -1;
        int input = -1;
        int output = -1;
        int errors = -1;
        int terminal = -1;    // the pseudo-terminal's master side, for reading and writing
        QString terminalName; // the child's side of it, e.g. "/dev/pts/3" (also after a failed start)
        Outcome failure = Outcome::StartFailed; // meaningful when pid is -1
        QString errorText;
        int failedPipe = -1; // 0, 1 or 2: the standard stream whose pipe could not be made

        bool started() const { return pid > 0; }
    };

    // Starts program without waiting. A program that cannot be executed is reported here as a
    // failure, not as a child that exits at once.
    static Launched launch(const QString &program, const QStringList &arguments,
                           const LaunchOptions &options);

    // Sets the window of the pseudo-terminal whose master side is fd; false (errno set) on error.
    static bool setTerminalWindow(int fd, const TerminalWindow &window);

    // Waits up to timeoutMs (below 0: without limit) for a detached child and reaps it. Returns
    // Exited, Signalled, TimedOut (the child still runs) or StatusLost.
    static Result waitForExit(pid_t pid, int timeoutMs = -1);

    // The machine path a program name resolves to, or an empty string with the reason in error.
    // Names without a slash are looked up on the fixed search path; in a rooted run the programs
    // of machineChangingPrograms() resolve (by base name, whatever their folder) to stand-ins
    // under the root and never to the machine's own.
    static QString resolveProgram(const QString &program, QString *error = nullptr,
                                  Outcome *failure = nullptr);

    // The search path used instead of anyone's PATH.
    static QStringList searchPath();

    // Base names of the programs that change the machine (clock, power, mounts, network,
    // kernel modules, device nodes, processes of other owners).
    static QStringList machineChangingPrograms();

    // Asks the kernel to drop its clean page cache. In a rooted run the request is recorded by
    // the "drop_caches" stand-in instead. False (with the reason) when it could not be made.
    static bool dropFileCaches(QString *error = nullptr);

    // --- Telling own children apart -------------------------------------------------------

    // True while pid is a child that run() is waiting for. Async-signal-safe: a SIGCHLD handler
    // that reaps children one pid at a time must leave these alone.
    static bool isOwnChild(pid_t pid);

    // Reaps every finished child without blocking, for a SIGCHLD handler that would otherwise
    // loop over waitpid(-1). Statuses of run()'s own children are handed to their waiters; every
    // other child is passed to other (may be null). Async-signal-safe. A run() child that ends
    // before run() has recorded its pid (possible only when the signal reaches another thread)
    // is passed to other as well, and its waiter still gets its status.
    static void reapChildren(void (*other)(pid_t pid, int status, void *context), void *context);

    // --- Stand-ins of a rooted run --------------------------------------------------------

    // Where stand-ins live and record: "<root>/sbin-standins", "<root>/run/standins.log", and
    // per-program settings "<root>/run/standins/<name>.status" (exit status) and
    // "<root>/run/standins/<name>.stdout" (bytes written to standard output).
    static QString standInFolder(const QString &root);
    static QString standInLogPath(const QString &root);

    // Installs a stand-in for every machine-changing program (and "drop_caches") into root,
    // from the stand-in program (empty: defaultStandInProgram()). False with the reason on error.
    static bool installStandIns(const QString &root, const QString &standInProgram = QString(),
                                QString *error = nullptr);

    // $SCADA_STANDIN_PROGRAM, else "scada-standin" in $UNIT_BIN_DIR, beside this program, or in
    // "../bin" from this program's folder (the build tree's layout).
    static QString defaultStandInProgram();

    // Makes the named stand-in exit with status / write output (for tests and demos).
    static bool setStandInStatus(const QString &root, const QString &name, int status);
    static bool setStandInOutput(const QString &root, const QString &name, const QByteArray &output);

    // The calls recorded under root, oldest first: each the program's base name and its arguments.
    static QList<QStringList> readStandInLog(const QString &root);

    // Parses one recorded line; false when it is malformed.
    static bool parseStandInLine(const QByteArray &line, QStringList *fields);
};
