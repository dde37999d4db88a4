// Range reads of stored summary levels.
#include "DESummaryReader.h"

#include <QtCore/QtEndian>

#include <fcntl.h>

namespace
{

// Below this many buckets a level is read whole: one read costs less than the search.
constexpr quint32 WholeLevelBuckets = 128;
// More checked levels than this are forgotten at once (and checked again when read).
constexpr int MaximumChecked = 1 << 20;
constexpr int MaximumOpenFiles = 256;
// A level larger than this is no level of a data file's summary (a day at 16 s is 151 KB).
constexpr qint64 MaximumLevelBytes = 64ll << 20;

void appendInRange(const char *data, quint32 buckets, quint32 from, quint32 to, QVector<DESummaryBucket> &out)
{
    out.reserve(out.size() + qsizetype(buckets));
    for (quint32 i = 0; i < buckets; ++i) {
        const char *r = data + qsizetype(i) * DESummaryFile::BucketSize;
        const quint32 first = qFromLittleEndian<quint32>(r);
        if (first >= from && first <= to)
            out.append(DESummaryFile::bucketAt(r));
    }
}

} // namespace

QFile *DESummaryReader::fileFor(const QString &path)
{
    const auto found = m_files.constFind(path);
    if (found != m_files.constEnd())
        return found->get();
    if (m_files.size() >= MaximumOpenFiles)
        m_files.clear();
    auto file = std::make_shared<QFile>(path);
    // Unbuffered: a read takes the few hundred bytes of its buckets, not a buffer's worth.
    if (!file->open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return nullptr;
    // Levels of records far apart: read ahead of them is wasted.
    posix_fadvise(file->handle(), 0, 0, POSIX_FADV_RANDOM);
    m_files.insert(path, file);
    return file.get();
}

bool DESummaryReader::readAt(QFile &file, qint64 at, char *into, qint64 bytes)
{
    if (!file.seek(at) || file.read(into, bytes) != bytes)
        return false;
    m_bytesRead += bytes;
    return true;
}

bool DESummaryReader::timeAt(QFile &file, qint64 levelAt, quint32 index, quint32 &time)
{
    char b[4];
    if (!readAt(file, levelAt + qint64(index) * DESummaryFile::BucketSize, b, 4))
        return false;
    time = qFromLittleEndian<quint32>(b);
    return true;
}

bool DESummaryReader::read(const DEStoredSummary &stored, const DEStoredSummary::Level &level, quint32 from,
                           quint32 to, QVector<DESummaryBucket> &out, bool wholeFile)
{
    const qsizetype had = out.size();
    if (readOnce(stored, level, from, to, out, wholeFile))
        return true;
    // A file replaced since it was opened here is read again from its new self.
    out.resize(had);
    m_files.remove(stored.path);
    return readOnce(stored, level, from, to, out, wholeFile);
}

bool DESummaryReader::readOnce(const DEStoredSummary &stored, const DEStoredSummary::Level &level,
                               quint32 from, quint32 to, QVector<DESummaryBucket> &out, bool wholeFile)
{
    if (stored.recordAt < 0)
        return false;
    if (level.buckets == 0 || from > to)
        return true;
    QFile *file = fileFor(stored.path);
    if (!file)
        return false;
    const qint64 levelAt = stored.recordAt + level.offset;
    const qint64 bytes = qint64(level.buckets) * DESummaryFile::BucketSize;
    if (bytes > MaximumLevelBytes)
        return false;
    const quint64 identity = quint64(level.buckets) << 32 | level.hash;
    const auto known = m_checked.constFind(stored.path);
    const bool checked = known != m_checked.constEnd() && known->value(levelAt, ~quint64(0)) == identity;
    if (!checked || wholeFile || level.buckets <= WholeLevelBuckets) {
        QByteArray data(bytes, Qt::Uninitialized);
        if (!readAt(*file, levelAt, data.data(), bytes))
            return false;
        if (!checked) {
            if (DESummaryFile::hashOf(data.constData(), data.size()) != level.hash)
                return false;
            if (++m_checkedCount > MaximumChecked) {
                m_checked.clear();
                m_checkedCount = 1;
            }
            m_checked[stored.path].insert(levelAt, identity);
        }
        appendInRange(data.constData(), level.buckets, from, to, out);
        return true;
    }
    // The buckets ascend by time: the first at or after from, then the first after to.
    const auto lowerBound = [&](quint32 time, quint32 lo, quint32 &at) {
        quint32 hi = level.buckets;
        while (lo < hi) {
            const quint32 mid = lo + (hi - lo) / 2;
            quint32 t = 0;
            if (!timeAt(*file, levelAt, mid, t))
                return false;
            if (t < time)
                lo = mid + 1;
            else
                hi = mid;
        }
        at = lo;
        return true;
    };
    quint32 first = 0;
    quint32 past = 0;
    if (!lowerBound(from, 0, first) || !lowerBound(to == 0xFFFFFFFFu ? to : to + 1, first, past))
        return false;
    if (to == 0xFFFFFFFFu)
        past = level.buckets;
    if (past <= first)
        return true;
    QByteArray data(qint64(past - first) * DESummaryFile::BucketSize, Qt::Uninitialized);
    if (!readAt(*file, levelAt + qint64(first) * DESummaryFile::BucketSize, data.data(), data.size()))
        return false;
    appendInRange(data.constData(), past - first, from, to, out);
    return true;
}
