// One child process that scada starts and supervises: launch on pipes or a pseudo-terminal
// with a forced environment and the parent-death signal, the keepalive exchange of the
// process protocol, closing (quit, bounded wait, kill, reap) and relaunching.
#pragma once

#include "Notification.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <sys/types.h>

class ClientLink;
class DebugTextTarget;
class Message;

class ExternalProcess : public QObject
{
    Q_OBJECT

public:
    // Bits of the redirect mask: which standard streams are connected to pipes.
    enum Redirect { RedirectInput = 1, RedirectOutput = 2, RedirectErrors = 4 };

    // Close waits this long for a child to end after the quit command, and this long
    // again after SIGKILL (real milliseconds: the main loop is blocked meanwhile).
    static constexpr int QuitWaitMs = 1000;
    static constexpr int KillWaitMs = 2000;
    // Window of a new pseudo-terminal.
    static constexpr int InitialColumns = 80;
    static constexpr int InitialRows = 25;

    // A stopped process; the owner sets the configuration before it launches.
    ExternalProcess(int handle, bool temporary, int redirectMask, QObject *parent);
    // Does not stop the child: whoever deletes a running process closes it first.
    ~ExternalProcess() override;

    virtual QString type() const { return QStringLiteral("EP"); }
    // Whether supervision relaunches the process once it is down.
    virtual bool enabled() const { return true; }
    // Stops the child: quit, a bounded wait, SIGKILL unless told not to, reaped. Drops the
    // child's notifications and tells the PCs (0x16C2 each). Safe at any time.
    virtual void close();
    virtual bool restart();
    // Starts the command line. False when it was refused (not a unit program, shell
    // syntax), could not be started, or an earlier copy has not ended yet.
    virtual bool launch(const QString &commandLine);
    // The forced entries placed before the inherited environment.
    virtual void addEnvironmentVariables(QStringList &environment) const;
    virtual bool addParentEnvironment() const { return true; }
    // The pseudo-terminal's window; false without a terminal or when refused.
    virtual bool setWindowSize(int columns, int rows, int horizontalPixels, int verticalPixels);
    // Keepalive supervision, once per main-loop slice.
    virtual void runSlice();
    // Publishes a message on "Message.ExtProc.to.<pid>"; nothing while no child runs.
    virtual void sendProcessMessage(const Message &message);
    // A message from the child; the base takes keepalive replies (command 0 with the
    // child's pid). True when handled.
    virtual bool processMessage(const Message &message);

    int processHandle() const { return m_processHandle; }
    QString configuration() const { return m_configuration; }
    void setConfiguration(const QString &commandLine) { m_configuration = commandLine; }
    qint32 pid() const { return m_pid; }
    int redirectMask() const { return m_redirectMask; }
    bool active() const { return m_active; }
    bool isTemporary() const { return m_temporary; }
    void setTemporary(bool temporary) { m_temporary = temporary; }
    bool needsToClose() const { return m_needsToClose; }
    void setNeedsToClose(bool needsToClose) { m_needsToClose = needsToClose; }
    bool useTerminal() const { return m_useTerminal; }
    void setUseTerminal(bool useTerminal) { m_useTerminal = useTerminal; }
    void setNoKillOnClose(bool noKill) { m_noKillOnClose = noKill; }
    // A keepalive goes out on the next slice and the child has the full silence limit.
    void resetKeepalive();
    quint32 keepaliveSentTime() const { return m_keepaliveSent; }
    quint32 keepaliveReplyTime() const { return m_keepaliveReply; }
    int standardInput() const { return m_standardInput; }
    int standardOutput() const { return m_standardOutput; }
    int standardError() const { return m_standardError; }

    // A closed child that could not be reaped yet (0: none); no new copy starts before
    // it is gone.
    pid_t exitingPid() const { return m_exitingPid; }
    // The unit program's SIGCHLD handling reaped pid; true when it was this process's.
    bool childEnded(pid_t pid, int status);

    // Where messages to the PCs go (default: the connection manager).
    void setClientLink(ClientLink *link) { m_link = link; }
    ClientLink &clientLink() const;

    // The notifications the child posted, in the order posted.
    const QList<Notification> &notifications() const { return m_notifications; }
    void appendNotification(const Notification &notification) { m_notifications.append(notification); }
    // Replaces the first with the same id; false when none has it.
    bool replaceNotification(const Notification &notification);
    // Removes the first with the id; false when none has it.
    bool removeNotification(qint32 id);
    // Removes and returns the notifications expired at now (seconds since 1970).
    QList<Notification> takeExpiredNotifications(qint32 now);

protected:
    // The machine path of the program to execute for the command line's words; empty with
    // the reason when refused. The base runs only the unit's own programs, named plainly,
    // from lines without shell syntax.
    virtual QString resolveProgram(const QString &commandLine, const QStringList &words,
                                   QString *error) const;
    // Starts the program of words[0] with the other words as its arguments (the launch
    // after the command line was split); commandLine is what resolveProgram checks.
    bool launchWords(const QString &commandLine, const QStringList &words);
    // The error number of the last launch that failed to start the child (0 after a start).
    int launchErrno() const { return m_launchErrno; }
    // Working folder of the child (machine path; empty: the unit program's own).
    virtual QString workingFolder() const { return QString(); }
    // How long close waits after sending quit (0: no quit is sent).
    virtual int quitWaitMs() const { return QuitWaitMs; }

    // The slice time, milliseconds.
    static quint32 now();
    void log(const char *format, ...) __attribute__((format(printf, 2, 3)));

private:
    void closeDescriptors();
    // Waits up to timeoutMs for pid to end and reaps it; true once it is gone.
    bool waitForChild(pid_t pid, int timeoutMs);
    QStringList buildEnvironment() const;
    // Starts the child through SystemActions, on pipes or on a new pseudo-terminal.
    bool launchChild(const QString &path, const QStringList &words, const QStringList &environment,
                     QString *error);

    QString m_configuration;
    int m_processHandle;
    bool m_temporary;
    bool m_active = false;
    quint32 m_keepaliveSent = 0;  // slice ms of the last keepalive, or launch - 5000
    quint32 m_keepaliveReply = 0; // slice ms of the last valid reply
    QString m_program;
    qint32 m_pid = 0;
    int m_redirectMask;
    int m_standardInput = -1;
    int m_standardOutput = -1;
    int m_standardError = -1;
    bool m_useTerminal = false;
    bool m_needsToClose = false;
    bool m_noKillOnClose = false;
    QList<Notification> m_notifications;
    DebugTextTarget *m_debug; // owned
    bool m_reaped = false;    // the current pid was reaped by the SIGCHLD handling
    pid_t m_exitingPid = 0;
    ClientLink *m_link = nullptr;
    QString m_terminalName; // the last launch's pseudo-terminal
    int m_failedPipe = -1;  // the standard stream whose pipe the last launch could not make
    int m_launchErrno = 0;
};
