/*
 * Decodes one time record and moves the caller's running time by it. The signed overload does the
 * decoding, and the unsigned ones pass through it and cast back. Records must arrive in stream
 * order, since steps and 3-byte times build on the previous value.
 */
#include "DataFileTime.h"

#include "DataFileRecord.h"

bool DataFileTime::apply(const char *record, int length, qint64 &time)
{
    if (!record || length < 1)
        return false;
    const auto byte = [record](int i) { return quint32(quint8(record[i])); };
    switch (quint8(record[0])) {
    case DataFileRecord::AbsoluteTime:
        if (length >= 5) {
            time = qint64(byte(1) | byte(2) << 8 | byte(3) << 16 | byte(4) << 24);
        } else if (length == 4) {
            const qint64 low = qint64(byte(1) | byte(2) << 8 | byte(3) << 16);
            constexpr qint64 span = qint64(1) << 24;
            // With time 0x01FFFFF0 and low bits 0x000010, t starts at 0x01000010, more than half a
            // span behind, so one span is added and gives 0x02000010.
            qint64 t = (time & ~(span - 1)) | low;
            if (t - time > span / 2)
                t -= span;
            else if (time - t > span / 2)
                t += span;
            // Near zero the nearest match can be negative; the low bits then stand alone.
            time = t < 0 ? low : t;
        }
        return true;
    case DataFileRecord::TimeStep8:
        if (length >= 2)
            time += qint8(record[1]);
        return true;
    case DataFileRecord::TimeStep16:
        if (length >= 3)
            time += qint16(quint16(byte(1) | byte(2) << 8));
        return true;
    default:
        return false;
    }
}

bool DataFileTime::apply(const char *record, int length, quint32 &time)
{
    qint64 t = time;
    const bool isTime = apply(record, length, t);
    time = quint32(t);
    return isTime;
}

bool DataFileTime::apply(const char *record, int length, quint64 &time)
{
    qint64 t = qint64(time);
    const bool isTime = apply(record, length, t);
    time = quint64(t);
    return isTime;
}
