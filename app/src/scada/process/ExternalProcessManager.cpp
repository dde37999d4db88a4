// The external process manager: the list of supervised children and what reaches them.
#include "ExternalProcessManager.h"
#include "ProcessCommandLine.h"

#include "ClientLink.h"
#include "ExternalProcess.h"
#include "InteractiveProcess.h"
#include "System.h"
#include "notifications/NotificationList.h"

#include "Clock.h"
#include "DebugText.h"
#include "Message.h"
#include "ProcessProtocol.h"
#include "PubSubMessage.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <cstdarg>

namespace
{

// Keeps the list of supervised children and routes to them what comes from the PCs, the bus and
// the main loop. Processes enter through addProcess, which launches them, and leave through
// endProcess, removeProcess or runSlice; the list owns them, so each way out also deletes the
// object. Messages from a PC find their process by handle, messages and notifications from a child
// by pid, and changes to notifications are announced to the PCs. Expiry uses System's time, or the
// system clock while there is no System.
qint32 currentSecond()
{
    return g_pSystem ? g_pSystem->currentTime() : qint32(Clock::system().now().toSecsSinceEpoch());
}

QByteArray latin1(const QString &text)
{
    return text.toLatin1();
}

} // namespace

ExternalProcessManager::ExternalProcessManager(QObject *parent)
    : QObject(parent), m_debug(new DebugTextTarget(QStringLiteral("ExternalProcessManager")))
{
}

// The children are closed here one by one, since deleting an ExternalProcess does not stop its
// child. The member list is emptied first, so nothing called from close can find a process that is
// on its way out.
ExternalProcessManager::~ExternalProcessManager()
{
    const QList<ExternalProcess *> processes = m_processes;
    m_processes.clear();
    for (ExternalProcess *process : processes) {
        process->close();
        delete process;
    }
    delete m_debug;
}

void ExternalProcessManager::log(const char *format, ...)
{
    va_list values;
    va_start(values, format);
    m_debug->sendv(format, values);
    va_end(values);
}

// Reaches the processes already listed; addProcess hands the link to those that come later.
void ExternalProcessManager::setClientLink(ClientLink *link)
{
    m_link = link;
    for (ExternalProcess *process : m_processes)
        process->setClientLink(link);
}

ClientLink &ExternalProcessManager::clientLink() const
{
    return m_link ? *m_link : ClientLink::connectionManagerLink();
}

bool ExternalProcessManager::load(QXmlStreamReader &reader, const QString &elementName)
{
    // The reader must stand on the opening tag of the named element; otherwise nothing is read and
    // no process is started.
    if (!reader.isStartElement() || reader.name() != elementName)
        return false;
    log("Loading ExternalProcessManager...");
    while (reader.readNextStartElement()) {
        if (reader.name() == QLatin1String("process")) {
            const QString line = reader.readElementText(QXmlStreamReader::SkipChildElements);
            // Loaded processes are permanent and, with a mask of 0, get no pipes. A negative
            // result means the line can never run, so it is kept only for save to write back.
            if (addProcess(line, false, 0) < 0) {
                log("configured process \"%s\" is not running; the line is kept", latin1(line).constData());
                m_unstartedLines.append(line);
            }
        } else {
            reader.skipCurrentElement();
        }
    }
    // Processes started before a read error stay in the list and keep running.
    return !reader.hasError();
}

// Temporary processes are left out. Refused lines come after the others, so they may change place
// in the configuration but are not lost.
bool ExternalProcessManager::save(QXmlStreamWriter &writer, const QString &elementName) const
{
    writer.writeStartElement(elementName);
    for (const ExternalProcess *process : m_processes) {
        if (!process->isTemporary())
            writer.writeTextElement(QStringLiteral("process"), process->configuration());
    }
    for (const QString &line : m_unstartedLines)
        writer.writeTextElement(QStringLiteral("process"), line);
    writer.writeEndElement();
    return true;
}

int ExternalProcessManager::getNextProcessHandle()
{
    // 0 and -1 are skipped, because addProcess returns -1 for failure: a counter at -1 gives 1 now
    // and 2 next time.
    if (m_nextHandle == -1 || m_nextHandle == 0)
        m_nextHandle = 1;
    return m_nextHandle++;
}

int ExternalProcessManager::addProcess(const QString &commandLine, bool temporary, int redirectMask)
{
    auto *process = new ExternalProcess(getNextProcessHandle(), temporary, redirectMask, this);
    process->setConfiguration(commandLine);
    const int handle = addProcess(process);
    // A refused process has not entered the list, so it still belongs to this method.
    if (handle < 0)
        delete process;
    return handle;
}

// Takes the process over only when the result is not negative; on -1 the caller still owns it and
// must delete it. A process that is already listed is not launched again and gives back its own
// handle.
int ExternalProcessManager::addProcess(ExternalProcess *process)
{
    if (!process)
        return -1;
    if (m_processes.contains(process)) {
        log("Process already added!");
        return process->processHandle();
    }
    if (m_link)
        process->setClientLink(m_link);
    if (!process->launch(process->configuration())) {
        // A line that names no unit program (a path, shell syntax) never runs; a program
        // that cannot start now (missing or busy during an update) stays in the list and
        // is tried again on the relaunch timing.
        const QString commandLine = process->configuration();
        // A failed launch alone does not decide. A plain name whose program is missing just now is
        // listed with pid 0, and runSlice tries it again, while a line with a pipe sign in it is
        // turned away.
        if (ProcessCommandLine::hasShellSyntax(commandLine) ||
            !ProcessCommandLine::isPlainProgramName(ProcessCommandLine::split(commandLine).value(0))) {
            log("addProcess failed");
            return -1;
        }
        log("addProcess: %s did not start; it is tried again later", commandLine.toLocal8Bit().constData());
    }
    process->setParent(this);
    m_processes.append(process);
    log("Process handle %d added", process->processHandle());
    return process->processHandle();
}

bool ExternalProcessManager::endProcess(int handle)
{
    for (int i = 0; i < m_processes.size(); ++i) {
        ExternalProcess *process = m_processes[i];
        if (process->processHandle() != handle)
            continue;
        // Taken off the list before close, which may block while it waits for the child and sends
        // messages to the PCs.
        m_processes.removeAt(i);
        process->close();
        delete process;
        log("endProcess dropped a process");
        return true;
    }
    return false;
}

// Removes every process whose whole line matches, ignoring case, and returns true when there was
// at least one.
bool ExternalProcessManager::removeProcess(const QString &commandLine)
{
    bool removed = false;
    for (int i = 0; i < m_processes.size();) {
        ExternalProcess *process = m_processes[i];
        if (process->configuration().compare(commandLine, Qt::CaseInsensitive) != 0) {
            ++i;
            continue;
        }
        // The next process moves into place i, so the index must not advance after a removal.
        m_processes.removeAt(i);
        process->close();
        log("removeProcess removed handle %d (%s)", process->processHandle(),
            latin1(commandLine).constData());
        delete process;
        removed = true;
    }
    return removed;
}

bool ExternalProcessManager::restartProcess(const QString &commandLine)
{
    bool matched = false;
    for (ExternalProcess *process : m_processes) {
        if (process->configuration().compare(commandLine, Qt::CaseInsensitive) != 0)
            continue;
        // The result is not used: true from this method means that a line matched. A child that
        // did not come up again is left to the relaunch in runSlice.
        process->restart();
        log("restartProcess restarted handle %d (%s)", process->processHandle(),
            latin1(commandLine).constData());
        matched = true;
    }
    return matched;
}

ExternalProcess *ExternalProcessManager::findProcess(int handle) const
{
    for (ExternalProcess *process : m_processes) {
        if (process->processHandle() == handle)
            return process;
    }
    return nullptr;
}

bool ExternalProcessManager::hasProcess(const ExternalProcess *process) const
{
    // The cast only satisfies the list's element type; the pointer is compared, not used.
    return process && m_processes.contains(const_cast<ExternalProcess *>(process));
}

// The type text guards the cast below, so only InteractiveProcess and classes derived from it may
// answer "IP". Comparing the connection keeps one PC from reaching the shell of another.
bool ExternalProcessManager::isShellOf(const ExternalProcess *process, int connectionID) const
{
    if (!process || process->type() != QLatin1String("IP"))
        return false;
    return static_cast<const InteractiveProcess *>(process)->connectionID() == connectionID;
}

// Handles shell requests of one PC. True means the message was dealt with here; false leaves it to
// the caller.
bool ExternalProcessManager::handleMessage(int connectionID, const Message &message)
{
    switch (message.command()) {
    case MESSAGE_INTERACTIVE_LAUNCH: {
        const QString commandLine = QString::fromLocal8Bit(message.parameterAsString(0));
        auto *shell = new InteractiveProcess(connectionID, getNextProcessHandle(), commandLine, true, this);
        int handle = addProcess(shell);
        if (handle < 0)
            delete shell;
        Message reply;
        // The reply goes out after a failure too, and then carries the handle -1.
        if (reply.construct(MESSAGE_INTERACTIVE_LAUNCH, "i", qint32(handle)))
            clientLink().sendToConnection(connectionID, reply);
        return true;
    }
    case MESSAGE_INTERACTIVE_CLOSE: {
        ExternalProcess *process = findProcess(message.parameterAsInt32(0));
        // A handle that is unknown or belongs to another connection is ignored without a reply,
        // yet the message counts as handled.
        if (isShellOf(process, connectionID))
            endProcess(process->processHandle());
        return true;
    }
    default: {
        // For any other command the first parameter is tried as a process handle; when it names no
        // shell of this connection, the message is not for this class.
        ExternalProcess *process = findProcess(message.parameterAsInt32(0));
        if (!isShellOf(process, connectionID))
            return false;
        log("found a process handle for our interactive message!");
        process->processMessage(message);
        return true;
    }
    }
}

bool ExternalProcessManager::handleMessage(int pid, const PubSubMessage *record)
{
    log("handleMessage pid %d", pid);
    if (!record || pid <= 0)
        return false;
    Message message;
    if (!message.construct(record->data(), record->dataLength())) {
        log("dropped message from pid %d: %s", pid, message.errorString());
        return false;
    }
    // Serial log entries are sorted out before the search by pid, since they go to the PCs and not
    // to a process object.
    if (message.command() != ExtProcProtocol::CommandSerialLogEntry) {
        for (ExternalProcess *process : m_processes) {
            if (process->pid() != pid)
                continue;
            if (process->processMessage(message))
                return true;
            log("found a process pid %d for our message, but it wasn't handled!", pid);
        }
        return false;
    }

    // Serial traffic, from any child: to the PCs that watch the port.
    int length = 0;
    const char *bytes = message.parameterAsBLOB(4, &length);
    Message forwarded;
    // Passes the entry on as an 8-bit port, a 32-bit value, two 8-bit values and the bytes; a
    // missing blob is sent with length 0.
    if (!forwarded.construct(MESSAGE_SERIAL_LOG_DATA, "ciccB", message.parameterAsInt8(0),
                             message.parameterAsInt32(1), message.parameterAsInt8(2),
                             message.parameterAsInt8(3), Message::Blob{bytes, bytes ? length : 0})) {
        log("dropped serial log entry from pid %d: %s", pid, forwarded.errorString());
        // Still true, because the entry was recognised and another handler could do nothing more
        // with it.
        return true;
    }
    clientLink().broadcastIfSerialLogWanted(forwarded, message.parameterAsInt8(0));
    return true;
}

// Removes the processes marked for closing and gives the others their slice. The index stays put
// after a removal, so the process that moves up is not passed over.
void ExternalProcessManager::runSlice()
{
    for (int i = 0; i < m_processes.size();) {
        ExternalProcess *process = m_processes[i];
        if (process->needsToClose()) {
            m_processes.removeAt(i);
            log("handle %d closed, removing it", process->processHandle());
            delete process; // a shell closes itself as it goes
            continue;
        }
        process->runSlice();
        ++i;
    }
}

// Gives each child the full silence limit again. For a process that is down it also moves the
// start of the relaunch delay, as both use the same stamp.
void ExternalProcessManager::resetAllKeepalives()
{
    for (ExternalProcess *process : m_processes)
        process->resetKeepalive();
}

// Asks the processes in turn until one claims the pid; a pid that none of them knows is ignored.
void ExternalProcessManager::childEnded(pid_t pid, int status)
{
    for (ExternalProcess *process : m_processes) {
        if (process->childEnded(pid, status))
            return;
    }
}

bool ExternalProcessManager::addProcessNotification(const Notification &notification)
{
    for (ExternalProcess *process : m_processes) {
        // Stopped processes have pid 0, so without the first test a notification with pid 0 would
        // be filed under one of them.
        if (process->pid() == 0 || process->pid() != notification.pid())
            continue;
        process->appendNotification(notification);
        log("Notification pid %d id %d %s:%s added", notification.pid(), notification.id(),
            latin1(notification.text()).constData(), latin1(notification.longText()).constData());
        NotificationList::announceChanged(clientLink(), notification);
        return true;
    }
    return false;
}

// True means that the pid belongs to a listed process, even when the id was not found; the PCs are
// told only after a real replacement.
bool ExternalProcessManager::updateProcessNotification(const Notification &notification)
{
    for (ExternalProcess *process : m_processes) {
        if (process->pid() == 0 || process->pid() != notification.pid())
            continue;
        if (process->replaceNotification(notification)) {
            log("Notification pid %d id %d %s:%s updated", notification.pid(), notification.id(),
                latin1(notification.text()).constData(), latin1(notification.longText()).constData());
            NotificationList::announceChanged(clientLink(), notification);
        } else {
            log("Notification pid %d id %d NOT FOUND for update", notification.pid(), notification.id());
        }
        return true;
    }
    return false;
}

bool ExternalProcessManager::deleteProcessNotification(qint32 pid, qint32 id)
{
    for (ExternalProcess *process : m_processes) {
        if (process->pid() == 0 || process->pid() != pid)
            continue;
        // The PCs hear of the deletion only when an entry was removed; an unknown id is logged and
        // still returns true.
        if (process->removeNotification(id)) {
            log("Notification pid %d id %d deleted", pid, id);
            NotificationList::announceDeleted(clientLink(), pid, id);
        } else {
            log("Notification pid %d id %d NOT FOUND for delete", pid, id);
        }
        return true;
    }
    return false;
}

void ExternalProcessManager::expireOldProcessNotifications()
{
    // Read once, so all processes are judged against the same second.
    const qint32 now = currentSecond();
    for (ExternalProcess *process : m_processes) {
        // The loop runs over the returned copy; the entries have already left the process's list
        // when the PCs are told.
        for (const Notification &notification : process->takeExpiredNotifications(now)) {
            log("Notification pid %d id %d expired", notification.pid(), notification.id());
            NotificationList::announceDeleted(clientLink(), notification.pid(), notification.id());
        }
    }
}
