// Logging a request that could not be built, and the sends of built requests.
#include "LinkRequest.h"

#include "DeskLog.h"
#include "UnitCommands.h"

void LinkRequest::logNotBuilt(int command, const char *why)
{
    // Stays in the log line when the table has no entry for the command.
    const char *words = "a command";
    for (const UnitCommand::SentCommand &sent : UnitCommand::SentCommands)
        if (sent.command == command) {
            words = sent.words;
            break;
        }
    // The number is padded to four hex digits, so 26 appears as 0x001a. A null reason becomes
    // empty text.
    DeskLog::line(QStringLiteral("Command 0x%1 (%2) could not be built (%3); not sent")
                      .arg(command, 4, 16, QLatin1Char('0'))
                      .arg(QLatin1String(words), QLatin1String(why ? why : "")));
}

bool LinkRequest::sendBuilt(SCADAConnection *connection, const Message &message)
{
    if (!connection)
        return false;
    // True means the message was handed to the connection, not that the unit received or accepted
    // it.
    connection->sendMessage(message);
    return true;
}

bool LinkRequest::sendCommand(SCADAConnection *connection, int command)
{
    if (!connection)
        return false;
    connection->sendMessage(command);
    return true;
}
