// Serial processes: port start-up and shut-down around the frame, commands 2, 3 and 901.
#include "SerialUnitProcess.h"

#include <cstdio>
#include <unistd.h>

// The port keeps a pointer to m_serialLog, so the log must stay declared before the port: it is
// then built first and destroyed last.
SerialUnitProcess::SerialUnitProcess(const ProcessProfile &profile, const Features &features, Clock &clock)
    : UnitProcess(profile, clock), m_features(features), m_serialLog(features.variant),
      m_port([this](const QByteArray &line) { log("%s", line.constData()); }, &m_serialLog),
      m_baudRate(features.baudRate), m_parity(features.parity), m_stopBits(features.stopBits),
      m_rs485(features.rs485)
{
    m_port.setPortNumber(features.portNumber);
    m_port.setPortTypeValue(features.portType);
    // With the older variant no counter hook is set, so the port-type write leaves the frame's
    // ignore count alone.
    if (features.variant == SerialLogVariant::Newer) {
        m_port.setIgnoreChildSignalCounter([this](int step) {
            if (step > 0)
                raiseChildSignalIgnore();
            else
                lowerChildSignalIgnore();
        });
    }
}

SerialUnitProcess::~SerialUnitProcess() = default;

// The frame calls this before it parses arguments and opens devices, so the log is set up before
// setCommSettings queues its first entry.
void SerialUnitProcess::prepare()
{
    m_serialLog.serialLogInit();
}

// True means the letter is taken, even when its value is unusable and the earlier setting stays:
// "bfast" keeps the default rate without a log line. False makes the frame log the argument as
// unknown.
bool SerialUnitProcess::parseArgument(char letter, const QString &value)
{
    bool ok = false;
    switch (letter) {
    case 'b': {
        const int baud = value.toInt(&ok);
        if (ok)
            m_baudRate = baud;
        return true;
    }
    case 'p':
        if (SerialParity::fromText(value) >= 0)
            m_parity = SerialParity::fromText(value);
        return true;
    case 'x':
        // Only the first character counts: "x2" gives 2, while "x1" and "x1.5" both give 1.
        if (!value.isEmpty())
            m_stopBits = value.startsWith(QLatin1Char('2')) ? 2 : 1;
        return true;
    case 'd': {
        const int number = value.toInt(&ok);
        // Negative numbers are accepted because they select USB adapters: "d-1" becomes ~(-1) = 0,
        // which is /dev/ttyUSB0.
        if (ok)
            m_port.setPortNumber(number);
        return true;
    }
    case 'M': {
        const int type = value.toInt(&ok);
        if (ok)
            m_port.setPortTypeValue(type);
        return true;
    }
    case '4': {
        if (!m_features.rs485Letter)
            return false;
        const int mode = value.toInt(&ok);
        if (ok)
            m_rs485 = mode;
        return true;
    }
    case 'C': {
        // An inherited descriptor the process must not keep.
        // The process's own descriptors (standard streams, the signal pipe, the bus) stay.
        const int descriptor = value.toInt(&ok);
        if (!ok || descriptor < 0)
            return true;
        // The signal pipe is already open when arguments are parsed, so without this check a "C"
        // argument could close it and the loop would lose its wake-up.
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

bool SerialUnitProcess::openDevices()
{
    // A negative type means neither the features nor "M" chose one. It must be settled before
    // openPort, which passes the type on to the driver: mode 0 gives 0, another mode gives 1.
    if (m_port.portType() < 0)
        m_port.setPortTypeValue(m_rs485 != 0 ? 1 : 0);
    if (!m_port.openPort()) {
        fputs("*** failed to open port.\n", stdout);
        fflush(stdout);
        return false;
    }
    // Saved before the new settings are applied; otherwise the restore at quit would bring back
    // this process's own settings.
    m_port.saveCommSettings();
    m_port.setCommSettings(m_baudRate, m_parity, 8, m_stopBits);
    if (m_features.rs485Letter) {
        // Modes 0 and 1 start with RTS low, another mode with RTS high.
        m_port.rts_enable(m_rs485 == 0 || m_rs485 == 1 ? 0 : 1);
        m_port.dtr_enable(1);
    }
    if (m_rs485 != 0)
        m_port.disableKernelRS485(m_rs485);
    return true;
}

// Runs before the pass handles its records, so an entry queued by a command goes out on the next
// pass.
void SerialUnitProcess::sendPendingOutput()
{
    sendSerialLogEntries();
}

void SerialUnitProcess::sendSerialLogEntries()
{
    m_serialLog.sendSerialLogEntries(
        m_port.portNumber(), clock().secondsSinceEpoch(),
        [this](const Message &record) { sendMessage(record); },
        [this](const QByteArray &line) { log("%s", line.constData()); });
}

// Reached only when a pass finds the quit flag set; a keepalive time-out or SIGINT ends the loop
// without it. The modem lines, the restore and the unwatch all need the descriptor, so closePort
// comes last.
void SerialUnitProcess::closeDevicesOnQuit()
{
    if (m_features.rs485Letter) {
        m_port.rts_enable(1);
        m_port.dtr_enable(0);
    }
    m_port.restoreCommSettings();
    unwatchDeviceFD(m_port.fd());
    m_port.closePort();
}

void SerialUnitProcess::cleanUp()
{
    m_serialLog.serialLogCleanup();
}

bool SerialUnitProcess::processMessage(Message &message)
{
    using namespace ExtProcProtocol;
    switch (message.command()) {
    case CommandSetSerialSettings:
        if (m_features.settingsCommands) {
            bool okBaud = false, okParity = false, okStop = false;
            const int baud = message.parameterAsInt32(0, &okBaud);
            const int parity = message.parameterAsInt8(1, &okParity);
            const int stopBits = message.parameterAsInt8(2, &okStop);
            // All three values must be readable before the port is touched, so a malformed command
            // changes nothing and gets no reply.
            if (!okBaud || !okParity || !okStop) {
                log("processMessage SET SERIAL SETTINGS : BAD FORMAT");
                return false;
            }
            Message reply;
            const int result = m_port.setCommSettings(baud, parity, 8, stopBits);
            if (reply.construct(CommandSetSerialSettings, SerialSettingsReplyFormat, qint8(result)))
                sendMessage(reply);
            return true;
        }
        break;
    case CommandGetSerialSettings:
        if (m_features.settingsCommands) {
            Message reply;
            if (reply.construct(CommandGetSerialSettings, SerialSettingsFormat,
                                qint32(m_port.currentBaudRate()), qint8(m_port.currentParity()),
                                qint8(m_port.currentStopBits())))
                sendMessage(reply);
            return true;
        }
        break;
    case CommandSerialLogReference:
        if (m_features.logReferences) {
            // The format is compared exactly because the value below is read without an ok flag.
            if (qstrcmp(message.formatString(), SerialLogReferenceFormat) != 0)
                return false;
            const int value = message.parameterAsInt8(0);
            log("port %d refs %d", m_port.portNumber(), value);
            // Positive adds a reference, zero releases one, and a negative value resets the counts
            // with its complement: -1 passes 0, -3 passes 2.
            if (value > 0)
                m_serialLog.serialLogAddReference();
            else if (value == 0)
                m_serialLog.serialLogReleaseReference();
            else
                m_serialLog.serialLogResetReferenceCounts(~value);
            return true;
        }
        break;
    default:
        break;
    }
    // Commands whose feature is off also end up here, so the frame logs them as unknown.
    return UnitProcess::processMessage(message);
}
