/*
 * Keeps the values a connected unit reports in memory and serves them as a data fragment. Each add
 * method turns one kind of message into named samples and hands them to addReport, which stores
 * them through newData and then describes the mnemonics it meets for the first time. newData
 * appends to one series per mnemonic, widens the time range, cuts by age and by total size, and
 * then announces the new data. loadData answers from that store. Gauge series are also listed per
 * gauge, so that a changed gauge name can be carried into their descriptions.
 */
#include "DEDataFragmentLive.h"

#include "DEDataSource.h"
#include "DEPlotDefaults.h"
#include "SCADAConnection.h"
#include "UnitCommands.h"

#include <QtCore/QDebug>
#include <QtCore/QtEndian>

#include <algorithm>

namespace
{
// Slots above this are no card of the unit.
constexpr unsigned HighestSlot = 20;
// The size a status map must have. The last word read from it ends at 224 + 6 * 15 + 6 = 320, so
// one test of the size covers all the fixed offsets.
constexpr int HubMapSize = 384;
// One hub reading: the sensor's address in byte 0 and two little-endian floats at bytes 4 and 8.
constexpr int SensorRecordSize = 12;
// A series is cut back once its oldest sample is this far past the kept range, so that the
// cut runs about once an hour rather than with every sample.
constexpr quint32 TrimSlack = 3600;

// Slot 3 and address 7 give "Gauge.slt3_adr7". The callers add the record type and the field to
// make the full mnemonic.
QString gaugeSource(int slot, int address)
{
    return QStringLiteral("Gauge.slt%1_adr%2").arg(slot).arg(address);
}

// Cuts off the source: "Gauge.slt3_adr7.Calc:Calc:Pressure" gives "Calc:Pressure". Only the first
// colon counts, and a mnemonic without one gives a null string.
QString typeKey(const QString &mnemonic)
{
    const int colon = mnemonic.indexOf(QLatin1Char(':'));
    return colon < 0 ? QString() : mnemonic.mid(colon + 1);
}
} // namespace

// Starts without a source and with a range of 0 to 0, which newData replaces at the first data.
// The connection may be null; it is tested before each use.
DEDataFragmentLive::DEDataFragmentLive(SCADAConnection *connection, QObject *parent)
    : DEDataFragment(nullptr, QStringLiteral("DEDataFragmentLive"), 0, 0, parent), m_connection(connection)
{
    // Every request goes straight to the store; the base cache stays empty.
    m_keepLoaded = false;
}

// Measured from the series' own newest sample, not from the clock or other series, so a gauge that
// falls silent keeps its last stretch. The test keeps the unsigned subtraction from wrapping for
// times below KeptSeconds.
quint32 DEDataFragmentLive::keptFrom(int seriesIndex) const
{
    const quint32 newest = m_newest.at(seriesIndex);
    return newest > KeptSeconds ? newest - KeptSeconds : 0;
}

// Appends the stored points in the range to the series asked for. Mnemonics the store does not
// know are left as they are, and the answer is true either way.
bool DEDataFragmentLive::loadData(quint32 start, quint32 end, DEDataSet &set)
{
    for (DEDataSeries &series : set.series) {
        const auto found = m_seriesIndex.constFind(series.mnemonic);
        if (found == m_seriesIndex.constEnd())
            continue;
        // trim lets old samples stay for up to an hour more; this hides them, so that the visible
        // range does not jump when the cut runs.
        const quint32 from = std::max(start, keptFrom(found.value()));
        // Every point is tested, because the store is in order of arrival and a late report may
        // carry an earlier time.
        for (const DEDataPoint &point : m_store.series.at(found.value()).points)
            if (point.time >= from && point.time <= end)
                series.points.append(point);
    }
    return true;
}

// The one way into the store. The series list, the index by mnemonic and the list of newest times
// must grow together, since one position serves all three.
void DEDataFragmentLive::newData(DEDataSet data)
{
    quint32 start = 0, end = 0;
    // A set without a time range has nothing to store, and no signal is sent for it.
    if (!data.timeRange(start, end))
        return;
    // Asked before anything is stored. The first data sets the range outright; taking the minimum
    // with the initial 0 would leave the start at 0 for good.
    if (!hasData()) {
        m_startTime = start;
        m_endTime = end;
    } else {
        m_startTime = std::min(m_startTime, start);
        m_endTime = std::max(m_endTime, end);
    }
    for (const DEDataSeries &incoming : data.series) {
        auto found = m_seriesIndex.constFind(incoming.mnemonic);
        int index;
        if (found == m_seriesIndex.constEnd()) {
            // Only new mnemonics are turned away at the limit; series already in the store go on
            // growing.
            if (m_store.series.size() >= MaxSeries) {
                m_drops.note("Live data series",
                             QStringLiteral("more than %1 live values; the others dropped").arg(MaxSeries));
                continue;
            }
            index = m_store.series.size();
            m_store.series.append(DEDataSeries{incoming.mnemonic, {}});
            m_seriesIndex.insert(incoming.mnemonic, index);
            // A newest time of 0 makes any first sample the newest, and keptFrom gives 0 until
            // then.
            m_newest.append(0);
        } else {
            index = found.value();
        }
        m_store.series[index].points += incoming.points;
        // The maximum, so that a late sample with an earlier time does not move the kept range
        // back.
        for (const DEDataPoint &point : incoming.points)
            m_newest[index] = std::max(m_newest[index], point.time);
        // The two counts differ: trim and the point cap lower m_storedPoints but leave m_samples
        // alone.
        m_samples += incoming.points.size();
        m_storedPoints += incoming.points.size();
        // Cut by age before the cap is looked at, so that samples already too old do not cost
        // another series its points.
        trim(index);
    }
    keepUnderPointCap();
    // Sent last, when the store and the range are complete, so that a receiver can load the new
    // points at once. The times are those of the incoming set, not of the whole store.
    emit newDataAvailable(this, start, end);
}

void DEDataFragmentLive::trim(int seriesIndex)
{
    QVector<DEDataPoint> &points = m_store.series[seriesIndex].points;
    const quint32 keptFrom = this->keptFrom(seriesIndex);
    // The middle test guards the subtraction after it from wrapping. With samples kept from 100000
    // on and a slack of 3600, a first sample at 96400 is left alone, while one at 96399 starts the
    // cut of everything before 100000.
    if (points.isEmpty() || keptFrom < TrimSlack || points.first().time >= keptFrom - TrimSlack)
        return;
    // The remaining points keep their order, on which latest() and the cut in keepUnderPointCap
    // depend.
    const auto kept = std::remove_if(points.begin(), points.end(),
                                     [keptFrom](const DEDataPoint &point) { return point.time < keptFrom; });
    // Counted before the erase, which makes both iterators invalid.
    m_storedPoints -= points.end() - kept;
    points.erase(kept, points.end());
}

// Limits the memory of all series together, however fast they grow. The longest one gives way
// first, so a fast series cannot push out the history of slow ones.
void DEDataFragmentLive::keepUnderPointCap()
{
    while (m_storedPoints > MaxStoredPoints) {
        int largest = 0;
        for (int i = 1; i < m_store.series.size(); ++i)
            if (m_store.series.at(i).points.size() > m_store.series.at(largest).points.size())
                largest = i;
        QVector<DEDataPoint> &points = m_store.series[largest].points;
        // With nothing left to take, the loop could not get any further and has to end here.
        if (points.isEmpty())
            break;
        // Half a series at once makes the cut rare instead of one for each new sample. A single
        // point halves to 0, so at least 1 is taken and the count goes down each time round.
        const qsizetype dropped = qMax<qsizetype>(1, points.size() / 2);
        m_drops.note("Live data samples",
                     QStringLiteral("more than %1 live samples; the oldest dropped").arg(MaxStoredPoints));
        // The front holds the points that arrived first.
        points.remove(0, dropped);
        // Removing points leaves the capacity as it was; this gives the memory back, which is the
        // purpose of the cap.
        points.squeeze();
        m_storedPoints -= dropped;
    }
}

// In the order in which the series were first stored.
QStringList DEDataFragmentLive::storedMnemonics() const
{
    QStringList names;
    for (const DEDataSeries &series : m_store.series)
        names << series.mnemonic;
    return names;
}

// Counts what is stored, including samples past the kept range that trim has not cut yet, so it
// can be more than loadData gives. An unknown mnemonic has 0.
qint64 DEDataFragmentLive::sampleCount(const QString &mnemonic) const
{
    const auto found = m_seriesIndex.constFind(mnemonic);
    return found == m_seriesIndex.constEnd() ? 0 : m_store.series.at(found.value()).points.size();
}

// The point that arrived last, which need not have the highest time. An unknown or empty series
// gives a default point; sampleCount tells the two cases apart.
DEDataPoint DEDataFragmentLive::latest(const QString &mnemonic) const
{
    const auto found = m_seriesIndex.constFind(mnemonic);
    if (found == m_seriesIndex.constEnd() || m_store.series.at(found.value()).points.isEmpty())
        return DEDataPoint();
    return m_store.series.at(found.value()).points.last();
}

// The connection's name goes first, then the label used before, then one made up from the numbers
// such as "slt3_adr7". A name once seen thus survives when the connection no longer knows it.
QString DEDataFragmentLive::gaugeLabel(int slot, int address) const
{
    const QString known = m_connection ? m_connection->knownGaugeName(slot, address) : QString();
    if (!known.isEmpty())
        return known;
    // value() does not insert, so asking for a label does not make a gauge known.
    const QString carried = m_gauges.value(QPoint(slot, address)).label;
    return carried.isEmpty() ? QStringLiteral("slt%1_adr%2").arg(slot).arg(address) : carried;
}

// Brings the label and the descriptions of a gauge's series up to date. It runs for each report,
// so the common case of an unchanged label returns before any series is touched.
void DEDataFragmentLive::describeGauge(int slot, int address)
{
    const auto found = m_gauges.find(QPoint(slot, address));
    // A gauge that has not reported yet has no series to describe; its name is looked up at its
    // first report.
    if (found == m_gauges.end())
        return;
    const QString label = gaugeLabel(slot, address);
    if (found->label == label)
        return;
    // Kept even when there is no source, because addGaugeReport takes the label for new series
    // from here.
    found->label = label;
    if (!source())
        return;
    // The stored text is the part of the description after the label, so only the label has to be
    // put in front of it again.
    for (const auto &[mnemonic, text] : std::as_const(found->series))
        source()->describeMnemonic(mnemonic, QStringLiteral("%1 %2").arg(label, text));
}

// The name itself is not passed: gaugeLabel asks the connection for it, which therefore has to
// know it by the time of this call.
void DEDataFragmentLive::gaugeNamed(int slot, int address)
{
    describeGauge(slot, address);
}

void DEDataFragmentLive::addGaugeReport(int slot, int address, quint32 time, const QVector<Sample> &samples,
                                        Label label)
{
    const QPoint gauge(slot, address);
    m_gauges[gauge]; // known from its first report on, so that it can be renamed
    // Before addReport, so that series described for the first time get the current label.
    describeGauge(slot, address);
    addReport(time, samples, QStringLiteral("%1 %2"), m_gauges.value(gauge).label, label, &gauge);
}

// Stores one report under one time and describes the mnemonics that are new. With a gauge given,
// these are also listed under it for later renaming; the pointer is used only during the call.
void DEDataFragmentLive::addReport(quint32 time, const QVector<Sample> &samples, const QString &format,
                                   const QString &prefix, Label label, const QPoint *gauge)
{
    DEDataSet set;
    set.series.reserve(samples.size());
    // Each sample becomes a series of one point. Points hold floats, so whole numbers are exact
    // only up to 16777216.
    for (const Sample &sample : samples)
        set.series.append(DEDataSeries{sample.name, {DEDataPoint{time, float(sample.value)}}});
    // Stored first, because the loop below asks the series index which samples found room.
    newData(set);

    for (const Sample &sample : samples) {
        // Values beyond the series cap were not stored: nothing to describe.
        if (m_mnemonics.contains(sample.name) || !m_seriesIndex.contains(sample.name))
            continue;
        const QString key = typeKey(sample.name);
        QString text;
        // For the key "CalcAVTemp:ErrorCode" the whole key keeps both parts, while the field form
        // gives "ErrorCode". A key without a colon stays whole there too, as -1 + 1 = 0.
        switch (label) {
        case Label::WholeKey:
            text = key;
            break;
        case Label::Field:
            text = key.mid(key.indexOf(QLatin1Char(':')) + 1);
            break;
        }
        DEMnemonicInfo info;
        info.name = sample.name;
        // A null prefix, not merely an empty one, marks a format with one place, such as "TV %1".
        // With two places both texts go in by one call, so a percent sign in a gauge's name is not
        // taken for a place.
        info.description = prefix.isNull() ? format.arg(text) : format.arg(prefix, text);
        info.unitsClass = DEPlotDefaults::instance().unitsClass(key);
        // A mnemonic that is not registered stays out of the list below and is tried again with
        // the next report.
        if (!registerMnemonic(info))
            continue;
        m_mnemonics.append(sample.name);
        if (!gauge)
            continue;
        // The text is kept without the label, in the form describeGauge needs.
        m_gauges[*gauge].series.append({sample.name, text});
        // Described before by a downloaded file: the unit's name for the gauge goes first.
        if (m_connection && !m_connection->knownGaugeName(gauge->x(), gauge->y()).isEmpty())
            source()->describeMnemonic(sample.name, info.description);
    }
}

// Gives mnemonics such as "Gauge.slt3_adr7.Calc:Calc:Pressure". Only the field goes into the
// description, so that one reads as the gauge's label and "Pressure".
void DEDataFragmentLive::addGaugeCalc(int slot, int address, int time, float pressure, float temperature,
                                      int status)
{
    const QString source = gaugeSource(slot, address) + QStringLiteral(".Calc:Calc:");
    addGaugeReport(slot, address, quint32(time),
                   {{source + QStringLiteral("Pressure"), pressure},
                    {source + QStringLiteral("Temperature"), temperature},
                    {source + QStringLiteral("Status"), double(status)}},
                   Label::Field);
}

// The AV records repeat field names, so their descriptions carry the record type as well
// ("CalcAVTemp:ErrorCode").
void DEDataFragmentLive::addGaugeCalcAVTemp(int slot, int address, int time, float temperature, int errorCode)
{
    const QString source = gaugeSource(slot, address) + QStringLiteral(".Calc:CalcAVTemp:");
    // The error code is taken as an unsigned 16-bit number: -1 is stored as 65535.
    addGaugeReport(slot, address, quint32(time),
                   {{source + QStringLiteral("ErrorCode"), double(quint16(errorCode))},
                    {source + QStringLiteral("Temperature"), temperature}},
                   Label::WholeKey);
}

void DEDataFragmentLive::addGaugeRawAVCR(int slot, int address, quint32 time, quint8 command, quint8 num)
{
    const QString source = gaugeSource(slot, address) + QStringLiteral(".Raw:RawAVCR:");
    // The order of the samples is the order in which new mnemonics are registered, here the count
    // before the command.
    addGaugeReport(slot, address, time,
                   {{source + QStringLiteral("Num"), double(num)},
                    {source + QStringLiteral("Command"), double(command)}},
                   Label::WholeKey);
}

void DEDataFragmentLive::addGaugeRawAV(int slot, int address, quint32 time, quint8 packetId,
                                       quint32 packetData, quint8 crc, quint8 status)
{
    const QString source = gaugeSource(slot, address) + QStringLiteral(".Raw:RawAV:");
    // The packet data is stored as one unsigned number; its bytes are not taken apart here.
    addGaugeReport(slot, address, time,
                   {{source + QStringLiteral("PacketID"), double(packetId)},
                    {source + QStringLiteral("PacketData"), double(packetData)},
                    {source + QStringLiteral("CRC"), double(crc)},
                    {source + QStringLiteral("Status"), double(status)}},
                   Label::WholeKey);
}

void DEDataFragmentLive::addGaugeCalcAVACK(int slot, int address, quint32 time, quint8 errorCode,
                                           quint8 version, quint8 revision, quint16 gaugeAddress)
{
    const QString source = gaugeSource(slot, address) + QStringLiteral(".Calc:CalcAVACK:");
    // The address within the reply is stored as a value of its own. The series are named by the
    // slot and address the report came with, even when the two differ.
    addGaugeReport(slot, address, time,
                   {{source + QStringLiteral("ErrorCode"), double(errorCode)},
                    {source + QStringLiteral("Version"), double(version)},
                    {source + QStringLiteral("Revision"), double(revision)},
                    {source + QStringLiteral("Address"), double(gaugeAddress)}},
                   Label::WholeKey);
}

void DEDataFragmentLive::addGaugeCalcAVVS(int slot, int address, quint32 time, quint8 errorCode,
                                          quint8 valveState, float voltagePhase1, float voltagePhase2)
{
    const QString source = gaugeSource(slot, address) + QStringLiteral(".Calc:CalcAVVS:");
    // The record type is part of each mnemonic, so these voltages and those of addGaugeCalcAVLS
    // stay separate series although the field names are the same.
    addGaugeReport(slot, address, time,
                   {{source + QStringLiteral("ErrorCode"), double(errorCode)},
                    {source + QStringLiteral("ValveState"), double(valveState)},
                    {source + QStringLiteral("VoltagePhase1"), voltagePhase1},
                    {source + QStringLiteral("VoltagePhase2"), voltagePhase2}},
                   Label::WholeKey);
}

void DEDataFragmentLive::addGaugeCalcAVLS(int slot, int address, quint32 time, quint8 errorCode,
                                          float voltagePhase1, float voltagePhase2)
{
    const QString source = gaugeSource(slot, address) + QStringLiteral(".Calc:CalcAVLS:");
    addGaugeReport(slot, address, time,
                   {{source + QStringLiteral("ErrorCode"), double(errorCode)},
                    {source + QStringLiteral("VoltagePhase1"), voltagePhase1},
                    {source + QStringLiteral("VoltagePhase2"), voltagePhase2}},
                   Label::WholeKey);
}

// Sorts an AV message by its command into the matching add method. The values come as variants
// with the time first, so field 1 is at index 1.
void DEDataFragmentLive::addAvReport(int command, int slot, int address, const QList<QVariant> &values)
{
    // Fields in message order after the time: the AV command's first byte is the command, then
    // the count; each field is taken at its width in the message.
    const int fields = values.size() - 1;
    // Keeps the low byte only: 300 becomes 44.
    auto u8 = [&](int i) { return quint8(values.at(i).toInt()); };
    auto f = [&](int i) { return values.at(i).toFloat(); };
    const quint32 time = values.isEmpty() ? 0 : quint32(values.at(0).toLongLong());
    switch (command) {
    case MESSAGE_AV_COMMAND:
        // More fields than needed are accepted and the extra ones ignored; with fewer the case
        // leaves the switch and the report is logged and dropped.
        if (fields >= 2)
            return addGaugeRawAVCR(slot, address, time, u8(1), u8(2));
        break;
    case MESSAGE_AV_RESPONSE:
        // Read as a 64-bit number first, since packet data with the top bit set does not fit an
        // int.
        if (fields >= 4)
            return addGaugeRawAV(slot, address, time, u8(1), quint32(values.at(2).toLongLong()), u8(3),
                                 u8(4));
        break;
    case MESSAGE_AV_RESPONSE_CALC_ACK:
        if (fields >= 4)
            return addGaugeCalcAVACK(slot, address, time, u8(1), u8(2), u8(3), quint16(values.at(4).toInt()));
        break;
    case MESSAGE_AV_RESPONSE_CALC_VS:
        if (fields >= 4)
            return addGaugeCalcAVVS(slot, address, time, u8(1), u8(2), f(3), f(4));
        break;
    case MESSAGE_AV_RESPONSE_CALC_LS:
        if (fields >= 3)
            return addGaugeCalcAVLS(slot, address, time, u8(1), f(2), f(3));
        break;
    default:
        // An unknown command returns without a log line; the message below is for known commands
        // with too few fields.
        return;
    }
    qDebug().noquote() << QStringLiteral("AV report 0x%1 of slot %2 address %3 with %4 fields dropped")
                              .arg(command, 0, 16)
                              .arg(slot)
                              .arg(address)
                              .arg(fields);
}

void DEDataFragmentLive::addGaugeCardData(int slot, int address, int time, int value, float voltage,
                                          float current)
{
    Q_UNUSED(value);
    // The cast turns a negative slot into a huge number, so one comparison refuses both ends: -1
    // becomes 4294967295.
    if (unsigned(slot) > HighestSlot)
        return;
    // A negative address means the card itself, as in "Gaugecard.slt3.Raw:Gaug:Voltage". From 0 up
    // the address and another record type go into the name, as in
    // "Gaugecard.slt3-adr5.Raw:GeoL:Voltage".
    const QString source = address >= 0
                               ? QStringLiteral("Gaugecard.slt%1-adr%2.Raw:GeoL:").arg(slot).arg(address)
                               : QStringLiteral("Gaugecard.slt%1.Raw:Gaug:").arg(slot);
    // The description has only the slot in front: "S3 Voltage" with or without an address.
    addReport(quint32(time),
              {{source + QStringLiteral("Voltage"), voltage}, {source + QStringLiteral("Current"), current}},
              QStringLiteral("S%1 %2"), QString::number(slot), Label::Field);
}

// Both arrays must hold at least count floats; only null pointers can be noticed here. They are
// read during the call and not kept.
void DEDataFragmentLive::addInputCardData(int slot, int time, const float *currents, const float *scaled,
                                          int count)
{
    if (unsigned(slot) > HighestSlot || count <= 0 || !currents || !scaled)
        return;
    const QString source = QStringLiteral("Input.slt%1.Raw:d5251:").arg(slot);
    QVector<Sample> samples;
    // Channels are named from 1 while the arrays start at 0, so currents[0] becomes Current1. A
    // loop for each kind keeps all currents ahead of the scaled values in the list.
    for (int n = 1; n <= count; ++n)
        samples.append({source + QStringLiteral("Current%1").arg(n), currents[n - 1]});
    for (int n = 1; n <= count; ++n)
        samples.append({source + QStringLiteral("Scaled%1").arg(n), scaled[n - 1]});
    addReport(quint32(time), samples, QStringLiteral("S%1 %2"), QString::number(slot), Label::Field);
}

void DEDataFragmentLive::addRD1Data(int slot, int time, float voltage, float temperature)
{
    if (unsigned(slot) > HighestSlot)
        return;
    // Slot 2 gives "RD1.slt2.Raw:MRD1:BATV", described as "S2 BATV".
    const QString source = QStringLiteral("RD1.slt%1.Raw:MRD1:").arg(slot);
    addReport(quint32(time),
              {{source + QStringLiteral("BATV"), voltage}, {source + QStringLiteral("TEMP"), temperature}},
              QStringLiteral("S%1 %2"), QString::number(slot), Label::Field);
}

void DEDataFragmentLive::addTarvixSensorData(int slot, int time, const QByteArray &records, int count)
{
    // The announced count is held to the whole records present: 30 bytes hold 2 records, and the
    // last 6 bytes are ignored. A negative count leaves the loop below without a turn.
    const int usable = std::min(count, int(records.size() / SensorRecordSize));
    if (usable < count)
        qDebug().noquote() << QStringLiteral("Hub readings of slot %1: %2 records announced, %3 present")
                                  .arg(slot)
                                  .arg(count)
                                  .arg(usable);
    QVector<Sample> samples;
    for (int i = 0; i < usable; ++i) {
        const char *record = records.constData() + i * SensorRecordSize;
        // Taken as unsigned: a plain char may be signed and would turn an address of 200 into -56.
        const QString source = QStringLiteral("TV.slt%1-adr%2.Raw:").arg(slot).arg(quint8(record[0]));
        samples.append({source + QStringLiteral("TVSEN:Reading"), qFromLittleEndian<float>(record + 4)});
        samples.append({source + QStringLiteral("TVFLK:KFACTOR"), qFromLittleEndian<float>(record + 8)});
    }
    // Without a usable record there is nothing to report. The null prefix goes with the one-place
    // format, so the description is "TV" and the field, without the slot.
    if (!samples.isEmpty())
        addReport(quint32(time), samples, QStringLiteral("TV %1"), QString(), Label::Field);
}

void DEDataFragmentLive::addTarvixStatus(int slot, int time, const QByteArray &statusMap)
{
    // A short map is dropped whole, since the reads below go to fixed offsets without a test of
    // their own.
    if (statusMap.size() < HubMapSize) {
        qDebug().noquote() << QStringLiteral("Hub status map of slot %1 with %2 bytes dropped")
                                  .arg(slot)
                                  .arg(statusMap.size());
        return;
    }
    const char *map = statusMap.constData();
    // Reads an unsigned little-endian 16-bit word at any byte offset, whatever the byte order of
    // the machine.
    auto word = [map](int offset) { return double(qFromLittleEndian<quint16>(map + offset)); };
    const QString hub = QStringLiteral("TV.slt%1.Raw:").arg(slot);
    // Field names with their byte offsets in the map. The offsets need not be adjacent: the word
    // at 10 is not read.
    const struct {
        const char *field;
        int offset;
    } words[] = {{"LoggerSN", 0},    {"ConfigID", 2},   {"Address", 4},   {"PortConfig", 6},
                 {"SampleRate", 8},  {"GSMID", 12},     {"PresUnit", 14}, {"PresAtmos", 16},
                 {"PresOffset", 18}, {"TempUnit", 20},  {"FlowUnit", 22}, {"XBEEPreID", 24},
                 {"XBEENetID", 26},  {"XBEEPower", 28}, {"SDFileNo", 30}};
    QVector<Sample> samples;
    for (const auto &w : words) {
        double value = word(w.offset);
        // The word at offset 16, PresAtmos, is in tenths: 10132 is stored as 1013.2.
        if (w.offset == 16)
            value /= 10.0;
        samples.append({hub + QStringLiteral("PPSW:") + QLatin1String(w.field), value});
    }
    // One word per channel, from 120 for channel 1 to 150 for channel 16.
    for (int channel = 1; channel <= 16; ++channel)
        samples.append({hub + QStringLiteral("PPSW:STypeCH%1").arg(channel), word(120 + 2 * (channel - 1))});
    for (int channel = 1; channel <= 16; ++channel) {
        // Each channel has a block of three words: channel 1 starts at 224, channel 2 at 230 and
        // channel 16 at 314.
        const int at = 224 + 6 * (channel - 1);
        samples.append({hub + QStringLiteral("PPSI:SSigCH%1").arg(channel), word(at)});
        samples.append({hub + QStringLiteral("PPSI:SBatCH%1").arg(channel), word(at + 2)});
        // The temperature is the one signed word of the block: 0xFFFB is -5, which word() would
        // read as 65531.
        samples.append({hub + QStringLiteral("PPSI:STempCH%1").arg(channel),
                        double(qFromLittleEndian<qint16>(map + at + 4))});
    }
    addReport(quint32(time), samples, QStringLiteral("TV %1"), QString(), Label::Field);
}

void DEDataFragmentLive::addSystemStatus(quint32 timestamp, float dieTemp, float ambientTemp, int freeMemory,
                                         float cpuLoad, int connectionCount, int diskFree, int cardFree,
                                         int cardSize, float sysVoltage, float sysCurrent, float sysTemp,
                                         quint16 sysAPVCC, quint8 sysFlags, float cpuUser, float cpuSystem,
                                         float cpuIdle)
{
    // The same status can arrive more than once; a second copy would add a duplicate point to each
    // series. Only the last time is remembered, so this catches repeats in a row.
    if (timestamp == m_lastSystemStatusTime)
        return;
    m_lastSystemStatusTime = timestamp;
    const QString system = QStringLiteral("System.Raw:");
    // The whole key stays in the description, so a reader sees the record type as well, as in
    // "System Syst:CPULoad".
    addReport(timestamp,
              {{system + QStringLiteral("Syst:TempAmbient"), ambientTemp},
               {system + QStringLiteral("Syst:TempCore"), dieTemp},
               {system + QStringLiteral("Syst:FreeMemory"), double(freeMemory)},
               {system + QStringLiteral("Syst:CPULoad"), cpuLoad},
               {system + QStringLiteral("Syst:Connections"), double(connectionCount)},
               {system + QStringLiteral("SyEx:DiskFree"), double(diskFree)},
               {system + QStringLiteral("SyEx:CardFree"), double(cardFree)},
               {system + QStringLiteral("SyEx:CardSize"), double(cardSize)},
               {system + QStringLiteral("SyE2:SysVoltage"), sysVoltage},
               {system + QStringLiteral("SyE2:SysCurrent"), sysCurrent},
               {system + QStringLiteral("SyE2:SysTemp"), sysTemp},
               {system + QStringLiteral("SyE2:SysAPVCC"), double(sysAPVCC)},
               {system + QStringLiteral("SyE2:SysFlags"), double(sysFlags)},
               {system + QStringLiteral("SyE3:CpuUser"), cpuUser},
               {system + QStringLiteral("SyE3:CpuSystem"), cpuSystem},
               {system + QStringLiteral("SyE3:CpuIdle"), cpuIdle}},
              QStringLiteral("System %1"), QString(), Label::WholeKey);
}

// The values are stored with their sign, so a signal strength of -70 stays -70. The name has no
// slot, so all reports go to the same four series.
void DEDataFragmentLive::addWirelessData(int time, int rssi, int status, int tac, int cid)
{
    const QString source = QStringLiteral("WI.Raw:WR:");
    addReport(quint32(time),
              {{source + QStringLiteral("RSSI"), double(rssi)},
               {source + QStringLiteral("STATUS"), double(status)},
               {source + QStringLiteral("TAC"), double(tac)},
               {source + QStringLiteral("CID"), double(cid)}},
              QStringLiteral("WI %1"), QString(), Label::Field);
}
