// The data-file fragment: mnemonics, time index, index records and range reads.
#include "DEDataFragmentDataFile.h"

#include "DEDataFilePlan.h"
#include "DEDataSource.h"
#include "DEPlotDefaults.h"
#include "DESummaryFile.h"
#include "DataFile.h"
#include "DataFileRecord.h"
#include "FileHashManager.h"
#include "GdfTimeRecord.h"

#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QtEndian>

#include <algorithm>
#include <array>
#include <vector>

namespace
{

using namespace DEDataFileDecode;

// The record-type table starts this many bytes into the header. Each of its entries has a fixed
// layout in which the parts follow one another without gaps: 34 + 55 * 16 = 914 for the value
// types, 914 + 55 = 969 for the widths, and 969 + 55 = 1024 for the end of the entry. Changing one
// constant moves the ones after it.
constexpr int HeadSize = 80;
constexpr int EntrySize = 1024;
constexpr int MaximumFields = 55;
constexpr int FieldNameLength = 16;
constexpr int TypeIdAt = 31;
constexpr int RecordLengthAt = 32;
constexpr int FieldCountAt = 33;
constexpr int FieldNamesAt = 34;
constexpr int ValueTypesAt = 914;
constexpr int WidthsAt = 969;

// A name that fills its whole room has no zero after it, so the scan stops at the room's end
// rather than running into the next name.
QString zeroTerminated(const char *at, int room)
{
    int length = 0;
    while (length < room && at[length] != 0)
        ++length;
    return QString::fromLatin1(at, length);
}

// The field's values in that many bytes of records, each with a time step of its own at most.
qint64 valuesIn(const DEDataFileField &field, qint64 bytes)
{
    // An estimate, good for reserving and for sample counts. With a record length of 8 and a width
    // of 12 in four-byte values, 1000 bytes give 1000 / 10 = 100 records of 3 values, so 300.
    const int size = field.valueType == 2 || field.valueType == 3   ? 2
                     : field.valueType >= 4 && field.valueType <= 5 ? 1
                                                                    : 4;
    return bytes / (qint64(field.recordLength) + 2) * std::max(1, field.width / size);
}

// Appends the field's values from a record buffer of `length` bytes to points.
void appendValues(const DEDataFileField &field, const char *record, int length, quint32 time,
                  QVector<DEDataPoint> &points)
{
    // A record cut short of the field's end gives no value at all, not even the array elements
    // that would still fit.
    if (int(field.offset) + int(field.width) > length)
        return;
    const char *at = record + field.offset;
    const int size = valueSize(field.valueType);
    // A value type without a size would make the division below divide by zero.
    if (size == 0)
        return;
    // A field wider than one value is an array: a width of 12 in four-byte values gives 3 points,
    // all with the same time.
    const int count = field.width / size;
    if (count <= 0)
        return;
    // Grows by a quarter at least, so that a long series is not copied for each record: 1000 full
    // points and one more reserve 1251, a short list 256.
    if (points.capacity() - points.size() < count)
        points.reserve(std::max<qsizetype>(256, qsizetype(points.size() * 1.25) + count));
    // Written in place: appending one by one costs more than the decoding.
    const qsizetype first = points.size();
    // The resize comes before data() is taken, since it may move the points to other memory.
    points.resize(first + count);
    DEDataPoint *out = points.data() + first;
    for (int i = 0; i < count; ++i, at += size)
        out[i] = {time, valueAt(at, field.valueType)};
}

// Adds the field's values from a record of `length` bytes to its summary; returns how many.
template <quint8 ValueType>
int summariseAs(const DEDataFileField &field, const char *record, int length, quint32 time,
                DESummaryBuilder &builder)
{
    // A compile-time constant for each instance, so neither the size nor the decoding branches on
    // the type inside the loop.
    constexpr int size = valueSize(ValueType);
    // The same test as in appendValues, so that the summaries take in a record's values exactly
    // when a read of the points would.
    if (int(field.offset) + int(field.width) > length)
        return 0;
    const char *at = record + field.offset;
    const int count = field.width / size;
    for (int i = 0; i < count; ++i, at += size)
        builder.add(time, valueAt(at, ValueType));
    return count;
}

// Turns the run-time value type into the template argument of summariseAs. A type outside 0 to 6
// adds nothing and counts as no samples.
int summariseValues(const DEDataFileField &field, const char *record, int length, quint32 time,
                    DESummaryBuilder &builder)
{
    // The type chosen once per record, not once per value.
    switch (field.valueType) {
    case 0:
        return summariseAs<0>(field, record, length, time, builder);
    case 1:
        return summariseAs<1>(field, record, length, time, builder);
    case 2:
        return summariseAs<2>(field, record, length, time, builder);
    case 3:
        return summariseAs<3>(field, record, length, time, builder);
    case 4:
        return summariseAs<4>(field, record, length, time, builder);
    case 5:
        return summariseAs<5>(field, record, length, time, builder);
    case 6:
        return summariseAs<6>(field, record, length, time, builder);
    default:
        return 0;
    }
}

} // namespace

DEDataFragmentDataFile::DEDataFragmentDataFile(bool overview, const QString &path, const QFileInfo &fileInfo,
                                               const QString &name, const QString &channel,
                                               const QString &label, quint32 startTime, quint32 endTime,
                                               DEDataSource *source)
    : DEDataFragment(source, name, startTime, endTime, source ? source->fragmentParent() : nullptr),
      m_overview(overview), m_path(path), m_channel(channel), m_label(label)
{
    // An empty file info is not kept, because fileInfo() would then hand it out instead of making
    // one from the path.
    if (!fileInfo.filePath().isEmpty())
        m_fileInfo = fileInfo;
}

// The file info is kept after the first call, so it can lag behind the file on disk.
// buildIndexRecord replaces it before it reads the file again.
const QFileInfo &DEDataFragmentDataFile::fileInfo() const
{
    // Years of fragments are made by a scan; most never need theirs.
    if (!m_fileInfo)
        m_fileInfo = QFileInfo(m_path);
    return *m_fileInfo;
}

QString DEDataFragmentDataFile::typeName() const
{
    return QStringLiteral("DataFile");
}
// Speaks for the fragment and not for the file: loadData opens the file for each request and
// closes it again, so callers need not open it first.
bool DEDataFragmentDataFile::isOpen()
{
    return true;
}
bool DEDataFragmentDataFile::isOpenFile() const
{
    return m_dataFile && !m_dataFile->filename().isEmpty();
}

DataFile &DEDataFragmentDataFile::dataFile()
{
    // Made when first opened: most fragments of a years-long job are opened from their index.
    if (!m_dataFile)
        m_dataFile = new DataFile(QStringLiteral("DEDataFragmentDataFile"), this);
    return *m_dataFile;
}
bool DEDataFragmentDataFile::isEmpty()
{
    return m_empty;
}
QString DEDataFragmentDataFile::location() const
{
    return m_path;
}

bool DEDataFragmentDataFile::open()
{
    // Cleared first, so that each early return below leaves the fragment marked as not open.
    m_open = false;
    if (!dataFile().openForReading(m_path, 8192))
        return false;
    // A file shorter than the header length it states is cut off inside its header, and the
    // record-type table could not be relied on.
    if (m_dataFile->size() < qint64(m_dataFile->headerLength())) {
        m_dataFile->close();
        return false;
    }
    // A file that ends where its header ends is valid but holds no records.
    m_empty = m_dataFile->size() == qint64(m_dataFile->headerLength());
    // The record types are decoded once per fragment. An opening from the index sets the flag as
    // well, and buildIndexRecord clears it to have them read anew.
    if (!m_fieldsBuilt) {
        const QByteArray header = m_dataFile->header();
        buildMnemonics(header.mid(HeadSize, qsizetype(m_dataFile->recordTypeCount()) * EntrySize));
    }
    m_open = true;
    return true;
}

void DEDataFragmentDataFile::close()
{
    m_open = false;
    if (m_dataFile)
        m_dataFile->close();
}

bool DEDataFragmentDataFile::releaseFile()
{
    close();
    return true;
}

// Walks the record-type entries and gives each readable field its place in the record. The fields
// come out in table order, which is also the order of the mnemonics.
QVector<DEDataFileField> DEDataFragmentDataFile::fieldsOf(const QByteArray &recordTypes, const QString &name)
{
    QVector<DEDataFileField> fields;
    // A partial entry at the end is ignored: 2500 bytes hold 2 entries.
    const int types = int(recordTypes.size() / EntrySize);
    for (int t = 0; t < types; ++t) {
        const char *entry = recordTypes.constData() + qsizetype(t) * EntrySize;
        const QString typeName = zeroTerminated(entry, TypeIdAt);
        const quint8 id = quint8(entry[TypeIdAt]);
        const quint8 recordLength = quint8(entry[RecordLengthAt]);
        // The count comes from the file. Capped at 55, it keeps the name, type and width lookups
        // below inside the entry.
        const int count = std::min<int>(quint8(entry[FieldCountAt]), MaximumFields);
        // Byte 0 of a record is its type id, so the first field starts at byte 1.
        int offset = 1;
        for (int f = 0; f < count; ++f) {
            const QString fieldName =
                zeroTerminated(entry + FieldNamesAt + f * FieldNameLength, FieldNameLength);
            const quint8 valueType = quint8(entry[ValueTypesAt + f]);
            const quint8 width = quint8(entry[WidthsAt + f]);
            const int at = offset;
            // Moved on before any field is skipped, since a skipped field still takes up its bytes
            // and the later ones must keep their places.
            offset += width;
            const QString key = QStringLiteral("%1:%2").arg(typeName, fieldName);
            // One-byte values in a field wider than one byte, and the raw gauge field, get no
            // mnemonic.
            if (((valueType == 4 || valueType == 5) && width > 1) || key == QLatin1String("Gaug:Raw"))
                continue;
            // A field past the record (the type byte and the stated length) can never be read.
            if (at + width > 1 + recordLength)
                continue;
            fields.append(
                {QStringLiteral("%1:%2").arg(name, key), id, width, quint16(at), valueType, recordLength});
        }
    }
    return fields;
}

// Touches no fragment: it only derives the lists, and registering the mnemonics is a separate
// step. The three lists run in parallel, one entry per field.
std::shared_ptr<const DEFieldLayout>
DEDataFragmentDataFile::layoutOf(const QByteArray &recordTypes, const QString &name, const QString &label)
{
    auto layout = std::make_shared<DEFieldLayout>();
    layout->recordTypes = recordTypes;
    layout->label = label;
    layout->fields = fieldsOf(recordTypes, name);
    // Skips the fragment name and its colon, leaving the type and field as the key that the plot
    // defaults are asked for.
    const int keyAt = int(name.size()) + 1;
    for (const DEDataFileField &field : std::as_const(layout->fields)) {
        layout->mnemonics.append(field.mnemonic);
        const QString key = field.mnemonic.mid(keyAt);
        DEMnemonicInfo info;
        info.name = field.mnemonic;
        // The part after the key's first colon: a key "Gaug:Voltage" under the label "North" is
        // described as "North Voltage".
        info.description = QStringLiteral("%1 %2").arg(label, key.section(QLatin1Char(':'), 1));
        info.unitsClass = DEPlotDefaults::instance().unitsClass(key);
        layout->infos.append(info);
    }
    return layout;
}

// The lists are implicitly shared with the layout, not copied, so many fragments can hold one
// header's fields at little cost.
void DEDataFragmentDataFile::takeLayout(const DEFieldLayout &layout)
{
    m_fields = layout.fields;
    m_mnemonics = layout.mnemonics;
    m_fieldsBuilt = true;
}

void DEDataFragmentDataFile::buildMnemonics(const QByteArray &recordTypes)
{
    const std::shared_ptr<const DEFieldLayout> layout = layoutOf(recordTypes, m_name, m_label);
    takeLayout(*layout);
    for (const DEMnemonicInfo &info : layout->infos)
        registerMnemonic(info);
}

// The cached name is used only with a source. Without one the folder is unknown and may still
// come, so the name is worked out at each call.
QByteArray DEDataFragmentDataFile::relativeName() const
{
    // The path and the source's folder never change once the fragment is in its source.
    if (!m_relativeName.isEmpty() && m_source)
        return m_relativeName;
    QString relative = m_path;
    const QString folder = m_source ? m_source->folder() : QString();
    if (!folder.isEmpty()) {
        // The slash belongs to the prefix: without it a folder "/jobs/a" would also match
        // "/jobs/ab/x.gdf". A path outside the folder stays whole.
        const QString prefix = folder.endsWith('/') ? folder : folder + '/';
        if (relative.startsWith(prefix))
            relative = relative.mid(prefix.size());
    }
    m_relativeName = QFile::encodeName(relative);
    return m_relativeName;
}

// Relies on scanRecords putting the file's first and last times at the ends of the index. With no
// entries the start and end stay as they were, and only the empty flag changes.
void DEDataFragmentDataFile::takeDataRange()
{
    if (m_timeIndex.isEmpty()) {
        m_empty = true;
        return;
    }
    m_startTime = m_timeIndex.constFirst().time;
    m_endTime = m_timeIndex.constLast().time;
    m_empty = false;
}

// Corrects the range taken from the file by the nominal one, so it has to run after takeDataRange.
// The time index itself keeps the file's own times.
void DEDataFragmentDataFile::clampToNominal()
{
    if (m_overview) {
        // A month's thumbnail file covers that month: times outside it (1970, 2105) are lies.
        m_startTime = std::clamp(m_startTime, m_nominalStart, std::max(m_nominalStart, m_nominalEnd));
        // The upper bound is raised to the lower one where needed, because std::clamp requires
        // them in order.
        m_endTime = std::clamp(m_endTime, m_nominalStart, std::max(m_nominalStart, m_nominalEnd));
    } else {
        // A daily file may start up to an hour early or end an hour late. With a nominal start of
        // 10000, a start of 6400 is kept and 6000 becomes 10000. The 64-bit sums cannot wrap near
        // the top of the 32-bit times.
        if (quint64(m_startTime) + 3600 < quint64(m_nominalStart))
            m_startTime = m_nominalStart;
        if (quint64(m_endTime) > quint64(m_nominalEnd) + 3600)
            m_endTime = m_nominalEnd;
    }
    if (!m_overview || m_empty || m_startTime <= m_endTime)
        return;
    // A thumbnail whose times run backwards (wrapped clock) gives no range to draw.
    m_empty = true;
    // Both ends are set to one point, so that the range is in order again for code that looks at
    // it without asking isEmpty().
    m_startTime = m_endTime = m_nominalStart;
    if (m_source)
        m_source->reportUnreadable(m_path, QStringLiteral("its times run backwards"));
}

// Needs the file open and the fields built, both of which open() sees to. The summaries wait in
// the fragment until takeScannedSummaries moves them out.
DEIndexRecord DEDataFragmentDataFile::scanFile()
{
    DEFileScan scan;
    scanRecords(*m_dataFile, m_fields, m_overview, scan);
    DEIndexRecord &record = scan.record;
    record.modificationTime = quint32(fileInfo().lastModified().toSecsSinceEpoch());
    record.name = relativeName();
    m_scannedSummaries = std::move(scan.summaries);
    m_scannedSamples = std::move(scan.samples);
    m_timeIndex = record.timeEntries;
    takeDataRange();
    clampToNominal();
    return record;
}

bool DEDataFragmentDataFile::scanPath(const QString &path, bool overview, const QString &name,
                                      DEFileScan &out)
{
    DataFile file(QStringLiteral("DEDataIndex"));
    if (!file.openForReading(path, 8192) || file.size() < qint64(file.headerLength()))
        return false;
    const QByteArray header = file.header();
    // Decoded from this file's own header, as there is no fragment here whose fields could be
    // used.
    const QVector<DEDataFileField> fields =
        fieldsOf(header.mid(HeadSize, qsizetype(file.recordTypeCount()) * EntrySize), name);
    scanRecords(file, fields, overview, out);
    file.close();
    return true;
}

// One pass over the file that fills the time index, the summaries and the sample counts together.
// It works only on its arguments, which lets scanFile and scanPath share it.
void DEDataFragmentDataFile::scanRecords(DataFile &file, const QVector<DEDataFileField> &fields,
                                         bool overview, DEFileScan &out)
{
    DEIndexRecord &record = out.record;
    // Starts from a fresh record, so that nothing of an earlier scan stays behind in a reused out.
    record = DEIndexRecord();
    out.damageAt = -1;
    file.seekToFirstRecord();
    record.fileSize = quint32(file.size());
    const QByteArray header = file.header();
    record.recordTypes = header.mid(HeadSize, qsizetype(file.recordTypeCount()) * EntrySize);
    record.headerHash = FileHashManager::calculate32BitMemoryHash(record.recordTypes.constData(),
                                                                  int(record.recordTypes.size()));
    // The clock starts at the file's creation time and moves only with the time records; the
    // values between two of them carry the earlier time.
    qint64 clock = file.creationTime();
    // Placed half the 32-bit range ahead, so that the unsigned distance to the first time record
    // is huge (0x80000001 when no time has passed) and that record gets an entry.
    quint32 lastEntry = quint32(clock) + 0x7fffffffu;
    bool anyTime = false;
    quint32 lastOffset = 0;
    // Every value goes into its mnemonic's summary while the file is read anyway. The fields
    // of each record type lie side by side in `order`, from `firstOfType` on.
    std::array<quint16, 257> firstOfType{};
    // A counting sort of the fields by record type. Counting one place up makes the sums below
    // give starts: types 3, 5, 3 give first[3] = 0, first[4] = 2, first[5] = 2 and first[6] = 3,
    // with an order of 0, 2, 1. The 257th element is the end of type 255.
    for (const DEDataFileField &field : fields)
        ++firstOfType[size_t(field.recordType) + 1];
    for (size_t t = 1; t < firstOfType.size(); ++t)
        firstOfType[t] = quint16(firstOfType[t] + firstOfType[t - 1]);
    std::vector<int> order(size_t(fields.size()));
    {
        // The write positions advance in a copy, since the starts themselves are needed again for
        // each record.
        std::array<quint16, 256> next{};
        std::copy(firstOfType.cbegin(), firstOfType.cend() - 1, next.begin());
        for (int f = 0; f < fields.size(); ++f)
            order[next[fields[f].recordType]++] = f;
    }
    std::vector<DESummaryBuilder> builders(size_t(fields.size()),
                                           DESummaryBuilder(DESummaryFile::FinestLevel));
    // Room for a day of buckets at most: the file's values tell how many it can hold.
    constexpr qint64 DayBuckets = (86400 >> DESummaryFile::FinestLevel) + 1;
    for (int f = 0; f < fields.size(); ++f)
        builders[size_t(f)].reserve(qsizetype(std::min(DayBuckets, valuesIn(fields[f], file.size()))));
    std::vector<quint32> samples(size_t(fields.size()), 0);
    // One lock for the pass, and each record read where the file keeps it.
    file.lock();
    for (;;) {
        DataFileRecord::Type id;
        int read = 0;
        const char *bytes = file.viewRecordLocked(read, id);
        // The pass ends at the end of the readable records, or at a record longer than the read
        // buffer allows.
        if (!bytes || read > ReadBufferSize)
            break;
        if (!isTimeRecord(id)) {
            const quint8 type = quint8(id);
            if (Q_UNLIKELY(!file.knowsRecordType(type)) && out.damageAt < 0) {
                // Reading has already moved past the record, so its length is taken off again.
                // Only the first such place is kept.
                out.damageAt = file.currentOffset() - read;
                out.damageTime = quint32(clock);
            }
            // For a record type without fields the start equals the end and the loop does nothing.
            for (int k = firstOfType[type]; k < firstOfType[size_t(type) + 1]; ++k) {
                const int f = order[size_t(k)];
                samples[size_t(f)] +=
                    summariseValues(fields[f], bytes, read, quint32(clock), builders[size_t(f)]);
            }
            continue;
        }
        GdfTimeRecord::apply(bytes, read, clock);
        const quint32 now = quint32(clock);
        anyTime = true;
        // The offset just after the time record: reading from there with the entry's time as the
        // clock gives the values their right times.
        lastOffset = quint32(file.currentOffset());
        // In a daily file an entry follows the last after 600 s or more. A clock that jumps back
        // gets one too, as the unsigned difference wraps: 900 after 1000 gives 4294967196.
        if (overview || quint32(now - lastEntry) >= TimeIndexSpacing) {
            record.timeEntries.append({lastOffset, now});
            lastEntry = now;
        }
    }
    file.unlock();
    // Adds the file's last time unless it has an entry already. Without it takeDataRange would end
    // the range up to ten minutes early.
    if (anyTime && lastEntry != quint32(clock))
        record.timeEntries.append({lastOffset, quint32(clock)});
    out.summaries.clear();
    out.samples.clear();
    // Every field gets an entry, even one with no samples, so a scanned mnemonic without values
    // can be told from one not scanned.
    for (int f = 0; f < fields.size(); ++f) {
        out.summaries.insert(
            fields[f].mnemonic,
            DESummaryFile::levelsToKeep(builders[size_t(f)].finish().pyramid(), samples[size_t(f)]));
        out.samples.insert(fields[f].mnemonic, samples[size_t(f)]);
    }
}

DEIndexRecord DEDataFragmentDataFile::emptyIndexRecord()
{
    DEIndexRecord record;
    record.fileSize = quint32(QFileInfo(m_path).size());
    record.modificationTime = quint32(fileInfo().lastModified().toSecsSinceEpoch());
    record.name = relativeName();
    m_timeIndex.clear();
    m_empty = true;
    return record;
}

// Opens the fragment without touching the data file: the record carries the record types and the
// time entries. The range goes through the same two steps as after a scan and so comes out the
// same.
bool DEDataFragmentDataFile::openFromIndex(const DEIndexRecord &record)
{
    m_open = false;
    buildMnemonics(record.recordTypes);
    m_timeIndex = record.timeEntries;
    takeDataRange();
    clampToNominal();
    return true;
}

void DEDataFragmentDataFile::openFromLayout(const DEIndexRecord &record,
                                            const std::shared_ptr<const DEFieldLayout> &layout)
{
    m_open = false;
    // Also marks the fields as built, so that a later open() for reading does not decode the
    // header again.
    takeLayout(*layout);
    m_timeIndex = record.timeEntries;
    takeDataRange();
    clampToNominal();
}

QByteArray DEDataFragmentDataFile::buildIndexRecord()
{
    // Cached points and the stored summary describe the file as it was, so they go before it is
    // read again.
    dropCache();
    setStoredSummary(nullptr);
    // Makes open() decode the header anew, since the file may have come back with other record
    // types.
    m_fieldsBuilt = false;
    m_fileInfo = QFileInfo(m_path);
    m_fileInfo->refresh();
    // A file that is missing or shorter than a head yields a valid record of an empty file. One
    // that is long enough but does not open yields an empty array, so the caller can tell the two
    // apart.
    if (m_fileInfo->exists() && m_fileInfo->size() >= HeadSize) {
        if (!open())
            return {};
        const DEIndexRecord record = scanFile();
        close();
        return record.toBytes();
    }
    return emptyIndexRecord().toBytes();
}

qint64 DEDataFragmentDataFile::estimateSamples(const QStringList &mnemonics, quint32 start, quint32 end)
{
    if (m_empty || startTime() > end || endTime() < start)
        return 0;
    // A negative answer from the base means that it has no summaries to count from; zero is a real
    // count.
    const qint64 fromSummaries = DEDataFragment::estimateSamples(mnemonics, start, end);
    if (fromSummaries >= 0)
        return fromSummaries;
    qint64 from = m_dataFile ? m_dataFile->headerLength() : 0;
    qint64 to = fileInfo().size();
    if (!m_timeIndex.isEmpty()) {
        int at = 0;
        while (at < m_timeIndex.size() && m_timeIndex[at].time < start)
            ++at;
        // Starts one entry early, because values after the range's start can lie before the next
        // entry. With entries at 0, 600, 1200 and 1800 and a range of 700 to 1300, the bytes from
        // entry 600 up to entry 1800 count.
        from = m_timeIndex[std::max(0, at - 1)].offset;
        while (at < m_timeIndex.size() && m_timeIndex[at].time <= end)
            ++at;
        if (at < m_timeIndex.size())
            to = std::min<qint64>(m_timeIndex[at].offset, to);
    }
    // An index that names offsets past the end of the file would give a negative length.
    const qint64 bytes = std::max<qint64>(0, to - from);
    qint64 total = 0;
    for (const DEDataFileField &field : std::as_const(m_fields))
        if (mnemonics.contains(field.mnemonic))
            total += valuesIn(field, bytes);
    return total;
}

// False when the fragment is empty, has none of the mnemonics asked for or does not open; true
// when it was read, even if no value lies in the range.
bool DEDataFragmentDataFile::loadData(quint32 start, quint32 end, DEDataSet &set)
{
    if (m_empty)
        return false;
    struct Pair {
        DEDataSeries *series;
        const DEDataFileField *field;
    };
    QVector<Pair> pairs;
    std::array<bool, 256> wanted{};
    for (DEDataSeries &series : set.series) {
        // A cheap first test that spares other fragments' series the search; the full comparison
        // below decides.
        if (!series.mnemonic.startsWith(m_name))
            continue;
        for (const DEDataFileField &field : std::as_const(m_fields)) {
            if (field.mnemonic != series.mnemonic)
                continue;
            // These are pointers into the lists, so set.series must not grow until the records are
            // read.
            pairs.append({&series, &field});
            wanted[field.recordType] = true;
        }
    }
    if (pairs.isEmpty())
        return false;
    if (!open()) {
        if (m_source)
            m_source->reportUnreadable(m_path, QStringLiteral("it does not open as a data file"));
        return false;
    }
    qint64 clock = 0;
    if (!seekToRange(*m_dataFile, m_timeIndex, start, clock)) {
        // The file's last time lies before the range.
        close();
        return true;
    }
    // Room for the range's values at once: no copies while the series grow.
    qint64 to = fileInfo().size();
    for (const DETimeIndexEntry &entry : std::as_const(m_timeIndex))
        if (entry.time > end) {
            to = std::min<qint64>(entry.offset, to); // a damaged index names no offset past the file
            break;
        }
    const qint64 bytes = std::max<qint64>(0, to - m_dataFile->currentOffset());
    for (const Pair &pair : std::as_const(pairs)) {
        QVector<DEDataPoint> &points = pair.series->points;
        // This count hides the array of record types of the same name inside the loop; readRecords
        // below is given the array.
        const qint64 wanted = points.size() + valuesIn(*pair.field, bytes);
        // Grows by half the capacity at least, so that many files loaded into one series do not
        // each copy it: a capacity of 1000 with 1010 points wanted becomes 1500.
        if (wanted > points.capacity())
            points.reserve(std::max<qint64>(wanted, points.capacity() + points.capacity() / 2));
    }
    // Each record is offered to each pair, as one record type can feed several series.
    readRecords(*m_dataFile, start, end, clock, wanted,
                [&](quint8 id, const char *record, int length, quint32 time) {
                    for (const Pair &pair : std::as_const(pairs))
                        if (pair.field->recordType == id)
                            appendValues(*pair.field, record, length, time, pair.series->points);
                });
    close();
    return true;
}

std::shared_ptr<const DEDataFilePlan> DEDataFragmentDataFile::filePlan()
{
    // The same plan while nothing of it changed: frames over years ask for thousands of them,
    // and the merged coarse levels know the files by their plans. The plan shares the lists'
    // data, so a change of them (which detaches) shows in their data pointers; the path never
    // changes.
    const DEDataFilePlan *had = m_plan.get();
    // Comparing data pointers is enough because the old plan still holds its lists: their memory
    // cannot be reused for other data while it lives.
    if (had && had->fields.constData() == m_fields.constData() && had->fields.size() == m_fields.size() &&
        had->timeIndex.constData() == m_timeIndex.constData() &&
        had->timeIndex.size() == m_timeIndex.size() && had->startTime == startTime() &&
        had->endTime == endTime() && had->empty == m_empty && had->stored == m_stored)
        return m_plan;
    // A new plan is made rather than the old one changed, since others may still hold that one.
    auto plan = std::make_shared<DEDataFilePlan>();
    plan->path = m_path;
    plan->fields = m_fields;
    plan->timeIndex = m_timeIndex;
    plan->startTime = startTime();
    plan->endTime = endTime();
    plan->empty = m_empty;
    plan->stored = m_stored;
    m_plan = plan;
    return m_plan;
}
