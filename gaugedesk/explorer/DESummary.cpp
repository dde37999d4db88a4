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

void DESummaryBuilder::add(quint32 time, float value)
{
    if (!deIsReading(value))
        return;
    const quint32 bucket = DESummarySeries::bucketOf(time, m_series.level);
    if (!m_open || bucket != m_current) {
        // Samples out of time order start a bucket of their own, so the buckets stay
        // ascending where the data does.
        DESummaryBucket b;
        b.firstTime = time;
        b.firstValue = value;
        b.minimum = value;
        b.maximum = value;
        m_series.buckets.append(b);
        m_current = bucket;
        m_open = true;
    }
    DESummaryBucket &b = m_series.buckets.last();
    b.minimum = std::min(b.minimum, value);
    b.maximum = std::max(b.maximum, value);
    b.sum += double(value);
    ++b.count;
}

DESummarySeries DESummaryBuilder::finish()
{
    DESummarySeries out = std::move(m_series);
    out.buckets.squeeze();
    m_series = DESummarySeries();
    m_series.level = out.level;
    m_open = false;
    return out;
}

DESummarySeries DESummarySeries::coarsened(int toLevel) const
{
    if (toLevel <= level)
        return *this;
    DESummarySeries out;
    out.level = toLevel;
    bool open = false;
    quint32 current = 0;
    for (const DESummaryBucket &b : buckets) {
        const quint32 bucket = bucketOf(b.firstTime, toLevel);
        if (!open || bucket != current) {
            out.buckets.append(b);
            current = bucket;
            open = true;
            continue;
        }
        DESummaryBucket &into = out.buckets.last();
        into.minimum = std::min(into.minimum, b.minimum);
        into.maximum = std::max(into.maximum, b.maximum);
        into.sum += b.sum;
        into.count += b.count;
    }
    return out;
}

QVector<DESummarySeries> DESummarySeries::pyramid() const
{
    QVector<DESummarySeries> levels{*this};
    while (levels.last().buckets.size() > 1 && levels.last().level < 31)
        levels.append(levels.last().coarsened(levels.last().level + 1));
    return levels;
}
