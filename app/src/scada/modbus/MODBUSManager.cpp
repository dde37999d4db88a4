// The MODBUS manager: configuration, port processes, the register feed, client writes,
// units, historical data and serial traffic monitoring.
#include "MODBUSManager.h"

#include "MODBUSProcess.h"
#include "System.h"
#include "cards/CardClasses.h"
#include "link/ConnectionManager.h"

#include "DebugText.h"
#include "Message.h"
#include "MnemonicManager.h"
#include "PubSubMessage.h"
#include "UnitPaths.h"

#include <QDateTime>
#include <QFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <QtEndian>

#include <cstdarg>
#include <cstring>

namespace
{

// Options of the special registers 49971-49981, in register order.
const char *const RegisterOptions[] = {
    "MODBUS.PressureUnits",
    "MODBUS.TemperatureUnits",
    "MODBUS.HistoricalDataType",
    "MODBUS.HistoricalDataUnits",
    "MODBUS.HistoricalDataStartYear",
    "MODBUS.HistoricalDataStartMonth",
    "MODBUS.HistoricalDataStartDay",
    "MODBUS.HistoricalDataStartHour",
    "MODBUS.HistoricalDataStartMinute",
    "MODBUS.HistoricalDataStartSecond",
    "MODBUS.HistoricalDataCommand",
};
// Base for indexing RegisterOptions: a register's option sits at its number minus 49971, so 49981
// lands on index 10, the last entry. The table and these three numbers have to change together.
constexpr int FirstOptionRegister = 49971;
// load() replays saved values up to here only. It stops one short of the command register, so a
// saved command of 1 does not start a historical lookup at every load.
constexpr int LastReplayedRegister = 49980;
constexpr int CommandRegister = 49981;

// Highest slot a VKD card may sit in.
constexpr int LastCardSlot = 19;

constexpr int CommandHistoricalLookup = 230;
// handleMessage() turns records with this command away before their process sees them.
constexpr int CommandSerialTrafficEntries = 900;

// Copies the bit pattern instead of converting the number: 0x3F800000 gives 1.0, not 1065353216.
// Copying bytes avoids the undefined behaviour of reading an integer through a float pointer.
float floatOfBits(quint32 bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Blank or non-decimal text counts as 0. In a lookup, an unset month or day therefore becomes 0,
// which no calendar date accepts.
int optionNumber(const QString &text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    return ok ? value : 0;
}

} // namespace

// load() tries the files in this order. The names must match those of portFileName(), because
// restartProcess() finds a process by comparing the two strings.
QStringList MODBUSManager::portFileNames()
{
    return {QStringLiteral("modbus-port-serial0.xml"),   QStringLiteral("modbus-port-serial1.xml"),
            QStringLiteral("modbus-port-serial2.xml"),   QStringLiteral("modbus-port-serial3.xml"),
            QStringLiteral("modbus-port-serial4.xml"),   QStringLiteral("modbus-port-tcp.xml"),
            QStringLiteral("modbus-port-master-tcp.xml")};
}

// For example, 49975 is index 4, the start year. setOption() ignores an empty key, so the empty
// result for a foreign register stores nothing.
QString MODBUSManager::optionForRegister(int reg)
{
    if (reg < FirstOptionRegister || reg > CommandRegister)
        return QString();
    return QString::fromLatin1(RegisterOptions[reg - FirstOptionRegister]);
}

// Only the exact label "MODBUSMap" goes to the map's own target; every other label ends up with
// the manager's lines.
void MODBUSManager::DebugSink::log(const QString &label, const QString &text)
{
    DebugTextTarget *target =
        label == QLatin1String("MODBUSMap") ? m_manager.m_mapDebugTarget : m_manager.m_debugTarget;
    target->sendText(text.toLocal8Bit());
}

// Members are built in the order the class declares them: the sink, both debug targets, then the
// map. The map is handed the sink, so the targets behind it have to exist before the map does.
MODBUSManager::MODBUSManager(QObject *parent)
    : QObject(parent), m_debugSink(*this),
      m_debugTarget(new DebugTextTarget(QStringLiteral("MODBUSManager"))),
      m_mapDebugTarget(new DebugTextTarget(QStringLiteral("MODBUSMap"))), m_map(this, &m_debugSink)
{
    m_map.setFileName(mapFileName());
}

// m_map is destroyed only after this body has run, when both debug targets are gone. It is emptied
// here, while its lines can still reach them. The processes go first, because they hold a pointer
// to this manager.
MODBUSManager::~MODBUSManager()
{
    clearProcesses();
    m_map.clear();
    delete m_mapDebugTarget;
    delete m_debugTarget;
}

void MODBUSManager::log(const char *format, ...)
{
    va_list values;
    va_start(values, format);
    m_debugTarget->sendv(format, values);
    va_end(values);
}

// m_delayed holds the same pointers as m_processes, so it is only emptied and nothing is deleted
// twice. m_processes is emptied before the deletions, so code that reaches the manager meanwhile
// finds no process that is being destroyed.
void MODBUSManager::clearProcesses()
{
    m_delayed.clear();
    const QList<MODBUSProcess *> processes = m_processes;
    m_processes.clear();
    qDeleteAll(processes); // each closes its program
}

// Rebuilds everything in a fixed order: old processes and map out, map file in, one process per
// readable port file, then the saved option values. A mismatched element returns before anything
// is changed.
bool MODBUSManager::load(QXmlStreamReader &reader, const QString &elementName)
{
    if (!reader.isStartElement() || reader.name() != elementName)
        return false;
    log("Loading MODBUS Manager...");
    reader.skipCurrentElement();

    log("Loading MODBUS Manager stage 2...");
    clearProcesses();
    m_map.clear();
    m_map.setFileName(mapFileName());
    const QString configFolder = UnitPaths::machinePath(System::configDirectory());
    // The result is not needed here: the map was just cleared, so a map file that fails leaves it
    // empty and the ports are still set up.
    readMapFile();
    for (const QString &name : portFileNames()) {
        QFile portFile(configFolder + QLatin1Char('/') + name);
        // A port without a readable file gets no process. restartProcess() can make one later,
        // once the file is there.
        if (!portFile.open(QIODevice::ReadOnly))
            continue;
        addProcess(name, QString::fromUtf8(portFile.readAll()));
    }

    // Saved values take the same path as a client's write, so the units reach the map and the
    // mnemonics as well. This follows the reading of the map file. Blank options are skipped
    // rather than replayed as 0.
    for (int reg = FirstOptionRegister; reg <= LastReplayedRegister; ++reg) {
        const QString value = option(optionForRegister(reg));
        if (!value.isEmpty())
            handleMODBUSWrite(reg, optionNumber(value));
    }
    return true;
}

// Records file names only, not the contents of the map or the ports. load() needs the section's
// element but takes nothing from its children.
bool MODBUSManager::save(QXmlStreamWriter &writer, const QString &elementName) const
{
    writer.writeStartElement(elementName);
    writer.writeTextElement(QStringLiteral("map"), m_map.fileName());
    for (const MODBUSProcess *process : m_processes)
        writer.writeTextElement(QStringLiteral("port"), process->portFileName());
    writer.writeEndElement();
    return true;
}

// While launches are delayed, the process is only prepared and true says nothing yet about its
// start. Otherwise it is launched at once, and a failed one is deleted without ever entering
// m_processes. The handle number is used up either way, so it is not given out again.
bool MODBUSManager::addProcess(const QString &portFileName, const QString &text)
{
    auto *process = new MODBUSProcess(m_nextProcessHandle++, this);
    process->setPortFileName(portFileName);
    if (m_delayLaunches) {
        process->prepare(text);
        // The process is then in both lists; m_processes is the one through which it is deleted.
        m_delayed.append(process);
    } else if (!process->launch(text)) {
        delete process;
        return false;
    }
    m_processes.append(process);
    return true;
}

// Ends the delay for good: later calls of addProcess() launch at once, also those of a second
// load(). The waiting list is emptied before the launches, so calling this again starts nothing
// twice. A process whose launch fails here stays in m_processes.
void MODBUSManager::launchDelayedProcesses()
{
    m_delayLaunches = false;
    const QList<MODBUSProcess *> delayed = m_delayed;
    m_delayed.clear();
    for (MODBUSProcess *process : delayed)
        process->launch(process->configuration());
}

// Port 3 gives modbus-port-serial3.xml. The TCP master's number ends the serial range, so 0 to 4
// are serial and 5 is tested before them.
QString MODBUSManager::portFileName(int port)
{
    if (port == MODBUSProcess::PortTCP)
        return QStringLiteral("modbus-port-tcp.xml");
    if (port == TCPMasterPort)
        return QStringLiteral("modbus-port-master-tcp.xml");
    if (port >= 0 && port < TCPMasterPort)
        return QStringLiteral("modbus-port-serial%1.xml").arg(port);
    return QString();
}

// Works in stages: check the size, read, parse into a scratch map, drop misplaced registers, then
// swap. Every false return comes before the swap, so m_map still holds what it held on entry.
bool MODBUSManager::readMapFile()
{
    // Kept in a variable because the log calls below take a bare pointer into it.
    const QByteArray name = m_map.fileName().toLocal8Bit();
    QFile mapFile(UnitPaths::machinePath(System::configDirectory() + QLatin1Char('/') + m_map.fileName()));
    if (!mapFile.open(QIODevice::ReadOnly)) {
        log("map file %s not readable; the map stays", name.constData());
        return false;
    }
    // Checked before reading, so an oversized file never gets into memory. The limit is 8 * 1024 *
    // 1024, or 8388608 bytes.
    if (mapFile.size() > MaxMapFileBytes) {
        log("map file %s holds %lld bytes, more than %lld; not loaded; the map stays", name.constData(),
            qlonglong(mapFile.size()), qlonglong(MaxMapFileBytes));
        return false;
    }
    // Asks for one byte more than the limit. A file that grew after the size check then shows up
    // as too long instead of being cut off unnoticed, and memory use stays bounded.
    const QByteArray text = mapFile.read(MaxMapFileBytes + 1);
    if (text.size() > MaxMapFileBytes) {
        log("map file %s grew beyond %lld bytes; not loaded; the map stays", name.constData(),
            qlonglong(MaxMapFileBytes));
        return false;
    }
    // Parsed once, into a scratch map: a broken or oversized file leaves the served map as it is.
    MODBUSMap scratch(nullptr, &m_debugSink);
    QXmlStreamReader reader(text);
    reader.readNextStartElement();
    if (!scratch.load(reader, QStringLiteral("map"), MaxMapRegisters)) {
        log("map file %s not loaded; the map stays (broken, or more than %d registers)", name.constData(),
            MaxMapRegisters);
        return false;
    }
    // A number outside its class would be served at another register (the servers count
    // from the class's first register in 16 bits).
    for (MODBUSRegister *reg : QList<MODBUSRegister *>(scratch.allRegisters())) {
        // The loop walks a copy of the register list, so removing entries from the scratch map
        // does not disturb it.
        const QString problem = reg->classRangeProblem();
        if (problem.isEmpty())
            continue;
        log("%s Not served.", problem.toLocal8Bit().constData());
        // Taken out of the map before it is deleted, so the scratch map keeps no pointer to freed
        // memory.
        scratch.removeRegister(reg);
        delete reg;
    }
    // The only point where the served map changes.
    m_map.takeRegisters(scratch);
    return true;
}

bool MODBUSManager::reloadMap()
{
    if (!readMapFile())
        return false;
    log("map file %s reloaded: %d registers", m_map.fileName().toLocal8Bit().constData(),
        int(m_map.registers().size()));
    for (MODBUSProcess *process : std::as_const(m_processes)) {
        // Processes that are not active are passed over here, as are those that are not servers.
        if (MODBUSProcess::isServer(process->subType()) && process->active())
            sendRegisterDefinitions(process);
    }
    return true;
}

// Reads the map first for the TCP port, then restarts the processes made from the port's file, and
// makes a new process only when there was none.
bool MODBUSManager::restartProcess(int port)
{
    const QString fileName = portFileName(port);
    if (fileName.isEmpty())
        return false;
    // A map the unit cannot take is a failed restart: the served map and its server stay.
    if (port == MODBUSProcess::PortTCP && !reloadMap())
        return false;
    bool found = false;
    bool ok = true;
    // One failed restart makes the result false, but the remaining processes with this file are
    // still restarted.
    for (MODBUSProcess *process : std::as_const(m_processes)) {
        if (process->portFileName() != fileName)
            continue;
        found = true;
        if (!process->restart())
            ok = false;
    }
    if (found)
        return ok;
    // A port file written since start-up: its process is made now.
    QFile portFile(UnitPaths::machinePath(System::configDirectory() + QLatin1Char('/') + fileName));
    if (!portFile.open(QIODevice::ReadOnly)) {
        log("restart of port %d: no port file %s", port, fileName.toLocal8Bit().constData());
        return false;
    }
    // While launches are still delayed, this only prepares the process and returns true.
    return addProcess(fileName, QString::fromUtf8(portFile.readAll()));
}

// One TCP server with two processes of other positive kinds passes; two servers with one other do
// not. Kinds of zero or below count for neither side, and whether a process is active plays no
// part.
bool MODBUSManager::verifyValidSetup() const
{
    int servers = 0;
    int others = 0;
    for (const MODBUSProcess *process : m_processes) {
        if (process->subType() == MODBUSProcess::TCPServer)
            ++servers;
        else if (process->subType() > 0)
            ++others;
    }
    return servers >= 1 && others >= 2;
}

// The index is a position in m_processes and loses its meaning after a reload. A port of -1 is
// also the TCP server's number, so a caller has to recognise the end of the list by the result -2.
int MODBUSManager::getSubType(int index, int &port) const
{
    m_debugTarget->send("getSubType");
    if (index < 0 || index >= m_processes.size()) {
        port = -1;
        return -2;
    }
    const MODBUSProcess *process = m_processes.at(index);
    m_debugTarget->send("process index %d pid %d subType is %d", index, int(process->pid()),
                        process->subType());
    port = process->port();
    return process->subType();
}

// The first process with the port decides; a port without a process counts as disabled.
bool MODBUSManager::isPortEnabled(int port) const
{
    m_debugTarget->send("isPortEnabled");
    for (const MODBUSProcess *process : m_processes) {
        if (process->port() == port)
            return process->enabled();
    }
    return false;
}

int MODBUSManager::sendProcessMessage(int port, const Message &message)
{
    log("sendProcessMessage() port %d", port);
    for (MODBUSProcess *process : std::as_const(m_processes)) {
        if (process->port() == port) {
            // The result of the send is not passed on: 1 means that a process with this port was
            // found, not that the message arrived.
            process->sendProcessMessage(message);
            return 1;
        }
    }
    return 0;
}

void MODBUSManager::resetAllKeepalives()
{
    for (MODBUSProcess *process : std::as_const(m_processes))
        process->resetKeepalive();
}

namespace
{
// Adding, releasing and checking references all use this one test, so they address the same kinds
// of process.
bool monitorsTraffic(int subType)
{
    return subType == MODBUSProcess::SerialSlaveASCII || subType == MODBUSProcess::SerialSlaveRTU ||
           subType == MODBUSProcess::TCPServer || subType == MODBUSProcess::SerialMaster ||
           subType == MODBUSProcess::TCPMaster;
}
} // namespace

// Sends a 1 for one more listener. serialLogReleaseReference() sends a 0, and
// checkSerialLogReferences() sends a total, all under the same command.
void MODBUSManager::serialLogAddReference(int port)
{
    for (MODBUSProcess *process : std::as_const(m_processes)) {
        if (!process->active() || !monitorsTraffic(process->subType()))
            continue;
        // Besides an exact match, a port above 5 reaches the processes with a negative port. A
        // request for port 6 therefore goes to the TCP server at -1, while 5 still means the TCP
        // master.
        if (process->port() != port && !(port > 5 && process->port() < 0))
            continue;
        log("Acquiring bus monitoring reference for port %d", process->port());
        Message add;
        if (add.construct(CommandSerialLogReference, "c", 1))
            process->sendProcessMessage(add);
    }
}

void MODBUSManager::serialLogReleaseReference(int port)
{
    for (MODBUSProcess *process : std::as_const(m_processes)) {
        if (!process->active() || !monitorsTraffic(process->subType()))
            continue;
        // The same port rule as in serialLogAddReference(); the two have to agree, or a release
        // would go to another process than its add.
        if (process->port() != port && !(port > 5 && process->port() < 0))
            continue;
        log("Releasing bus monitoring reference for port %d", process->port());
        Message release;
        if (release.construct(CommandSerialLogReference, "c", 0))
            process->sendProcessMessage(release);
    }
}

// Sends the total number of listeners instead of a step up or down. runSlice() repeats this after
// each interval. Without a connection manager the counts stay zero, and that is what the processes
// are told.
void MODBUSManager::checkSerialLogReferences()
{
    int counts[7] = {};
    if (g_pSystem && g_pSystem->connectionManager())
        g_pSystem->connectionManager()->getSerialReferenceCounts(counts, 7);
    for (MODBUSProcess *process : std::as_const(m_processes)) {
        if (!process->active() || !monitorsTraffic(process->subType()))
            continue;
        // Entries 0 to 5 belong to the ports of the same number. Entry 6 collects negative ports
        // and ports above 6, which also keeps the index inside the array.
        const int index = process->port() < 0 || process->port() > 6 ? 6 : process->port();
        // The count travels in one signed byte as its complement.
        const int value = ~qBound(0, counts[index], 127);
        log("Checking bus monitoring references for port %d (refs %d)", process->port(), value);
        Message set;
        if (set.construct(CommandSerialLogReference, "c", value))
            process->sendProcessMessage(set);
    }
}

bool MODBUSManager::handleMessage(int pid, const PubSubMessage *record)
{
    if (!record || pid <= 0)
        return false;
    // The pid is looked up before the record is decoded. A stranger's record returns false
    // whatever it holds, while a malformed one from a known process is dropped and returns true,
    // as dealt with.
    bool known = false;
    for (const MODBUSProcess *process : std::as_const(m_processes))
        known = known || process->pid() == pid;
    if (!known)
        return false;
    Message message;
    // The length is compared with the header size first, because the subtraction below would
    // otherwise fall under zero.
    if (record->length < PubSubMessage::headerSize ||
        !message.construct(record->data(), record->length - PubSubMessage::headerSize)) {
        log("malformed record from port process %d dropped", pid);
        return true;
    }
    return handleMessage(pid, message);
}

bool MODBUSManager::handleMessage(int pid, const Message &message)
{
    MODBUSProcess *found = nullptr;
    for (MODBUSProcess *process : std::as_const(m_processes)) {
        if (process->pid() == pid) {
            found = process;
            break;
        }
    }
    if (!found)
        return false;
    // Left to the caller: the process exists, but it is not given the entries.
    if (message.command() == CommandSerialTrafficEntries)
        return false;
    if (!found->processMessage(message)) {
        log("found a process for our message, but it refused it!");
        return false;
    }
    return true;
}

// Picks the action by register range; the register's offset in its range gives the output line or
// relay. Output writes act on the cards at once, while the registers from 49971 on are also kept
// as options, which load() replays up to 49980.
void MODBUSManager::handleMODBUSWrite(int reg, int signedValue)
{
    const quint32 value = quint32(signedValue);
    log("handle write reg %d value %d", reg, signedValue);
    // Runs the action on every card of the given type in slots 1 to 19, so two such cards both
    // receive the write. The type test is what the static_cast in each action relies on.
    auto forEachCard = [](quint32 type, auto action) {
        if (!g_pSystem)
            return;
        for (int slot = 1; slot <= LastCardSlot; ++slot) {
            ExpansionCard *card = g_pSystem->cardInSlot(slot);
            if (card && card->type() == type)
                action(card);
        }
    };
    if (reg >= 46001 && reg <= 46050) {
        const int line = reg - 46001;
        forEachCard(CardType::VKDIO, [&](ExpansionCard *card) {
            static_cast<VKDIOCard *>(card)->setOutputMA(line, float(value) / 1000.0f);
        });
    } else if (reg >= 46051 && reg <= 46100) {
        const int line = reg - 46051;
        // Spreads the 16-bit range over a 4-20 mA loop: 0 gives 4 mA, 65535 gives 20 mA, and 32768
        // about 12 mA.
        const float milliamps = float(value) * 16.0f / 65535.0f + 4.0f;
        forEachCard(CardType::VKDIO, [&](ExpansionCard *card) {
            static_cast<VKDIOCard *>(card)->setOutputMA(line, milliamps);
        });
    } else if (reg >= 46101 && reg <= 46200) {
        const int line = (reg - 46101) / 2;
        forEachCard(CardType::VKDIO, [&](ExpansionCard *card) {
            static_cast<VKDIOCard *>(card)->setOutputMA(line, floatOfBits(value));
        });
    } else if (reg >= 46201 && reg <= 46300) {
        // Paired like the range before it, but the float goes to setOutput() instead of being set
        // as milliamps.
        const int line = (reg - 46201) / 2;
        forEachCard(CardType::VKDIO, [&](ExpansionCard *card) {
            static_cast<VKDIOCard *>(card)->setOutput(line, floatOfBits(value));
        });
    } else if (reg >= 46301 && reg <= 46302) {
        const int relay = reg - 46301;
        forEachCard(CardType::VKDRelay, [&](ExpansionCard *card) {
            log("setting relay %d to %s (%d)", relay, value != 0 ? "ON" : "OFF", signedValue);
            static_cast<VKDRelay_Card *>(card)->setRelayValue(relay, value != 0);
        });
    } else if (reg == 49971) {
        m_map.setHistoricalDataUnits(this, MODBUSMap::Pressure, signedValue);
        // The mnemonic takes only the low 16 bits, so -1 appears there as 65535. The map and the
        // option get the signed value.
        setMnemonic(QStringLiteral("HDPressureUnits"), int(quint16(value)));
        setOption(optionForRegister(reg), QString::number(signedValue));
    } else if (reg == 49972) {
        m_map.setHistoricalDataUnits(this, MODBUSMap::Temperature, signedValue);
        setMnemonic(QStringLiteral("HDTempUnits"), int(quint16(value)));
        setOption(optionForRegister(reg), QString::number(signedValue));
    } else if (reg >= 49973 && reg <= 49980) {
        // Only stored. launchHistoricalDataLookup() reads these options back, so a client has to
        // write them before the command register.
        setOption(optionForRegister(reg), QString::number(signedValue));
    } else if (reg == CommandRegister) {
        setOption(optionForRegister(reg), QString::number(signedValue));
        // Other values are stored but start nothing.
        if (signedValue == 1)
            launchHistoricalDataLookup();
    } else {
        log("TODO TODO TODO");
    }
}

void MODBUSManager::sendRegisterDefinitions(MODBUSProcess *process)
{
    if (!process)
        return;
    log("Sending MODBUS register definitions to process %d", int(process->pid()));
    process->restartDefinitions();
}

// Packs the value as little-endian bytes whose length depends on the type: four for 32-bit types,
// the text's width for strings, two for the rest.
bool MODBUSManager::buildRegisterValueMessage(const MODBUSRegister &reg, Message &message)
{
    QByteArray block;
    switch (reg.type) {
    case MODBUSRegister::Int32:
    case MODBUSRegister::Float32: {
        char bytes[4];
        // A float of 1.0, held as 0x3F800000, travels as 00 00 80 3F.
        qToLittleEndian(reg.valueWord, bytes);
        block = QByteArray(bytes, 4);
        break;
    }
    case MODBUSRegister::Text: {
        // Widths are kept within the map's range: a text value may bring any width.
        const int width =
            qBound(MODBUSRegister::MinStringWidth, reg.stringWidth(), MODBUSRegister::MaxStringWidth);
        // Longer text is cut and shorter text filled with zeros. The last byte is then always set
        // to zero, so one character less than the width survives: were the width 4, "ABCDE" would
        // become A, B, C and a zero.
        block = reg.stringValue.toLatin1().left(width);
        block.append(QByteArray(width - int(block.size()), '\0'));
        block[width - 1] = '\0';
        break;
    }
    default: {
        char bytes[2];
        qToLittleEndian(quint16(reg.valueWord), bytes);
        block = QByteArray(bytes, 2);
        break;
    }
    }
    // The count travels in a 16-bit field, so anything outside 1 to 65535 is refused rather than
    // wrapped.
    const int count = reg.registerCount();
    if (count < 1 || count > 0xFFFF)
        return false;
    return message.construct(CommandSetRegisterValues, "cssB", reg.regClass, reg.start, count, block);
}

// Builds the message once and sends the same one to each active server. A register that cannot be
// packed is logged and reaches none of them.
void MODBUSManager::sendRegisterValue(MODBUSRegister *reg)
{
    if (!reg)
        return;
    Message message;
    if (!buildRegisterValueMessage(*reg, message)) {
        log("register %s (%d..%d) cannot be sent", reg->name.toLocal8Bit().constData(), reg->start, reg->end);
        return;
    }
    for (MODBUSProcess *process : std::as_const(m_processes)) {
        // Relies on the order of the kinds in MODBUSProcess: a kind placed between these two would
        // receive the register feed too.
        if (process->active() && process->subType() >= MODBUSProcess::SerialSlaveASCII &&
            process->subType() <= MODBUSProcess::TCPServer)
            process->sendProcessMessage(message);
    }
}

// Gives 0.0 when there is no mnemonic manager to ask.
float MODBUSManager::mnemonicValueAsFloat(const QString &mnemonic) const
{
    if (!g_pSystem || !g_pSystem->mnemonicManager())
        return 0.0f;
    return g_pSystem->mnemonicManager()->mnemonicValueAsFloat(mnemonic);
}

void MODBUSManager::mnemonicChanged(const QString &mnemonic, float value)
{
    m_map.mnemonicChanged(mnemonic, value);
}

void MODBUSManager::mnemonicChanged(const QString &mnemonic, int value)
{
    m_map.mnemonicChanged(mnemonic, qint32(value));
}

void MODBUSManager::mnemonicChanged(const QString &mnemonic, const QString &value, int width)
{
    m_map.mnemonicChanged(mnemonic, value, width);
}

// Only queues; runSlice() does the recomputing. Repeated updates of one register are all kept and
// applied in order, so the latest value wins.
void MODBUSManager::addPendingUpdate(const QString &registerID, float value)
{
    m_pendingUpdates.append({registerID, value});
}

void MODBUSManager::setMnemonic(const QString &name, int value)
{
    if (g_pSystem && g_pSystem->mnemonicManager())
        g_pSystem->mnemonicManager()->setMnemonicValue(name, value);
}

void MODBUSManager::setOption(const QString &key, const QString &value)
{
    if (g_pSystem && !key.isEmpty())
        g_pSystem->setOption(key, value);
}

QString MODBUSManager::option(const QString &key) const
{
    return g_pSystem ? g_pSystem->option(key) : QString();
}

void MODBUSManager::handleHistoricalData(qint32 gauge, qint32 dataType, qint32 units, int count,
                                         const float *values)
{
    m_map.addHistoricalData(this, gauge, dataType, units, count, values);
}

// Publishes what the finished lookup delivered. HDCommand is set to 1 last, so the other values
// are in place by the time it changes; the next lookup sets it back to 0.
void MODBUSManager::handleHistoricalDataComplete(qint32 dataType, qint32 units, quint32 start)
{
    // The start counts seconds in UTC, so 86400 is midnight one day after the Unix epoch.
    const QDateTime when = QDateTime::fromSecsSinceEpoch(qint64(start), Qt::UTC);
    setMnemonic(QStringLiteral("HDDataType"), dataType);
    setMnemonic(QStringLiteral("HDUnits"), units);
    setMnemonic(QStringLiteral("HDStartYear"), when.date().year());
    setMnemonic(QStringLiteral("HDStartMonth"), when.date().month());
    setMnemonic(QStringLiteral("HDStartDay"), when.date().day());
    setMnemonic(QStringLiteral("HDStartHour"), when.time().hour());
    setMnemonic(QStringLiteral("HDStartMinute"), when.time().minute());
    setMnemonic(QStringLiteral("HDStartSecond"), when.time().second());
    setMnemonic(QStringLiteral("HDCommand"), 1);
}

// Clears the results of the previous lookup, builds a start time from the saved options, and sends
// the request only if that time exists.
void MODBUSManager::launchHistoricalDataLookup()
{
    // The same nine names that handleHistoricalDataComplete() fills. They are cleared before the
    // start time is checked, so a rejected lookup leaves them at 0 instead of showing older
    // results.
    static const char *const Cleared[] = {"HDDataType",    "HDUnits",       "HDStartYear",
                                          "HDStartMonth",  "HDStartDay",    "HDStartHour",
                                          "HDStartMinute", "HDStartSecond", "HDCommand"};
    for (const char *name : Cleared)
        setMnemonic(QString::fromLatin1(name), 0);
    auto number = [this](int reg) { return optionNumber(option(optionForRegister(reg))); };
    // Padding with zeros is needed for the fixed-width patterns used in parsing: month 3 has to
    // become "03" to match MM.
    const QString date = QStringLiteral("%1-%2-%3")
                             .arg(number(49975), 4, 10, QLatin1Char('0'))
                             .arg(number(49976), 2, 10, QLatin1Char('0'))
                             .arg(number(49977), 2, 10, QLatin1Char('0'));
    const QString time = QStringLiteral("%1:%2:%3")
                             .arg(number(49978), 2, 10, QLatin1Char('0'))
                             .arg(number(49979), 2, 10, QLatin1Char('0'))
                             .arg(number(49980), 2, 10, QLatin1Char('0'));
    const QDateTime start(QDate::fromString(date, QStringLiteral("yyyy-MM-dd")),
                          QTime::fromString(time, QStringLiteral("hh:mm:ss")), Qt::UTC);
    // Options that were never set give month 0 and day 0, and end here too.
    if (!start.isValid()) {
        // Nothing goes to the storage process for a start that is no time.
        log("LAUNCH HISTORICAL DATA LOOKUP : TIMESTAMP NOT VALID! (%s %s)", date.toLatin1().constData(),
            time.toLatin1().constData());
        return;
    }
    log("LAUNCH HISTORICAL DATA LOOKUP : VALID TIMESTAMP %s %s", date.toLatin1().constData(),
        time.toLatin1().constData());
    if (!g_pSystem)
        return;
    Message request;
    // The fields are the job, data type, units, start date, start time and gauge list, in that
    // order.
    if (!request.construct(CommandHistoricalLookup, "SiiSSS", g_pSystem->job().toLatin1(), number(49973),
                           number(49974), date.toLatin1(), time.toLatin1(),
                           g_pSystem->buildGaugeList().toLatin1())) {
        log("historical data request does not fit in one message");
        return;
    }
    g_pSystem->sendTokenMessage(QStringLiteral("StorageManager.to"), request);
}

// Runs the processes, then a few queued recomputations, then the monitoring refresh when it is
// due.
void MODBUSManager::runSlice()
{
    for (MODBUSProcess *process : std::as_const(m_processes))
        process->runSlice();
    // The limit of five keeps a long queue from filling one slice; the rest waits for the next.
    // Each entry is taken out before it is applied, so an update queued meanwhile lines up behind
    // the others.
    for (int i = 0; i < PendingUpdatesPerSlice && !m_pendingUpdates.isEmpty(); ++i) {
        const MnemonicUpdate update = m_pendingUpdates.takeFirst();
        m_map.applyPendingUpdate(update.registerID, update.value);
    }
    const quint32 now = System::getCurrentSliceSystemTicks();
    // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFF00 to 0x00001400
    // is 0x1500, or 5376 ms, which is past the 5000 ms wait.
    if (quint32(now - m_lastSerialLogCheck) > SerialLogCheckMs) {
        m_lastSerialLogCheck = now;
        checkSerialLogReferences();
    }
}
