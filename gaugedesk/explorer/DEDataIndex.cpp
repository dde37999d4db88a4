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
// The largest index file read; larger ones are rebuilt.
constexpr qint64 MaximumIndexFileSize = qint64(1) << 30;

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
    sortFragmentsByEnd();
    QDir().mkpath(indexFolder());
    QFile file(indexFileName());
    if (file.open(QIODevice::ReadOnly) && file.size() <= MaximumIndexFileSize) {
        const QByteArray bytes = file.readAll();
        if (bytes.size() == file.size())
            m_image = bytes;
    }
    qint64 at = 0;
    int records = 0;
    while (at < m_image.size()) {
        DEIndexRecord record;
        qint64 next = 0;
        if (!DEIndexRecord::read(m_image, at, record, &next)) {
            qDebug("Index %s: record %d at offset %lld is damaged; the files after it are read again",
                   qPrintable(indexFileName()), records, at);
            break;
        }
        DEIndexEntry entry;
        entry.relPath = QFile::decodeName(record.name);
        entry.record = std::move(record);
        m_entries.insert(entry.relPath, entry);
        at = next;
        ++records;
    }
    m_state = Validating;
    m_timer.start();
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
        if (!(present && sameSize && sameTime))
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
                fragment->close();
            } else {
                qDebug("FAILED to open fragment %s", qPrintable(relPath));
                made = false;
            }
            if (made)
                m_entries.insert(relPath, entry);
        } else {
            fragment->openFromIndex(found->record);
            fragment->close();
        }
        ++m_fragmentPos;
        emit fragmentIndexed();
        if (m_clock() - began > SliceMs)
            return;
    }
    const bool anyNew = std::any_of(m_entries.cbegin(), m_entries.cend(),
                                    [](const DEIndexEntry &e) { return e.needsWrite; });
    if (!anyNew) {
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
    writeFile();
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
