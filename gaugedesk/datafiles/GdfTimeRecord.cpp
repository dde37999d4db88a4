/*
 * Moves a running clock by one time record: an absolute time replaces it, a signed step is added.
 * A time record too short to decode still returns true and leaves the clock alone.
 */
#include "GdfTimeRecord.h"

bool GdfTimeRecord::apply(const char *record, int length, qint64 &clock)
{
    if (!record || length < 1)
        return false;
    const auto byte = [record](int i) { return quint32(quint8(record[i])); };
    switch (quint8(record[0])) {
    case 1:
        if (length >= 5) {
            clock = qint64(byte(1) | byte(2) << 8 | byte(3) << 16 | byte(4) << 24);
        } else if (length == 4) {
            // Only the low 24 bits are stored, so the candidate nearest the current clock wins:
            // with the clock at 0x01FFFFFF, low bits 0x000005 give 0x02000005, not 0x01000005.
            const qint64 low = qint64(byte(1) | byte(2) << 8 | byte(3) << 16);
            constexpr qint64 span = qint64(1) << 24;
            qint64 t = (clock & ~(span - 1)) | low;
            if (t - clock > span / 2)
                t -= span;
            else if (clock - t > span / 2)
                t += span;
            clock = t < 0 ? low : t;
        }
        return true;
    case 2:
        if (length >= 2)
            clock += qint8(record[1]);
        return true;
    case 3:
        if (length >= 3)
            clock += qint16(quint16(byte(1) | byte(2) << 8));
        return true;
    default:
        return false;
    }
}
