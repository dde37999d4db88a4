// The explorer index of one fragment name, folder and month: an ".idx" file under the job
// folder's "indexes" keeps, per data file, its size, modification time, record-type header and
// time index, so that an unchanged file opens without being read. Loads, scans and writes in
// timer slices of about 20 ms, so that the window never waits long between them.
#pragma once

#include "DEIndexRecord.h"
#include "DESummaryFile.h"

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QObject>
#include <QtCore/QTimer>
#include <QtCore/QVector>

#include <functional>
#include <memory>

class DEDataFragment;
class DEDataFragmentDataFile;
class DEDataSource;

struct DEIndexEntry {
    QString relPath;
    DEIndexRecord record;
    DEDataFragmentDataFile *fragment = nullptr;
    bool needsWrite = false;
    // Where its summaries lie in the summary file, or (hasFresh) those of a scan not yet written.
    std::shared_ptr<const DEStoredSummary> stored;
    bool hasFresh = false;
    QHash<QString, QVector<DESummarySeries>> fresh;
    QHash<QString, quint32> freshSamples;
};

class DEDataIndex : public QObject
{
    Q_OBJECT
public:
    enum State { Idle = 0, Validating = 10, Scanning = 20, Writing = 100, Ready = 200 };
    static constexpr qint64 SliceMs = 20;

    // source gives the job folder (source->folder()); month is "yyyy-MM".
    DEDataIndex(DEDataSource *source, bool overview, const QString &name, const QString &prefix,
                const QString &month, QObject *parent);

    bool accepts(DEDataFragment *fragment) const;
    bool addFragment(DEDataFragment *fragment);
    // Reads the index file and starts the state machine (again, from any state).
    void startLoad();
    bool isReady() const { return m_state == Ready; }
    int state() const { return m_state; }

    QString indexFolder() const;
    QString indexFileName() const;
    // The summaries beside the index file.
    QString summaryFileName() const;
    const QString &name() const { return m_name; }
    const QString &prefix() const { return m_prefix; }
    const QString &month() const { return m_month; }
    bool isOverview() const { return m_overview; }
    quint32 monthStart() const { return m_monthStart; }
    quint32 monthEnd() const { return m_monthEnd; }
    const QVector<DEDataFragmentDataFile *> &fragments() const { return m_fragments; }
    // By relative path; a later record of the same path replaces an earlier one.
    const QMap<QString, DEIndexEntry> &entries() const { return m_entries; }
    // Milliseconds from any fixed point; slices end by it (tests step it).
    void setClock(std::function<qint64()> msNow) { m_clock = std::move(msNow); }
    // Bytes of the index file the last load read.
    qint64 bytesRead() const { return m_bytesRead; }
    // Relative path of a fragment's file as the index names it.
    QString relativePath(const DEDataFragmentDataFile *fragment) const;

public slots:
    void stateTimer();
    // Stops all work and forgets the source (that is going; the index is freed after it).
    void detachFromSource();

signals:
    // One fragment was opened, from its record or by reading its file.
    void fragmentIndexed();

private:
    void readIndexFile();
    void readSummaryFile();
    bool writeSummaryFile();
    // A stored record that still describes the entry's file; null when none.
    std::shared_ptr<const DEStoredSummary> storedFor(const DEIndexEntry &entry) const;
    void validateEntries();
    void scanFragments();
    void writeIndex();
    bool writeFile();
    qint64 findSharedHeader(const DEIndexRecord &record) const;
    void sortFragmentsByEnd();

    DEDataSource *m_source = nullptr;
    bool m_overview = false;
    QString m_name;
    QString m_prefix;
    QString m_month;
    quint32 m_monthStart = 0;
    quint32 m_monthEnd = 0;
    QVector<DEDataFragmentDataFile *> m_fragments;
    int m_fragmentPos = 0;
    QByteArray m_image;
    qint64 m_bytesRead = 0;
    // The file stopped short of its end (damaged or padded): written anew even with no new entry.
    bool m_rewrite = false;
    QByteArray m_newImage;
    // Record-type entries already in the new image: where, their hash and bytes.
    struct WrittenHeader {
        qint64 at;
        quint32 hash;
        QByteArray bytes;
    };
    QVector<WrittenHeader> m_writtenHeaders;
    QMap<QString, DEIndexEntry> m_entries;
    QHash<QString, std::shared_ptr<const DEStoredSummary>> m_stored;
    QStringList m_writeOrder;
    int m_entryPos = 0;
    QTimer m_timer;
    int m_state = Idle;
    std::function<qint64()> m_clock;
};
