/*
 * Prepares text for log lines, tests names for path parts, and sends a small result or writes a
 * line to both logs. loggedField bounds and escapes one field; logToBoth writes its line as given,
 * without escaping.
 */
#include "LinkText.h"

#include "Connection.h"
#include "LinkHandlers.h"

#include "System.h"

#include "Message.h"

#include <cstring>

QString escapeControlCharacters(const QString &text)
{
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        const ushort code = c.unicode();
        // A newline becomes \x0a. The backslash is escaped too, as \x5c, so typed text cannot pass
        // for an escape.
        if (code < 0x20 || code == 0x7F || (code >= 0x80 && code < 0xA0) || c == QLatin1Char('\\'))
            escaped += QStringLiteral("\\x%1").arg(code, 2, 16, QLatin1Char('0'));
        else
            escaped += c;
    }
    return escaped;
}

QString loggedField(const QString &text)
{
    // One character beyond the limit is enough to show that text was cut, and bounds the escaping
    // of very long input.
    const QString escaped = escapeControlCharacters(text.left(LoggedFieldLength + 1));
    if (escaped.size() <= LoggedFieldLength)
        return escaped;
    return escaped.left(LoggedFieldLength) + QStringLiteral("...");
}

void sendMessageOrLog(Connection *connection, int command, int value)
{
    if (!connection)
        return;
    Message message;
    if (message.construct(command, "c", value))
        connection->sendMessage(message);
}

bool isPlainName(const QString &name)
{
    // Refusing separators and ".." keeps the name to a single path component.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) ||
        name.contains(QLatin1String("..")))
        return false;
    for (const QChar c : name) {
        const ushort code = c.unicode();
        if (code < 0x20 || code == 0x7F || (code >= 0x80 && code < 0xA0))
            return false;
    }
    return true;
}

void logToBoth(const QString &line)
{
    if (!g_pSystem)
        return;
    g_pSystem->logSystemMessage(line);
    g_pSystem->saveSystemDataFileMessage(line.toUtf8().constData());
}
