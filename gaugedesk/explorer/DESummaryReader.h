// Reads stored summary levels by time range: only the buckets of a window, found by a binary
// search in the level's bucket array on disk, so that a frame's cost follows its columns and
// not the span of the file. A level is checked against its hash once, the first time it is read
// (then whole); later reads take only their range. One reader belongs to one thread.
#pragma once

#include "DESummaryFile.h"

#include <QtCore/QFile>
#include <QtCore/QHash>

#include <memory>

class DESummaryReader
{
public:
    // Appends the buckets of the stored level whose first time lies in [from, to]; with
    // wholeFile the range holds the whole file, whose level is then read without a search.
    // False when the level cannot be read or does not match its hash.
    bool read(const DEStoredSummary &stored, const DEStoredSummary::Level &level, quint32 from, quint32 to,
              QVector<DESummaryBucket> &out, bool wholeFile = false);
    // Closes the summary files; the checked levels stay known.
    void closeFiles() { m_files.clear(); }
    // Bucket bytes read from files so far.
    qint64 bytesRead() const { return m_bytesRead; }

private:
    bool readOnce(const DEStoredSummary &stored, const DEStoredSummary::Level &level, quint32 from,
                  quint32 to, QVector<DESummaryBucket> &out, bool wholeFile);
    QFile *fileFor(const QString &path);
    bool readAt(QFile &file, qint64 at, char *into, qint64 bytes);
    bool timeAt(QFile &file, qint64 levelAt, quint32 index, quint32 &time);

    QHash<QString, std::shared_ptr<QFile>> m_files;
    // Levels already checked against their hash: per file, per level position, the bucket count
    // (high half) and hash (low half) checked there.
    QHash<QString, QHash<qint64, quint64>> m_checked;
    int m_checkedCount = 0;
    qint64 m_bytesRead = 0;
};
