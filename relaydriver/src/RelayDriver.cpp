// relaydriver: readings, thresholds, settings, value requests and status lines.
#include "RelayDriver.h"

#include "PubSubInterface.h"
#include "PubSubMessage.h"

#include <QtEndian>

#include <cerrno>
#include <sched.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace
{

SerialUnitProcess::Features relayDriverFeatures()
{
    SerialUnitProcess::Features features;
    features.baudRate = 9600;
    features.parity = 0;
    features.stopBits = 1;
    features.portNumber = 1;
    features.rs485Letter = false;
    return features;
}

// Its first character is where takeSerialBytes() picks up a line in the stream, and its length of
// five is assumed by the size test there; change them together.
const char *const StatusPrefix = "VKDRA";

} // namespace

RelayDriver::RelayDriver(Clock &clock)
    : SerialUnitProcess(ProcessProfile::forProgram(QStringLiteral("relaydriver")), relayDriverFeatures(),
                        clock)
{
    m_settings[0].index = 0;
    m_settings[1].index = 1;
}

// The second letter picks the relay and its case the state: "cA" and "ca" switch relay 0 on and
// off, "cB" and "cb" relay 1. Commands carry no separator, so several can be joined in one write.
QByteArray RelayDriver::relayCommand(int relay, bool on)
{
    if (relay == 0)
        return on ? QByteArrayLiteral("cA") : QByteArrayLiteral("ca");
    return on ? QByteArrayLiteral("cB") : QByteArrayLiteral("cb");
}

bool RelayDriver::parseArgument(char letter, const QString &value)
{
    switch (letter) {
    case 'd':
    case 'C':
        return SerialUnitProcess::parseArgument(letter, value);
    case 'a':
    // Start commands are only collected here and go out once the port is open. A value beginning
    // with "0" means off and anything else on, so a=1 followed by b=0 builds "cAcb". A third one
    // is accepted but adds nothing.
    case 'b':
        // Start commands; at most two are used.
        if (m_startCount < 2) {
            const bool on = !value.startsWith(QLatin1Char('0'));
            m_startCommands += relayCommand(letter == 'a' ? 0 : 1, on);
            ++m_startCount;
        }
        return true;
    default:
        return true; // line settings are fixed; scada's other letters are ignored
    }
}

bool RelayDriver::openDevices()
{
    // The base class goes first, because the start commands need its port; if it fails, nothing is
    // sent.
    if (!SerialUnitProcess::openDevices())
        return false;
    // The token may still be unknown at this point; takeRecord() then asks for it again.
    if (PubSubInterface *bus = pubSubInterface())
        m_floatToken = bus->findToken(QStringLiteral("MnemonicChanged.float"));
    if (!m_startCommands.isEmpty()) {
        log("Sending command: [%s]", m_startCommands.constData());
        sendData(m_startCommands);
    }
    // Asks for the settings of both relays, with -1 in the slot byte. The replies arrive later in
    // processMessage(); until then both relays keep source type 0 and no reading switches them.
    for (int relay = 0; relay < 2; ++relay) {
        Message request;
        if (request.construct(MESSAGE_VKD_RELAY_GET_SETTINGS, "cc", -1, relay))
            sendMessage(request);
    }
    return true;
}

// Writes the bytes and blocks the caller until the card has had time to act. Besides the
// transmission itself, a two-byte command sleeps 1250 + (2 * 575 + 4000) + 50000 = 56400
// microseconds, during which no readings or messages are handled.
void RelayDriver::sendData(const QByteArray &bytes)
{
    const int fd = port().fd();
    usleep(1250);
    // Drops input that has arrived but has not been read, so status bytes from before the command
    // are not taken for its result.
    tcflush(fd, TCIFLUSH);
    sched_yield();
    int written = 0;
    // A write may take only part of the bytes, so the loop goes on from where it stopped. An
    // interrupted write is repeated; any other failure or a zero count ends the loop.
    while (written < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        written += int(count);
    }
    // Waits until the bytes have left the port, so that the pauses below count from the end of the
    // transmission.
    tcdrain(fd);
    usleep(useconds_t(bytes.size() * 575 + 4000));
    usleep(50000);
}

// Serves both the answer to a value request, where firstByte repeats the slot of the request, and
// the unasked report after a threshold switch, where it is 2.
void RelayDriver::sendValue(int firstByte, int relay, float value, int state)
{
    Message message;
    if (message.construct(MESSAGE_VKD_RELAY_GET_VALUE, "ccfc", firstByte, relay, value, state))
        sendMessage(message);
}

// Returns true for every record under the float token, even a malformed one, so the caller sees it
// as taken; other records are left with false.
bool RelayDriver::takeRecord(const PubSubMessage &record)
{
    PubSubInterface *bus = pubSubInterface();
    if (m_floatToken < 0 && bus)
        m_floatToken = bus->findToken(QStringLiteral("MnemonicChanged.float"));
    if (record.tokenID != m_floatToken || m_floatToken < 0)
        return false;
    const int length = record.dataLength();
    // The record is a name followed by a four-byte float without a separator. Lengths 5 to 68
    // leave a name of 1 to 64 characters.
    if (length < 5 || length > 64 + 4)
        return true; // not a reading: dropped
    const QString name = QString::fromLatin1(record.data(), length - 4);
    const float value = qFromLittleEndian<float>(reinterpret_cast<const uchar *>(record.data()) + length - 4);
    handleReading(name, value);
    return true;
}

// Both relays are checked because they may follow the same gauge. Between the thresholds a relay
// keeps its state: with on above 2500 and off below 900, 2600 switches on, 1500 changes nothing
// and 800 switches off.
void RelayDriver::handleReading(const QString &name, float value)
{
    for (int relay = 0; relay < 2; ++relay) {
        const RelaySettings &s = m_settings[relay];
        if (s.sourceType != 1 && s.sourceType != 2)
            continue;
        // The stored gauge index counts from 0 and the mnemonic from 1, so index 2 with source
        // type 1 is "G3P" and with source type 2 "G3T".
        const QString source = QString::fromLatin1(s.sourceType == 1 ? "G%1P" : "G%1T").arg(s.gaugeIndex + 1);
        if (source != name)
            continue;
        const QByteArray sourceName = source.toLatin1();
        // Thresholds are evaluated only when the value differs from the last one stored for this
        // relay.
        if (value == m_currentSourceValue[relay]) {
            log("Got source mnemonic %s = %f (unchanged)", sourceName.constData(), double(value));
            continue;
        }
        m_currentSourceValue[relay] = value;
        // Both comparisons are strict, so a value equal to the threshold does not meet it. Type 0
        // matches neither side and never fires. If both conditions hold, on wins, because it is
        // tested first.
        const bool onMet = (s.onType == 1 && value > s.onValue) || (s.onType == 2 && value < s.onValue);
        const bool offMet = (s.offType == 1 && value > s.offValue) || (s.offType == 2 && value < s.offValue);
        if (onMet) {
            log("Relay %d on threshold satisfied: %s %s %f", relay, sourceName.constData(),
                s.onType == 1 ? ">" : "<", double(value));
            // m_relays holds what the card last reported, not what was last commanded. Until a
            // status line confirms the switch, each further changed reading beyond the threshold
            // sends the command again.
            if (m_relays[relay] == 0) {
                log("Relay %d is now being set to ON", relay + 1);
                sendData(relayCommand(relay, true));
                sendValue(2, relay, value, 1);
            }
        } else if (offMet) {
            log("Relay %d off threshold satisfied: %s %s %f", relay, sourceName.constData(),
                s.offType == 1 ? ">" : "<", double(value));
            if (m_relays[relay] != 0) {
                log("Relay %d is now being set to OFF", relay + 1);
                sendData(relayCommand(relay, false));
                sendValue(2, relay, value, 0);
            }
        } else {
            log("Got source mnemonic %s = %f", sourceName.constData(), double(value));
        }
    }
}

bool RelayDriver::processMessage(Message &message)
{
    switch (message.command()) {
    case MESSAGE_VKD_RELAY_GET_SETTINGS: {
        // The format is compared before any parameter is read, since the reads below rely on these
        // types and positions.
        if (qstrcmp(message.formatString(), "cccscfcfc") != 0) {
            log("BAD MESSAGE_VKD_RELAY_GET_SETTINGS!");
            return false;
        }
        // Read as unsigned, so a negative byte such as -1 becomes 255 and is refused by the same
        // test as 2.
        const int relay = quint8(message.parameterAsInt8(1));
        if (relay > 1) {
            log("BAD MESSAGE_VKD_RELAY_GET_SETTINGS index!");
            return false;
        }
        RelaySettings &s = m_settings[relay];
        s.sourceType = message.parameterAsInt8(2);
        s.gaugeIndex = message.parameterAsInt16(3);
        s.onType = message.parameterAsInt8(4);
        s.onValue = message.parameterAsFloat(5);
        s.offType = message.parameterAsInt8(6);
        s.offValue = message.parameterAsFloat(7);
        s.manualValue = message.parameterAsInt8(8) != 0 ? 1 : 0;
        log("Got relay settings for relay %d: source %d, gauge %d, on %d %f, off %d %f, manual %d", relay + 1,
            s.sourceType, s.gaugeIndex, s.onType, double(s.onValue), s.offType, double(s.offValue),
            s.manualValue);
        // A manual relay is commanded at once, whatever state the card last reported. A relay that
        // follows a gauge waits for its next changed reading.
        if (s.sourceType == 0) {
            log("Setting VKD relay %d %s", relay + 1, s.manualValue ? "ON" : "OFF");
            sendData(relayCommand(relay, s.manualValue != 0));
        }
        return true;
    }
    case MESSAGE_VKD_RELAY_GET_VALUE: {
        if (qstrcmp(message.formatString(), "cc") != 0) {
            log("BAD MESSAGE_VKD_RELAY_GET_VALUE!");
            return false;
        }
        const int relay = quint8(message.parameterAsInt8(1));
        if (relay > 1) {
            log("BAD MESSAGE_VKD_RELAY_GET_VALUE index!");
            return false;
        }
        sendValue(message.parameterAsInt8(0), relay, m_currentSourceValue[relay], m_relays[relay]);
        return true;
    }
    default:
        return SerialUnitProcess::processMessage(message);
    }
}

void RelayDriver::runOwnWork()
{
    processSerial();
}

// Reads only what is already waiting, so the call does not stall the work loop. The count is also
// limited to the room left in m_line, which keeps it within the buffer; the rest stays in the port
// for the next call.
void RelayDriver::processSerial()
{
    const int fd = port().fd();
    int waiting = 0;
    if (fd < 0 || ioctl(fd, FIONREAD, &waiting) != 0 || waiting <= 0)
        return;
    char buffer[LineBytes];
    const int room = LineBytes - int(m_line.size());
    if (room <= 0) {
        m_line.clear();
        return;
    }
    const ssize_t count = ::read(fd, buffer, size_t(qMin(room, waiting)));
    if (count > 0)
        takeSerialBytes(QByteArray(buffer, int(count)));
}

// Assembles status lines from pieces of any size and takes the relay states from a complete one.
// An unfinished line stays in m_line for the next call.
void RelayDriver::takeSerialBytes(const QByteArray &bytes)
{
    m_line += bytes;
    for (;;) {
        // Garbage before the prefix's first character is dropped.
        const int start = int(m_line.indexOf(StatusPrefix[0]));
        if (start < 0) {
            m_line.clear();
            return;
        }
        m_line.remove(0, start);
        // The five characters of the prefix and at least one more are needed before the line can
        // be judged.
        if (m_line.size() <= 5)
            return;
        if (!m_line.startsWith(StatusPrefix)) {
            m_line.clear();
            return;
        }
        const int feed = int(m_line.indexOf('\n'));
        if (feed < 0) {
            // A full line without a line feed is dropped and reading goes on.
            if (m_line.size() >= LineBytes) {
                log("status line of %d characters without line feed dropped", int(m_line.size()));
                m_line.clear();
            }
            return;
        }
        // For "VKDRAa1b0" with carriage return and line feed, the feed is at 10, the return is cut
        // off, and the states become 1 and 0.
        QByteArray line = m_line.left(feed);
        if (line.endsWith('\r'))
            line.chop(1);
        int states[2] = {0, 0};
        // The prefix is upper case and cannot match. A letter needs a character after it to count,
        // and a relay the line does not mention is taken as off.
        for (int i = 0; i + 1 < line.size(); ++i) {
            if (line.at(i) == 'a')
                states[0] = line.at(i + 1) != '0';
            else if (line.at(i) == 'b')
                states[1] = line.at(i + 1) != '0';
        }
        m_relays[0] = states[0];
        m_relays[1] = states[1];
        log("VKD i:%d/%d, relay0 %s, relay1 %s, line: [%s]", feed, int(m_line.size()),
            states[0] ? "ON" : "OFF", states[1] ? "ON" : "OFF", line.constData());
        m_line.clear();
        return;
    }
}
