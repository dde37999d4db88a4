// One command to an HXR gauge and its encoding into the samples the card plays onto the
// line: MODBUS RTU bytes in a two-tone bit code (a 1 is one on-off cycle per bit cell, a 0
// two), played at 4800 samples per second.
#pragma once

#include "gauges/GaugeCommand.h"

#include <QByteArray>

class LogSink;

class HXRCommand : public GaugeCommand
{
public:
    // Samples per bit cell; the card plays this many per bit at 4800 samples per second.
    static constexpr int SamplesPerBit = 4;
    // Bit cells of 1 before the first byte.
    static constexpr int PreambleBits = 17;
    // Most data bytes a command carries.
    static constexpr int MaximumDataLength = 126;
    // Output counts per volt of signal level.
    static constexpr double CountsPerVolt = 68.25;

    HXRCommand(Gauge *gauge, const QString &type, int subType, LogSink *log = nullptr);

    QString type() const override { return _type; }
    int subType() const { return _subType; }

    bool isSpecial() const { return _special; }
    quint8 functionCode() const { return _functionCode; }
    const unsigned char *data() const { return reinterpret_cast<const unsigned char *>(_data.constData()); }
    int dataLength() const { return _data.size(); }
    void setupSpecialCommand(quint8 functionCode, const unsigned char *bytes, int length);

    // Each writes little-endian sample words at out and returns the bytes written.
    static int addBit(double signalLevel, unsigned char *out, bool bit);
    static int addByte(double signalLevel, unsigned char *out, quint8 byte);
    // The standard poll for the sub type (or the special command once set up).
    int buildCommand(double signalLevel, unsigned char *out, quint8 address) const;
    // The general form; data longer than MaximumDataLength is refused (0 bytes written).
    int buildCommand(double signalLevel, unsigned char *out, quint8 address, quint8 functionCode,
                     const unsigned char *data, int dataLength) const;
    // Bytes a command with that many data bytes needs.
    static int commandBytes(int dataLength)
    {
        return 4 * (1 + PreambleBits * SamplesPerBit + 40 * (dataLength + 4) + 4);
    }

private:
    QString _type;
    int _subType;
    bool _special = false;
    quint8 _functionCode = 0;
    QByteArray _data;
    LogSink *_log;
};
