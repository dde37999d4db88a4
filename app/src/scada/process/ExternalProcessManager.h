// The child processes scada supervises directly: their handles, their supervision each
// slice, the messages children send, the PCs' interactive shells, the children's
// notifications, and the configuration section "ExternalProcessManager".
#pragma once

#include "LinkCommandTable.h"
#include "Notification.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <sys/types.h>

class ClientLink;
class DebugTextTarget;
class ExternalProcess;
class Message;
class QXmlStreamReader;
class QXmlStreamWriter;
struct PubSubMessage;

class ExternalProcessManager : public QObject
{
    Q_OBJECT

public:
    explicit ExternalProcessManager(QObject *parent);
    // Closes and deletes every process.
    ~ExternalProcessManager() override;

    // False without reading unless the reader stands on a start element of that name.
    // Every "process" child is added and launched as a configured (not temporary) line;
    // a line that is refused or does not start is kept to be written back.
    virtual bool load(QXmlStreamReader &reader, const QString &elementName);
    // The section: one "process" element per configured line, in list order.
    virtual bool save(QXmlStreamWriter &writer, const QString &elementName) const;
    // The new process's handle, or -1 when it did not start (nothing is kept then).
    virtual int addProcess(const QString &commandLine, bool temporary, int redirectMask);
    // Launches and keeps a process made by the caller; its handle, or -1 when the launch
    // failed (the caller still owns it then). A process already in the list keeps running.
    virtual int addProcess(ExternalProcess *process);
    virtual bool endProcess(int handle);
    // Never -1 or 0.
    virtual int getNextProcessHandle();
    // Every process whose command line equals the text, ignoring case.
    virtual bool removeProcess(const QString &commandLine);
    virtual bool restartProcess(const QString &commandLine);
    // A shell request (0x1300 to 0x1304) of a connection whose user may launch a shell.
    virtual bool handleMessage(int connectionID, const Message &message);
    // A record a child published on "Message.ExtProc.from.<pid>".
    virtual bool handleMessage(int pid, const PubSubMessage *record);
    virtual ExternalProcess *findProcess(int handle) const;
    virtual bool hasProcess(const ExternalProcess *process) const;
    // Deletes the processes marked to close, supervises the others.
    virtual void runSlice();

    const QList<ExternalProcess *> &processes() const { return m_processes; }
    void resetAllKeepalives();
    // A child of the unit program ended (reaped by the main loop's SIGCHLD handling).
    void childEnded(pid_t pid, int status);

    // The process side of System's notification operations: each acts on the first
    // process with the notification's pid and is false when there is none.
    bool addProcessNotification(const Notification &notification);
    bool updateProcessNotification(const Notification &notification);
    bool deleteProcessNotification(qint32 pid, qint32 id);
    void expireOldProcessNotifications();

    // Where messages to the PCs go (default: the connection manager); also used by the
    // processes this manager makes or adds.
    void setClientLink(ClientLink *link);
    ClientLink &clientLink() const;

    // Configured lines that are not running (refused or failed at start-up).
    const QStringList &unstartedLines() const { return m_unstartedLines; }

private:
    void log(const char *format, ...) __attribute__((format(printf, 2, 3)));
    bool isShellOf(const ExternalProcess *process, int connectionID) const;

    QList<ExternalProcess *> m_processes; // owned, in the order added
    int m_nextHandle = 1;
    DebugTextTarget *m_debug; // owned
    QStringList m_unstartedLines;
    ClientLink *m_link = nullptr;
};
