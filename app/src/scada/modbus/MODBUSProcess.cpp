// Port files to argument vectors, the launch of port programs, the register definition
// walk and the routing of the programs' records to their cards.
#include "MODBUSProcess.h"

#include "MODBUSManager.h"
#include "MODBUSMap.h"
#include "MODBUSMaster.h"
#include "System.h"
#include "cards/CardClasses.h"

#include "DebugText.h"
#include "Message.h"
#include "UnitPaths.h"

#include <QFile>
#include <QXmlStreamReader>
#include <QtEndian>

#include <cstdlib>

namespace
{

// The "type" texts that name a program, compared ignoring case, in this order.
struct NamedType {
    // Compared against the element's whole text, which is not trimmed first.
    const char *text;
    int subType;
    const char *program;
};
// Read in both directions: parsePortFile goes from text to kind and program, programForSubType
// from kind back to program. Each kind stands here once, so the way back is unambiguous. The
// serial slave kinds have no entry, and both functions fall back to SerialSlaveProgram for them.
const NamedType NamedTypes[] = {
    {"TCP", MODBUSProcess::TCPServer, "netresponder"},
    {"sondereader", MODBUSProcess::ZirUduPoller, "sondereader"},
    {"Tarvix", MODBUSProcess::SensorHub, "tarvix"},
    {"streamrelay", MODBUSProcess::SerialStreamer, "streamrelay"},
    {"vkd-relay", MODBUSProcess::VKDRelayDriver, "relaydriver"},
    {"witsfeeder-l0", MODBUSProcess::WITSFeed, "witsfeeder"},
    {"linepoller", MODBUSProcess::SerialMaster, "linepoller"},
    {"netpoller", MODBUSProcess::TCPMaster, "netpoller"},
    {"voltsampler", MODBUSProcess::DGHPoller, "voltsampler"},
    {"chargewatch", MODBUSProcess::MorningstarPoller, "chargewatch"},
};
const char *const SerialSlaveProgram = "lineresponder";

// Text that is not a whole decimal number gives 0, the same as a real 0, so an "enabled" element
// holding "yes" or nothing counts as disabled. Surrounding blanks are ignored.
int readNumber(const QString &text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    return ok ? value : 0;
}

// Environment entries a port program inherits from scada when they are set.
const char *const PassedEnvironment[] = {"SCADA_ROOT", "TOPICSVC_SOCKET", "MODBUS_TCP_PORT"};

} // namespace

// Arguments follow the order of the elements in the file, each a short prefix joined to its value:
// type RTU, port 2 and baud 9600 give "lineresponder mr d2 b9600". Elements with unknown names are
// skipped, and the name of the root element is not checked.
MODBUSProcess::PortArguments MODBUSProcess::parsePortFile(const QString &configuration)
{
    PortArguments result;
    // The program word has to be there from the start: a named type replaces words[0], and a file
    // without a "type" element keeps this one.
    result.words << QString::fromLatin1(SerialSlaveProgram);
    QXmlStreamReader reader(configuration);
    if (!reader.readNextStartElement()) {
        result.readable = false;
        return result;
    }
    // readElementText leaves the reader at the element's end, so each pass moves on to the next
    // sibling below the root.
    while (reader.readNextStartElement()) {
        const QString element = reader.name().toString();
        const QString text = reader.readElementText(QXmlStreamReader::SkipChildElements);
        if (reader.hasError())
            break;
        QString argument;
        if (element == QLatin1String("enabled")) {
            result.hasEnabled = true;
            // Parsing stops here, so elements after a 0 are never read: if "type" and "port" come
            // later, the result still holds NotLaunched and PortNotConfigured.
            if (readNumber(text) == 0) {
                result.disabled = true;
                return result;
            }
        } else if (element == QLatin1String("type")) {
            const NamedType *named = nullptr;
            for (const NamedType &entry : NamedTypes) {
                if (text.compare(QLatin1String(entry.text), Qt::CaseInsensitive) == 0) {
                    named = &entry;
                    break;
                }
            }
            // A named type changes the program word and adds no argument. The ASCII test below is
            // case-sensitive, unlike the table, and whatever else the text says, even nothing,
            // selects RTU.
            if (named) {
                result.subType = named->subType;
                result.words[0] = QString::fromLatin1(named->program);
            } else if (text == QLatin1String("ASCII")) {
                result.subType = SerialSlaveASCII;
                argument = QStringLiteral("ma");
            } else {
                result.subType = SerialSlaveRTU;
                argument = QStringLiteral("mr");
            }
        } else if (element == QLatin1String("port")) {
            result.port = readNumber(text);
            argument = QStringLiteral("d%1").arg(result.port);
        } else if (element == QLatin1String("port-type")) {
            argument = text.startsWith(QLatin1String("RS485"), Qt::CaseInsensitive) ? QStringLiteral("M1")
                                                                                    : QStringLiteral("M0");
        } else if (element == QLatin1String("rs485")) {
            // The 4 is the argument's prefix, not part of the value: an element holding 1 gives
            // "41".
            argument = QStringLiteral("4%1").arg(readNumber(text));
        } else if (element == QLatin1String("baud")) {
            argument = QStringLiteral("b%1").arg(readNumber(text));
        } else if (element == QLatin1String("parity")) {
            argument = QStringLiteral("p%1").arg(text);
        } else if (element == QLatin1String("endian-mode")) {
            argument = QStringLiteral("e%1").arg(readNumber(text));
        } else if (element == QLatin1String("slave-address")) {
            argument = QStringLiteral("a%1").arg(readNumber(text));
        } else if (element == QLatin1String("slave-id")) {
            argument = QStringLiteral("s%1").arg(readNumber(text));
        } else if (element == QLatin1String("stop-bits")) {
            argument = QStringLiteral("x%1").arg(readNumber(text));
        }
        // The list size includes the program word, so the test lets in exactly MaxArguments
        // arguments after it and drops the rest. An empty argument means the element adds no word.
        if (!argument.isEmpty() && result.words.size() <= MaxArguments)
            result.words << QString::fromLatin1(argument.toLatin1());
    }
    // Covers both the break above and a loop that ended because the XML went wrong between
    // elements; a partly read file must not start a program.
    if (reader.hasError()) {
        result.readable = false;
        return result;
    }
    // Turns the missing port into one that counts as startable. Any other kind without a port
    // keeps PortNotConfigured and is not started.
    if (result.port == PortNotConfigured && result.subType == TCPServer)
        result.port = PortTCP;
    // relaydriver reads "a" and "b" as relay start commands: a baud rate or slave address
    // would switch a relay at every start, so those arguments stay out of its command line.
    if (result.subType == VKDRelayDriver) {
        // Runs after the whole file is read because "type" may follow "baud" or "slave-address".
        // Going from the back keeps the indexes still to be visited valid after a removal, and
        // stopping at 1 spares the program word.
        for (int i = int(result.words.size()) - 1; i >= 1; --i) {
            if (result.words.at(i).startsWith(QLatin1Char('a')) ||
                result.words.at(i).startsWith(QLatin1Char('b')))
                result.words.removeAt(i);
        }
    }
    return result;
}

QString MODBUSProcess::programForSubType(int subType)
{
    for (const NamedType &entry : NamedTypes) {
        if (entry.subType == subType)
            return QString::fromLatin1(entry.program);
    }
    return QString::fromLatin1(SerialSlaveProgram);
}

// The handle's process starts with no program; launch or prepare fills in kind and port. The debug
// target belongs to this object.
MODBUSProcess::MODBUSProcess(int handle, MODBUSManager *manager)
    : ExternalProcess(handle, true, 0, manager), m_manager(manager),
      m_debugTarget(new DebugTextTarget(QStringLiteral("MODBUSProcess")))
{
}

MODBUSProcess::~MODBUSProcess()
{
    // Closes here, while this class's own members still exist, rather than leaving it to the base
    // class.
    close();
    delete m_debugTarget;
}

// Unlike launch, this takes the port even from a file that may not be started, and leaves the
// pending flags and the definition walk alone.
void MODBUSProcess::prepare(const QString &configuration)
{
    setConfiguration(configuration);
    const PortArguments arguments = parsePortFile(configuration);
    m_subType = arguments.subType;
    m_port = arguments.port;
}

// Parses the stored text on each call, so it follows the latest configuration. An empty or
// unreadable one counts as not enabled. A missing port is not looked at, so true does not mean
// that launch will start a program.
bool MODBUSProcess::enabled() const
{
    if (configuration().isEmpty())
        return false;
    const PortArguments arguments = parsePortFile(configuration());
    return arguments.readable && !arguments.disabled;
}

// Rereads the port file so that edits on disk take effect. With no file name, or a file that
// cannot be opened or is empty, the configuration already held is launched again.
bool MODBUSProcess::restart()
{
    close();
    const QString path =
        UnitPaths::machinePath(System::configDirectory() + QLatin1Char('/') + m_portFileName);
    QFile file(path);
    QString text = configuration();
    if (!m_portFileName.isEmpty() && file.open(QIODevice::ReadOnly)) {
        m_debugTarget->send("reloading configuration file %s", path.toLocal8Bit().constData());
        const QString read = QString::fromUtf8(file.readAll());
        if (!read.isEmpty())
            text = read;
    } else {
        m_debugTarget->send("FAILED to load configuration file %s", path.toLocal8Bit().constData());
    }
    return launch(text);
}

// The program does not inherit the parent's environment (addParentEnvironment is false), so
// whatever it needs from there must be listed here. Unset and empty entries are left out.
void MODBUSProcess::addEnvironmentVariables(QStringList &environment) const
{
    environment << QStringLiteral("LD_LIBRARY_PATH=/usr/local/lib");
    for (const char *name : PassedEnvironment) {
        const QByteArray value = qgetenv(name);
        if (!value.isEmpty())
            environment << QString::fromLatin1(name) + QLatin1Char('=') + QString::fromLocal8Bit(value);
    }
}

bool MODBUSProcess::launch(const QString &configuration)
{
    // These resets come before the checks, so a launch that starts nothing leaves no port from the
    // previous run. The two flags make the new program's first keepalive answer trigger its
    // definitions and, for a master, its slave list.
    m_port = PortNotConfigured;
    m_definitionsPending = true;
    m_slaveListPending = true;
    setConfiguration(configuration);
    resetKeepalive();
    const PortArguments arguments = parsePortFile(configuration);
    m_subType = arguments.subType;
    if (!arguments.readable) {
        m_debugTarget->send("port file %s is not readable XML; nothing started",
                            m_portFileName.toLocal8Bit().constData());
        return true;
    }
    if (arguments.disabled)
        return true;
    // Set only once the file is known to be readable and enabled; routeToCard works out the card's
    // slot from it.
    m_port = arguments.port;
    if (m_port == PortNotConfigured)
        return true;
    const QString program = arguments.words.value(0);
    m_debugTarget->send("launching MODBUS process for port %d : %s", m_port,
                        program.toLocal8Bit().constData());
    // The words are the argument vector itself: no command line is checked.
    const bool started = launchWords(QString(), arguments.words);
    if (!started) {
        m_debugTarget->send("launch of MODBUS process for port %d : %s FAILED", m_port,
                            program.toLocal8Bit().constData());
        m_debugTarget->send("fork() errno %d", launchErrno());
        return false;
    }
    m_debugTarget->send("launched MODBUS process for port %d : %s", m_port,
                        program.toLocal8Bit().constData());
    m_debugTarget->send("fork() launched pid %d", int(pid()));
    return true;
}

// INT32_MIN is the lowest possible key, so the next lowerBound lands on the first register
// whatever its number.
void MODBUSProcess::restartDefinitions()
{
    m_definitionPosition = qint64(INT32_MIN);
}

// Only servers are fed the map; for the other kinds a restarted walk stays where it is.
void MODBUSProcess::runSlice()
{
    ExternalProcess::runSlice();
    if (!isServer(m_subType))
        return;
    sendDefinitionBatches();
}

// The walk is remembered as a key, not an iterator, so the map may change between slices. One
// slice sends at most 5 batches of 10: a map of 120 registers takes three slices of 50, 50 and 20.
void MODBUSProcess::sendDefinitionBatches()
{
    // While the program is not active the position stays put, and the walk goes on from there
    // later.
    if (!sendingDefinitions() || !active())
        return;
    const MODBUSMap::RegisterIndex &registers = m_manager->map().registers();
    for (int batch = 0; batch < BatchesPerSlice && sendingDefinitions(); ++batch) {
        QByteArray records;
        int count = 0;
        int firstClass = 0;
        int firstStart = 0;
        // If the register at the stored key has gone, this continues with the next higher one.
        auto it = registers.lowerBound(qint32(m_definitionPosition));
        for (; it != registers.end() && count < DefinitionsPerBatch; ++it) {
            const MODBUSRegister *reg = it.value();
            // Four 32-bit fields make 16 bytes per register, 160 for a full batch. The last field
            // is the value, except for a text register, which sends its register count instead.
            const qint32 fields[4] = {reg->regClass, reg->start, reg->type,
                                      reg->type == MODBUSRegister::Text ? reg->registerCount()
                                                                        : reg->intval()};
            for (qint32 field : fields) {
                char bytes[4];
                // Fixes the byte order of the record whatever the host's own order is.
                qToLittleEndian(field, bytes);
                records.append(bytes, 4);
            }
            if (count == 0) {
                firstClass = reg->regClass;
                firstStart = reg->start;
            }
            ++count;
        }
        // The end mark is one above the largest qint32 key, so it cannot collide with a register;
        // that is why the position is 64 bits wide.
        m_definitionPosition = it == registers.end() ? qint64(INT32_MAX) + 1 : qint64(it.key());
        // Reached with an empty map, or when no register is left at or after the stored key. The
        // position is already past the end, so no empty command goes out.
        if (count == 0)
            break;
        m_debugTarget->send("Sending %d MODBUS register definitions starting at %d:%d", count, firstClass,
                            firstStart);
        Message definitions;
        if (definitions.construct(12, "cB", count, records))
            sendProcessMessage(definitions);
    }
}

// The base class sees each message first. Command 0, the keepalive answer, ends here; the others
// go to the card.
bool MODBUSProcess::processMessage(const Message &message)
{
    ExternalProcess::processMessage(message);
    if (message.command() == 0) {
        if (m_definitionsPending) {
            m_definitionsPending = false;
            m_manager->sendRegisterDefinitions(this);
        }
        // A master asks for its slaves once, at start-up, before it answers a keepalive; a
        // request it sent before its messages were listened to is lost, and its first answer
        // stands in for it.
        if (m_slaveListPending && (m_subType == SerialMaster || m_subType == TCPMaster)) {
            // Cleared first, so later keepalive answers do not ask again. The request built below
            // takes the same route as one from the program, and the card cannot tell them apart.
            m_slaveListPending = false;
            m_debugTarget->send("no slave list asked for before the first keepalive answer: sending it");
            Message request;
            if (request.construct(MODBUSMaster::RequestSlaveList, ""))
                routeToCard(request);
        }
        return true;
    }
    // The program asked by itself, so the next keepalive answer must not add a second request.
    if (message.command() == MODBUSMaster::RequestSlaveList)
        m_slaveListPending = false;
    return routeToCard(message);
}

// True means the message was dealt with, even if no fitting card was found and it was dropped.
// Port 2 leads to slot 10.
bool MODBUSProcess::routeToCard(const Message &message)
{
    // The TCP master's card has a slot of its own.
    const int slot = m_subType == TCPMaster ? TCPMasterSlot : m_port + 8;
    ExpansionCard *card = g_pSystem ? g_pSystem->cardInSlot(slot) : nullptr;
    switch (m_subType) {
    case SensorHub:
        // The slot may hold a different kind of card. The type must be checked before the
        // static_cast, which does not check it; the cases below do the same.
        if (card && card->type() != CardType::Tarvix)
            card = nullptr;
        m_debugTarget->send("process Tarvix message, card = %p", static_cast<void *>(card));
        if (card)
            static_cast<TarvixCard *>(card)->handleModbusMessage(message);
        return true;
    case DGHPoller:
        if (card && card->type() != CardType::DGH_D5251)
            card = nullptr;
        m_debugTarget->send("process DGH D5251 message, card = %p", static_cast<void *>(card));
        if (card)
            static_cast<DGH_D5251_Card *>(card)->handleModbusMessage(message);
        return true;
    case MorningstarPoller:
        if (card && card->type() != CardType::MorningstarRD1)
            card = nullptr;
        m_debugTarget->send("process Morningstar_RD1 message, card = %p", static_cast<void *>(card));
        if (card)
            static_cast<MorningstarRD1Card *>(card)->handleModbusMessage(message);
        return true;
    case VKDRelayDriver:
        if (card && card->type() != CardType::VKDRelay)
            card = nullptr;
        m_debugTarget->send("process VKD relay message, card = %p", static_cast<void *>(card));
        if (card)
            static_cast<VKDRelay_Card *>(card)->handleModbusMessage(message);
        return true;
    case SerialMaster:
    case TCPMaster:
        if (card && card->type() != CardType::MODBUSMaster)
            card = nullptr;
        m_debugTarget->send("process MODBUS master message, card = %p", static_cast<void *>(card));
        if (card)
            static_cast<MODBUSMaster *>(card)->handleModbusMessage(message);
        return true;
    case SerialStreamer:
    case WITSFeed:
        m_debugTarget->send("message %d from a feed process dropped", message.command());
        return true;
    // The servers and ZirUduPoller have no card to receive their records, so the caller is told
    // the message was not handled.
    default:
        return false;
    }
}
