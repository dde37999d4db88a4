// The updater's process: keepalive and quit, and one step of the sequence per loop turn.
#include "Updater.h"

#include "ProcessProtocol.h"

UpdaterProcess::UpdaterProcess(Clock &clock)
    : UnitProcess(ProcessProfile::forProgram(QStringLiteral("updater")), clock)
{
}

bool UpdaterProcess::processMessage(Message &message)
{
    switch (message.command()) {
    case ExtProcProtocol::CommandKeepalive:
        return UnitProcess::processMessage(message);
    case ExtProcProtocol::CommandQuit:
        log("updater: processMessage QUIT");
        requestQuit();
        return true;
    default:
        return false; // other commands change nothing and get no reply
    }
}

void UpdaterProcess::runOwnWork()
{
    if (quitRequested())
        return;
    if (m_task.runSlice())
        requestQuit();
}
