// The explorer's samples: one sample, the samples of one mnemonic, a set of series, and what a
// data source knows of one mnemonic. Times are seconds since 1970 UTC, compared unsigned.
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVector>

#include <cmath>

struct DEDataPoint {
    quint32 time = 0;
    float value = 0.0f;
};

// -999 marks a sample without a reading; like a value that is not finite it is neither drawn
// nor counted in a range.
inline bool deIsReading(double value)
{
    return std::isfinite(value) && value != -999.0;
}

struct DEDataSeries {
    QString mnemonic;
    QVector<DEDataPoint> points;

    // Whether any point holds a reading (a series of -999 only has nothing to draw).
    bool holdsReading() const
    {
        for (const DEDataPoint &point : points)
            if (deIsReading(point.value))
                return true;
        return false;
    }
};

// Copied freely. After setMnemonics the series are sorted by mnemonic (UTF-16 code units).
struct DEDataSet {
    QVector<DEDataSeries> series;
    // 0: every sample of the range. Otherwise the set was answered from summaries: each bucket
    // of this many seconds stands as its first sample, its minimum and its maximum, all at the
    // time of its first sample; statistics must then come from DEDataSource::updateRanges.
    quint32 bucketSeconds = 0;
    // With columnsPerSecond > 0 a view's answer: per pixel column (counted from columnOrigin as
    // the view maps times to x) each series keeps only the column's first sample, its minimum
    // and its maximum, all at the first sample's time; samples appended fold into the last
    // column. Statistics must then come from DEDataSource::updateRanges.
    double columnsPerSecond = 0.0;
    quint32 columnOrigin = 0;

    // Makes the set hold exactly the listed series (points of kept series stay unless
    // clearPoints); *added tells whether a series was appended.
    void setMnemonics(const QStringList &mnemonics, bool clearPoints, bool *added = nullptr);
    void clear();
    void clearPoints();
    // Appends to each series of this set the points in [start, end] of the source's
    // same-named series.
    void copyRange(const DEDataSet &source, quint32 start, quint32 end);
    // Appends the other set's points to same-named series; unknown series are appended whole
    // unless existingOnly.
    void merge(const DEDataSet &other, bool existingOnly);
    // Appends one sample to a series of this set, folded into its column when the set has columns.
    void append(DEDataSeries &target, const DEDataPoint &point);
    // Whether the points are every sample (not columns or buckets).
    bool holdsSamples() const { return bucketSeconds == 0 && !(columnsPerSecond > 0.0); }
    // Earliest first-point and latest last-point time over non-empty series; false when none.
    bool timeRange(quint32 &start, quint32 &end) const;

    // The series of that mnemonic, or null.
    DEDataSeries *find(const QString &mnemonic);
    const DEDataSeries *find(const QString &mnemonic) const;
    // Samples held over all series.
    qint64 pointCount() const;
};

struct DEMnemonicInfo {
    QString name;
    QString description;
    QString unitsClass;
    double minimum = 0.0;
    double maximum = 0.0;
    double mean = 0.0;
    bool rangeValid = false;

    // Minimum, maximum and mean over the readings in [start, end]; with none, minimum 1e300,
    // maximum -1e300 and mean 0. rangeValid is set either way.
    void updateRange(const QVector<DEDataPoint> &points, quint32 start, quint32 end);
    void invalidateRange() { rangeValid = false; }
    double meanValue() const { return mean; }
};
