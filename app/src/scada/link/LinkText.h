// Small text helpers of the desktop link.
#pragma once

#include <QString>

class Connection;

// Control characters (and the backslash) as "\xNN" escapes, so that a desktop's text can
// neither break nor forge a line of the message log.
QString escapeControlCharacters(const QString &text);

// A text a peer chose, as one field of a log line: escaped, and cut after LoggedFieldLength
// characters (marked by "...").
constexpr int LoggedFieldLength = 64;
QString loggedField(const QString &text);

// Sends "c" value under the command to the connection.
void sendMessageOrLog(Connection *connection, int command, int value);

// A name from the desktop that becomes a file or folder name: not empty, no "/", "\",
// "..", and no control characters.
bool isPlainName(const QString &name);

// A line for the unit's message log and, as UTF-8, a message record of the system data file.
void logToBoth(const QString &line);
