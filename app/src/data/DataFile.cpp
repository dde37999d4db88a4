// Data files: header building and loading, appending with time records, reading record
// by record through a read-ahead buffer, borrowing, and MD5 of byte ranges.
#include "DataFile.h"

#include "Clock.h"
#include "DataFileBytes.h"
#include "LogSink.h"
#include "MemoryCache.h"
#include "StagedFile.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSet>

#include <cstring>
#include <limits>

using namespace DataFileBytes;

namespace
{

constexpr int ReadCacheSize = 64 * 1024;
constexpr int WriteBufferSize = 64 * 1024;
// Highest number moveAside tries, so the last name is "<path>.bad9999".
constexpr int MaximumBadNumber = 9999;
// Records held while the file refuses them (a full disk); past this new records are refused.
constexpr int MaximumPendingBytes = 4 * WriteBufferSize;

// Offsets in the head.
constexpr int VersionOffset = 0;
constexpr int CreationTimeOffset = 4;
constexpr int HeaderLengthOffset = 8;
constexpr int SourceOffset = 12;
// The source text fills bytes 12 to 75 (12 + 64 = 76), so the count follows it without a gap.
constexpr int SourceSize = 64;
constexpr int CountOffset = 76;

// Offsets in a record-type entry.
constexpr int EntryNameSize = 31;
constexpr int EntryIdOffset = 31;
constexpr int EntryLengthOffset = 32;
constexpr int EntryFieldCountOffset = 33;
constexpr int EntryFieldNamesOffset = 34;
constexpr int FieldNameSize = 16;
// The offsets fix the room for fields: 34 + 55 * 16 = 914, so there are 55 name slots, and 914 +
// 55 = 969, so one value-type byte for each slot ends where the widths begin. Changing one of
// these numbers moves the others and the file format.
constexpr int EntryValueTypesOffset = 914;
constexpr int EntryWidthsOffset = 969;

// Built-in payload lengths by id; -1 for ids nobody lists.
struct BuiltInLengths {
    // Lengths leave out the id byte. They are 16-bit because both 255 and the marker -1 have to
    // fit.
    std::array<qint16, 256> length;
    BuiltInLengths()
    {
        length.fill(-1);
        auto set = [this](int payload, std::initializer_list<int> ids) {
            for (int id : ids)
                length[size_t(id)] = qint16(payload);
        };
        set(0, {11});
        set(1, {2, 220});
        set(2, {3, 106, 111});
        set(4, {1, 103, 104, 121, 123, 124, 125, 126});
        set(5, {114, 117, 122});
        set(7, {110, 120, 215, 217});
        set(8, {20, 96, 97, 99, 181, 186, 240});
        set(9, {4, 5, 116});
        set(10, {115, 216});
        set(11, {100});
        set(12, {6, 90, 98, 210, 211, 251, 254});
        set(13, {180, 185, 200});
        set(15, {252});
        set(17, {255});
        set(20, {9});
        set(22, {190, 218});
        set(30, {107});
        set(32, {105, 195});
        set(37, {101});
        set(48, {102});
        set(127, {10, 253});
        set(252, {8});
        set(255, {7});
    }
};

const BuiltInLengths &builtInLengths()
{
    static const BuiltInLengths lengths;
    return lengths;
}

// Every DataFile of the process, for flushAll.
QMutex &liveFilesMutex()
{
    // A function-local static is built on first use, so it exists even for a DataFile constructed
    // during static initialisation, and C++ makes that first use thread-safe.
    static QMutex mutex;
    return mutex;
}

QSet<DataFile *> &liveFiles()
{
    static QSet<DataFile *> files;
    return files;
}

} // namespace

DataFile::DataFile(const QString &source, QObject *parent) : DataFile(source, DataFileEnvironment(), parent)
{
}

DataFile::DataFile(const QString &source, const DataFileEnvironment &environment, QObject *parent)
    : QObject(parent), _source(source.left(MaximumSourceLength)), _environment(environment)
{
    // Replacing a null clock here lets the rest of the class use the clock without testing it.
    if (!_environment.clock)
        _environment.clock = &Clock::system();
    _payloadLength.fill(-1);
    QMutexLocker locker(&liveFilesMutex());
    liveFiles().insert(this);
}

DataFile::~DataFile()
{
    {
        // The file leaves the set before anything is torn down, so flushAll cannot pick up a
        // half-destroyed object. flushAll holds this mutex for its whole walk, so a destructor on
        // another thread waits here until the walk ends. The inner scope releases the lock before
        // close() takes the file's own mutex.
        QMutexLocker locker(&liveFilesMutex());
        liveFiles().remove(this);
    }
    close();
}

int DataFile::flushAll()
{
    // Lock order is the set's mutex first and a file's _mutex second; code that holds a _mutex
    // must not ask for the set's mutex. The count includes open files with nothing pending, since
    // pushPending answers true for them.
    QMutexLocker locker(&liveFilesMutex());
    int flushed = 0;
    for (DataFile *file : std::as_const(liveFiles())) {
        QMutexLocker fileLocker(&file->_mutex);
        if (file->_file && file->pushPending())
            ++flushed;
    }
    return flushed;
}

quint32 DataFile::currentSliceTicks() const
{
    if (_environment.sliceTicks)
        return _environment.sliceTicks();
    // Cut to 32 bits, so the value wraps; compare two readings by unsigned subtraction, as
    // writeRecord does.
    return quint32(_environment.clock->ticks());
}

void DataFile::debug(const QString &text) const
{
    if (_environment.log)
        _environment.log->log(QStringLiteral("DataFile"), text);
}

void DataFile::general(const QString &text) const
{
    // Uses the same sink as debug() but the tag "debug" in place of "DataFile".
    if (_environment.log)
        _environment.log->log(QStringLiteral("debug"), text);
}

// Drops pending records without writing them, so a caller that wants them kept pushes first, as
// close() does. _lastTimeWritten is not cleared: create() sets it again, and an opened file starts
// with an absolute time that does not depend on it.
void DataFile::reset()
{
    _depth = 0;
    _position = 0;
    _pending.clear();
    _pendingEnds.clear();
    _pendingStart = 0;
    invalidateCache();
    // A closed file keeps no read buffer: readers may hold many closed files.
    std::vector<char>().swap(_cache);
    delete _file;
    _file = nullptr;
    _header.clear();
    _created = false;
    _needAbsoluteTime = false;
    _tailUnchecked = false;
    _payloadLength.fill(-1);
}

int DataFile::headerField(int offset) const
{
    // Without a header each field reads as 0, so recordTypeCount() is 0 and the searches over the
    // entries end at once.
    if (_header.size() < HeadSize)
        return 0;
    return int(getU32(_header.constData() + offset));
}

// ---- Creating, opening, closing ----

bool DataFile::moveAside(const QString &path)
{
    // Takes the first free number: with .bad1 and .bad2 present the file becomes .bad3. A rename
    // that fails ends the search, and the caller then has to leave the path alone.
    for (int n = 1; n <= MaximumBadNumber; ++n) {
        const QString aside = QStringLiteral("%1.bad%2").arg(path).arg(n);
        if (QFileInfo::exists(aside))
            continue;
        if (!QFile::rename(path, aside))
            break;
        const QString text =
            QStringLiteral("DataFile(%1) kept unreadable file %2 as %3").arg(_source, path, aside);
        debug(text);
        if (_environment.errors)
            _environment.errors->log(QStringLiteral("DataFile"), text);
        return true;
    }
    const QString text =
        QStringLiteral("DataFile(%1) cannot move %2 aside; not creating it").arg(_source, path);
    debug(text);
    if (_environment.errors)
        _environment.errors->log(QStringLiteral("DataFile"), text);
    return false;
}

// Applies the same limits as openExisting to the head alone; the records behind it are not looked
// at. create() uses the answer to choose between replacing a file and moving it aside.
bool DataFile::hasReadableHead(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 fileSize = file.size();
    const QByteArray head = file.read(HeadSize);
    if (fileSize < HeadSize || head.size() != HeadSize)
        return false;
    const quint32 headerLength = getU32(head.constData() + HeaderLengthOffset);
    // The && chain tests the count against its maximum before the multiplication, so a huge count
    // from a damaged head never reaches it.
    const quint32 count = getU32(head.constData() + CountOffset);
    return headerLength >= quint32(HeadSize) && headerLength <= quint32(MaximumHeaderLength) &&
           qint64(headerLength) <= fileSize && count <= quint32(MaximumRecordTypes) &&
           HeadSize + count * RecordTypeEntrySize <= headerLength;
}

bool DataFile::replaceWithHead(const QString &path, const QByteArray &head)
{
    QString error;
    if (!StagedFile::writeAll(path, head, &error)) {
        const QString text = QStringLiteral("DataFile(%1) cannot replace %2: %3").arg(_source, path, error);
        debug(text);
        if (_environment.errors)
            _environment.errors->log(QStringLiteral("DataFile"), text);
        return false;
    }
    return true;
}

bool DataFile::create(const QString &path, int headerSizeLimit)
{
    close();
    reset();
    _headerSizeLimit = headerSizeLimit;

    // Zeroed and allocated at its full size, so addRecordType can fill entries in place without
    // growing the array. Only the first headerLength() bytes count as header, and that length
    // starts at the bare head.
    _header = QByteArray(MaximumHeaderLength, '\0');
    char *head = _header.data();
    const quint32 now = quint32(_environment.clock->now().toSecsSinceEpoch());
    putU32(head + VersionOffset, FormatVersion);
    putU32(head + CreationTimeOffset, now);
    putU32(head + HeaderLengthOffset, HeadSize);
    putText(head + SourceOffset, SourceSize, _source.toLatin1());
    putU32(head + CountOffset, 0);

    // A readable data file is being rewritten on purpose: it is replaced whole (a new head
    // in a temporary file renamed over it), so a crash leaves the old or the new file.
    // Anything else that holds bytes is a damaged day file and is kept aside.
    const QFileInfo existing(path);
    bool replaced = false;
    if (existing.exists() && existing.isFile() && existing.size() > 0 && hasReadableHead(path)) {
        if (!replaceWithHead(path, _header.left(HeadSize))) {
            _header.clear();
            return false;
        }
        replaced = true;
    } else if (existing.exists() && (!existing.isFile() || existing.size() > 0) && !moveAside(path)) {
        _header.clear();
        return false;
    }

    _file = new QFile(path);
    // Unbuffered because this class keeps its own read-ahead and its own pending block; a second
    // buffer in QFile would only copy the bytes again.
    const QIODevice::OpenMode mode = QIODevice::ReadWrite | QIODevice::Unbuffered;
    // A replaced file already holds its new head, and Truncate would wipe it again. In the other
    // case the path is free or holds an empty file.
    if (!_file->open(replaced ? mode : mode | QIODevice::Truncate)) {
        delete _file;
        _file = nullptr;
        _header.clear();
        return false;
    }
    _created = true;
    _position = HeadSize;
    // The first time record steps from the creation time: with creation at 1000 and a first record
    // at 1005 a two-byte step of +5 is enough.
    _lastTimeWritten = now;
    rebuildPayloadLengths();
    return true;
}

bool DataFile::open(const QString &path, int headerSizeLimit)
{
    return openExisting(path, headerSizeLimit, true);
}

bool DataFile::openForReading(const QString &path, int headerSizeLimit)
{
    return openExisting(path, headerSizeLimit, false);
}

bool DataFile::openExisting(const QString &path, int headerSizeLimit, bool writable)
{
    // close() returns early when no file is open, so reset() is called as well to clear whatever
    // state is left.
    close();
    reset();
    _headerSizeLimit = headerSizeLimit;

    // Tested first because opening in ReadWrite mode would create a missing file.
    if (!QFile::exists(path))
        return false;
    _file = new QFile(path);
    auto fail = [this]() {
        delete _file;
        _file = nullptr;
        _header.clear();
        return false;
    };
    if (!_file->open((writable ? QIODevice::ReadWrite : QIODevice::ReadOnly) | QIODevice::Unbuffered))
        return fail();

    const qint64 fileSize = _file->size();
    if (fileSize < HeadSize) {
        general(QStringLiteral("Data file is smaller than a valid header size!"));
        return fail();
    }
    QByteArray head = _file->read(HeadSize);
    if (head.size() != HeadSize)
        return fail();
    const quint32 headerLength = getU32(head.constData() + HeaderLengthOffset);
    const quint32 count = getU32(head.constData() + CountOffset);
    if (headerLength < quint32(HeadSize) || headerLength > quint32(MaximumHeaderLength) ||
        qint64(headerLength) > fileSize || count > quint32(MaximumRecordTypes) ||
        HeadSize + count * RecordTypeEntrySize > headerLength) {
        debug(QStringLiteral("open() damaged head in %1 (header length %2, %3 record types)")
                  .arg(path)
                  .arg(headerLength)
                  .arg(count));
        return fail();
    }
    const QByteArray rest = _file->read(headerLength - HeadSize);
    if (rest.size() != int(headerLength - HeadSize))
        return fail();
    _header = head + rest;

    // The position starts at the end, ready for appending; a reader calls seekToFirstRecord()
    // first. The time of the last record is not known here, so the next timestamp has to be an
    // absolute one. _created stays false, which makes addRecordType and addRecordTypeMnemonic
    // refuse an opened file.
    _position = fileSize;
    _needAbsoluteTime = true;
    // The writer's first append checks the end; readers never cut a file another writes.
    _tailUnchecked = writable;
    rebuildPayloadLengths();
    return true;
}

bool DataFile::close()
{
    QMutexLocker locker(&_mutex);
    if (!_file)
        return false;
    // Has to come before reset(), which clears the pending block.
    pushPending();
    reset();
    return true;
}

QString DataFile::filename() const
{
    return _file ? _file->fileName() : QString();
}

// ---- Header ----

QByteArray DataFile::header() const
{
    if (_header.isEmpty())
        return QByteArray();
    // Trims the full-size array that create() allocates to the part in use.
    return _header.left(int(headerLength()));
}

quint32 DataFile::formatVersion() const
{
    return quint32(headerField(VersionOffset));
}
quint32 DataFile::creationTime() const
{
    return quint32(headerField(CreationTimeOffset));
}
quint32 DataFile::headerLength() const
{
    return quint32(headerField(HeaderLengthOffset));
}
int DataFile::recordTypeCount() const
{
    return headerField(CountOffset);
}

void DataFile::setCreationTime(quint32 time)
{
    if (_header.size() >= HeadSize)
        putU32(_header.data() + CreationTimeOffset, time);
}

// Adds an entry to the header in memory and answers its index, which addRecordTypeMnemonic takes;
// the file changes with the next writeHeader().
int DataFile::addRecordType(const QString &name, quint8 id)
{
    // Types go in only before the record stream starts, so no record is overwritten.
    if (!_created || _header.isEmpty() || size() > qint64(headerLength()))
        return -1;
    const int count = recordTypeCount();
    if (count >= MaximumRecordTypes)
        return -1;
    char *entry = _header.data() + HeadSize + count * RecordTypeEntrySize;
    std::memset(entry, 0, RecordTypeEntrySize);
    putText(entry, EntryNameSize, name.toLatin1().left(MaximumTypeNameLength));
    putU8(entry + EntryIdOffset, id);
    // The stored length includes the id byte, so a type without fields has length 1.
    putU8(entry + EntryLengthOffset, 1);
    putU8(entry + EntryFieldCountOffset, 0);
    putU32(_header.data() + CountOffset, quint32(count + 1));
    putU32(_header.data() + HeaderLengthOffset, headerLength() + RecordTypeEntrySize);
    // Moves the append point past the grown header, where the first record will go.
    if (_position < qint64(headerLength()))
        _position = headerLength();
    rebuildPayloadLengths();
    return count;
}

// Appends one field to an entry and widens the record by it. Fields of 4, 4 and 1 bytes take the
// stored length from 1 to 5, 9 and 10, and the field count to 3. The limits are tested before
// anything is stored, so a refused field leaves the entry as it was.
bool DataFile::addRecordTypeMnemonic(int index, const QString &name, quint8 valueType, int width)
{
    if (!_created || index < 0 || index >= recordTypeCount())
        return false;
    char *entry = _header.data() + HeadSize + index * RecordTypeEntrySize;
    const int fields = getU8(entry + EntryFieldCountOffset);
    const int length = getU8(entry + EntryLengthOffset);
    if (fields >= MaximumFields)
        return false;
    if (width < 0 || length + width > MaximumRecordLength) {
        debug(QStringLiteral("addRecordTypeMnemonic() field %1 of %2 bytes does not fit a record")
                  .arg(name)
                  .arg(width));
        return false;
    }
    putText(entry + EntryFieldNamesOffset + fields * FieldNameSize, FieldNameSize,
            name.toLatin1().left(MaximumFieldNameLength));
    putU8(entry + EntryValueTypesOffset + fields, valueType);
    putU8(entry + EntryWidthsOffset + fields, quint8(width));
    putU8(entry + EntryLengthOffset, quint8(length + width));
    putU8(entry + EntryFieldCountOffset, quint8(fields + 1));
    rebuildPayloadLengths();
    return true;
}

bool DataFile::writeHeader()
{
    QMutexLocker locker(&_mutex);
    if (_header.isEmpty() || !_file) {
        debug(QStringLiteral("writeHeader() no header or file"));
        return false;
    }
    // Held records carry their own file offset, so they go out before the file position and
    // _position are changed.
    if (!pushPending())
        return false;
    if (!_file->seek(0)) {
        debug(QStringLiteral("writeHeader() failed to seek"));
        return false;
    }
    const qint64 length = headerLength();
    invalidateCache();
    if (_file->write(_header.constData(), length) != length) {
        debug(QStringLiteral("writeHeader() failed to write header"));
        return false;
    }
    // The append point is now the end of the header, not the end of the file, and the next time
    // step again counts from the creation time.
    _position = length;
    _lastTimeWritten = creationTime();
    _needAbsoluteTime = false;
    return true;
}

int DataFile::findRecordType(const QString &name) const
{
    // The clamp keeps the loop inside the entry table whatever the stored count says. With
    // duplicate names the first entry wins; upper and lower case are treated alike.
    const int count = qMin(recordTypeCount(), MaximumRecordTypes);
    for (int i = 0; i < count; ++i) {
        const char *entry = _header.constData() + HeadSize + i * RecordTypeEntrySize;
        if (QString::fromLatin1(getText(entry, EntryNameSize)).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

int DataFile::findRecordType(int id) const
{
    const int count = qMin(recordTypeCount(), MaximumRecordTypes);
    for (int i = 0; i < count; ++i)
        if (getU8(_header.constData() + HeadSize + i * RecordTypeEntrySize + EntryIdOffset) == id)
            return i;
    return -1;
}

// Answers the whole record length including the id byte, for example 1 + 4 = 5 for an absolute
// time, and -1 for an id the header does not declare.
int DataFile::recordTypeLength(int id) const
{
    switch (id) {
    case DataFileRecord::AbsoluteTime:
        return 5;
    case DataFileRecord::TimeStep8:
        return 2;
    case DataFileRecord::TimeStep16:
        return 3;
    default:
        break;
    }
    if (id <= 0)
        return 1;
    const int index = findRecordType(id);
    if (index < 0)
        return -1;
    return getU8(_header.constData() + HeadSize + index * RecordTypeEntrySize + EntryLengthOffset);
}

// Answers the payload without the id byte, unlike recordTypeLength, and looks at the built-in
// table and the version, not at a header. An unknown id is logged and answers 0, so 0 can also
// mean a listed type without payload.
int DataFile::getRecordTypeLength(quint32 version, int id, LogSink *log)
{
    if (id == DataFileRecord::AbsoluteTime)
        return version == 0 ? 3 : 4;
    const int length = (id >= 0 && id < 256) ? builtInLengths().length[size_t(id)] : -1;
    if (length < 0) {
        if (log)
            log->log(QStringLiteral("debug"), QStringLiteral("UNKNOWN RECORD TYPE %1").arg(id));
        return 0;
    }
    return length;
}

// Fills the table that the readers index once per record, so it has to run again after each change
// to the header. A declared entry wins over the built-in list: a stored length of 10 gives payload
// 9, while an undeclared id gives -1 - 1 = -2 and falls back to the list. Frame records always
// take the built-in length.
void DataFile::rebuildPayloadLengths()
{
    const BuiltInLengths &builtIn = builtInLengths();
    for (int id = 0; id < 256; ++id) {
        int payload = recordTypeLength(id) - 1;
        if (payload < 0 || id == DataFileRecord::Frame)
            payload = builtIn.length[size_t(id)]; // -1 when unlisted
        if (id == DataFileRecord::AbsoluteTime && !_header.isEmpty() && formatVersion() == 0)
            payload = getRecordTypeLength(0, id); // version-0 files hold 3-byte times
        _payloadLength[size_t(id)] = qint16(payload);
    }
}

// ---- Writing ----

qint64 DataFile::endOfWholeRecords()
{
    // Hops from id byte to id byte, starting behind the header, and answers the offset where the
    // last whole record ends, or -1 on a read error. In a 1000-byte file whose last record starts
    // at 995 and needs 10 bytes, 1005 lies past the end, so the answer is 995.
    const qint64 fileSize = _file->size();
    std::vector<char> block(ReadCacheSize);
    qint64 blockStart = 0, blockLength = 0;
    qint64 at = headerLength();
    while (at < fileSize) {
        // A new block is read only when the next id byte lies beyond the current one. Payloads are
        // skipped, so a record may run across the block's end.
        if (at >= blockStart + blockLength) {
            if (!_file->seek(at))
                return -1;
            blockStart = at;
            blockLength = qMax<qint64>(0, _file->read(block.data(), qint64(block.size())));
            if (blockLength == 0)
                return -1;
        }
        const int payload = _payloadLength[quint8(block[size_t(at - blockStart)])];
        const qint64 next = at + 1 + qMax(payload, 0); // an unknown id is one byte
        if (next > fileSize)
            break;
        at = next;
    }
    return at;
}

void DataFile::cutTornRecord()
{
    // Cleared first, so the check runs once per opened file even when it fails.
    _tailUnchecked = false;
    const qint64 fileSize = _file->size();
    const qint64 end = endOfWholeRecords();
    invalidateCache();
    if (end < 0) { // a read error: nothing is cut, whole records may lie beyond it
        const QString text =
            QStringLiteral("DataFile(%1) cannot read %2 to check its last record; appending after it")
                .arg(_source, _file->fileName());
        debug(text);
        if (_environment.errors)
            _environment.errors->log(QStringLiteral("DataFile"), text);
        return;
    }
    if (end >= fileSize)
        return;
    const bool cut = _file->resize(end);
    const QString text = cut ? QStringLiteral("DataFile(%1) cut a torn last record (%2 of its bytes) off %3")
                                   .arg(_source)
                                   .arg(fileSize - end)
                                   .arg(_file->fileName())
                             : QStringLiteral("DataFile(%1) cannot cut a torn last record (%2 of its bytes) "
                                              "off %3; writing over it")
                                   .arg(_source)
                                   .arg(fileSize - end)
                                   .arg(_file->fileName());
    debug(text);
    if (_environment.errors)
        _environment.errors->log(QStringLiteral("DataFile"), text);
    // Takes the append point back from the old end to the end of the last whole record. This also
    // holds when the resize failed: the next record then overwrites the torn bytes.
    if (_position > end)
        _position = end;
}

bool DataFile::pushPending()
{
    // Nothing to write counts as success, so callers can push before any read or seek without
    // testing first.
    if (_pending.isEmpty() || !_file)
        return true;
    const qint64 sizeBefore = _file->size();
    qint64 written = -1;
    if (_file->seek(_pendingStart))
        written = _file->write(_pending.constData(), _pending.size());
    if (written == _pending.size()) {
        _pending.clear();
        _pendingEnds.clear();
        return true;
    }
    // A short write (disk full): whole records that reached the file stay there, a
    // partial one is taken back off the end, and the rest waits for the next flush.
    const qint64 reached = qBound<qint64>(0, _file->size() - _pendingStart, _pending.size());
    // With record ends 10, 25 and 40 and 30 bytes on disk, the first two records are kept (25
    // bytes), the 5 bytes of the third are cut off, and its end becomes 40 - 25 = 15 in a block
    // that now starts 25 bytes later.
    int kept = 0;
    size_t records = 0;
    while (records < _pendingEnds.size() && _pendingEnds[records] <= reached)
        kept = _pendingEnds[records++];
    // Cuts only what this write added. When the pending block overwrites older bytes, the file may
    // have been longer than the kept part before, and those bytes must stay.
    if (_pendingStart + kept >= sizeBefore && _file->size() > _pendingStart + kept)
        _file->resize(_pendingStart + kept);
    invalidateCache();
    _pending.remove(0, kept);
    _pendingEnds.erase(_pendingEnds.begin(), _pendingEnds.begin() + std::ptrdiff_t(records));
    // The ends count from the start of _pending, so they move down by the bytes just removed.
    for (int &end : _pendingEnds)
        end -= kept;
    _pendingStart += kept;
    debug(QStringLiteral("writeRecord() failed to write %1 bytes").arg(_pending.size()));
    return false;
}

bool DataFile::appendBytes(const char *bytes, int length)
{
    // A file opened with openForReading is turned away here by isWritable().
    if (!_file || !bytes || length <= 0 || !_file->isWritable())
        return false;
    if (_tailUnchecked)
        cutTornRecord();
    // _pending is one unbroken run starting at _pendingStart. When the position was moved by a
    // seek or a read, the old run has to be written before a new one can start elsewhere.
    if (!_pending.isEmpty() && _pendingStart + _pending.size() != _position && !pushPending())
        return false;
    // While the file refuses what is held, new records are refused beyond a bound.
    if (_pending.size() + length > MaximumPendingBytes &&
        (!pushPending() || _pending.size() + length > MaximumPendingBytes))
        return false;
    if (_pending.isEmpty())
        _pendingStart = _position;
    // Two half-open ranges overlap when each starts before the other ends; in that case the
    // read-ahead holds bytes this record replaces.
    if (_position < _cacheStart + _cacheLength && _position + length > _cacheStart)
        invalidateCache();
    _pending.append(bytes, length);
    // Remembers where each record ends so that pushPending can split a short write between records
    // and never inside one.
    _pendingEnds.push_back(int(_pending.size()));
    _position += length;
    // The record is held either way; a failed flush is logged and tried again later.
    if (_pending.size() >= WriteBufferSize)
        pushPending();
    return true;
}

int DataFile::encodeTimestamp(quint32 lastTime, quint32 time, bool absolute, char *record)
{
    // The subtraction is unsigned and then read as signed, so a clock set back gives a negative
    // step. From 1000, a time of 990 or 1100 takes two bytes, 1300 (step 300) takes three, and
    // 41000 (step 40000) needs the five-byte absolute form. An equal time gives no record, and the
    // buffer needs room for 5 bytes.
    const qint32 step = qint32(time - lastTime);
    if (!absolute && step == 0)
        return 0;
    if (!absolute && step >= -128 && step <= 127) {
        record[0] = char(DataFileRecord::TimeStep8);
        record[1] = char(qint8(step));
        return 2;
    }
    if (!absolute && step >= -32768 && step <= 32767) {
        record[0] = char(DataFileRecord::TimeStep16);
        putI16(record + 1, qint16(step));
        return 3;
    }
    record[0] = char(DataFileRecord::AbsoluteTime);
    putU32(record + 1, time);
    return 5;
}

bool DataFile::addRecordTimestamp(quint32 time)
{
    QMutexLocker locker(&_mutex);
    char record[5];
    const int length = encodeTimestamp(_lastTimeWritten, time, _needAbsoluteTime, record);
    if (length == 0)
        return true;
    if (!appendBytes(record, length)) {
        if (_environment.errors)
            _environment.errors->log(
                QStringLiteral("DataFile"),
                QStringLiteral("DataFile(%1) error writing record to database!").arg(_source));
        return false;
    }
    // Moves on only after the record was accepted, so the next step is still measured from the
    // last time the stream holds.
    _lastTimeWritten = time;
    _needAbsoluteTime = false;
    return true;
}

bool DataFile::writeRecord(const char *bytes, int length)
{
    QMutexLocker locker(&_mutex);
    if (!appendBytes(bytes, length)) {
        debug(QStringLiteral("writeRecord() failed to write %1 bytes").arg(length));
        return false;
    }
    // A false answer from this push or the one below does not mean the record was refused: it
    // stays in _pending for the next push, so a caller that writes it again stores it twice.
    if (_environment.flushEveryRecord)
        return pushPending();
    const quint32 now = currentSliceTicks();
    // Unsigned subtraction stays right when the tick wraps: from 0xFFFFFFFB to 5 gives 10.
    if (quint32(now - _lastFlushTick) > quint32(FlushIntervalMs)) {
        _lastFlushTick = now;
        debug(QStringLiteral("Flushing DataFile %1").arg(_source));
        return pushPending();
    }
    return true;
}

bool DataFile::flush()
{
    QMutexLocker locker(&_mutex);
    return pushPending();
}

// ---- Reading ----

bool DataFile::fillCache(qint64 offset)
{
    // Held records are written first, so a read sees what this object appended; if they cannot be
    // written, nothing is read.
    if (!_file || !pushPending())
        return false;
    if (_cache.empty())
        _cache.resize(ReadCacheSize);
    // Emptied before the seek, so a failure leaves no old bytes filed under the new offset.
    _cacheLength = 0;
    _cacheStart = offset;
    if (!_file->seek(offset))
        return false;
    const qint64 n = _file->read(_cache.data(), qint64(_cache.size()));
    _cacheLength = n > 0 ? n : 0;
    return _cacheLength > 0;
}

int DataFile::readRecord(char *buffer, int bufferSize, DataFileRecord::Type &id)
{
    QMutexLocker locker(&_mutex);
    return readRecordLocked(buffer, bufferSize, id);
}

// Makes the record at _position available in the read-ahead, sets its offset there and answers its
// length with the id byte. It does not move _position; the callers do that on success. They treat
// an answer below 1 as the reason for failure, so a failed record can be tried again from the same
// place.
int DataFile::locateRecordLocked(int bufferSize, DataFileRecord::Type &id, qint64 &offset)
{
    if (!_file)
        return EndOfData;
    offset = _position - _cacheStart;
    if (offset < 0 || offset >= _cacheLength) {
        if (!fillCache(_position))
            return EndOfData;
        offset = 0;
    }
    const quint8 type = quint8(_cache[size_t(offset)]);
    id = DataFileRecord::Type(type);
    int payload = _payloadLength[type];
    if (Q_UNLIKELY(payload < 0)) {
        general(QStringLiteral("UNKNOWN RECORD TYPE %1").arg(type));
        // An unknown id passes as a record of one byte, the same rule endOfWholeRecords follows,
        // so both walk a file in the same steps.
        payload = 0;
    }
    const int length = 1 + payload;
    if (Q_UNLIKELY(length > bufferSize)) {
        debug(QStringLiteral("readRecord() record type %1 of %2 bytes does not fit %3 bytes")
                  .arg(type)
                  .arg(length)
                  .arg(bufferSize));
        return BufferTooSmall;
    }
    // The record runs past the read-ahead, so it is loaded again from its own start. At offset
    // 65530 of 65536 a 10-byte record does not fit; after the refill it sits at offset 0. A record
    // has at most 1 + 255 bytes, so a refill that is still too short means the file ends inside
    // it.
    if (offset + length > _cacheLength) {
        if (!fillCache(_position) || _cacheLength < length) {
            debug(QStringLiteral("readRecord() incomplete record of type %1 at %2").arg(type).arg(_position));
            return IncompleteRecord;
        }
        offset = 0;
    }
    return length;
}

int DataFile::readRecordLocked(char *buffer, int bufferSize, DataFileRecord::Type &id)
{
    if (!buffer || bufferSize <= 0)
        return EndOfData;
    int cached;
    // A record larger than the buffer also leaves this short path, so that locateRecordLocked can
    // log it and answer BufferTooSmall.
    if (const char *record = cachedRecord(cached, id); record && cached <= bufferSize) {
        std::memcpy(buffer, record, size_t(cached));
        _position += cached;
        return cached;
    }
    qint64 offset;
    const int length = locateRecordLocked(bufferSize, id, offset);
    if (length < 1)
        return length;
    std::memcpy(buffer, _cache.data() + offset, size_t(length));
    _position += length;
    return length;
}

const char *DataFile::viewRecordSlowly(int &length, DataFileRecord::Type &id)
{
    qint64 offset;
    // The largest int as buffer size rules out BufferTooSmall, since nothing is copied. The
    // pointer returned goes into _cache and holds only until the cache is refilled or released.
    length = locateRecordLocked(std::numeric_limits<int>::max(), id, offset);
    if (length < 1)
        return nullptr;
    _position += length;
    return _cache.data() + offset;
}

// Looks at the id byte at _position without moving on: 0 to 255, or -1 at the end or without a
// file.
int DataFile::nextRecordTypeSlowly()
{
    if (!_file)
        return -1;
    qint64 offset = _position - _cacheStart;
    if (offset < 0 || offset >= _cacheLength) {
        if (!fillCache(_position))
            return -1;
        offset = 0;
    }
    return quint8(_cache[size_t(offset)]);
}

// Each round takes bytes from the read-ahead if it covers _position, reads straight into the
// caller's buffer if at least 64 KB are still wanted, and otherwise refills the read-ahead. A
// request for 200000 bytes with 1000 cached copies 1000 and reads 199000 directly. The answer is
// smaller than count when the file ends early.
qint64 DataFile::readData(char *buffer, qint64 count)
{
    if (!_file || !buffer || count <= 0)
        return 0;
    qint64 done = 0;
    while (done < count) {
        qint64 offset = _position - _cacheStart;
        if (offset >= 0 && offset < _cacheLength) {
            const qint64 n = qMin(count - done, _cacheLength - offset);
            std::memcpy(buffer + done, _cache.data() + offset, size_t(n));
            done += n;
            _position += n;
            continue;
        }
        if (count - done >= ReadCacheSize) {
            // Large reads go straight into the caller's buffer.
            if (!pushPending() || !_file->seek(_position))
                break;
            const qint64 n = _file->read(buffer + done, count - done);
            if (n <= 0)
                break;
            done += n;
            _position += n;
            continue;
        }
        if (!fillCache(_position))
            break;
    }
    return done;
}

bool DataFile::seekToOffset(qint64 offset)
{
    if (!_file || offset < 0)
        return false;
    // Only the number changes; each file access seeks for itself, so the read-ahead stays usable
    // if it covers the new position. An offset past the end is accepted, and a read there finds no
    // data.
    _position = offset;
    return true;
}

bool DataFile::seekToFirstRecord()
{
    if (_header.isEmpty())
        return false;
    return seekToOffset(headerLength());
}

bool DataFile::pushLocation()
{
    if (_depth >= LocationStackSize) {
        debug(QStringLiteral("pushLocation() more than %1 locations saved").arg(LocationStackSize));
        return false;
    }
    // Saves the position alone, so a pop brings back neither the file nor pending data. reset()
    // empties the stack, and locations saved in one file do not carry over to the next.
    _locationStack[size_t(_depth++)] = _position;
    return true;
}

bool DataFile::popLocation()
{
    if (_depth == 0)
        return false;
    _position = _locationStack[size_t(--_depth)];
    return true;
}

qint64 DataFile::size() const
{
    if (!_file)
        return 0;
    const qint64 onDisk = _file->size();
    // Held records count as part of the file: 500 bytes on disk and 40 held from offset 500 give
    // 540. Held from offset 100 they lie inside the file, and the size stays 500.
    return _pending.isEmpty() ? onDisk : qMax(onDisk, _pendingStart + _pending.size());
}

// ---- Hashing ----

QByteArray DataFile::calculateHash(qint64 offset, qint64 length)
{
    QMutexLocker locker(&_mutex);
    // Held records are pushed first, so the hash covers them. An empty array means failure; a
    // length of 0 inside the file still gives the MD5 of no bytes.
    if (!_file || offset < 0 || length < 0 || !pushPending())
        return QByteArray();
    const qint64 fileSize = _file->size();
    if (offset >= fileSize)
        return QByteArray();
    // Compared through fileSize - offset because offset + length could overflow for a very large
    // length.
    if (length > fileSize - offset)
        length = fileSize - offset;

    char ownBuffer[HashBlockSize];
    char *block = ownBuffer;
    std::unique_ptr<MemoryCacheBuffer> pooled;
    // A pool buffer is used when the environment has a pool and it yields one; otherwise the block
    // on the stack serves. The unique_ptr keeps the pool buffer until the function returns.
    if (_environment.bufferPool) {
        pooled = std::make_unique<MemoryCacheBuffer>(*_environment.bufferPool, HashBlockSize);
        if (!pooled->isNull())
            block = pooled->data();
    }

    // Reads go straight to the file; the position and the read-ahead stay as they were.
    if (!_file->seek(offset))
        return QByteArray();
    QCryptographicHash md5(QCryptographicHash::Md5);
    qint64 remaining = length;
    while (remaining > 0) {
        const qint64 n = _file->read(block, qMin<qint64>(remaining, HashBlockSize));
        // A read that ends early gives no hash at all, so a caller never takes the hash of a part
        // for that of the range.
        if (n < 1)
            return QByteArray();
        md5.addData(QByteArrayView(block, n));
        remaining -= n;
    }
    return md5.result();
}
