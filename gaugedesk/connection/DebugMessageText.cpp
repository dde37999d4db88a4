// The line that tells a relayed debug message.
#include "DebugMessageText.h"

#include "Message.h"

namespace DebugMessageText
{
QString describe(const QByteArray &bytes)
{
    Message message;
    if (!message.construct(bytes))
        return QStringLiteral("undecodable message of %1 bytes").arg(bytes.size());
    return QStringLiteral("message command %1 length %2").arg(message.command()).arg(message.length());
}
} // namespace DebugMessageText
