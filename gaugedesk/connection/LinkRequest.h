// Building a link request and sending it: a request whose values do not fit a message is
// logged with the command's number and name, and nothing is sent. The connection's raw send
// is reachable only from here, so widgets and the shell send through the core's named
// requests.
#pragma once

#include "Message.h"
#include "SCADAConnection.h"

#include <utility>

class LinkRequest
{
public:
    // Logs that command could not be built, and why.
    static void logNotBuilt(int command, const char *why);

    // Builds command from format and values and sends it; false, sending nothing, without a
    // connection or when the message cannot be built.
    template <typename... Args>
    static bool send(SCADAConnection *connection, int command, const char *format, Args &&...values)
    {
        if (!connection)
            return false;
        Message message;
        if (!message.construct(command, format, std::forward<Args>(values)...)) {
            logNotBuilt(command, message.errorString());
            return false;
        }
        connection->sendMessage(message);
        return true;
    }
    // Sends a message the caller built (for instance one kept to be sent again); false without
    // a connection.
    static bool sendBuilt(SCADAConnection *connection, const Message &message);
    // Sends the command alone, with no parameters.
    static bool sendCommand(SCADAConnection *connection, int command);
};
