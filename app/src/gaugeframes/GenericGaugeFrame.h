// A generic gauge's frame: the reading and the device's raw words (0 when it gives none).
#pragma once

#include "GaugeFrame.h"

class GenericGaugeFrame : public GaugeFrame
{
public:
    GenericGaugeFrame() { GenericGaugeFrame::clear(); }
    GenericGaugeFrame(const GenericGaugeFrame &other) : GaugeFrame(other)
    {
        GenericGaugeFrame::copyFrom(other);
    }
    GenericGaugeFrame &operator=(const GenericGaugeFrame &other)
    {
        if (this != &other)
            copyFrom(other);
        return *this;
    }
    void clear() override
    {
        GaugeFrame::clear();
        rawPressure = 0;
        rawTemperature = 0;
    }
    // The base part, then the raw words when the source is a generic frame (else 0).
    void copyFrom(const GaugeFrame &other) override
    {
        GaugeFrame::copyFrom(other);
        const auto *generic = dynamic_cast<const GenericGaugeFrame *>(&other);
        rawPressure = generic ? generic->rawPressure : 0;
        rawTemperature = generic ? generic->rawTemperature : 0;
    }

    quint32 rawPressure = 0;
    quint32 rawTemperature = 0;
};
