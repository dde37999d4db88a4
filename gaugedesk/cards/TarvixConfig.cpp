// The sensor hub's configuration block and its field texts.
#include "TarvixConfig.h"

#include <QtCore/QtGlobal>

#include <cmath>

namespace TarvixConfig
{
namespace
{
// The port word packs the serial choices: bits 0-2 are the baud code, the rest single flags. 0x35,
// for example, is baud code 5 with ParityOn and EvenParity set, so even parity, one stop bit,
// RS485.
constexpr quint16 BaudBits = 0x07, TwoStopBits = 0x08, ParityOn = 0x10, EvenParity = 0x20, Rs232 = 0x80;
} // namespace

// A value whose two bytes do not both lie in the block reads as 0, so decode() takes a short or
// empty block without reading past its end.
quint16 field(const QByteArray &block, int offset)
{
    if (offset < 0 || offset + 1 >= block.size())
        return 0;
    // The quint8 casts matter where char is signed: without them a low byte such as 0xF7 would
    // spread its sign over the high byte.
    return quint16(quint8(block[offset]) | quint8(block[offset + 1]) << 8);
}

void setField(QByteArray &block, int offset, quint16 value)
{
    // Zero padding up to BlockBytes makes room for both writes. The offset itself is a
    // precondition: it must be one of the Offset values.
    if (block.size() < BlockBytes)
        block.append(QByteArray(BlockBytes - block.size(), '\0'));
    block[offset] = char(value & 0xFF);
    block[offset + 1] = char(value >> 8);
}

int clampedNumber(const QString &text, int lo, int hi)
{
    bool ok = false;
    // Parsing in 64 bits lets a number beyond int's range still clamp: 99999999999999 gives hi.
    // Text that is no number counts as 0 and is clamped too, so an address field falls back to 1.
    const qlonglong value = text.trimmed().toLongLong(&ok);
    if (!ok)
        return qBound(lo, 0, hi);
    return int(qBound(qlonglong(lo), value, qlonglong(hi)));
}

quint16 offsetTenths(const QString &text)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return 0;
    // 12.34 gives 123.4 + 0.5, cut to 123. Clamping while the value is still a double keeps the
    // conversion to quint16 in range.
    const double tenths = std::trunc(value * 10.0 + 0.5);
    return quint16(qBound(0.0, tenths, 65535.0));
}

QString offsetText(quint16 tenths)
{
    return QString::number(tenths / 10.0, 'f', 1);
}

int baudIndexOf(quint16 portBits)
{
    const int code = portBits & BaudBits;
    return code == 7 ? NoBaudEntry : code;
}

int parityIndexOf(quint16 portBits)
{
    if (!(portBits & ParityOn))
        return 0;
    return (portBits & EvenParity) ? 1 : 2;
}

int stopBitsIndexOf(quint16 portBits)
{
    return (portBits & TwoStopBits) ? 1 : 0;
}

int portModeOf(quint16 portBits)
{
    return (portBits & Rs232) ? 1 : 0;
}

quint16 portBits(const Settings &settings, quint16 storedBits)
{
    // Bits 0-2 of storedBits carry over only when baudIndex is outside 0..6; the flags are rebuilt
    // from the choices.
    quint16 bits = settings.baudIndex >= 0 && settings.baudIndex <= 6 ? quint16(settings.baudIndex)
                                                                      : quint16(storedBits & BaudBits);
    if (settings.parityIndex != 0) {
        bits |= ParityOn;
        if (settings.parityIndex == 1)
            bits |= EvenParity;
    }
    if (settings.stopBitsIndex != 0)
        bits |= TwoStopBits;
    if (settings.portMode == 1)
        bits |= Rs232;
    return bits;
}

Settings decode(const QByteArray &block)
{
    Settings s;
    s.slaveAddress = QString::number(field(block, SlaveAddress));
    s.secondsPerSample = QString::number(field(block, SecondsPerSample));
    s.gsmId = QString::number(field(block, GsmId));
    s.flowUnits = QString::number(field(block, FlowUnits));
    s.absoluteOffset = offsetText(field(block, AbsoluteOffset));
    // Any non-zero stored value shows as choice 1, and encode() then writes it back as 1.
    s.pressureUnits = field(block, PressureUnits) ? 1 : 0;
    s.pressureMode = field(block, PressureMode) ? 1 : 0;
    s.temperatureUnits = field(block, TemperatureUnits) ? 1 : 0;
    const quint16 port = field(block, PortConfiguration);
    s.portMode = portModeOf(port);
    s.baudIndex = baudIndexOf(port);
    s.parityIndex = parityIndexOf(port);
    s.stopBitsIndex = stopBitsIndexOf(port);
    return s;
}

QByteArray encode(const Settings &settings, const QByteArray &stored)
{
    // The block is built afresh from zeros; stored supplies just the port word, for a baud code
    // without an entry.
    QByteArray block(BlockBytes, '\0');
    setField(block, SlaveAddress, quint16(clampedNumber(settings.slaveAddress, 1, 247)));
    setField(block, PortConfiguration, portBits(settings, field(stored, PortConfiguration)));
    setField(block, SecondsPerSample, quint16(clampedNumber(settings.secondsPerSample, 0, 255)));
    setField(block, PushValue, PushValueWritten);
    setField(block, GsmId, quint16(clampedNumber(settings.gsmId, 0, 65535)));
    setField(block, PressureUnits, quint16(settings.pressureUnits));
    setField(block, AbsoluteOffset, offsetTenths(settings.absoluteOffset));
    setField(block, PressureMode, quint16(settings.pressureMode));
    setField(block, TemperatureUnits, quint16(settings.temperatureUnits));
    setField(block, FlowUnits, quint16(clampedNumber(settings.flowUnits, 0, 65535)));
    return block;
}
} // namespace TarvixConfig
