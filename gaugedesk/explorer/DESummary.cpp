// Summary buckets.
#include "DESummary.h"

#include <algorithm>

DESummarySeries DESummarySeries::build(const QVector<DEDataPoint> &points, int level)
{
    DESummaryBuilder builder(level);
    for (const DEDataPoint &p : points)
        builder.add(p.time, p.value);
    return builder.finish();
}

// Stores the bucket in progress, if there is one, and opens the next with this sample as its first
// value, minimum and maximum.
void DESummaryBuilder::begin(quint32 time, float value, quint32 bucket)
{
    if (m_open)
        m_buckets.push_back(m_bucket);
    m_bucket = DESummaryBucket();
    m_bucket.firstTime = time;
    m_bucket.firstValue = value;
    m_bucket.minimum = value;
    m_bucket.maximum = value;
    m_bucket.sum = 0.0 + double(value); // as a sum from nothing: -0.0 sums to 0.0
    m_bucket.count = 1;
    m_current = bucket;
    m_open = true;
}

DESummarySeries DESummaryBuilder::finish()
{
    // begin stores a bucket only when its successor opens, so the last one is still pending here.
    // Clearing the state afterwards leaves the builder ready for a new series at the same level.
    if (m_open)
        m_buckets.push_back(m_bucket);
    DESummarySeries out;
    out.level = m_level;
    out.buckets = QVector<DESummaryBucket>(m_buckets.cbegin(), m_buckets.cend());
    m_buckets.clear();
    m_open = false;
    return out;
}

DESummarySeries DESummarySeries::coarsened(int toLevel) const
{
    // Detail cannot be regained, so a finer or equal level returns the series unchanged.
    if (toLevel <= level)
        return *this;
    DESummarySeries out;
    out.level = toLevel;
    if (buckets.isEmpty())
        return out;
    // Counted first, then written through a plain pointer into exactly that room.
    const DESummaryBucket *const first = buckets.constData();
    const DESummaryBucket *const end = first + buckets.size();
    // One for the first bucket, plus one for each change of number between neighbours: 0, 0, 1, 1,
    // 3 gives 3. The writing loop starts a bucket at the same changes, so it stays within the
    // resized room.
    qsizetype count = 1;
    for (const DESummaryBucket *b = first + 1; b != end; ++b)
        count += bucketOf(b->firstTime, toLevel) != bucketOf(b[-1].firstTime, toLevel);
    out.buckets.resize(count);
    DESummaryBucket *into = out.buckets.data();
    *into = *first;
    quint32 current = bucketOf(first->firstTime, toLevel);
    for (const DESummaryBucket *from = first + 1; from != end; ++from) {
        const quint32 bucket = bucketOf(from->firstTime, toLevel);
        // The whole source bucket is copied, so firstTime and firstValue remain those of the
        // earliest one merged.
        if (bucket != current) {
            *++into = *from;
            current = bucket;
            continue;
        }
        into->minimum = from->minimum < into->minimum ? from->minimum : into->minimum;
        into->maximum = from->maximum > into->maximum ? from->maximum : into->maximum;
        into->sum += from->sum;
        into->count += from->count;
    }
    return out;
}

QVector<DESummarySeries> DESummarySeries::pyramid() const
{
    QVector<DESummarySeries> levels{*this};
    // Each level is merged from the one before, not from the samples. An empty or single-bucket
    // series yields just itself.
    while (levels.last().buckets.size() > 1 && levels.last().level < 31)
        levels.append(levels.last().coarsened(levels.last().level + 1));
    return levels;
}
