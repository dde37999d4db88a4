// Logging a request that could not be built.
#include "LinkRequest.h"

#include "DeskLog.h"
#include "UnitCommands.h"

namespace LinkRequest
{
void logNotBuilt(int command, const char *why)
{
    const char *words = "a command";
    for (const UnitCommand::SentCommand &sent : UnitCommand::SentCommands)
        if (sent.command == command) {
            words = sent.words;
            break;
        }
    DeskLog::line(QStringLiteral("Command 0x%1 (%2) could not be built (%3); not sent")
                      .arg(command, 4, 16, QLatin1Char('0'))
                      .arg(QLatin1String(words), QLatin1String(why ? why : "")));
}
} // namespace LinkRequest
