// Mouse overlay geometry.
#include "DEViewOverlays.h"

#include <algorithm>
#include <cstdlib>

namespace DEViewOverlays
{

// Computes the rectangles of the mouse overlays from pixel positions alone, keeping no state.
// zoomTextBox() takes the band that zoomBand() has already clamped.
QRect readoutBox(QPoint sample, QSize box, int axisWidth, int width, int plotHeight)
{
    int x = sample.x() + 50;
    int y = sample.y() + 50;
    // With axisWidth 50 and width 450, a sample at 300 is right of the middle, so a box 100 wide
    // goes to x = 150.
    if (sample.x() - axisWidth > width - sample.x())
        x = sample.x() - 50 - 1 - box.width() + 1;
    if (sample.y() > plotHeight - sample.y())
        y = sample.y() - 50 - box.height();
    // The axis edge is applied last, so it wins when the box is wider than the plot.
    x = std::max(axisWidth, std::min(x, width - 1 - box.width()));
    y = std::max(0, std::min(y, plotHeight - box.height() - 1));
    return QRect(QPoint(x, y), box);
}

QPoint nearestCorner(const QRect &box, QPoint p)
{
    const QPoint corners[] = {box.topLeft(), box.topRight(), box.bottomLeft(), box.bottomRight()};
    QPoint best = corners[0];
    int bestDistance = (corners[0] - p).manhattanLength();
    for (const QPoint &c : corners) {
        const int d = (c - p).manhattanLength();
        if (d < bestDistance) {
            best = c;
            bestDistance = d;
        }
    }
    return best;
}

ZoomBand zoomBand(int pressX, int mouseX, int axisWidth, int width)
{
    ZoomBand band;
    // The inner max keeps the bounds in order on a very narrow widget, as std::clamp requires.
    band.x1 = std::clamp(std::min(pressX, mouseX), axisWidth, std::max(axisWidth, width - 1));
    // A drag wholly over the axis gives a band exactly 10 wide, which is not shown.
    band.x2 = std::clamp(std::max(pressX, mouseX), axisWidth + 10, std::max(axisWidth + 10, width - 1));
    band.shown = band.x2 - band.x1 > 10;
    return band;
}

QRect zoomTextBox(const ZoomBand &band, QSize box, int axisWidth, int width, int plotHeight)
{
    int x;
    if (band.x2 - band.x1 > box.width() + 100)
        x = (band.x1 + band.x2 - box.width()) / 2;
    else if (band.x2 - axisWidth + box.width() + 20 > width - axisWidth)
        x = band.x1 - box.width() - 20;
    else
        x = band.x2 + 20;
    x = std::max(axisWidth, std::min(x, width - 1 - box.width()));
    return QRect(QPoint(x, (plotHeight - box.height()) / 2), box);
}

} // namespace DEViewOverlays
