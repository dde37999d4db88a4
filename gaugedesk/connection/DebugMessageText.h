// The line that tells a message the unit relayed on a watched debug source.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

namespace DebugMessageText
{
// "message command <n> length <bytes>", or "undecodable message of <n> bytes" when the bytes
// are no whole message.
QString describe(const QByteArray &bytes);
} // namespace DebugMessageText
