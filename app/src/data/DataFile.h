// Daily data files (".gdf"): an 80-byte head, one 1,024-byte entry per record type, then
// a stream of records (a type byte and a fixed payload) with short time records between
// them. One DataFile object serves the writer, which appends, and readers that borrow it.
//
// Layout (all numbers little-endian, unaligned; times in seconds since 1970 UTC):
//   head   0 u32 format version (2)        4 u32 creation time
//          8 u32 header length (80 + 1024 x types; the record stream starts there)
//         12 char[64] source name (Latin-1, byte 75 always 0)   76 u32 record-type count
//   entry  0 char[31] name   31 u8 id   32 u8 record length (type byte included)
//         33 u8 field count  34 char[55][16] field names  914 u8[55] value types
//        969 u8[55] field widths
//   time records: id 1 u32 absolute time, id 2 i8 step, id 3 i16 step.
#pragma once

#include "DataFileRecord.h"

#include <QByteArray>
#include <QObject>
#include <QRecursiveMutex>
#include <QString>

#include <array>
#include <functional>
#include <vector>

class Clock;
class LogSink;
class MemoryCache;
class QFile;

// What a DataFile needs of its program; nothing here is global.
struct DataFileEnvironment {
    // Creation times come from its wall time. Null: the machine clock.
    Clock *clock = nullptr;
    // The main loop's slice tick (unsigned milliseconds, compared by difference). Empty:
    // the clock's ticks.
    std::function<quint32()> sliceTicks;
    // Debug lines under "DataFile", and general debug lines under "debug". Null: dropped.
    LogSink *log = nullptr;
    // The program's error log (the unit's messages log). Null: failed time records are
    // reported only by their result, as the desktop programs want.
    LogSink *errors = nullptr;
    // Scratch buffers for hashing. Null: the object uses a buffer of its own.
    MemoryCache *bufferPool = nullptr;
    // True: every written record goes to the file at once (desktop, storage process).
    // False: written records reach the file at most every FlushIntervalMs of slice ticks
    // (the unit's rule), or when the write buffer fills, or on close.
    bool flushEveryRecord = true;
};

class DataFile : public QObject
{
    Q_OBJECT
public:
    static constexpr quint32 FormatVersion = 2;
    static constexpr int HeadSize = 80;
    static constexpr int RecordTypeEntrySize = 1024;
    static constexpr int MaximumRecordTypes = 256;
    static constexpr int MaximumFields = 55;
    static constexpr int MaximumHeaderLength = HeadSize + MaximumRecordTypes * RecordTypeEntrySize;
    static constexpr int MaximumSourceLength = 63;
    static constexpr int MaximumTypeNameLength = 30;
    static constexpr int MaximumFieldNameLength = 15;
    static constexpr int MaximumRecordLength = 255; // 8-bit record length of an entry
    static constexpr int LocationStackSize = 64;
    static constexpr int MinimumReadBuffer = 256; // holds any record
    static constexpr int FlushIntervalMs = 5000;
    static constexpr int HashBlockSize = 8192;

    // readRecord results below 0.
    enum ReadResult {
        EndOfData = -1,        // nothing more to read (or nothing could be read)
        IncompleteRecord = -2, // the file ends inside the record; position left at its start
        BufferTooSmall = -3,   // the record does not fit the buffer; position unchanged
    };

    // The source name is cut to 63 characters.
    explicit DataFile(const QString &source, QObject *parent = nullptr);
    DataFile(const QString &source, const DataFileEnvironment &environment, QObject *parent = nullptr);
    // Writes what is still buffered and closes the file.
    ~DataFile() override;

    // Starts a new file with an empty header in memory (nothing is on disk until
    // writeHeader). An existing non-empty file at the path is never truncated: it is
    // renamed aside to "<path>.bad<N>" (logged); when that fails, create answers false.
    // The size limit is kept for callers and has no effect.
    virtual bool create(const QString &path, int headerSizeLimit = 8192);
    // Opens an existing file read-write, loads its header and moves to its end; the first
    // append cuts off a record the file ends inside (logged to the errors sink). False for
    // a missing file, one shorter than the head, or a damaged head (header length outside
    // 80..MaximumHeaderLength or beyond the file, more types than the header holds).
    virtual bool open(const QString &path, int headerSizeLimit = 8192);
    // As open, for reading only (viewing, exports, conversions): a file the user may not write
    // still opens, and every write to it is refused.
    bool openForReading(const QString &path, int headerSizeLimit = 8192);
    // False when no file is open.
    virtual bool close();

    // Between create and the first record only. Index of the new entry, or -1.
    int addRecordType(const QString &name, quint8 id);
    // Refused when the entry has 55 fields, or the record would pass 255 bytes.
    bool addRecordTypeMnemonic(int index, const QString &name, quint8 valueType, int width);
    bool writeHeader();

    // Entry index, -1 when absent or without header. Names compare case-insensitively.
    int findRecordType(const QString &name) const;
    int findRecordType(int id) const;
    // Record length with the type byte: 5, 2, 3 for ids 1, 2, 3; 1 for id 0 and below;
    // else the entry's; -1 when there is none.
    int recordTypeLength(int id) const;
    // Built-in payload length of an id (bytes after the type byte), 0 for an unlisted id
    // (logged as "UNKNOWN RECORD TYPE %d" to the sink, when one is given, except for 11).
    static int getRecordTypeLength(quint32 version, int id, LogSink *log = nullptr);
    // Whether the id has a length here (the header's entry or a built-in one). A byte of
    // another id is damage: readRecord steps over it as one byte.
    bool knowsRecordType(int id) const { return id >= 0 && id < 256 && _payloadLength[size_t(id)] >= 0; }

    // Writes a time record when the time differs from the last one written: a step of
    // 1 or 2 bytes when it fits, else the absolute time. The first after open is absolute.
    bool addRecordTimestamp(quint32 time);
    // The time record addRecordTimestamp writes after lastTime (the absolute form when
    // absolute): its length, 0 when none is due, at most 5 bytes into record.
    static int encodeTimestamp(quint32 lastTime, quint32 time, bool absolute, char *record);
    // Appends a complete record (type byte first) at the current position.
    bool writeRecord(const char *bytes, int length);
    // Hands every buffered record to the operating system now.
    bool flush();
    // flush() on every data file of the process: before a halt or a power cycle, which
    // leave the records of the last few seconds no other way to disk. The files flushed.
    static int flushAll();

    // Reads the record at the position into the buffer (type byte first) and answers its
    // length, or a ReadResult. Unknown ids are stepped over as one byte.
    int readRecord(char *buffer, int bufferSize, DataFileRecord::Type &id);
    // readRecord for a caller that holds lock() across its reads: one lock for a whole
    // pass instead of one per record.
    int readRecordLocked(char *buffer, int bufferSize, DataFileRecord::Type &id);
    // readRecordLocked without the copy: the record (type byte first) where the file keeps it,
    // valid until the next read or seek, its length in `length`; nullptr with the ReadResult
    // in `length` when there is none.
    const char *viewRecordLocked(int &length, DataFileRecord::Type &id)
    {
        if (const char *record = cachedRecord(length, id)) {
            _position += length;
            return record;
        }
        return viewRecordSlowly(length, id);
    }
    // The type of the record at the position, without reading past it (the caller holds
    // lock()); -1 at the end of the file.
    int nextRecordTypeLocked()
    {
        const qint64 offset = _position - _cacheStart;
        if (_file && offset >= 0 && offset < _cacheLength)
            return quint8(_cache[size_t(offset)]);
        return nextRecordTypeSlowly();
    }
    // Up to count bytes at the position; answers the bytes read.
    qint64 readData(char *buffer, qint64 count);

    bool seekToOffset(qint64 offset);
    bool seekToFirstRecord();
    // Saves the position; false (logged) when LocationStackSize positions are saved.
    bool pushLocation();
    // Returns to the last saved position; false when none is saved.
    bool popLocation();
    qint64 location() const { return _position; }
    qint64 currentOffset() const { return _position; }

    qint64 size() const;
    bool endOfFile() const { return _position >= size(); }
    // The header: head and entries, header-length bytes; empty when none.
    QByteArray header() const;
    quint32 formatVersion() const;
    quint32 creationTime() const;
    // Changes the creation time in the header (before writeHeader).
    void setCreationTime(quint32 time);
    quint32 headerLength() const;
    int recordTypeCount() const;
    QString source() const { return _source; }
    QString filename() const;

    void lock() { _mutex.lock(); }
    void unlock() { _mutex.unlock(); }

    // MD5 of a byte range (cut at the end of the file): 16 raw bytes, or empty when the
    // offset is negative or at/after the end, the length negative, or a read fails.
    QByteArray calculateHash(qint64 offset, qint64 length);

private:
    // The record at the position in the cache: its length (or a ReadResult) and its offset.
    int locateRecordLocked(int bufferSize, DataFileRecord::Type &id, qint64 &offset);
    const char *viewRecordSlowly(int &length, DataFileRecord::Type &id);
    // The whole known record at the position when the read-ahead holds it, else nullptr; the
    // position stays.
    int nextRecordTypeSlowly();
    const char *cachedRecord(int &length, DataFileRecord::Type &id) const
    {
        const qint64 offset = _position - _cacheStart;
        if (!_file || offset < 0 || offset >= _cacheLength)
            return nullptr;
        const quint8 type = quint8(_cache[size_t(offset)]);
        const int payload = _payloadLength[type];
        if (payload < 0 || offset + 1 + payload > _cacheLength)
            return nullptr;
        id = DataFileRecord::Type(type);
        length = 1 + payload;
        return _cache.data() + offset;
    }
    void reset();
    bool openExisting(const QString &path, int headerSizeLimit, bool writable);
    void rebuildPayloadLengths();
    // True when the file starts with a head that open() accepts.
    static bool hasReadableHead(const QString &path);
    // Replaces the file at path with one holding only head (temporary file and rename).
    bool replaceWithHead(const QString &path, const QByteArray &head);
    bool moveAside(const QString &path);
    bool pushPending();
    // The offset after the last record that the file holds whole; -1 when the file cannot be read.
    qint64 endOfWholeRecords();
    // Before the first append after open: a record cut short at the end (a write that a
    // power cut stopped) is taken off, once, and logged, so the new records follow whole ones.
    void cutTornRecord();
    bool appendBytes(const char *bytes, int length);
    bool fillCache(qint64 offset);
    void invalidateCache() { _cacheLength = 0; }
    quint32 currentSliceTicks() const;
    void debug(const QString &text) const;
    void general(const QString &text) const;
    int headerField(int offset) const;

    QString _source;
    DataFileEnvironment _environment;
    QFile *_file = nullptr;
    QByteArray _header; // MaximumHeaderLength bytes after create, the stored header after open
    bool _created = false;
    int _headerSizeLimit = 8192;

    qint64 _position = 0; // where the next read or write happens
    std::array<qint64, LocationStackSize> _locationStack{};
    int _depth = 0;

    quint32 _lastTimeWritten = 0;
    bool _needAbsoluteTime = false;
    bool _tailUnchecked = false; // opened for writing, the end not yet checked
    quint32 _lastFlushTick = 0;

    // Records written and not yet handed to the file: bytes for [_pendingStart, ...).
    QByteArray _pending;
    qint64 _pendingStart = 0;
    // End offset in _pending of each whole record held there, in order.
    std::vector<int> _pendingEnds;
    // Read-ahead of the file: bytes [_cacheStart, _cacheStart + _cacheLength).
    std::vector<char> _cache;
    qint64 _cacheStart = 0;
    qint64 _cacheLength = 0;

    // Payload length per id as readRecord uses it; -1 marks an id nobody knows.
    std::array<qint16, 256> _payloadLength{};

    mutable QRecursiveMutex _mutex;
};
