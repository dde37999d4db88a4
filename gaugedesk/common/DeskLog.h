// Debug lines of the desktop core: one hook receives every line; nothing is printed here.
// Lines carry texts a unit sent, so each is bounded and kept on one line; where the lines are
// only a debug log (the desktop program) a flood of them is thinned too, so what a unit sends
// never fills the log or holds the program up writing it.
#pragma once

#include <QtCore/QString>

#include <functional>

namespace DeskLog
{
using Handler = std::function<void(const QString &line)>;

// The longest line handed on; a longer one is cut and says how much was left out.
constexpr int MaxLineCharacters = 600;
// Thinned: lines handed on at once, and per second after that; the others are counted and
// said in one line ("N debug lines left out") when lines may pass again.
constexpr int BurstLines = 400;
constexpr int LinesPerSecond = 100;

// Replaces the receiver of debug lines (none: lines are dropped). Returns the previous one.
Handler setHandler(Handler handler);
// Hands one line to the receiver: control characters written as "\xNN", cut to its length.
void line(const QString &text);
// printf-style line (the texts use the C library's conversions).
void linef(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Thins the lines from now on (off at first: every line passes).
void setThinned(bool thinned);
// Milliseconds of a steady clock; tests set their own (none: the steady clock).
void setClock(std::function<qint64()> clock);
} // namespace DeskLog
