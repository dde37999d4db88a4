// Small text helpers of the desktop link.
#pragma once

#include <QString>

class Connection;

// Control characters (and the backslash) as "\xNN" escapes, so that a desktop's text can
// neither break nor forge a line of the message log.
QString escapeControlCharacters(const QString &text);

// Sends "c" value under the command to the connection.
void sendMessageOrLog(Connection *connection, int command, int value);
