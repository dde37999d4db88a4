// The Zenith gauge: request, records, counts, history and custom command sequences.
#include "ZenithGauge.h"
#include "gauges/GaugeDayRecords.h"

#include "ZenithCoefficients.h"
#include "ZenithCommand.h"
#include "gauges/GaugeDecoder.h"
#include "gauges/GaugeManager.h"

#include "CardTypeTable.h"
#include "Clock.h"
#include "DataFile.h"
#include "DataFileRecord.h"
#include "LinkCommandTable.h"
#include "Message.h"
#include "StorageManager.h"
#include "System.h"
#include "UnitPaths.h"
#include "cards/ExpansionCard.h"
#include "link/ConnectionManager.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

// Turns polls, decoded frames and desktop commands of one gauge into card samples, day-file
// records and messages. A poll runs from prepareCommand to sendCommand, which announces the sample
// count to the line before it transmits. A frame handed back is kept by saveLastFrame and laid out
// in bytes by the write methods, whose offsets must agree with the declared record types. Custom
// commands are queued and worked off by commandSequenceRunSlice, one timed step per call, so it
// needs repeated calls. The line is looked up through the parent, and callers have to cope with
// its absence.
ZenithGauge::ZenithGauge(int slot, int address, const QString &name, QObject *parent)
    : Gauge(slot, address, name, parent)
{
    zlog(QStringLiteral("ZenithGauge()"));
    setCoefficients(new ZenithCoefficients);
    setSecondsPerLogWrite(0);
    // Only a first value: the idle state does not use the elapsed time, and setSequenceState
    // stamps anew at every change.
    _sequenceStart = ticks();
}

GaugeManager *ZenithGauge::manager() const
{
    return qobject_cast<GaugeManager *>(parent());
}

quint32 ZenithGauge::ticks() const
{
    if (GaugeManager *m = manager())
        return m->sliceTicks();
    return quint32((g_pSystem ? g_pSystem->clock() : Clock::system()).ticks());
}

void ZenithGauge::broadcast(const Message &message) const
{
    // A gauge without a line falls back to the connection manager; with neither, the message is
    // dropped without notice.
    if (GaugeManager *m = manager())
        m->sendToDesktop(-1, message);
    else if (g_pSystem && g_pSystem->connectionManager())
        g_pSystem->connectionManager()->broadcastMessage(message);
}

GaugeCommand *ZenithGauge::prepareCommand()
{
    return new ZenithCommand(this, 1200, ZenithCommand::NoParity, 0, 4, 2, 4);
}

int ZenithGauge::sendCommand(GaugeCommand *command)
{
    // A command of another gauge family gives null here and is refused with 0 samples.
    auto *zenith = dynamic_cast<ZenithCommand *>(command);
    GaugeManager *line = manager();
    if (!zenith || !line)
        return 0;
    // Zero is reported before the address check, so a gauge without an address does not leave the
    // count of an earlier command standing.
    line->sentCommand(0);
    if (address() <= 0)
        return 0;
    // Feeds the log text only. -1 stands for no override, while 0 counts as an override address.
    const qint32 testNode = g_pSystem ? qint32(g_pSystem->testNodeAddress()) : -1;
    if (testNode >= 0)
        zlog(QStringLiteral("Slot %1 : ZenithGauge::sendCommand() address %2 (override to address %3)")
                 .arg(slot())
                 .arg(address())
                 .arg(testNode));
    else
        zlog(QStringLiteral("Slot %1 : ZenithGauge::sendCommand() address %2").arg(slot()).arg(address()));
    line->writeCardRegister(772, 1);
    // The block is timed for 26,000 samples a second whatever family played last.
    line->writeCardRegister(0x303, 999);
    std::vector<char> buffer(size_t(ZenithCommand::BufferBytes));
    const int bytes = zenith->buildCommand(buffer.data(), ZenithCommand::BufferBytes);
    const int n = qBound(0, bytes / 4, 65535);
    // The count must be known before transmitCommand, because the acknowledgement may arrive from
    // inside that call. 6956 encoded bytes make 1739 samples of four bytes.
    line->sentCommand(n);
    QVector<qint32> samples(n);
    for (int i = 0; i < n; ++i)
        samples[i] = qFromLittleEndian<qint32>(buffer.data() + 4 * i);
    line->transmitCommand(samples, 784, 1);
    return n;
}

void ZenithGauge::saveLastFrame(const GaugeFrame &frame)
{
    _lastFrame.copyFrom(frame);
    Gauge::saveLastFrame(frame);
}

qint32 ZenithGauge::scaledInteger(float value)
{
    const float scaled = value * 100000.0f;
    // NaN has to go first: it fails both comparisons below and would reach the cast, which is
    // undefined for it.
    if (std::isnan(scaled))
        return 0;
    // The float constant is really 2147483648, so >= stops every value too large for the cast;
    // 85.25 passes as 8525000.
    if (scaled >= 2147483647.0f)
        return std::numeric_limits<qint32>::max();
    if (scaled <= -2147483648.0f)
        return std::numeric_limits<qint32>::min();
    return qint32(scaled);
}

bool ZenithGauge::constructGaugeFrameMessage(const GaugeFrame &frame, Message &message) const
{
    ZenithFrame zenith;
    zenith.copyFrom(frame);
    // The letters fix the width of each argument (c 8, s 16, i 32 bits, f float) and readers take
    // parameters by position, so the constant zeros must stay. CRC and status travel as signed
    // values and need a cast back to unsigned.
    return message.construct(MESSAGE_GAUGE_FRAME, "csiffcisccciscc", qint8(slot()), qint16(address()),
                             qint32(quint32(frame.time)), frame.pressure, frame.temperature,
                             qint8(zenith.rawBytes[0]), scaledInteger(frame.pressure), qint16(0), qint8(0),
                             qint8(0), qint8(0), scaledInteger(frame.temperature), qint16(zenith.crc),
                             qint8(0), qint8(zenith.status));
}

bool ZenithGauge::sendLastFrame()
{
    // A gauge that has not read yet has no frame to send (time 0 would pass for a reading).
    if (_lastFrame.time == 0)
        return false;
    Message message;
    if (constructGaugeFrameMessage(_lastFrame, message))
        broadcast(message);
    // True says that a frame exists, not that a message went out.
    return true;
}

// ---- Day files ---------------------------------------------------------------------

namespace
{

using GaugeDayRecords::declare;
using GaugeDayRecords::Field;

} // namespace

bool ZenithGauge::addRawRecordTypes(DataFile &file)
{
    // The last number of a field is its width in bytes: 6 x 4 + 5 + 2 + 1 = 32, and the id byte in
    // front makes RawZNBytes. Order and widths must match what writeRawRecord stores.
    return declare(file, "RawZN", RawZNRecord,
                   {{"P1", 6, 4},
                    {"T1", 6, 4},
                    {"P2", 6, 4},
                    {"T2", 6, 4},
                    {"VX", 6, 4},
                    {"VY", 6, 4},
                    {"U0", 5, 1},
                    {"U1", 5, 1},
                    {"U2", 5, 1},
                    {"U3", 5, 1},
                    {"U4", 5, 1},
                    {"CRC", 3, 2},
                    {"Status", 5, 1}});
}

bool ZenithGauge::addCalcRecordTypes(DataFile &file)
{
    return declare(file, "Calc", DataFileRecord::Calc,
                   {{"Pressure", 6, 4}, {"Temperature", 6, 4}, {"Status", 5, 1}});
}

bool ZenithGauge::addErrorRecordTypes(DataFile &file)
{
    return declare(file, "Erro", DataFileRecord::Erro,
                   {{"ErrorCode", 0, 4}, {"ErrorString", 5, ErrorTextBytes}});
}

bool ZenithGauge::writeRawRecord(const GaugeFrame &frame)
{
    DataFile *file = rawData();
    if (!file) {
        zlog(QStringLiteral("NO _rawData!"));
        return false;
    }
    ZenithFrame zenith;
    zenith.copyFrom(frame);
    // The time goes in first, and if that fails the record is left out rather than stored without
    // its own time.
    if (!file->addRecordTimestamp(static_cast<quint32>(frame.time)))
        return false;
    char record[RawZNBytes];
    record[0] = char(RawZNRecord);
    for (int i = 0; i < ZenithFrame::RawValueCount; ++i)
        qToLittleEndian<float>(zenith.raw[i], record + 1 + 4 * i);
    // The six floats fill bytes 1 to 24, so the single bytes start at 25, the CRC at 30 and the
    // status at 32.
    for (int i = 0; i < ZenithFrame::RawByteCount; ++i)
        record[25 + i] = char(zenith.rawBytes[i]);
    qToLittleEndian<quint16>(zenith.crc, record + 30);
    record[32] = char(zenith.status);
    return file->writeRecord(record, sizeof record);
}

bool ZenithGauge::writeCalcRecord(const GaugeFrame &frame)
{
    if (secondsPerLogWrite() <= 0)
        setSecondsPerLogWrite(1);
    // Counted and announced before the file check, so a good packet is counted even when the day
    // file is not open.
    incrementErrorCount(GoodPacket);
    Message good;
    if (good.construct(MESSAGE_GAUGE_ERROR_MESSAGE, "csiS", qint8(slot()), qint16(address()), qint32(0),
                       QByteArray()))
        broadcast(good);
    DataFile *file = calcData();
    if (!file) {
        zlog(QStringLiteral("NO _calcData!"));
        return false;
    }
    if (!file->addRecordTimestamp(static_cast<quint32>(frame.time)))
        return false;
    ZenithFrame zenith;
    zenith.copyFrom(frame);
    char record[10];
    record[0] = char(DataFileRecord::Calc);
    qToLittleEndian<float>(frame.pressure, record + 1);
    qToLittleEndian<float>(frame.temperature, record + 5);
    record[9] = char(zenith.status);
    return file->writeRecord(record, sizeof record);
}

bool ZenithGauge::writeErrorRecord(qint64 time, qint32 code, const QString &text)
{
    Gauge::writeErrorRecord(time, code, text);
    Message status;
    if (status.construct(MESSAGE_GAUGE_ERROR_MESSAGE, "csiS", qint8(slot()), qint16(address()), code,
                         text.toLocal8Bit()))
        broadcast(status);
    return GaugeDayRecords::writeErrorRecord(errData(), time, code, text.toLocal8Bit(), ErrorTextBytes,
                                             [this](const QString &line) { zlog(line); });
}

Gauge::CounterSource ZenithGauge::counterSource() const
{
    return {QStringLiteral("ZenithGauge"), {180, 181, 195}, QStringLiteral("Unknown record %1 (A)")};
}

// ---- Pressure and temperature history ----------------------------------------------

Gauge::MnemonicHistorySource ZenithGauge::mnemonicHistorySource()
{
    // Holds pointers to this gauge's histories and a log callback on it, so the source must not
    // outlive the gauge.
    MnemonicHistorySource source;
    source.pressures = &_pressureHistory;
    source.temperatures = &_temperatureHistory;
    source.takesFlaggedTemperature = true;
    source.ownRecordIds = {180, 181, 195};
    source.unknownRecordText = QStringLiteral("Unknown record %1 (B)");
    source.log = [this](const QString &text) { zlog(text); };
    return source;
}

// ---- Custom command sequences --------------------------------------------------------

bool ZenithGauge::initiateCustomCommand(const QString &command)
{
    zlog(QStringLiteral("initiateCustomCommand(%1)").arg(command));
    if (!command.startsWith(QLatin1String("CMD:")) || command.size() <= 4)
        return false;
    ZenithPendingCommand pending;
    // One character is taken and not checked for being a digit: '7' gives 7, 'A' (65) gives 17.
    pending.command = command.at(4).unicode() - 48;
    pending.report = command.size() > 5 && command.at(5) == QLatin1Char('R');
    const int num = command.indexOf(QLatin1String("NUM:"));
    if (num >= 0) {
        bool ok = false;
        const qlonglong value = command.mid(num + 4).trimmed().toLongLong(&ok);
        // Only the low byte is kept, so 300 becomes 44 and -1 becomes 255; text that is not wholly
        // a number gives 0.
        pending.number = ok ? quint8(value & 0xFF) : 0;
    }
    _pendingCommands.append(pending);
    return true;
}

QString ZenithGauge::commandText(int command)
{
    return QStringLiteral("Unknown(%1)").arg(command);
}

void ZenithGauge::setSequenceState(int state)
{
    _sequenceState = state;
    _sequenceStart = ticks();
}

void ZenithGauge::startNextCommand()
{
    if (_pendingCommands.isEmpty()) {
        setSequenceState(SequenceIdle);
        return;
    }
    _activeCommand = _pendingCommands.takeFirst();
    setSequenceState(SequenceSend);
}

bool ZenithGauge::commandSequenceRunSlice()
{
    // Unsigned subtraction stays right when the tick counter wraps: a start of 4294967290 and a
    // reading of 10 give 16.
    const quint32 elapsed = ticks() - _sequenceStart;
    if (_sequenceState == SequenceSend) {
        if (elapsed > 750)
            sendActiveCommand();
        return true;
    }
    if (_sequenceState == SequenceWait) {
        if (_activeCommand.report)
            send150Status(QStringLiteral("Waiting for response: %1 (num=%2)|Waiting")
                              .arg(commandText(_activeCommand.command))
                              .arg(_activeCommand.number));
        // The next command then waits its own 750 ticks, which puts more than 2750 ticks between
        // two sends.
        if (elapsed > 2000)
            startNextCommand();
        return true;
    }
    send150Status(QStringLiteral("Idle|Idle"));
    if (_pendingCommands.isEmpty())
        return false;
    startNextCommand();
    return true;
}

void ZenithGauge::sendActiveCommand()
{
    // Set before the voltage reads and the transmit, so the wait counts from the start of the
    // send.
    setSequenceState(SequenceWait);
    GaugeManager *line = manager();
    ExpansionCard *card = line ? line->card() : nullptr;
    const bool driver = line && (!card || CardType::isGaugeDriver(card->type()));
    _voltageBeforeCommand = 0;
    if (driver) {
        float sum = 0;
        // Twelve delays, 20 to 240 in steps of 20, hence the division by 12 below.
        for (int delay = 20; delay <= 240; delay += 20)
            sum += line->getLongRawVoltageAverageForDelay(delay);
        _voltageBeforeCommand = float(line->adcCountsToVoltageCalibrated(sum / 12.0f));
        zlog(QString::asprintf("Voltage before command sent was read as: %0.5f V",
                               double(_voltageBeforeCommand)));
    }
    ZenithCommand command(this, 1200, ZenithCommand::NoParity, 0, 4, 2, 4);
    sendCommand(&command);
    const QString text = commandText(_activeCommand.command);
    if (_activeCommand.report)
        send150Status(
            QStringLiteral("Sending command: %1 (num=%2)|Sending").arg(text).arg(_activeCommand.number));
    log150Message(QStringLiteral("Sending 150A command: %1(%2) num %3")
                      .arg(text)
                      .arg(_activeCommand.command)
                      .arg(_activeCommand.number));
    if (!driver)
        return;
    if (GaugeDecoder *decoder = line->decoderForGauge(this)) {
        Message selected;
        if (selected.construct(MESSAGE_GAUGE_SELECTED, "cs", qint8(slot()), qint16(address())))
            broadcast(selected);
        // Bits left over from another gauge must be gone before this gauge is selected, or they
        // would run into its reply.
        decoder->clearPartialFrame();
        decoder->setCurrentGauge(this);
        decoder->setLastFrameSlotAndAddress(slot(), address());
        decoder->setDebugCaptureMode(false);
    }
}

void ZenithGauge::send150Status(const QString &text)
{
    // The wait state asks for the same text on each slice; only a change reaches the desktop.
    if (text == _lastStatusText)
        return;
    zlog(QStringLiteral("send150Status %1").arg(text));
    Message status;
    if (status.construct(MESSAGE_GET_GAUGE_EXTENDED_STATE, "csS", qint8(slot()), qint16(address()),
                         text.toLocal8Bit()))
        broadcast(status);
    _lastStatusText = text;
}

void ZenithGauge::log150Message(const QString &text)
{
    Message line;
    if (line.construct(MESSAGE_GAUGE_LOG_LINE, "csS", qint8(slot()), qint16(address()), text.toLocal8Bit()))
        broadcast(line);
}

// For callers without a gauge object: there is no line to ask, so the message goes straight to the
// connection manager.
void ZenithGauge::log150Message(int slot, int address, const QString &text)
{
    Message line;
    if (line.construct(MESSAGE_GAUGE_LOG_LINE, "csS", qint8(slot), qint16(address), text.toLocal8Bit()) &&
        g_pSystem && g_pSystem->connectionManager())
        g_pSystem->connectionManager()->broadcastMessage(line);
}
