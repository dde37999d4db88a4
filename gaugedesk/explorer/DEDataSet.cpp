// The explorer's sample sets.
#include "DEDataSet.h"

#include <QtCore/QDebug>

#include <algorithm>
#include <cmath>

// Kept series are moved across rather than rebuilt, so their points survive without a copy;
// pointers from find() are stale afterwards. With series B and C and a request for A and B, B is
// kept, C is dropped, A is appended empty and the sort gives A, B. Dropping a series alone leaves
// *added false.
void DEDataSet::setMnemonics(const QStringList &mnemonics, bool clearPoints, bool *added)
{
    if (added)
        *added = false;
    QStringList wanted = mnemonics;
    QVector<DEDataSeries> kept;
    kept.reserve(series.size());
    for (DEDataSeries &s : series) {
        const int at = wanted.indexOf(s.mnemonic);
        if (at < 0)
            continue;
        if (clearPoints)
            s.points.clear();
        // Names still in wanted after the loop are those without a series yet. One occurrence goes
        // per kept series, so a name listed twice ends up with two series.
        wanted.removeAt(at);
        kept.append(std::move(s));
    }
    series = std::move(kept);
    for (const QString &name : std::as_const(wanted)) {
        series.append(DEDataSeries{name, {}});
        if (added)
            *added = true;
    }
    std::stable_sort(series.begin(), series.end(), [](const DEDataSeries &a, const DEDataSeries &b) {
        return QString::compare(a.mnemonic, b.mnemonic, Qt::CaseSensitive) < 0;
    });
}

// Zeroing the scale fields as well makes holdsSamples() true again; clearPoints() leaves them, so
// later samples still fold into the same columns.
void DEDataSet::clear()
{
    series.clear();
    bucketSeconds = 0;
    columnsPerSecond = 0.0;
    columnOrigin = 0;
}

void DEDataSet::clearPoints()
{
    for (DEDataSeries &s : series)
        s.points.clear();
}

// In column mode a series is a run of triples: first sample, minimum, maximum. With 0.1 columns a
// second from origin 1000, the values 5, 3 and 9 at 1001, 1004 and 1008 all fall in column 0 and
// leave 5, 3, 9, each at time 1001. The mode must be set before the first point, as raw points
// ahead of the triples would be overwritten as if they were a minimum and maximum.
void DEDataSet::append(DEDataSeries &target, const DEDataPoint &point)
{
    if (!(columnsPerSecond > 0.0)) {
        target.points.append(point);
        return;
    }
    if (!deIsReading(point.value))
        return;
    const auto columnOf = [this](quint32 time) {
        // The doubles keep a time before the origin negative where unsigned subtraction would
        // wrap, and floor puts it in column -1 rather than doubling up column 0.
        return qint64(std::floor((double(time) - double(columnOrigin)) * columnsPerSecond));
    };
    QVector<DEDataPoint> &points = target.points;
    const qsizetype n = points.size();
    // A sample earlier than the triple's first one starts a new triple even in the same column,
    // since folding it would leave the triple standing at too late a time.
    if (n >= 3 && points[n - 3].time <= point.time && columnOf(points[n - 3].time) == columnOf(point.time)) {
        points[n - 2].value = std::min(points[n - 2].value, point.value);
        points[n - 1].value = std::max(points[n - 1].value, point.value);
        return;
    }
    points.append(point);
    points.append(point);
    points.append(point);
}

void DEDataSet::copyRange(const DEDataSet &source, quint32 start, quint32 end)
{
    for (DEDataSeries &target : series) {
        const DEDataSeries *from = source.find(target.mnemonic);
        if (!from)
            continue;
        const QVector<DEDataPoint> &points = from->points;
        if (columnsPerSecond > 0.0) {
            // Folded as they come: no copy of the range's samples.
            for (const DEDataPoint &p : points)
                if (p.time >= start && p.time <= end)
                    append(target, p);
            continue;
        }
        // A first pass finds the outermost matches and their number. Times 10, 20, 30, 40 with the
        // range 15 to 35 give first 1, last 2 and count 2, an unbroken run that can be copied as a
        // block.
        int count = 0;
        int first = -1;
        int last = -1;
        for (int i = 0; i < points.size(); ++i) {
            const quint32 t = points[i].time;
            if (t < start || t > end)
                continue;
            if (first < 0)
                first = i;
            last = i;
            ++count;
        }
        if (count == 0)
            continue;
        if (count == last - first + 1) {
            // Straight into the target: a copy in between would be as large as the range.
            const qsizetype at = target.points.size();
            // Growing by at least half keeps repeated calls, one per source, from reallocating
            // each time: capacity 100 holding 90 points and taking 20 more goes to 150, not 110.
            if (target.points.capacity() - at < count)
                target.points.reserve(std::max<qsizetype>(at + count, target.points.capacity() * 3 / 2));
            target.points.resize(at + count);
            std::copy(points.constData() + first, points.constData() + first + count,
                      target.points.data() + at);
            continue;
        }
        // Points outside the range lie between matching ones: times 10, 50, 20 with the range 5 to
        // 30 give count 2 over a span of 3. They are filtered singly and keep their stored order.
        qDebug("WARNING: out of order copying from DEDataSet!");
        target.points.reserve(target.points.size() + count);
        for (int i = first; i <= last; ++i) {
            const quint32 t = points[i].time;
            if (t >= start && t <= end)
                target.points.append(points[i]);
        }
    }
}

// Points go in as they stand, neither folded into columns nor sorted by time, and new series land
// at the end, so the mnemonic order of setMnemonics may no longer hold.
void DEDataSet::merge(const DEDataSet &other, bool existingOnly)
{
    for (const DEDataSeries &o : other.series) {
        if (DEDataSeries *mine = find(o.mnemonic))
            mine->points.append(o.points);
        else if (!existingOnly)
            series.append(o);
    }
}

// Only the two ends of each series are looked at, which is right only while its points are in time
// order. When it returns false, start and end are left untouched.
bool DEDataSet::timeRange(quint32 &start, quint32 &end) const
{
    bool any = false;
    quint32 s = 0;
    quint32 e = 0;
    for (const DEDataSeries &one : series) {
        if (one.points.isEmpty())
            continue;
        const quint32 first = one.points.constFirst().time;
        const quint32 last = one.points.constLast().time;
        if (!any) {
            s = first;
            e = last;
            any = true;
            continue;
        }
        s = std::min(s, first);
        e = std::max(e, last);
    }
    if (any) {
        start = s;
        end = e;
    }
    return any;
}

// The pointer leads into the series vector and is good only until series are added, removed or
// sorted.
DEDataSeries *DEDataSet::find(const QString &mnemonic)
{
    for (DEDataSeries &s : series)
        if (s.mnemonic == mnemonic)
            return &s;
    return nullptr;
}

const DEDataSeries *DEDataSet::find(const QString &mnemonic) const
{
    for (const DEDataSeries &s : series)
        if (s.mnemonic == mnemonic)
            return &s;
    return nullptr;
}

qint64 DEDataSet::pointCount() const
{
    qint64 total = 0;
    for (const DEDataSeries &s : series)
        total += s.points.size();
    return total;
}

// Each point is tested, so their order does not matter. Values 4, -999 and 8 in the window give
// minimum 4, maximum 8 and mean 6.
void DEMnemonicInfo::updateRange(const QVector<DEDataPoint> &points, quint32 start, quint32 end)
{
    minimum = 1e300;
    maximum = -1e300;
    mean = 0.0;
    rangeValid = true;
    double sum = 0.0;
    qint64 taken = 0;
    for (const DEDataPoint &p : points) {
        if (p.time < start || p.time > end)
            continue;
        const double v = p.value;
        if (!deIsReading(v))
            continue;
        minimum = std::min(minimum, v);
        maximum = std::max(maximum, v);
        sum += v;
        ++taken;
    }
    if (taken > 0)
        mean = sum / double(taken);
}
