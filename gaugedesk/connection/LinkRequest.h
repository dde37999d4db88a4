// Building a link request and sending it: a request whose values do not fit a message is
// logged with the command's number and name, and nothing is sent.
#pragma once

#include "Message.h"
#include "SCADAConnection.h"

#include <utility>

namespace LinkRequest
{
// Logs that command could not be built, and why.
void logNotBuilt(int command, const char *why);

// Builds command from format and values and sends it; false, sending nothing, without a
// connection or when the message cannot be built.
template <typename... Args>
bool send(SCADAConnection *connection, int command, const char *format, Args &&...values)
{
    if (!connection)
        return false;
    Message message;
    if (!message.construct(command, format, std::forward<Args>(values)...)) {
        logNotBuilt(command, message.errorString());
        return false;
    }
    connection->sendMessage(&message);
    return true;
}
} // namespace LinkRequest
