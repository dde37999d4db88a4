// The cell buffer of the console: a primary and an alternate screen of the same size. Each
// screen keeps a table from its rows to rows of cells, so scrolling moves table entries, not
// cells.
#pragma once

#include "ConsoleTypes.h"

#include <QtCore/QObject>

#include <vector>

namespace Console
{
class Console;

class Screen : public QObject
{
    Q_OBJECT
public:
    // Width and height are limited to 1..MaxGridSize.
    Screen(Console *console, int width, int height);

    int width() const { return width_; }
    int height() const { return height_; }
    bool alternate() const { return alternate_; }
    void setAlternate(bool alternate) { alternate_ = alternate; }

    // The cell at (x, y) of the active screen; callers pass positions inside the grid.
    Block *blockAt(int x, int y) { return row(y) + x; }
    const Block *blockAt(int x, int y) const { return row(y) + x; }
    // The first cell of row y of the active screen; a row's cells are contiguous.
    Block *row(int y) { return &cells_[rowOffset(alternate_, y)]; }
    const Block *row(int y) const { return &cells_[rowOffset(alternate_, y)]; }
    // The first cell of row y of the primary screen.
    Block *primaryRow(int y) { return &cells_[rowOffset(false, y)]; }
    // Moves rows top..bottom of the active screen by count rows: down when count > 0, up when
    // count < 0 (|count| at most the span). The rows that come in at the other end keep their
    // old cells; the caller blanks them.
    void scroll(int top, int bottom, int count);

private:
    size_t rowOffset(bool alternate, int y) const
    {
        return size_t(rows_[alternate ? 1 : 0][size_t(y)]) * size_t(width_);
    }

    Console *console_;
    int width_;
    int height_;
    bool alternate_ = false;
    std::vector<Block> cells_;
    // Per screen, the row of cells that shows as each row; the alternate screen's cells
    // follow the primary's.
    std::vector<int> rows_[2];
};
} // namespace Console
