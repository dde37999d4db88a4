/*
 * Runs a cellular modem over AT commands and carries the PPP byte stream between it and pppd.
 * runSlice() is the state machine: it brings the modem up through initialize(), then passes bytes
 * with runPPP() and, on timers, checks the route or breaks into the call for housekeeping. One
 * modem channel serves both commands and data, so forceCommandMode() has to succeed before AT
 * commands are sent during a call, and ATO or a new dial must follow. Payload caught by that
 * switch waits in _interruptedReadData until runPPP() delivers it. The callbacks from
 * setCallbacks() must be in place first, as AT exchanges fail without them.
 */
#include "CellModem.h"

#include "ControlRegister.h"
#include "LinkProcess.h"
#include "ModemReplies.h"
#include "PPP_Process.h"
#include "SerialLog.h"
#include "SystemActions.h"
#include "UnitPaths.h"

#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/select.h>
#include <sys/timex.h>
#include <unistd.h>

using namespace ModemReplies;

namespace
{

// Tells whether time is moved by hand. With such a clock the waits below advance it themselves,
// because a real sleep would leave ticks() unchanged and a loop that tests elapsed() might not
// end.
bool isManual(Clock &clock)
{
    return dynamic_cast<ManualClock *>(&clock) != nullptr;
}

// A null or empty needle counts as not found, so an empty awaited text cannot end a wait at the
// first byte received.
bool contains(const QByteArray &haystack, const char *needle)
{
    // Searched as C text: up to the first NUL.
    if (!needle || !*needle)
        return false;
    const int nul = haystack.indexOf('\0');
    const QByteArray text = nul >= 0 ? haystack.left(nul) : haystack;
    return text.contains(needle);
}

// Keeps the collected answer bounded: cut from the front, with an overlap as long as the
// longest awaited text so a match across the cut is still found.
void boundCollected(QByteArray *collected, int overlap)
{
    // Nothing is cut until the limit is passed, and then about half goes at once, so bytes are not
    // moved on every read. With an overlap of 5 for "ERROR", the newest CollectedLimit / 2 + 5
    // bytes stay.
    if (collected->size() <= CellModem::CollectedLimit)
        return;
    const int keep = CellModem::CollectedLimit / 2 + overlap;
    collected->remove(0, collected->size() - keep);
}

// Keeps the first AnswerLimit bytes of an answer and drops the rest without notice, the opposite
// of boundCollected(), which keeps the newest. Matching therefore goes on in a long answer even
// when the caller's copy is full. A null buffer means the caller does not want the text.
void appendAnswer(QByteArray *readBuffer, const char *data, int length)
{
    if (!readBuffer)
        return;
    const int room = CellModem::AnswerLimit - int(readBuffer->size());
    if (room > 0)
        readBuffer->append(data, std::min(room, length));
}

} // namespace

CellModem::CellModem(LinkProcess &process, ControlRegister &control) : m_process(process), m_control(control)
{
    // The state clock starts with the object, so the first runSlice() measures its time in state
    // from here.
    _stateTimer = process.clock().ticks();
    // An escape right after construction does not wait for the guard time.
    _lastSendTimer = process.clock().ticks() - 100000;
}

CellModem::~CellModem() = default;

// Ticks are compared with millisecond limits throughout, so the result is in milliseconds.
qint64 CellModem::elapsed(qint64 since) const
{
    return m_process.clock().ticks() - since;
}

// The timer restarts even when the same state is set again. runSlice() bases its pauses on that
// timer, so setting StateError again pushes the next bring-up attempt back by a full 5 seconds.
void CellModem::setState(State state)
{
    _state = state;
    _stateTimer = m_process.clock().ticks();
}

// The first context belongs to the modem callbacks and the second to the PPP ones. The PPP context
// is cast back to PPP_Process in several methods, so it must be a pointer to exactly that type, or
// null; null is checked for and skips the PPP steps.
void CellModem::setCallbacks(void *c, ModemReceiveCallback r, ModemSendCallback s, void *pc,
                             ModemReceiveCallback pr, ModemSendCallback ps)
{
    _context = c;
    _recv = r;
    _send = s;
    _contextPPP = pc;
    _recvPPP = pr;
    _sendPPP = ps;
}

// Zero and negative times return at once, so callers may pass a remainder that has already run
// out.
void CellModem::sleepMs(int ms)
{
    if (ms <= 0)
        return;
    Clock &clock = m_process.clock();
    if (isManual(clock)) {
        static_cast<ManualClock &>(clock).advance(ms);
        return;
    }
    usleep(useconds_t(ms) * 1000);
}

// Waits for input on the modem, pppd or Wi-Fi descriptors and then lets the process handle its
// messages. The second wait, for the modem alone, takes the full time again: if pppd's pipe turns
// readable 150 ms into a 200 ms wait, the call can last 350 ms.
void CellModem::processWaitingMessages(int timeoutUS)
{
    fd_set readable;
    FD_ZERO(&readable);
    int highest = -1;
    for (int fd : {_sRead, _sReadPPP, _sWifi}) {
        // Closed descriptors are negative and are left out. FD_SET on a number of FD_SETSIZE or
        // more would write outside the set, so those are left out too.
        if (fd >= 0 && fd < FD_SETSIZE) {
            FD_SET(fd, &readable);
            highest = std::max(highest, fd);
        }
    }
    // select() wants whole seconds and a remainder below one million: 1500000 becomes 1 s and
    // 500000 µs.
    timeval wait{timeoutUS / 1000000, timeoutUS % 1000000};
    int ready = highest >= 0 ? ::select(highest + 1, &readable, nullptr, nullptr, &wait)
                             : (usleep(useconds_t(timeoutUS)), 0);
    // pppd's output (or a pipe at its end) stays readable until the pump reads it; the wait
    // then goes on for the modem alone rather than spinning.
    if (ready > 0 && !(_sRead >= 0 && FD_ISSET(_sRead, &readable))) {
        fd_set modemOnly;
        FD_ZERO(&modemOnly);
        ready = 0;
        if (_sRead >= 0 && _sRead < FD_SETSIZE) {
            FD_SET(_sRead, &modemOnly);
            timeval rest{timeoutUS / 1000000, timeoutUS % 1000000};
            ready = ::select(_sRead + 1, &modemOnly, nullptr, nullptr, &rest);
        } else {
            usleep(useconds_t(timeoutUS));
        }
    }
    Clock &clock = m_process.clock();
    // With nothing ready, a manual clock is moved on by the time the wait stood for, 200 ms for
    // 200000 µs. The minimum of 1 ms keeps callers that loop on elapsed() moving even for waits
    // under a millisecond.
    if (ready <= 0 && isManual(clock))
        static_cast<ManualClock &>(clock).advance(std::max(1, timeoutUS / 1000));
    m_process.processWaitingMessages();
}

// Replaces whatever stands between the quotes of a CPIN command with four asterisks, so the log
// does not show the PIN's length either. The query AT+CPIN? has no equals sign and passes through
// unchanged, as does other text without CPIN=.
QByteArray CellModem::maskSecrets(const QByteArray &text)
{
    static const QRegularExpression pin(QStringLiteral("(AT\\+CPIN=\")[^\"\\r\\n]*(\"?)"),
                                        QRegularExpression::CaseInsensitiveOption);
    if (!text.contains("CPIN=") && !text.contains("cpin="))
        return text;
    QString s = QString::fromLatin1(text);
    s.replace(pin, QStringLiteral("\\1****\\2"));
    return s.toLatin1();
}

// The send time is noted before the result is looked at, because forceCommandMode() counts its
// silent guard time from it. A missing send callback counts as a failed send. Only the logged copy
// is masked; the modem gets the line as given.
bool CellModem::writeLine(const QByteArray &line, bool record)
{
    const int result = _send ? _send(_context, line.constData(), int(line.size())) : -1;
    _lastSendTimer = m_process.clock().ticks();
    if (result < 0)
        return false;
    if (record) {
        const QByteArray shown = maskSecrets(line);
        m_process.portLog(LogTypeWrite, LogProtocolModem_AT, shown.constData(), int(shown.size()));
    }
    return true;
}

void CellModem::recordRead(const char *data, int length)
{
    m_process.portLog(LogTypeRead, LogProtocolModem_AT, data, length);
}

// ---------------------------------------------------------------------------------------
// AT engine

bool CellModem::sendATCommand(const char *command, int maxRetries, const char *successResponse,
                              const char *retryResponse, int timeout, QByteArray *readBuffer)
{
    // Callers pass the bare command and the carriage return that ends it is added here. The method
    // then reads until successResponse turns up, resending the same line when retryResponse is
    // seen. With maxRetries 2 the line goes out at most three times.
    const QByteArray line = QByteArray(command) + '\r';
    // One start time covers all tries, so timeout limits the whole exchange and a resend gains no
    // extra time.
    const qint64 start = m_process.clock().ticks();
    // Cleared once per call and not per resend, so the buffer can hold the answers to several
    // tries. Callers that look for ERROR or NO CARRIER in it depend on getting the text even when
    // the result is false.
    if (readBuffer)
        readBuffer->clear();
    if (m_process.debugMode())
        m_process.log("sendATCommand() sending %s", maskSecrets(command).constData());
    if (!writeLine(line, true))
        return false;
    if (m_process.debugMode())
        m_process.log("Waiting for %s...", successResponse);
    const int overlap =
        int(std::max(strlen(successResponse), retryResponse ? strlen(retryResponse) : size_t(0)));
    int resends = 0;
    QByteArray collected;
    char buffer[ReadChunk + 1];
    for (;;) {
        // Waits for what is left of the time, but at least 1 ms so that the read callback is not
        // given zero or a negative wait. After 1200 ms of a 2000 ms timeout the next read may take
        // 800 ms.
        const int wait = int(std::max<qint64>(1, timeout - elapsed(start)));
        const int n = _recv ? _recv(_context, buffer, ReadChunk, wait) : -1;
        // A negative count ends the exchange. Zero means only that nothing came in this wait, and
        // the elapsed test at the end of the loop decides whether to go on.
        if (n < 0)
            return false;
        if (n > 0) {
            appendAnswer(readBuffer, buffer, n);
            collected.append(buffer, n);
            boundCollected(&collected, overlap);
            recordRead(buffer, n);
            // Success is tested first, so it wins when both texts are present. The test runs on
            // the collected text and not on the chunk, so an "O" and a "K" that arrive in separate
            // reads still match.
            if (contains(collected, successResponse))
                return true;
            if (retryResponse && contains(collected, retryResponse)) {
                if (resends >= maxRetries)
                    return false;
                ++resends;
                if (!writeLine(line, true))
                    return false;
            }
        }
        if (elapsed(start) > timeout)
            return false;
    }
}

// The listening half of sendATCommand(): it writes nothing and waits for text the modem sends by
// itself, such as its start-up notice. failResponse ends the wait at once with false; when it is
// null, only the success text, a read error or the timeout ends it.
bool CellModem::waitForResponse(const char *successResponse, const char *failResponse, int timeout,
                                QByteArray *readBuffer)
{
    const qint64 start = m_process.clock().ticks();
    if (readBuffer)
        readBuffer->clear();
    if (m_process.debugMode())
        m_process.log("Waiting for %s...", successResponse);
    const int overlap =
        int(std::max(strlen(successResponse), failResponse ? strlen(failResponse) : size_t(0)));
    QByteArray collected;
    char buffer[ReadChunk + 1];
    for (;;) {
        const int wait = int(std::max<qint64>(1, timeout - elapsed(start)));
        const int n = _recv ? _recv(_context, buffer, ReadChunk, wait) : -1;
        if (n < 0)
            return false;
        if (n > 0) {
            appendAnswer(readBuffer, buffer, n);
            collected.append(buffer, n);
            boundCollected(&collected, overlap);
            recordRead(buffer, n);
            if (contains(collected, successResponse))
                return true;
            if (failResponse && contains(collected, failResponse))
                return false;
        }
        if (elapsed(start) > timeout)
            return false;
    }
}

// Breaks into a running call with the escape sequence so that AT commands work. Bytes already
// waiting are read first, a silent pause is kept before the escape, and the modem's answer is then
// looked for behind those bytes. With saveInterruptedData, what came before the answer is payload
// for pppd and is kept for runPPP(); otherwise it is dropped.
bool CellModem::forceCommandMode(bool saveInterruptedData)
{
    if (m_process.debugMode())
        m_process.log("forceCommandMode(%d) enter", saveInterruptedData ? 1 : 0);
    QByteArray collection;
    char buffer[ReadChunk + 1];
    // Reads until a 1 ms wait brings nothing or the read fails. The flag picks the limit: the data
    // in front of the escape may fill CollectedLimit, while the reading after the answer keeps the
    // collection at 8192 bytes or less.
    auto drainInto = [&](bool bound) {
        for (;;) {
            const int n = _recv ? _recv(_context, buffer, ReadChunk, 1) : -1;
            if (n <= 0)
                break;
            collection.append(buffer, n);
            if (bound) {
                while (collection.size() > 8192)
                    collection.remove(0, 4096);
            } else if (collection.size() > CollectedLimit) {
                // Data that waited before the escape: the oldest is the least useful.
                collection.remove(0, collection.size() - CollectedLimit);
            }
        }
    };
    drainInto(false);
    // The modem takes plus signs as an escape only after a silence, otherwise they are payload. If
    // the last send was 300 ms ago, 800 ms more are waited to reach 1100.
    const qint64 sinceSend = elapsed(_lastSendTimer);
    if (sinceSend <= 1099)
        sleepMs(int(std::max<qint64>(1, 1100 - sinceSend)));
    // The tilde is 0x7E, the flag byte that marks the bounds of a PPP frame. It is put in front
    // only on the Digi type and only when a call's data is being kept.
    const QByteArray escape =
        saveInterruptedData && _modemType == TypeDigiCatM1_ATT ? QByteArray("~+++") : QByteArray("+++");
    const int sent = _send ? _send(_context, escape.constData(), int(escape.size())) : -1;
    _lastSendTimer = m_process.clock().ticks();
    if (sent < 0) {
        m_process.log("Failed to send data! (_send 3)");
        return false;
    }
    m_process.portLog(LogTypeWrite, LogProtocolModem_AT, escape.constData(), int(escape.size()));
    const qint64 start = m_process.clock().ticks();
    // The answer is searched for from this point on, so an OK inside the payload that came before
    // the escape is not taken for the modem's reply.
    const int answerPosition = int(collection.size());
    int n = _recv ? _recv(_context, buffer, ReadChunk, 1500) : -1;
    // No answer may mean that the modem was in command mode already and holds the plus signs as an
    // unfinished command line. A carriage return makes it answer that line. The silence after the
    // escape is first filled up to 1100 ms, so that the return does not spoil an escape still
    // being recognised.
    if (n <= 0) {
        const qint64 waited = elapsed(start);
        if (waited <= 1099)
            sleepMs(int(1100 - waited));
        const int cr = _send ? _send(_context, "\r", 1) : -1;
        _lastSendTimer = m_process.clock().ticks();
        if (cr < 0) {
            if (saveInterruptedData && !collection.isEmpty())
                _interruptedReadData.append(collection);
            m_process.log("Failed to send data! (_send 1)");
            return false;
        }
        n = _recv ? _recv(_context, buffer, ReadChunk, 2000) : -1;
        if (n < 0) {
            if (saveInterruptedData && !collection.isEmpty())
                _interruptedReadData.append(collection);
            m_process.log("No response!");
            return false;
        }
    }
    if (n > 0) {
        recordRead(buffer, n);
        collection.append(buffer, n);
        drainInto(true);
    }
    // Outside the Digi type the line breaks on both sides are part of the match, which makes it
    // less likely that stray payload passes for an answer. The Digi answer is matched with its
    // closing carriage return only.
    const QByteArray ok = _modemType == TypeDigiCatM1_ATT ? QByteArray("OK\r") : QByteArray("\r\nOK\r\n");
    const QByteArray error =
        _modemType == TypeDigiCatM1_ATT ? QByteArray("ERROR\r") : QByteArray("\r\nERROR\r\n");
    const int from = std::min(answerPosition, int(collection.size()));
    int p = int(collection.indexOf(ok, from));
    // ERROR serves as well as OK: a modem that rejects a line is reading commands, and that is all
    // this method needs to know.
    if (p < 0)
        p = int(collection.indexOf(error, from));
    if (p < 0) {
        // Without a recognised answer the modem may still be in the call, so everything read is
        // treated as payload and kept for pppd.
        if (saveInterruptedData)
            _interruptedReadData.append(collection);
        m_process.log("forceCommandMode() no valid response.");
        return false;
    }
    // Only the part in front of the answer is payload. With 40 data bytes followed by the OK text,
    // p is 40 and those 40 bytes are kept.
    if (saveInterruptedData)
        _interruptedReadData.append(collection.left(p));
    if (m_process.debugMode())
        m_process.log("forceCommandMode() complete.");
    return true;
}

bool CellModem::sendTestCommand(const QString &testCommand)
{
    // The text goes out as given, with no carriage return added, so the caller must supply one.
    // Answers are logged for the whole of TestCommandListenMs instead of stopping at an OK. The
    // result is false on every path and says nothing about the modem's answer.
    const QByteArray text = testCommand.toLatin1();
    const QByteArray shown = maskSecrets(text);
    m_process.log("sendTestCommand() sending %s", shown.constData());
    if (_send)
        _send(_context, text.constData(), int(text.size()));
    _lastSendTimer = m_process.clock().ticks();
    m_process.portLog(LogTypeWrite, LogProtocolModem_AT, shown.constData(), int(shown.size()));
    const qint64 start = m_process.clock().ticks();
    char buffer[ReadChunk + 1];
    while (elapsed(start) < TestCommandListenMs) {
        const int wait = int(std::max<qint64>(1, TestCommandListenMs - elapsed(start)));
        const int n = _recv ? _recv(_context, buffer, ReadChunk, wait) : -1;
        if (n < 0)
            break;
        if (n > 0) {
            m_process.log("sendTestCommand() received [%s]", maskSecrets(QByteArray(buffer)).constData());
            recordRead(buffer, n);
        }
    }
    return false;
}

// ---------------------------------------------------------------------------------------
// Control register and bring-up

bool CellModem::readRegister(quint32 *value)
{
    // Both register helpers log their own failure, so callers just return false.
    if (m_control.fd() < 0) {
        m_process.log("No MDM handle!");
        return false;
    }
    if (!m_control.read(value)) {
        m_process.log("Failed to read MDM control register!");
        return false;
    }
    return true;
}

bool CellModem::writeRegister(quint32 value)
{
    if (m_control.fd() < 0) {
        m_process.log("No MDM handle!");
        return false;
    }
    if (!m_control.write(value)) {
        m_process.log("Failed to set MDM control register!");
        return false;
    }
    return true;
}

// Guards a setting that is placed between quotes in an AT command. A quote would close the string
// early, a semicolon can start another command on the same line, and a control character such as a
// carriage return would end the line. Characters beyond ASCII are refused too; an empty value
// passes.
bool CellModem::settingIsSafe(const QString &value, const char *what)
{
    for (QChar c : value) {
        if (c.unicode() < 0x20 || c.unicode() >= 0x7F || c == QLatin1Char('"') || c == QLatin1Char(';')) {
            m_process.log("The %s setting holds characters an AT command cannot carry; not used.", what);
            return false;
        }
    }
    return true;
}

// The identity arguments are not used. Only the Digi type reads the separate AT&T PIN; the other
// types, TypeBG96_ATT among them, use simPin().
QString CellModem::lookupSIM_PIN(const QString &, const QString &) const
{
    return _modemType == TypeDigiCatM1_ATT ? m_process.settings().simPinAtt() : m_process.settings().simPin();
}

QString CellModem::lookupCloudServerIP(const QString &, const QString &) const
{
    return m_process.settings().cloudServer();
}

// The whole bring-up in one blocking call, which can take minutes: power cycle, command mode, SIM,
// identity, APN, attach, dial. The order matters, since each stage needs the one before it. On
// false, runSlice() begins again from the power cycle, so no stage has to undo its work.
bool CellModem::initialize(bool identifyOnly)
{
    const bool bg96 = _modemType == TypeBG96_ATT || _modemType == TypeBG96_Verizon;
    quint32 reg = 0;
    // Power cycle.
    if (!readRegister(&reg))
        return false;
    // Both bits set means off and held in reset. If either is clear the modem is running, so it is
    // first put fully off for 500 ms and every bring-up starts from the same condition.
    if ((reg & (PowerOff | Reset)) != (PowerOff | Reset)) {
        m_process.log("MDM already on, powering down...");
        reg |= PowerOff | Reset;
        if (!writeRegister(reg))
            return false;
        sleepMs(500);
    }
    if (_modemType == TypeDigiCatM1_ATT && (reg & PinSettings)) {
        m_process.log("MDM fixing pin settings...");
        reg &= ~PinSettings;
        if (!writeRegister(reg))
            return false;
        sleepMs(1);
    }
    // Power comes on while Reset stays set, and Reset is released only further down. The 250 ms
    // between them let the supply settle before the module starts.
    if (reg & PowerOff) {
        m_process.log("MDM powering up...");
        reg = (reg & ~PowerOff) | Reset;
        if (!writeRegister(reg))
            return false;
        sleepMs(250);
    }
    // The BG96 types also need a pulse on OnOff, 100 ms set and 100 ms clear, given before Reset
    // is released.
    if (bg96) {
        m_process.log("MDM toggling on/off...");
        reg |= OnOff;
        if (!writeRegister(reg))
            return false;
        sleepMs(100);
        reg &= ~OnOff;
        if (!writeRegister(reg))
            return false;
        sleepMs(100);
    }
    if (reg & Reset) {
        m_process.log("MDM taking out of reset...");
        reg &= ~(PowerOff | Reset);
        if (!writeRegister(reg))
            return false;
        if (bg96) {
            m_process.log("Waiting for MDM to start...");
            // The result is not used: a missed RDY costs at most 10 seconds, and the AT command
            // below shows whether the modem is alive.
            waitForResponse("RDY", nullptr, 10000);
        } else {
            m_process.log("Waiting 5 seconds for MDM to start...");
            sleepMs(5000);
        }
    }
    if (_modemType == TypeDigiCatM1_ATT) {
        waitForResponse("+PACSP", nullptr, 10000);
        m_process.log("waited.");
    } else if (_modemType == TypeSVZM20_Verizon) {
        // OnOff goes clear, set and clear again with 1 ms after each write. Bit28 is cleared only
        // with the last of the three.
        reg &= ~(OnOff | Reset | PowerOff);
        if (!writeRegister(reg))
            return false;
        sleepMs(1);
        reg |= OnOff;
        if (!writeRegister(reg))
            return false;
        sleepMs(1);
        reg &= ~(Bit28 | OnOff | Reset | PowerOff);
        if (!writeRegister(reg))
            return false;
        sleepMs(1);
    }

    // Command mode.
    if (bg96) {
        // A BG96 type fresh from its power cycle is in no call, so a plain AT is enough. The other
        // types go through the escape, which also copes with a module that starts in data mode.
        if (!sendATCommand("AT", 2, "OK", "ERROR", 2000))
            return false;
    } else if (!forceCommandMode(false)) {
        setState(StateError);
        return false;
    }

    QByteArray answer;
    // The Digi module's own set-up.
    if (_modemType == TypeDigiCatM1_ATT) {
        sendATCommand("ATAP", 1, "OK", "ERROR", 1000, &answer);
        // Stays -1 when no line starts with a digit, and then neither branch below runs, so the
        // module's settings are not rewritten on a missing answer.
        int apMode = -1;
        for (const QString &line : lines(answer)) {
            if (!line.isEmpty() && line.at(0).isDigit()) {
                apMode = line.section(QRegularExpression(QStringLiteral("\\D")), 0, 0).toInt();
                break;
            }
        }
        if (apMode == 5) {
            if (!sendATCommand("ATCN", 2, "OK", "ERROR", 2000))
                return false;
            m_process.log("Digi AP mode is correct (%d)", apMode);
        } else if (apMode >= 0) {
            m_process.log("Digi AP mode is NOT correct (%d)", apMode);
            // The order counts: the settings come first, ATWR stores them, and ATFR restarts the
            // module, which is why +PACSP is awaited once more.
            for (const char *command : {"ATAP=5", "ATD6=1", "ATD7=1", "ATD8=1", "ATWR", "ATFR"}) {
                if (!sendATCommand(command, 2, "OK", "ERROR", 2000))
                    return false;
            }
            waitForResponse("+PACSP", nullptr, 10000);
        }
    }

    // Phone functions.
    int functions = -1;
    // sendATCommand() only sees to it that an OK arrives. The second round covers an OK that came
    // without a readable CFUN line; if that fails too, functions stays -1 and is treated as off.
    for (int query = 0; query < 2 && functions < 0; ++query) {
        if (!sendATCommand("AT+CFUN?", 2, "OK", "ERROR", 2000, &answer))
            return false;
        for (const QString &line : lines(answer)) {
            int state = 0;
            if (parseCFUN(line, &state)) {
                functions = state;
                break;
            }
        }
    }
    const bool functionsOn = functions == 1;
    m_process.log("MDM phone functions are %s", functionsOn ? "ON" : "OFF");
    // When only the signal is to be measured, the bring-up ends here and leaves the state alone,
    // so the next runSlice() can move on to StateSignalMeasuringMode.
    if (_state == StateStartingSignalMeasurementMode)
        return true;
    if (!functionsOn) {
        m_process.log("Turning MDM phone functions on...");
        if (!sendATCommand("AT+CFUN=1", 3, "OK", "ERROR", 10000)) {
            setState(StateError);
            return false;
        }
        m_process.log("Waiting 5 seconds for phone functions to start...");
        sleepMs(5000);
    }
    // Set in advance, so that every later return false leaves StateError without saying so itself;
    // only the end of the method replaces it. The retry pause is counted from here as well: a
    // failure more than 5 seconds later is retried on the next slice.
    setState(StateError);

    // SIM.
    bool unlocked = false;
    // The first round may find the SIM asking for its PIN and send it; the second then sees READY.
    for (int query = 0; query < 2 && !unlocked; ++query) {
        if (!sendATCommand("AT+CPIN?", 2, "OK", "ERROR", 2000, &answer))
            return false;
        for (const QString &line : lines(answer)) {
            if (line.startsWith(QLatin1String("+CPIN: SIM PIN"))) {
                m_process.log("Unlocking SIM...");
                const QString pin = lookupSIM_PIN(_imei, _nccid);
                if (pin.isEmpty() ||
                    !QRegularExpression(QStringLiteral("^[0-9]{4,8}$")).match(pin).hasMatch()) {
                    // Guessing would use up the SIM's tries.
                    m_process.log("No usable SIM PIN in the settings; the SIM stays locked.");
                    return false;
                }
                const QByteArray command = QByteArray("AT+CPIN=\"") + pin.toLatin1() + '"';
                QByteArray pinAnswer;
                if (!sendATCommand(command.constData(), 1, "OK", "ERROR", 30000, &pinAnswer))
                    return false;
            } else if (line.startsWith(QLatin1String("+CPIN: READY"))) {
                m_process.log("SIM unlocked");
                unlocked = true;
                break;
            }
        }
    }

    // Identification.
    if (!queryGeneralInfo())
        return false;
    // For an identity query nothing is written to the APN and no link is started. The state is
    // still StateError at this point.
    if (identifyOnly)
        return true;

    // Registration reports.
    if (_modemType == TypeSVZM20_Verizon) {
        // This type is detached from the network before its APN is looked at, and gets a second
        // full round of tries after 500 ms. The others are only asked for detailed registration
        // reports, and a refusal there does not stop the bring-up.
        if (!sendATCommand("AT+CGATT=0", 3, "OK", "ERROR", 10000)) {
            sleepMs(500);
            if (!sendATCommand("AT+CGATT=0", 3, "OK", "ERROR", 10000))
                return false;
        }
    } else {
        sendATCommand("AT+CEREG=2", 3, "OK", "ERROR", 10000);
    }

    // APN.
    const bool att = _modemType == TypeDigiCatM1_ATT || _modemType == TypeBG96_ATT;
    const QString apn = att ? m_process.settings().apnAtt() : m_process.settings().apnVerizon();
    if (!settingIsSafe(apn, "APN"))
        return false;
    // The modem lists names in quotes, so the quotes are part of the comparison. Splitting
    // +CGDCONT: 1,"IP","name" at the commas puts "name", quotes included, in field 2.
    const QString expected = QLatin1Char('"') + apn + QLatin1Char('"');
    if (!sendATCommand("AT+CGDCONT?", 3, "OK", "ERROR", 10000, &answer))
        return false;
    // This type starts as correct, and evidence clears it: a wrong name in context 1, or a defined
    // context from 2 to 7. An empty name in context 1 is accepted. The other types start as
    // missing and need a matching line.
    bool apnPresent = _modemType == TypeBG96_Verizon;
    for (const QString &line : lines(answer)) {
        const QStringList fields = line.split(QLatin1Char(','));
        const QString field2 = fields.size() > 2 ? fields.at(2).trimmed() : QString();
        if (_modemType == TypeBG96_Verizon) {
            if (line.startsWith(QLatin1String("+CGDCONT: 1")) && fields.size() > 7) {
                if (field2 == expected || field2 == QLatin1String("\"\"")) {
                    m_process.log("APN %s already defined.", field2.toLatin1().constData());
                } else {
                    m_process.log("APN incorrectly set to %s", field2.toLatin1().constData());
                    apnPresent = false;
                }
            }
            for (int context = 2; context <= 7; ++context) {
                if (line.startsWith(QStringLiteral("+CGDCONT: %1").arg(context)))
                    apnPresent = false;
            }
        } else {
            const QString prefix = _modemType == TypeSVZM20_Verizon ? QStringLiteral("+CGDCONT: 3")
                                                                    : QStringLiteral("+CGDCONT: 1");
            // A line must have more fields than this to count. A shortened line is passed over,
            // and the APN is then simply written again.
            const int minimum = _modemType == TypeSVZM20_Verizon ? 10 : 7;
            if (line.startsWith(prefix) && fields.size() > minimum) {
                if (field2 == expected) {
                    m_process.log("APN %s already defined.", apn.toLatin1().constData());
                    apnPresent = true;
                } else {
                    m_process.log("APN incorrectly set to %s", field2.toLatin1().constData());
                }
            }
        }
    }
    if (!apnPresent) {
        m_process.log("Configuring APN...");
        QByteArray command;
        // The context number has to agree with the dial commands: connectPPP_SVZM20() opens
        // context 3 and connectPPP_BG96() dials context 1.
        if (_modemType == TypeSVZM20_Verizon)
            command = "AT+CGDCONT=3,\"IPV4V6\"," + expected.toLatin1();
        else
            command = "AT+CGDCONT=1,\"IP\"," + expected.toLatin1();
        if (!sendATCommand(command.constData(), 3, "OK", "ERROR", 10000))
            return false;
        if (_modemType == TypeBG96_Verizon) {
            // A CGDCONT with only a number removes that context, which leaves context 1 as the
            // only one of the seven.
            for (int context = 2; context <= 7; ++context) {
                const QByteArray remove = "AT+CGDCONT=" + QByteArray::number(context);
                if (!sendATCommand(remove.constData(), 3, "OK", "ERROR", 10000))
                    return false;
            }
        }
    }

    // The type 0 module's device-management account.
    if (_modemType == TypeSVZM20_Verizon) {
        if (!sendATCommand("AT+SQNOMADMACC?", 3, "OK", "ERROR", 10000, &answer))
            return false;
        // An empty setting switches this check off, because contains() with an empty string would
        // match any line and reset the module on each bring-up.
        const QString domain = m_process.settings().dmDomain();
        bool reset = false;
        for (const QString &line : lines(answer)) {
            if (!domain.isEmpty() && line.contains(domain, Qt::CaseInsensitive))
                reset = true;
        }
        if (reset) {
            m_process.log("Nonstandard admin channel configuration, applying factory reset...");
            // The settings are saved before the factory reset, and the restart comes last. It is
            // confirmed by +SYSSTART instead of OK, with a minute allowed for it.
            if (!sendATCommand("AT+PSISAVECURRENT", 2, "OK", "ERROR", 20000) ||
                !sendATCommand("AT+SQNSFACTORYRESET", 2, "OK", "ERROR", 20000) ||
                !sendATCommand("AT^RESET", 2, "+SYSSTART", "ERROR", 60000))
                return false;
        }
    }

    // Attach and link start.
    measureSignalStrength();
    m_process.log("Attaching to network...");
    // The ten resends share the 181 seconds; they do not multiply them.
    if (!sendATCommand("AT+CGATT=1", 10, "OK", "ERROR", 181000))
        return false;
    if (!waitForAttached() || !queryNetworkInfo() || !checkNetworkTime())
        return false;
    sendModemStatus();
    // pppd is started before the dial, because after CONNECT the channel carries PPP frames. For
    // the same reason every AT query has to come before connectPPP().
    relaunchPPP();
    if (!connectPPP())
        return false;
    setState(StateSettingRoute);
    return true;
}

// Reset is set 50 ms before the power goes, the reverse of the order used at power-up. A modem
// that is already off counts as success and no write is made.
bool CellModem::powerOff()
{
    quint32 reg = 0;
    if (!readRegister(&reg))
        return false;
    if (reg & PowerOff)
        return true;
    if (!(reg & Reset)) {
        reg |= Reset;
        if (!writeRegister(reg))
            return false;
        sleepMs(50);
    }
    reg |= PowerOff;
    if (!writeRegister(reg))
        return false;
    sleepMs(1);
    return true;
}

bool CellModem::queryGeneralInfo()
{
    switch (_modemType) {
    case TypeDigiCatM1_ATT:
        return queryGeneralInfoDigiCatM1();
    case TypeBG96_ATT:
    case TypeBG96_Verizon:
        return queryGeneralInfoBG96();
    default:
        return queryGeneralInfoSVZM20();
    }
}

// Sent once the identity is known and again when the network gives a different IP address. In the
// first message the address can still be empty or be that of the last connection.
void CellModem::sendModemInfo()
{
    Message message;
    if (message.construct(LinkProcess::CommandModemInfo, "cSSS", 1, _imei.toLatin1(), _nccid.toLatin1(),
                          _ip.toLatin1()))
        m_process.sendMessage(message);
}

bool CellModem::queryGeneralInfoSVZM20()
{
    QByteArray answer;
    if (!sendATCommand("ATI0", 2, "OK", "ERROR", 1000, &answer))
        return false;
    QStringList l = nonEmptyLines(answer, 4);
    // The echo of the command, when the module echoes, is not part of the identity.
    if (!l.isEmpty() && l.first().startsWith(QLatin1String("ATI")))
        l.removeFirst();
    // The answer has no labels, so the position of a line gives its meaning; that is why an echoed
    // command must be taken off first. value() gives an empty string for a missing line, so a
    // short answer leaves blanks.
    _manufacturer = l.value(0);
    _model = l.value(1);
    _swver = l.value(2);
    m_process.log("Manufacturer/Model/SWVer: %s/%s/%s", _manufacturer.toLatin1().constData(),
                  _model.toLatin1().constData(), _swver.toLatin1().constData());
    if (!sendATCommand("ATI1", 2, "OK", "ERROR", 1000, &answer))
        return false;
    l = nonEmptyLines(answer, 3);
    if (!l.isEmpty() && l.first().startsWith(QLatin1String("ATI")))
        l.removeFirst();
    // Replaces the software version read from ATI0 with the one from ATI1.
    _swver = l.value(0);
    _fwver = l.value(1);
    m_process.log("SWVer/FWVer: %s/%s", _swver.toLatin1().constData(), _fwver.toLatin1().constData());
    if (!sendATCommand("AT+CGSN=0", 2, "OK", "ERROR", 750, &answer))
        return false;
    for (const QString &line : nonEmptyLines(answer, 2)) {
        if (!line.startsWith(QLatin1String("AT+"))) {
            _imei = line;
            break;
        }
    }
    m_process.log("IMEI: %s", _imei.toLatin1().constData());
    if (!sendATCommand("AT+SQNCCID", 2, "OK", "ERROR", 750, &answer))
        return false;
    for (const QString &line : lines(answer)) {
        if (parseICCID(line, QStringLiteral("+SQNCCID: "), &_nccid))
            break;
    }
    m_process.log("ICCID: %s", _nccid.toLatin1().constData());
    sendModemInfo();
    return true;
}

bool CellModem::queryGeneralInfoDigiCatM1()
{
    QByteArray answer;
    if (!sendATCommand("ATI", 2, "OK", "ERROR", 4000, &answer))
        return false;
    // These lines are found by label, in any order. The mid() offsets skip the label, its colon
    // and one space: "Model:" has 6 characters, so the value starts at 7. A label that does not
    // appear leaves the earlier value in place.
    for (const QString &line : lines(answer)) {
        if (line.startsWith(QLatin1String("Manufacturer:"), Qt::CaseInsensitive))
            _manufacturer = line.mid(14).trimmed();
        else if (line.startsWith(QLatin1String("Model:"), Qt::CaseInsensitive))
            _model = line.mid(7).trimmed();
        else if (line.startsWith(QLatin1String("Revision:"), Qt::CaseInsensitive))
            _swver = line.mid(10).trimmed();
        else if (line.startsWith(QLatin1String("SVN:"), Qt::CaseInsensitive))
            _fwver = line.mid(5).trimmed();
    }
    m_process.log("Manufacturer/Model/SWVer/FWVer: %s/%s/%s/%s", _manufacturer.toLatin1().constData(),
                  _model.toLatin1().constData(), _swver.toLatin1().constData(),
                  _fwver.toLatin1().constData());
    if (!sendATCommand("AT+GSN", 2, "OK", "ERROR", 750, &answer))
        return false;
    // The first line that is neither empty nor the echo is the IMEI.
    for (const QString &line : lines(answer)) {
        if (!line.isEmpty() && !line.startsWith(QLatin1String("AT+GSN"))) {
            _imei = line;
            break;
        }
    }
    m_process.log("IMEI: %s", _imei.toLatin1().constData());
    if (!sendATCommand("AT+CCID", 2, "OK", "ERROR", 750, &answer))
        return false;
    for (const QString &line : lines(answer)) {
        if (parseICCID(line, QStringLiteral("+CCID: "), &_nccid))
            break;
    }
    m_process.log("ICCID: %s", _nccid.toLatin1().constData());
    sendModemInfo();
    return true;
}

bool CellModem::queryGeneralInfoBG96()
{
    QByteArray answer;
    if (!sendATCommand("ATI", 2, "OK", "ERROR", 4000, &answer))
        return false;
    QStringList l = nonEmptyLines(answer, 4);
    if (!l.isEmpty() && l.first().startsWith(QLatin1String("ATI")))
        l.removeFirst();
    _manufacturer = l.value(0);
    _model = l.value(1);
    // The third line starts with a ten-character label, "Revision: ", which is cut off. The answer
    // has no separate firmware version, so that field is emptied and keeps nothing stale.
    _swver = l.value(2).mid(10).trimmed();
    _fwver.clear();
    m_process.log("Manufacturer/Model/SWVer: %s/%s/%s", _manufacturer.toLatin1().constData(),
                  _model.toLatin1().constData(), _swver.toLatin1().constData());
    if (!sendATCommand("AT+GSN", 2, "OK", "ERROR", 750, &answer))
        return false;
    for (const QString &line : lines(answer)) {
        if (!line.isEmpty() && !line.startsWith(QLatin1String("AT+GSN"))) {
            _imei = line;
            break;
        }
    }
    m_process.log("IMEI: %s", _imei.toLatin1().constData());
    if (!sendATCommand("AT+CCID", 2, "OK", "ERROR", 750, &answer))
        return false;
    for (const QString &line : lines(answer)) {
        if (parseICCID(line, QStringLiteral("+CCID: "), &_nccid))
            break;
    }
    m_process.log("ICCID: %s", _nccid.toLatin1().constData());
    sendModemInfo();
    return true;
}

// ---------------------------------------------------------------------------------------
// Supervision

void CellModem::runSlice()
{
    // Each call does one step for the current state and returns, so the caller has to keep
    // calling. The states with a link pass data on most calls and do their slower work when their
    // time is up.
    const qint64 inState = elapsed(_stateTimer);
    switch (_state) {
    case StateInvalid:
        setState(StateInitializing);
        initialize(false);
        break;
    case StateSettingRoute:
        // PPP traffic has to flow between the checks, since pppd negotiates through this modem and
        // no route appears until it has finished. The timer is restarted by hand because the state
        // stays the same.
        if (inState > 1000) {
            _stateTimer = m_process.clock().ticks();
            checkRoutes();
        } else {
            runPPP();
        }
        break;
    case StateConnected:
        // About every 30 seconds the call is interrupted for housekeeping. The timer restarts
        // before the work, so the time the work takes is part of the next 30 seconds.
        if (inState > 30000) {
            _stateTimer = m_process.clock().ticks();
            runHousekeeping();
        } else {
            runPPP();
        }
        break;
    case StateStartingSignalMeasurementMode:
        // Tried again on each slice until the modem answers. pppd is closed only after that, when
        // its data no longer has a path.
        if (forceCommandMode(true)) {
            if (auto *ppp = static_cast<PPP_Process *>(_contextPPP))
                ppp->close();
            setState(StateSignalMeasuringMode);
        }
        break;
    // Reports on every slice, even with an unknown signal, which sendModemStatus() would hold
    // back. Registration, TAC and the other values are filled with -1 or 0, and the 200 ms wait
    // sets the pace.
    case StateSignalMeasuringMode: {
        measureSignalStrength();
        Message message;
        if (message.construct(LinkProcess::CommandModemStatus, "ccsiii", _lastRSSI, -1, 0, 0, -1, -1))
            m_process.sendMessage(message);
        processWaitingMessages(200000);
        break;
    }
    // Takes in StateError and StateInitializing alike: after 5 seconds in either, the whole
    // bring-up starts again.
    default:
        if (inState >= 5000) {
            setState(StateInitializing);
            initialize(false);
        }
        break;
    }
}

bool CellModem::runHousekeeping()
{
    if (!forceCommandMode(true))
        return false;
    if (!checkNetworkTime())
        return false;
    measureSignalStrength();
    checkNetworkStatus();
    sendModemStatus();
    QByteArray answer;
    // ATO returns to the call that was interrupted. ERROR or NO CARRIER means there is no call to
    // return to, so a new one is dialled. NO CARRIER is not an awaited text, so in that case the
    // full 5 seconds pass first.
    const bool back = sendATCommand("ATO", 2, "CONNECT", "ERROR", 5000, &answer);
    if (answer.contains("ERROR") || answer.contains("NO CARRIER")) {
        if (!connectPPP())
            return false;
    } else if (!back) {
        return false;
    }
    if (auto *ppp = static_cast<PPP_Process *>(_contextPPP))
        m_process.log("sent:%lld recv:%lld ipSent:%lld ipRecv:%lld", ppp->bytesSent(), ppp->bytesRecv(),
                      ppp->ipBytesSent(), ppp->ipBytesRecv());
    return true;
}

bool CellModem::measureSignalStrength()
{
    QByteArray answer;
    if (!sendATCommand("AT+CSQ", 2, "OK", "ERROR", 500, &answer))
        return false;
    for (const QString &line : lines(answer)) {
        int rssi = 0;
        // A reply that does not parse leaves the last reading in place. A reading of -1, for
        // unknown, is stored, and sendModemStatus() then sends nothing until a real value arrives.
        if (!parseCSQ(line, &rssi)) {
            if (line.trimmed().startsWith(QLatin1String("+CSQ: ")))
                m_process.log("RSSI: reply ignored, no signal index 0-31 or 99");
            continue;
        }
        if (rssi == -1)
            m_process.log("RSSI: unknown");
        else
            m_process.log("RSSI: %d dBm", rssi);
        _lastRSSI = rssi;
    }
    return true;
}

bool CellModem::checkNetworkStatus()
{
    QByteArray answer;
    if (!sendATCommand("AT+CEREG?", 2, "CEREG:", "ERROR", 500, &answer))
        return false;
    for (const QString &line : lines(answer)) {
        Registration r;
        if (!parseCEREG(line, &r)) {
            // A field count above zero marks a CEREG line that was recognised but malformed. Other
            // lines, such as an echo or OK, are skipped without a log entry.
            if (r.fieldCount > 0)
                m_process.log("FAILED to request network status (token count %d, line [%s]).", r.fieldCount,
                              line.toLatin1().constData());
            continue;
        }
        m_process.log("Network status: %d TAC:0x%04X CID:0x%08X", r.status, r.tac, r.cid);
        _lastNetworkStatus = r.status;
        _lastTAC = r.tac;
        _lastCID = r.cid;
    }
    return true;
}

namespace
{

// Results 0 to 5 are the kernel's clock states and index the table directly. The error number
// matters only for -1: with EPERM the name is "EPERM", and an unlisted number such as 38 gives
// "E38". Any other result is shown between question marks.
QString adjtimexResultName(int result, int error)
{
    static const char *const names[] = {"OK", "INS", "DEL", "OOP", "WAIT", "ERROR"};
    if (result >= 0 && result <= 5)
        return QLatin1String(names[result]);
    if (result == -1) {
        if (error == EFAULT)
            return QStringLiteral("EFAULT");
        if (error == EINVAL)
            return QStringLiteral("EINVAL");
        if (error == EPERM)
            return QStringLiteral("EPERM");
        return QStringLiteral("E%1").arg(error);
    }
    return QStringLiteral("?%1?").arg(result);
}

} // namespace

bool CellModem::checkNetworkTime()
{
    QByteArray answer;
    if (!sendATCommand("AT+CCLK?", 2, "OK", "ERROR", 1000, &answer))
        return false;
    for (const QString &line : lines(answer)) {
        if (!line.startsWith(QLatin1String("+CCLK: ")))
            continue;
        QDateTime network;
        if (!parseCCLK(line, &network)) {
            m_process.log("Network time [%s] does not check out; skipped.", line.toLatin1().constData());
            continue;
        }
        const QDateTime system = m_process.clock().now().toUTC();
        // Positive when the network is ahead: 12:00:00 here against 12:00:05 there gives 5.
        const qint64 offset = system.secsTo(network);
        const QString text = network.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
        // The clock is set only when the unit's year is plainly an unset one and the network's
        // year is believable. In all other cases the difference is just logged, so a running clock
        // is not made to jump.
        if (system.date().year() <= 2009 && network.date().year() >= 2018) {
            m_process.log("CLOCK IS NOT SET! Setting time to %s", text.toLatin1().constData());
            SystemActions::RunOptions options;
            options.output = SystemActions::Stream::Discard;
            options.errors = SystemActions::Stream::Discard;
            options.timeoutMs = 10000;
            options.inheritEnvironment = false;
            // date reads its text in the zone given by TZ, so the zone is fixed to UTC and the
            // unit's local zone cannot shift the time.
            options.environment = QStringList{QStringLiteral("TZ=UTC")};
            const auto date = SystemActions::run(QStringLiteral("date"), {text}, options);
            // The hardware clock is written only after date has succeeded; otherwise the unset
            // time would be stored in it.
            if (date.succeeded())
                SystemActions::run(QStringLiteral("hwclock"), {QStringLiteral("-w")}, options);
            else
                m_process.log("date could not set the clock (%s)", date.errorText.toLatin1().constData());
        } else {
            struct timex request;
            // With all fields zero, modes is 0, and adjtimex() only reads the kernel's clock
            // values.
            memset(&request, 0, sizeof request);
            const int result = ::adjtimex(&request);
            // Copied at once, because the log calls that follow may change errno.
            const int error = errno;
            if (m_process.debugMode()) {
                // The order follows the kernel's status bits from 0x0001 up to 0x8000, so the bit
                // number is the index. A status of 0x0041 has bits 0 and 6 set and prints STA_PLL
                // STA_UNSYNC.
                static const char *const bits[] = {
                    " STA_PLL",       " STA_PPSFREQ",   " STA_PPSTIME",   " STA_FLL",
                    " STA_INS",       " STA_DEL",       " STA_UNSYNC",    " STA_FREQHOLD",
                    " STA_PPSSIGNAL", " STA_PPSJITTER", " STA_PPSWANDER", " STA_PPSERROR",
                    " STA_CLOCKERR",  " STA_NANO",      " STA_MODE",      " STA_CLK"};
                QString status;
                for (int bit = 0; bit < 16; ++bit)
                    if (request.status & (1 << bit))
                        status += QLatin1String(bits[bit]);
                if (status.isEmpty())
                    status = QStringLiteral(" 0");
                m_process.log("adjtimex() returned: status%s freq %ld tick %ld maxerror %ld esterror %ld",
                              status.toLatin1().constData(), long(request.freq), long(request.tick),
                              long(request.maxerror), long(request.esterror));
            }
            // The kernel gives the frequency in parts per million with 16 fraction bits, hence the
            // division: 98304 is shown as 1.500 ppm.
            m_process.log("Network time is %s, offset %llds (drift %0.3fppm adj%s)",
                          text.toLatin1().constData(), static_cast<long long>(offset),
                          double(request.freq) / 65536.0,
                          adjtimexResultName(result, error).toLatin1().constData());
        }
    }
    return true;
}

bool CellModem::queryNetworkInfo()
{
    if (_modemType == TypeDigiCatM1_ATT || _modemType == TypeBG96_ATT)
        return queryNetworkInfoATT();
    return queryNetworkInfoVerizon();
}

bool CellModem::queryNetworkInfoVerizon()
{
    QByteArray answer;
    if (!sendATCommand("AT+CNUM", 2, "OK", "ERROR", 750, &answer))
        return false;
    for (const QString &line : lines(answer)) {
        if (parseCNUM(line, &_phone))
            m_process.log("Phone number: %s", _phone.toLatin1().constData());
    }
    if (!sendATCommand("AT+CIMI", 2, "OK", "ERROR", 750, &answer))
        return false;
    for (const QString &line : lines(answer)) {
        if (!line.isEmpty() && !line.startsWith(QLatin1String("AT+CIMI"))) {
            _imsi = line;
            m_process.log("IMSI: %s", _imsi.toLatin1().constData());
            break;
        }
    }
    // Remembered so that the modem info is sent again only when the address has changed.
    const QString before = _ip;
    if (!sendATCommand("AT+CGPADDR", 2, "OK", "ERROR", 750, &answer))
        return false;
    for (const QString &line : lines(answer)) {
        if (parseCGPADDR(line, 3, &_ip))
            m_process.log("IP address: %s", _ip.toLatin1().constData());
    }
    if (_ip != before)
        sendModemInfo();
    return true;
}

bool CellModem::queryNetworkInfoATT()
{
    // No number is asked for on these types, so a fixed text stands in its place.
    _phone = QStringLiteral("N/A");
    QByteArray answer;
    if (!sendATCommand("AT+CIMI", 2, "OK", "ERROR", 750, &answer))
        return false;
    for (const QString &line : lines(answer)) {
        if (!line.isEmpty() && !line.startsWith(QLatin1String("AT+CIMI"))) {
            _imsi = line;
            m_process.log("IMSI: %s", _imsi.toLatin1().constData());
            break;
        }
    }
    const QString before = _ip;
    if (!sendATCommand("AT+CGPADDR", 2, "OK", "ERROR", 750, &answer))
        return false;
    for (const QString &line : lines(answer)) {
        if (parseCGPADDR(line, 1, &_ip))
            m_process.log("IP address: %s", _ip.toLatin1().constData());
    }
    if (_ip != before)
        sendModemInfo();
    return true;
}

bool CellModem::resetAPN(bool networkDetach)
{
    if (_modemType == TypeDigiCatM1_ATT || _modemType == TypeBG96_ATT)
        return resetAPN_ATT(networkDetach);
    return resetAPN_Verizon(networkDetach);
}

bool CellModem::resetAPN_Verizon(bool networkDetach)
{
    // Each step runs only if the one before it succeeded, so no attach is sent after a refused
    // detach, and the registration is polled only once the attach is accepted.
    if (networkDetach)
        return sendATCommand("AT+CGATT=0", 3, "OK", "ERROR", 10000) &&
               sendATCommand("AT+CGATT=1", 3, "OK", "ERROR", 60000) && waitForAttached();
    return sendATCommand("AT+CGACT=0,3", 3, "OK", "ERROR", 5000) &&
           sendATCommand("AT+CGACT=1,3", 3, "OK", "ERROR", 10000);
}

bool CellModem::resetAPN_ATT(bool networkDetach)
{
    if (networkDetach)
        return sendATCommand("AT+CGATT=0", 3, "OK", "ERROR", 10000) &&
               sendATCommand("AT+CGATT=1", 3, "OK", "ERROR", 181000) && waitForAttached();
    return sendATCommand("AT+CGACT=1,0", 3, "OK", "ERROR", 5000) &&
           sendATCommand("AT+CGACT=1,1", 3, "OK", "ERROR", 10000);
}

void CellModem::sendModemStatus()
{
    // The counters are taken over even when no message follows. Without a PPP_Process the last
    // known values are kept.
    if (auto *ppp = static_cast<PPP_Process *>(_contextPPP)) {
        _modemTXBytes = ppp->bytesSent();
        _modemRXBytes = ppp->bytesRecv();
    }
    if (_lastRSSI == -1)
        return;
    // The counters travel modulo 2^31.
    const qint32 tx = qint32(_modemTXBytes & 0x7FFFFFFF);
    const qint32 rx = qint32(_modemRXBytes & 0x7FFFFFFF);
    Message message;
    // TAC and cell ID are unsigned but travel in signed fields with the same bits: a TAC of 0xFFFE
    // is sent as -2, and the receiver has to read it as unsigned again.
    if (message.construct(LinkProcess::CommandModemStatus, "ccsiii", _lastRSSI, _lastNetworkStatus,
                          qint16(quint16(_lastTAC)), qint32(quint32(_lastCID)), tx, rx))
        m_process.sendMessage(message);
}

void CellModem::setMeasureSignalStrengthMode(bool on)
{
    // Switching off does not resume the old call. StateInitializing leads to a complete bring-up
    // after 5 seconds.
    setState(on ? StateStartingSignalMeasurementMode : StateInitializing);
}

void CellModem::handleRelaunch()
{
    setState(StateError);
    m_process.handlePPPRelaunch();
}

bool CellModem::shutdown()
{
    // The module is asked to shut down before its power is cut, and that takes command mode. If
    // the modem cannot be brought there, the power is left on and false is returned.
    if (!forceCommandMode(false))
        return false;
    m_process.log("Modem shutting down...");
    // The answers are not checked, so the power is cut even if the module refuses the command. Two
    // of the branches allow 2 more seconds after it.
    switch (_modemType) {
    case TypeDigiCatM1_ATT:
        sendATCommand("AT+CPWROFF", 2, "OK", "ERROR", 15000);
        sleepMs(2000);
        break;
    case TypeBG96_ATT:
    case TypeBG96_Verizon:
        sendATCommand("AT+QPOWD", 2, "OK", "ERROR", 15000);
        sleepMs(2000);
        break;
    default:
        sendATCommand("AT+SQNSSHDN", 2, "+SQNSSHDN", "ERROR", 15000);
        break;
    }
    m_process.log("Modem shutdown complete.  Powering off...");
    powerOff();
    m_process.log("Modem powered off.");
    return true;
}

// ---------------------------------------------------------------------------------------
// PPP link

bool CellModem::dial(const char *command, const char *success)
{
    // Up to five rounds, each sending the command at most twice. After a refusal the connection is
    // reset before the next round: the first time only at context level, from the second refusal
    // on with a full network detach. A round that ends in silence is just repeated.
    int resets = 0;
    for (int attempt = 0; attempt < 5; ++attempt) {
        QByteArray answer;
        if (sendATCommand(command, 1, success, "ERROR", 5000, &answer))
            return true;
        if (answer.contains("ERROR") || answer.contains("NO CARRIER")) {
            resetAPN(resets > 0);
            ++resets;
        }
    }
    return false;
}

bool CellModem::connectPPP()
{
    if (_modemType == TypeSVZM20_Verizon)
        return connectPPP_SVZM20();
    // Every type except SVZM20 dials this way, the Digi one included.
    return connectPPP_BG96();
}

bool CellModem::connectPPP_SVZM20()
{
    return dial("AT+CGDATA=\"ppp\",3,1", "CONNECT");
}

bool CellModem::connectPPP_BG96()
{
    if (!sendATCommand("AT&S0", 10, "OK", "ERROR", 10000))
        return false;
    // The awaited text includes the speed, so a CONNECT with another number is not taken as
    // success.
    return dial("ATD*99***1#", "CONNECT 150000000");
}

bool CellModem::waitForAttached()
{
    const qint64 start = m_process.clock().ticks();
    for (;;) {
        QByteArray answer;
        if (!sendATCommand("AT+CEREG?", 10, "OK", "ERROR", 10000, &answer))
            return false;
        bool attached = false;
        for (const QString &line : lines(answer)) {
            const int state = ceregState(line);
            if (!line.startsWith(QLatin1String("+CEREG: ")))
                continue;
            // Each report counts as searching until its state proves otherwise: 1 is registered at
            // home, 5 is registered while roaming, and both end the wait.
            _lastNetworkStatus = NS_Searching;
            if (state == 1) {
                m_process.log("Attached to home network");
                _lastNetworkStatus = NS_Registered;
                attached = true;
            } else if (state == 5) {
                m_process.log("Attached to roaming network");
                _lastNetworkStatus = NS_Registered | NS_Roaming;
                attached = true;
            }
            if (attached)
                break;
        }
        if (attached) {
            // The new registration is reported at once instead of with the next housekeeping.
            sendModemStatus();
            return true;
        }
        // The limit is tested between queries, so the call can run over it by one exchange of up
        // to 10 seconds.
        if (elapsed(start) > AttachLimitMs) {
            m_process.log("Not attached after %d s; giving up.", AttachLimitMs / 1000);
            return false;
        }
        // Each query is its own exchange; a short pause keeps the modem from being flooded.
        processWaitingMessages(100000);
    }
}

void CellModem::runPPP()
{
    char buffer[ReadChunk + 1];
    // Data held back by forceCommandMode() is older than anything still to be read, so it goes to
    // pppd first; the other way round the PPP stream would be out of order. It leaves in pieces of
    // at most ReadChunk bytes.
    while (!_interruptedReadData.isEmpty()) {
        const int n = int(std::min<qsizetype>(ReadChunk, _interruptedReadData.size()));
        if (_sendPPP)
            _sendPPP(_contextPPP, _interruptedReadData.constData(), n);
        _interruptedReadData.remove(0, n);
    }
    while (!_interruptedWriteData.isEmpty()) {
        const int n = int(std::min<qsizetype>(ReadChunk, _interruptedWriteData.size()));
        if (_send)
            _send(_context, _interruptedWriteData.constData(), n);
        _interruptedWriteData.remove(0, n);
    }
    // At most one chunk moves in each direction per call, with waits of 1 ms, so a busy link in
    // one direction cannot hold up the other or the state machine.
    int n = _recvPPP ? _recvPPP(_contextPPP, buffer, ReadChunk, 1) : 0;
    if (n > 0 && _send) {
        _send(_context, buffer, n);
        // Payload counts as sending too: the silence that forceCommandMode() needs is measured
        // from here.
        _lastSendTimer = m_process.clock().ticks();
    }
    n = _recv ? _recv(_context, buffer, ReadChunk, 1) : 0;
    if (n > 0 && _sendPPP)
        _sendPPP(_contextPPP, buffer, n);
}

void CellModem::checkRoutes()
{
    QFile file(UnitPaths::procPath(QStringLiteral("/proc/net/route")));
    if (!file.open(QIODevice::ReadOnly)) {
        m_process.log("Failed to open route file!");
        return;
    }
    m_process.log("Checking routing table for our ppp connection...");
    const QByteArray table = file.read(1024 * 1024);
    file.close();
    const QString server = lookupCloudServerIP(_imei, _nccid);
    const RouteCheck check = checkRouteTable(table, server);
    if (server.isEmpty()) {
        // Without a cloud server, pppd's route to its peer is the whole link.
        if (!check.gateway.isEmpty())
            setState(StateConnected);
        return;
    }
    // The setting becomes part of a command line below, so only a plain dotted address gets
    // through. With anything else the state stays StateSettingRoute and the message comes back
    // with each check.
    if (!isDottedIPv4(server)) {
        m_process.log("The cloud-server setting is not an IPv4 address; no route is made.");
        return;
    }
    if (check.routeExists) {
        setState(StateConnected);
        return;
    }
    // No gateway yet means that pppd's link is not up; the next check, a second later, looks
    // again.
    if (check.gateway.isEmpty())
        return;
    m_process.log("Creating route to cloud server (%s) via gateway %s", server.toLatin1().constData(),
                  check.gateway.toLatin1().constData());
    const int status =
        m_process.systemCall(QStringLiteral("/sbin/route add %1 gw %2").arg(server, check.gateway));
    if (status != 0) {
        m_process.log("route exited with %d; trying again.", status);
        return;
    }
    // Connected only once the table shows the route.
    QFile again(UnitPaths::procPath(QStringLiteral("/proc/net/route")));
    if (again.open(QIODevice::ReadOnly) && checkRouteTable(again.read(1024 * 1024), server).routeExists)
        setState(StateConnected);
    else
        m_process.log("The route to the cloud server is not in the table yet.");
}

bool CellModem::relaunchPPP()
{
    auto *ppp = static_cast<PPP_Process *>(_contextPPP);
    // Without a PPP context there is nothing to start and the result is false. Otherwise the
    // running session is closed before the new launch, whose result is passed on.
    if (!ppp)
        return false;
    ppp->close();
    return ppp->launch();
}
