// One Zenith gauge reply: the six floats and five bytes it carries, its CRC and status.
#pragma once

#include "GaugeFrame.h"

class ZenithFrame : public GaugeFrame
{
public:
    // Good, temperature flagged by the variance test, bad CRC.
    enum Status : quint8 { StatusGood = 0, StatusCorrectedTemperature = 100, StatusBadCRC = 201 };
    // Positions of the raw floats.
    enum RawValue { P1 = 0, T1, P2, T2, VX, VY, RawValueCount };
    static constexpr int RawByteCount = 5;

    ZenithFrame() { ZenithFrame::clear(); }
    ZenithFrame(const ZenithFrame &other) : GaugeFrame(other) { ZenithFrame::copyFrom(other); }
    ZenithFrame &operator=(const ZenithFrame &other);

    void clear() override;
    // Copies the base part and, when other is a Zenith frame, its own fields.
    void copyFrom(const GaugeFrame &other) override;

    float raw[RawValueCount] = {};
    // U0, U1..U4.
    quint8 rawBytes[RawByteCount] = {};
    quint16 crc = 0;
    quint8 status = 0;
};
