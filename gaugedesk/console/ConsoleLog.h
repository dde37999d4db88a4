// Logging categories of the terminal console.
#pragma once

#include <QtCore/QLoggingCategory>

// Per-byte, per-text and per-key lines: shell traffic may hold passwords, so off unless enabled.
Q_DECLARE_LOGGING_CATEGORY(lcConsoleTraffic)
// Unknown sequences, resizes and other rare events (debug lines off unless enabled).
Q_DECLARE_LOGGING_CATEGORY(lcConsole)
