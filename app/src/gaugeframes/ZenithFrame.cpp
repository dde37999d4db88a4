// Zenith frames.
#include "ZenithFrame.h"

#include <algorithm>

// Clears and copies the floats, bytes, CRC and status of a Zenith reply on top of the GaugeFrame
// part. Assignment goes through copyFrom, as the copy constructor does, so a new member needs
// handling in clear and in both branches of copyFrom.
ZenithFrame &ZenithFrame::operator=(const ZenithFrame &other)
{
    if (this != &other)
        copyFrom(other);
    return *this;
}

void ZenithFrame::clear()
{
    GaugeFrame::clear();
    std::fill(std::begin(raw), std::end(raw), 0.0f);
    std::fill(std::begin(rawBytes), std::end(rawBytes), quint8(0));
    crc = 0;
    status = 0;
}

void ZenithFrame::copyFrom(const GaugeFrame &other)
{
    GaugeFrame::copyFrom(other);
    if (const auto *zenith = dynamic_cast<const ZenithFrame *>(&other)) {
        std::copy(std::begin(zenith->raw), std::end(zenith->raw), std::begin(raw));
        std::copy(std::begin(zenith->rawBytes), std::end(zenith->rawBytes), std::begin(rawBytes));
        crc = zenith->crc;
        status = zenith->status;
    } else {
        // A source of another frame kind must not leave the earlier reply's values in place.
        std::fill(std::begin(raw), std::end(raw), 0.0f);
        std::fill(std::begin(rawBytes), std::end(rawBytes), quint8(0));
        crc = 0;
        status = 0;
    }
}
