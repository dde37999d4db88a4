// Summary files: writing records and checked reading of directories and levels.
#include "DESummaryFile.h"

#include <QtCore/QFile>
#include <QtCore/QtEndian>

#include <cstring>

namespace
{

// Turns the summary levels of data files into packed binary records and reads them back with
// checks. On the way out, levelsToKeep thins a pyramid and appendRecord lays head, directory and
// buckets into a byte array. On the way in, readDirectory takes one record after another and fills
// a DEStoredSummary with positions and hashes only; levelFor then picks a level and readLevel
// fetches its buckets. Both directions share the same field offsets and hashOf, so a change to one
// side needs the same change on the other.
constexpr char Magic[] = "GDSUMMRY";
constexpr int MagicSize = 8;
// Seven u32 fields. BucketSize is 28 as well, but the two are independent of each other.
constexpr int RecordHeadSize = 28;
// A directory larger than this is no directory (a few hundred mnemonics of 32 levels).
constexpr quint32 MaximumDirectory = 4u << 20;

void putU32(QByteArray &out, quint32 value)
{
    char b[4];
    qToLittleEndian<quint32>(value, b);
    out.append(b, 4);
}

quint32 getU32(const char *at)
{
    return qFromLittleEndian<quint32>(at);
}

// Fields are written one by one because the struct cannot be copied as it lies in memory: sum sits
// at byte 20 here, while a double is usually aligned to 8, which pads the struct to 32 bytes.
void putBucket(QByteArray &out, const DESummaryBucket &b)
{
    char r[DESummaryFile::BucketSize];
    qToLittleEndian<quint32>(b.firstTime, r);
    qToLittleEndian<float>(b.firstValue, r + 4);
    qToLittleEndian<float>(b.minimum, r + 8);
    qToLittleEndian<float>(b.maximum, r + 12);
    qToLittleEndian<quint32>(b.count, r + 16);
    qToLittleEndian<double>(b.sum, r + 20);
    out.append(r, sizeof r);
}

} // namespace

// Starts from the first level and moves to a coarser one as long as it does not exceed the
// request, so the levels must be stored finest first. With levels 6, 8 and 10, a request for 9
// gives 8 and a request for 5 falls back to 6. The pointer leads into series and lasts only while
// that is unchanged.
const DEStoredSummary::Level *DEStoredSummary::levelFor(const QString &mnemonic, int level) const
{
    const auto found = series.constFind(mnemonic);
    if (found == series.constEnd() || found->levels.isEmpty())
        return nullptr;
    const Level *best = &found->levels.first();
    for (const Level &l : found->levels)
        if (l.level <= level && l.level > best->level)
            best = &l;
    return best;
}

// -1 means the mnemonic is not in the record, which differs from a stored count of 0.
qint64 DEStoredSummary::samples(const QString &mnemonic) const
{
    const auto found = series.constFind(mnemonic);
    return found == series.constEnd() ? -1 : qint64(found->samples);
}

namespace DESummaryFile
{

quint32 hashOf(const char *data, qsizetype size)
{
    // Word by word: (h ^ w) * odd is one to one in h and in w, so a changed word always changes
    // the 64 bits; they are then mixed and folded.
    constexpr quint64 Prime = 0x100000001b3ull;
    // The size goes into the start value, so inputs of different length start from different
    // states.
    quint64 h = 0xcbf29ce484222325ull ^ quint64(size);
    qsizetype i = 0;
    for (; i + 8 <= size; i += 8)
        h = (h ^ qFromLittleEndian<quint64>(data + i)) * Prime;
    // The tail goes in byte by byte: a single bucket of 28 bytes is three words and four single
    // bytes.
    for (; i < size; ++i)
        h = (h ^ quint8(data[i])) * Prime;
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return quint32(h) ^ quint32(h >> 32);
}

DESummaryBucket bucketAt(const char *r)
{
    DESummaryBucket b;
    b.firstTime = qFromLittleEndian<quint32>(r);
    b.firstValue = qFromLittleEndian<float>(r + 4);
    b.minimum = qFromLittleEndian<float>(r + 8);
    b.maximum = qFromLittleEndian<float>(r + 12);
    b.count = qFromLittleEndian<quint32>(r + 16);
    b.sum = qFromLittleEndian<double>(r + 20);
    return b;
}

QVector<DESummarySeries> levelsToKeep(QVector<DESummarySeries> pyramid, quint32 samples)
{
    qsizetype drop = 0;
    for (; drop < pyramid.size(); ++drop) {
        const DESummarySeries &level = pyramid[drop];
        const qint64 buckets = level.buckets.size();
        // An empty level has no first or last bucket to take the span from; the check after the
        // loop then returns nothing.
        if (buckets == 0)
            break;
        // The samples' spacing over the series' span (the first to the last bucket).
        const double span =
            double(level.buckets.last().firstTime) - double(level.buckets.first().firstTime) + 1.0;
        const double spacing = samples > 0 ? span / double(samples) : span;
        // A day of 30 s samples has 2880 of them. At level 10 it fills at least 85 buckets, and 85
        // * 64 = 5440 is too many; at level 11 it fills at most 44, and 44 * 64 = 2816 fits, so
        // level 11 is the first one kept.
        const bool fewEnough = buckets * MinimumBucketSamples <= qint64(samples);
        const bool noFinerThanSamples = double(quint64(1) << level.level) >= spacing;
        if (fewEnough && noFinerThanSamples)
            break;
    }
    if (drop >= pyramid.size() || pyramid[drop].buckets.isEmpty())
        return {};
    // From there every second level, and the last (of one bucket): a frame reads at most twice
    // the buckets it needs, and the levels take two thirds of the room.
    QVector<DESummarySeries> kept;
    for (qsizetype i = drop; i < pyramid.size(); i += 2)
        kept.append(std::move(pyramid[i]));
    // The steps of two miss the last level when its distance from drop is odd: with drop 3 and 9
    // levels they take 3, 5 and 7, and 8 is added here. At an even distance it has already been
    // moved out above.
    if ((pyramid.size() - 1 - drop) % 2 != 0)
        kept.append(std::move(pyramid.last()));
    return kept;
}

QByteArray fileHead()
{
    // MagicSize leaves out the array's terminating zero, so the head is 8 + 4 = 12 bytes.
    QByteArray head(Magic, MagicSize);
    putU32(head, Version);
    return head;
}

void appendRecord(QByteArray &image, const QByteArray &name, quint32 fileSize, quint32 modificationTime,
                  const QHash<QString, QVector<DESummarySeries>> &series,
                  const QHash<QString, quint32> &samples)
{
    // The directory first, with the levels' offsets known from their sizes.
    QStringList mnemonics = series.keys();
    // QHash has no fixed order; sorting gives equal input equal bytes. Both loops below walk this
    // same list, which keeps slot in step with the entries.
    mnemonics.sort();
    QByteArray directory = name;
    for (const QString &mnemonic : std::as_const(mnemonics)) {
        const QByteArray utf8 = mnemonic.toUtf8();
        putU32(directory, quint32(utf8.size()));
        directory += utf8;
        putU32(directory, samples.value(mnemonic));
        // A series without levels is still listed, so its sample count can be looked up.
        putU32(directory, quint32(series[mnemonic].size()));
        for (const DESummarySeries &level : series[mnemonic]) {
            putU32(directory, quint32(level.level));
            putU32(directory, quint32(level.buckets.size()));
            putU32(directory, 0); // offset and hash, filled in below
            putU32(directory, 0);
        }
    }
    // Offsets count from the start of the record, not of the image, so a record stays valid when
    // its bytes are copied to another position.
    const quint32 dataStart = quint32(RecordHeadSize + directory.size());
    QByteArray data;
    qsizetype slot = name.size();
    for (const QString &mnemonic : std::as_const(mnemonics)) {
        // Skips the length, the mnemonic, the sample count and the level count. With a 5-byte name
        // and a 4-byte mnemonic the first level entry starts at 5 + 4 + 4 + 8 = 21, its offset
        // field at 29 and its hash at 33.
        slot += 4 + mnemonic.toUtf8().size() + 8;
        for (const DESummarySeries &level : series[mnemonic]) {
            const qsizetype from = data.size();
            for (const DESummaryBucket &b : level.buckets)
                putBucket(data, b);
            qToLittleEndian<quint32>(dataStart + quint32(from), directory.data() + slot + 8);
            qToLittleEndian<quint32>(hashOf(data.constData() + from, data.size() - from),
                                     directory.data() + slot + 12);
            slot += 16;
        }
    }
    const qsizetype at = image.size();
    putU32(image, dataStart + quint32(data.size()));
    putU32(image, quint32(directory.size()));
    // Must come after the loop above, since the directory hash also covers the offsets and hashes
    // filled in there.
    putU32(image, hashOf(directory.constData(), directory.size()));
    putU32(image, fileSize);
    putU32(image, modificationTime);
    putU32(image, quint32(name.size()));
    putU32(image, quint32(mnemonics.size()));
    Q_ASSERT(image.size() - at == RecordHeadSize);
    image += directory;
    image += data;
}

bool readDirectory(QFile &file, QByteArray &name, DEStoredSummary &out)
{
    const qint64 at = file.pos();
    char head[RecordHeadSize];
    if (file.read(head, RecordHeadSize) != RecordHeadSize)
        return false;
    const quint32 size = getU32(head);
    const quint32 directorySize = getU32(head + 4);
    const quint32 nameLength = getU32(head + 20);
    const quint32 count = getU32(head + 24);
    // The order matters: once directorySize is bounded, the 32-bit sum in the third test cannot
    // wrap. The sizes are held against the file before the directory is read.
    if (directorySize > MaximumDirectory || nameLength > directorySize ||
        size < RecordHeadSize + directorySize || qint64(size) > file.size() - at)
        return false;
    const QByteArray directory = file.read(directorySize);
    if (directory.size() != qsizetype(directorySize) ||
        hashOf(directory.constData(), directory.size()) != getU32(head + 8))
        return false;
    out = DEStoredSummary();
    out.fileSize = getU32(head + 12);
    out.modificationTime = getU32(head + 16);
    out.path = file.fileName();
    out.recordAt = at;
    out.recordSize = size;
    name = directory.left(nameLength);
    const char *d = directory.constData();
    qsizetype p = nameLength;
    const qsizetype end = directory.size();
    for (quint32 i = 0; i < count; ++i) {
        if (end - p < 4)
            return false;
        const quint32 length = getU32(d + p);
        p += 4;
        // The length is tested first, so the subtraction after it cannot go below zero; the 8
        // bytes are the two counts that follow the mnemonic.
        if (length > quint32(end - p) || end - p - length < 8)
            return false;
        const QString mnemonic = QString::fromUtf8(d + p, qsizetype(length));
        p += length;
        DEStoredSummary::Series series;
        series.samples = getU32(d + p);
        const quint32 levels = getU32(d + p + 4);
        p += 8;
        // Checks the room for all 16-byte entries at once, so the loop below needs no bounds test.
        if (levels > 32 || qsizetype(levels) * 16 > end - p)
            return false;
        for (quint32 l = 0; l < levels; ++l, p += 16) {
            DEStoredSummary::Level level;
            level.level = int(getU32(d + p));
            level.buckets = getU32(d + p + 4);
            level.offset = getU32(d + p + 8);
            level.hash = getU32(d + p + 12);
            // 64 bits wide, so that neither the product nor the sum with the offset wraps for a
            // huge bucket count.
            const quint64 bytes = quint64(level.buckets) * BucketSize;
            if (level.level < FinestLevel || level.level > 31 ||
                level.offset < RecordHeadSize + directorySize || level.offset + bytes > size)
                return false;
            series.levels.append(level);
        }
        out.series.insert(mnemonic, series);
    }
    // The entries must use up the directory exactly. The seek passes over the buckets unread and
    // leaves the file at the next record.
    return p == end && file.seek(at + size);
}

// Opens the file anew for each call. out is touched only after length and hash agree, so it keeps
// its old content on failure.
bool readLevel(const DEStoredSummary &stored, const DEStoredSummary::Level &level, DESummarySeries &out)
{
    QFile file(stored.path);
    if (stored.recordAt < 0 || !file.open(QIODevice::ReadOnly) || !file.seek(stored.recordAt + level.offset))
        return false;
    const qint64 bytes = qint64(level.buckets) * BucketSize;
    const QByteArray data = file.read(bytes);
    if (data.size() != bytes || hashOf(data.constData(), data.size()) != level.hash)
        return false;
    out = DESummarySeries();
    out.level = level.level;
    out.buckets.resize(qsizetype(level.buckets));
    for (quint32 i = 0; i < level.buckets; ++i)
        out.buckets[qsizetype(i)] = bucketAt(data.constData() + qsizetype(i) * BucketSize);
    return true;
}

// Only the length is checked here; the hashes travel along in the bytes.
QByteArray readRecordBytes(const DEStoredSummary &stored)
{
    QFile file(stored.path);
    if (stored.recordAt < 0 || !file.open(QIODevice::ReadOnly) || !file.seek(stored.recordAt))
        return {};
    const QByteArray bytes = file.read(stored.recordSize);
    return bytes.size() == qsizetype(stored.recordSize) ? bytes : QByteArray();
}

} // namespace DESummaryFile
