// HXR command encoding.
#include "HXRCommand.h"

#include "HXRFrame.h"
#include "LogSink.h"

namespace
{
void putSample(unsigned char *out, quint16 level)
{
    out[0] = static_cast<unsigned char>(level & 0xFF);
    out[1] = static_cast<unsigned char>(level >> 8);
    out[2] = 0;
    out[3] = 0;
}

// Adding a half before the cut to int rounds a level of zero or more to the nearest count: 2.0 V
// gives 136.5 + 0.5 = 137.
quint16 onLevel(double signalLevel)
{
    return static_cast<quint16>(static_cast<int>(signalLevel * HXRCommand::CountsPerVolt + 0.5));
}
} // namespace

HXRCommand::HXRCommand(Gauge *gauge, const QString &type, int subType, LogSink *log)
    : GaugeCommand(gauge), _type(type), _subType(subType), _log(log)
{
}

void HXRCommand::setupSpecialCommand(quint8 functionCode, const unsigned char *bytes, int length)
{
    _special = true;
    _functionCode = functionCode;
    // QByteArray would take a negative length as a request to measure up to the first zero byte,
    // so it becomes 0 here. A length above MaximumDataLength is stored as given and refused later
    // by buildCommand.
    _data = QByteArray(reinterpret_cast<const char *>(bytes), qMax(0, length));
}

int HXRCommand::addBit(double signalLevel, unsigned char *out, bool bit)
{
    // The outer samples are the same for both tones and the middle pair swaps: a 1 gives on, on,
    // 0, 0 and a 0 gives on, 0, on, 0.
    const quint16 on = onLevel(signalLevel);
    putSample(out, on);
    putSample(out + 4, bit ? on : 0);
    putSample(out + 8, bit ? 0 : on);
    putSample(out + 12, 0);
    return 16;
}

int HXRCommand::addByte(double signalLevel, unsigned char *out, quint8 byte)
{
    // Start bit 0, eight data bits lowest first, stop bit 1: ten bits of 16 bytes, so 160 bytes.
    int written = addBit(signalLevel, out, false);
    for (int i = 0; i < 8; ++i)
        written += addBit(signalLevel, out + written, (byte >> i) & 1);
    written += addBit(signalLevel, out + written, true);
    return written;
}

int HXRCommand::buildCommand(double signalLevel, unsigned char *out, quint8 address) const
{
    if (_special)
        return buildCommand(signalLevel, out, address, _functionCode, data(), dataLength());
    static const unsigned char standard[] = {0x00, 0x11, 0x00, 0x04};
    static const unsigned char vibration[] = {0x00, 0x15, 0x00, 0x02};
    return buildCommand(signalLevel, out, address, 3, _subType == 2 ? vibration : standard, 4);
}

int HXRCommand::buildCommand(double signalLevel, unsigned char *out, quint8 address, quint8 functionCode,
                             const unsigned char *data, int dataLength) const
{
    if (dataLength < 0 || dataLength > MaximumDataLength)
        return 0;
    int written = 0;
    // The caller's buffer must hold commandBytes(dataLength). Four data bytes need 4 + 17 * 16 + 8
    // * 160 + 16 = 1572 bytes.
    putSample(out, 0);
    written += 4;
    for (int i = 0; i < PreambleBits; ++i)
        written += addBit(signalLevel, out + written, true);
    // Address, function code and at most 126 data bytes fill this exactly; the length check above
    // keeps the copy inside it.
    unsigned char work[128];
    work[0] = address;
    work[1] = functionCode;
    for (int i = 0; i < dataLength; ++i)
        work[2 + i] = data[i];
    for (int i = 0; i < dataLength + 2; ++i)
        written += addByte(signalLevel, out + written, work[i]);
    const quint16 crc = HXRFrame::calcCRC(work, static_cast<quint8>(dataLength + 2));
    // MODBUS RTU sends the CRC low byte first, unlike its register values.
    written += addByte(signalLevel, out + written, static_cast<quint8>(crc & 0xFF));
    written += addByte(signalLevel, out + written, static_cast<quint8>(crc >> 8));
    for (int i = 0; i < 4; ++i) {
        putSample(out + written, 0);
        written += 4;
    }
    if (_log)
        _log->log(QStringLiteral("HXRCommand"),
                  QString::asprintf("buildCommand sa: %d fc: %d length: %d samples CRC: 0x%04X", address,
                                    functionCode, written / 4, crc));
    return written;
}
