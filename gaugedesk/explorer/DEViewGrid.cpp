// Value grid lines.
#include "DEViewGrid.h"

#include "NiceStep.h"

#include <QtCore/QDebug>

#include <cmath>

namespace DEViewGrid
{

namespace
{
// A band never holds more lines than this, whatever the values' magnitude.
constexpr int MaxLines = 1000;
} // namespace

// Places the grid lines of a band and writes the text of the major ones. lines() takes a step for
// about one line per 50 pixels, starts at the first multiple of it not below lo and walks up
// towards hi.
QString label(double value)
{
    if (std::fabs(value) < 4.440892098500626e-16)
        value = 0.0;
    QString text = QString::number(value, 'f', 10);
    // Stripping stops once the point is gone, so 100.0000000000 becomes 100 and not 1.
    while (text.contains(QLatin1Char('.')) &&
           (text.endsWith(QLatin1Char('0')) || text.endsWith(QLatin1Char('.'))))
        text.chop(1);
    if (text == QLatin1String("-0"))
        text = QStringLiteral("0");
    return text;
}

QVector<DEGridLine> lines(double lo, double hi, int top, int bandHeight, double unitEpsilon)
{
    QVector<DEGridLine> result;
    const int count = bandHeight / 50;
    const double range = hi - lo;
    if (count < 1 || !std::isfinite(range) || !(range > 0.0))
        return result;
    double step = calculateNiceStep(range, count);
    if (unitEpsilon != 0.0 && unitEpsilon > step)
        step = unitEpsilon;
    if (!std::isfinite(step) || !(step > 0.0))
        return result;
    // fmod keeps the sign of lo: with step 2, lo 3 leaves 1 and starts at 4, while lo -3 leaves -1
    // and starts at -2.
    const double remainder = std::fmod(lo, step);
    double first = lo - remainder;
    if (remainder > 0.0)
        first += step;
    // The small addend lifts an exact power of ten to the next decade: step 1 gives 10, as step 2
    // does. Without it every line of step 1 would be major.
    const double decade = std::pow(10.0, std::ceil(std::log10(step) + 2.220446049250313e-14));
    qDebug("displayMin,Max: %f, %f (range %f)", lo, hi, range);
    qDebug("value start is %f, increment %f", first, step);
    for (int i = 0; i < MaxLines; ++i) {
        const double v = first + step * i;
        if (!(v < hi))
            break;
        const int y = int(top + bandHeight - (v - lo) * bandHeight / range);
        // A line at lo itself falls on top + bandHeight, one row below the band, and is skipped.
        if (y < top || y >= top + bandHeight)
            continue;
        DEGridLine line;
        line.y = y;
        line.value = v;
        // On a whole decade of the step, either sign, within rounding of the sums.
        const double offDecade = std::fabs(std::fmod(v, decade));
        const double tolerance = decade * 1e-9;
        line.major = offDecade < tolerance || decade - offDecade < tolerance;
        if (line.major)
            line.label = label(v);
        result.append(line);
    }
    return result;
}

} // namespace DEViewGrid
