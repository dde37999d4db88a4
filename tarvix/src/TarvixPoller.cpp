// tarvix: hub reads, the block conversion and the configuration write.
#include "TarvixPoller.h"

#include <cstring>
#include <utility>

namespace
{

// MODBUS allows at most 125 registers in one read, so the 192 are fetched as two halves of 96.
constexpr int HalfRegisters = 96;
constexpr int HalfAnswerBytes = 3 + HalfRegisters * 2 + 2; // address, function, count, data, CRC

SerialUnitProcess::Features tarvixFeatures()
{
    SerialUnitProcess::Features features;
    features.baudRate = 38400;
    features.parity = 0;
    features.stopBits = 1;
    features.portNumber = 4;
    features.portType = 1; // always RS-485
    features.rs485 = 1;
    return features;
}

} // namespace

// raw must hold at least 384 bytes, because the later steps index it directly up to byte 383. They
// read raw and not map, whose words are already swapped by then.
QByteArray tarvixConvertMap(const QByteArray &raw)
{
    QByteArray map = raw.left(TarvixPoller::MapBytes);
    map.resize(TarvixPoller::MapBytes);
    // Every word into host order first.
    for (int i = 0; i + 1 < map.size(); i += 2)
        std::swap(map[i], map[i + 1]);
    // The hub time stays as received.
    for (int i = 216; i < 224; ++i)
        map[i] = raw.at(i);
    for (int channel = 0; channel < 16; ++channel) {
        // Floats: each register swapped, the first register in the low half.
        for (int base : {152, 320}) {
            // Wire bytes 00 00 41 20 become 00 00 20 41, which a little-endian host reads as
            // 0x41200000, the float 10.0. The tables cover bytes 152-215 and 320-383.
            const int at = base + 4 * channel;
            map[at] = raw.at(at + 1);
            map[at + 1] = raw.at(at);
            map[at + 2] = raw.at(at + 3);
            map[at + 3] = raw.at(at + 2);
        }
        // Channel names: two bytes as received, then one word in host order.
        const int name = 38 + 4 * channel;
        // Only the first two of the four bytes are put back; the other two keep the swap from the
        // first loop. Channel 0 has bytes 38-41, channel 15 bytes 98-101.
        map[name] = raw.at(name);
        map[name + 1] = raw.at(name + 1);
    }
    return map;
}

TarvixPoller::TarvixPoller(Clock &clock)
    : SerialUnitProcess(ProcessProfile::forProgram(QStringLiteral("tarvix")), tarvixFeatures(), clock),
      m_rtu(*this, RtuPolicy::forVariant(RtuPolicy::Tarvix)), m_mapRaw(MapBytes, '\0'),
      m_mapLast(MapBytes, char(0xFF))
{
}

bool TarvixPoller::parseArgument(char letter, const QString &value)
{
    bool ok = false;
    switch (letter) {
    case 'a': {
        const int address = value.toInt(&ok);
        // Text that is no number leaves the address as it was, and the letter still counts as
        // handled.
        if (ok)
            m_slaveAddress = address;
        return true;
    }
    case 'e':
    case 'M': // the port type is always RS-485
    case 's':
        return true;
    default:
        return SerialUnitProcess::parseArgument(letter, value);
    }
}

bool TarvixPoller::openDevices()
{
    log("slaveAddress %d", m_slaveAddress);
    port().setPortTypeValue(1);
    // Forgets the last block, so the first one read after opening differs and is sent even if the
    // hub's values are unchanged.
    m_mapLast.fill(char(0xFF));
    return SerialUnitProcess::openDevices();
}

bool TarvixPoller::readTarvixHalf(unsigned char *buffer, int firstRegister)
{
    m_rtu.send_request(m_slaveAddress, 3, firstRegister, HalfRegisters);
    unsigned char answer[RtuMaxFrame];
    int length = 0;
    if (!m_rtu.read_response(answer, length, 0)) {
        log("tarvix: read data FAILED");
        return false;
    }
    // Only the full 3 + 192 + 2 = 197 bytes pass, so the copy below takes nothing that was not
    // received.
    if (length != HalfAnswerBytes) {
        log("tarvix: unexpected length %d (expected %d", length, HalfAnswerBytes);
        return false;
    }
    memcpy(buffer, answer + 3, HalfRegisters * 2);
    return true;
}

bool TarvixPoller::readTarvixData()
{
    // Fetched anew on each call: m_mapLast shares this buffer after the assignment below, and
    // data() detaches it before the reads write into it. A pointer kept from an earlier call could
    // overwrite m_mapLast as well.
    unsigned char *raw = reinterpret_cast<unsigned char *>(m_mapRaw.data());
    if (!readTarvixHalf(raw, 0) || !readTarvixHalf(raw + HalfRegisters * 2, HalfRegisters))
        return false;
    // Compared as received and over the whole block, so a change of the hub time alone is enough
    // to send it.
    if (m_mapRaw == m_mapLast)
        return true;
    m_mapLast = m_mapRaw;
    const QByteArray map = tarvixConvertMap(m_mapRaw);
    Message message;
    if (message.construct(TARVIX_MODBUS_MAP, "B", map))
        sendMessage(message);
    return true;
}

void TarvixPoller::setConfig(Message &message)
{
    int length = 0;
    const char *blob = message.parameterAsBLOB(0, &length);
    bool tagOk = false;
    const qint32 tag = message.parameterAsInt32(1, &tagOk);
    Message reply;
    // The tag is fetched before this check so that a refusal can still carry it, or 0 when there
    // is none.
    if (qstrcmp(message.formatString(), "Bi") != 0 || !blob || length != ConfigBytes) {
        log("bad blob length (%d != %d)", blob ? length : 0, ConfigBytes);
        if (reply.construct(TARVIX_SET_CONFIG, "ci", 0, tagOk ? tag : 0))
            sendMessage(reply);
        return;
    }
    unsigned char wire[ConfigBytes];
    for (int i = 0; i < ConfigBytes; i += 2)
        copy16(wire + i, reinterpret_cast<const unsigned char *>(blob) + i);
    log("writing Tarvix configuration [%s]", rtuHex(wire, ConfigBytes).constData());
    int result = 0;
    if (m_rtu.send_multi_write_request(m_slaveAddress, 2, ConfigBytes / 2, wire)) {
        unsigned char answer[RtuMaxFrame];
        int answerLength = 0;
        const bool ok = m_rtu.read_response(answer, answerLength, 200);
        if (!ok || answerLength <= 6) {
            log("TARVIX_SET_CONFIG read_response failed (len %d)", answerLength);
        } else {
            // The answer repeats first register and count, high byte first: 00 02 00 0A gives 2
            // and 10, ten registers for 20 bytes. A failed request or read leaves result at 0.
            const int first = (answer[2] << 8) | answer[3];
            const int count = (answer[4] << 8) | answer[5];
            result = first == 2 && count == ConfigBytes / 2 ? 1 : 0;
            log("TARVIX_SET_CONFIG success!  s=%d, c=%d", first, count);
        }
    }
    if (reply.construct(TARVIX_SET_CONFIG, "ci", result, tag))
        sendMessage(reply);
    // Registers 2 to 11 belong to the polled block, so this sends the new values without waiting
    // for the next round.
    if (result == 1)
        readTarvixData();
}

bool TarvixPoller::processMessage(Message &message)
{
    if (message.command() == TARVIX_SET_CONFIG) {
        setConfig(message);
        return true;
    }
    return SerialUnitProcess::processMessage(message);
}

void TarvixPoller::runOwnWork()
{
    readTarvixData();
}
