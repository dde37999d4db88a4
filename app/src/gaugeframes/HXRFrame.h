// One HXR gauge answer: a gauge frame with the raw words and protocol bytes it came in,
// and the line protocol's CRC and word-swap helpers.
#pragma once

#include "GaugeFrame.h"

class HXRFrame : public GaugeFrame
{
public:
    // Frame status: good, temperature flagged by the history check, bad CRC, altered in test mode.
    enum Status : quint8 {
        StatusGood = 0,
        StatusCorrectedTemperature = 100,
        StatusBadCRC = 201,
        StatusTestAltered = 202
    };

    HXRFrame() { HXRFrame::clear(); }
    HXRFrame(const HXRFrame &other) : GaugeFrame(other) { HXRFrame::copyFrom(other); }
    HXRFrame &operator=(const HXRFrame &other);

    void clear() override;
    // Copies the base part and, when other is an HXR frame, its own fields.
    void copyFrom(const GaugeFrame &other) override;

    // CRC-16/MODBUS (reflected 0xA001, start 0xFFFF, no final XOR) of length bytes.
    static quint16 calcCRC(const unsigned char *bytes, quint8 length);
    // Copies 16-bit words with their two bytes exchanged; length is even.
    static void swapCopy(unsigned char *destination, const unsigned char *source, int length);
    // The big-endian 32-bit word at bytes.
    static quint32 readBigEndian32(const unsigned char *bytes);

    quint8 _slaveAddress = 0;
    quint8 _functionCode = 0;
    quint32 _rawTemperature = 0;
    quint32 _rawPressure = 0;
    quint16 _crc = 0;
    quint8 _status = 0;
};
