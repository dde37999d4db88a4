// voltsampler: requests, answers, the scale-factor check and command 110.
#include "VoltSampler.h"

#include "SerialLog.h"

#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <termios.h>
#include <unistd.h>

namespace
{

// Each attempt is one request and one answer. With both counters starting at 0, a module that
// never answers is asked 30 times in each of 3 rounds, 90 times in all, before the check gives up.
constexpr int AttemptsPerStep = 30;
constexpr int CheckRounds = 3;
// dghRequest cuts longer commands to this length, and send_request uses the same limit for its log
// line and its pause, so all three agree.
constexpr int CommandLimit = 60;
// A reading answer: "*", address, "RB", nine value characters, checksum, carriage return.
constexpr int ReadingAnswerBytes = 16;
// The longest answer to one request: the readings of four modules.
constexpr int LongestAnswerBytes = 4 * ReadingAnswerBytes;
// One empty read's pause.
constexpr int EmptyReadPauseMs = 50;
// Bits of one character on the line: start, eight data, parity or a second stop, stop.
constexpr int BitsPerCharacter = 11;

// Serves the base class at construction and also gives answerDeadlineMs its fallback speed.
SerialUnitProcess::Features voltSamplerFeatures()
{
    SerialUnitProcess::Features features;
    features.baudRate = 300;
    features.parity = 0;
    features.stopBits = 1;
    features.settingsCommands = false;
    features.rs485Letter = false;
    return features;
}

} // namespace

// Adds the bytes modulo 256 and writes the sum as two upper-case hex digits. "*1RB" is 42 + 49 +
// 82 + 66 = 239, so "EF"; a sum of 10 is padded to "0A". Callers upper-case the received digits
// before comparing.
QByteArray dghChecksum(const QByteArray &bytes)
{
    quint8 sum = 0;
    for (char c : bytes)
        sum = quint8(sum + quint8(c));
    return QByteArray::number(sum, 16).rightJustified(2, '0').toUpper();
}

// Offset 0 is address '1', so offset 0 with "RB" becomes "#1RB" and a carriage return. Requests
// carry no checksum, unlike the answers.
QByteArray dghRequest(int addressOffset, const QByteArray &command)
{
    QByteArray frame("#");
    frame.append(char('1' + addressOffset));
    frame.append(command.left(CommandLimit));
    frame.append('\r');
    return frame;
}

VoltSampler::VoltSampler(Clock &clock)
    : SerialUnitProcess(ProcessProfile::forProgram(QStringLiteral("voltsampler")), voltSamplerFeatures(),
                        clock)
{
}

bool VoltSampler::parseArgument(char letter, const QString &value)
{
    // Only the port and the descriptor to close count; the rest of scada's letters are ignored.
    if (letter == 'd' || letter == 'C')
        return SerialUnitProcess::parseArgument(letter, value);
    return true;
}

// Writes the frame, waits until it has left the port and then pauses before the caller reads. The
// address kept in m_address is what parse_response uses to number the channels, so an answer must
// be parsed before a request goes to another module.
void VoltSampler::send_request(int addressOffset, const QByteArray &command)
{
    m_address = addressOffset;
    const QByteArray frame = dghRequest(addressOffset, command);
    const int fd = port().fd();
    sched_yield();
    int written = 0;
    // A write may take only part of the frame, so the loop goes on from the first unsent byte. An
    // interrupting signal is no failure and the write is repeated.
    while (written < frame.size()) {
        const ssize_t count = ::write(fd, frame.constData() + written, size_t(frame.size() - written));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        written += int(count);
    }
    // Waits for the output queue to empty, so that the pause below starts after the last character
    // and not while the frame is still queued.
    tcdrain(fd);
    portLog(LogTypeWrite, LogProtocolDGH_5251_Master, frame.constData(), int(frame.size()));
    log("Sending request %s to address '%c'", command.left(CommandLimit).constData(),
        char('1' + addressOffset));
    // The pause grows with the command: "RB" gives 2 * 3333 + 28332 = 34998 microseconds, and the
    // limit of 60 characters gives 228312.
    usleep(useconds_t(qMin(int(command.size()), CommandLimit) * 3333 + 28332));
}

// Adding baud - 1 rounds the line time up: at 300 baud, 64 characters of 11 bits take 704000 /
// 300, so 2347 ms. A retry limit of 4 adds 2 * 5 * 50 = 500, which makes 2847. The fallback speed
// also prevents a division by zero.
qint64 VoltSampler::answerDeadlineMs(int retryLimit)
{
    // The silence before the answer and after it, and the line time of the longest answer.
    const qint64 baud =
        port().currentBaudRate() > 0 ? port().currentBaudRate() : voltSamplerFeatures().baudRate;
    return 2 * qint64(retryLimit + 1) * EmptyReadPauseMs +
           (qint64(LongestAnswerBytes) * BitsPerCharacter * 1000 + baud - 1) / baud;
}

// Collects bytes until the line has been silent for retryLimit + 1 reads in a row; a carriage
// return does not end the answer, because several modules may answer one request. With a limit of
// 4, the fifth empty read ends it after four pauses, about 200 ms. An empty result means that
// nothing was stored.
QByteArray VoltSampler::read_response(int retryLimit)
{
    QByteArray stored;
    int empty = 0;
    const int fd = port().fd();
    // One deadline per answer: a module that never falls silent must not hold the loop.
    const qint64 deadlineMs = answerDeadlineMs(retryLimit);
    const qint64 started = clock().ticks();
    while (empty <= retryLimit) {
        if (clock().ticks() - started > deadlineMs) {
            log("read_response no answer end within %d ms", int(deadlineMs));
            break;
        }
        char byte = 0;
        const ssize_t count = ::read(fd, &byte, 1);
        if (count == 1) {
            empty = 0;
            // Zero bytes before the first stored character are dropped, though they still restart
            // the silence count. Later ones are kept.
            if (stored.isEmpty() && byte == 0)
                continue;
            // Once the buffer limit is reached, further bytes are read and thrown away, so they do
            // not stay in the port for the next answer.
            if (stored.size() < ResponseBytes)
                stored.append(byte);
            continue;
        }
        // Both "no data" and a read error count as an empty read, so a failing port ends the loop
        // as silence does.
        ++empty;
        if (empty > retryLimit)
            break;
        usleep(useconds_t(EmptyReadPauseMs) * 1000);
    }
    if (!stored.isEmpty()) {
        log("Received: [%s]", stored.toHex().toUpper().constData());
        portLog(LogTypeRead, LogProtocolDGH_5251_Slave, stored.constData(), int(stored.size()));
    }
    return stored;
}

// Walks through the 16-byte answers one after another, looking for the next "*" each time so that
// stray bytes between them are passed over. A short, unknown or damaged answer stops the walk, but
// the channels already stored stay in the result.
DGHReadings VoltSampler::parse_response(const QByteArray &answer)
{
    DGHReadings readings;
    int position = 0;
    while (position < answer.size()) {
        position = int(answer.indexOf('*', position));
        if (position < 0)
            break;
        const QByteArray rest = answer.mid(position);
        // Channels count from the requested address: with m_address 0, the character '3' gives 51
        // - 49 = 2. Addresses outside the four channels fall below 0 or above 3 and are skipped,
        // which keeps the array index in range.
        const int channel = int(quint8(rest.size() > 1 ? rest.at(1) : 0)) - ('1' + m_address);
        QByteArray status;
        if (rest.size() < ReadingAnswerBytes) {
            log("Received: [%s] %s", rest.trimmed().constData(), "RESPONSE TOO SHORT");
            break;
        }
        if (channel < 0 || channel > 3) {
            // Another module on the line: not one of our four channels.
            log("Received: [%s] %s", rest.left(ReadingAnswerBytes).trimmed().constData(),
                "ADDRESS NOT OURS, IGNORED");
            position += ReadingAnswerBytes;
            continue;
        }
        if (rest.mid(2, 2).toUpper() != "RB") {
            log("Received: [%s] %s", rest.left(ReadingAnswerBytes).trimmed().constData(),
                "UNRECOGNIZED RESPONSE");
            break;
        }
        // The checksum covers the "*", the address, "RB" and the nine value characters, 1 + 1 + 2
        // + 9 = 13 bytes. Its two digits follow at positions 13 and 14.
        const QByteArray computed = dghChecksum(rest.left(13));
        const QByteArray received = rest.mid(13, 2).toUpper();
        if (computed != received) {
            log("Received: [%s] BAD CHECKSUM %s (calc'd %s)",
                rest.left(ReadingAnswerBytes).trimmed().constData(), received.constData(),
                computed.constData());
            break;
        }
        QByteArray valueText = rest.mid(4, 9);
        // This exact text is taken as a reading of zero, so it counts as a valid number and not as
        // -99.99999.
        if (valueText == "-99999.99")
            valueText = "+00000.00";
        bool number = false;
        const double value = valueText.toDouble(&number);
        if (number) {
            // The text is divided by 1000 before it is stored: "+12345.67" becomes 12.34567, which
            // the log shows rounded to 12.3457.
            readings.milliamperes[channel] = value / 1000.0;
            status = QStringLiteral("OK (ch%1, value = %2)")
                         .arg(channel)
                         .arg(value / 1000.0, 0, 'g', 6)
                         .toLatin1();
        } else {
            readings.milliamperes[channel] = 0.0;
            status = "BAD NUMBER";
        }
        // Each parsed reading overwrites ok, so after several the last one decides.
        readings.ok = number;
        log("Received: [%s] %s", rest.left(ReadingAnswerBytes).trimmed().constData(), status.constData());
        position += ReadingAnswerBytes;
    }
    return readings;
}

// Checks a single answer and hands back what lies between the address and the checksum. From
// "*1WEF7" and a carriage return, end is 6, the checksum "F7" matches the first four characters
// and the text is "WE". The address is not compared, and *text is written only on success.
bool VoltSampler::parse_line(const QByteArray &answer, QByteArray *text)
{
    if (answer.isEmpty())
        return false;
    const int start = int(answer.indexOf('*'));
    const QByteArray rest = start < 0 ? QByteArray() : answer.mid(start);
    if (rest.size() <= 2) {
        log("Receive RESPONSE TOO SHORT");
        return false;
    }
    int end = int(rest.indexOf('\r', 1));
    if (end < 0)
        end = int(rest.size());
    // Four characters are the least that hold the "*", the address and two checksum digits. Below
    // that, end - 4 would be negative, and mid takes a negative length as "to the end".
    if (end < 4) {
        log("Receive RESPONSE TOO SHORT");
        return false;
    }
    const QByteArray received = rest.mid(end - 2, 2).toUpper();
    const QByteArray computed = dghChecksum(rest.left(end - 2));
    if (received != computed) {
        log("Receive %s", QStringLiteral("BAD CHECKSUM %1 (calc'd %2)")
                              .arg(QString::fromLatin1(received), QString::fromLatin1(computed))
                              .toLatin1()
                              .constData());
        return false;
    }
    const QByteArray body = rest.mid(2, end - 4);
    log("Received: \"%s\"", body.constData());
    if (text)
        *text = body;
    return true;
}

// Does one request and answer per call and keeps its place in m_check, m_attempt and m_round. The
// path is read, write enable, write factor and read again, until the factor is in range or the
// rounds run out.
void VoltSampler::checkScaleFactorStep()
{
    QByteArray text;
    switch (m_check) {
    case CheckRead: {
        usleep(10000);
        send_request(m_address, "RMX");
        usleep(10000);
        const QByteArray answer = read_response();
        bool number = false;
        double factor = 0.0;
        // The answer must repeat the command, so that a late answer to another request is not
        // taken for a factor. "RMX+25000.00" leaves "+25000.00" after the first three characters.
        if (!answer.isEmpty() && parse_line(answer, &text) && text.startsWith("RMX"))
            factor = text.mid(3).trimmed().toDouble(&number);
        if (number && factor >= 24990.0 && factor <= 25010.0) {
            log("Max scale factor is good (%0.2f)", factor);
            m_check = CheckDone;
            return;
        }
        // A readable factor out of range leads to the write steps at once. The attempts start over
        // for the next step, while the rounds carry on.
        if (number) {
            log("Max scale factor must be fixed... currently %0.2f, needs to be 25000.00", factor);
            m_check = CheckWriteEnable;
            m_attempt = 0;
            return;
        }
        if (++m_attempt >= AttemptsPerStep) {
            m_attempt = 0;
            if (++m_round >= CheckRounds) {
                // Reading goes on: a module that answers later is read all the same.
                log("Max scale factor not confirmed after %d rounds, reading on", CheckRounds);
                m_check = CheckGaveUp;
            }
        }
        return;
    }
    case CheckWriteEnable: {
        usleep(10000);
        send_request(m_address, "WE");
        usleep(10000);
        const QByteArray answer = read_response();
        const bool done = !answer.isEmpty() && parse_line(answer, &text) && text.startsWith("WE");
        if (done)
            log("Write enable successful");
        // After 30 tries without a confirmation the check moves on to the write all the same, so
        // this step cannot hold it up for good.
        if (done || ++m_attempt >= AttemptsPerStep) {
            m_check = CheckWriteFactor;
            m_attempt = 0;
        }
        return;
    }
    case CheckWriteFactor: {
        usleep(10000);
        send_request(m_address, "WMX+25000.00");
        usleep(10000);
        const QByteArray answer = read_response();
        const bool done = !answer.isEmpty() && parse_line(answer, &text) && text.startsWith("WMX");
        if (done)
            log("Write max scaling successful (%s)", text.constData());
        if (done || ++m_attempt >= AttemptsPerStep) {
            // The written factor is read back by the next round of the check.
            m_attempt = 0;
            // Every pass through the write costs a round, which stops a module that keeps its old
            // factor from being rewritten for ever. The third round ends the check without another
            // read.
            if (++m_round >= CheckRounds) {
                log("Max scale factor not confirmed after %d rounds, reading on", CheckRounds);
                m_check = CheckGaveUp;
            } else {
                m_check = CheckRead;
            }
        }
        return;
    }
    case CheckDone:
    case CheckGaveUp:
        return;
    }
}

// Answers with the same command in one of two forms: "cc" with a 0 when there is no usable
// reading, "cB" with the values otherwise. A request in the wrong format is only logged and gets
// no reply.
void VoltSampler::readInputs(Message &request)
{
    bool ok = false;
    const int offset = request.parameterAsInt8(0, &ok);
    if (!ok || qstrcmp(request.formatString(), "c") != 0) {
        log("processMessage DGH_D5251_READ_INPUTS : BAD FORMAT \"%s\"", request.formatString());
        return;
    }
    send_request(offset, "RB");
    const QByteArray answer = read_response();
    DGHReadings readings;
    if (!answer.isEmpty())
        readings = parse_response(answer);
    Message reply;
    if (answer.isEmpty() || !readings.ok) {
        reply.construct(DGH_D5251_READ_INPUTS, "cc", offset, 0);
    } else {
        // Four doubles of 8 bytes each, little-endian on any host, so channel 2 fills bytes 16 to
        // 23.
        unsigned char block[32];
        for (int channel = 0; channel < 4; ++channel)
            qToLittleEndian<double>(readings.milliamperes[channel], block + channel * 8);
        reply.construct(DGH_D5251_READ_INPUTS, "cB", offset, Message::Blob{block, 32});
    }
    sendMessage(reply);
}

bool VoltSampler::processMessage(Message &message)
{
    if (message.command() == DGH_D5251_READ_INPUTS) {
        readInputs(message);
        return true;
    }
    return SerialUnitProcess::processMessage(message);
}

// Takes one step of the check per call, and none once it has reached either final state.
void VoltSampler::runOwnWork()
{
    if (m_check != CheckDone && m_check != CheckGaveUp)
        checkScaleFactorStep();
}
