#include "LinkText.h"

#include "Connection.h"

#include "Message.h"

QString escapeControlCharacters(const QString &text)
{
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        const ushort code = c.unicode();
        if (code < 0x20 || code == 0x7F || (code >= 0x80 && code < 0xA0) || c == QLatin1Char('\\'))
            escaped += QStringLiteral("\\x%1").arg(code, 2, 16, QLatin1Char('0'));
        else
            escaped += c;
    }
    return escaped;
}

void sendMessageOrLog(Connection *connection, int command, int value)
{
    if (!connection)
        return;
    Message message;
    if (message.construct(command, "c", value))
        connection->sendMessage(message);
}
