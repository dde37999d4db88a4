// Per-column thinning of a curve.
#include "DEViewCurve.h"

#include "DEDataSet.h"

#include <algorithm>
#include <cmath>

namespace DEViewCurveMath
{

// Turns a curve's samples into line segments, one pixel column at a time. add() maps a reading to
// a pixel and widens the open column while x stays the same; a new x makes close() emit the stroke
// and its join to the column before, and finish() closes the last one. DEViewCover works
// afterwards on strokes as rectangles and drops the rows that later curves paint over.
int xOf(const DEViewCurveMapping &m, quint32 time)
{
    // The subtraction is done in double because the times are unsigned and a sample before
    // viewStart would wrap.
    const double x = (double(time) - double(m.viewStart)) * m.pixelsPerSecond;
    return int(std::clamp(x, -1.0e6, 1.0e6)) + m.axisWidth;
}

int yOf(const DEViewCurveMapping &m, double value)
{
    const double range = m.displayMax - m.displayMin;
    if (!std::isfinite(range) || !(range > 0.0))
        return m.top + m.bandHeight / 2;
    const double y = m.top + m.bandHeight - (value - m.displayMin) * (m.bandHeight / range);
    // The display minimum lies on the band's last row, not on the row below it.
    const int lastRow = m.top + std::max(0, m.bandHeight - 1);
    // With top 0 and bandHeight 100, a value equal to displayMin maps to 100 and is moved to row
    // 99; a value under displayMin keeps its place below the band.
    if (value >= m.displayMin && y > lastRow)
        return lastRow;
    return int(std::clamp(y, -1.0e6, 1.0e6));
}

} // namespace DEViewCurveMath

void DEViewCurveBuilder::add(quint32 time, float value)
{
    if (!deIsReading(value))
        return;
    const int x = DEViewCurveMath::xOf(m_map, time);
    const int y = DEViewCurveMath::yOf(m_map, value);
    if (x == m_current.x) {
        m_current.minY = std::min(m_current.minY, y);
        m_current.maxY = std::max(m_current.maxY, y);
        return;
    }
    close();
    m_current.x = x;
    m_current.minY = m_current.maxY = y;
    m_current.firstTime = time;
    m_curve.columnStarts.append({x, y, time, value});
}

void DEViewCurveBuilder::close()
{
    if (m_current.x == -10000)
        return;
    // The stroke ends one row past the column's largest y: under flat caps it then covers every
    // row from the smallest to the largest, and a column whose samples share one y one pixel.
    m_curve.segments.append(QLine(m_current.x, m_current.minY, m_current.x, m_current.maxY + 1));
    // Signed, so a step back in time comes out negative and is not joined. With a gapLimit of 120,
    // first samples 119 seconds apart are joined and 120 apart are not.
    const qint64 apart = qint64(m_current.firstTime) - qint64(m_previous.firstTime);
    if (m_previous.x != -10000 && apart >= 0 && apart < qint64(m_map.gapLimit)) {
        // The join links the facing ends: rows 10 to 20 followed by rows 30 to 40 are joined from
        // 20 to 30. Columns whose rows overlap need a join only when they are not neighbours in x.
        if (m_previous.maxY < m_current.minY)
            m_curve.segments.append(QLine(m_previous.x, m_previous.maxY, m_current.x, m_current.minY));
        else if (m_previous.minY > m_current.maxY)
            m_curve.segments.append(QLine(m_previous.x, m_previous.minY, m_current.x, m_current.maxY));
        else if (std::abs(m_current.x - m_previous.x) > 1)
            m_curve.segments.append(QLine(m_previous.x, (m_previous.minY + m_previous.maxY) / 2, m_current.x,
                                          (m_current.minY + m_current.maxY) / 2));
    }
    m_previous = m_current;
    m_current = Column();
}

DEViewCurve DEViewCurveBuilder::finish()
{
    close();
    DEViewCurve result = std::move(m_curve);
    // Resetting the curve and the previous column lets the builder start another curve that does
    // not join to this one.
    m_curve = DEViewCurve();
    m_previous = Column();
    return result;
}

DEViewCover::DEViewCover(int left, int right)
    : m_left(left), m_top(size_t(std::max(0, right - left + 1)), 0), m_bottom(m_top.size(), -1)
{
}

void DEViewCover::cutAndCover(QVector<QRect> &strokes, const QRect &clip)
{
    QVector<QRect> kept;
    kept.reserve(strokes.size());
    for (const QRect &s : std::as_const(strokes)) {
        const qint64 at = qint64(s.left()) - m_left;
        // Strokes that are wider than one pixel or outside the tracked columns pass through uncut
        // and cover nothing.
        if (s.width() != 1 || at < 0 || at >= qint64(m_top.size())) {
            kept.append(s);
            continue;
        }
        int &top = m_top[size_t(at)];
        int &bottom = m_bottom[size_t(at)];
        const int t = s.top(), b = s.bottom();
        if (bottom < top) {
            kept.append(s);
        } else {
            // With rows 10 to 20 covered, a stroke over 5 to 30 leaves two pieces, 5 to 9 and 21
            // to 30.
            if (t <= std::min(b, top - 1))
                kept.append(QRect(s.left(), t, 1, std::min(b, top - 1) - t + 1));
            if (std::max(t, bottom + 1) <= b)
                kept.append(QRect(s.left(), std::max(t, bottom + 1), 1, b - std::max(t, bottom + 1) + 1));
        }
        // What of it is drawn joins the run it meets; one apart from it leaves the run as it is.
        const int ct = std::max(t, clip.top()), cb = std::min(b, clip.bottom());
        // Rows outside clip are not painted, so they must not count as covering an earlier curve.
        if (cb < ct || s.left() < clip.left() || s.left() > clip.right())
            continue;
        if (bottom < top) {
            top = ct;
            bottom = cb;
        } else if (ct <= bottom + 1 && cb >= top - 1) {
            top = std::min(top, ct);
            bottom = std::max(bottom, cb);
        }
    }
    strokes = std::move(kept);
}
