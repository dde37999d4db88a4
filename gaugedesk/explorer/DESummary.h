// Per-fragment summaries of a mnemonic: 2^k-second buckets, aligned to 1970, holding the
// count, sum, minimum, maximum and first sample of the samples that fall in them.
#pragma once

#include "DEDataSet.h"

#include <QtCore/QVector>

#include <vector>

struct DESummaryBucket {
    quint32 firstTime = 0;
    float firstValue = 0.0f;
    float minimum = 0.0f;
    float maximum = 0.0f;
    quint32 count = 0;
    double sum = 0.0;
};

struct DESummarySeries {
    int level = 0;                    // buckets of 2^level seconds
    QVector<DESummaryBucket> buckets; // ascending by bucket

    static quint32 bucketOf(quint32 time, int level) { return level >= 32 ? 0 : time >> level; }
    // Summarises points (ascending in time).
    static DESummarySeries build(const QVector<DEDataPoint> &points, int level);
    // The same samples in coarser buckets (level >= this level).
    DESummarySeries coarsened(int toLevel) const;
    // This level and every coarser one up to the first that holds at most one bucket.
    QVector<DESummarySeries> pyramid() const;
    qint64 bytes() const { return qint64(buckets.capacity()) * qint64(sizeof(DESummaryBucket)); }
};

// Builds a summary sample by sample, as a file is read. The open bucket is kept apart and
// stored when the next one begins: a sample costs a compare and a few folds.
class DESummaryBuilder
{
public:
    explicit DESummaryBuilder(int level) : m_level(level) {}
    // Room for this many buckets ahead (a day file knows its span).
    void reserve(qsizetype buckets) { m_buckets.reserve(size_t(buckets)); }
    void add(quint32 time, float value)
    {
        if (!deIsReading(value))
            return;
        const quint32 bucket = DESummarySeries::bucketOf(time, m_level);
        if (Q_UNLIKELY(!m_open || bucket != m_current)) {
            begin(time, value, bucket);
            return;
        }
        m_bucket.minimum = value < m_bucket.minimum ? value : m_bucket.minimum;
        m_bucket.maximum = value > m_bucket.maximum ? value : m_bucket.maximum;
        m_bucket.sum += double(value);
        ++m_bucket.count;
    }
    DESummarySeries finish();

private:
    // Samples out of time order start a bucket of their own, so the buckets stay ascending
    // where the data does.
    void begin(quint32 time, float value, quint32 bucket);

    int m_level;
    std::vector<DESummaryBucket> m_buckets; // the closed ones
    DESummaryBucket m_bucket;
    quint32 m_current = 0;
    bool m_open = false;
};

// Exact statistics of a window, gathered piece by piece.
struct DEWindowStatistics {
    double minimum = 1e300;
    double maximum = -1e300;
    double sum = 0.0;
    qint64 count = 0;

    void add(double value)
    {
        if (!deIsReading(value))
            return;
        minimum = value < minimum ? value : minimum;
        maximum = value > maximum ? value : maximum;
        sum += value;
        ++count;
    }
    void add(const DESummaryBucket &bucket)
    {
        minimum = bucket.minimum < minimum ? bucket.minimum : minimum;
        maximum = bucket.maximum > maximum ? bucket.maximum : maximum;
        sum += bucket.sum;
        count += bucket.count;
    }
    void merge(const DEWindowStatistics &other)
    {
        minimum = other.minimum < minimum ? other.minimum : minimum;
        maximum = other.maximum > maximum ? other.maximum : maximum;
        sum += other.sum;
        count += other.count;
    }
    double mean() const { return count > 0 ? sum / double(count) : 0.0; }
};
