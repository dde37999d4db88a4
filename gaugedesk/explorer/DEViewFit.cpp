// Exponential fit read-out.
#include "DEViewFit.h"

#include <QtCore/QDebug>
#include <QtCore/QLocale>

#include <algorithm>
#include <cmath>

namespace DEViewFit
{

// Fits an exponential to the points on each side of a marker and combines the two fits into one
// time. readout() sorts and splits the points, passing each side to fit() as distances from the
// marker, so x grows away from it on both sides.
DEExponentialFit fit(const QVector<QPair<double, double>> &xy)
{
    DEExponentialFit f;
    const int n = xy.size();
    if (n < 4 || n > 128)
        return f;
    double sx = 0, sxx = 0, sly = 0, sxly = 0;
    for (const auto &p : xy) {
        if (!(p.second > 0.0))
            return f; // ln y has no value
        const double ly = std::log(p.second);
        sx += p.first;
        sxx += p.first * p.first;
        sly += ly;
        sxly += p.first * ly;
    }
    // When d is zero, as for points that all share x = 1, the divisions give no finite number and
    // the fit stays invalid.
    const double d = n * sxx - sx * sx;
    f.b = (n * sxly - sx * sly) / d;
    f.a = std::exp((sly * sxx - sx * sxly) / d);
    f.valid = std::isfinite(f.a) && std::isfinite(f.b);
    if (f.valid)
        qDebug("The exponential fit is given by: y = %.10lf e ^ (%.10lf * x)", f.a, f.b);
    return f;
}

DEFitReadout readout(QVector<QPair<quint32, double>> points, quint32 marker)
{
    DEFitReadout r;
    if (points.size() < 3)
        return r;
    std::stable_sort(points.begin(), points.end(),
                     [](const auto &l, const auto &rr) { return l.first < rr.first; });
    QVector<QPair<double, double>> before, after;
    for (const auto &p : points) {
        // A point exactly at the marker joins neither side.
        if (p.first < marker)
            before.append({double(marker - p.first), p.second});
        else if (p.first > marker)
            after.append({double(p.first - marker), p.second});
    }
    r.before = fit(before);
    r.after = fit(after);
    if (!r.before.valid || !r.after.valid)
        return r;
    // Each etime is the x at which one side's curve reaches the other side's value at the marker.
    // With before a = 1, b = 0.5 and after a = e, b = -0.25, etimeA is 2, etimeB is 4 and the
    // result is 3.
    r.etimeA = std::log(r.after.a / r.before.a) / r.before.b;
    r.etimeB = std::log(r.before.a / r.after.a) / r.after.b;
    r.result = std::fabs(r.etimeA + r.etimeB) * 0.5;
    qDebug("etimeA: %.1lf etimeB: %.1lf", r.etimeA, r.etimeB);
    qDebug("%u, %.0lf", marker, r.result);
    if (!std::isfinite(r.result))
        return r;
    r.valid = true;
    r.clipboardText =
        QStringLiteral("%1,%2").arg(marker).arg(r.result, 0, 'g', QLocale::FloatingPointShortest);
    return r;
}

} // namespace DEViewFit
