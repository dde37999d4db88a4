// The one road of the desktop program's diagnostics: Qt's messages and the core's DeskLog
// lines go to standard error with "--stderr", else to syslog under the ident "gaugedesk".
#pragma once

#include <QtCore/QString>
#include <QtCore/QtGlobal>

namespace DebugOutput
{
// The line written for a message ("%1\n", "Warning: %1\n", ...); empty for a message that is
// dropped (the network library's warnings about missing SSL functions).
QString formatLine(QtMsgType type, const QString &message);
// Chooses the channel; set once before install().
void setToStderr(bool toStderr);
bool toStderr();
// Installs desktopMessageHandler for Qt's messages and routes DeskLog lines through it.
void install();
} // namespace DebugOutput

void desktopMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);
// printf-style debug line from unit code compiled into the program; cut at 65,535 characters.
void debugPrintf(const char *source, const char *format, ...) __attribute__((format(printf, 2, 3)));
