// The HXR gauge: commands, last frame and the frame history of the statistical checks.
#include "HXRGauge.h"
#include "gauges/GaugeDayRecords.h"

#include "Clock.h"
#include "DataFile.h"
#include "DataFileRecord.h"
#include "HXRCommand.h"
#include "LinkCommandTable.h"
#include "Message.h"
#include "StorageManager.h"
#include "System.h"
#include "UnitPaths.h"
#include "gauges/GaugeManager.h"
#include "link/ConnectionManager.h"

#include <QDir>
#include <QFile>

#include <QtEndian>

#include <cstring>

#include <vector>

#include <QDateTime>

#include <cmath>

HXRGauge::HXRGauge(int slot, int address, const QString &name, QObject *parent)
    : Gauge(slot, address, name, parent)
{
    setCoefficients(new HXRCoefficients);
    // removeOldFrameHistory() compares this clock with the frame times, so both must count seconds
    // from the same epoch.
    _now = [] { return QDateTime::currentSecsSinceEpoch(); };
}

GaugeCommand *HXRGauge::prepareCommand()
{
    return new HXRCommand(this, QStringLiteral("hxr"), _gaugeSubType);
}

// Builds the command's samples, hands them to the card and returns how many 32-bit samples there
// were. Returns 0 with nothing sent if the command isn't an HXRCommand or the gauge's parent isn't
// a GaugeManager.
int HXRGauge::sendCommand(GaugeCommand *command)
{
    auto *hxr = dynamic_cast<HXRCommand *>(command);
    GaugeManager *manager = qobject_cast<GaugeManager *>(parent());
    if (!hxr || !manager)
        return 0;
    manager->sentCommand(0);
    logLine(QStringLiteral("HXRGauge"),
            QStringLiteral("Slot %1 : HXRGauge::sendCommand() address %2").arg(slot()).arg(address()));
    manager->writeCardRegister(0x304, 1);
    // Integer division: 26000000 / 4800 gives 5416, so 5415 is written. The 4800 is the same
    // figure as the decoder's CommandSampleRate.
    manager->writeCardRegister(0x303, 26000000 / 4800 - 1);
    std::vector<unsigned char> buffer(
        static_cast<size_t>(HXRCommand::commandBytes(HXRCommand::MaximumDataLength)));
    const int bytes = hxr->buildCommand(5.0, buffer.data(), static_cast<quint8>(address() & 0xFF));
    // Four buffer bytes make one sample, and an odd rest is dropped. A negative byte count gives 0
    // samples.
    const int n = qBound(0, bytes / 4, 65535);
    manager->sentCommand(n);
    const bool transitionMode = manager->transitionModeCard();
    if (transitionMode) {
        // Transition-mode cards play the command at a time of their own millisecond clock.
        const quint32 now = manager->readCardRegister(0x320);
        // Unsigned subtraction stays right when the card's clock wraps, and turns a time already
        // past into a huge number: 5000 - 5100 gives 4294967196. So a planned time is kept when it
        // lies 150 to 1000 ms ahead; otherwise, or when none is planned yet, the command is set
        // 250 ms from now.
        const quint32 ahead = _nextCommandTime - now;
        if (_nextCommandTime == 0 || ahead > 1000 || ahead < 150)
            _nextCommandTime = now + 250;
        manager->writeCardRegister(0x312, _nextCommandTime);
        // Steps from the planned time, not from now, so commands stay 1000 ms apart even if the
        // calls come unevenly.
        _nextCommandTime += 1000;
    }
    QVector<qint32> samples(n);
    // Joins the bytes lowest first. The top byte is widened to quint32 so that its shift by 24
    // doesn't run into the sign bit of an int.
    for (int i = 0; i < n; ++i)
        samples[i] = static_cast<qint32>(buffer[4 * i] | buffer[4 * i + 1] << 8 | buffer[4 * i + 2] << 16 |
                                         quint32(buffer[4 * i + 3]) << 24);
    manager->transmitCommand(samples, transitionMode ? 0x311 : 0x310, 1);
    return n;
}

void HXRGauge::notifyPowerIsOff()
{
    logLine(QStringLiteral("HXRGauge"), QStringLiteral("Power is off."));
    // Starting again from 0 makes the decoder ignore the first answer after the power returns.
    _packetsSincePowerOn = 0;
}

bool HXRGauge::initiateCustomCommand(const QString &command)
{
    logLine(QStringLiteral("HXRGauge"), QStringLiteral("initiateCustomCommand(%1)").arg(command));
    return false;
}

void HXRGauge::saveLastFrame(const GaugeFrame &frame)
{
    _lastFrame.copyFrom(frame);
    Gauge::saveLastFrame(frame);
}

// Exact float comparison works here because the frames compared are copies of each other. Address,
// CRC and status don't take part.
bool HXRGauge::sameFrame(const HXRFrame &a, const HXRFrame &b)
{
    return a.time == b.time && a.pressure == b.pressure && a.temperature == b.temperature &&
           a._rawPressure == b._rawPressure && a._rawTemperature == b._rawTemperature;
}

// Closes the gap so that entries stay oldest first, which the lookups from the newest end rely on.
// The index must be below _frameHistoryCount.
void HXRGauge::removeHistoryAt(int index)
{
    for (int i = index; i + 1 < _frameHistoryCount; ++i)
        _frameHistory[i] = _frameHistory[i + 1];
    --_frameHistoryCount;
}

void HXRGauge::addFrameHistory(const HXRFrame &frame, bool sent)
{
    // A full history gives up its oldest entry to make room.
    if (_frameHistoryCount == HistorySize)
        removeHistoryAt(0);
    HXRFrameHistory &entry = _frameHistory[_frameHistoryCount++];
    entry.sent = sent;
    entry.frame = frame;
    // Stands until framePassesStdDevChecks() sets a real ratio. If an unchecked entry is followed
    // by a checked one, delayedFrameIsBad() finds a huge quotient and rejects it.
    entry.deviationRatio = 1e300;
}

void HXRGauge::removeOldFrameHistory()
{
    const qint64 now = _now();
    for (int i = 0; i < _frameHistoryCount;) {
        const qint64 time = _frameHistory[i].frame.time;
        // Times in the future go as well, as they can appear when the clock is set back. After a
        // removal i stays, because the next entry has moved into its place.
        if (time > now || time < now - HistorySeconds)
            removeHistoryAt(i);
        else
            ++i;
    }
}

// Enough means a full history of recent frames. The call also prunes, so after a long gap it
// returns false until the history has filled again.
bool HXRGauge::hasEnoughHistory()
{
    removeOldFrameHistory();
    return _frameHistoryCount == HistorySize;
}

namespace
{
// Mean, squared deviation of t from it and standard deviation over the chosen entries.
void deviationOver(const HXRGauge::HXRFrameHistory *entries, int n, int skip, float t, float *deviation,
                   float *sd)
{
    float sum = 0;
    int count = 0;
    for (int i = 0; i < n; ++i) {
        if (i == skip)
            continue;
        sum += entries[i].frame.temperature;
        ++count;
    }
    // The mean covers n - 1 entries, so n must be at least 3 for the division by n - 2 below.
    // Squared deviations are raised to at least 1, which keeps a perfectly steady history from
    // giving a standard deviation of 0.
    const float mean = sum / count;
    *deviation = std::max(1.0f, (t - mean) * (t - mean));
    float variance = 0;
    for (int i = 0; i < n; ++i) {
        if (i == skip)
            continue;
        const float d = entries[i].frame.temperature - mean;
        variance += std::max(1.0f, d * d);
    }
    variance /= static_cast<float>(n - 2);
    *sd = static_cast<float>(std::sqrt(static_cast<double>(variance)));
}
} // namespace

// Computes two ratios of squared deviation to standard deviation for the newest entry, which must
// already be this frame. The first leaves the frame itself out and decides the result; the second
// leaves out the entry before it and is stored for delayedFrameIsBad().
bool HXRGauge::framePassesStdDevChecks(const HXRFrame &frame)
{
    const int n = _frameHistoryCount;
    if (n < HistorySize)
        return false;
    const float t = frame.temperature;
    float dB = 0, sdB = 0, dC = 0, sdC = 0;
    deviationOver(_frameHistory, n, n - 1, t, &dB, &sdB);
    deviationOver(_frameHistory, n, n - 2, t, &dC, &sdC);
    const float rB = sdB == 0.0f ? 1000.0f : dB / sdB;
    const float rC = sdC == 0.0f ? 0.0f : dC / sdC;
    _frameHistory[n - 1].deviationRatio = rC;
    // Example with four older entries at 100: the deviation is 1.155, so 110 gives 100 / 1.155 =
    // 87 and passes, while 120 gives 400 / 1.155 = 346 and fails.
    return rB < 250.0f;
}

void HXRGauge::markFrameHistoryAsSent(const HXRFrame &frame)
{
    for (int i = 0; i < _frameHistoryCount; ++i) {
        if (sameFrame(_frameHistory[i].frame, frame))
            _frameHistory[i].sent = true;
    }
}

bool HXRGauge::removeFrameFromHistory(const HXRFrame &frame)
{
    for (int i = 0; i < _frameHistoryCount; ++i) {
        if (sameFrame(_frameHistory[i].frame, frame)) {
            removeHistoryAt(i);
            return true;
        }
    }
    return false;
}

// An offset k counts from the newest entry and must be negative, so the newest itself is never a
// delayed frame. With a full history, -1 means index HistorySize - 2. Entries already sent don't
// qualify.
bool HXRGauge::hasDelayedFrame(int k) const
{
    const int n = _frameHistoryCount;
    const int j = n - 1 + k;
    return n >= HistorySize && n + k <= HistorySize - 1 && j >= 0 && !_frameHistory[j].sent;
}

// Compares a held frame's ratio with that of the frame after it, to tell a spike from a real
// change. Example with five entries, the others at 100: a frame at 200 stores 5625 / 50 = 112.5.
// If the next is back at 100, it stores 0.87, and the quotient of 130 rejects the held frame. If
// the next is also 200, it stores 112.5 too, and the quotient of 1 keeps it.
bool HXRGauge::delayedFrameIsBad(int k) const
{
    if (!hasDelayedFrame(k))
        return false;
    const int j = _frameHistoryCount - 1 + k;
    // j + 1 is a valid entry because hasDelayedFrame() accepts negative k only.
    const double next = _frameHistory[j + 1].deviationRatio;
    const double quotient = next == 0.0 ? 1000.0 : _frameHistory[j].deviationRatio / next;
    return quotient > 50.0;
}

HXRFrame HXRGauge::getDelayedFrame(int k) const
{
    if (!hasDelayedFrame(k))
        return HXRFrame();
    return _frameHistory[_frameHistoryCount - 1 + k].frame;
}

void HXRGauge::markDelayedFrameAsSent(int k)
{
    if (hasDelayedFrame(k))
        _frameHistory[_frameHistoryCount - 1 + k].sent = true;
}

bool HXRGauge::removeDelayedFrame(int k)
{
    if (!hasDelayedFrame(k))
        return false;
    const HXRFrameHistory &entry = _frameHistory[_frameHistoryCount - 1 + k];
    logLine(QStringLiteral("HXRStatistics"),
            QString::asprintf("removeDelayedFrame(%d) ratio was %lf", k, entry.deviationRatio));
    // Copied because entry refers to a slot of the history that the removal overwrites when it
    // moves later entries down.
    const HXRFrame frame = entry.frame;
    return removeFrameFromHistory(frame);
}

// ---- Day files ---------------------------------------------------------------------

namespace
{

using GaugeDayRecords::declare;
using GaugeDayRecords::Field;

void broadcast(const Message &message)
{
    if (g_pSystem && g_pSystem->connectionManager())
        g_pSystem->connectionManager()->broadcastMessage(message);
}

} // namespace

bool HXRGauge::addRawRecordTypes(DataFile &file)
{
    // The sizes must match the bytes the write functions lay down: 1 + 4 + 4 + 2 + 1 and the
    // leading type byte make the 13 of both raw records.
    return declare(file, "RawHXR", DataFileRecord::RawHXR,
                   {{"SA", 5, 1}, {"RT", 1, 4}, {"RP", 1, 4}, {"CRC", 3, 2}, {"Status", 5, 1}}) &&
           declare(file, "RawHXRVib", DataFileRecord::RawHXRVib,
                   {{"SA", 5, 1}, {"VX", 6, 4}, {"VY", 6, 4}, {"CRC", 3, 2}, {"Status", 5, 1}});
}

bool HXRGauge::addCalcRecordTypes(DataFile &file)
{
    // With the type byte this makes the 10 bytes of writeCalcRecord().
    return declare(file, "Calc", DataFileRecord::Calc,
                   {{"Pressure", 6, 4}, {"Temperature", 6, 4}, {"Status", 5, 1}});
}

bool HXRGauge::addErrorRecordTypes(DataFile &file)
{
    // writeErrorRecord() passes the same ErrorTextBytes, so the text field and the stored text
    // agree in size.
    return declare(file, "Erro", DataFileRecord::Erro,
                   {{"ErrorCode", 0, 4}, {"ErrorString", 5, ErrorTextBytes}});
}

bool HXRGauge::writeRawRecord(const GaugeFrame &frame)
{
    DataFile *file = rawData();
    if (!file) {
        logLine(QStringLiteral("HXRGauge"), QStringLiteral("NO _rawData!"));
        return false;
    }
    HXRFrame hxr;
    hxr.copyFrom(frame);
    // The timestamp goes in ahead of its record; if that fails, the record isn't written either.
    if (!file->addRecordTimestamp(static_cast<quint32>(frame.time)))
        return false;
    char record[13];
    record[0] = char(DataFileRecord::RawHXR);
    record[1] = char(hxr._slaveAddress);
    // Fields are stored little-endian whatever the host, at offsets that follow the declared
    // order: address at 1, temperature at 2, pressure at 6, CRC at 10, status at 12.
    qToLittleEndian<quint32>(hxr._rawTemperature, record + 2);
    qToLittleEndian<quint32>(hxr._rawPressure, record + 6);
    qToLittleEndian<quint16>(hxr._crc, record + 10);
    record[12] = char(hxr._status);
    return file->writeRecord(record, sizeof record);
}

bool HXRGauge::writeRawVibRecord(const GaugeFrame &frame)
{
    DataFile *file = rawData();
    if (!file) {
        logLine(QStringLiteral("HXRGauge"), QStringLiteral("NO _rawData!"));
        return false;
    }
    if (frame.dataItemCount() != 2) {
        logLine(QStringLiteral("HXRGauge"), QStringLiteral("NO HXR vibration data to write!"));
        return false;
    }
    HXRFrame hxr;
    hxr.copyFrom(frame);
    float vx = 0, vy = 0;
    // The items are found by name, so their order doesn't matter. A missing one is recorded as 0.
    for (int i = 0; i < hxr.dataItemCount(); ++i) {
        const Mnemonic *item = hxr.dataItem(i).mnemonic();
        if (item->name() == QLatin1String("VX"))
            vx = item->floatValue();
        else if (item->name() == QLatin1String("VY"))
            vy = item->floatValue();
    }
    if (!file->addRecordTimestamp(static_cast<quint32>(frame.time)))
        return false;
    char record[13];
    record[0] = char(DataFileRecord::RawHXRVib);
    record[1] = char(hxr._slaveAddress);
    qToLittleEndian<float>(vx, record + 2);
    qToLittleEndian<float>(vy, record + 6);
    qToLittleEndian<quint16>(hxr._crc, record + 10);
    record[12] = char(hxr._status);
    return file->writeRecord(record, sizeof record);
}

bool HXRGauge::buildErrorMessage(qint32 code, const QString &text, Message &message) const
{
    // The casts must fit the format letters: qint8 for c, qint16 for s and qint32 for i.
    return message.construct(MESSAGE_GAUGE_ERROR_MESSAGE, "csiS", qint8(slot()), qint16(address()), code,
                             text.toLocal8Bit());
}

bool HXRGauge::writeCalcRecord(const GaugeFrame &frame)
{
    if (secondsPerLogWrite() < 1)
        setSecondsPerLogWrite(1);
    // Counting and broadcasting the good packet, with code 0, come before the file is looked up,
    // so they happen even when no record can be written.
    incrementErrorCount(GoodPacket);
    Message good;
    if (buildErrorMessage(0, QString(), good))
        broadcast(good);
    DataFile *file = calcData();
    if (!file) {
        logLine(QStringLiteral("HXRGauge"), QStringLiteral("NO _calcData!"));
        return false;
    }
    if (!file->addRecordTimestamp(static_cast<quint32>(frame.time)))
        return false;
    HXRFrame hxr;
    hxr.copyFrom(frame);
    char record[10];
    record[0] = char(DataFileRecord::Calc);
    qToLittleEndian<float>(frame.pressure, record + 1);
    qToLittleEndian<float>(frame.temperature, record + 5);
    record[9] = char(hxr._status);
    return file->writeRecord(record, sizeof record);
}

// The base class and the connected clients are told first, so the error is announced even if the
// record can't be stored. The result tells of the record alone.
bool HXRGauge::writeErrorRecord(qint64 time, qint32 code, const QString &text)
{
    Gauge::writeErrorRecord(time, code, text);
    Message status;
    if (buildErrorMessage(code, text, status))
        broadcast(status);
    return GaugeDayRecords::writeErrorRecord(
        errData(), time, code, text.toLocal8Bit(), ErrorTextBytes,
        [this](const QString &line) { logLine(QStringLiteral("HXRGauge"), line); });
}

Gauge::CounterSource HXRGauge::counterSource() const
{
    return {QStringLiteral("HXRGauge"), {200, 210}, QStringLiteral("Unknown record %1 (A)")};
}

Gauge::MnemonicHistorySource HXRGauge::mnemonicHistorySource()
{
    // The source points into this gauge's histories and its log function captures this, so it must
    // not be used after the gauge is gone.
    MnemonicHistorySource source;
    source.pressures = &_pressureHistory;
    source.temperatures = &_temperatureHistory;
    source.takesFlaggedTemperature = true;
    source.ownRecordIds = {200, 210};
    source.unknownRecordText = QStringLiteral("Unknown record %1 (B)");
    source.log = [this](const QString &text) { logLine(QStringLiteral("HXRGauge"), text); };
    return source;
}

bool HXRGauge::constructGaugeFrameMessage(const GaugeFrame &frame, Message &message) const
{
    HXRFrame hxr;
    hxr.copyFrom(frame);
    // The 15 arguments must match the 15 format letters in order and width. The zeros fill places
    // for which this gauge supplies no value, and the time is cut to 32 bits.
    return message.construct(MESSAGE_GAUGE_FRAME, "csiffcisccciscc", qint8(slot()), qint16(address()),
                             qint32(quint32(frame.time)), frame.pressure, frame.temperature, 0,
                             qint32(hxr._rawPressure), 0, 0, 0, 0, qint32(hxr._rawTemperature),
                             qint16(hxr._crc), 0, qint8(hxr._status));
}
