#include "DataFileRewriter.h"

#include "DataFile.h"
#include "DeskLog.h"
#include "GdfTimeRecord.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QTimeZone>

#include <cstdio>
#include <cstring>

namespace
{
constexpr int RecordBufferSize = 4096;
// Data records gathered before they are written together.
constexpr size_t RunSize = 65536;

QStringList subFolders(const QString &path, QDir::SortFlags sort)
{
    return QDir(path).entryList(QDir::Dirs | QDir::NoDotAndDotDot, sort);
}

bool isThumbnails(const QString &name)
{
    return name.compare(QLatin1String("thumbnails"), Qt::CaseInsensitive) == 0;
}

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
        if (base + DataFile::RecordTypeEntrySize > header.size())
            break;
        const int id = quint8(header.at(base + 31));
        if (layouts.contains(id))
            continue;
        QByteArray layout = latin1Field(header, base, 31).toLatin1();
        const int fields = qMin(int(quint8(header.at(base + 33))), DataFile::MaximumFields);
        for (int f = 0; f < fields; ++f)
            layout += '|' + latin1Field(header, base + 34 + 16 * f, 16).toLatin1() + ':' +
                      QByteArray::number(quint8(header.at(base + 914 + f))) + ':' +
                      QByteArray::number(quint8(header.at(base + 969 + f)));
        layouts.insert(id, layout);
    }
    return layouts;
}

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
    closeOutput(false);
    closeInput();
}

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

quint32 DataFileRewriter::correctedTime(quint32 t, int &cursor) const
{
    const int count = int(m_table.size());
    if (count == 0)
        return t;
    // The search stays before the end mark (or the last entry when the mark is missing).
    const auto isEnd = [this, count](int i) { return i >= count || m_table[size_t(i)].time == EndMark; };
    cursor = qBound(0, cursor, count - 1);
    while (cursor > 0 && t < m_table[size_t(cursor)].time)
        --cursor;
    while (!isEnd(cursor + 1) && m_table[size_t(cursor + 1)].time <= t)
        ++cursor;
    const TimeCorrection &e = m_table[size_t(cursor)];
    if (!e.interpolate || cursor + 1 >= count)
        return t + quint32(e.offset);
    const TimeCorrection &n = m_table[size_t(cursor + 1)];
    const double fraction =
        n.time == e.time ? 1.0 : double(quint32(t - e.time)) / double(quint32(n.time - e.time));
    const qint64 x = qint64(fraction * double(qint64(n.offset) - qint64(e.offset)) + 0.5);
    return t + quint32(e.offset) + quint32(x);
}

void DataFileRewriter::processFiles()
{
    start();
    while (!step(1 << 30)) {
    }
}

void DataFileRewriter::start()
{
    closeOutput(false);
    closeInput();
    for (const TimeCorrection &c : m_table)
        emit message(
            QStringLiteral("Correction: %1 %2 (%3)")
                .arg(c.time)
                .arg(c.offset)
                .arg(QDateTime::fromSecsSinceEpoch(c.time).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))));
    m_buffer.assign(RecordBufferSize, 0);
    m_running = true;
    m_cancelled = false;
    m_entry = 0;
    m_entryStarted = false;
    m_filesWritten = 0;
    m_errors = 0;
}

void DataFileRewriter::cancel()
{
    if (m_running)
        m_cancelled = true;
}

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
            m_running = false;
            emit message(QStringLiteral("Correction cancelled"));
            emit processCancelled();
            return true;
        }
        if (m_entry >= m_files.size()) {
            m_running = false;
            emit processFinished();
            return true;
        }
        if (!m_entryStarted) {
            const RewriteFileEntry &entry = m_files.at(m_entry);
            const QString kindFolder = m_jobFolder + QLatin1Char('/') + entry.kind;
            emit message(QStringLiteral("Looking for dates in folder %1").arg(kindFolder));
            m_days = subFolders(kindFolder, QDir::Name);
            m_day = 0;
            m_cursor = 0;
            m_failedDayEnd = 0;
            m_entryStarted = true;
        }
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

void DataFileRewriter::finishEntry()
{
    closeOutput(true);
    m_entryStarted = false;
    ++m_entry;
    emit progress();
}

bool DataFileRewriter::openNextDay()
{
    const RewriteFileEntry &entry = m_files.at(m_entry);
    while (m_day < m_days.size()) {
        const QString day = m_days.at(m_day++);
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
            error(QStringLiteral("Failed to open data file \"%1\"").arg(path));
            continue;
        }
        if (!input->seekToFirstRecord()) {
            error(QStringLiteral("Failed to seek to first record in file %1").arg(input->filename()));
            continue;
        }
        m_clock = qint64(input->creationTime());
        m_haveCorrected = false;
        m_input = std::move(input);
        noteForeignTypes();
        return true;
    }
    return false;
}

void DataFileRewriter::rewriteRecords(int budgetMs, bool &outOfTime)
{
    QElapsedTimer timer;
    timer.start();
    // One lock of the input for the whole step; records gather into runs that reach the
    // output in one write each: data records copied whole, time records made anew.
    m_input->lock();
    const auto endOfStep = [this] {
        writeRun();
        m_input->unlock();
    };
    char *record = m_buffer.data();
    for (int n = 1;; ++n) {
        if ((n & 1023) == 0 && timer.elapsed() >= budgetMs) {
            endOfStep();
            outOfTime = true;
            return;
        }
        DataFileRecord::Type id;
        const int length = m_input->readRecordLocked(record, RecordBufferSize, id);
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
        const bool isTime = GdfTimeRecord::apply(record, length, m_clock);
        // Data records share the time of the time record before them.
        if (isTime || !m_haveCorrected) {
            m_corrected = correctedTime(quint32(m_clock), m_cursor);
            m_haveCorrected = true;
        }
        const quint32 corrected = m_corrected;
        if (!m_output && quint64(corrected) < m_failedDayEnd)
            continue; // the rest of a day that could not be written
        if (!m_output || quint64(corrected) >= m_dayEnd) {
            writeRun();
            closeOutput(true);
            if (!createOutput(corrected)) {
                endOfStep();
                closeInput();
                return;
            }
        } else if (!isTime && m_foreignTypes.contains(int(id))) {
            // One day file holds one header: records of another layout fail the whole day.
            error(QStringLiteral("Record type %1 of %2 differs from the one already written to %3; "
                                 "that corrected day is not written")
                      .arg(int(id))
                      .arg(m_input->filename(), m_outputPath));
            m_run.clear();
            closeOutput(false);
            m_failedDayEnd = m_dayEnd;
            continue;
        }
        if (isTime) {
            char stamp[5];
            const int stampLength = DataFile::encodeTimestamp(m_outputTime, corrected, false, stamp);
            m_run.insert(m_run.end(), stamp, stamp + stampLength);
            m_outputTime = corrected;
        } else {
            m_run.insert(m_run.end(), record, record + length);
        }
        if (m_run.size() >= RunSize)
            writeRun();
    }
}

void DataFileRewriter::writeRun()
{
    if (!m_run.empty() && m_output)
        m_output->writeRecord(m_run.data(), int(m_run.size()));
    m_run.clear();
}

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
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + entry.fileName;
    const QString working = path + QStringLiteral(".part");
    emit message(QStringLiteral("Creating file %1 (src %2)").arg(path, m_input->source()));

    DataFileEnvironment environment;
    environment.flushEveryRecord = false; // flushed when its buffer fills and when the day file is done
    environment.sliceTicks = []() { return 0u; }; // so no flush falls due by time
    std::unique_ptr<DataFile> output(new DataFile(m_input->source(), environment));
    QFile::remove(working); // a working file left by a stopped run
    if (!output->create(working, 8192)) {
        error(QStringLiteral("Failed to create file %1").arg(path));
        return false;
    }
    output->setCreationTime(quint32(dayStart));
    const QByteArray header = m_input->header();
    for (int i = 0; i < m_input->recordTypeCount(); ++i) {
        const int base = DataFile::HeadSize + i * DataFile::RecordTypeEntrySize;
        if (base + DataFile::RecordTypeEntrySize > header.size())
            break;
        const int index = output->addRecordType(latin1Field(header, base, 31), quint8(header.at(base + 31)));
        const int fields = qMin(int(quint8(header.at(base + 33))), DataFile::MaximumFields);
        for (int f = 0; f < fields; ++f)
            output->addRecordTypeMnemonic(index, latin1Field(header, base + 34 + 16 * f, 16),
                                          quint8(header.at(base + 914 + f)),
                                          quint8(header.at(base + 969 + f)));
    }
    for (int i = 0; i < m_input->recordTypeCount(); ++i) {
        const int id = quint8(header.at(DataFile::HeadSize + i * DataFile::RecordTypeEntrySize + 31));
        if (output->recordTypeLength(id) != m_input->recordTypeLength(id)) {
            // Its records would not read back: the entry's fields do not make up its length.
            output->close();
            QFile::remove(working);
            error(QStringLiteral("Record type %1 of %2 cannot be copied").arg(id).arg(m_input->filename()));
            return false;
        }
    }
    const QByteArray written = output->header();
    emit message(QStringLiteral("Creating file src %1 st %2 header size %3")
                     .arg(latin1Field(written, 12, 64))
                     .arg(u32At(written, 4))
                     .arg(output->headerLength()));
    if (!output->writeHeader()) {
        output->close();
        QFile::remove(working);
        error(QStringLiteral("Failed to create file %1").arg(path));
        return false;
    }
    m_output = std::move(output);
    m_outputPath = path;
    m_outputTime = quint32(dayStart); // the time the header gives the first record
    m_outputLayouts = recordLayouts(m_input->header(), m_input->recordTypeCount());
    m_foreignTypes.clear();
    return true;
}

void DataFileRewriter::noteForeignTypes()
{
    m_foreignTypes.clear();
    if (!m_output)
        return;
    const QHash<int, QByteArray> input = recordLayouts(m_input->header(), m_input->recordTypeCount());
    for (auto it = input.cbegin(); it != input.cend(); ++it)
        if (m_outputLayouts.value(it.key()) != it.value())
            m_foreignTypes.insert(it.key());
    for (auto it = m_outputLayouts.cbegin(); it != m_outputLayouts.cend(); ++it)
        if (!input.contains(it.key()))
            m_foreignTypes.insert(it.key());
}

void DataFileRewriter::closeOutput(bool keep)
{
    if (!m_output)
        return;
    const QString working = m_output->filename();
    const bool flushed = m_output->flush();
    m_output->close();
    m_output.reset();
    const auto renamed = [&]() {
        return std::rename(QFile::encodeName(working).constData(),
                           QFile::encodeName(m_outputPath).constData()) == 0;
    };
    if (keep && flushed && renamed()) {
        ++m_filesWritten;
        return;
    }
    QFile::remove(working);
    if (keep)
        error(QStringLiteral("Failed to write file %1").arg(m_outputPath));
}

void DataFileRewriter::closeInput()
{
    m_input.reset();
}
