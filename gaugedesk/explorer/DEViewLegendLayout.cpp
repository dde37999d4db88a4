// Legend cell layout.
#include "DEViewLegendLayout.h"

#include <algorithm>

namespace DEViewLegendLayout
{

// Fixes the number of columns from the width, rounds the rows up, then places the cells row by
// row.
DELegendLayout layout(int entries, int widestLabel, int lineHeight, int width, int height)
{
    DELegendLayout l;
    l.cellWidth = std::max(1, widestLabel + 26);
    l.columns = std::max(1, width / l.cellWidth);
    l.rowHeight = lineHeight + 6;
    l.rows = std::max(1, (entries + l.columns - 1) / l.columns);
    l.wantedHeight = l.rows * l.rowHeight;
    // Clamping to 0 pins the grid to the left or top edge when it is larger than the widget.
    const int x0 = std::max(0, (width - l.cellWidth * l.columns) / 2);
    const int y0 = std::max(0, (height - l.rows * l.rowHeight) / 2);
    int y = y0;
    int column = 0;
    int shift = 0;
    for (int i = 0; i < entries; ++i) {
        if (column == 0) {
            const int left = entries - i;
            // Seven entries in three columns of 100 leave one for the last row, which shifts by
            // (300 - 100) / 2 = 100.
            shift = left < l.columns ? std::max(0, (l.cellWidth * l.columns - l.cellWidth * left) / 2) : 0;
        }
        l.cells.append(QRect(x0 + column * l.cellWidth + shift, y, l.cellWidth, l.rowHeight));
        if (++column == l.columns) {
            column = 0;
            y += l.rowHeight;
        }
    }
    return l;
}

} // namespace DEViewLegendLayout
