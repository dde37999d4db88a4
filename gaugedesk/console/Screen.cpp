/*
 * Sets up the row tables of both screens and scrolls by rotating part of the active one.
 */
#include "Screen.h"

#include "Console.h"

#include <algorithm>
#include <numeric>

namespace Console
{
Screen::Screen(Console *console, int width, int height)
    : QObject(console), console_(console), width_(std::clamp(width, 1, MaxGridSize)),
      height_(std::clamp(height, 1, MaxGridSize)), cells_(size_t(width_) * size_t(height_) * 2)
{
    for (int screen = 0; screen < 2; ++screen) {
        rows_[screen].resize(size_t(height_));
        // With 24 rows, the alternate screen's row 0 starts at row 24 of the cells.
        std::iota(rows_[screen].begin(), rows_[screen].end(), screen * height_);
    }
}

void Screen::scroll(int top, int bottom, int count)
{
    std::vector<int> &rows = rows_[alternate_ ? 1 : 0];
    const auto first = rows.begin() + top;
    const auto last = rows.begin() + bottom + 1;
    // Rows 0, 1, 2 moved down by 1 become 2, 0, 1.
    if (count > 0)
        std::rotate(first, last - count, last);
    else if (count < 0)
        std::rotate(first, first - count, last);
}
} // namespace Console
