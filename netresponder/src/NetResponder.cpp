// netresponder: start-up, commands, and the serving work of each loop pass.
#include "NetResponder.h"

#include "MODBUSManager.h"
#include "MODBUSServerProtocol.h"
#include "PubSubInterface.h"
#include "unit_root.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <sys/resource.h>
#include <unistd.h>

namespace
{

// Runs a MODBUS TCP server as a supervised process built in layers: prepare() makes the register
// store and the rules over it, and openDevices() puts the manager on top and starts listening. On
// each loop pass runOwnWork() lets the manager serve a limited number of rounds, while
// processMessage() takes keepalives, serial log requests and register feed commands from the bus.
// Client writes that the rules accept travel the other way, through publishWrite() to the bus.
// Each layer refers to the one below, so cleanUp() takes them down from the top.
ProcessProfile netResponderProfile()
{
    ProcessProfile profile = ProcessProfile::forProgram(QStringLiteral("netresponder"));
    profile.niceValue = 1;
    profile.changeIOPriority = false;
    profile.waitMicroseconds = 0; // the server's own wait covers the bus descriptor
    profile.passSleepMs = 0;
    profile.pidCheck = ProcessProfile::PidQuit;
    profile.quitOnSIGTERM = true; // the register store's segment and semaphore go with it
    return profile;
}

// The server's own wait may not keep the loop from the bus for ever: at most this many
// busy serving rounds per pass.
constexpr int MaxRoundsPerPass = 16;

} // namespace

NetResponder::NetResponder(Clock &clock) : UnitProcess(netResponderProfile(), clock)
{
    // Bench-only: lifts the pause after every few requests, to measure the ceiling.
    const char *throttle = std::getenv("NETRESPONDER_BENCH_NO_THROTTLE");
    // Only a value that starts with '1' lifts the pause; unset, empty or "0" keeps it.
    m_throttle = !(throttle && *throttle == '1');
}

NetResponder::~NetResponder() = default;

QString NetResponder::sharedMemoryKey()
{
    const QString root = QString::fromLocal8Bit(unit_root());
    if (root.isEmpty())
        return QStringLiteral("netresponder-shm");
    return QStringLiteral("netresponder-shm:") + root;
}

int NetResponder::tcpPort()
{
    const char *text = std::getenv("MODBUS_TCP_PORT");
    if (!text || !*text)
        return DefaultTcpPort;
    bool ok = false;
    const int port = QByteArray(text).toInt(&ok);
    // Text that is no whole number, such as "80x", and numbers outside the range, such as 70000,
    // both fall back to the default port.
    return ok && port >= 0 && port <= 65535 ? port : DefaultTcpPort;
}

void NetResponder::prepare()
{
    m_serialLog.serialLogInit();
    m_map.reset(new MODBUSMapSimple(sharedMemoryKey(),
                                    [this](const QByteArray &line) { log("%s", line.constData()); }));
    m_rules.reset(new MODBUSRegisterRules(
        *m_map, [this](int reg, qint32 value) { publishWrite(reg, value); },
        [this](const QByteArray &line) { log("%s", line.constData()); }));
}

// Returns true for its own letters even when the value is unusable; the setting then keeps its
// earlier value.
bool NetResponder::parseArgument(char letter, const QString &value)
{
    bool ok = false;
    switch (letter) {
    case 'a': {
        const int id = value.toInt(&ok);
        // The identifier is cut to one byte, so 257 becomes 1.
        if (ok)
            m_unitId = id & 0xFF;
        return true;
    }
    case 'e': {
        const int bits = value.toInt(&ok);
        if (ok)
            m_endianBits = bits;
        return true;
    }
    case 'C': {
        const int descriptor = value.toInt(&ok);
        if (!ok || descriptor < 0)
            return true;
        // Closing a descriptor the process itself uses would break it, so such a request is only
        // logged.
        if (ownsDescriptor(descriptor))
            log("argument C%d refused: descriptor %d belongs to the process", descriptor, descriptor);
        else
            ::close(descriptor);
        return true;
    }
    default:
        return false;
    }
}

// Succeeds even when the store failed: the manager is still created, and the first runOwnWork()
// requests the quit.
bool NetResponder::openDevices()
{
    log("slaveAddress %d", m_unitId);
    if (m_map->hasFailed()) {
        log("register store \"%s\" could not be created or attached",
            sharedMemoryKey().toLocal8Bit().constData());
    } else {
        // Three independent bits, one per order. A value of 5 (binary 101) makes the byte order
        // and the float word order little-endian and leaves Int32 big-endian.
        m_map->_endianMode = (m_endianBits & 4) ? MODBUSMapSimple::LittleEndian : MODBUSMapSimple::BigEndian;
        m_map->_endianModeInt32 =
            (m_endianBits & 2) ? MODBUSMapSimple::LittleEndian : MODBUSMapSimple::BigEndian;
        m_map->_endianModeFloat32 =
            (m_endianBits & 1) ? MODBUSMapSimple::LittleEndian : MODBUSMapSimple::BigEndian;
    }
    m_manager.reset(new MODBUSManager(m_unitId, tcpPort(), *m_rules, &m_serialLog,
                                      [this](const QByteArray &line) { log("%s", line.constData()); }));
    // The profile's own wait is zero, so idle time is spent in the manager's wait. It gets the bus
    // and signal descriptors so that messages and signals can end that wait too.
    std::vector<int> wake;
    if (pubSubInterface())
        wake.push_back(pubSubInterface()->fd());
    wake.push_back(signalFD());
    m_manager->setWakeDescriptors(wake);
    errno = 0;
    if (setpriority(PRIO_PROCESS, 0, 1) != 0)
        log("setpriority error %d", errno);
    log("Creating MODBUS manager...");
    m_manager->startListening();
    m_modbusLabel.send("MODBUS manager created.");
    if (!m_map->hasFailed())
        m_map->setLatestTimestamp(qint32(clock().secondsSinceEpoch()));
    return true;
}

void NetResponder::publishWrite(int reg, qint32 value)
{
    Message record;
    if (record.construct(MODBUSWriteCommand, "ii", qint32(reg), value))
        sendTokenMessage(QString::fromLatin1(MODBUSWriteToken), record);
}

void NetResponder::sendPendingOutput()
{
    m_serialLog.sendSerialLogEntries(
        -1, clock().secondsSinceEpoch(), [this](const Message &record) { sendMessage(record); },
        [this](const QByteArray &line) { log("%s", line.constData()); });
}

void NetResponder::runOwnWork()
{
    const qint64 second = clock().secondsSinceEpoch();
    // The request count is kept per clock second. The stored second starts at -1, so the first
    // pass clears the count as well.
    if (second != m_currentSecond) {
        m_currentSecond = second;
        m_manager->clearRequests();
    }
    if (m_map->hasFailed()) {
        requestQuit();
        return;
    }
    m_manager->setSystemTick(PubSubInterface::getSystemTicks());
    for (int round = 0; round < MaxRoundsPerPass; ++round) {
        // A round without work ends the pass early and gives the loop back to the bus.
        if (!m_manager->processEvents())
            break;
        if (m_throttle && m_manager->requestsThisSecond() > RequestsBeforePause)
            break;
        // Half-received requests are aged against this tick, so it is renewed between rounds and
        // not just once per pass.
        m_manager->setSystemTick(PubSubInterface::getSystemTicks());
    }
    // With a limit of 4, the fifth request triggers the pause: 50 ms, or 150 ms while the serial
    // log is enabled. Clearing the count first keeps the following passes from pausing again
    // within the same second.
    if (m_throttle && m_manager->requestsThisSecond() > RequestsBeforePause) {
        m_manager->clearRequests();
        usleep(useconds_t(m_serialLog.serialLogEnabled() ? 150 : 50) * 1000);
    }
}

void NetResponder::handleKeepalive(const Message &message)
{
    // A keepalive counts only with the pid of the expected supervisor; another pid means a
    // different instance is sending, and this process quits. An accepted one also renews the
    // store's timestamp.
    const qint32 pid = message.parameterAsInt32(0);
    if (pid == expectedSCADApid()) {
        log("handled keepalive");
        acceptKeepalive();
        if (!m_map->hasFailed())
            m_map->setLatestTimestamp(qint32(clock().secondsSinceEpoch()));
    } else {
        log("keepalive expected pid %d, but we got %d.  Aborting...", int(expectedSCADApid()), pid);
        requestQuit();
    }
}

void NetResponder::handleSerialLogReference(const Message &message)
{
    if (qstrcmp(message.formatString(), "c") != 0)
        return;
    const int value = message.parameterAsInt8(0);
    log("port %d refs %d", -1, value);
    // One signed byte carries three requests: positive adds a reference, zero releases one,
    // negative resets the counts with the complement as argument, so -1 passes 0 and -3 passes 2.
    if (value > 0)
        m_serialLog.serialLogAddReference();
    else if (value == 0)
        m_serialLog.serialLogReleaseReference();
    else
        m_serialLog.serialLogResetReferenceCounts(~value);
}

bool NetResponder::processMessage(Message &message)
{
    switch (message.command()) {
    case ExtProcProtocol::CommandKeepalive:
        handleKeepalive(message);
        // handleKeepalive() may just have requested the quit, so the result is taken from that
        // state.
        return !quitRequested();
    case ExtProcProtocol::CommandQuit:
        return UnitProcess::processMessage(message);
    case ExtProcProtocol::CommandSerialLogReference:
        handleSerialLogReference(message);
        return true;
    default:
        // The feed is tried first, and only with a working store. What it does not recognise goes
        // to the manager, and the result is false even then.
        if (m_map && !m_map->hasFailed() && MODBUSServerProtocol::handle(message, *m_map))
            return true;
        if (m_manager)
            m_manager->handlePubSubMessage(message);
        else
            log("UNRECOGNIZED PubSub Message!");
        return false;
    }
}

// Reverse order of construction: the manager refers to the rules and the serial log, and the rules
// refer to the store. Releasing the store earlier would leave the others with dangling references.
void NetResponder::cleanUp()
{
    m_manager.reset();
    m_rules.reset();
    m_map.reset();
    m_serialLog.serialLogCleanup();
}
