// The frame every unit process shares: joining the bus, the record queue, the child side
// of the process protocol (keepalive, quit), signals, the main loop and the exit codes.
#pragma once

#include "ProcessProfile.h"
#include "ProcessProtocol.h"

#include "Clock.h"
#include "DebugText.h"
#include "Message.h"

#include <QString>
#include <QStringList>

#include <csignal>
#include <deque>
#include <memory>

class LogSink;
class PubSubInterface;
struct PubSubMessage;

// One per process. A program derives from it, fills in the hooks and calls run() from
// main. Tests may drive startUp(), runPass() and shutDown() themselves, with a
// ManualClock for the keepalive time-out.
//
// Hooks must not block: a pass does a bounded amount of work, and long start-up work is
// a state of the process's own loop work, never a blocking call before the loop.
class UnitProcess
{
public:
    explicit UnitProcess(const ProcessProfile &profile, Clock &clock = Clock::system());
    virtual ~UnitProcess();

    UnitProcess(const UnitProcess &) = delete;
    UnitProcess &operator=(const UnitProcess &) = delete;

    // Start-up, the loop until it ends, shut-down; the exit code for main.
    int run(const QStringList &arguments);

    // Start-up steps up to opening the devices. False when start-up failed; exitCode()
    // is then -1 and shutDown() is still to be called.
    bool startUp(const QStringList &arguments);
    // One pass of the loop; false once the loop has ended (exitCode() then says why).
    bool runPass();
    // Releases the bus and the hooks' resources, logs the exit line; the exit code.
    int shutDown();

    // Whether startUp installs the process's signal handlers (default true). Tests that run
    // a frame inside a test program turn this off.
    void setSignalHandling(bool install) { m_installSignals = install; }

    // The one dispatcher for queued records; commands 0 and 1 here, the rest is the
    // process's own. The result is not looked at by the loop.
    virtual bool processMessage(Message &message);

    // Lets the library deliver what waits, then handles every queued record once, in
    // arrival order.
    void processWaitingMessages();

    // Sends a message on the process's reply token "Message.ExtProc.from.<own pid>".
    void sendMessage(const Message &message);
    // Sends a message on any named token; the record's length or a negative errno.
    int sendTokenMessage(const QString &token, const Message &message);

    // One debug line under the process's label.
    void log(const char *format, ...) TOPICBUS_PRINTF(2, 3);

    void requestQuit() { m_quit = 1; }
    bool quitRequested() const { return m_quit != 0; }
    int exitCode() const { return m_exitCode; }

    const ProcessProfile &profile() const { return m_profile; }
    QString debugLabel() const { return m_profile.label; }
    Clock &clock() const { return m_clock; }
    PubSubInterface *pubSubInterface() const { return m_pubSubInterface; }
    QString ourPubSubToken() const { return m_ourPubSubToken; }
    qint64 expectedSCADApid() const { return m_expectedSCADApid; }
    bool keepaliveTimeoutEnabled() const { return m_keepaliveTimeoutMs > 0; }
    // Ticks of the last accepted keepalive.
    qint64 lastKeepalive() const { return m_lastKeepalive; }
    // Readable after a signal arrived; for processes that wait on their own devices.
    int signalFD() const;
    // Device descriptors that also end the wait for records when readable (after start-up
    // joined the bus). A watched device must be read every pass, or the wait ends at once.
    bool watchDeviceFD(int fd);
    bool unwatchDeviceFD(int fd);

    // While above 0 the SIGCHLD line is not written (processes whose profile says so);
    // raised around work that starts children of its own.
    void raiseChildSignalIgnore() { ++m_ignoreChildSignals; }
    void lowerChildSignalIgnore() { --m_ignoreChildSignals; }

protected:
    // Frame step 2: set-up that needs no bus.
    virtual void prepare() {}
    // Frame step 4: one command-line argument of the process's own; false when unknown.
    virtual bool parseArgument(char letter, const QString &value);
    // Frame step 10: open the devices; false ends the start-up with exit code -1.
    virtual bool openDevices() { return true; }
    // Loop step 4: output that is sent before the records are handled.
    virtual void sendPendingOutput() {}
    // Loop step 6: the process's own bounded work of one pass.
    virtual void runOwnWork() {}
    // Loop step 1 on quit: leave the devices as found (not on the -7 or SIGINT paths).
    virtual void closeDevicesOnQuit() {}
    // After the loop, whatever the exit code.
    virtual void cleanUp() {}
    // Sees every record before it is queued; true takes it (it is then not queued).
    virtual bool takeRecord(const PubSubMessage &record);

    // Accepts a keepalive: notes its time and replies 0 "i" with the own pid.
    void acceptKeepalive();
    // Notes a keepalive's time without replying.
    void noteKeepalive() { m_lastKeepalive = m_clock.ticks(); }
    void setExitCode(int code) { m_exitCode = code; }
    // The end-of-pass pause is left out once (a backlog is written without pause).
    void skipNextPause() { m_skipPause = true; }
    // True for a descriptor the frame itself uses: the standard streams, the signal pipe
    // and the bus connection once joined.
    bool ownsDescriptor(int fd) const;

private:
    static void PubSubInterfaceCallback(void *context, PubSubMessage *record);
    static void handleSIGINT(int signalNumber);
    static void handleSIGTERM(int signalNumber);
    static void handleSIGUSR1(int signalNumber);
    static void handleSIGPIPE(int signalNumber);
    static void sigchild_handler(int signalNumber);

    bool installSignalHandlers();
    void restoreSignalHandlers();
    // Writes the lines of signals that arrived and acts on them; true when SIGINT came.
    bool handlePendingSignals();
    bool parseArguments(const QStringList &arguments);
    void handleKeepalive(Message &message);
    void pause();

    ProcessProfile m_profile;
    Clock &m_clock;
    DebugTextTarget m_debug;
    std::unique_ptr<LogSink> m_librarySink;

    PubSubInterface *m_pubSubInterface = nullptr; // created at start, deleted at exit
    QString m_ourPubSubToken;                     // "Message.ExtProc.from.<own pid>"
    std::deque<Message> m_waitingMessages;        // received, not yet handled, in order
    volatile sig_atomic_t m_quit = 0;
    qint64 m_lastKeepalive = 0;    // ticks of the last accepted keepalive
    qint64 m_expectedSCADApid = 0; // the parent, read once at start
    int m_exitCode = 0;
    int m_keepaliveTimeoutMs = 0;
    bool m_immediateQuit = false; // "X"
    bool m_installSignals = true;
    bool m_signalsInstalled = false;
    int m_handledSignalCount = 0; // entries of the handled-signal table this process took over
    bool m_running = false;
    bool m_busLostLogged = false;
    int m_ignoreChildSignals = 0;
    qint64 m_lastLoopMark = -1;
    bool m_skipPause = false;
};
