// One data file's record in an explorer index file: its size and modification time, its
// record-type entries and its time index. The on-disk layout (little-endian):
//   0 u32 record size        4 u32 name length (zero included)   8 u32 modification time
//  12 u32 file size (low 32) 16 u32 time entries                 20 u32 time-entry offset in the record
//  24 u32 header hash       28 u32 record types                  32 i64 record-type entries' offset in the
//  file 40 name, zero-terminated; then (full record only) 1024 bytes per record type; then 8 bytes per time
//  entry.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QVector>

struct DETimeIndexEntry {
    quint32 offset = 0; // file offset just after a time record
    quint32 time = 0;   // the time that record established
};

struct DEIndexRecord {
    static constexpr int HeadSize = 40;
    static constexpr int RecordTypeEntrySize = 1024;

    quint32 modificationTime = 0;
    quint32 fileSize = 0;
    quint32 headerHash = 0;
    QByteArray name;        // relative path bytes (QFile::encodeName), without the zero
    QByteArray recordTypes; // record types x 1024 bytes, as in the data file's header
    QVector<DETimeIndexEntry> timeEntries;

    int recordTypeCount() const { return int(recordTypes.size() / RecordTypeEntrySize); }
    int nameLength() const { return int(name.size()) + 1; }

    // The record with its record-type entries inline, as a fragment makes it.
    QByteArray toBytes() const;
    // Appends the record to an index image; with sharedAt >= 0 the entries are not copied and
    // the record points at those already in the image there. Returns the offset of its
    // record-type entries in the image.
    qint64 appendTo(QByteArray &image, qint64 sharedAt = -1) const;
    // Reads one record at `at` of an untrusted image: size above 40, the name zero-terminated
    // inside the record, the time entries inside the record and the record-type entries inside
    // the image (a full record's inside itself). False on the first check that fails.
    static bool read(const QByteArray &image, qint64 at, DEIndexRecord &out, qint64 *next = nullptr,
                     qint64 *recordTypesAt = nullptr, bool *full = nullptr);
    // The record size a head of HeadSize bytes states when its fields agree with each other
    // (the time entries fill the record to its end, as written), else -1: a reader takes no
    // more bytes than a plausible head asks for.
    static qint64 sizeFromHead(const char *head);
};
