// The explorer index: reading, validating, scanning and writing ".idx" files.
#include "DEDataIndex.h"

#include "DEDataFragmentDataFile.h"
#include "DEDataSource.h"
#include "StagedFile.h"

#include <QtCore/QDateTime>
#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <algorithm>

namespace {

constexpr qint64 DataFileHeadSize = 80;

quint32 monthStartOf(const QString &month)
{
    const QDate first = QDate::fromString(month + "-01", QStringLiteral("yyyy-MM-dd"));
    if (!first.isValid())
        return 0;
    return quint32(QDateTime(first, QTime(0, 0), Qt::UTC).toSecsSinceEpoch());
}

quint32 monthEndOf(const QString &month)
{
    const QDate first = QDate::fromString(month + "-01", QStringLiteral("yyyy-MM-dd"));
    if (!first.isValid())
        return 0;
    return quint32(QDateTime(first.addMonths(1), QTime(0, 0), Qt::UTC).toSecsSinceEpoch() - 1);
}

bool timesMatch(quint32 recorded, quint32 actual)
{
    const quint32 d = recorded > actual ? recorded - actual : actual - recorded;
    return d == 0 || d == 1 || d == 3599 || d == 3600 || d == 3601;
}

} // namespace

DEDataIndex::DEDataIndex(DEDataSource *source, bool overview, const QString &name, const QString &prefix,
                         const QString &month, QObject *parent)
    : QObject(parent), m_source(source), m_overview(overview), m_name(name), m_prefix(prefix), m_month(month),
      m_monthStart(monthStartOf(month)), m_monthEnd(monthEndOf(month))
{
    m_timer.setInterval(0);
    connect(&m_timer, &QTimer::timeout, this, &DEDataIndex::stateTimer);
    m_clock = [] {
        static QElapsedTimer clock;
        if (!clock.isValid())
            clock.start();
        return clock.elapsed();
    };
}

bool DEDataIndex::accepts(DEDataFragment *fragment) const
{
    if (!fragment || fragment->name() != m_name)
        return false;
    const QString location = fragment->location();
    return location.startsWith(m_prefix) && location.contains(m_month);
}

bool DEDataIndex::addFragment(DEDataFragment *fragment)
{
    auto *file = qobject_cast<DEDataFragmentDataFile *>(fragment);
    if (!file || !accepts(fragment))
        return false;
    m_fragments.append(file);
    return true;
}

QString DEDataIndex::indexFolder() const
{
    return QStringLiteral("%1/indexes").arg(m_source ? m_source->folder() : QString());
}

QString DEDataIndex::indexFileName() const
{
    return QStringLiteral("%1/%2.%3%4.idx")
        .arg(indexFolder(), m_month, m_overview ? QStringLiteral("T-") : QString(), m_name);
}

QString DEDataIndex::summaryFileName() const
{
    QString name = indexFileName();
    name.chop(4);
    return name + QStringLiteral(".sum");
}

QString DEDataIndex::relativePath(const DEDataFragmentDataFile *fragment) const
{
    return QFile::decodeName(fragment->relativeName());
}

void DEDataIndex::sortFragmentsByEnd()
{
    std::stable_sort(m_fragments.begin(), m_fragments.end(),
                     [](DEDataFragmentDataFile *a, DEDataFragmentDataFile *b) { return a->endTime() < b->endTime(); });
}

void DEDataIndex::startLoad()
{
    m_image.clear();
    m_newImage.clear();
    m_entries.clear();
    m_writtenHeaders.clear();
    m_bytesRead = 0;
    m_rewrite = false;
    sortFragmentsByEnd();
    QDir().mkpath(indexFolder());
    readIndexFile();
    readSummaryFile();
    m_state = Validating;
    m_timer.start();
}

void DEDataIndex::readIndexFile()
{
    QFile file(indexFileName());
    if (!file.open(QIODevice::ReadOnly))
        return;
    // Record by record, each only as far as its head asks: junk after the records (or a huge
    // file) costs one head, not the file's size. A record sharing another's record-type
    // entries points back into what was read before it.
    const qint64 fileSize = file.size();
    int records = 0;
    while (m_image.size() < fileSize) {
        const qint64 at = m_image.size();
        char head[DEIndexRecord::HeadSize];
        const qint64 got = file.read(head, sizeof head);
        m_bytesRead += std::max<qint64>(0, got);
        const qint64 size = got == qint64(sizeof head) ? DEIndexRecord::sizeFromHead(head) : -1;
        DEIndexRecord record;
        bool read = size > 0 && size <= fileSize - at;
        if (read) {
            m_image.append(head, sizeof head);
            m_image.resize(at + size);
            const qint64 body = file.read(m_image.data() + at + sizeof head, size - qint64(sizeof head));
            m_bytesRead += std::max<qint64>(0, body);
            read = body == size - qint64(sizeof head) && DEIndexRecord::read(m_image, at, record);
        }
        if (!read) {
            m_image.truncate(at);
            qDebug("Index %s: record %d at offset %lld is damaged; the files after it are read again and "
                     "the index is written anew",
                     qPrintable(indexFileName()), records, at);
            m_rewrite = true;
            break;
        }
        DEIndexEntry entry;
        entry.relPath = QFile::decodeName(record.name);
        entry.record = std::move(record);
        m_entries.insert(entry.relPath, entry);
        ++records;
    }
    // The entries hold their own copies.
    m_image.clear();
    m_image.squeeze();
}

void DEDataIndex::readSummaryFile()
{
    m_stored.clear();
    QFile file(summaryFileName());
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray head = DESummaryFile::fileHead();
    if (file.read(head.size()) != head) {
        qDebug("Summary file %s is of another version or damaged; written anew", qPrintable(file.fileName()));
        m_rewrite = true;
        return;
    }
    // Only the directories: the buckets are read when a view asks for them.
    while (!file.atEnd()) {
        QByteArray name;
        auto stored = std::make_shared<DEStoredSummary>();
        if (!DESummaryFile::readDirectory(file, name, *stored)) {
            qDebug("Summary file %s: record %d is damaged; its files are read again", qPrintable(file.fileName()),
                   int(m_stored.size()));
            m_rewrite = true;
            return;
        }
        m_stored.insert(QFile::decodeName(name), std::move(stored));
    }
}

std::shared_ptr<const DEStoredSummary> DEDataIndex::storedFor(const DEIndexEntry &entry) const
{
    const std::shared_ptr<const DEStoredSummary> stored = m_stored.value(entry.relPath);
    if (!stored || stored->fileSize != entry.record.fileSize ||
        stored->modificationTime != entry.record.modificationTime)
        return nullptr;
    return stored;
}

void DEDataIndex::detachFromSource()
{
    m_timer.stop();
    m_state = Idle;
    m_source = nullptr;
}

void DEDataIndex::stateTimer()
{
    switch (m_state) {
    case Validating: validateEntries(); break;
    case Scanning: scanFragments(); break;
    case Writing: writeIndex(); break;
    default: break;
    }
}

void DEDataIndex::validateEntries()
{
    for (DEDataFragmentDataFile *fragment : std::as_const(m_fragments)) {
        const QString relPath = relativePath(fragment);
        auto found = m_entries.find(relPath);
        if (found == m_entries.end())
            continue;
        found->fragment = fragment;
        QFileInfo info = fragment->fileInfo();
        info.refresh();
        const bool present = info.exists() || found->record.recordTypeCount() == 0;
        const bool sameSize = quint32(info.size()) == found->record.fileSize;
        const bool sameTime = timesMatch(found->record.modificationTime, quint32(info.lastModified().toSecsSinceEpoch()));
        found->stored = storedFor(*found);
        // A file without stored summaries is read again to make them.
        if (!(present && sameSize && sameTime && found->stored))
            m_entries.erase(found);
    }
    sortFragmentsByEnd();
    m_fragmentPos = 0;
    m_state = Scanning;
}

void DEDataIndex::scanFragments()
{
    const qint64 began = m_clock();
    while (m_fragmentPos < m_fragments.size()) {
        DEDataFragmentDataFile *fragment = m_fragments[m_fragmentPos];
        const QString relPath = relativePath(fragment);
        auto found = m_entries.find(relPath);
        if (found == m_entries.end()) {
            DEIndexEntry entry;
            entry.relPath = relPath;
            entry.fragment = fragment;
            entry.needsWrite = true;
            const QFileInfo info(fragment->location());
            bool made = true;
            if (!info.exists() || info.size() < DataFileHeadSize) {
                entry.record = fragment->emptyIndexRecord();
            } else if (fragment->open()) {
                entry.record = fragment->scanFile();
                fragment->takeScannedSummaries(entry.fresh, entry.freshSamples);
                fragment->close();
            } else {
                qDebug("FAILED to open fragment %s", qPrintable(relPath));
                if (m_source)
                    m_source->reportUnreadable(fragment->location(), QStringLiteral("it does not open as a data file"));
                made = false;
            }
            entry.hasFresh = true;
            if (made)
                m_entries.insert(relPath, entry);
        } else {
            fragment->openFromIndex(found->record);
            fragment->setStoredSummary(found->stored);
            fragment->close();
        }
        ++m_fragmentPos;
        emit fragmentIndexed();
        if (m_clock() - began > SliceMs)
            return;
    }
    const bool anyNew = std::any_of(m_entries.cbegin(), m_entries.cend(),
                                    [](const DEIndexEntry &e) { return e.needsWrite; });
    if (!anyNew && !m_rewrite) {
        m_state = Ready;
        m_timer.stop();
        return;
    }
    m_writeOrder = m_entries.keys();
    m_entryPos = 0;
    m_newImage.clear();
    m_newImage.reserve(1024);
    m_writtenHeaders.clear();
    m_state = Writing;
}

qint64 DEDataIndex::findSharedHeader(const DEIndexRecord &record) const
{
    if (record.recordTypeCount() == 0)
        return -1;
    for (const WrittenHeader &h : m_writtenHeaders)
        if (h.hash == record.headerHash && h.bytes == record.recordTypes)
            return h.at;
    return -1;
}

void DEDataIndex::writeIndex()
{
    const qint64 began = m_clock();
    do {
        if (m_entryPos >= m_writeOrder.size())
            break;
        DEIndexEntry &entry = m_entries[m_writeOrder[m_entryPos]];
        const qint64 shared = findSharedHeader(entry.record);
        const qint64 typesAt = entry.record.appendTo(m_newImage, shared);
        if (shared < 0 && entry.record.recordTypeCount() > 0)
            m_writtenHeaders.append({typesAt, entry.record.headerHash, entry.record.recordTypes});
        entry.needsWrite = false;
        ++m_entryPos;
    } while (m_clock() - began <= SliceMs);
    if (m_entryPos < m_writeOrder.size())
        return;
    m_image = m_newImage;
    m_newImage.clear();
    m_writtenHeaders.clear();
    const bool written = writeFile();
    m_image.clear();
    if (writeSummaryFile() && written)
        m_rewrite = false;
    m_state = Ready;
    m_timer.stop();
}

bool DEDataIndex::writeFile()
{
    QDir().mkpath(indexFolder());
    const QString fileName = indexFileName();
    qDebug("Index for %s %s", qPrintable(m_month), qPrintable(m_name));
    qint64 at = 0;
    DEIndexRecord record;
    qint64 next = 0;
    qint64 typesAt = 0;
    bool full = false;
    while (DEIndexRecord::read(m_image, at, record, &next, &typesAt, &full)) {
        qDebug("IndexHeader size %d(%s) index count %d for file %s", int(next - at), full ? "orig" : "ref",
               int(record.timeEntries.size()), record.name.constData());
        at = next;
    }
    QString error;
    if (!StagedFile::writeAll(fileName, m_image, &error)) {
        qDebug("FAILED to write to new index file %s (%s)", qPrintable(fileName), qPrintable(error));
        return false;
    }
    return true;
}

bool DEDataIndex::writeSummaryFile()
{
    QByteArray image = DESummaryFile::fileHead();
    for (const QString &key : std::as_const(m_writeOrder)) {
        DEIndexEntry &entry = m_entries[key];
        if (entry.hasFresh) {
            DESummaryFile::appendRecord(image, entry.record.name, entry.record.fileSize, entry.record.modificationTime,
                                        entry.fresh, entry.freshSamples);
            continue;
        }
        // Unchanged files keep their record, copied from the file being replaced.
        const std::shared_ptr<const DEStoredSummary> stored = entry.stored ? entry.stored : storedFor(entry);
        if (stored)
            image += DESummaryFile::readRecordBytes(*stored);
    }
    QString error;
    const bool written = StagedFile::writeAll(summaryFileName(), image, &error);
    if (!written)
        qDebug("FAILED to write the summary file %s (%s)", qPrintable(summaryFileName()), qPrintable(error));
    image.clear();
    // The fragments read their buckets from the new file from now on.
    readSummaryFile();
    for (DEIndexEntry &entry : m_entries) {
        entry.hasFresh = false;
        entry.fresh.clear();
        entry.freshSamples.clear();
        entry.stored = storedFor(entry);
        if (entry.fragment)
            entry.fragment->setStoredSummary(entry.stored);
    }
    return written;
}
