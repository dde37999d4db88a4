// The summary file beside an explorer index (".sum" next to the ".idx"): per data file, its size
// and modification time and, per mnemonic, the summary buckets of the levels worth keeping (from
// the first whose buckets hold MinimumBucketSamples samples on average, every second level up), so that
// a view over years reads a few coarse buckets instead of decoding the files, and the summaries
// stay a small part of the data they describe. Each data
// file's directory and each level's buckets carry a hash of their own; a level is read only
// when asked for. The layout (little-endian):
//   file:   "GDSUMMRY", u32 version
//   record: u32 record size, u32 directory size, u32 directory hash, u32 data-file size,
//           u32 modification time, u32 name length, u32 series; then the directory: the name,
//           per series u32 mnemonic length, the mnemonic (UTF-8), u32 samples, u32 levels, and
//           per level u32 level, u32 buckets, u32 offset in the record, u32 hash; then the
//           levels' buckets, 28 bytes each: u32 first time, f32 first value, f32 minimum,
//           f32 maximum, u32 count, f64 sum.
#pragma once

#include "DESummary.h"

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QString>
#include <QtCore/QVector>

#include <memory>

class QFile;

// One data file's summaries: fresh from a scan, or where they lie in a summary file.
struct DEStoredSummary {
    struct Level {
        int level = 0;
        quint32 buckets = 0;
        quint32 offset = 0; // in the record
        quint32 hash = 0;
    };
    struct Series {
        quint32 samples = 0;
        QVector<Level> levels;
    };
    quint32 fileSize = 0;
    quint32 modificationTime = 0;
    QHash<QString, Series> series;
    // Where the record lies; -1 while only in memory.
    QString path;
    qint64 recordAt = -1;
    quint32 recordSize = 0;

    // The stored level closest to `level` from below (the finest when none is that fine); null
    // when the mnemonic has none.
    const Level *levelFor(const QString &mnemonic, int level) const;
    qint64 samples(const QString &mnemonic) const;
};

namespace DESummaryFile
{
// 2: hashes of their own (a level is checked when first read, and a frame over months reads
// hundreds of them). 3: no level finer than the samples (a 30 s series kept 16 s buckets, twenty
// times its data). Files of older versions are written anew.
constexpr int Version = 3;
constexpr int FinestLevel = 4; // 16 s buckets, the finest a file may keep
constexpr int BucketSize = 28;
// A kept level's buckets hold this many samples on average at least: finer ones cost more bytes
// than reading the samples saves.
constexpr int MinimumBucketSamples = 64;

// The levels of a pyramid (finest first) that a file keeps for a series of `samples` samples:
// none finer than the samples' spacing, none with more than samples / MinimumBucketSamples
// buckets, and from the finest kept every second one up to the last. Empty when the series is
// too sparse for any.
QVector<DESummarySeries> levelsToKeep(QVector<DESummarySeries> pyramid, quint32 samples);

QByteArray fileHead();
// The hash of a directory or a level's buckets.
quint32 hashOf(const char *data, qsizetype size);
// One bucket as it lies in a level.
DESummaryBucket bucketAt(const char *at);
// Appends one data file's record built from fresh summaries (every level of each series).
void appendRecord(QByteArray &image, const QByteArray &name, quint32 fileSize, quint32 modificationTime,
                  const QHash<QString, QVector<DESummarySeries>> &series,
                  const QHash<QString, quint32> &samples);
// Reads the next record's directory at the file's position and moves past the record; false on
// a damaged or cut record (the file's position is then undefined). name is the data file's.
bool readDirectory(QFile &file, QByteArray &name, DEStoredSummary &out);
// The buckets of one stored level, checked against their hash; false when they cannot be read.
bool readLevel(const DEStoredSummary &stored, const DEStoredSummary::Level &level, DESummarySeries &out);
// A record's bytes as they lie in its file, for copying into a new file.
QByteArray readRecordBytes(const DEStoredSummary &stored);
} // namespace DESummaryFile
