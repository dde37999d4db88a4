// Launch, keepalive supervision and closing of one supervised child.
#include "ExternalProcess.h"

#include "ClientLink.h"
#include "ProcessCommandLine.h"
#include "System.h"
#include "notifications/NotificationList.h"

#include "DebugText.h"
#include "Message.h"
#include "ProcessProtocol.h"
#include "PubSubInterface.h"
#include "SystemActions.h"

#include <QFile>
#include <QSet>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// Runs one child program through its whole life: start, supervision by keepalives, stop and
// restart. launch splits the command line, and launchWords checks the program, starts it and
// subscribes to the bus token of its pid; from then on runSlice sends keepalives and
// processMessage stamps the replies. When replies stay away too long, close stops the child and a
// later runSlice launches the same line again. m_pid is the current child, 0 when there is none,
// while m_exitingPid holds a closed one still to be reaped and blocks a new start until it is
// gone.
extern char **environ;

namespace
{

PubSubInterface *bus()
{
    PubSubInterface *interface = PubSubInterface::instance();
    return interface && interface->isInitialized() ? interface : nullptr;
}

// Clock for the blocking waits; setting the wall clock does not move it. 12 s and 345678901 ns
// give 12345.
qint64 monotonicMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Turns a waitpid status into log text: on Linux 256 reads as exit status 1, and 9 as signal 9.
QString describeStatus(int status)
{
    if (WIFEXITED(status))
        return QStringLiteral("exit status %1").arg(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return QStringLiteral("signal %1").arg(WTERMSIG(status));
    return QStringLiteral("status 0x%1").arg(status, 0, 16);
}

} // namespace

ExternalProcess::ExternalProcess(int handle, bool temporary, int redirectMask, QObject *parent)
    : QObject(parent), m_processHandle(handle), m_temporary(temporary), m_redirectMask(redirectMask),
      m_debug(new DebugTextTarget(QStringLiteral("ExternalProcess")))
{
}

ExternalProcess::~ExternalProcess()
{
    // Only the descriptors are released here; the child is neither told to quit nor reaped.
    closeDescriptors();
    delete m_debug;
}

quint32 ExternalProcess::now()
{
    return System::getCurrentSliceSystemTicks();
}

void ExternalProcess::log(const char *format, ...)
{
    va_list values;
    va_start(values, format);
    m_debug->sendv(format, values);
    va_end(values);
}

ClientLink &ExternalProcess::clientLink() const
{
    return m_link ? *m_link : ClientLink::connectionManagerLink();
}

void ExternalProcess::resetKeepalive()
{
    // The 5000 ms head start makes the keepalive due early, while the fresh reply time restarts
    // the silence limit.
    m_keepaliveSent = now() - 5000;
    m_keepaliveReply = now();
}

// When close could not reap the old child, launch returns false, and runSlice goes on trying with
// the same configuration.
bool ExternalProcess::restart()
{
    close();
    return launch(m_configuration);
}

void ExternalProcess::addEnvironmentVariables(QStringList &environment) const
{
    environment << QStringLiteral("LD_LIBRARY_PATH=/usr/local/lib")
                << QStringLiteral("PATH=/bin:/usr/bin:/sbin:/usr/sbin:/usr/local/bin");
}

QStringList ExternalProcess::buildEnvironment() const
{
    QStringList environment;
    addEnvironmentVariables(environment);
    if (!addParentEnvironment())
        return environment;
    // The forced entries win: an inherited entry of the same name is left out, since
    // programs disagree on which of two duplicates counts.
    QSet<QString> forced;
    // Only the part before the first "=" is kept: with PATH forced, an inherited "PATH=/opt/bin"
    // is dropped below and "HOME=/root" passes.
    for (const QString &entry : environment)
        forced.insert(entry.section(QLatin1Char('='), 0, 0));
    for (char **entry = environ; entry && *entry; ++entry) {
        const QString text = QFile::decodeName(*entry);
        if (!forced.contains(text.section(QLatin1Char('='), 0, 0)))
            environment << text;
    }
    return environment;
}

QString ExternalProcess::resolveProgram(const QString &commandLine, const QStringList &words,
                                        QString *error) const
{
    if (ProcessCommandLine::hasShellSyntax(commandLine)) {
        *error = QStringLiteral("the command line holds shell syntax");
        // The empty path is what launchWords takes as a refusal, so a refusal has to fill in the
        // error text as well.
        return QString();
    }
    return ProcessCommandLine::resolveInstalledProgram(words.value(0), error);
}

bool ExternalProcess::launch(const QString &commandLine)
{
    m_configuration = commandLine;
    return launchWords(commandLine, ProcessCommandLine::split(commandLine));
}

// Does the start in a fixed order: stamps, check for an earlier copy, program check, environment,
// fork, bus tokens. A refused or failed start leaves m_pid at 0, which puts runSlice on its
// relaunch branch.
bool ExternalProcess::launchWords(const QString &commandLine, const QStringList &words)
{
    m_program = words.value(0);
    for (int i = 0; i < words.size(); ++i)
        log("argument %d: \"%s\"", i, words[i].toLocal8Bit().constData());

    m_active = false;
    // Stamped before anything can fail, so a failed start also counts as the latest attempt and
    // the relaunch delay runs from here, less the 5000 ms.
    m_keepaliveSent = now() - 5000;
    m_keepaliveReply = now();

    // A time-out of 0 polls once without blocking. Two copies of the program must not run side by
    // side, so the start is put off while the old one lives.
    if (m_exitingPid != 0 && !waitForChild(m_exitingPid, 0)) {
        log("previous copy pid %d of %s has not ended yet, not launching", int(m_exitingPid),
            m_program.toLocal8Bit().constData());
        return false;
    }
    m_exitingPid = 0;

    QString error;
    const QString path = resolveProgram(commandLine, words, &error);
    if (path.isEmpty()) {
        log("launch of \"%s\" refused: %s", commandLine.toLocal8Bit().constData(),
            error.toLocal8Bit().constData());
        m_pid = 0;
        return false;
    }

    const QStringList environment = buildEnvironment();
    if (!m_useTerminal)
        log("NOT using TTY");
    // Nothing may log between these two calls: the bus is held for the fork.
    PubSubInterface *interface = bus();
    // The same pointer serves both calls, so the hold on the bus is released on the object that
    // took it; without a bus the child is started all the same.
    if (interface)
        interface->enterSafeToFork();
    const bool started = launchChild(path, words, environment, &error);
    if (interface)
        interface->leaveSafeToFork();
    if (m_useTerminal && !m_terminalName.isEmpty())
        log("Using TTY %s", m_terminalName.toLocal8Bit().constData());
    if (!started) {
        static const char *const pipeTexts[3] = {"ERROR CREATING STDIN", "ERROR CREATING STDOUT",
                                                 "ERROR CREATING STDERR"};
        // launchChild could not log while the bus was held, so it left the stream number here: 1
        // gives "ERROR CREATING STDOUT". It goes back to -1 so that a later failure of another
        // kind is not reported as a pipe error.
        log("%s", m_failedPipe >= 0 && m_failedPipe < 3 ? pipeTexts[m_failedPipe] : "launch FAILED !!!");
        m_failedPipe = -1;
        log("launch of %s FAILED: %s", m_program.toLocal8Bit().constData(), error.toLocal8Bit().constData());
        m_pid = 0;
        return false;
    }

    m_reaped = false;
    if (interface) {
        // The token is built from the pid, so it can be registered only after the fork; close
        // withdraws it again under the same pid.
        const QString token = ExtProcProtocol::fromChildToken(m_pid);
        interface->registerToken(token);
        interface->addWantedToken(token);
    }
    log("fork() launched pid %d (%s)", int(m_pid), m_program.toLocal8Bit().constData());
    m_active = true;
    return true;
}

bool ExternalProcess::launchChild(const QString &path, const QStringList &words,
                                  const QStringList &environment, QString *error)
{
    SystemActions::LaunchOptions options;
    options.workingFolder = workingFolder();
    // buildEnvironment has already merged in the inherited entries, so inheriting here would bring
    // back the duplicates it left out.
    options.inheritEnvironment = false;
    options.environment = environment;
    // The default action of SIGUSR1 ends a process, so a child without a handler for it does not
    // outlive its parent.
    options.parentDeathSignal = SIGUSR1;
    options.argument0 = words.value(0);
    if (m_useTerminal) {
        options.terminal = true;
        options.window = {InitialColumns, InitialRows, 10, 10};
    } else {
        // The mask counts only without a terminal. A mask of 3 makes pipes for input and output
        // and none for errors.
        options.pipeInput = m_redirectMask & RedirectInput;
        options.pipeOutput = m_redirectMask & RedirectOutput;
        options.pipeErrors = m_redirectMask & RedirectErrors;
    }
    const SystemActions::Launched launched = SystemActions::launch(path, words.mid(1), options);
    // errno is read before the calls that follow can change it.
    m_launchErrno = launched.started() ? 0 : errno;
    m_terminalName = launched.terminalName;
    if (!launched.started()) {
        m_failedPipe = launched.failedPipe; // logged once the bus is free again
        *error = launched.errorText;
        return false;
    }
    m_pid = launched.pid;
    if (m_useTerminal) {
        // One descriptor for all three streams.
        m_standardInput = m_standardOutput = m_standardError = launched.terminal;
    } else {
        m_standardInput = launched.input;
        m_standardOutput = launched.output;
        m_standardError = launched.errors;
    }
    return true;
}

bool ExternalProcess::setWindowSize(int columns, int rows, int horizontalPixels, int verticalPixels)
{
    const bool ok =
        SystemActions::setTerminalWindow(m_standardInput, {columns, rows, horizontalPixels, verticalPixels});
    log("setWindowSize ioctl() returned %s", ok ? "SUCCESS" : "ERROR");
    return ok;
}

void ExternalProcess::closeDescriptors()
{
    // On a terminal the three are one descriptor.
    const int descriptors[3] = {m_standardInput, m_standardOutput, m_standardError};
    // Each number is closed once: with 7, 7, 7 from a terminal, the second and third are found
    // among the earlier ones and skipped. A second close could hit a descriptor that had been
    // opened since under that number.
    for (int i = 0; i < 3; ++i) {
        const int fd = descriptors[i];
        if (fd < 0)
            continue;
        bool seen = false;
        for (int j = 0; j < i; ++j)
            seen = seen || descriptors[j] == fd;
        if (!seen)
            ::close(fd);
    }
    // The -1 makes a repeated call harmless, which close and the destructor rely on.
    m_standardInput = m_standardOutput = m_standardError = -1;
}

// Polls with WNOHANG every 5 ms until the deadline, and at least once even when timeoutMs is 0. An
// interrupted call is tried again, and any error other than ECHILD counts as not gone.
bool ExternalProcess::waitForChild(pid_t pid, int timeoutMs)
{
    const qint64 deadline = monotonicMs() + timeoutMs;
    for (;;) {
        int status = 0;
        const pid_t result = waitpid(pid, &status, WNOHANG);
        if (result == pid) {
            log("pid %d ended with %s", int(pid), describeStatus(status).toLatin1().constData());
            return true;
        }
        if (result < 0 && errno == ECHILD)
            return true; // reaped elsewhere
        if (result < 0 && errno != EINTR)
            return false;
        if (monotonicMs() >= deadline)
            return false;
        const timespec pause{0, 5 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

// Takes the result of a reap done elsewhere, so the pid must not be waited for or signalled again.
// A closed copy frees the way for a new launch at once; for the current child m_pid stays set, and
// supervision goes on until silence leads to close.
bool ExternalProcess::childEnded(pid_t pid, int status)
{
    if (pid <= 0)
        return false;
    if (pid == m_exitingPid) {
        log("pid %d ended with %s", int(pid), describeStatus(status).toLatin1().constData());
        m_exitingPid = 0;
        return true;
    }
    if (pid == m_pid && !m_reaped) {
        log("pid %d ended with %s", int(pid), describeStatus(status).toLatin1().constData());
        m_reaped = true;
        return true;
    }
    return false;
}

void ExternalProcess::close()
{
    m_active = false;
    log("closing pid %d", int(m_pid));
    if (m_pid != 0) {
        const pid_t pid = m_pid;
        // The child's token is given up first, but m_pid must stay set until the quit is out,
        // because sendProcessMessage drops everything once it is 0.
        if (PubSubInterface *interface = bus()) {
            const QString token = ExtProcProtocol::fromChildToken(pid);
            interface->removeWantedToken(token);
            interface->unRegisterToken(token);
        }
        // A reaped pid may already belong to another process, so neither the quit nor SIGKILL is
        // sent then. Otherwise the base waits at most 1000 ms after quit and 2000 ms after the
        // kill, with the caller blocked.
        bool gone = m_reaped;
        if (!gone && quitWaitMs() > 0) {
            Message quit;
            if (quit.construct(ExtProcProtocol::CommandQuit, ""))
                sendProcessMessage(quit);
            gone = waitForChild(pid, quitWaitMs());
        }
        closeDescriptors();
        if (!gone && !m_noKillOnClose) {
            ::kill(pid, SIGKILL);
            gone = waitForChild(pid, KillWaitMs);
        }
        if (!gone) {
            log("pid %d has not ended; no new copy starts until it has", int(pid));
            // Kept for runSlice and launchWords, which go on polling it, or for childEnded to
            // clear.
            m_exitingPid = pid;
        }
        m_pid = 0;
        m_reaped = false;
    }
    // Covers a call without a child; after the branch above the descriptors are already -1.
    closeDescriptors();
    // The list is emptied before the PCs are told, so a listing taken during the announcements no
    // longer holds these entries.
    const QList<Notification> dropped = m_notifications;
    m_notifications.clear();
    for (const Notification &notification : dropped) {
        log("Notification pid %d id %d deleted", notification.pid(), notification.id());
        NotificationList::announceDeleted(clientLink(), notification.pid(), notification.id());
    }
}

// With a child it sends a keepalive or closes a silent one; without a child it waits out the delay
// and launches again. The two share m_keepaliveSent, which means the last keepalive in one case
// and the last attempt in the other.
void ExternalProcess::runSlice()
{
    const quint32 tick = now();
    if (m_exitingPid != 0 && waitForChild(m_exitingPid, 0))
        m_exitingPid = 0;

    if (m_pid != 0) {
        // The unsigned difference survives the wrap of the tick counter: sent at 4294967000 and
        // now at 100 gives 396 ms.
        if (quint32(tick - m_keepaliveSent) <= quint32(ExtProcProtocol::KeepaliveIntervalMs - 1))
            return;
        m_keepaliveSent = tick;
        if (quint32(tick - m_keepaliveReply) > quint32(ExtProcProtocol::ParentSilenceLimitMs)) {
            log("External port process no keepalive for 20 seconds (%u, %u), closing it! (pid %d, cmd %s)",
                tick, m_keepaliveReply, int(m_pid), m_configuration.toLocal8Bit().constData());
            close();
            // The relaunch follows on the next slice.
            m_keepaliveSent = tick - quint32(ExtProcProtocol::RelaunchDelayMs) - 1;
            return;
        }
        log("sending keepalive to pid %d from app pid %d (cmd %s)", int(m_pid), int(getpid()),
            m_configuration.toLocal8Bit().constData());
        Message keepalive;
        if (keepalive.construct(ExtProcProtocol::CommandKeepalive, ExtProcProtocol::KeepaliveFormat,
                                qint32(getpid())))
            sendProcessMessage(keepalive);
        return;
    }

    if (m_exitingPid != 0 || !enabled())
        return;
    if (quint32(tick - m_keepaliveSent) > quint32(ExtProcProtocol::RelaunchDelayMs)) {
        log("External port process has been inactive for 25 seconds (%u, %u), re-launching... (pid %d, cmd "
            "%s)",
            tick, m_keepaliveSent, int(m_pid), m_configuration.toLocal8Bit().constData());
        log("re-launching config: %s", m_configuration.toLocal8Bit().constData());
        m_keepaliveSent = tick;
        launch(m_configuration);
    }
}

void ExternalProcess::sendProcessMessage(const Message &message)
{
    if (m_pid == 0)
        return;
    const QString token = ExtProcProtocol::toChildToken(m_pid);
    // Goes through System when there is one and straight to the bus otherwise; with neither the
    // message is dropped.
    if (g_pSystem)
        g_pSystem->sendTokenMessage(token, message);
    else if (PubSubInterface *interface = bus())
        interface->sendTokenMessage(token, message);
}

bool ExternalProcess::processMessage(const Message &message)
{
    if (message.command() != ExtProcProtocol::CommandKeepalive)
        return false;
    const qint32 childPid = message.parameterAsInt32(0);
    if (m_pid != 0 && childPid == m_pid) {
        log("got keepalive from ExternalProcess process %d (%s)", int(m_pid),
            m_program.toLocal8Bit().constData());
        m_keepaliveReply = now();
        return true;
    }
    log("got keepalive from wrong ExternalProcess! (got %d, expected %d)", int(childPid), int(m_pid));
    // Closed at the next keepalive tick.
    m_keepaliveReply = now() - quint32(ExtProcProtocol::ParentSilenceLimitMs) - 1;
    return false;
}

bool ExternalProcess::replaceNotification(const Notification &notification)
{
    // Only the id is compared; the caller has already picked the process by pid.
    const int index = NotificationList::indexOfID(m_notifications, notification.id());
    if (index < 0)
        return false;
    m_notifications[index] = notification;
    return true;
}

bool ExternalProcess::removeNotification(qint32 id)
{
    const int index = NotificationList::indexOfID(m_notifications, id);
    if (index < 0)
        return false;
    m_notifications.removeAt(index);
    return true;
}

QList<Notification> ExternalProcess::takeExpiredNotifications(qint32 now)
{
    return NotificationList::takeExpired(m_notifications, now);
}
