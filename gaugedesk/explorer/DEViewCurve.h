// One curve of an explorer graph thinned to a vertical stroke per pixel column (its lowest to
// its highest sample there), neighbouring columns joined unless their first samples lie a gap
// apart: a curve costs at most two segments per column whatever the samples' number.
#pragma once

#include <QtCore/QLine>
#include <QtCore/QRect>
#include <QtCore/QVector>

#include <vector>

struct DEViewCurveMapping {
    quint32 viewStart = 0;
    double pixelsPerSecond = 0.0;
    int axisWidth = 0;
    int top = 0;
    int bandHeight = 0;
    double displayMin = 0.0;
    double displayMax = 1.0;
    // Columns whose first samples are this far apart or more are not joined.
    quint32 gapLimit = 120;
};

// The first sample of a column: the read-out's candidates.
struct DEViewColumnStart {
    int x = 0;
    int y = 0;
    quint32 time = 0;
    float value = 0.0f;
};

struct DEViewCurve {
    QVector<QLine> segments;
    QVector<DEViewColumnStart> columnStarts;
};

namespace DEViewCurveMath
{
int xOf(const DEViewCurveMapping &m, quint32 time);
// A group whose shown range is empty or unbounded draws its curves across the middle of its band.
int yOf(const DEViewCurveMapping &m, double value);

// times and values side by side (count entries); values that are no number, or the "no value"
// marker -999, are not drawn.
template <typename Point> DEViewCurve thin(const DEViewCurveMapping &m, const Point *points, int count);
} // namespace DEViewCurveMath

class DEViewCurveBuilder
{
public:
    explicit DEViewCurveBuilder(const DEViewCurveMapping &m) : m_map(m) {}
    void add(quint32 time, float value);
    DEViewCurve finish();

private:
    struct Column {
        int x = -10000;
        int minY = 0;
        int maxY = 0;
        quint32 firstTime = 0;
    };
    void close();

    DEViewCurveMapping m_map;
    Column m_current;
    Column m_previous;
    DEViewCurve m_curve;
};

// What opaque curves drawn later cover, per pixel column: the rows of an earlier curve's
// column strokes that a later one paints over need not be filled. Curves are given last drawn
// first; each column keeps one run of covered rows.
class DEViewCover
{
public:
    DEViewCover(int left, int right);
    // Cuts from the one-pixel-wide strokes the rows covered so far, then covers what of them
    // lies inside clip (where they are drawn).
    void cutAndCover(QVector<QRect> &strokes, const QRect &clip);

private:
    int m_left;
    std::vector<int> m_top;
    std::vector<int> m_bottom; // below m_top: nothing covered
};

template <typename Point>
DEViewCurve DEViewCurveMath::thin(const DEViewCurveMapping &m, const Point *points, int count)
{
    DEViewCurveBuilder builder(m);
    for (int i = 0; i < count; ++i)
        builder.add(points[i].time, points[i].value);
    return builder.finish();
}
