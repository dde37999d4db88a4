// The value-axis columns at the left of the main graph: scale groups placed by column 1 to 63,
// each used column as wide as its widest cell, unused columns taking no room.
#pragma once

#include <QtCore/QVector>

struct DEViewColumnCell {
    bool active = false;
    int graphColumn = 0;
    int cellWidth = 0;
};

struct DEViewColumns {
    static constexpr int Count = 63;
    int x[Count + 1] = {};
    int width[Count + 1] = {};
    int groups[Count + 1] = {};
    int axisWidth = 0;
    int usedColumns = 0;

    // graphColumn clamped into 1..63.
    static int columnOf(int graphColumn);
    static DEViewColumns layout(const QVector<DEViewColumnCell> &cells);
};
