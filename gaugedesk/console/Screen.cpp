#include "Screen.h"

#include "Console.h"

#include <algorithm>

namespace Console
{
Screen::Screen(Console *console, int width, int height)
  : QObject(console), console_(console), width_(std::clamp(width, 1, MaxGridSize)),
    height_(std::clamp(height, 1, MaxGridSize)), cells_(size_t(width_) * size_t(height_) * 2)
{
}
} // namespace Console
