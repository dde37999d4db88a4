// Index records: writing and checked reading.
#include "DEIndexRecord.h"

#include <QtCore/QtEndian>

namespace
{

// Turns index records into little-endian bytes and back. A record is a head of fixed size, the
// name with a closing zero, its record-type entries unless it shares an earlier record's, and
// eight bytes per time entry. The position of the record types counts from the start of the image,
// not of the record, so a sharing record can be read only with the earlier ones in front of it.
// sizeFromHead() tells a reader how much to load, and read() then checks the whole record.
void putU32(char *at, quint32 value)
{
    qToLittleEndian<quint32>(value, at);
}
quint32 getU32(const char *at)
{
    return qFromLittleEndian<quint32>(at);
}

} // namespace

QByteArray DEIndexRecord::toBytes() const
{
    QByteArray out;
    appendTo(out);
    return out;
}

qint64 DEIndexRecord::appendTo(QByteArray &image, qint64 sharedAt) const
{
    const qint64 start = image.size();
    const bool inlineTypes = sharedAt < 0;
    const qint64 typesBytes = inlineTypes ? recordTypes.size() : 0;
    const qint64 timeOffset = HeadSize + nameLength() + typesBytes;
    // Three time entries, for example, add 24 bytes after timeOffset.
    const qint64 size = timeOffset + qint64(timeEntries.size()) * 8;
    image.resize(start + size);
    // Taken after the resize, which may move the buffer.
    char *r = image.data() + start;
    putU32(r + 0, quint32(size));
    putU32(r + 4, quint32(nameLength()));
    putU32(r + 8, modificationTime);
    putU32(r + 12, fileSize);
    putU32(r + 16, quint32(timeEntries.size()));
    putU32(r + 20, quint32(timeOffset));
    putU32(r + 24, headerHash);
    putU32(r + 28, quint32(recordTypeCount()));
    // A sharing record stores the position of the earlier copy and adds no bytes of its own for
    // the types.
    const qint64 typesAt = inlineTypes ? start + HeadSize + nameLength() : sharedAt;
    qToLittleEndian<qint64>(typesAt, r + 32);
    memcpy(r + HeadSize, name.constData(), size_t(name.size()));
    r[HeadSize + name.size()] = 0;
    if (inlineTypes && !recordTypes.isEmpty())
        memcpy(r + HeadSize + nameLength(), recordTypes.constData(), size_t(recordTypes.size()));
    char *t = r + timeOffset;
    for (const DETimeIndexEntry &e : timeEntries) {
        putU32(t, e.offset);
        putU32(t + 4, e.time);
        t += 8;
    }
    return typesAt;
}

bool DEIndexRecord::read(const QByteArray &image, qint64 at, DEIndexRecord &out, qint64 *next,
                         qint64 *recordTypesAt, bool *full)
{
    const qint64 total = image.size();
    if (at < 0 || total - at < HeadSize)
        return false;
    const char *r = image.constData() + at;
    const qint64 size = getU32(r);
    if (size <= HeadSize || size > total - at)
        return false;
    // The 32-bit fields are widened to 64 bits, so the sums and products below can't overflow.
    const qint64 nameLength = getU32(r + 4);
    const qint64 entries = getU32(r + 16);
    const qint64 timeOffset = getU32(r + 20);
    const qint64 types = getU32(r + 28);
    const qint64 typesAt = qFromLittleEndian<qint64>(r + 32);
    // A length of at least 1 leaves room for the closing zero and keeps the index from falling
    // before the name.
    if (nameLength < 1 || nameLength > size - HeadSize || r[HeadSize + nameLength - 1] != 0)
        return false;
    // With 24 bytes left after timeOffset, at most three entries pass.
    if (timeOffset < HeadSize + nameLength || timeOffset > size || entries > (size - timeOffset) / 8)
        return false;
    const qint64 typesBytes = types * RecordTypeEntrySize;
    if (types > 256 || typesAt < 0 || typesAt > total || typesBytes > total - typesAt)
        return false;
    const bool inside = typesAt >= at;
    // A full record's entries lie between its name and its time entries; a sharing record's
    // lie wholly before it.
    if (inside && (typesAt < at + HeadSize + nameLength || typesAt + typesBytes > at + timeOffset))
        return false;
    if (!inside && types > 0 && typesAt + typesBytes > at)
        return false;
    // First write to out, after the last check: a failed read leaves it as it was.
    out.modificationTime = getU32(r + 8);
    out.fileSize = getU32(r + 12);
    out.headerHash = getU32(r + 24);
    out.name = QByteArray(r + HeadSize, int(nameLength - 1));
    if (out.name.contains('\0'))
        out.name.truncate(out.name.indexOf('\0'));
    out.recordTypes = image.mid(typesAt, typesBytes);
    out.timeEntries.resize(int(entries));
    const char *t = r + timeOffset;
    for (qint64 i = 0; i < entries; ++i, t += 8)
        out.timeEntries[int(i)] = {getU32(t), getU32(t + 4)};
    if (next)
        *next = at + size;
    if (recordTypesAt)
        *recordTypesAt = typesAt;
    if (full)
        *full = inside;
    return true;
}

qint64 DEIndexRecord::sizeFromHead(const char *head)
{
    const qint64 size = getU32(head);
    const qint64 nameLength = getU32(head + 4);
    const qint64 entries = getU32(head + 16);
    const qint64 timeOffset = getU32(head + 20);
    const qint64 types = getU32(head + 28);
    if (size <= HeadSize || nameLength < 1 || types > 256)
        return -1;
    // Stricter than read(): the count must match the space left, so 24 to 31 bytes call for
    // exactly three entries. Where the record types lie is left to read().
    if (timeOffset < HeadSize + nameLength || timeOffset > size || (size - timeOffset) / 8 != entries)
        return -1;
    return size;
}
