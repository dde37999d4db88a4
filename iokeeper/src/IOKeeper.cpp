// iokeeper's work: device reads into per-slot buffers, sequence-numbered records under
// the acknowledgement window, gauge commands with their marker and register writes.
#include "IOKeeper.h"
#include "IOKeeperProtocol.h"

#include "LogSink.h"
#include "SCircularBuffer.h"
#include "UnitPaths.h"

#include "PubSubInterface.h"

#include "carddev.h"
#include "carddev_protocol.h"

#include <QFileInfo>
#include <QThread>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/select.h>

namespace
{

// Buffer lines go to the process's debug label.
class KeeperLogSink : public LogSink
{
public:
    explicit KeeperLogSink(IOKeeper &keeper) : m_keeper(keeper) {}
    void log(const QString &label, const QString &text) override
    {
        // The label and text are passed as arguments and not as the format, so a percent sign in a
        // buffer's message is printed as it is.
        m_keeper.log("%s: %s", label.toLatin1().constData(), text.toLatin1().constData());
    }

private:
    // A plain reference: the keeper owns the sink through m_bufferLog, so the sink must not be
    // used after the keeper is gone.
    IOKeeper &m_keeper;
};

ProcessProfile keeperProfile()
{
    return ProcessProfile::forProgram(QStringLiteral("iokeeper"));
}

} // namespace

IOKeeper::IOKeeper(Clock &clock) : UnitProcess(keeperProfile(), clock) {}

IOKeeper::~IOKeeper()
{
    // Repeating the clean-up does no harm, because closed handles are set to -1 and then skipped.
    cleanUp();
}

// Resets the counters and slots before any device is opened. The old slot data, with its buffers,
// goes before the log sink is replaced, because the buffers are created with a reference to that
// sink.
void IOKeeper::prepare()
{
    for (int slot = 0; slot < SlotCount; ++slot) {
        m_samplesWaitingForAck[slot] = 0;
        m_trSamplesWaitingForAck[slot] = 0;
        m_waitingForAcksLoops[slot] = 0;
        m_trWaitingForAcksLoops[slot] = 0;
        m_slots[slot] = SlotData();
    }
    m_bufferLog.reset(new KeeperLogSink(*this));
}

bool IOKeeper::parseArgument(char letter, const QString &value)
{
    // The slots to serve are bare decimal numbers 1..7; others are ignored.
    bool ok = false;
    // Letter and value are joined back into one number: '3' with an empty value is slot 3, while
    // '1' with "2" is 12, which counts as recognised but is not added. Text that is not a number
    // returns false.
    const int slot = (QString(QLatin1Char(letter)) + value).toInt(&ok);
    if (!ok)
        return false;
    if (slot >= 1 && slot <= 7 && !m_requestedSlots.contains(slot))
        m_requestedSlots.append(slot);
    return true;
}

// Opens one device of a slot unless its handle is already open, so a caller can repeat the call
// for all three and only the missing ones are tried again.
void IOKeeper::openDevice(int slot, int &fd, const char *kind)
{
    if (fd >= 0)
        return;
    const QString folder = QFileInfo::exists(UnitPaths::machinePath(QStringLiteral("/dev/scada_ctl")))
                               ? QStringLiteral("dev")
                               : QStringLiteral("root");
    // The slot number becomes a letter: 96 + 1 is 'a' and 96 + 7 is 'g', so slot 1's io device is
    // scada_io_a in the chosen folder.
    const QString unitPath = QStringLiteral("/%1/scada_%2_%3")
                                 .arg(folder, QLatin1String(kind), QString(QLatin1Char(char(96 + slot))));
    fd = carddev_open(UnitPaths::machinePath(unitPath).toLocal8Bit().constData(), O_RDWR);
    log("listening to %s on handle %d", unitPath.toLatin1().constData(), fd);
}

// Tries up to five times, a second apart, to get all three handles. Only io and ctl are required
// in the end: without tr the slot still opens, and its transition buffer simply stays empty.
bool IOKeeper::openSlot(int slot)
{
    SlotData &data = m_slots[slot];
    auto openOne = [&](int &fd, const char *kind) { openDevice(slot, fd, kind); };
    for (int attempt = 0; attempt < 5; ++attempt) {
        openOne(data.fileIO, "io");
        openOne(data.fileTR, "tr");
        openOne(data.fileControl, "ctl");
        if (data.fileIO >= 0 && data.fileTR >= 0 && data.fileControl >= 0)
            break;
        // Without this file a missing tr device is not worth waiting for, so the retries stop as
        // soon as io and ctl are open.
        if (data.fileIO >= 0 && data.fileControl >= 0 &&
            !QFileInfo::exists(UnitPaths::machinePath(QStringLiteral("/sys/fsl_otp/HW_OCOTP_CUST0")))) {
            log("Old kernel detected, ignoring TR mode...");
            break;
        }
        log("failed to open a handle, retry in 1 second...");
        // No pause after the last attempt, so a failing slot costs about four seconds and not
        // five.
        if (attempt < 4)
            QThread::sleep(1);
    }
    data.sampleBuffer.reset(new SCircularBuffer(BufferBytes, true, 4, *m_bufferLog));
    data.trSampleBuffer.reset(new SCircularBuffer(BufferBytes, true, 4, *m_bufferLog));
    if (data.fileIO < 0 || data.fileControl < 0) {
        log("failed to open a handle, so we need to restart.");
        return false;
    }
    return true;
}

bool IOKeeper::openDevices()
{
    // The first slot that fails ends the loop; the slots after it are not opened.
    for (int slot : std::as_const(m_requestedSlots)) {
        if (!openSlot(slot)) {
            // Ends without entering the loop, exit code 0; scada starts it again later.
            requestQuit();
            return true;
        }
    }
    return true;
}

// Closes all three handles of the slot even if only one reported the end, so they are reopened
// together. The buffers and the sequence number are kept: samples already read wait until io is
// open again and then go out with continuous numbering.
void IOKeeper::deviceHungUp(int slot, const char *kind)
{
    SlotData &data = m_slots[slot];
    log("slot %d %s device reports end of file, reopening the slot's devices", slot, kind);
    for (int *fd : {&data.fileIO, &data.fileTR, &data.fileControl}) {
        if (*fd >= 0)
            carddev_close(*fd);
        *fd = -1;
    }
    data.reopening = true;
    // Zero means no attempt yet, so the next call of reopenHungUpSlots tries at once instead of
    // waiting a second.
    data.lastReopenAttempt = 0;
}

void IOKeeper::reopenHungUpSlots()
{
    const quint32 now = quint32(clock().ticks());
    for (int slot = 1; slot < SlotCount; ++slot) {
        SlotData &data = m_slots[slot];
        // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFF00 to
        // 0x00000300 is 0x400, or 1024 ms, so the next attempt is due.
        if (!data.reopening || (data.lastReopenAttempt != 0 && now - data.lastReopenAttempt < 1000))
            continue;
        // A tick value of 0 is stored as 1, because 0 is reserved for "not tried yet".
        data.lastReopenAttempt = now == 0 ? 1 : now;
        openDevice(slot, data.fileIO, "io");
        openDevice(slot, data.fileTR, "tr");
        openDevice(slot, data.fileControl, "ctl");
        // As in openSlot, the tr handle is not needed for the slot to count as open.
        if (data.fileIO >= 0 && data.fileControl >= 0) {
            data.reopening = false;
            log("slot %d devices reopened", slot);
        }
    }
}

// One slice of work: reopen lost devices, read while full blocks keep coming, then publish. The
// time is taken once at the start, and publishStream measures the age of its partial records
// against it.
void IOKeeper::runOwnWork()
{
    m_currentSliceSystemTicks = quint32(clock().ticks());
    reopenHungUpSlots();
    while (readADC() == 1) {
    }
    processSampleBuffers();
}

void IOKeeper::cleanUp()
{
    for (SlotData &data : m_slots) {
        for (int *fd : {&data.fileIO, &data.fileTR, &data.fileControl}) {
            if (*fd >= 0)
                carddev_close(*fd);
            *fd = -1;
        }
        data.sampleBuffer.reset();
        data.trSampleBuffer.reset();
    }
}

// Moves one block at most from each readable device into its slot's buffer and returns 1 when
// another call is worthwhile. Normally that takes a full block, and select waits up to 5 ms. With
// drain it does not wait, and any data counts, so a caller can loop until the devices are empty.
int IOKeeper::readADC(bool drain)
{
    fd_set readable;
    FD_ZERO(&readable);
    int highest = -1;
    for (int slot = 1; slot < SlotCount; ++slot) {
        for (int fd : {m_slots[slot].fileIO, m_slots[slot].fileTR}) {
            // FD_SET with a descriptor of FD_SETSIZE or more would write outside the set.
            if (fd >= 0 && fd < FD_SETSIZE) {
                FD_SET(fd, &readable);
                highest = qMax(highest, fd);
            }
        }
    }
    // With no open handle there is nothing to wait on in select, so the short sleep keeps the
    // caller's loop from spinning.
    if (highest < 0) {
        QThread::msleep(5);
        return 0;
    }
    timeval timeout = {0, drain ? 0 : 5000};
    if (select(highest + 1, &readable, nullptr, nullptr, &timeout) < 0) {
        // An interrupted wait is normal and not logged; the next slice simply tries again.
        if (errno != EINTR)
            log("readADC : select error %d!", errno);
        return 0;
    }
    int result = 0;
    for (int slot = 1; slot < SlotCount; ++slot) {
        SlotData &data = m_slots[slot];
        if (data.fileIO < 0 || !FD_ISSET(data.fileIO, &readable))
            continue;
        const ssize_t got = carddev_read(data.fileIO, m_tempBuffer, DeviceReadBytes);
        if (got == DeviceReadBytes || (drain && got > 0))
            result = 1;
        // Zero bytes from a readable device means end of file, whereas a negative result only
        // skips this device for now.
        if (got == 0) {
            deviceHungUp(slot, "io");
            continue;
        }
        if (got < 0)
            continue;
        const int bytes = int(got) & ~3; // the card delivers whole words
        quint32 *words = reinterpret_cast<quint32 *>(m_tempBuffer);
        // A sample whose upper half happens to equal MarkerHigh gets EscapedHigh instead, its
        // lower 16 bits unchanged. After this step a MarkerHigh word in the stream can only be one
        // placed by the code below, so the escaping has to come first.
        for (int i = 0; i < bytes / 4; ++i) {
            const quint32 word = qFromLittleEndian(words[i]);
            if ((word & 0xFFFF0000u) == MarkerHigh)
                words[i] = qToLittleEndian((word & 0xFFFFu) | EscapedHigh);
        }
        // The marker replaces only the upper half of the first word, so the sample count doesn't
        // change. A read shorter than one word leaves the marker pending for the next one.
        if (data.insertMarker != 0 && bytes >= 4) {
            words[0] = qToLittleEndian((qFromLittleEndian(words[0]) & 0xFFFFu) | MarkerHigh);
            --data.insertMarker;
        }
        if (data.sampleBuffer->spaceAvailable() < bytes) {
            const int missing = bytes - data.sampleBuffer->spaceAvailable();
            // Rounded up to whole words, so the buffer stays aligned to samples: 5 missing bytes
            // drop 8. The amount never exceeds what the buffer holds.
            const int drop = qMin((missing + 3) & ~3, data.sampleBuffer->dataAvailable() & ~3);
            data.sampleBuffer->remove(nullptr, drop);
            log("slot %d buffer overrun! dropping oldest %d bytes..", slot, drop);
        }
        // m_tempBuffer is shared by both device loops, so the block has to be copied out before
        // the next read overwrites it.
        data.sampleBuffer->add(m_tempBuffer, bytes);
    }
    for (int slot = 1; slot < SlotCount; ++slot) {
        SlotData &data = m_slots[slot];
        // If the io loop has just found this slot hung up, fileTR is already -1 although its bit
        // may still be set, so the sign is tested first. Transition words are stored as read, with
        // no escaping and no marker.
        if (data.fileTR < 0 || !FD_ISSET(data.fileTR, &readable))
            continue;
        const ssize_t got = carddev_read(data.fileTR, m_tempBuffer, DeviceReadBytes);
        if (got == DeviceReadBytes || (drain && got > 0))
            result = 1;
        if (got == 0) {
            deviceHungUp(slot, "tr");
            continue;
        }
        if (got < 0)
            continue;
        const int bytes = int(got) & ~3;
        if (data.trSampleBuffer->spaceAvailable() < bytes) {
            const int missing = bytes - data.trSampleBuffer->spaceAvailable();
            const int drop = qMin((missing + 3) & ~3, data.trSampleBuffer->dataAvailable() & ~3);
            data.trSampleBuffer->remove(nullptr, drop);
            log("slot %d TR buffer overrun! dropping oldest %d bytes..", slot, drop);
        }
        data.trSampleBuffer->add(m_tempBuffer, bytes);
    }
    return result;
}

// Sends at most one record of one stream per call. The two streams of a slot have separate
// counters, buffers and timers, so a stalled one doesn't hold up the other.
void IOKeeper::publishStream(int slot, bool transition)
{
    SlotData &data = m_slots[slot];
    int &outstanding = transition ? m_trSamplesWaitingForAck[slot] : m_samplesWaitingForAck[slot];
    int &loops = transition ? m_trWaitingForAcksLoops[slot] : m_waitingForAcksLoops[slot];
    SCircularBuffer *buffer = transition ? data.trSampleBuffer.get() : data.sampleBuffer.get();
    quint32 &lastSend = transition ? data.lastTRSend : data.lastSend;
    const char *kind = transition ? "TR acks" : "acks";
    if (!buffer)
        return;

    // Counted in samples, not bytes or records. What has been sent but not acknowledged reduces
    // the room; at zero room the data stays in the buffer.
    const int window = AckWindow - outstanding;
    if (window < 1) {
        // Logs on the 11th blocked call, then starts again from 1, so the message repeats after
        // every ten further blocked calls.
        if (++loops == 11) {
            loops = 1;
            log("slt%d waiting for %s (%d samples outstanding) 10X", slot, kind, outstanding);
        }
        return; // this stream waits; the others go on
    }
    if (loops > 1)
        log("slt%d waiting for %s (%d samples outstanding) %dX", slot, kind, outstanding, loops);
    loops = 0;

    const int available = buffer->dataAvailable() / 4;
    int n = qMin(window, available);
    // Less than a full record is held back, whether the buffer or the window is short, until the
    // age check below lets it go.
    if (n < RecordSamples)
        n = 0;
    const quint32 now = m_currentSliceSystemTicks;
    if (lastSend == 0)
        lastSend = now;
    // The age counts from the last send, not from the arrival of the samples, so after a long
    // quiet spell even a few samples go out at once.
    if (n == 0 && now - lastSend > (transition ? PartialTRBlockAgeMs : PartialBlockAgeMs)) {
        n = qMin(window, available);
        if (n != 0 && !transition)
            log("slot %d last %u, current %u (%d available)", slot, lastSend, now, n);
    }
    n = qMin(n, RecordSamples);
    if (n <= 0)
        return;
    int offset = 0;
    // A line data record starts with the sequence number of its first sample as a little-endian
    // word; a transition record has no such header. Three line samples therefore make 4 + 12 = 16
    // bytes.
    if (!transition) {
        qToLittleEndian<quint32>(data.startSequence, m_tempBuffer);
        offset = 4;
    }
    buffer->remove(m_tempBuffer + offset, n * 4);
    const QString token = QStringLiteral("%1.slot%2")
                              .arg(transition ? QLatin1String("LineDataTR") : QLatin1String("LineData"))
                              .arg(slot);
    pubSubInterface()->sendToken(token, m_tempBuffer, offset + n * 4);
    outstanding += n;
    // The number advances by the samples sent, so the next record's header follows on from this
    // one: 1000 plus 24 samples gives 1024.
    if (!transition)
        data.startSequence += quint32(n);
    lastSend = now;
}

void IOKeeper::processSampleBuffers()
{
    // Without a connection nothing is taken from the buffers; the samples wait there.
    if (!pubSubInterface())
        return;
    for (int slot = 1; slot < SlotCount; ++slot) {
        if (m_slots[slot].fileIO < 0)
            continue;
        publishStream(slot, false);
        publishStream(slot, true);
    }
}

// Lowers the count of unacknowledged samples in the table the caller picks, line data or
// transition, which reopens the window that publishStream checks. The count is floored at zero:
// 500 acknowledged with 300 outstanding leaves 0.
void IOKeeper::acknowledge(int *table, const Message &message)
{
    if (qstrcmp(message.formatString(), "ci") != 0) {
        log("processMessage %d BAD FORMAT \"%s\"", message.command(), message.formatString());
        return;
    }
    const int slot = qBound(0, int(message.parameterAsInt8(0)), SlotCount - 1);
    const qint32 count = message.parameterAsInt32(1);
    // A repeated or stale acknowledgement never makes the window larger than it is.
    if (count < 0)
        return;
    table[slot] = qMax(0, table[slot] - count);
}

// Builds a header and the words in m_tempBuffer and writes them in one call, returning the result
// of the write, or -1 if the arguments are refused. The buffer is the one used for reads and
// records, so its earlier contents are lost.
int IOKeeper::registerWrite(int fileControl, int slot, int command, const quint32 *data, int wordCount)
{
    log("Slot %d : writeRegister(0x%X, %d)", slot, command, wordCount);
    if (slot < 0 || slot >= SlotCount || fileControl < 0 || wordCount < 0 || (wordCount > 0 && !data))
        return -1;
    const int length = CARDDEV_REQUEST_HEADER_SIZE + 4 * wordCount;
    // The word count also has to fit the 16-bit field of the request header.
    if (length > ScratchBytes || wordCount > 0xFFFF) {
        log("ERROR: registerWrite too large for command buffer! (needed %d, have %d)", length, ScratchBytes);
        return -1;
    }
    carddev_put_request_header(m_tempBuffer, quint16(command), CARDDEV_OP_WRITE, quint16(wordCount));
    for (int i = 0; i < wordCount; ++i)
        carddev_put_u32(m_tempBuffer + CARDDEV_REQUEST_HEADER_SIZE + 4 * i, data[i]);
    return int(carddev_write(fileControl, m_tempBuffer, size_t(length)));
}

// Runs a gauge command in a fixed order: drain the devices, arm the marker, write the samples,
// write the registers, acknowledge, then report where each slot's stream stands. The order ties
// the marker to the command, so the steps can't be swapped freely.
void IOKeeper::handleGaugeCommand(const Message &message)
{
    if (qstrcmp(message.formatString(), "cAsA") != 0) {
        log("processMessage 102 BAD FORMAT \"%s\"", message.formatString());
        return;
    }
    const int commandSlot = message.parameterAsInt8(0);
    if (commandSlot < 0 || commandSlot >= SlotCount)
        return;
    int sampleCount = 0;
    const qint32 *samples = message.parameterAsInt32Array(1, &sampleCount);
    // Going through quint16 keeps register numbers from 0x8000 up positive; a plain conversion
    // would turn 0xFFFF into -1.
    const int reg = quint16(message.parameterAsInt16(2));
    int valueCount = 0;
    const qint32 *values = message.parameterAsInt32Array(3, &valueCount);

    // Everything read before the command goes into the buffers first, so the marker lands
    // on the first read after it.
    while (readADC(true) == 1)
        log("readADC() loop");

    // Slots without an open io device or a buffer stay at 0 in the report.
    qint32 sequences[SlotCount] = {};
    for (int slot = 0; slot < SlotCount; ++slot) {
        SlotData &data = m_slots[slot];
        if (slot == commandSlot) {
            // Consumed by readADC, which marks the first word of the slot's next read.
            data.insertMarker = 1;
            data.commandSamples = sampleCount;
            if (data.fileIO >= 0) {
                // The samples are laid out as little-endian words in a buffer of their own,
                // leaving m_tempBuffer free for registerWrite.
                QByteArray words(sampleCount * 4, '\0');
                for (int i = 0; i < sampleCount; ++i)
                    qToLittleEndian<qint32>(samples[i], words.data() + 4 * i);
                const ssize_t written = carddev_write(data.fileIO, words.constData(), size_t(words.size()));
                // A short or failed write is only logged; the register write still follows.
                if (written != ssize_t(words.size()))
                    log("ERROR write() for command samples returned %d, expected %d", int(written),
                        int(words.size()));
                QVector<quint32> registerWords(valueCount);
                for (int i = 0; i < valueCount; ++i)
                    registerWords[i] = quint32(values[i]);
                registerWrite(data.fileControl, slot, reg, registerWords.constData(), valueCount);
                Message ack;
                if (ack.construct(IOProcessProtocol::CommandSentAck, "c", qint8(slot)))
                    sendTokenMessage(QStringLiteral("GaugeCommand.sentACK"), ack);
            }
        }
        // The number just past the last buffered sample: a start of 1000 with 96 bytes waiting
        // gives 1000 + 24 = 1024. It is computed unsigned, so the sum may wrap.
        if (data.fileIO >= 0 && data.sampleBuffer)
            sequences[slot] = qint32(data.startSequence + quint32(data.sampleBuffer->dataAvailable() / 4));
    }
    Message latest;
    if (latest.construct(IOProcessProtocol::LatestSequences, "A", Message::Int32Array{sequences, SlotCount}))
        sendTokenMessage(QStringLiteral("GaugeCommand.latestSequences"), latest);
}

// Routes a message by its command number. Keepalive and quit go to the base class; the other
// branches return true even when the message is malformed, unknown or names an invalid slot.
bool IOKeeper::processMessage(Message &message)
{
    switch (message.command()) {
    case ExtProcProtocol::CommandKeepalive:
    case ExtProcProtocol::CommandQuit:
        return UnitProcess::processMessage(message);
    case IOProcessProtocol::LineDataAck:
        acknowledge(m_samplesWaitingForAck, message);
        return true;
    case IOProcessProtocol::LineDataTRAck:
        acknowledge(m_trSamplesWaitingForAck, message);
        return true;
    case IOProcessProtocol::GaugeCommand:
        handleGaugeCommand(message);
        return true;
    // Writes registers directly, without the draining, marker and acknowledgement of a gauge
    // command.
    case IOProcessProtocol::RegisterWrite: {
        if (qstrcmp(message.formatString(), "csA") != 0) {
            log("processMessage 104 BAD FORMAT \"%s\"", message.formatString());
            return true;
        }
        const int slot = message.parameterAsInt8(0);
        if (slot < 0 || slot >= SlotCount)
            return true;
        int count = 0;
        const qint32 *values = message.parameterAsInt32Array(2, &count);
        QVector<quint32> words(count);
        for (int i = 0; i < count; ++i)
            words[i] = quint32(values[i]);
        // A slot whose control device is closed passes a negative handle, which registerWrite
        // refuses.
        registerWrite(m_slots[slot].fileControl, slot, quint16(message.parameterAsInt16(1)),
                      words.constData(), count);
        return true;
    }
    default:
        log("processMessage UNKNOWN COMMAND %d", message.command());
        return true;
    }
}
