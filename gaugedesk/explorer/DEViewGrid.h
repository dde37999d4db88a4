// The value grid of a scale group's band: nice steps in the shown unit, major lines on whole
// decades of the step, and the labels of the major lines.
#pragma once

#include <QtCore/QString>
#include <QtCore/QVector>

struct DEGridLine {
    int y = 0;
    double value = 0.0;
    bool major = false;
    // Only major lines carry a label.
    QString label;
};

namespace DEViewGrid
{
// Grid lines of a band from top over bandHeight pixels showing lo..hi (already in the shown
// unit). No grid when the band has room for no tick (under 50 pixels), or the step is not a
// finite positive number (an empty or unbounded range).
QVector<DEGridLine> lines(double lo, double hi, int top, int bandHeight, double unitEpsilon);

// A grid value with up to 10 decimals and no trailing zeros ("2.5", "3"; near zero "0").
QString label(double value);
} // namespace DEViewGrid
