// One series of a view's answer as it is gathered: per pixel column (counted from an origin as
// the view maps times to x) the column's first sample, its minimum and its maximum. Samples and
// buckets may come in any order; the answer lists the columns in order, each as three points
// (first, minimum, maximum) at the first sample's time, the form DEDataSet keeps for columns.
#pragma once

#include "DEDataSet.h"

#include <QtCore/QVector>

#include <algorithm>
#include <cmath>
#include <vector>

class DEColumnFold
{
public:
    // Most columns one series holds; a wider range keeps the columns nearest its middle.
    static constexpr qint64 MaximumColumns = 1 << 20;

    DEColumnFold(quint32 start, quint32 end, quint32 origin, double columnsPerSecond)
        : m_origin(origin), m_columnsPerSecond(columnsPerSecond)
    {
        m_first = columnOf(start);
        qint64 last = columnOf(end);
        if (last - m_first + 1 > MaximumColumns) {
            const qint64 middle = m_first + (last - m_first) / 2;
            m_first = middle - MaximumColumns / 2;
            last = m_first + MaximumColumns - 1;
        }
        m_columns.resize(size_t(std::max<qint64>(0, last - m_first + 1)));
    }

    qint64 columnOf(quint32 time) const
    {
        return qint64(std::floor((double(time) - double(m_origin)) * m_columnsPerSecond));
    }

    void add(quint32 time, float value) { addBucket(time, value, value, value); }

    // A bucket of samples whose first lies at time.
    void addBucket(quint32 time, float first, float minimum, float maximum)
    {
        if (!deIsReading(first) || !deIsReading(minimum) || !deIsReading(maximum))
            return;
        const qint64 at = columnOf(time) - m_first;
        if (at < 0 || at >= qint64(m_columns.size()))
            return;
        Column &c = m_columns[size_t(at)];
        if (!c.used) {
            c = {time, first, minimum, maximum, true};
            return;
        }
        if (time < c.firstTime) {
            c.firstTime = time;
            c.first = first;
        }
        c.minimum = std::min(c.minimum, minimum);
        c.maximum = std::max(c.maximum, maximum);
    }

    // Every column triplet of a set's series (first, minimum, maximum).
    void addColumns(const QVector<DEDataPoint> &points)
    {
        for (qsizetype i = 0; i + 2 < points.size(); i += 3)
            addBucket(points[i].time, points[i].value, points[i + 1].value, points[i + 2].value);
    }

    void appendTo(QVector<DEDataPoint> &points) const
    {
        qsizetype used = 0;
        for (const Column &c : m_columns)
            used += c.used;
        points.reserve(points.size() + 3 * used);
        for (const Column &c : m_columns) {
            if (!c.used)
                continue;
            points.append({c.firstTime, c.first});
            points.append({c.firstTime, c.minimum});
            points.append({c.firstTime, c.maximum});
        }
    }

private:
    struct Column {
        quint32 firstTime = 0;
        float first = 0.0f;
        float minimum = 0.0f;
        float maximum = 0.0f;
        bool used = false;
    };
    quint32 m_origin;
    double m_columnsPerSecond;
    qint64 m_first = 0;
    std::vector<Column> m_columns;
};
