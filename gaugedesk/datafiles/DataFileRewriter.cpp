/*
 * Rewrites a job's day files with corrected times into a folder beside it whose name ends in
 * .corrected. The correction table and the file list must be in place before start; step then
 * works through list entries, their day folders and the records within a time budget, until it
 * returns true. Records go from the input into a run buffer and from there to a commit queue that
 * stages the day file. Corrected times decide which day file a record lands in, so an output may
 * begin in the middle of one input and go on into the next.
 */
#include "DataFileRewriter.h"

#include "DataFile.h"
#include "DeskLog.h"
#include "GdfTimeRecord.h"
#include "StagedFile.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTimeZone>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// Largest record the reader may return, and also the spare room behind RunSize in the run buffer.
// A run is written once it reaches RunSize, so a record added just below that limit still fits.
constexpr int RecordBufferSize = 4096;
// Records gathered before they are written together.
constexpr size_t RunSize = 256 * 1024;
// Input read at a time.
constexpr size_t BlockSize = 256 * 1024;
// Of the creation time in a data file's head.
constexpr int CreationTimeOffset = 4;

QStringList subFolders(const QString &path, QDir::SortFlags sort)
{
    return QDir(path).entryList(QDir::Dirs | QDir::NoDotAndDotDot, sort);
}

bool isThumbnails(const QString &name)
{
    return name.compare(QLatin1String("thumbnails"), Qt::CaseInsensitive) == 0;
}

// Text of a fixed-width field, cut at its first NUL. A field that fills its width has none and is
// taken whole.
QString latin1Field(const QByteArray &bytes, int offset, int size)
{
    const QByteArray field = bytes.mid(offset, size);
    const int nul = field.indexOf('\0');
    return QString::fromLatin1(nul < 0 ? field : field.left(nul));
}

// Each record type of a header as its name and fields (name, value type, width), by id; the
// first entry of an id is the one readers use.
QHash<int, QByteArray> recordLayouts(const QByteArray &header, int count)
{
    QHash<int, QByteArray> layouts;
    for (int i = 0; i < count; ++i) {
        const int base = DataFile::HeadSize + i * DataFile::RecordTypeEntrySize;
        // A header shorter than its count promises ends the list at the last complete entry.
        if (base + DataFile::RecordTypeEntrySize > header.size())
            break;
        const int id = quint8(header.at(base + 31));
        if (layouts.contains(id))
            continue;
        QByteArray layout = latin1Field(header, base, 31).toLatin1();
        // The count byte is capped before it serves as an index. Field 2, for example, has its
        // name at 34 + 32 = 66, its value type at 916 and its width at 971 within the entry.
        const int fields = qMin(int(quint8(header.at(base + 33))), DataFile::MaximumFields);
        for (int f = 0; f < fields; ++f)
            layout += '|' + latin1Field(header, base + 34 + 16 * f, 16).toLatin1() + ':' +
                      QByteArray::number(quint8(header.at(base + 914 + f))) + ':' +
                      QByteArray::number(quint8(header.at(base + 969 + f)));
        layouts.insert(id, layout);
    }
    return layouts;
}

// Gives 0 when the four bytes do not fit. memcpy allows an offset that is not aligned for a
// quint32.
quint32 u32At(const QByteArray &bytes, int offset)
{
    quint32 value = 0;
    if (offset + 4 <= bytes.size())
        std::memcpy(&value, bytes.constData() + offset, 4);
    return value;
}
} // namespace

DataFileRewriter::DataFileRewriter(const QString &dataFolder, const QString &serialNumber,
                                   const QString &jobName, QObject *parent)
    : QObject(parent), m_jobFolder(QStringLiteral("%1/SN_%2/%3").arg(dataFolder, serialNumber, jobName))
{
    connect(this, &DataFileRewriter::message, this, &DataFileRewriter::defaultMessageHandler);
}

DataFileRewriter::~DataFileRewriter()
{
    // An output still open is incomplete and is dropped. The outcomes of earlier commits are
    // collected but not reported here.
    closeOutput(false);
    closeInput();
    m_committer.finish();
}

// Entries must be added in ascending order of time, since findSegment walks the table as a sorted
// list.
void DataFileRewriter::addCorrection(const TimeCorrection &correction)
{
    m_table.push_back(correction);
}

void DataFileRewriter::defaultMessageHandler(const QString &text)
{
    DeskLog::line(text);
}

void DataFileRewriter::buildFileList()
{
    m_files.clear();
    m_files << RewriteFileEntry{QStringLiteral("system"), QString(), QStringLiteral("systemData.gdf")};
    // Collects each source once over the days of a kind, in order of first appearance. A source
    // found on one day still gets an entry that openNextDay tries on every day, so the days
    // without it count as missing day files.
    const auto sources = [this](const QString &kind) {
        QStringList found;
        const QString kindFolder = m_jobFolder + QLatin1Char('/') + kind;
        for (const QString &day : subFolders(kindFolder, QDir::Name))
            for (const QString &source : subFolders(kindFolder + QLatin1Char('/') + day, QDir::Name))
                if (!isThumbnails(source) && !found.contains(source))
                    found << source;
        return found;
    };
    for (const QString &source : sources(QStringLiteral("gauges")))
        for (const char *file : {"calcData.gdf", "errData.gdf", "rawData.gdf"})
            m_files << RewriteFileEntry{QStringLiteral("gauges"), source, QLatin1String(file)};
    for (const char *kind : {"gaugecards", "inputs", "chargewatch", "tarvix"})
        for (const QString &source : sources(QLatin1String(kind)))
            m_files << RewriteFileEntry{QLatin1String(kind), source, QStringLiteral("rawData.gdf")};
    m_files << RewriteFileEntry{QStringLiteral("wireless"), QString(), QStringLiteral("rawData.gdf")};
}

// Index of the last entry at or before t, or 0 when t is before them all. The cursor starts from
// the previous result, so times close together cost few steps: with entries at 100, 200 and 300, a
// t of 250 moves it from 0 to 1. The table must not be empty; both callers check that.
int DataFileRewriter::findSegment(quint32 t, int &cursor) const
{
    const int count = int(m_table.size());
    // The search stays before the end mark (or the last entry when the mark is missing).
    const auto isEnd = [this, count](int i) { return i >= count || m_table[size_t(i)].time == EndMark; };
    cursor = qBound(0, cursor, count - 1);
    while (cursor > 0 && t < m_table[size_t(cursor)].time)
        --cursor;
    while (!isEnd(cursor + 1) && m_table[size_t(cursor + 1)].time <= t)
        ++cursor;
    return cursor;
}

// Share of the offset change reached so far, rounded. Between offset 10 at time 1000 and offset 20
// at time 2000, 250 seconds in give 0.25 * 10 + 0.5, so 3. There must be an entry after the
// segment, and two entries at the same time count as the full change.
qint64 DataFileRewriter::interpolation(int segment, quint32 sinceStart) const
{
    const TimeCorrection &e = m_table[size_t(segment)];
    const TimeCorrection &n = m_table[size_t(segment + 1)];
    const double fraction = n.time == e.time ? 1.0 : double(sinceStart) / double(quint32(n.time - e.time));
    return qint64(fraction * double(qint64(n.offset) - qint64(e.offset)) + 0.5);
}

quint32 DataFileRewriter::correctedTime(quint32 t, int &cursor) const
{
    if (m_table.empty())
        return t;
    const int segment = findSegment(t, cursor);
    const TimeCorrection &e = m_table[size_t(segment)];
    if (!e.interpolate || segment + 1 >= int(m_table.size()))
        return t + quint32(e.offset);
    // The sum is taken modulo 2^32, so a negative part subtracts: an offset of 20 with a part of
    // -2 adds 18.
    return t + quint32(e.offset) + quint32(interpolation(segment, quint32(t - e.time)));
}

// Same result as correctedTime, but also leaves in m_quick the span of recorded times that share
// this offset, which takeRecordQuickly uses without a search. Without interpolation, entries at
// 1000 and 2000 give a t of 1500 the span 1000 to 1999.
quint32 DataFileRewriter::correctRecordedTime(quint32 t)
{
    // Cleared first, so that a return without a new span does not leave the one of an earlier
    // segment.
    m_quick = QuickSpan();
    if (!m_readInBlocks || m_table.empty())
        return correctedTime(t, m_cursor);
    const int segment = findSegment(t, m_cursor);
    const TimeCorrection &e = m_table[size_t(segment)];
    const bool last = segment + 1 >= int(m_table.size());
    // The recorded times whose search ends at this entry, when t is one of them.
    QuickSpan span;
    if (t >= e.time) {
        span.from = e.time;
        // The end mark does not start a segment of its own, so the entry before it holds up to the
        // largest time.
        span.to = last || m_table[size_t(segment + 1)].time == EndMark
                      ? 0xFFFFFFFFu
                      : m_table[size_t(segment + 1)].time - 1;
    }
    span.offset = quint32(e.offset);
    if (!e.interpolate || last) {
        m_quick = span;
        return t + quint32(e.offset);
    }
    const quint32 since = t - e.time;
    // The steady part found last is used again while the segment is the same and the time lies in
    // its range.
    if (segment != m_steady.segment || since < m_steady.from || since > m_steady.to)
        m_steady = steadyPart(segment, since);
    if (t >= e.time) {
        span.from = std::max(span.from, e.time + m_steady.from); // at most t
        // Added in 64 bits, because the end of the steady range can lie beyond 32 bits once the
        // entry's time is added.
        span.to = quint32(std::min<quint64>(span.to, quint64(e.time) + m_steady.to));
        span.offset += quint32(m_steady.part);
        m_quick = span;
    }
    return t + quint32(e.offset) + quint32(m_steady.part);
}

// The interpolated part only grows (or only shrinks) with the time since the entry, so it is
// the same over a whole run of times: found once by probing ahead, it holds for every time
// between two probes that gave it.
DataFileRewriter::SteadyPart DataFileRewriter::steadyPart(int segment, quint32 since) const
{
    SteadyPart steady{segment, since, since, interpolation(segment, since)};
    const TimeCorrection &e = m_table[size_t(segment)];
    const TimeCorrection &n = m_table[size_t(segment + 1)];
    const double change = std::abs(double(qint64(n.offset) - qint64(e.offset)));
    const double span = n.time == e.time ? 1.0 : double(quint32(n.time - e.time));
    // A change of 10 over 1000 seconds gives 640 and is probed; a change of 20 gives 1280 and
    // returns a range of one single time.
    if (change * 64.0 > span)
        return steady; // the part changes within a few seconds: probing would cost more
    const quint64 last = 0xFFFFFFFFu;
    quint64 good = since, step = 1;
    // First value known not to belong to the range. It starts one past the largest time, which
    // needs 64 bits.
    quint64 bad = last + 1;
    // The step doubles, so from 0 the probes are 1, 3, 7, 15 and so on until the part differs or
    // the largest time is reached.
    while (good < last) {
        const quint64 probe = std::min(last, good + step);
        if (interpolation(segment, quint32(probe)) != steady.part) {
            bad = probe;
            break;
        }
        good = probe;
        step *= 2;
    }
    // Halves the gap while good still gives the part and bad does not. For offsets 10 to 20 over
    // 1000 seconds, starting at 0, probe 63 fails after 31 and the search ends with good at 49,
    // since 50 already rounds to 1.
    while (bad - good > 1) {
        const quint64 middle = good + (bad - good) / 2;
        if (interpolation(segment, quint32(middle)) == steady.part)
            good = middle;
        else
            bad = middle;
    }
    steady.to = quint32(good);
    return steady;
}

// Runs to the end in one call. The budget of 2^30 ms is about twelve days, and the loop goes on
// should a step still run out of it.
void DataFileRewriter::processFiles()
{
    start();
    while (!step(1 << 30)) {
    }
}

void DataFileRewriter::start()
{
    // Leftovers of an earlier run go first: its open output is dropped and its outcomes are taken
    // out of the queue, so they do not count in this run.
    closeOutput(false);
    closeInput();
    m_committer.finish();
    for (const TimeCorrection &c : m_table)
        emit message(
            QStringLiteral("Correction: %1 %2 (%3)")
                .arg(c.time)
                .arg(c.offset)
                .arg(QDateTime::fromSecsSinceEpoch(c.time).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))));
    m_buffer.assign(RecordBufferSize, 0);
    m_block.assign(BlockSize, 0);
    m_run.assign(RunSize + RecordBufferSize, 0);
    m_runLength = 0;
    m_running = true;
    m_cancelled = false;
    m_entry = 0;
    m_entryStarted = false;
    m_filesWritten = 0;
    m_errors = 0;
    m_missingDayFiles = 0;
}

// Sets a flag that step acts on at its next round. The open day file is then dropped, while those
// already handed over for commit are still collected and counted.
void DataFileRewriter::cancel()
{
    if (m_running)
        m_cancelled = true;
}

// Returns true when the run has ended or none is running, false when there is more to do and the
// caller should call again.
bool DataFileRewriter::step(int budgetMs)
{
    if (!m_running)
        return true;
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        if (m_cancelled) {
            closeOutput(false);
            closeInput();
            collectCommits();
            m_running = false;
            emit message(QStringLiteral("Correction cancelled"));
            emit processCancelled();
            return true;
        }
        if (m_entry >= m_files.size()) {
            // Outcomes are collected before the signal, so the counts are final when listeners
            // read them.
            collectCommits();
            m_running = false;
            emit processFinished();
            return true;
        }
        // Each entry starts its times and days afresh. Clearing m_failedDayEnd keeps a day that
        // failed for one file from being skipped for the next.
        if (!m_entryStarted) {
            const RewriteFileEntry &entry = m_files.at(m_entry);
            const QString kindFolder = m_jobFolder + QLatin1Char('/') + entry.kind;
            emit message(QStringLiteral("Looking for dates in folder %1").arg(kindFolder));
            m_days = subFolders(kindFolder, QDir::Name);
            m_day = 0;
            m_cursor = 0;
            m_steady = SteadyPart();
            m_quick = QuickSpan();
            m_failedDayEnd = 0;
            m_entryStarted = true;
        }
        // After a successful open, m_input is set and the other branch rewrites it in this same
        // round. No day left means the entry is done.
        if (!m_input && !openNextDay()) {
            finishEntry();
        } else if (m_input) {
            bool outOfTime = false;
            rewriteRecords(budgetMs - int(timer.elapsed()), outOfTime);
            if (outOfTime)
                return false;
        }
        if (timer.elapsed() >= budgetMs)
            return false;
    }
}

// The last day file stays open past the end of its input, because the next input may add to it, so
// it is committed here. Its run has been written by then: rewriteRecords does that before it
// closes an input.
void DataFileRewriter::finishEntry()
{
    closeOutput(true);
    m_entryStarted = false;
    ++m_entry;
    emit progress();
}

// Gives, for example, "1 error, a missing day file" for 1 and 1, "2 errors, both missing day
// files" for 2 and 2, and "5 errors, 1 of them a missing day file" for 5 and 1.
QString DataFileRewriter::errorSummary(int errors, int missingDayFiles)
{
    QString text = QStringLiteral("%1 error%2").arg(errors).arg(errors == 1 ? "" : "s");
    if (missingDayFiles <= 0)
        return text;
    if (errors == 1)
        return text + QStringLiteral(", a missing day file");
    if (missingDayFiles == errors)
        return text + (errors == 2 ? QStringLiteral(", both missing day files")
                                   : QStringLiteral(", all missing day files"));
    return text + (missingDayFiles == 1
                       ? QStringLiteral(", 1 of them a missing day file")
                       : QStringLiteral(", %1 of them missing day files").arg(missingDayFiles));
}

// Opens the next readable day file of the entry and returns false when no day is left. m_day moves
// on before the checks, so a folder that fails one is not tried again.
bool DataFileRewriter::openNextDay()
{
    const RewriteFileEntry &entry = m_files.at(m_entry);
    while (m_day < m_days.size()) {
        const QString day = m_days.at(m_day++);
        // The first ten characters must be a date; whatever follows them is allowed and stays in
        // the path.
        if (!QDate::fromString(day.left(10), QStringLiteral("yyyy-MM-dd")).isValid()) {
            emit message(QStringLiteral("Skipping invalid %1 date folder %2").arg(entry.kind, day));
            continue;
        }
        const QString path =
            entry.source.isEmpty()
                ? QStringLiteral("%1/%2/%3/%4").arg(m_jobFolder, entry.kind, day, entry.fileName)
                : QStringLiteral("%1/%2/%3/%4/%5")
                      .arg(m_jobFolder, entry.kind, day, entry.source, entry.fileName);
        std::unique_ptr<DataFile> input(new DataFile(QStringLiteral("src")));
        if (!input->openForReading(path, 8192)) {
            // A missing file is reported as an error as well, which is why errorSummary can call
            // it one "of them".
            if (!QFileInfo::exists(path))
                ++m_missingDayFiles;
            error(QStringLiteral("Failed to open data file \"%1\"").arg(path));
            continue;
        }
        if (!input->seekToFirstRecord()) {
            error(QStringLiteral("Failed to seek to first record in file %1").arg(input->filename()));
            continue;
        }
        // The clock starts at the file's creation time, and the time records step on from there.
        // Clearing m_haveCorrected makes the first record compute a corrected time even when it is
        // a data record.
        m_clock = qint64(input->creationTime());
        m_haveCorrected = false;
        // Lengths are learned anew for each input, as its header may define the types differently.
        m_knownLength.fill(0);
        m_input = std::move(input);
        // An output of the previous input may still be open, with a header this input does not
        // match.
        noteForeignTypes();
        return true;
    }
    return false;
}

// takeRecord for the records that make up nearly all of a day file: a data record while the
// day file is open, and a time step whose corrected time keeps to the span where the offset is
// known and to the open day. Anything else is left to takeRecord, with nothing changed.
inline bool DataFileRewriter::takeRecordQuickly(const char *record, int length, quint8 id, qint64 available)
{
    if (!m_outputOpen)
        return false;
    if (id == 0 || id > 3) {
        // Data before the first corrected time, or of a type laid out differently in the open
        // output, needs takeRecord's checks.
        if (!m_haveCorrected || m_foreignTypes[id])
            return false;
        // A short record is copied as a fixed 32 bytes (the run has room past its end), which
        // needs no call into the C library.
        constexpr int Short = 32;
        // The bytes available must cover the fixed size too, or the copy would read past the
        // block. A 6-byte record copies 32 bytes but moves the run on by 6, so the next record
        // overwrites the surplus.
        if (length <= Short && available >= Short)
            std::memcpy(m_run.data() + m_runLength, record, Short);
        else
            std::memcpy(m_run.data() + m_runLength, record, size_t(length));
        m_runLength += size_t(length);
    } else {
        // Held in a local until the checks have passed: if they fail, takeRecord applies the same
        // step to an unchanged m_clock.
        qint64 clock;
        // Type 2 carries a signed byte and type 3 a signed 16-bit step, low byte first: 0x2C 0x01
        // adds 300 seconds, and a single 0xFF takes one off.
        if (id == 2 && length == 2)
            clock = m_clock + qint8(record[1]);
        else if (id == 3 && length == 3)
            clock = m_clock + qint16(quint16(quint8(record[1]) | quint8(record[2]) << 8));
        else
            return false;
        const quint32 t = quint32(clock);
        if (t < m_quick.from || t > m_quick.to)
            return false;
        const quint32 corrected = t + m_quick.offset;
        if (quint64(corrected) >= m_dayEnd)
            return false;
        m_clock = clock;
        m_corrected = corrected;
        // The step is encoded anew from the last time written, since a changing offset makes it
        // differ from the recorded one.
        m_runLength +=
            size_t(DataFile::encodeTimestamp(m_outputTime, corrected, false, m_run.data() + m_runLength));
        m_outputTime = corrected;
    }
    if (m_runLength >= RunSize)
        writeRun();
    return true;
}

// Rewrites records until the time is up or the input ends. In the first case outOfTime is set and
// the input stays open at the next record; in the other the input is closed.
void DataFileRewriter::rewriteRecords(int budgetMs, bool &outOfTime)
{
    QElapsedTimer timer;
    timer.start();
    // One lock of the input for the whole step. The input is read in blocks and each record of
    // a type whose length is known is taken where it lies; the first of each type, one that
    // runs past a block and anything the reader must judge (an unknown type, a record cut
    // short at the end) goes through the reader alone.
    m_input->lock();
    // Runs before every return, or the input would stay locked. It must also come before
    // closeInput, which destroys the object that holds the lock.
    const auto endOfStep = [this] {
        writeRun();
        m_input->unlock();
    };
    char *record = m_buffer.data();
    for (;;) {
        // Checked once per block or single record, not for each record in a block, so a step may
        // overrun by the work of one block.
        if (timer.elapsed() >= budgetMs) {
            endOfStep();
            outOfTime = true;
            return;
        }
        qint64 taken = 0;
        if (m_readInBlocks) {
            // Start of the block in the file, from which the position after the last record taken
            // is worked out.
            const qint64 base = m_input->location();
            const qint64 got = m_input->readData(m_block.data(), qint64(m_block.size()));
            const char *const bytes = m_block.data();
            while (taken < got) {
                const quint8 id = quint8(bytes[taken]);
                const int length = m_knownLength[id];
                // Stops at a type whose length is not yet known or at a record that runs past the
                // block; the reader then takes that record by itself.
                if (length == 0 || taken + length > got)
                    break;
                if (!takeRecordQuickly(bytes + taken, length, id, got - taken) &&
                    !takeRecord(bytes + taken, length, id)) {
                    endOfStep();
                    closeInput();
                    return;
                }
                taken += length;
            }
            // Reading the block moved the position to its end. This puts it back to the first
            // record not taken, so none is skipped or read twice.
            m_input->seekToOffset(base + taken);
            // The block ended exactly on a record, so the next block can follow. When nothing was
            // read, the reader below finds the end of the input.
            if (taken > 0 && taken == got)
                continue;
        }
        DataFileRecord::Type id;
        const int length = m_input->readRecordLocked(record, RecordBufferSize, id);
        // A length of zero or less ends this input; the two cases below are reported as well.
        if (length <= 0) {
            if (length == DataFile::IncompleteRecord)
                error(QStringLiteral("A record cut short at the end of %1 was dropped")
                          .arg(m_input->filename()));
            else if (length == DataFile::BufferTooSmall)
                error(QStringLiteral("A record too long to read ends %1 early").arg(m_input->filename()));
            endOfStep();
            closeInput();
            return;
        }
        // Lengths the reader and the header agree on are taken from the blocks from now on.
        if (m_input->recordTypeLength(int(id)) == length)
            m_knownLength[quint8(id)] = length;
        if (!takeRecord(record, length, quint8(id))) {
            endOfStep();
            closeInput();
            return;
        }
    }
}

// Places one record in the output of its corrected day, opening that day file when needed. It
// returns false only when a day file cannot be created, which ends the input. Records that are
// dropped with a failed day return true, so the days after it are still written.
bool DataFileRewriter::takeRecord(const char *record, int length, quint8 id)
{
    const bool isTime = id >= 1 && id <= 3 && GdfTimeRecord::apply(record, length, m_clock);
    // Data records share the time of the time record before them.
    if (isTime || !m_haveCorrected) {
        m_corrected = correctRecordedTime(quint32(m_clock));
        m_haveCorrected = true;
    }
    const quint32 corrected = m_corrected;
    // Holds until the corrected time reaches the end of the failed day. At that time the test
    // fails and a new output is opened.
    if (!m_outputOpen && quint64(corrected) < m_failedDayEnd)
        return true; // the rest of a day that could not be written
    // The end is exclusive: with a day end of 172800, a time of 172799 stays in the open file and
    // 172800 starts the next one.
    if (!m_outputOpen || quint64(corrected) >= m_dayEnd) {
        // The gathered records belong to the old file, so they are written before it is committed.
        writeRun();
        closeOutput(true);
        if (!createOutput(corrected))
            return false;
    } else if (!isTime && m_foreignTypes[id]) {
        // One day file holds one header: records of another layout fail the whole day.
        error(QStringLiteral("Record type %1 of %2 differs from the one already written to %3; "
                             "that corrected day is not written")
                  .arg(int(id))
                  .arg(m_input->filename(), m_outputPath));
        // The run is emptied without being written, as its file is dropped and the records must
        // not reach the next one.
        m_runLength = 0;
        closeOutput(false);
        m_failedDayEnd = m_dayEnd;
        return true;
    }
    if (isTime) {
        m_runLength +=
            size_t(DataFile::encodeTimestamp(m_outputTime, corrected, false, m_run.data() + m_runLength));
        m_outputTime = corrected;
    } else {
        std::memcpy(m_run.data() + m_runLength, record, size_t(length));
        m_runLength += size_t(length);
    }
    if (m_runLength >= RunSize)
        writeRun();
    return true;
}

// Hands the gathered records to the queue. The length is reset even without an open output, so
// stale records do not end up in the next file.
void DataFileRewriter::writeRun()
{
    if (m_runLength > 0 && m_outputOpen)
        m_committer.write(m_run, m_runLength);
    m_runLength = 0;
}

// Starts the day file that holds the corrected time, with days counted in UTC. A time of 90000
// falls on 1970-01-02, with a day start of 86400 and a day end of 172800.
bool DataFileRewriter::createOutput(quint32 corrected)
{
    const RewriteFileEntry &entry = m_files.at(m_entry);
    const QDate date = QDateTime::fromSecsSinceEpoch(corrected, QTimeZone::utc()).date();
    const QString day = date.toString(QStringLiteral("yyyy-MM-dd"));
    const qint64 dayStart = QDateTime(date, QTime(0, 0), QTimeZone::utc()).toSecsSinceEpoch();
    m_dayEnd = quint64(dayStart + 86400);
    const QString folder =
        entry.source.isEmpty()
            ? QStringLiteral("%1.corrected/%2/%3").arg(m_jobFolder, entry.kind, day)
            : QStringLiteral("%1.corrected/%2/%3/%4").arg(m_jobFolder, entry.kind, day, entry.source);
    // The folder must exist before composeHeader, which puts its working file there.
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + entry.fileName;
    emit message(QStringLiteral("Creating file %1 (src %2)").arg(path, m_input->source()));
    const quint32 dayStartTime = quint32(dayStart);

    if (!composeHeader(path))
        return false;
    // Works on a copy: the composed header is kept for later days, and each day file gets its own
    // creation time.
    QByteArray written = m_composedHeader;
    qToLittleEndian<quint32>(dayStartTime, written.data() + CreationTimeOffset);
    emit message(QStringLiteral("Creating file src %1 st %2 header size %3")
                     .arg(latin1Field(written, 12, 64))
                     .arg(u32At(written, 4))
                     .arg(written.size()));
    // The day file is staged, header first and the records in runs after it, and takes its
    // name once all of it is synced.
    auto staged = std::make_unique<StagedFile>(path);
    if (!staged->open() || !staged->write(written)) {
        error(QStringLiteral("Failed to create file %1").arg(path));
        DeskLog::line(staged->errorString());
        return false;
    }
    // The queue takes over the staged file with its header already written, so the runs land after
    // it.
    m_committer.start(std::move(staged));
    m_outputOpen = true;
    m_outputPath = path;
    m_outputTime = quint32(dayStart); // the time the header gives the first record
    // Layouts of the input this header came from. Later inputs that add to the same day are
    // compared with them; this one matches, so its foreign types are cleared.
    m_outputLayouts = recordLayouts(m_input->header(), m_input->recordTypeCount());
    m_foreignTypes.fill(false);
    return true;
}

// The header a day file gets from the input's: composed by a data file on a working file beside
// the first day file of each input layout, then only its creation time changes.
bool DataFileRewriter::composeHeader(const QString &path)
{
    QByteArray layout = m_input->header();
    // The creation time is blanked for the comparison, so inputs that differ in nothing else share
    // one composed header.
    if (layout.size() >= CreationTimeOffset + 4)
        std::memset(layout.data() + CreationTimeOffset, 0, 4);
    // A layout that was refused before is refused again without composing, but the error names the
    // present input.
    if (!m_composedFor.isEmpty() && layout == m_composedFor && m_input->source() == m_composedSource) {
        if (m_uncopiedType >= 0)
            error(QStringLiteral("Record type %1 of %2 cannot be copied")
                      .arg(m_uncopiedType)
                      .arg(m_input->filename()));
        return m_uncopiedType < 0;
    }
    // Forgotten until composing has succeeded, so that an early return does not leave a header
    // that seems to match.
    m_composedFor.clear();
    const QString working = path + QStringLiteral(".part");
    std::unique_ptr<DataFile> output(new DataFile(m_input->source()));
    QFile::remove(working); // a working file left by a stopped run
    if (!output->create(working, 8192)) {
        error(QStringLiteral("Failed to create file %1").arg(path));
        return false;
    }
    const QByteArray header = m_input->header();
    for (int i = 0; i < m_input->recordTypeCount(); ++i) {
        const int base = DataFile::HeadSize + i * DataFile::RecordTypeEntrySize;
        if (base + DataFile::RecordTypeEntrySize > header.size())
            break;
        // The index of the new entry ties the fields added below to it.
        const int index = output->addRecordType(latin1Field(header, base, 31), quint8(header.at(base + 31)));
        const int fields = qMin(int(quint8(header.at(base + 33))), DataFile::MaximumFields);
        for (int f = 0; f < fields; ++f)
            output->addRecordTypeMnemonic(index, latin1Field(header, base + 34 + 16 * f, 16),
                                          quint8(header.at(base + 914 + f)),
                                          quint8(header.at(base + 969 + f)));
    }
    m_uncopiedType = -1;
    for (int i = 0; i < m_input->recordTypeCount() && m_uncopiedType < 0; ++i) {
        const int id = quint8(header.at(DataFile::HeadSize + i * DataFile::RecordTypeEntrySize + 31));
        // Its records would not read back: the entry's fields do not make up its length.
        if (output->recordTypeLength(id) != m_input->recordTypeLength(id))
            m_uncopiedType = id;
    }
    // Only the header bytes are wanted. They are taken before the working file is closed and
    // removed.
    m_composedHeader = output->header();
    output->close();
    QFile::remove(working);
    m_composedFor = layout;
    m_composedSource = m_input->source();
    if (m_uncopiedType >= 0)
        error(QStringLiteral("Record type %1 of %2 cannot be copied")
                  .arg(m_uncopiedType)
                  .arg(m_input->filename()));
    return m_uncopiedType < 0;
}

// Marks the types whose records cannot go into the open output. Both directions count: if the
// output has types 10 and 11 and the input has a changed 10 and a new 12, then 10, 11 and 12 are
// marked.
void DataFileRewriter::noteForeignTypes()
{
    m_foreignTypes.fill(false);
    if (!m_outputOpen)
        return;
    const QHash<int, QByteArray> input = recordLayouts(m_input->header(), m_input->recordTypeCount());
    for (auto it = input.cbegin(); it != input.cend(); ++it)
        if (m_outputLayouts.value(it.key()) != it.value())
            m_foreignTypes[quint8(it.key())] = true;
    for (auto it = m_outputLayouts.cbegin(); it != m_outputLayouts.cend(); ++it)
        if (!input.contains(it.key()))
            m_foreignTypes[quint8(it.key())] = true;
}

// Commits or drops the open day file and does nothing when none is open, so it may be called
// again. Records still in the run are not written here; the caller has to call writeRun before it
// keeps a file.
void DataFileRewriter::closeOutput(bool keep)
{
    if (!m_outputOpen)
        return;
    m_outputOpen = false;
    if (keep)
        m_committer.commitCurrent();
    else
        m_committer.dropCurrent();
}

// Commit failures come to light here, possibly long after the day file was closed. The detailed
// text goes to the log and the error names the path.
void DataFileRewriter::collectCommits()
{
    for (const StagedCommitQueue::Outcome &outcome : m_committer.finish()) {
        if (outcome.written) {
            ++m_filesWritten;
            continue;
        }
        DeskLog::line(outcome.error);
        error(QStringLiteral("Failed to write file %1").arg(outcome.path));
    }
}

// An empty m_input is what makes step open the next day.
void DataFileRewriter::closeInput()
{
    m_input.reset();
}
