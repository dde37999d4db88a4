// Summary buckets.
#include "DESummary.h"

#include <algorithm>

DESummarySeries DESummarySeries::build(const QVector<DEDataPoint> &points, int level)
{
    DESummarySeries out;
    out.level = level;
    bool open = false;
    quint32 current = 0;
    for (const DEDataPoint &p : points) {
        if (!deIsReading(p.value))
            continue;
        const quint32 bucket = bucketOf(p.time, level);
        if (!open || bucket != current) {
            // Samples out of time order start a bucket of their own, so the buckets stay
            // ascending where the data does.
            DESummaryBucket b;
            b.firstTime = p.time;
            b.firstValue = p.value;
            b.minimum = p.value;
            b.maximum = p.value;
            out.buckets.append(b);
            current = bucket;
            open = true;
        }
        DESummaryBucket &b = out.buckets.last();
        b.minimum = std::min(b.minimum, p.value);
        b.maximum = std::max(b.maximum, p.value);
        b.sum += double(p.value);
        ++b.count;
    }
    out.buckets.squeeze();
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
