// The time keeper's start-up steps and NTP client monitor, one bounded step per loop pass.
#include "ClockWright.h"

#include "ReapedChildren.h"
#include "StagedFile.h"
#include "UnitPaths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <netdb.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

constexpr int ServerTestLimitMs = 5000;
// stepDns also uses this limit to judge the age of a leftover marker file, so raising it lengthens
// the time in which such a marker is believed.
constexpr int DnsTimeoutMs = 15000;
constexpr qint64 RTCCheckIntervalMs = 300000;
constexpr int ActionTimeoutMs = 10000;
// Bounds the work of one loop pass when a child writes without pause, and also the output kept
// from a server test.
constexpr int MaxReadPerPass = 64 * 1024;

QString machine(const QString &unitPath)
{
    return UnitPaths::machinePath(unitPath);
}

// Reads at most 64 KiB; longer files are cut. An empty result can mean an empty file or one that
// would not open, so callers that care pass opened.
QByteArray readSmallFile(const QString &unitPath, bool *opened = nullptr)
{
    QFile file(machine(unitPath));
    const bool ok = file.open(QIODevice::ReadOnly);
    if (opened)
        *opened = ok;
    return ok ? file.read(64 * 1024) : QByteArray();
}

} // namespace

// The resolver works on this in the background, so it lives on the heap and must neither move nor
// be freed before the lookup is over. The request points into host, and list points to the request
// beside it; a copy would still point to the original.
struct ClockWright::DnsRequest {
    QByteArray host;
    gaicb request{};
    gaicb *list[1] = {&request};
};

ClockWright::ClockWright(Clock &clock)
    : UnitProcess(ProcessProfile::forProgram(QStringLiteral("clockwright")), clock)
{
}

ClockWright::~ClockWright()
{
    closeChild(m_test);
    closeChild(m_monitor);
    if (m_dns) {
        // EAI_NOTCANCELED means the lookup is still running and may write its result later, so
        // freeing the request then would corrupt memory.
        if (gai_cancel(&m_dns->request) == EAI_NOTCANCELED)
            m_dns = nullptr; // the resolver still owns it; left to the process's end
        else {
            if (m_dns->request.ar_result)
                freeaddrinfo(m_dns->request.ar_result);
            delete m_dns;
        }
    }
}

// Takes out each argument that begins with X, with no dash before it, and returns the rest in
// their order. The flag is only ever set to true, so the caller has to start it at false.
QStringList ClockWright::takeStartupOnlyLetter(const QStringList &arguments, bool *startupOnly)
{
    QStringList rest;
    for (const QString &argument : arguments) {
        if (argument.startsWith(QLatin1Char('X'))) {
            if (startupOnly)
                *startupOnly = true;
        } else {
            rest << argument;
        }
    }
    return rest;
}

bool ClockWright::parseArgument(char letter, const QString &value)
{
    switch (letter) {
    case 'N':
        m_ignoreNumeric = true;
        return true;
    case 'j':
        m_makeAdjustments = false;
        return true;
    case 'a': {
        bool ok = false;
        // A threshold below 1 turns the drift check in setClockIfNeeded off. Text that is not a
        // number keeps the earlier value.
        const qint64 seconds = value.trimmed().toLongLong(&ok);
        if (ok)
            m_autosetThreshold = seconds;
        else
            log("option a needs a number of seconds (\"%s\"), ignored", value.toLatin1().constData());
        return true;
    }
    default:
        return false;
    }
}

// Opens no device; the hook serves to set the saved frequency before the DNS probe, the first
// phase, begins.
bool ClockWright::openDevices()
{
    applyLastFrequency();
    m_phase = Phase::Dns;
    return true;
}

// Does one step of the current phase and returns, so the loop stays responsive. The phases run
// Dns, LoadList, TestServers, SetClock and then Monitoring, or Finished when only the start-up
// steps were asked for. Work that takes longer is polled over several calls.
void ClockWright::runOwnWork()
{
    switch (m_phase) {
    case Phase::Dns:
        stepDns();
        break;
    case Phase::LoadList:
        if (!loadServerList()) {
            log("FAILED to load NTP server list!");
            m_fatal = true;
            m_phase = Phase::Finished;
            requestQuit();
            return;
        }
        m_testIndex = 0;
        m_phase = Phase::TestServers;
        skipNextPause();
        break;
    case Phase::TestServers:
        stepServerTest();
        break;
    case Phase::SetClock:
        setClockIfNeeded();
        if (m_startupOnly) {
            m_phase = Phase::Finished;
            requestQuit();
        } else {
            m_phase = Phase::Monitoring;
            startMonitor();
        }
        break;
    case Phase::Monitoring:
        processMonitor();
        break;
    case Phase::Finished:
        break;
    }
}

void ClockWright::cleanUp()
{
    closeChild(m_test);
    if (m_monitor.pid > 0)
        stopMonitor();
    // Set when no server list could be loaded; the process then ends with -1 instead of a normal
    // exit code.
    if (m_fatal)
        setExitCode(-1);
}

// ---- messages file ---------------------------------------------------------------------

void ClockWright::logSystemMessage(const QString &text)
{
    // The unit's one log writer: whole lines by O_APPEND beside scada's, and the lines of
    // a time the log could not be written.
    const MessagesLog messages(machine(ClockWrightFiles::messages()), clock(), &m_logOutage);
    messages.append(text);
    log("%s", MessagesLog::formatLine(clock().now(), text).trimmed().constData());
}

// ---- start-up steps --------------------------------------------------------------------

bool ClockWright::runAction(const QString &program, const QStringList &arguments, int *status)
{
    SystemActions::RunOptions options;
    options.timeoutMs = ActionTimeoutMs;
    options.output = SystemActions::Stream::Discard;
    options.errors = SystemActions::Stream::Discard;
    // The raise and the lower must stay paired. Keep the code between them free of early returns,
    // or child signals stay ignored after the action.
    raiseChildSignalIgnore();
    const SystemActions::Result result = SystemActions::run(program, arguments, options);
    lowerChildSignalIgnore();
    // The exit code is passed on after a normal exit; a timeout, a signal or a failed start gives
    // -1.
    if (status)
        *status = result.outcome == SystemActions::Outcome::Exited ? result.exitCode : -1;
    if (!result.succeeded() && !result.errorText.isEmpty())
        log("%s: %s", program.toLatin1().constData(), result.errorText.toLatin1().constData());
    return result.succeeded();
}

void ClockWright::applyLastFrequency()
{
    bool opened = false;
    const QByteArray text = readSmallFile(ClockWrightFiles::frequency(), &opened);
    qint64 frequency = 0;
    // A missing or unreadable frequency file leaves the clock's rate as it is, and nothing is
    // remembered as last computed.
    if (!opened || !NtpRules::parseFrequency(text, &frequency))
        return;
    // The kernel counts frequency in 1/65536 ppm, so a stored 131072 is logged as +2.000000 ppm.
    log("Setting last known clock frequency adjustment: %lld (%+0.6lf ppm)", (long long)frequency,
        double(frequency) / 65536.0);
    const QStringList arguments = {QStringLiteral("-t"), QStringLiteral("10000"), QStringLiteral("-f"),
                                   QString::number(frequency)};
    log("system call: adjtimex %s", arguments.join(QLatin1Char(' ')).toLatin1().constData());
    runAction(QStringLiteral("adjtimex"), arguments);
    // Remembered so that handleMonitorLine does not write the file again when the client reports
    // this same value.
    m_lastComputedFreq = frequency;
    m_haveComputedFreq = true;
}

// The first call starts the lookup and returns; later calls poll it until it ends or runs out of
// time. m_dns tells the two apart: it is null when no lookup is open.
void ClockWright::stepDns()
{
    const QString marker = machine(ClockWrightFiles::dnsMarker());
    if (!m_dns) {
        const QFileInfo info(marker);
        if (info.exists()) {
            // A marker from a probe that never finished, unless it is older than any probe
            // could take (or from the future: the clock moved since).
            const qint64 age = info.lastModified().secsTo(QDateTime::currentDateTime());
            // The limit is 15 + 60 = 75 seconds. A marker 40 seconds old skips the probe; one of
            // 76 seconds, or one dated in the future, is removed and the probe goes ahead.
            if (age >= 0 && age <= DnsTimeoutMs / 1000 + 60) {
                log("WARNING: This system does not appear to have DNS configured (found a previously aborted "
                    "DNS "
                    "lookup).");
                m_haveDns = false;
                // Without DNS, numeric addresses are the ones that can still be used, so they must
                // not be ignored.
                m_ignoreNumeric = false;
                m_phase = Phase::LoadList;
                return;
            }
            log("removing a stale DNS marker (%lld s old)", (long long)age);
            QFile::remove(marker);
        }
        QDir().mkpath(QFileInfo(marker).absolutePath());
        QFile file(marker);
        // The marker is written before the lookup starts, so if the process dies during it, the
        // next start finds the file and does not try again at once.
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            file.write("Checking DNS");
            file.close();
        }
        m_dns = new DnsRequest;
        m_dns->host = NtpRules::dnsProbeHost().toLatin1();
        m_dns->request.ar_name = m_dns->host.constData();
        m_dnsStarted = clock().ticks();
        // GAI_NOWAIT returns at once. A result other than 0 means the lookup was not queued, so
        // the request can be freed here.
        if (getaddrinfo_a(GAI_NOWAIT, m_dns->list, 1, nullptr) != 0) {
            delete m_dns;
            m_dns = nullptr;
            finishDns(false, false);
        }
        return;
    }
    const int state = gai_error(&m_dns->request);
    if (state == EAI_INPROGRESS) {
        if (clock().ticks() - m_dnsStarted > DnsTimeoutMs) {
            if (gai_cancel(&m_dns->request) == EAI_NOTCANCELED)
                m_dns = nullptr; // the resolver still owns the request: left to it
            else {
                delete m_dns;
                m_dns = nullptr;
            }
            finishDns(false, true);
        }
        return;
    }
    // Only whether the name resolved matters, so the addresses are freed unused.
    if (m_dns->request.ar_result)
        freeaddrinfo(m_dns->request.ar_result);
    delete m_dns;
    m_dns = nullptr;
    finishDns(state == 0, false);
}

void ClockWright::finishDns(bool haveDns, bool timedOut)
{
    m_haveDns = haveDns;
    if (haveDns)
        log("This system has DNS configured.");
    else
        log("WARNING: This system does not appear to have DNS configured.%s",
            timedOut ? " (lookup timed out)" : "");
    // Removed after a timeout or a failed lookup as well, so a marker that remains stands for a
    // probe that was cut off.
    QFile::remove(machine(ClockWrightFiles::dnsMarker()));
    if (!haveDns)
        m_ignoreNumeric = false;
    m_phase = Phase::LoadList;
    skipNextPause();
}

bool ClockWright::writeFileAtomically(const QString &unitPath, const QByteArray &bytes)
{
    return StagedFile::writeAll(machine(unitPath), bytes);
}

bool ClockWright::copyListFile(const QString &from, const QString &to)
{
    bool opened = false;
    QFile source(machine(from));
    if (!source.open(QIODevice::ReadOnly))
        return false;
    // The copy is cut at 1 MiB, well above the 64 KiB that loadServerList parses.
    const QByteArray bytes = source.read(1024 * 1024);
    (void)opened;
    return writeFileAtomically(to, bytes);
}

bool ClockWright::loadServerList()
{
    using namespace ClockWrightFiles;
    bool oldListExists = false;
    QStringList servers;
    // A pass that finds no usable server repairs the list files and the next one reads them again.
    // The fourth pass repairs nothing and reports the failure, so the loop ends even when the
    // files cannot be written.
    for (int pass = 1; pass <= 4; ++pass) {
        if (QFile::exists(machine(newServerList()))) {
            if (QFile::exists(machine(serverList()))) {
                // The current list is saved before the new one replaces it, so a new list without
                // usable entries can be undone below.
                oldListExists = true;
                copyListFile(serverList(), oldServerList());
            }
            // The new list is removed only once its copy succeeded; after a failed copy it stays
            // and the next pass tries again.
            if (copyListFile(newServerList(), serverList()))
                QFile::remove(machine(newServerList()));
        }
        servers.clear();
        bool opened = false;
        const QByteArray text = readSmallFile(serverList(), &opened);
        bool hostAdded = false;
        if (opened) {
            QStringList skipped;
            const QStringList entries = NtpRules::parseServerList(text, &skipped);
            for (const QString &line : skipped)
                log("Skipping NTP server entry \"%s\" (not an address or host name)",
                    line.left(80).toLatin1().constData());
            for (const QString &entry : entries) {
                // Numeric addresses are taken as they are. Host names need DNS and are passed over
                // without it, so a list of names alone counts as empty then.
                if (!NtpRules::isDottedAddress(entry)) {
                    if (!m_haveDns) {
                        log("Skipping NTP server %s (no DNS)", entry.toLatin1().constData());
                        continue;
                    }
                    hostAdded = true;
                }
                log("Adding NTP server %s", entry.toLatin1().constData());
                servers << entry;
            }
        }
        if (m_ignoreNumeric && !hostAdded)
            m_ignoreNumeric = false;
        if (!servers.isEmpty())
            break;
        if (pass == 4)
            return false;
        // The list saved earlier comes back when there was one; otherwise the built-in defaults
        // are written. A leftover new list is removed in the first case so that it does not take
        // over again.
        if (oldListExists) {
            copyListFile(oldServerList(), serverList());
            QFile::remove(machine(newServerList()));
        } else {
            writeFileAtomically(serverList(), NtpRules::defaultServerList());
        }
    }
    m_ladder.setServers(servers);
    m_ladder.setIgnoreNumeric(m_ignoreNumeric);
    return true;
}

// With no child running, a call launches a test of the current server; with one running, it
// collects output and checks for its end or the time limit. A failure moves m_testIndex on, and
// the first usable answer ends the phase.
void ClockWright::stepServerTest()
{
    const QStringList &servers = m_ladder.servers();
    if (m_test.pid <= 0) {
        while (m_testIndex < servers.size() && m_ignoreNumeric &&
               NtpRules::isDottedAddress(servers[m_testIndex]))
            ++m_testIndex;
        // With the servers used up, the phase still moves on. m_testAnswered stays false, so
        // setClockIfNeeded leaves the clock alone and monitoring can start.
        if (m_testIndex >= servers.size()) {
            log("Failed to get a response from a NTP server.");
            m_phase = Phase::SetClock;
            skipNextPause();
            return;
        }
        // Stays raised over several loop passes while the test child runs. A failed launch, the
        // child's end and the timeout each lower it once.
        raiseChildSignalIgnore();
        const QStringList arguments = {QStringLiteral("-d"), QStringLiteral("-h"), servers[m_testIndex],
                                       QStringLiteral("-c"), QStringLiteral("1")};
        if (!launchChild(m_test, arguments)) {
            lowerChildSignalIgnore();
            ++m_testIndex;
            skipNextPause();
        }
        return;
    }
    const QString server = servers.value(m_testIndex);
    QByteArray bytes;
    bool ended = false;
    readChild(m_test, &bytes, &ended);
    // Once 64 KiB are kept, left() is given 0 and further output is dropped, but it is still read
    // so that the child does not block on a full pipe.
    m_test.collected += bytes.left(MaxReadPerPass - m_test.collected.size());
    if (childEnded(m_test, m_test.launchedAt)) {
        // What the child wrote before it ended is still in the pipe.
        readChild(m_test, &bytes, &ended);
        m_test.collected += bytes.left(MaxReadPerPass - m_test.collected.size());
        const QByteArray output = m_test.collected;
        closeChild(m_test);
        lowerChildSignalIgnore();
        double serverTime = -1;
        double skew = 0;
        if (NtpRules::parseTestOutput(output, &serverTime, &skew)) {
            m_testAnswered = true;
            m_serverTime = serverTime;
            m_serverSkewUs = skew;
            log("Server timestamp: %0.6lf", serverTime);
            log("Skew: %0.5lf ms", skew / 1000.0);
            m_phase = Phase::SetClock;
        } else {
            // A client that ended without a parsable answer counts as a failed server, whatever
            // its exit code.
            ++m_testIndex;
        }
        skipNextPause();
        return;
    }
    if (clock().ticks() - m_test.launchedAt > ServerTestLimitMs) {
        log("TIMEOUT checking NTP server %s", server.toLatin1().constData());
        closeChild(m_test);
        lowerChildSignalIgnore();
        ++m_testIndex;
        skipNextPause();
    }
}

void ClockWright::setClockIfNeeded()
{
    if (!m_testAnswered)
        return;
    const qint64 now = clock().now().toSecsSinceEpoch();
    // One billion seconds after 1970 falls in September 2001, so an earlier time means the clock
    // was never set. Such a clock is corrected even when the drift check is off.
    const bool badClock = now < 1000000000;
    // The difference counts in both directions. With a threshold of 60, a clock 61 seconds off is
    // set and one exactly 60 seconds off is left.
    const bool drift =
        m_autosetThreshold >= 1 && std::abs(double(now) - m_serverTime) > double(m_autosetThreshold);
    if (!badClock && !drift)
        return;
    const QString reason =
        badClock ? QStringLiteral("BAD CLOCK TIMESTAMP") : QStringLiteral("DRIFT THRESHOLD REACHED");
    const QDateTime serverTime = QDateTime::fromSecsSinceEpoch(qint64(m_serverTime));
    if (!serverTime.isValid() || m_serverTime < 0)
        return;
    const QString format = QStringLiteral("yyyy-MM-dd hh:mm:ss");
    // The text is in local time, which is how the date command reads it.
    const QString serverText = serverTime.toString(format);
    logSystemMessage(QStringLiteral("NTP SERVER TIME UPDATE"));
    logSystemMessage(QStringLiteral("%1 : Setting clock to NTP server time %2").arg(reason, serverText));
    // Taken before date runs, since the old time cannot be read back afterwards.
    const QString was = clock().now().toUTC().toString(format);
    logSystemMessage(QStringLiteral("system call : date \"%1\" ; hwclock -w").arg(serverText));
    int status = -1;
    // The change is told once the clock took it.
    if (runAction(QStringLiteral("date"), {serverText}, &status)) {
        logSystemMessage(QStringLiteral("System time change: was %1, now %2").arg(was, serverText));
        // The hardware clock is written from the system clock, so this must follow a successful
        // date. It also replaces status: the log line below shows the result of hwclock here and
        // that of date after a failure.
        runAction(QStringLiteral("hwclock"), {QStringLiteral("-w")}, &status);
    } else {
        logSystemMessage(
            QStringLiteral("System time change failed: still %1, not set to %2 (date: exit status %3)")
                .arg(was, serverText)
                .arg(status));
    }
    log("Set time command: \"date \\\"%s\\\" ; hwclock -w\" returned %d", serverText.toLatin1().constData(),
        status);
}

// ---- children --------------------------------------------------------------------------

bool ClockWright::launchChild(Child &child, const QStringList &arguments)
{
    const QString program = QStringLiteral("/bin/ntpclient");
    log("launching process \"%s %s\"", program.toLatin1().constData(),
        arguments.join(QLatin1Char(' ')).toLatin1().constData());
    SystemActions::LaunchOptions options;
    options.environment = {QStringLiteral("LD_LIBRARY_PATH=/usr/local/lib"),
                           QStringLiteral("PATH=/bin:/usr/bin:/sbin:/usr/sbin:/usr/local/bin")};
    options.pipeOutput = true;
    options.discardOutput = false;
    // Asks for SIGUSR1 to reach the client when this process dies, so that it does not go on
    // running alone.
    options.parentDeathSignal = SIGUSR1;
    const SystemActions::Launched launched = SystemActions::launch(program, arguments, options);
    if (!launched.started()) {
        log("ERROR LAUNCHING EXTERNAL PROCESS \"%s\": %s", program.toLatin1().constData(),
            launched.errorText.toLatin1().constData());
        return false;
    }
    // The child's fields change only after a successful launch. After a failure the pid stays as
    // it was, not above 0, and the callers go on seeing no child.
    child.pid = launched.pid;
    child.output = launched.output;
    child.launchedAt = clock().ticks();
    child.collected.clear();
    child.watched = watchDeviceFD(child.output);
    return true;
}

// Adds up what can be read in this pass and returns whether there was anything. ended is set at
// the end of output but never cleared, so callers start it at false.
bool ClockWright::readChild(Child &child, QByteArray *bytes, bool *ended)
{
    bytes->clear();
    if (child.output < 0)
        return false;
    char buffer[1024];
    while (bytes->size() < MaxReadPerPass) {
        const ssize_t count = ::read(child.output, buffer, sizeof(buffer));
        if (count > 0) {
            bytes->append(buffer, int(count));
            continue;
        }
        // A signal that interrupts the read is no reason to stop. Other errors end the loop,
        // including the one a non-blocking pipe gives when it is empty for now.
        if (count < 0 && errno == EINTR)
            continue;
        if (count == 0) {
            // End of output: stop waking the loop on it.
            *ended = true;
            if (child.watched) {
                unwatchDeviceFD(child.output);
                child.watched = false;
            }
        }
        break;
    }
    return !bytes->isEmpty();
}

bool ClockWright::childEnded(Child &child, qint64 since)
{
    if (child.pid <= 0)
        return true;
    // A wait of 0 ms only asks, so the loop is not held up while the child runs.
    const SystemActions::Result result = SystemActions::waitForExit(child.pid, 0);
    int status = 0;
    const long elapsed = long(clock().ticks() - since);
    switch (result.outcome) {
    case SystemActions::Outcome::TimedOut:
        return false;
    case SystemActions::Outcome::Exited:
        log("Child process completed in %ld ms (exit code %d)", elapsed, result.exitCode);
        break;
    case SystemActions::Outcome::Signalled:
        log("Terminated due to signal %d", result.signal);
        break;
    default:
        // The exit status can be fetched from the system just once. When it was already taken
        // elsewhere in the process, ReapedChildren may hold it; if not, the child is still treated
        // as ended.
        if (ReapedChildren::takeStatus(child.pid, &status)) {
            if (WIFSIGNALED(status))
                log("Terminated due to signal %d", WTERMSIG(status));
            else
                log("Child process completed in %ld ms (exit code %d)", elapsed, WEXITSTATUS(status));
        } else {
            log("waitpid() error!  errno %s", strerror(ECHILD));
        }
        break;
    }
    // Clearing the pid keeps closeChild from sending SIGKILL to a number the system may have given
    // to another process by then.
    child.pid = -1;
    return true;
}

// Can be called again at no cost, as both fields end at -1. The descriptor is unwatched before it
// is closed, because its number may be reused at once.
void ClockWright::closeChild(Child &child)
{
    if (child.output >= 0) {
        if (child.watched)
            unwatchDeviceFD(child.output);
        ::close(child.output);
    }
    child.output = -1;
    child.watched = false;
    if (child.pid > 0) {
        ::kill(child.pid, SIGKILL);
        // Waits up to a second after the kill so that the child is reaped and does not stay behind
        // as a zombie.
        SystemActions::waitForExit(child.pid, 1000);
        ReapedChildren::takeStatus(child.pid, nullptr);
    }
    child.pid = -1;
}

// ---- monitor ---------------------------------------------------------------------------

void ClockWright::startMonitor()
{
    m_monitorServer = m_ladder.pickNextServer();
    m_ladder.startMonitor();
    m_relaunch = false;
    // The next packet may come from another server, so a drift worked out against the old one
    // would mean nothing.
    m_havePreviousPacket = false;
    // The timer starts before the launch, so with no server or a failed launch processMonitor
    // waits out the timeout before it tries again.
    m_ntpTimer = clock().ticks();
    m_ntpTimeoutMs = m_ladder.startTimeoutMs();
    m_lines.clear();
    if (m_monitorServer.isEmpty())
        return;
    QStringList arguments = {QStringLiteral("-h"), m_monitorServer};
    // The letter j leaves -l out, and the client is then started without being told to adjust the
    // clock.
    if (m_makeAdjustments)
        arguments << QStringLiteral("-l");
    launchChild(m_monitor, arguments);
}

void ClockWright::stopMonitor()
{
    closeChild(m_monitor);
}

void ClockWright::checkHardwareClock()
{
    const qint64 ticks = clock().ticks();
    // Zero stands for no check yet, so the first call goes straight through; later ones wait until
    // more than five minutes have passed.
    if (m_lastRTCCheck != 0 && ticks - m_lastRTCCheck <= RTCCheckIntervalMs)
        return;
    m_lastRTCCheck = ticks;
    const QString date = QString::fromLatin1(readSmallFile(ClockWrightFiles::rtcDate())).trimmed();
    const QString time = QString::fromLatin1(readSmallFile(ClockWrightFiles::rtcTime())).trimmed();
    if (date.isEmpty() || time.isEmpty())
        return;
    const QDateTime rtc =
        QDateTime::fromString(date + QLatin1Char(' ') + time, QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    if (!rtc.isValid())
        return;
    // msecsTo is positive when the hardware clock is behind. At 12:00:00 against a system time of
    // 12:00:04 it gives 4000, above the limit of 3000, and the hardware clock is written.
    if (rtc.msecsTo(clock().now()) > 3000) {
        log("Updating hardware clock");
        runAction(QStringLiteral("hwclock"), {QStringLiteral("-w")});
    }
}

void ClockWright::processMonitor()
{
    checkHardwareClock();
    if (m_monitor.pid > 0) {
        // Output written before an end is read before the end is acted on.
        QByteArray bytes;
        bool ended = false;
        readChild(m_monitor, &bytes, &ended);
        for (const QString &line : m_lines.feed(bytes))
            handleMonitorLine(line);
        // stopMonitor is still needed after the child ended by itself, as it closes the pipe. The
        // timer keeps running, so the next launch waits for the rest of the timeout and a client
        // that quits at once is not restarted in a tight loop.
        if (childEnded(m_monitor, m_monitor.launchedAt)) {
            m_relaunch = true;
            stopMonitor();
        } else if (bytes.isEmpty() && clock().ticks() - m_ntpTimer > m_ntpTimeoutMs) {
            // Silence for the whole timeout is noted with the ladder before the next server is
            // picked. The timer is already over its limit, so the next pass starts the new client
            // without a further wait.
            m_ladder.noteTimeout();
            log("TIMEOUT! Cycling NTP servers...");
            stopMonitor();
            m_relaunch = true;
        }
        return;
    }
    m_relaunch = true;
    if (clock().ticks() - m_ntpTimer > m_ntpTimeoutMs)
        startMonitor();
}

void ClockWright::handleMonitorLine(const QString &raw)
{
    const QString line = raw.trimmed();
    if (line.isEmpty())
        return;
    log("ntpclient: %s", line.toLatin1().constData());
    const NtpRules::MonitorLine parsed = NtpRules::parseMonitorLine(line);
    switch (parsed.kind) {
    case NtpRules::MonitorLine::Comment:
        return;
    case NtpRules::MonitorLine::Frequency:
        if (!m_haveComputedFreq || parsed.frequency != m_lastComputedFreq) {
            log("CHANGED CLOCK FREQUENCY: %lld (%+0.6lf ppm)", (long long)parsed.frequency,
                double(parsed.frequency) / 65536.0);
            // Saved so that applyLastFrequency can set it at the next start. Writing only on a
            // change spares the storage, as the client may report the same value again and again.
            if (!writeFileAtomically(ClockWrightFiles::frequency(),
                                     QByteArray::number(parsed.frequency) + '\n'))
                log("failed to save the clock frequency to %s",
                    ClockWrightFiles::frequency().toLatin1().constData());
            m_lastComputedFreq = parsed.frequency;
            m_haveComputedFreq = true;
        }
        return;
    case NtpRules::MonitorLine::Packet:
    case NtpRules::MonitorLine::BadPacket:
        // A malformed packet line also shows that the server answers, so it too restarts the timer
        // and brings in the locked timeout in place of the starting one.
        m_ladder.notePacket();
        m_ntpTimer = clock().ticks();
        m_ntpTimeoutMs = NtpRules::LockedTimeoutMs;
        if (parsed.kind == NtpRules::MonitorLine::BadPacket) {
            log("UNEXPECTED TOKEN COUNT! (%d != 7)", parsed.fieldCount);
            return;
        }
        if (m_havePreviousPacket) {
            // Drift is the change in skew over the time between packets. From 1000 to 1600
            // microseconds in 600 seconds is 1 microsecond a second, or 1 ppm. When the packet
            // times did not advance, it is left out to avoid dividing by zero or a negative span.
            const double elapsed = parsed.packetTime - m_previousPacketTime;
            if (elapsed > 0)
                log("Latest skew from NTP server: %0.4lf ms, relative to base clock: %+0.6lf ppm, drift "
                    "%+0.6lf ppm",
                    parsed.skewUs / 1000.0, parsed.freq / 65536.0,
                    (parsed.skewUs - m_previousSkewUs) / elapsed);
            else
                log("Latest skew from NTP server: %0.4lf ms, relative to base clock: %+0.6lf ppm",
                    parsed.skewUs / 1000.0, parsed.freq / 65536.0);
        }
        m_havePreviousPacket = true;
        m_previousPacketTime = parsed.packetTime;
        m_previousSkewUs = parsed.skewUs;
        return;
    }
}
