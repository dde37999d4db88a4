// The legend's grid of equal cells: as many columns as fit, rows filled from the left, the last
// row centred, the whole centred in the widget.
#pragma once

#include <QtCore/QRect>
#include <QtCore/QVector>

struct DELegendLayout {
    int cellWidth = 1;
    int columns = 1;
    int rows = 1;
    int rowHeight = 0;
    // The height the legend wants: rows × row height.
    int wantedHeight = 0;
    QVector<QRect> cells;
};

namespace DEViewLegendLayout
{
// widestLabel: the widest label in the bold font; lineHeight: the bold font's height.
DELegendLayout layout(int entries, int widestLabel, int lineHeight, int width, int height);
} // namespace DEViewLegendLayout
