// Thumbnail files: slot tables, the month file, the sampling of a day into it, the passes.
#include "ThumbnailManager.h"

#include "DataFile.h"
#include "DataFileTime.h"
#include "DayName.h"
#include "LogSink.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

#include <cstring>
#include <unistd.h>

namespace
{

// Copies a thinned selection of a day's records into a month file with fixed places for each time
// slot and record type. A pass goes through the kinds and their source folders; for each source it
// opens the day file, opens or creates the month file, and derives the slot table from the header.
// The worker then follows the time through the day file and hands over the first record of each
// type after a window opens. Because a record's place depends only on its time, its type and the
// header, running a day again writes to the same places instead of appending.
constexpr int HeadSize = 80;
constexpr int EntrySize = 1024;
constexpr int EntryIdOffset = 31;
constexpr int EntryLengthOffset = 32;
constexpr int CreationTimeOffset = 4;
constexpr int HeaderLengthOffset = 8;
constexpr int CountOffset = 76;
constexpr int MaxSummarisedLength = 124;
constexpr quint32 WindowSeconds = 900;
constexpr quint32 StepBackAllowance = 5184000; // 60 days
constexpr int ReadBufferBytes = 65536;

// Going through unsigned bytes prevents sign extension, and the shifts make the result independent
// of the host's byte order: 10 0E 00 00 in hex reads as 3600.
quint32 getU32(const char *p)
{
    const uchar *b = reinterpret_cast<const uchar *>(p);
    return quint32(b[0]) | quint32(b[1]) << 8 | quint32(b[2]) << 16 | quint32(b[3]) << 24;
}

void putU32(char *p, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = char((v >> (8 * i)) & 0xFF);
}

// Only lengths that are too large are replaced; small ones pass through, so a caller that needs
// the 80-byte head must check for it.
int clampHeaderLength(quint32 length)
{
    if (length > quint32(ThumbnailManager::MaxHeaderLength))
        return ThumbnailManager::FallbackHeaderLength;
    return int(length);
}

} // namespace

// Returns the first match when a type is listed twice. The pointer leads into the entries vector,
// so it holds only while the table is left unchanged.
const ThumbnailSlotTable::Entry *ThumbnailSlotTable::find(quint8 type) const
{
    for (const Entry &entry : entries)
        if (entry.type == type)
            return &entry;
    return nullptr;
}

// Offsets are running sums of the lengths accepted so far. Stored lengths of 10 and 20 for
// ordinary types give L = 15 at offset 0 and L = 25 at offset 15, so the slot length is 40.
ThumbnailSlotTable ThumbnailSlotTable::fromHeader(const QByteArray &header, int defaultType)
{
    ThumbnailSlotTable table;
    // An empty table makes the worker write nothing, since no type is then found in it.
    if (header.size() < HeadSize)
        return table;
    const quint32 count = getU32(header.constData() + CountOffset);
    if (count >= 1 && count <= 7) {
        for (quint32 i = 0; i < count; ++i) {
            const int at = HeadSize + int(i) * EntrySize;
            // A header that ends inside an entry keeps the entries read before it.
            if (header.size() < at + EntrySize)
                break;
            const quint8 type = quint8(header.at(at + EntryIdOffset));
            const int stored = quint8(header.at(at + EntryLengthOffset));
            const int length = (type == 100 && stored <= 19) ? 17 : stored + 5;
            // Skipped types take no room in the slot. A stored length of 119 gives 124 and is
            // kept, while 120 gives 125 and is left out.
            if (length > MaxSummarisedLength)
                continue;
            table.entries.push_back(Entry{type, length, table.slotLength});
            table.slotLength += length;
        }
    } else {
        const quint32 version = getU32(header.constData());
        // The 6 extra bytes are the flag byte, four time bytes and the type byte in front of the
        // payload.
        const int length = DataFile::getRecordTypeLength(version, defaultType) + 6;
        table.entries.push_back(Entry{quint8(defaultType), length, 0});
        table.slotLength = length;
    }
    return table;
}

// The order here is the order of the passes. The folder name "system" is also compared in
// appendDayKind() to choose the pass without source folders, so renaming it needs a change there
// too.
const std::vector<ThumbnailManager::Kind> &ThumbnailManager::kinds()
{
    static const std::vector<Kind> table = {
        {"gauges", "calcData.gdf", 5, "appendDaySingleGauge", "gauge"},
        {"gaugecards", "rawData.gdf", 90, "appendDaySingleGaugeCard", "gaugecard"},
        {"inputs", "rawData.gdf", 100, "appendDaySingleInput", "input"},
        {"wireless", "rawData.gdf", 20, "appendDaySingleWireless", "wireless"},
        {"tarvix", "rawData.gdf", 103, "appendDaySingleTarvix", "tarvix"},
        {"system", "systemData.gdf", 255, "appendDaySystem", "system"},
    };
    return table;
}

ThumbnailManager::ThumbnailManager(LogSink *log) : m_log(log) {}

void ThumbnailManager::setRootAndArchiveFolder(const QString &rootFolder, const QString &archiveFolder)
{
    m_rootFolder = rootFolder;
    m_archiveFolder = archiveFolder;
}

void ThumbnailManager::log(const QString &text) const
{
    if (m_log)
        m_log->log(QStringLiteral("ThumbnailManager"), text);
}

// Reads the year from the first four characters and the month from characters 5 and 6, so
// "2024-03" gives 1709251200. An impossible month gives 0.
quint32 ThumbnailManager::monthStart(const QString &month)
{
    const QDate date(month.left(4).toInt(), month.mid(5, 2).toInt(), 1);
    if (!date.isValid())
        return 0;
    return quint32(QDateTime(date, QTime(0, 0), QTimeZone::utc()).toSecsSinceEpoch());
}

QString ThumbnailManager::thumbnailPath(const Kind &kind, const QString &month, const QString &source) const
{
    const QString folder = m_rootFolder + QLatin1Char('/') + m_job + QLatin1Char('/') +
                           QLatin1String(kind.folder) + QStringLiteral("/thumbnails/");
    if (source.isEmpty())
        return folder + month + QStringLiteral(".gdt");
    return folder + month + QLatin1Char('-') + source + QStringLiteral(".gdt");
}

QString ThumbnailManager::dayFilePath(const Kind &kind, const QString &day, const QString &source) const
{
    QString path = m_archiveFolder + QLatin1Char('/') + m_job + QLatin1Char('/') +
                   QLatin1String(kind.folder) + QLatin1Char('/') + day + QLatin1Char('/');
    if (!source.isEmpty())
        path += source + QLatin1Char('/');
    return path + QLatin1String(kind.dayFile);
}

void ThumbnailManager::appendDayPasses(const QString &day)
{
    for (const Kind &kind : kinds())
        appendDayKind(kind, day);
}

// Results of the single sources are not examined here, so one that fails does not keep the others
// from running.
void ThumbnailManager::appendDayKind(const Kind &kind, const QString &day)
{
    QDir().mkpath(m_rootFolder + QLatin1Char('/') + m_job + QLatin1Char('/') + QLatin1String(kind.folder) +
                  QStringLiteral("/thumbnails"));
    // The system kind has no source level: an empty source selects the day folder itself and a
    // month file without a source suffix.
    if (qstrcmp(kind.folder, "system") == 0) {
        appendDaySingle(kind, day, QString());
        return;
    }
    const QString dayFolder = m_archiveFolder + QLatin1Char('/') + m_job + QLatin1Char('/') +
                              QLatin1String(kind.folder) + QLatin1Char('/') + day;
    // Checked before listing, so an invalid day is left without a log line for these kinds; the
    // system kind reaches the logged check in appendDaySingle().
    if (!DayName::isDay(day))
        return; // a day folder of that name cannot be one of the day's
    const QStringList sources =
        QDir(dayFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Unsorted);
    for (const QString &source : sources)
        appendDaySingle(kind, day, source);
}

// The day file is opened before the month file, so a source without a readable day file creates no
// month file. A result of 0 means both files opened but no record was written.
int ThumbnailManager::appendDaySingle(const Kind &kind, const QString &day, const QString &source)
{
    const QString operation = QLatin1String(kind.operation);
    const QString noun = QLatin1String(kind.noun);
    const bool system = source.isEmpty();
    if (!DayName::isDay(day)) {
        log(QStringLiteral("%1 passed invalid date string \"%2\"").arg(operation, day));
        return -1;
    }
    const QString dayPath = dayFilePath(kind, day, source);
    DataFile dayFile(QStringLiteral("Thumbnail"));
    if (!dayFile.openForReading(dayPath, MaxHeaderLength)) {
        if (system)
            log(QStringLiteral("%1 failed to open system file for date %2 (filename \"%3\")")
                    .arg(operation, day, dayPath));
        else
            log(QStringLiteral("%1 failed to open %2 file for date %3, %2 %4")
                    .arg(operation, noun, day, source));
        return -1;
    }
    const QString month = day.left(7);
    const QString path = thumbnailPath(kind, month, source);
    QFile thumbnail(path);
    int headerLength = 0;
    ThumbnailSlotTable table;
    if (!appendDayOpenThumb(month, dayFile, thumbnail, path, headerLength, kind.defaultType, table)) {
        if (system)
            log(QStringLiteral("%1 failed to open system thumbnail file %2").arg(operation, month));
        else
            log(QStringLiteral("%1 failed to open %2 thumbnail file %3-%4")
                    .arg(operation, noun, month, source));
        return -1;
    }
    const quint32 start = monthStart(month);
    // The index counts from zero: "2024-03-15" gives 14, which the worker uses to find the day's
    // first second.
    const int dayIndex = day.mid(8).toInt() - 1;
    const int count = appendDayWorker(headerLength, table, dayIndex, start, dayFile, thumbnail);
    // flush() passes Qt's buffer to the system, and fsync() then asks for it to reach the disk, so
    // the order matters. A failure is counted and logged, but the record count is still returned.
    if (!thumbnail.flush() || fsync(thumbnail.handle()) != 0) {
        ++m_writeFailures;
        log(QStringLiteral("failed to sync thumbnail file %1").arg(path));
    }
    if (system)
        log(QStringLiteral("%1 added %2 records to system thumbnail file %3 for day %4")
                .arg(operation)
                .arg(count)
                .arg(month)
                .arg(dayIndex + 1));
    else
        log(QStringLiteral("%1 added %2 records to %3 thumbnail file %4-%5 for day %6")
                .arg(operation)
                .arg(count)
                .arg(noun, month, source)
                .arg(dayIndex + 1));
    return count;
}

// On success the file stands at the end of its header, which the worker takes as its starting
// position. On failure the table must not be used.
bool ThumbnailManager::appendDayOpenThumb(const QString &month, DataFile &dayFile, QFile &thumbnail,
                                          const QString &thumbnailPath, int &headerLength, int defaultType,
                                          ThumbnailSlotTable &table)
{
    QByteArray header;
    thumbnail.setFileName(thumbnailPath);
    if (!QFileInfo::exists(thumbnailPath)) {
        // A new month file: the whole header is written under another name first.
        header = dayFile.header();
        headerLength = clampHeaderLength(dayFile.headerLength());
        // The day file's header has to cover the whole clamped length, because it becomes the
        // month file's header and record places are counted from its end.
        if (header.size() < HeadSize || header.size() < headerLength) {
            log(QStringLiteral("failed to write thumbnail file!"));
            return false;
        }
        header.truncate(headerLength);
        // The month's start replaces the day file's creation time, so the header matches the
        // origin from which slots are counted.
        putU32(header.data() + CreationTimeOffset, monthStart(month));
        QDir().mkpath(QFileInfo(thumbnailPath).path());
        const QString temporary = thumbnailPath + QStringLiteral(".new");
        QFile fresh(temporary);
        if (!fresh.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            ++m_writeFailures;
            log(QStringLiteral("failed to create thumbnail file!"));
            return false;
        }
        // Syncing before the rename means the final name appears only after the header was written
        // in full; otherwise a later pass could take a partial header for an existing month file.
        const bool whole =
            fresh.write(header) == header.size() && fresh.flush() && fsync(fresh.handle()) == 0;
        fresh.close();
        if (!whole || !QFile::rename(temporary, thumbnailPath)) {
            ++m_writeFailures;
            QFile::remove(temporary);
            log(QStringLiteral("failed to write thumbnail file!"));
            return false;
        }
        if (!thumbnail.open(QIODevice::ReadWrite)) {
            log(QStringLiteral("failed to open thumbnail file!"));
            return false;
        }
    } else {
        if (!thumbnail.open(QIODevice::ReadWrite)) {
            log(QStringLiteral("failed to open thumbnail file!"));
            return false;
        }
        // An existing file is read by its own header, not the day file's, so new records keep the
        // layout already in use even if the source's record types have changed.
        header = thumbnail.read(HeadSize);
        if (header.size() < HeadSize) {
            log(QStringLiteral("failed to read thumbnail file!"));
            return false;
        }
        const quint32 field = getU32(header.constData() + HeaderLengthOffset);
        headerLength = clampHeaderLength(field);
        if (field > quint32(MaxHeaderLength))
            log(QStringLiteral("Weird header size: %1").arg(field));
        if (headerLength < HeadSize) {
            log(QStringLiteral("failed to read thumbnail file!"));
            return false;
        }
        if (headerLength > HeadSize) {
            header += thumbnail.read(headerLength - HeadSize);
            if (header.size() < headerLength) {
                log(QStringLiteral("Failed to read remaining header contents"));
                return false;
            }
        }
    }
    // Both branches end with the month file's header in hand, so creating and reopening a file
    // lead to the same kind of table.
    table = ThumbnailSlotTable::fromHeader(header, defaultType);
    return thumbnail.seek(headerLength);
}

// Walks the day file once, keeping the current time from its time records and one wanted flag per
// table entry. All flags start false, so records ahead of the first accepted time are passed over.
int ThumbnailManager::appendDayWorker(int headerLength, const ThumbnailSlotTable &table, int dayIndex,
                                      quint32 monthStart, DataFile &dayFile, QFile &thumbnail)
{
    qint64 position = thumbnail.pos();
    std::vector<bool> wanted(table.entries.size(), false);
    dayFile.pushLocation();
    if (!dayFile.seekToFirstRecord()) {
        log(QStringLiteral("FAILED TO SEEK TO FIRST RECORD!"));
        dayFile.popLocation();
        return 0;
    }
    std::vector<char> buffer(ReadBufferBytes);
    quint32 time = dayFile.creationTime();
    quint32 last = 0;
    bool windowOpen = false;
    int count = 0;
    for (;;) {
        // Opening a window asks again for one record of each type; a type that does not occur
        // before the next window simply leaves its place unwritten.
        if (windowOpen) {
            windowOpen = false;
            std::fill(wanted.begin(), wanted.end(), true);
        }
        DataFileRecord::Type id = DataFileRecord::Padding;
        const int length = dayFile.readRecord(buffer.data(), int(buffer.size()), id);
        // Ends the loop at the end of the data as well as on a failed read; records written so far
        // still count.
        if (length <= 0)
            break;
        const quint8 type = quint8(buffer[0]);
        const ThumbnailSlotTable::Entry *entry = table.find(type);
        // Types up to TimeStep16 go to the time handling even if the header lists them, so they
        // cannot be summarised by mistake and stop the clock.
        if (entry && type > DataFileRecord::TimeStep16) {
            // The entry's distance from the start of the vector is also its index in wanted, so
            // both must keep the same order and size.
            const size_t index = size_t(entry - table.entries.data());
            if (wanted[index]) {
                // Cleared before the write, so a record that is refused is not replaced by a later
                // one in the same window.
                wanted[index] = false;
                if (writeThumbRecord(thumbnail, position, headerLength, table, dayIndex, monthStart, time,
                                     type, buffer.data(), length))
                    ++count;
            }
        } else if (DataFileTime::apply(buffer.data(), length, time)) {
            // The unsigned differences wrap. A step forward of 900 passes both tests, as 900 >=
            // 900 and 4294966396 > 5184000. A step back of 3600 fails the second, so no window
            // opens until time has passed the last one by 900 seconds; a step back of more than 60
            // days opens one at once.
            if (last == 0 || (time - last >= WindowSeconds && last - time > StepBackAllowance)) {
                windowOpen = true;
                last = time;
            }
        }
    }
    dayFile.popLocation();
    return count;
}

// Works out the record's place from its time, then seeks only if the file does not already stand
// there. A place filled earlier is overwritten.
bool ThumbnailManager::writeThumbRecord(QFile &thumbnail, qint64 &position, int headerLength,
                                        const ThumbnailSlotTable &table, int dayIndex, quint32 monthStart,
                                        quint32 time, quint8 type, const char *record, int recordLength)
{
    const ThumbnailSlotTable::Entry *entry = table.find(type);
    if (!entry)
        return false;
    const quint32 slot = (time - monthStart) / quint32(SlotSeconds);
    // For 2024-03-15 06:20:00, 1232400 seconds into the month give slot 1369. With H = 1104, S =
    // 40 and an offset of 15, the place is 1104 + 54760 + 15 = 55879.
    const qint64 place = qint64(headerLength) + qint64(slot) * table.slotLength + entry->offset;
    // A single unsigned comparison covers both sides: a time before the day wraps to a huge value
    // and is refused like one after it. This keeps a wrong clock from writing into another day's
    // slots.
    if (time - (monthStart + 86400u * quint32(dayIndex)) >= 86400u) {
        log(QStringLiteral(
                "writeThumbRecord() timestamp is not in this day! %1 (ri %2, ts %3, sf %4, ts-df %5)")
                .arg(place)
                .arg(slot)
                .arg(time)
                .arg(monthStart)
                .arg(qint64(time) - qint64(monthStart)));
        return false;
    }
    if (position != place) {
        // Extending the file first fills the gap with zeros, so skipped places read as flag 0,
        // unlike the 1 that starts a written record.
        if (thumbnail.size() < place && !thumbnail.resize(place)) {
            ++m_writeFailures;
            log(QStringLiteral("Failed to seek in thumbnail file!"));
            return false;
        }
        if (!thumbnail.seek(place)) {
            ++m_writeFailures;
            log(QStringLiteral("Failed to seek in thumbnail file!"));
            return false;
        }
    }
    QByteArray bytes(entry->length, 0);
    bytes[0] = 1;
    putU32(bytes.data() + 1, time);
    // The smaller length wins: a longer record is cut at L - 5 bytes, and a shorter one leaves the
    // zeros the buffer was created with.
    memcpy(bytes.data() + 5, record, size_t(qMin(entry->length - 5, recordLength)));
    if (thumbnail.write(bytes) != bytes.size()) {
        ++m_writeFailures;
        log(QStringLiteral("writeThumbRecord() failed to write record!"));
        return false;
    }
    // Remembering the end of this record saves a seek when the next one lies directly behind it.
    position = place + entry->length;
    return true;
}
