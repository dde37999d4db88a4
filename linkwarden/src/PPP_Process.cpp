/*
 * Runs pppd as a child process on three pipes and passes whole PPP frames between it and the
 * caller. send() gathers bytes in _inBuffer and writes each complete frame to pppd's stdin;
 * receive() gathers pppd's stdout in _outBuffer and hands out complete frames, with
 * processPPPBuffer() finding the frame ends in both. A _pid of 0 means that there is no child, and
 * close() may then be called again without effect. The end of pppd is noticed in receive(), and a
 * later receive() starts it again, so that method has to be called regularly.
 */
#include "PPP_Process.h"

#include "CellModem.h"
#include "LinkProcess.h"
#include "ModemReplies.h"
#include "SerialLog.h"
#include "SystemActions.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace
{

const unsigned char *u(const char *p)
{
    return reinterpret_cast<const unsigned char *>(p);
}

QString hexBytes(const unsigned char *p, int n)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(p), n).toHex());
}

// Minimal environment for pppd: a search path only.
const char *const PppPath = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";

// The framer logs as the process and records each frame in the serial traffic log.
PppFramer::Hooks hooksFor(LinkProcess &process)
{
    // The hooks hold a reference to the process, which must therefore outlive the framer that uses
    // them.
    PppFramer::Hooks hooks;
    hooks.debug = [&process] { return process.debugMode(); };
    // The line goes in as an argument of "%s", so a percent sign in it is not taken as a format.
    hooks.log = [&process](const QByteArray &line) { process.log("%s", line.constData()); };
    hooks.traffic = [&process](bool sent, const QByteArray &entry) {
        process.portLog(sent ? LogTypeWrite : LogTypeRead, LogProtocolModem_PPP, entry.constData(),
                        int(entry.size()));
    };
    hooks.ticks = [&process] { return process.clock().ticks(); };
    return hooks;
}

} // namespace

PPP_Process::PPP_Process(LinkProcess &process) : PppFramer(hooksFor(process)), m_process(process)
{
    // Counting from construction makes receive() wait more than 5 s before it starts pppd by
    // itself; an explicit launch() need not wait.
    _pppLastLaunch = process.clock().ticks();
}

PPP_Process::~PPP_Process()
{
    close();
}

QStringList PPP_Process::commandLine() const
{
    if (_modemType == CellModem::TypeSVZM20_Verizon)
        return {QStringLiteral("/sbin/pppd"), QStringLiteral("call"), QStringLiteral("scada-modem")};
    return {QStringLiteral("/sbin/pppd"), QStringLiteral("call"), QStringLiteral("scada-att")};
}

bool PPP_Process::launch()
{
    // Taken before the attempt, so a failed launch also has to wait out the 5 s before receive()
    // tries again.
    _pppLastLaunch = m_process.clock().ticks();
    const QStringList words = commandLine();
    _active = false;
    log(QStringLiteral("launching PPP_Process"));
    if (debug()) {
        for (int i = 0; i < words.size(); ++i)
            log(QStringLiteral("launch arg %1 : \"%2\"").arg(i).arg(words.at(i)));
    }
    // Stdin and stdout carry the PPP frames, while stderr carries messages for the log, so each
    // needs its own pipe.
    SystemActions::LaunchOptions options;
    options.pipeInput = true;
    options.pipeOutput = true;
    options.pipeErrors = true;
    options.parentDeathSignal = SIGKILL;
    options.inheritEnvironment = false;
    options.environment = QStringList{QString::fromLatin1(PppPath)};
    const SystemActions::Launched launched = SystemActions::launch(words.first(), words.mid(1), options);
    if (!launched.started()) {
        if (launched.failedPipe == 0)
            log(QStringLiteral("ERROR CREATING STDIN"));
        else if (launched.failedPipe == 1)
            log(QStringLiteral("ERROR CREATING STDOUT"));
        else if (launched.failedPipe == 2)
            log(QStringLiteral("ERROR CREATING STDERR"));
        log(QStringLiteral("ERROR LAUNCHING EXTERNAL PROCESS \"%1\" (%2)")
                .arg(words.first(), launched.errorText));
        // With no pid, receive() treats this like an ended pppd and retries later.
        _pid = 0;
        return false;
    }
    _pid = launched.pid;
    _stdin = launched.input;
    _stdout = launched.output;
    _stderr = launched.errors;
    // Each launch brings new descriptors, so the modem must be told every time; close() takes them
    // back with -1.
    if (m_modem)
        m_modem->setPPPSockets(_stdout, _stderr);
    log(QStringLiteral("Launched external process \"%1\" (pid %2)").arg(words.first()).arg(_pid));
    _active = true;
    return true;
}

void PPP_Process::close()
{
    _active = false;
    if (_pid == 0)
        return;
    log(QStringLiteral("closing pid %1").arg(_pid));
    // The fields are set to -1 so that neither send() nor a second close() can touch a descriptor
    // number the system has since given to something else.
    for (int *fd : {&_stdin, &_stdout, &_stderr}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    if (m_modem)
        m_modem->setPPPSockets(-1, -1);
    ::kill(_pid, SIGKILL);
    // Clearing the pid keeps a later close() from signalling a number that may by then belong to
    // another process.
    _pid = 0;
}

// Skips the 5 s wait of receive(), but launch() restarts that period.
bool PPP_Process::restart()
{
    close();
    return launch();
}

// Leaves _pppLastLaunch alone, so the 5 s count from the last start, not from the end: a pppd that
// ran for a minute is started again on the next receive().
void PPP_Process::pppEnded()
{
    // pppd is started again at most once per 5 s; until then its pipes are closed.
    if (_pid != 0) {
        log(QStringLiteral("pppd ended"));
        close();
    }
}

// The context must be the PPP_Process itself, as the cast is unchecked.
int PPP_Process::receiveCallback(void *context, char *buffer, int maxLength, int timeout)
{
    return static_cast<PPP_Process *>(context)->receive(buffer, maxLength, timeout);
}

int PPP_Process::sendCallback(void *context, const char *buffer, int length)
{
    return static_cast<PPP_Process *>(context)->send(buffer, length);
}

// Returns the number of bytes copied, 0 when no complete frame is ready, or -1 when poll fails.
// The buffer needs room for maxLength + 1 bytes, because a zero is written after the last frame.
int PPP_Process::receive(char *buffer, int maxLength, int timeout)
{
    buffer[0] = 0;
    if (_pid == 0) {
        // pppd is not started while the modem is in, or entering, signal measuring mode. After a
        // relaunch the call returns 0, and the new output is read from the next call on.
        if (m_process.clock().ticks() - _pppLastLaunch > 5000 && m_modem &&
            m_modem->state() != CellModem::StateSignalMeasuringMode &&
            m_modem->state() != CellModem::StateStartingSignalMeasurementMode) {
            if (launch() && m_modem)
                m_modem->handleRelaunch();
        }
        return 0;
    }
    const qint64 start = m_process.clock().ticks();
    bool ended = false;
    for (;;) {
        pollfd fds[2] = {{_stdout, POLLIN, 0}, {_stderr, POLLIN, 0}};
        const qint64 left = std::max<qint64>(0, timeout - (m_process.clock().ticks() - start));
        // One wait lasts at most 15 ms, and a wait without output ends the loop. With a timeout of
        // 100 and a silent pppd the call thus takes about 15 ms; the timeout limits how long a
        // steady flow is gathered.
        const int ready = ::poll(fds, 2, int(std::min<qint64>(left, 15)));
        // After an interrupted poll both revents are still 0, so nothing is read and the loop ends
        // normally.
        if (ready < 0 && errno != EINTR) {
            log(QStringLiteral("pppd poll failed (errno %1)").arg(errno));
            return -1;
        }
        char chunk[4096];
        // A hang-up is read as well, because the 0 that read() then returns is what marks pppd as
        // ended.
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = ::read(_stderr, chunk, sizeof chunk);
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                log(QStringLiteral("pppd stderr error!"));
            } else if (n == 0) {
                ended = true;
            } else if (n > 0) {
                if (ModemReplies::isText(chunk, int(n)))
                    log(QStringLiteral("pppd stderr read: %1")
                            .arg(QString::fromLatin1(chunk, int(n)).trimmed()));
                else
                    log(QStringLiteral("pppd stderr read %1 bytes").arg(n));
            }
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = ::read(_stdout, chunk, sizeof chunk);
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                log(QStringLiteral("pppd stdout error!"));
            } else if (n == 0) {
                ended = true;
            } else if (n > 0) {
                if (debug()) {
                    if (ModemReplies::isText(chunk, int(n)))
                        log(QStringLiteral("pppd stdout read: %1").arg(QString::fromLatin1(chunk, int(n))));
                    else
                        log(QStringLiteral("pppd stdout read %1 bytes: [%2]")
                                .arg(n)
                                .arg(hexBytes(u(chunk), int(n))));
                }
                _outBuffer.append(chunk, int(n));
            }
        }
        if (ended || _outBuffer.size() >= maxLength || m_process.clock().ticks() - start >= timeout ||
            ready <= 0)
            break;
    }
    // Closing does not clear _outBuffer, so complete frames that pppd wrote before it ended are
    // still delivered below.
    if (ended)
        pppEnded();
    int copied = 0;
    for (;;) {
        const int length = processPPPBuffer(&_outBuffer, true);
        if (length <= 0)
            break;
        // Such a frame could never fit, and left in place it would block all those behind it.
        if (length > maxLength) {
            log(QStringLiteral("PPP frame of %1 bytes is larger than %2; dropped")
                    .arg(length)
                    .arg(maxLength));
            _outBuffer.remove(0, length);
            continue;
        }
        // Frames are not split: with maxLength 1500 and frames of 900 and 800 bytes, the first is
        // copied, and the second stays in _outBuffer for the next call since 1700 is too many.
        if (copied + length > maxLength)
            break;
        memcpy(buffer + copied, _outBuffer.constData(), size_t(length));
        _outBuffer.remove(0, length);
        copied += length;
    }
    // Bytes coming out of pppd count as sent, and those going into it, in send(), as received.
    _bytesSent += copied;
    buffer[copied] = 0;
    return copied;
}

// Returns length once the bytes are taken, even if they do not complete a frame yet; the remainder
// waits in _inBuffer. The result is -1 when a frame could not be written in full, and frames
// behind it stay queued for the next call.
int PPP_Process::send(const char *buffer, int length)
{
    if (length < 0)
        length = int(strlen(buffer));
    _inBuffer.append(buffer, length);
    for (;;) {
        const int frame = processPPPBuffer(&_inBuffer, false);
        if (frame <= 0)
            break;
        if (debug()) {
            const QByteArray bytes = _inBuffer.left(frame);
            if (ModemReplies::isText(bytes.constData(), frame))
                log(QStringLiteral("pppd stdin wrote: %1").arg(QString::fromLatin1(bytes)));
            else
                log(QStringLiteral("pppd stdin wrote %1 bytes: [%2]")
                        .arg(frame)
                        .arg(QString::fromLatin1(bytes.toHex())));
        }
        _bytesRecv += frame;
        ssize_t written = -1;
        if (_stdin >= 0) {
            int done = 0;
            // A pipe that is full for a moment gets a few more tries before the frame is lost.
            for (int tries = 0; done < frame && tries < 50; ++tries) {
                written = ::write(_stdin, _inBuffer.constData() + done, size_t(frame - done));
                if (written > 0)
                    done += int(written);
                else if (written < 0 && errno != EAGAIN && errno != EINTR)
                    break;
                else
                    usleep(200);
            }
            // Partial writes add up in done, so comparing this total with the frame length shows
            // whether all of it went out.
            written = done;
        }
        // The frame is removed whether or not it was written, so a failed one is not repeated.
        _inBuffer.remove(0, frame);
        if (written != frame)
            return -1;
    }
    return length;
}
