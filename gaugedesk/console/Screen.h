// The cell buffer of the console: a primary and an alternate screen of the same size.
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
  Block *blockAt(int x, int y) { return &cells_[index(x, y)]; }
  const Block *blockAt(int x, int y) const { return &cells_[index(x, y)]; }
  // The first cell of row y of the active screen.
  Block *row(int y) { return blockAt(0, y); }
  // The first cell of row y of the primary screen.
  Block *primaryRow(int y) { return &cells_[size_t(y) * size_t(width_)]; }

private:
  size_t index(int x, int y) const
  {
    return size_t(x) + (size_t(y) + (alternate_ ? size_t(height_) : 0)) * size_t(width_);
  }

  Console *console_;
  int width_;
  int height_;
  bool alternate_ = false;
  std::vector<Block> cells_;
};
} // namespace Console
