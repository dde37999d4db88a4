// Value-axis column layout.
#include "DEViewColumns.h"

#include <algorithm>

// Packs the used value-axis columns from the left: one pass over the active cells counts each
// column's groups and finds its width, a second hands out left edges.
int DEViewColumns::columnOf(int graphColumn)
{
    return std::clamp(graphColumn, 1, Count);
}

DEViewColumns DEViewColumns::layout(const QVector<DEViewColumnCell> &cells)
{
    DEViewColumns c;
    for (const DEViewColumnCell &cell : cells) {
        if (!cell.active)
            continue;
        const int column = columnOf(cell.graphColumn);
        ++c.groups[column];
        c.width[column] = std::max(c.width[column], cell.cellWidth);
    }
    for (int column = 1; column <= Count; ++column) {
        if (c.groups[column] == 0)
            continue;
        // Column 2 at width 40 and column 5 at width 30 get x 0 and 40, and axisWidth ends at 70.
        c.x[column] = c.axisWidth;
        c.axisWidth += c.width[column];
        ++c.usedColumns;
    }
    return c;
}
