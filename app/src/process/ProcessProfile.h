// How each unit process varies the shared frame: its tokens, bus sizes, priorities, wait,
// pace, keepalive rules and log habits, as one table row per program.
#pragma once

#include <QString>
#include <QStringList>

struct ProcessProfile {
    // What a keepalive carrying another pid than the parent's does.
    enum PidCheck {
        PidQuit,    // log "... Aborting..." and end the loop (exit code 0)
        PidIgnore,  // log "... Ignoring..." and carry on without replying
        PidNoCheck, // accept any keepalive
    };
    // When the SIGCHLD line is written.
    enum ChildSignalLine {
        ChildLineAlways,
        ChildLineUnlessIgnoring, // skipped while the process's ignore counter is above 0
        ChildLineWithReapLines,  // always, plus "sigchild waitpid loop" per reaped child
    };
    // Where the "loop" line comes from.
    enum LoopLine {
        LoopLinePerWallSecond, // when the wall-clock second changes
        LoopLinePerTicks,      // when more than 1,000 ms of ticks have passed
    };

    QString label;             // program name: bus client name and debug label
    QStringList wantedTokens;  // beside "Message.ExtProc.to.%1"
    int queueSize = 65536;     // first buffer size handed to initialize
    int maxRecordSize = 65536; // second buffer size
    bool changeNice = true;    // set the process's nice value at start
    int niceValue = -15;
    bool changeIOPriority = true;        // set the I/O class at start
    int ioPriority = 1;                  // IOPriorityRealtime
    int waitMicroseconds = 1;            // readWaitingMessages time-out
    int passSleepMs = 10;                // pause at the end of a pass (0: none)
    int keepaliveTimeoutMs = 15000;      // 0: no time-out
    bool takesNoKeepaliveLetter = false; // "k" drops the time-out
    PidCheck pidCheck = PidQuit;
    ChildSignalLine childSignalLine = ChildLineAlways;
    LoopLine loopLine = LoopLinePerWallSecond;
    bool loopLineOnlyWithTimeout = false;   // no "loop" line once "k" dropped the time-out
    bool unknownCommandShowsFormat = false; // the unknown-command line names the format too
    bool serialLetters = false;             // takes the serial letters (and "C")
    bool quitOnSIGTERM = false;             // SIGTERM (what halt sends) ends the process as SIGINT does,
                                            // so it gives back what outlives it (shared memory, semaphores)
    QString exitLine = QStringLiteral("shutting down with exit code %1");
    QString quitLine; // extra line on command 1 (e.g. "shutting down..."); empty: none

    // The row of a known program (by label); a default row named after it otherwise.
    static ProcessProfile forProgram(const QString &program);
    // Programs that have a row of their own.
    static QStringList knownPrograms();
};
