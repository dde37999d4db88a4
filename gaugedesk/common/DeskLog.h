// Debug lines of the desktop core: one hook receives every line; nothing is printed here.
#pragma once

#include <QtCore/QString>

#include <functional>

namespace DeskLog
{
using Handler = std::function<void(const QString &line)>;

// Replaces the receiver of debug lines (none: lines are dropped). Returns the previous one.
Handler setHandler(Handler handler);
// Hands one line to the receiver.
void line(const QString &text);
// printf-style line (the texts use the C library's conversions).
void linef(const char *format, ...) __attribute__((format(printf, 1, 2)));
} // namespace DeskLog
