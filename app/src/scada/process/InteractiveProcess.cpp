// The interactive shell's pump between its pseudo-terminal and its PC.
#include "InteractiveProcess.h"

#include "ClientLink.h"

#include "DebugText.h"
#include "Message.h"
#include "SystemActions.h"
#include "UnitPaths.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace
{

// Moves bytes between a shell child's standard streams and one PC connection, in a single pass per
// runSlice call that never waits. Input comes in through processMessage, is held in the ring
// m_input and is written to the child by later slices; output is read in chunks and sent to the PC
// as messages. The pump itself never ends the shell: on a dropped connection or an ended stream it
// sets the needs-to-close mark, and close() later tells the PC and ends the child.
DebugTextTarget &shellDebug()
{
    static DebugTextTarget target(QStringLiteral("InteractiveProcess"));
    return target;
}

} // namespace

InteractiveProcess::InteractiveProcess(int connectionID, int handle, const QString &commandLine,
                                       bool useTerminal, QObject *parent)
    : ExternalProcess(handle, true, RedirectInput | RedirectOutput | RedirectErrors, parent),
      m_connectionID(connectionID), m_input(InputBufferSize, false, 1, LogSink::discard())
{
    setConfiguration(commandLine);
    setUseTerminal(useTerminal);
}

InteractiveProcess::~InteractiveProcess()
{
    // Has to run here: once the base destructor runs, a virtual close() no longer reaches this
    // override and the PC would get no closing message.
    InteractiveProcess::close();
}

void InteractiveProcess::send(const Message &message)
{
    clientLink().sendToConnection(m_connectionID, message);
}

QString InteractiveProcess::resolveProgram(const QString &, const QStringList &words, QString *error) const
{
    // Only the first word is resolved; value(0) gives an empty string for an empty list instead of
    // failing.
    return SystemActions::resolveProgram(words.value(0), error);
}

QString InteractiveProcess::workingFolder() const
{
    const QString home = UnitPaths::machinePath(QStringLiteral("/root"));
    return QFileInfo(home).isDir() ? home : QString();
}

void InteractiveProcess::addEnvironmentVariables(QStringList &environment) const
{
    ExternalProcess::addEnvironmentVariables(environment);
    environment << QStringLiteral("HOME=") + UnitPaths::machinePath(QStringLiteral("/root"));
    // Runs from the end so that removeAt does not shift entries still to be checked. Every PS1 the
    // base put in goes, which leaves the one appended below as the only prompt.
    for (int i = environment.size() - 1; i >= 0; --i) {
        if (environment[i].startsWith(QLatin1String("PS1=")))
            environment.removeAt(i);
    }
    environment << QStringLiteral("PS1=\\u@\\h:\\w \\$ ");
}

bool InteractiveProcess::processMessage(const Message &message)
{
    switch (message.command()) {
    case MESSAGE_INTERACTIVE_INPUT: {
        int length = 0;
        const char *bytes = message.parameterAsBLOB(1, &length);
        // Takes what fits and drops the rest: 100 bytes with 30 free give 30, and a missing blob
        // gives 0.
        const int accepted = bytes ? qBound(0, length, m_input.spaceAvailable()) : 0;
        if (accepted > 0)
            m_input.add(bytes, accepted);
        DebugText::send(shellDebug(), "%d bytes added to stdin", accepted);
        Message reply;
        // The reply goes out even for 0 bytes, so the PC learns how much of its input was taken.
        if (reply.construct(MESSAGE_INTERACTIVE_INPUT, "ii", qint32(processHandle()), qint32(accepted)))
            send(reply);
        return true;
    }
    case MESSAGE_INTERACTIVE_RESIZE:
        setWindowSize(message.parameterAsInt32(1), message.parameterAsInt32(2), 10, 10);
        return false;
    default:
        return false;
    }
}

void InteractiveProcess::close()
{
    // An inactive shell returns before the message is built, so closing it again sends the PC
    // nothing.
    if (!active())
        return;
    Message closed;
    if (closed.construct(MESSAGE_INTERACTIVE_CLOSE, "i", qint32(processHandle())))
        send(closed);
    DebugText::send(shellDebug(), "close()");
    ExternalProcess::close();
    setNeedsToClose(true);
}

bool InteractiveProcess::readChunk(int fd, QByteArray &bytes)
{
    bytes.resize(ChunkBytes);
    const ssize_t count = ::read(fd, bytes.data(), size_t(ChunkBytes));
    // Not the end of the stream. The buffer was already sized to ChunkBytes, so it is cleared to
    // keep filler bytes from being sent as output.
    if (count < 0 && (errno == EAGAIN || errno == EINTR)) {
        bytes.clear();
        return true; // nothing after all
    }
    if (count <= 0) {
        bytes.clear();
        return false; // end of the shell's output (EIO once the terminal is gone)
    }
    bytes.resize(int(count));
    return true;
}

void InteractiveProcess::runSlice()
{
    if (!active())
        return;
    ClientLink &link = clientLink();
    if (!link.isValidConnectionID(m_connectionID)) {
        DebugText::send(shellDebug(), "connection dropped, closing process!");
        setNeedsToClose(true);
        return;
    }

    pollfd watched[3];
    int count = 0;
    int outputIndex = -1;
    int errorIndex = -1;
    int inputIndex = -1;
    // Holds output back while the PC lags: at 16383 pending bytes the streams are still read, at
    // 16384 they are left alone. Input keeps flowing, but the end of the shell goes unnoticed
    // until the backlog shrinks.
    if (link.pendingWriteCount(m_connectionID) > PendingWriteLimit) {
        DebugText::send(shellDebug(), "pendingWriteCount() has too much!");
    } else {
        if (standardOutput() >= 0) {
            outputIndex = count;
            watched[count++] = {standardOutput(), POLLIN, 0};
        }
        // When both streams share one descriptor it is watched once, and everything arrives as
        // output.
        if (standardError() >= 0 && standardError() != standardOutput()) {
            errorIndex = count;
            watched[count++] = {standardError(), POLLIN, 0};
        }
    }
    // Watched only with input waiting.
    if (m_input.dataAvailable() > 0 && standardInput() >= 0) {
        inputIndex = count;
        watched[count++] = {standardInput(), POLLOUT, 0};
    }
    if (count == 0)
        return;
    if (::poll(watched, nfds_t(count), 0) < 0) {
        if (errno != EINTR)
            DebugText::send(shellDebug(), "select() error %d!", errno);
        return;
    }

    // A hang-up counts as readable because only a read tells remaining output from the end of the
    // stream.
    const short readable = POLLIN | POLLHUP | POLLERR;
    QByteArray output;
    QByteArray errors;
    if (outputIndex >= 0 && (watched[outputIndex].revents & readable)) {
        if (!readChunk(standardOutput(), output)) {
            setNeedsToClose(true);
            return;
        }
        if (!output.isEmpty())
            DebugText::send(shellDebug(), "Read %d bytes from stdout", int(output.size()));
    }
    if (errorIndex >= 0 && (watched[errorIndex].revents & readable)) {
        if (!readChunk(standardError(), errors)) {
            setNeedsToClose(true);
            return;
        }
        if (!errors.isEmpty())
            DebugText::send(shellDebug(), "Read %d bytes from stderr", int(errors.size()));
    }
    if (inputIndex >= 0 && (watched[inputIndex].revents & POLLOUT)) {
        // Peeks first and removes only what write() took, so a failed write loses nothing. 20000
        // buffered bytes leave as 8191, 8191 and 3618 over three slices when each write is
        // complete.
        const int length = qMin(m_input.dataAvailable(), ChunkBytes);
        QByteArray chunk(length, '\0');
        if (m_input.peek(chunk.data(), length, 0)) {
            const ssize_t written = ::write(standardInput(), chunk.constData(), size_t(length));
            if (written > 0) {
                // A short write keeps the rest for the next slice.
                m_input.remove(nullptr, int(written));
                DebugText::send(shellDebug(), "Wrote %d bytes to stdin", int(written));
            }
        }
    }
    if (!output.isEmpty() || !errors.isEmpty()) {
        Message out;
        if (out.construct(MESSAGE_INTERACTIVE_OUTPUT, "iBB", qint32(processHandle()), output, errors))
            send(out);
    }
}
