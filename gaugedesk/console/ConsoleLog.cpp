/*
 * Defines the console's two logging categories, both starting at info level.
 */
#include "ConsoleLog.h"

Q_LOGGING_CATEGORY(lcConsoleTraffic, "gaugedesk.console.traffic", QtInfoMsg)
Q_LOGGING_CATEGORY(lcConsole, "gaugedesk.console", QtInfoMsg)
