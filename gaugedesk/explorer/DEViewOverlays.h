// Where the explorer graph's mouse overlays go: the read-out box beside the nearest sample
// and the zoom band with its text box.
#pragma once

#include <QtCore/QPoint>
#include <QtCore/QRect>
#include <QtCore/QSize>

namespace DEViewOverlays
{
// The read-out box for a sample at p: 50 pixels right and below, towards the plot's inside
// near the right or bottom, kept inside the plot area.
QRect readoutBox(QPoint sample, QSize box, int axisWidth, int width, int plotHeight);
// The corner of box nearest to p (Manhattan; top left, top right, bottom left, bottom right
// win ties in that order).
QPoint nearestCorner(const QRect &box, QPoint p);

struct ZoomBand {
    bool shown = false;
    int x1 = 0;
    int x2 = 0;
};
// The band between the press and the mouse, clamped into the plot; not shown at 10 pixels or less.
ZoomBand zoomBand(int pressX, int mouseX, int axisWidth, int width);
// The band's text box: centred when the band is wide enough, else beside it.
QRect zoomTextBox(const ZoomBand &band, QSize box, int axisWidth, int width, int plotHeight);
} // namespace DEViewOverlays
