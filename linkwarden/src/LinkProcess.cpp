/*
 * Runs one of two roles within the UnitProcess frame: the cellular modem with its PPP link, or the
 * Wi-Fi access point. The arguments are stored first; openDevices() then checks them and builds
 * only the chosen role, and runOwnWork() gives that role its turn. In the modem role SerialIO and
 * CellModem share the descriptor m_fd and hold pointers to each other, which dictates the order of
 * both setup and teardown. Bus commands can switch measuring on or end the process.
 */
#include "LinkProcess.h"

#include "CellModem.h"
#include "PPP_Process.h"
#include "SerialIO.h"
#include "SerialLog.h"
#include "SystemActions.h"
#include "UnitPaths.h"
#include "wifi.h"

#include "carddev.h"

#include <QFile>

#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace
{

ProcessProfile linkProfile()
{
    ProcessProfile p = ProcessProfile::forProgram(QStringLiteral("linkwarden"));
    p.label = QStringLiteral("linkwarden");
    p.wantedTokens = QStringList{QStringLiteral("linkwarden.to")};
    p.queueSize = 0x20000;
    p.maxRecordSize = 0x10000;
    p.changeNice = true;
    p.niceValue = 5;
    p.changeIOPriority = true;
    p.ioPriority = 3;
    p.waitMicroseconds = 1; // the modem role waits on its own descriptors
    p.passSleepMs = 0;
    p.keepaliveTimeoutMs = 15000;
    p.takesNoKeepaliveLetter = true;
    p.pidCheck = ProcessProfile::PidNoCheck;
    p.loopLine = ProcessProfile::LoopLinePerWallSecond;
    p.loopLineOnlyWithTimeout = true;
    p.exitLine = QStringLiteral("exiting!");
    p.quitLine.clear();
    return p;
}

} // namespace

LinkProcess::LinkProcess(Clock &clock) : UnitProcess(linkProfile(), clock) {}

// The modem objects go before the descriptor they use. After cleanUp() both calls find nothing
// left to do.
LinkProcess::~LinkProcess()
{
    deleteModem();
    closePorts();
}

QString LinkProcess::modemTypeString(int type)
{
    switch (type) {
    case 0:
        return QStringLiteral("SVZM20_Verizon");
    case 1:
        return QStringLiteral("DigiCatM1_ATT");
    case 2:
        return QStringLiteral("BG96_ATT");
    case 3:
        return QStringLiteral("BG96_Verizon");
    // An unlisted number stays visible in the log: 7 becomes "?7?".
    default:
        return QStringLiteral("?%1?").arg(type);
    }
}

QString LinkProcess::devicePath(const QString &name) const
{
    // One node decides the directory for each name: with /dev/scada_ctl present, scada_mdm becomes
    // /dev/scada_mdm, otherwise /root/scada_mdm.
    const bool dev = QFile::exists(UnitPaths::machinePath(QStringLiteral("/dev/scada_ctl")));
    return (dev ? QStringLiteral("/dev/") : QStringLiteral("/root/")) + name;
}

void LinkProcess::prepare()
{
    // portLog() and sendPendingOutput() do nothing until this object exists.
    m_serialLog.reset(new SerialLog(SerialLogVariant::Newer));
    m_serialLog->serialLogInit();
    m_serialLog->serialLogHideMessages();
}

bool LinkProcess::parseArgument(char letter, const QString &value)
{
    switch (letter) {
    case 'b':
        m_baudRate = value.toInt();
        return true;
    case 't':
        // Text that is not a number becomes 0, which selects SVZM20_Verizon.
        m_modemType = value.toInt();
        return true;
    case 's':
        m_useSerialPort = true;
        return true;
    case 'm':
        m_measureMode = true;
        return true;
    case 'o':
        // Other values are accepted without effect; if no role has been chosen by then,
        // openDevices() refuses to start.
        if (value == QLatin1String("w"))
            m_wifiRequested = true;
        else if (value == QLatin1String("m"))
            m_modemRequested = true;
        return true;
    case 'd':
        m_debugMode = true;
        return true;
    case 'i':
        m_identifyOnly = true;
        return true;
    case 'c':
        // Text that is not a number becomes 0, which the channel check in openDevices() turns
        // down.
        m_wifiChannel = value.toInt();
        return true;
    default:
        return false;
    }
}

bool LinkProcess::openDevices()
{
    QString warning;
    // A settings warning is logged but does not stop the start.
    m_settings.load(&warning);
    if (!warning.isEmpty())
        log("%s", warning.toLatin1().constData());

    // Checked before the role, so a bad channel also stops a modem start. These three are the
    // usual 2.4 GHz channels that do not overlap.
    if (m_wifiChannel != 1 && m_wifiChannel != 6 && m_wifiChannel != 11) {
        log("Invalid WiFi channel!  Must be 1, 6, or 11.");
        return false;
    }
    // The two are equal when both roles or neither was requested, so one comparison catches both
    // mistakes.
    if (modemRole() == wifiRole()) {
        log("Must select either modem or wifi!");
        return false;
    }

    if (wifiRole()) {
        get_sn(*this);
        const QString path = devicePath(QStringLiteral("scada_wifi"));
        const QString machine = UnitPaths::machinePath(path);
        // A simulator's node is a socket: carddev connects to it (each transfer one record).
        m_wifi = carddev_open(QFile::encodeName(machine).constData(), O_RDWR);
        m_wifiControl.attach(m_wifi, machine);
        log("listening to %s on handle %d", path.toLatin1().constData(), m_wifi);
        // A failed start ends the process, so scada starts it again instead of
        // supervising a process whose access point is down.
        if (!wifi_init(*this)) {
            log("Failed to start the Wi-Fi access point!");
            return false;
        }
        // Set only after wifi_init() succeeds; runOwnWork() and cleanUp() rely on it to leave an
        // access point that never started alone.
        m_wifiStarted = true;
        if (m_wifi >= 0)
            m_wifiWatched = watchDeviceFD(m_wifi);
        if (m_tun >= 0)
            watchDeviceFD(m_tun);
        return true;
    }

    // Modem role. The kernel's PPP device node is made when missing.
    if (!QFile::exists(UnitPaths::machinePath(QStringLiteral("/dev/ppp")))) {
        log("Creating ppp device.");
        systemCall(QStringLiteral("/bin/mknod /dev/ppp c 108 0"));
    }
    m_ppp.reset(new PPP_Process(*this));
    const QString path = devicePath(QStringLiteral("scada_mdm"));
    const QString machine = UnitPaths::machinePath(path);
    // O_NONBLOCK keeps reads from stalling the process, O_NOCTTY stops the port from becoming the
    // controlling terminal, and O_CLOEXEC keeps programs started later from inheriting it.
    m_fd = ::open(QFile::encodeName(machine).constData(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    m_modemControl.attach(m_fd, machine);
    log("listening to %s on handle %d", path.toLatin1().constData(), m_fd);

    // SerialIO and CellModem need each other, so both are created first and joined by setModem()
    // and setCallbacks(). All of this has to be finished before initialize(), which talks to the
    // modem.
    m_serialIO.reset(new SerialIO(*this));
    m_serialIO->setFDs(m_fd);
    m_modem.reset(new CellModem(*this, m_modemControl));
    m_modem->setSerialSockets(m_fd);
    m_serialIO->setModem(m_modem.get());
    log("Modem Type: %s", modemTypeString(m_modemType).toLatin1().constData());
    m_modem->setModemType(m_modemType);
    m_ppp->setModemType(m_modemType);
    m_ppp->setModem(m_modem.get());
    m_pppStdout = m_ppp->pppStdout();
    if (m_fd >= 0)
        watchDeviceFD(m_fd);
    m_modem->setCallbacks(m_serialIO.get(), &SerialIO::receiveCallback, &SerialIO::sendCallback, m_ppp.get(),
                          &PPP_Process::receiveCallback, &PPP_Process::sendCallback);
    log("initializing");
    // Must come before initialize() so that the bring-up already sees the requested mode.
    if (m_measureMode)
        m_modem->setMeasureSignalStrengthMode(true);
    if (!m_modem->initialize(m_identifyOnly)) {
        log("Failed to initialize modem!");
        m_ppp->close();
        m_modem->shutdown();
        deleteModem();
        closePorts();
        return false;
    }
    // Identification alone counts as success, so this returns true with everything closed. m_modem
    // is then null, and runOwnWork() does nothing until the quit takes effect.
    if (m_identifyOnly) {
        m_ppp->close();
        m_modem->shutdown();
        deleteModem();
        closePorts();
        requestQuit();
        return true;
    }
    log("starting");
    noteKeepalive();
    return true;
}

void LinkProcess::handlePPPRelaunch()
{
    // The old descriptor has to leave the watch list before its number is overwritten below, as
    // nothing else here remembers it.
    if (m_pppStdout >= 0)
        unwatchDeviceFD(m_pppStdout);
    m_pppStdout = m_ppp ? m_ppp->pppStdout() : -1;
    // pppd's output is read by the data pump; the pump's own waits watch it, so the
    // frame's wait does not (an unread pipe would end every wait at once).
}

void LinkProcess::sendPendingOutput()
{
    if (!m_serialLog)
        return;
    // The first argument tells the roles apart: -10 - 0 = -10 for the modem and -10 - 1 = -11 for
    // Wi-Fi. The two lambdas carry entries out as bus messages or as log lines.
    m_serialLog->sendSerialLogEntries(
        -10 - (wifiRole() ? 1 : 0), clock().now().toSecsSinceEpoch(),
        [this](const Message &m) { sendMessage(m); },
        [this](const QByteArray &line) { log("%s", line.constData()); });
}

void LinkProcess::runOwnWork()
{
    // The pointer is tested as well as the role because an identify-only start or a teardown
    // leaves the role set with no modem.
    if (modemRole() && m_modem) {
        m_modem->runSlice();
        if (m_ppp)
            m_ppp->runSlice();
    } else if (wifiRole() && m_wifiStarted) {
        wifi_process_events(*this);
    }
    // The modem role's pump waits on its own descriptors; the access point's wait is the
    // frame's (woken by the chip and the tap).
}

// Returns true for commands that are dealt with here, including those deliberately ignored, and
// false for unknown ones.
bool LinkProcess::processMessage(Message &message)
{
    log("processMessage()");
    switch (message.command()) {
    case 0:
        return UnitProcess::processMessage(message);
    case 1:
        return UnitProcess::processMessage(message);
    case CommandMeasureSignal:
        if (modemRole() && m_modem)
            m_modem->setMeasureSignalStrengthMode(message.parameterAsInt8(0) != 0);
        return true;
    case CommandModemEnable:
    case CommandWifiEnable: {
        // Any nonzero parameter counts as on and is answered as 1. The reply goes out before the
        // quit request, and also when the command concerns the other role: switching Wi-Fi off in
        // a modem process is answered, but the process keeps running.
        const bool on = message.parameterAsInt8(0) != 0;
        Message reply;
        if (reply.construct(message.command(), "c", on ? 1 : 0))
            sendMessage(reply);
        if (!on && ((message.command() == CommandModemEnable && modemRole()) ||
                    (message.command() == CommandWifiEnable && wifiRole())))
            requestQuit();
        return true;
    }
    // Accepted without action, so they do not end up in the log as unknown commands.
    case 102:
    case 103:
    case 110:
    case 121:
    case 122:
    case 123:
    case 124:
        return true;
    default:
        log("processMessage UNKNOWN COMMAND %d", message.command());
        return false;
    }
}

// Starts a program without a shell and returns a status number. The line is cut at every single
// space, so quotes have no effect and a double space yields an empty argument. "/bin/mknod
// /dev/ppp c 108 0" becomes the program and four arguments.
int LinkProcess::systemCall(const QString &commandLine)
{
    const QStringList words = commandLine.split(QLatin1Char(' '));
    // At most 62 arguments are passed and further words are dropped; the debug listing stops at 63
    // words because it includes the program.
    QStringList arguments = words.mid(1, 62);
    if (m_debugMode) {
        for (int i = 0; i < words.size() && i < 63; ++i)
            log("launch arg %d : \"%s\"", i, words.at(i).toLocal8Bit().constData());
    }
    SystemActions::RunOptions options;
    options.output = SystemActions::Stream::Discard;
    options.errors = SystemActions::Stream::Discard;
    const SystemActions::Result result = SystemActions::run(words.value(0), arguments, options);
    switch (result.outcome) {
    case SystemActions::Outcome::Exited:
        return result.exitCode;
    case SystemActions::Outcome::NotFound:
    case SystemActions::Outcome::StartFailed:
        // The same number as a program's own exit code 255, so callers cannot tell the two apart.
        return 255;
    case SystemActions::Outcome::Signalled:
    case SystemActions::Outcome::TimedOut:
        // Follows the shell's convention: a program ended by signal 9 gives 137.
        return 128 + result.signal;
    case SystemActions::Outcome::StatusLost:
        return -100;
    }
    return -1;
}

void LinkProcess::log(const char *format, ...)
{
    // Longer text is cut to 4095 characters, for the hook and the base class alike.
    char text[4096];
    va_list values;
    va_start(values, format);
    vsnprintf(text, sizeof text, format, values);
    va_end(values);
    if (m_logHook)
        m_logHook(QByteArray(text));
    // The finished text is passed as an argument, not as the format, so a percent sign in modem
    // traffic is not interpreted a second time.
    UnitProcess::log("%s", text);
}

void LinkProcess::portLog(int logType, int logProtocol, const void *data, int length)
{
    if (m_serialLog)
        m_serialLog->log(logType, logProtocol, data, length);
}

void LinkProcess::deleteModem()
{
    // The PPP side tells the modem its sockets are gone when it closes: it goes first.
    if (m_ppp)
        m_ppp->close();
    m_ppp.reset();
    // The modem goes before SerialIO because it holds that object as its callback context.
    m_modem.reset();
    m_serialIO.reset();
}

void LinkProcess::closePorts()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_wifi >= 0)
        ::close(m_wifi);
    // Resetting to -1 makes a second call harmless; otherwise it could close an unrelated file
    // that had since received the same number.
    m_fd = -1;
    m_wifi = -1;
}

// Teardown runs from the users of the descriptors down to the descriptors: the modem is shut down
// while its port is still open, watches are removed while the numbers are known, and only then are
// the ports closed. The serial log is cleaned up last, since the earlier steps may still write to
// it.
void LinkProcess::cleanUp()
{
    if (m_modem) {
        m_modem->shutdown();
        deleteModem();
    }
    if (m_wifiStarted) {
        // Must precede closePorts(), which sets m_wifi to -1.
        if (m_wifiWatched && m_wifi >= 0)
            unwatchDeviceFD(m_wifi);
        wifi_shutdown(*this);
        m_wifiStarted = false;
    }
    if (m_fd >= 0)
        unwatchDeviceFD(m_fd);
    closePorts();
    processWaitingMessages();
    if (m_serialLog)
        m_serialLog->serialLogCleanup();
}
