// scada's entry: the Qt application, the System start-up, the signal handlers and the main loop.
#include "System.h"

#include "process/ExternalProcessManager.h"

#include "DebugText.h"
#include "SystemActions.h"

#include <QCoreApplication>
#include <QDebug>

#include <csignal>
#include <cstdlib>
#include <ctime>

namespace
{

// Signals seen and not yet handled by the main loop. The handlers only count and set
// g_quit; logging, debug lines and reaping happen in the main loop after each turn.
volatile std::sig_atomic_t g_pendingSIGPIPE = 0;
volatile std::sig_atomic_t g_pendingSIGINT = 0;
volatile std::sig_atomic_t g_pendingSIGTERM = 0;
volatile std::sig_atomic_t g_pendingSIGCHLD = 0;

const char *const Stars =
    "********************************************************************************************";

void handleSIGPIPE(int)
{
    g_pendingSIGPIPE = 1;
}

void handleSIGINT(int)
{
    g_pendingSIGINT = 1;
    g_quit = true;
}

// What halt sends: the same orderly end as SIGINT, so the teardown writes the shutdown
// record and every card's and gauge's files hand over what they hold.
void handleSIGTERM(int)
{
    g_pendingSIGTERM = 1;
    g_quit = true;
}

void sigchild_handler(int)
{
    g_pendingSIGCHLD = 1;
}

void install(int signalNumber, void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // Interrupted calls resume: a device read cut short by a child's exit would leave
    // its answer queued for the next request.
    action.sa_flags = SA_RESTART;
    sigaction(signalNumber, &action, nullptr);
}

void hookSignals()
{
    install(SIGPIPE, handleSIGPIPE);
    install(SIGINT, handleSIGINT);
    install(SIGTERM, handleSIGTERM);
    install(SIGCHLD, sigchild_handler);
}

// A supervised child (not one of SystemActions' own, which are waited for by pid) ended.
void childEnded(pid_t pid, int status, void *)
{
    if (g_pSystem && g_pSystem->processManager())
        g_pSystem->processManager()->childEnded(pid, status);
}

// The effects of the signals that arrived since the last call, on the main thread.
void handlePendingSignals()
{
    if (g_pendingSIGPIPE) {
        g_pendingSIGPIPE = 0;
        DebugText::send("scada", "SIGPIPE exception (%d)! %s", SIGPIPE, Stars);
        g_pSystem->logSystemMessage(QStringLiteral("**** CAUGHT SIGPIPE EXCEPTION (value %1).").arg(SIGPIPE));
    }
    if (g_pendingSIGINT) {
        g_pendingSIGINT = 0;
        DebugText::send("scada", "SIGINT exception (%d)! %s", SIGINT, Stars);
        g_pSystem->detachDebugTargets();
        g_pSystem->logSystemMessage(QStringLiteral("**** CAUGHT SIGINT EXCEPTION (value %1).").arg(SIGINT));
    }
    if (g_pendingSIGTERM) {
        g_pendingSIGTERM = 0;
        DebugText::send("scada", "SIGTERM exception (%d)! %s", SIGTERM, Stars);
        g_pSystem->detachDebugTargets();
        g_pSystem->logSystemMessage(QStringLiteral("**** CAUGHT SIGTERM EXCEPTION (value %1).").arg(SIGTERM));
    }
    if (g_pendingSIGCHLD) {
        g_pendingSIGCHLD = 0;
        DebugText::send("scada", "SIGCHLD exception (%d)! %s", SIGCHLD, Stars);
        SystemActions::reapChildren(childEnded, nullptr);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    std::srand(unsigned(std::time(nullptr)));
    g_quit = false;
    qDebug("scada : SCADA manager %s", SCADA_VERSION);

    g_pSystem = new System();
    DebugText::send("scada", "SCADA manager %s", SCADA_VERSION);

    if (g_quit) {
        // Start-up failed (no serial number, for one): no handler, no turn.
        g_pSystem->pubSubInterface()->stop();
        return -1;
    }

    DebugText::send("scada", "Hooking signals...");
    hookSignals();
    DebugText::send("scada", "Starting main loop...");

    do {
        g_pSystem->runSlice();
        QCoreApplication::processEvents();
        handlePendingSignals();
    } while (!g_quit);

    DebugText::send("scada", "Shutting down...");
    // Every orderly end (quit request, SIGINT, SIGTERM, restart) tears the System down, so the data
    // files hand over what they hold and close.
    delete g_pSystem;
    g_pSystem = nullptr;
    DebugText::send("scada", "done.");
    return 0;
}
