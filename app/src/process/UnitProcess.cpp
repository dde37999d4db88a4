// The shared process frame: start-up, the record queue, keepalive and quit, signals, the loop.
#include "UnitProcess.h"
#include "ReapedChildren.h"

#include "LogSink.h"
#include "PubSubInterface.h"
#include "SystemActions.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/types.h>
#include <unistd.h>

namespace
{

// Signals noted by the handlers and written out by the loop: a handler may not log.
volatile sig_atomic_t s_sigint = 0;
volatile sig_atomic_t s_sigterm = 0;
volatile sig_atomic_t s_sigusr1 = 0;
volatile sig_atomic_t s_sigpipe = 0;
volatile sig_atomic_t s_sigchld = 0;
volatile sig_atomic_t s_reaped = 0;
// Self-pipe: a handler writes one byte so that any wait of the loop ends at once.
int s_signalPipe[2] = {-1, -1};

constexpr int HandledSignalCount = 5;
struct sigaction s_previous[HandledSignalCount];
// SIGTERM last: only processes whose profile asks for it take it over.
const int s_handledSignals[HandledSignalCount] = {SIGINT, SIGUSR1, SIGPIPE, SIGCHLD, SIGTERM};

// The run of asterisks at the end of every signal line.
const char *const asterisks =
    "********************************************************************************************";

void wakeLoop()
{
    if (s_signalPipe[1] >= 0) {
        const char byte = 0;
        ssize_t ignored = write(s_signalPipe[1], &byte, 1);
        (void)ignored;
    }
}

// Statuses of children the handler reaped, for processes that ask after their own launches.
struct ReapedChild {
    volatile sig_atomic_t pid;
    volatile sig_atomic_t status;
};
constexpr int ReapedChildCount = 16;
ReapedChild s_reapedChildren[ReapedChildCount];
volatile sig_atomic_t s_nextReapedChild = 0;

void countReaped(pid_t pid, int status, void *)
{
    s_reaped = s_reaped + 1;
    const int at = s_nextReapedChild;
    s_reapedChildren[at].pid = 0;
    s_reapedChildren[at].status = status;
    s_reapedChildren[at].pid = pid;
    s_nextReapedChild = (at + 1) % ReapedChildCount;
}

// Library failures (refused priorities, a lost bus) become debug lines of the process.
class LabelSink : public LogSink
{
public:
    explicit LabelSink(DebugTextTarget &target) : m_target(target) {}
    void log(const QString &label, const QString &text) override
    {
        m_target.send("%s: %s", label.toLatin1().constData(), text.toLatin1().constData());
    }

private:
    DebugTextTarget &m_target;
};

} // namespace

UnitProcess::UnitProcess(const ProcessProfile &profile, Clock &clock)
    : m_profile(profile), m_clock(clock), m_debug(profile.label)
{
}

UnitProcess::~UnitProcess()
{
    if (m_pubSubInterface || m_signalsInstalled)
        shutDown();
}

int UnitProcess::run(const QStringList &arguments)
{
    if (startUp(arguments)) {
        while (runPass()) {
        }
    }
    return shutDown();
}

bool UnitProcess::startUp(const QStringList &arguments)
{
    using namespace ExtProcProtocol;

    // 1. Signals.
    if (m_installSignals && !installSignalHandlers()) {
        m_exitCode = ExitStartFailed;
        return false;
    }
    // 2. Set-up that needs no bus.
    prepare();
    // 3. The parent and the quit flag.
    m_expectedSCADApid = getppid();
    m_quit = 0;
    m_exitCode = ExitQuit;
    m_keepaliveTimeoutMs = m_profile.keepaliveTimeoutMs;
    // 4. Command line.
    if (!parseArguments(arguments)) {
        m_exitCode = ExitStartFailed;
        return false;
    }
    // 5. The reply token.
    m_ourPubSubToken = fromChildToken(getpid());
    // 6. The bus.
    m_librarySink.reset(new LabelSink(m_debug));
    PubSubInterface::setLogSink(m_librarySink.get());
    m_pubSubInterface = new PubSubInterface;
    if (!m_pubSubInterface->initialize(m_profile.label, &UnitProcess::PubSubInterfaceCallback, this,
                                       m_profile.queueSize, m_profile.maxRecordSize, 0, IOPriorityDefault)) {
        fputs("*** failed to join the bus.\n", stdout);
        fflush(stdout);
        m_exitCode = ExitStartFailed;
        return false;
    }
    if (s_signalPipe[0] >= 0)
        m_pubSubInterface->addExtraFD(s_signalPipe[0]);
    // Logged once joined, so that it reaches the bus.
    log("starting");
    // 7. Tokens.
    m_pubSubInterface->addWantedToken(toChildToken(getpid()));
    for (const QString &token : m_profile.wantedTokens)
        m_pubSubInterface->addWantedToken(token);
    // 8. Priorities: a refusal (no privileges) is logged by the library and not fatal.
    if (m_profile.changeNice && !PubSubInterface::setProcessPriority(m_profile.niceValue))
        log("process priority %d not set, going on", m_profile.niceValue);
    if (m_profile.changeIOPriority && !PubSubInterface::setThreadIOPriority(m_profile.ioPriority))
        log("I/O priority %d not set, going on", m_profile.ioPriority);
    // 9. The keepalive clock starts now.
    m_lastKeepalive = m_clock.ticks();
    // 10. Devices.
    if (!openDevices()) {
        m_exitCode = ExitStartFailed;
        return false;
    }
    m_running = true;
    return true;
}

bool UnitProcess::parseArguments(const QStringList &arguments)
{
    for (const QString &argument : arguments) {
        if (argument.isEmpty())
            continue;
        const char letter = argument.at(0).toLatin1();
        const QString value = argument.mid(1);
        if (letter == 'X') {
            m_immediateQuit = true;
        } else if (letter == 'k' && m_profile.takesNoKeepaliveLetter) {
            m_keepaliveTimeoutMs = 0;
        } else if (!parseArgument(letter, value)) {
            log("unknown argument \"%s\", ignored", argument.toLatin1().constData());
        }
    }
    return true;
}

bool UnitProcess::parseArgument(char, const QString &)
{
    return false;
}

bool UnitProcess::runPass()
{
    using namespace ExtProcProtocol;
    if (!m_running)
        return false;

    if (handlePendingSignals())
        return false;
    // 1. Quit: leave the devices as found.
    if (m_quit) {
        closeDevicesOnQuit();
        m_exitCode = ExitQuit;
        m_running = false;
        return false;
    }
    // 2. The "loop" line, once per second.
    if (m_profile.loopLine == ProcessProfile::LoopLinePerTicks) {
        const qint64 ticks = m_clock.ticks();
        if (m_lastLoopMark < 0 || ticks - m_lastLoopMark > 1000) {
            m_lastLoopMark = ticks;
            if (keepaliveTimeoutEnabled() || !m_profile.loopLineOnlyWithTimeout)
                log("loop");
        }
    } else {
        const qint64 second = m_clock.secondsSinceEpoch();
        if (second != m_lastLoopMark) {
            m_lastLoopMark = second;
            if (keepaliveTimeoutEnabled() || !m_profile.loopLineOnlyWithTimeout)
                log("loop");
        }
    }
    // 4. Output queued since the last pass.
    sendPendingOutput();
    // 5. Records. Keepalives that waited in the queue count before the silence check, so
    // a pass that took long is not mistaken for a silent parent.
    processWaitingMessages();
    if (handlePendingSignals())
        return false;
    // 3. Keepalive time-out: the devices are left as they are on this path.
    if (!m_quit && keepaliveTimeoutEnabled() && m_clock.ticks() - m_lastKeepalive > m_keepaliveTimeoutMs) {
        log("no keepalive, aborting...");
        m_exitCode = ExitNoKeepalive;
        m_running = false;
        return false;
    }
    // 6. The process's own work.
    runOwnWork();
    // 7. "X": one pass only.
    if (m_immediateQuit) {
        log("immediately quit flag set");
        usleep(100 * 1000);
        m_quit = 1;
    }
    // 8. Pace.
    pause();
    return true;
}

void UnitProcess::pause()
{
    if (m_skipPause) {
        m_skipPause = false;
        return;
    }
    if (m_profile.passSleepMs <= 0)
        return;
    if (s_signalPipe[0] < 0) {
        usleep(useconds_t(m_profile.passSleepMs) * 1000);
        return;
    }
    // Sleeps the pace unless a signal arrives; the pipe is drained by the next pass.
    pollfd pfd{s_signalPipe[0], POLLIN, 0};
    poll(&pfd, 1, m_profile.passSleepMs);
}

int UnitProcess::shutDown()
{
    cleanUp();
    // Some programs' exit lines carry the exit code, others are plain text.
    const QString exitLine = m_profile.exitLine.contains(QLatin1String("%1"))
                                 ? m_profile.exitLine.arg(m_exitCode)
                                 : m_profile.exitLine;
    log("%s", exitLine.toLatin1().constData());
    if (m_pubSubInterface) {
        delete m_pubSubInterface;
        m_pubSubInterface = nullptr;
    }
    PubSubInterface::setLogSink(nullptr);
    m_librarySink.reset();
    m_waitingMessages.clear();
    m_running = false;
    restoreSignalHandlers();
    return m_exitCode;
}

void UnitProcess::processWaitingMessages()
{
    if (!m_pubSubInterface)
        return;
    const int delivered = m_pubSubInterface->readWaitingMessages(m_profile.waitMicroseconds);
    if (delivered == -EPIPE && !m_busLostLogged) {
        m_busLostLogged = true;
        log("bus connection lost; waiting for the keepalive time-out");
    }
    // Records handled here may queue more (a process sending to itself): they wait for
    // the next pass.
    std::deque<Message> batch;
    batch.swap(m_waitingMessages);
    for (Message &message : batch)
        processMessage(message);
}

void UnitProcess::PubSubInterfaceCallback(void *context, PubSubMessage *record)
{
    UnitProcess *self = static_cast<UnitProcess *>(context);
    if (!self || !record)
        return;
    if (self->takeRecord(*record))
        return;
    Message message;
    if (record->dataLength() < 0 || !message.construct(record->data(), record->dataLength())) {
        // A record that is not a message would read as an empty command 0: drop it.
        self->log("dropped a record on token %d that is not a message (%d bytes): %s", record->tokenID,
                  record->dataLength(), message.errorString());
        return;
    }
    message.setTag(record->tokenID);
    self->m_waitingMessages.push_back(std::move(message));
}

bool UnitProcess::takeRecord(const PubSubMessage &)
{
    return false;
}

bool UnitProcess::processMessage(Message &message)
{
    using namespace ExtProcProtocol;
    switch (message.command()) {
    case CommandKeepalive:
        handleKeepalive(message);
        return true;
    case CommandQuit:
        log("processMessage QUIT");
        if (!m_profile.quitLine.isEmpty())
            log("%s", m_profile.quitLine.toLatin1().constData());
        m_quit = 1;
        return false;
    default:
        if (m_profile.unknownCommandShowsFormat)
            log("processMessage UNKNOWN COMMAND %d format \"%s\"", message.command(), message.formatString());
        else
            log("processMessage UNKNOWN COMMAND %d", message.command());
        return false;
    }
}

void UnitProcess::handleKeepalive(Message &message)
{
    bool ok = false;
    const qint32 pid = message.parameterAsInt32(0, &ok);
    if (!ok) {
        log("keepalive : BAD FORMAT");
        return;
    }
    switch (m_profile.pidCheck) {
    case ProcessProfile::PidNoCheck:
        log("handled keepalive");
        acceptKeepalive();
        return;
    case ProcessProfile::PidIgnore:
    case ProcessProfile::PidQuit:
        if (pid == m_expectedSCADApid) {
            log("keepalive received and sent");
            acceptKeepalive();
        } else if (m_profile.pidCheck == ProcessProfile::PidIgnore) {
            log("keepalive expected pid %d, but we got %d.  Ignoring...", int(m_expectedSCADApid), pid);
        } else {
            log("keepalive expected pid %d, but we got %d.  Aborting...", int(m_expectedSCADApid), pid);
            m_quit = 1;
        }
        return;
    }
}

void UnitProcess::acceptKeepalive()
{
    noteKeepalive();
    Message reply;
    if (reply.construct(ExtProcProtocol::CommandKeepalive, ExtProcProtocol::KeepaliveFormat,
                        qint32(getpid())))
        sendMessage(reply);
}

void UnitProcess::sendMessage(const Message &message)
{
    if (!m_pubSubInterface || !message.isValid())
        return;
    const QByteArray token = m_ourPubSubToken.toLatin1();
    m_pubSubInterface->sendToken(token.constData(), message.buffer(), message.length());
}

int UnitProcess::sendTokenMessage(const QString &token, const Message &message)
{
    if (!m_pubSubInterface)
        return -ENOTCONN;
    return m_pubSubInterface->sendTokenMessage(token, message);
}

void UnitProcess::log(const char *format, ...)
{
    va_list values;
    va_start(values, format);
    m_debug.sendv(format, values);
    va_end(values);
}

bool UnitProcess::watchDeviceFD(int fd)
{
    return m_pubSubInterface && m_pubSubInterface->addExtraFD(fd);
}

bool UnitProcess::unwatchDeviceFD(int fd)
{
    return m_pubSubInterface && m_pubSubInterface->removeExtraFD(fd);
}

bool ReapedChildren::takeStatus(pid_t pid, int *status)
{
    if (pid <= 0)
        return false;
    for (ReapedChild &child : s_reapedChildren) {
        if (child.pid == pid) {
            if (status)
                *status = child.status;
            child.pid = 0;
            return true;
        }
    }
    return false;
}

int UnitProcess::signalFD() const
{
    return s_signalPipe[0];
}

bool UnitProcess::ownsDescriptor(int fd) const
{
    if (fd <= 2 || fd == s_signalPipe[0] || fd == s_signalPipe[1])
        return true;
    return m_pubSubInterface && m_pubSubInterface->isInitialized() && fd == m_pubSubInterface->fd();
}

// ---- signals ------------------------------------------------------------------------

void UnitProcess::handleSIGINT(int)
{
    // A second SIGINT before the loop saw the first ends the process from here.
    if (s_sigint)
        _exit(0);
    s_sigint = 1;
    wakeLoop();
}

void UnitProcess::handleSIGTERM(int)
{
    if (s_sigint)
        _exit(0);
    s_sigint = 1;
    s_sigterm = 1;
    wakeLoop();
}

void UnitProcess::handleSIGUSR1(int)
{
    s_sigusr1 = s_sigusr1 + 1;
    wakeLoop();
}

void UnitProcess::handleSIGPIPE(int)
{
    s_sigpipe = s_sigpipe + 1;
    wakeLoop();
}

void UnitProcess::sigchild_handler(int)
{
    const int savedErrno = errno;
    s_sigchld = s_sigchld + 1;
    // Children that SystemActions::run waits for keep their status for it.
    SystemActions::reapChildren(&countReaped, nullptr);
    wakeLoop();
    errno = savedErrno;
}

bool UnitProcess::installSignalHandlers()
{
    s_sigint = s_sigterm = s_sigusr1 = s_sigpipe = s_sigchld = s_reaped = 0;
    if (s_signalPipe[0] < 0 && pipe2(s_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        s_signalPipe[0] = s_signalPipe[1] = -1;
        log("signal pipe failed (errno %d)", errno);
        return false;
    }
    void (*handlers[HandledSignalCount])(int) = {&UnitProcess::handleSIGINT, &UnitProcess::handleSIGUSR1,
                                                 &UnitProcess::handleSIGPIPE, &UnitProcess::sigchild_handler,
                                                 &UnitProcess::handleSIGTERM};
    m_handledSignalCount = m_profile.quitOnSIGTERM ? HandledSignalCount : HandledSignalCount - 1;
    for (int i = 0; i < m_handledSignalCount; ++i) {
        struct sigaction action = {};
        action.sa_handler = handlers[i];
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        sigaction(s_handledSignals[i], &action, &s_previous[i]);
    }
    m_signalsInstalled = true;
    return true;
}

void UnitProcess::restoreSignalHandlers()
{
    if (!m_signalsInstalled)
        return;
    for (int i = 0; i < m_handledSignalCount; ++i)
        sigaction(s_handledSignals[i], &s_previous[i], nullptr);
    m_signalsInstalled = false;
    for (int &end : s_signalPipe) {
        if (end >= 0)
            close(end);
        end = -1;
    }
}

bool UnitProcess::handlePendingSignals()
{
    if (!m_signalsInstalled)
        return false;
    char drain[64];
    while (read(s_signalPipe[0], drain, sizeof(drain)) > 0) {
    }
    if (s_sigpipe) {
        s_sigpipe = 0;
        log("SIGPIPE exception (%d)! %s", SIGPIPE, asterisks);
    }
    if (s_sigchld) {
        s_sigchld = 0;
        const int reaped = s_reaped;
        s_reaped = 0;
        const bool skip =
            m_profile.childSignalLine == ProcessProfile::ChildLineUnlessIgnoring && m_ignoreChildSignals > 0;
        if (!skip)
            log("SIGCHLD exception (%d)! %s", SIGCHLD, asterisks);
        if (m_profile.childSignalLine == ProcessProfile::ChildLineWithReapLines) {
            for (int i = 0; i < reaped; ++i)
                log("sigchild waitpid loop");
        }
    }
    if (s_sigusr1) {
        s_sigusr1 = 0;
        log("SIGUSR1 exception (%d)! %s", SIGUSR1, asterisks);
        m_quit = 1; // the loop ends at this pass, devices restored
    }
    if (s_sigint) {
        // Ends at once with status 0: no device restore, no further pass.
        if (s_sigterm)
            log("SIGTERM exception (%d)! %s", SIGTERM, asterisks);
        else
            log("SIGINT exception (%d)! %s", SIGINT, asterisks);
        s_sigterm = 0;
        m_quit = 1;
        m_exitCode = ExtProcProtocol::ExitQuit;
        m_running = false;
        s_sigint = 0;
        return true;
    }
    return false;
}
