// Reading the values of a downloaded data file by time range: its fields as the explorer names
// them, the value types of the record-type header, and the walk over the records of a range
// from the time-index entry before it. Used by the data-file fragment and by the frame worker,
// each with a DataFile of its own.
#pragma once

#include "DEIndexRecord.h"

#include "DataFile.h"
#include "DataFileRecord.h"
#include "GdfTimeRecord.h"

#include <QtCore/QString>
#include <QtCore/QVector>
#include <QtCore/QtEndian>

#include <array>
#include <atomic>

struct DEDataFileField {
    QString mnemonic;
    quint8 recordType = 0;
    quint8 width = 0;
    quint16 offset = 0; // in a record buffer whose byte 0 is the type id
    quint8 valueType = 0;
    quint8 recordLength = 0; // of its record type, type byte included
};

namespace DEDataFileDecode
{

constexpr int ReadBufferSize = 65536;

inline bool isTimeRecord(int id)
{
    return id >= 1 && id <= 3;
}

// Bytes of one value of the type; 0 for a type that is no number.
constexpr int valueSize(quint8 valueType)
{
    switch (valueType) {
    case 0:
    case 1:
    case 6:
        return 4;
    case 2:
    case 3:
        return 2;
    case 4:
    case 5:
        return 1;
    default:
        return 0;
    }
}

inline float valueAt(const char *at, quint8 valueType)
{
    switch (valueType) {
    case 0:
        return float(qFromLittleEndian<qint32>(at));
    case 1:
        return float(qFromLittleEndian<quint32>(at));
    case 2:
        return float(qFromLittleEndian<qint16>(at));
    case 3:
        return float(qFromLittleEndian<quint16>(at));
    case 4:
        return float(qint8(*at));
    case 5:
        return float(quint8(*at));
    case 6:
        return qFromLittleEndian<float>(at);
    default:
        return 0.0f;
    }
}

// Calls onValue(time, value) for each value of the field in a record buffer of `length` bytes.
template <typename OnValue>
inline void forEachValue(const DEDataFileField &field, const char *record, int length, quint32 time,
                         OnValue onValue)
{
    const int size = valueSize(field.valueType);
    if (size == 0 || int(field.offset) + int(field.width) > length)
        return;
    const char *at = record + field.offset;
    const int count = field.width / size;
    for (int i = 0; i < count; ++i, at += size)
        onValue(time, valueAt(at, field.valueType));
}

// Positions an open file for a read from start: at the time-index entry before start, with
// clock set to its time. False when the file's last indexed time lies before start.
inline bool seekToRange(DataFile &file, const QVector<DETimeIndexEntry> &timeIndex, quint32 start,
                        qint64 &clock)
{
    clock = file.creationTime();
    if (timeIndex.isEmpty())
        return file.seekToFirstRecord();
    int at = 0;
    while (at < timeIndex.size() && timeIndex[at].time < start)
        ++at;
    if (at == timeIndex.size())
        return false;
    if (at > 0)
        --at;
    file.seekToOffset(timeIndex[at].offset);
    clock = timeIndex[at].time;
    return true;
}

// From the position seekToRange left, calls onRecord(id, buffer, length, time) for every data
// record of a wanted type whose time lies in [start, end]. Returns false when cancel was set
// meanwhile (checked every few thousand records).
template <typename OnRecord>
bool readRecords(DataFile &file, quint32 start, quint32 end, qint64 clock,
                 const std::array<bool, 256> &wanted, OnRecord onRecord,
                 const std::atomic<bool> *cancel = nullptr)
{
    bool inRange = quint32(clock) >= start && quint32(clock) <= end;
    DataFileRecord::Type id;
    bool whole = true;
    int sinceCheck = 0;
    file.lock(); // once for the whole read, not per record
    for (;;) {
        if (cancel && ++sinceCheck == 4096) {
            sinceCheck = 0;
            if (cancel->load(std::memory_order_relaxed)) {
                whole = false;
                break;
            }
        }
        // Each record where the file keeps it, valid until the next read.
        int read = 0;
        const char *record = file.viewRecordLocked(read, id);
        if (!record || read > ReadBufferSize)
            break;
        if (isTimeRecord(id)) {
            GdfTimeRecord::apply(record, read, clock);
            const quint32 now = quint32(clock);
            if (now >= start)
                inRange = true;
            if (inRange && now > end)
                break;
            continue;
        }
        if (inRange && wanted[quint8(id)])
            onRecord(quint8(id), record, read, quint32(clock));
    }
    file.unlock();
    return whole;
}

} // namespace DEDataFileDecode
