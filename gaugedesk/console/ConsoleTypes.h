// Cell, colour and position types of the terminal console.
#pragma once

#include <cstdint>

namespace Console
{
using Color = int32_t;         // palette index 0-15: 0-7 normal, 8-15 bright
using EraseDataType = int32_t; // 0: cursor to end of screen; other: start of screen to cursor
using EraseLineType = int32_t; // 0: cursor to end of row; 1: start of row to cursor; other: whole row

enum Attribute : int32_t {
    AttrBold = 0x01,
    AttrItalic = 0x02,
    AttrUnderline = 0x04,
    AttrBlink = 0x08,
    AttrInverse = 0x10,
    AttrDouble = 0x80,
};

constexpr Color DefaultForeground = 7;
constexpr Color DefaultBackground = 0;

struct Block {
    int32_t character = 32;
    int32_t foreground = DefaultForeground;
    int32_t background = DefaultBackground;
    int32_t attributes = 0;
};

struct CursorPos {
    int32_t x = 0;
    int32_t y = 0;
    CursorPos() = default;
    CursorPos(int32_t column, int32_t row) : x(column), y(row) {}
};

// The largest grid, in columns and in rows.
constexpr int MaxGridSize = 1024;
} // namespace Console
