// Generic gauges: read through MODBUS slaves, one sample a second.
#include "GenericGauge.h"
#include "gauges/GaugeDayRecords.h"

#include "GenericGaugeCoefficients.h"
#include "gauges/GaugeManager.h"

#include "DataFile.h"
#include "DataFileRecord.h"
#include "LinkCommandTable.h"
#include "Message.h"
#include "System.h"
#include "link/ConnectionManager.h"

#include <QtEndian>

#include <cstring>

namespace
{

using GaugeDayRecords::declare;
using GaugeDayRecords::Field;

} // namespace

// A new gauge holds no reading: the time of m_lastFrame stays 0 until saveLastFrame() runs, which
// is what sendLastFrame() tests. The coefficients are set here, so coeffs() has its own type from
// the start.
GenericGauge::GenericGauge(int slot, int address, const QString &name, QObject *parent)
    : Gauge(slot, address, name, parent)
{
    debug(QStringLiteral("GenericGauge()"));
    setSecondsPerSample(1);
    setSecondsPerLogWrite(1);
    setCoefficients(new GenericGaugeCoefficients);
}

// Null when the gauge has no parent or one that is not a GaugeManager, so a caller must check the
// result, as broadcast() does.
GaugeManager *GenericGauge::manager() const
{
    return qobject_cast<GaugeManager *>(parent());
}

bool GenericGauge::loadCustomSetting(const QString &element, const QString &text)
{
    Q_UNUSED(text);
    debug(QStringLiteral("loadCustomSetting(%1)").arg(element));
    return false;
}

// A gauge on a line sends through that line. One without a line falls back to the system's
// connection manager, and with neither the message is dropped.
void GenericGauge::broadcast(const Message &message) const
{
    if (GaugeManager *line = manager())
        line->sendToDesktop(-1, message);
    else if (g_pSystem && g_pSystem->connectionManager())
        g_pSystem->connectionManager()->broadcastMessage(message);
}

void GenericGauge::saveLastFrame(const GaugeFrame &frame)
{
    // Keeps a copy with the raw words for lastFrame(), lastPressure() and sendLastFrame(); the
    // base still gets the frame as it was handed in.
    m_lastFrame.copyFrom(frame);
    Gauge::saveLastFrame(frame);
}

bool GenericGauge::constructGaugeFrameMessage(const GaugeFrame &frame, Message &message) const
{
    // The caller may pass a plain GaugeFrame, which has no raw words. copyFrom() takes them from a
    // GenericGaugeFrame and leaves 0 for a plain one, so the last two fields have a value either
    // way.
    GenericGaugeFrame generic;
    generic.copyFrom(frame);
    // The time goes out as its low 32 bits: 0x123456789 is sent as 0x23456789.
    return message.construct(MESSAGE_GAUGE_FRAME, "csiffii", qint8(slot()), qint16(address()),
                             qint32(quint32(frame.time)), frame.pressure, frame.temperature,
                             qint32(generic.rawPressure), qint32(generic.rawTemperature));
}

bool GenericGauge::sendLastFrame()
{
    // A gauge that has not read yet has no frame to send (time 0 would pass for a reading).
    if (m_lastFrame.time == 0)
        return false;
    Message message;
    if (constructGaugeFrameMessage(m_lastFrame, message))
        broadcast(message);
    return true;
}

bool GenericGauge::addRawRecordTypes(DataFile &file)
{
    // Must match the bytes writeRawRecord() lays down: two 4-byte words after the id byte, 9 in
    // all.
    return declare(file, "GEN", DataFileRecord::GEN, {{"PRAW", 1, 4}, {"TRAW", 1, 4}});
}

bool GenericGauge::addCalcRecordTypes(DataFile &file)
{
    // Must match writeCalcRecord(): 4 + 4 + 1 bytes after the id byte, 10 in all.
    return declare(file, "Calc", DataFileRecord::Calc,
                   {{"Pressure", 6, 4}, {"Temperature", 6, 4}, {"Status", 5, 1}});
}

bool GenericGauge::addErrorRecordTypes(DataFile &file)
{
    return declare(file, "Erro", DataFileRecord::Erro,
                   {{"ErrorCode", 0, 4}, {"ErrorString", 5, ErrorTextBytes}});
}

void GenericGauge::broadcastStatus(qint32 code, const QString &text) const
{
    Message status;
    if (status.construct(MESSAGE_GAUGE_ERROR_MESSAGE, "csiS", qint8(slot()), qint16(address()), code,
                         text.toLatin1()))
        broadcast(status);
}

bool GenericGauge::writeRawRecord(const GaugeFrame &frame)
{
    // May open or replace the day's file, so rawData() is asked only afterwards.
    checkForFileRollover();
    DataFile *file = rawData();
    if (!file) {
        debug(QStringLiteral("NO _rawData!"));
        return false;
    }
    // The record has no time field of its own. Its time is written ahead of it, and without that
    // the record is left out.
    if (!file->addRecordTimestamp(static_cast<quint32>(frame.time)))
        return false;
    GenericGaugeFrame generic;
    generic.copyFrom(frame);
    char record[9];
    record[0] = char(DataFileRecord::GEN);
    qToLittleEndian<quint32>(generic.rawPressure, record + 1);
    qToLittleEndian<quint32>(generic.rawTemperature, record + 5);
    return file->writeRecord(record, sizeof record);
}

bool GenericGauge::writeCalcRecord(const GaugeFrame &frame)
{
    // The count and the "good" status (code 0, empty text) come before the file is touched, so a
    // missing calc file does not hold them back.
    incrementErrorCount(GoodPacket);
    broadcastStatus(0, QString());
    checkForFileRollover();
    DataFile *file = calcData();
    if (!file) {
        debug(QStringLiteral("NO _calcData!"));
        return false;
    }
    if (!file->addRecordTimestamp(static_cast<quint32>(frame.time)))
        return false;
    char record[10];
    record[0] = char(DataFileRecord::Calc);
    qToLittleEndian<float>(frame.pressure, record + 1);
    qToLittleEndian<float>(frame.temperature, record + 5);
    record[9] = 0;
    return file->writeRecord(record, sizeof record);
}

bool GenericGauge::writeErrorRecord(qint64 time, qint32 code, const QString &text)
{
    Gauge::writeErrorRecord(time, code, text);
    // The broadcast carries the whole text, while the file record has a field of fixed width.
    broadcastStatus(code, text);
    checkForFileRollover();
    return GaugeDayRecords::writeErrorRecord(errData(), time, code, text.toLatin1(), ErrorTextBytes,
                                             [this](const QString &line) { debug(line); });
}
