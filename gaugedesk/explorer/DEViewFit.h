// The graph's exponential-fit read-out: points marked on both sides of a marker time, each side
// fitted with y = A e^(B x) by least squares on ln y, and the time where the two fits meet.
#pragma once

#include <QtCore/QPair>
#include <QtCore/QString>
#include <QtCore/QVector>

struct DEExponentialFit {
    bool valid = false;
    double a = 0.0;
    double b = 0.0;
};

struct DEFitReadout {
    DEExponentialFit before;
    DEExponentialFit after;
    // Set only when both sides fit with finite A and B and the result is finite.
    bool valid = false;
    double etimeA = 0.0;
    double etimeB = 0.0;
    double result = 0.0;
    // "marker,result" for the clipboard; empty unless valid.
    QString clipboardText;
};

namespace DEViewFit
{
// Fits 4 to 128 points with positive y; otherwise invalid.
DEExponentialFit fit(const QVector<QPair<double, double>> &xy);
// points: (time, value); nothing unless at least 3 points.
DEFitReadout readout(QVector<QPair<quint32, double>> points, quint32 marker);
} // namespace DEViewFit
