// The source record reader and the CSV writer of an export.
#include "ExportData.h"

#include "DataFile.h"
#include "DeskLog.h"
#include "ExportFileWriter.h"
#include "ExportLanes.h"
#include "ExportRowText.h"
#include "GdfTimeRecord.h"

#include <QtCore/QDate>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTimeZone>
#include <QtCore/QTimer>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>

namespace
{
template <typename T> T le(const char *p)
{
    T value;
    std::memcpy(&value, p, sizeof value); // the data files are little-endian, as is every target
    return value;
}

bool isMark(float v)
{
    return std::isnan(v) || v == ExportData::noValue();
}

bool hasValue(float v)
{
    return v != 0.0f && !isMark(v);
}

// A gauge's row shows a value (its time set, and a reading or a raw count).
inline bool gaugeHasValue(const ExportValues &v)
{
    return v.time != 0 &&
           (hasValue(v.pressure) || hasValue(v.temperature) || v.rawCount1 != 0 || v.rawCount2 != 0);
}

void clearValues(ExportValues &values)
{
    values = ExportValues();
    values.cpuUser = values.cpuSystem = values.cpuIdle = ExportData::noValue();
}

// A row takes the values of one of its source's sets; sources other than the hub's copy
// what precedes the hub's part, which only they read.
inline void takeValues(ExportValues &row, const ExportValues &from, int kind)
{
    if (kind == ExportSource::gauge) { // what a gauge's cells and its test for a value read
        row.time = from.time;
        row.pressure = from.pressure;
        row.temperature = from.temperature;
        row.rawCount1 = from.rawCount1;
        row.rawCount2 = from.rawCount2;
        std::memcpy(row.rawWords, from.rawWords, sizeof row.rawWords);
    } else if (kind == ExportSource::hubSensor || kind == ExportSource::hubUnit) {
        row = from;
    } else {
        std::memcpy(static_cast<void *>(&row), &from, offsetof(ExportValues, hub));
    }
}

// Record types the source reader takes as data.
bool isDataRecord(int type)
{
    switch (type) {
    case 5:
    case 20:
    case 90:
    case 96:
    case 97:
    case 98:
    case 99:
    case 101:
    case 102:
    case 103:
    case 104:
    case 105:
    case 210:
    case 211:
    case 251:
    case 252:
    case 254:
    case 255:
        return true;
    default:
        return false;
    }
}

// The day's reset of the previous and current values.
void resetDayValues(ExportValues &values)
{
    const float mark = ExportData::noValue();
    values = ExportValues();
    values.lineVoltage = values.lineCurrent = values.ambient = values.dieTemperature = values.cpuLoad = mark;
    values.cpuUser = values.cpuSystem = values.cpuIdle = mark;
    for (int i = 0; i < 4; ++i)
        values.inputCurrent[i] = values.inputScaled[i] = mark;
}

// A text from the unit as one CSV cell: quoted only when it would break the line.
QByteArray csvCell(const QString &text)
{
    const QByteArray bytes = text.toLatin1();
    if (!bytes.contains(',') && !bytes.contains('"') && !bytes.contains('\r') && !bytes.contains('\n'))
        return bytes;
    QByteArray quoted = bytes;
    quoted.replace("\"", "\"\"");
    return '"' + quoted + '"';
}

int headerColumns(const ExportSource &source, bool hasGeo)
{
    switch (source.kind) {
    case ExportSource::gauge:
        return source.isZirUDU && hasGeo ? 8 : 2;
    case ExportSource::line:
        return 2;
    case ExportSource::system:
        return 16;
    case ExportSource::inputs:
        return 8;
    case ExportSource::rd1:
        return 2;
    case ExportSource::wireless:
        return 4;
    case ExportSource::hubSensor:
        return 1;
    case ExportSource::hubUnit:
        return 79;
    default:
        return 0;
    }
}

// A record type the file's records take: one it declares, or any when it declares none (its
// records are read by their built-in lengths).
bool ofTheFile(const DataFile &file, int id)
{
    return file.recordTypeCount() == 0 || file.findRecordType(id) >= 0;
}

// Spans of damage told for one file; the last takes in any further ones.
constexpr size_t MaximumDamageSpans = 8;
// After damage, an absolute time further than this from the clock there and from the file's
// creation is taken for lost bytes that read as one: a day file's own times lie near its day.
constexpr qint64 MaximumDamageTimeJump = 2 * 86400;

// Rows go to the formatter whenever this much of them is laid out.
constexpr size_t ExportBatchBytes = 256 * 1024;
// Row times each source goes through on its own before the rows are laid out, and the most
// the block's laid-out values may take (sources with many columns get shorter blocks).
constexpr qint64 LaneBlockRows = 4096;
constexpr qint64 LaneBlockBytes = 4 * 1024 * 1024;
// Threads that take sources through their blocks, beside the one that lays the rows out: one
// a source up to as many as the process has cores (two at least, so that a source that waits
// for the disk does not hold up the rest). At their lowered priority they take only what the
// window leaves; more than the cores only take turns on them.
constexpr int MaximumLaneHelpers = 8;
int laneHelpers()
{
    return qBound(2, exportUsableCores(), MaximumLaneHelpers);
}

} // namespace

// ---- The source record reader ----

bool ExportData::readSourceRecord(ExportSource &source)
{
    return readSourceRecord(source, nullptr);
}

bool ExportData::readSourceRecord(ExportSource &source, QStringList *log)
{
    if (!source.reader)
        return false;
    ExportValues &current = source.current;
    ExportValues &previous = source.previous;
    previous.time = current.time;
    previous.pressure = current.pressure;
    previous.temperature = current.temperature;
    previous.rawCount1 = current.rawCount1;
    previous.rawCount2 = current.rawCount2;
    std::memcpy(previous.rawWords, current.rawWords, sizeof previous.rawWords);
    source.extraRecord = false;

    // Time records move the clock of the record that follows them; only a whole data record
    // makes that time the current one. A file that ends after a time record, or inside the
    // record that follows it (cut while the unit appended), keeps its last reading's time, so
    // that reading is never shown at a time it was not taken.
    qint64 clock = current.time;
    const auto dataRecord = [&current, &clock]() {
        current.time = clock;
        return true;
    };
    for (;;) {
        DataFileRecord::Type id;
        int length;
        const char *record = source.reader->viewRecordLocked(length, id);
        if (!record)
            return false;
        const char *p = record + 1;
        const int n = length - 1;
        if (Q_UNLIKELY(!source.damage.empty()) && fromDamage(source, id, length))
            continue;
        switch (int(id)) {
        case 1:
        case 2:
        case 3:
            // Version-0 files carry 3-byte times: the one nearest the clock.
            GdfTimeRecord::apply(record, length, clock);
            continue;
        case 5: {
            if (n < 8)
                continue;
            const float pressure = le<float>(p), temperature = le<float>(p + 4);
            if (pressure > -100.0f && pressure < 50000.0f && temperature > -100.0f && temperature < 1000.0f) {
                current.pressure = pressure;
                current.temperature = temperature;
            }
            source.lastPressure = current.pressure;
            source.lastTemperature = current.temperature;
            return dataRecord();
        }
        case 20: {
            if (n < 8)
                continue;
            const qint8 rssi = qint8(p[0]), status = qint8(p[1]);
            const quint16 tac = le<quint16>(p + 2);
            const quint32 cid = le<quint32>(p + 4);
            if (log)
                log->append(QString::asprintf("file rssi %d status %d tac 0x%04X cid 0x%08X", rssi, status,
                                              tac, cid));
            else
                DeskLog::linef("file rssi %d status %d tac 0x%04X cid 0x%08X", rssi, status, tac, cid);
            if (rssi != -1 && status != -1) {
                current.rssi = rssi;
                current.wirelessStatus = status;
                current.tac = tac;
                current.cid = cid;
            } else {
                current.rssi = -1;
            }
            return dataRecord();
        }
        case 90: {
            if (n < 12)
                continue;
            const float voltage = le<float>(p + 4), current_ = le<float>(p + 8);
            if (voltage > -100.0f && voltage < 500.0f && current_ > -100.0f && current_ < 1000.0f) {
                current.lineVoltage = voltage;
                current.lineCurrent = current_;
            }
            return dataRecord();
        }
        case 96:
            if (n < 8)
                continue;
            current.rawCount1 = quint32(le<qint32>(p));
            current.rawCount2 = quint32(le<qint32>(p + 4));
            return dataRecord();
        case 97: {
            if (n < 8)
                continue;
            const float battery = le<float>(p), temperature = le<float>(p + 4);
            if (log)
                log->append(QString::asprintf("file batv %g temp %g", double(battery), double(temperature)));
            else
                DeskLog::linef("file batv %g temp %g", double(battery), double(temperature));
            if (battery >= 0.5f && temperature > -50.0f) {
                current.batteryVoltage = battery;
                current.rd1Temperature = temperature;
            } else {
                current.batteryVoltage = -1.0f;
            }
            return dataRecord();
        }
        case 98:
            if (n < 12)
                continue;
            for (int i = 0; i < 6; ++i)
                current.rawWords[i] = le<quint16>(p + 2 * i);
            return dataRecord();
        case 99:
            if (n < 8)
                continue;
            std::memcpy(&source.row.lineVoltage, p, 4);
            std::memcpy(&source.row.lineCurrent, p + 4, 4);
            return dataRecord();
        case 101: {
            if (n < 37)
                continue;
            HubRecord &hub = current.hub;
            auto u8 = [p](int offset) { return quint16(quint8(p[offset])); };
            hub.LoggerSN = le<quint16>(p);
            hub.ConfigID = le<quint16>(p + 2);
            hub.Address = u8(4);
            hub.PortConfig = u8(5);
            hub.SampleRate = u8(6);
            hub.GSMID = le<quint16>(p + 7);
            hub.PresUnit = u8(9);
            hub.PresAtmos = le<quint16>(p + 10);
            hub.PresOffset = u8(12);
            hub.TempUnit = u8(13);
            hub.FlowUnit = u8(14);
            hub.XBEEPreID = u8(15);
            hub.XBEENetID = le<quint16>(p + 16);
            hub.XBEEPower = u8(18);
            hub.SDFileNo = le<quint16>(p + 19);
            for (int i = 0; i < 16; ++i)
                hub.sensorType[i] = u8(21 + i);
            source.extraRecord = true;
            return dataRecord();
        }
        case 102:
            if (n < 48)
                continue;
            for (int i = 0; i < 16; ++i) {
                current.hub.signal[i] = quint8(p[i]);
                current.hub.battery[i] = quint8(p[16 + i]);
                current.hub.temperature[i] = qint8(p[32 + i]);
            }
            return dataRecord();
        case 103:
            if (n < 4)
                continue;
            current.hub.reading = le<quint32>(p);
            current.hub.LoggerSN |= 1;
            return dataRecord();
        case 104:
            if (n < 4)
                continue;
            current.hub.kFactor = le<quint32>(p);
            current.hub.LoggerSN |= 2;
            source.extraRecord = true;
            return dataRecord();
        case 105:
            if (n < 32)
                continue;
            for (int i = 0; i < 4; ++i) {
                const float loop = le<float>(p + 4 * i), scaled = le<float>(p + 16 + 4 * i);
                if (loop >= 0.5f && loop < 25.0f) {
                    current.inputCurrent[i] = loop;
                    current.inputScaled[i] = scaled;
                } else {
                    current.inputCurrent[i] = -1.0f;
                }
            }
            return dataRecord();
        case 210:
            if (n < 9)
                continue;
            current.rawCount1 = quint32(le<qint32>(p + 1));
            current.rawCount2 = quint32(le<qint32>(p + 5));
            return dataRecord();
        case 211:
            return dataRecord();
        case 251:
            if (n < 12)
                continue;
            current.cpuUser = le<float>(p);
            current.cpuSystem = le<float>(p + 4);
            current.cpuIdle = le<float>(p + 8);
            return dataRecord();
        case 252:
            if (n < 15)
                continue;
            current.systemVoltage = le<float>(p);
            current.systemCurrent = le<float>(p + 4);
            current.systemTemperature = le<float>(p + 8);
            current.apvcc = le<quint16>(p + 12);
            current.systemFlags = quint8(p[14]);
            return dataRecord();
        case 254:
            if (n < 12)
                continue;
            current.diskFree = le<qint32>(p);
            current.cardFree = le<qint32>(p + 4);
            current.cardSize = le<qint32>(p + 8);
            return dataRecord();
        case 255:
            if (n < 17)
                continue;
            current.ambient = le<float>(p);
            current.dieTemperature = le<float>(p + 4);
            current.freeMemory = le<qint32>(p + 8);
            current.cpuLoad = le<float>(p + 12);
            current.connections = qint8(p[16]);
            return dataRecord();
        default:
            if (Q_UNLIKELY(!source.reader->knowsRecordType(int(id))))
                noteDamage(source, source.reader->location() - length, clock);
            continue;
        }
    }
}

bool ExportData::fromDamage(const ExportSource &source, int id, int length)
{
    if (source.reader->location() - length >= source.damage.back().endOffset)
        return false;
    // An absolute time before the span's end is one the lost bytes read as (see noteDamage).
    return id == DataFileRecord::AbsoluteTime || (isDataRecord(id) && !ofTheFile(*source.reader, id));
}

void ExportData::noteDamage(ExportSource &source, qint64 at, qint64 clock)
{
    if (!source.damage.empty() && at < source.damage.back().endOffset)
        return; // within the span already told
    // The span: the records up to the next absolute time, read as the export reads them.
    DataFile &file = *source.reader;
    const qint64 resume = file.location();
    ExportDamage damage;
    damage.offset = at;
    damage.firstTime = damage.lastTime = clock;
    for (;;) {
        const qint64 here = file.location();
        DataFileRecord::Type id;
        int length;
        const char *record = file.viewRecordLocked(length, id);
        if (!record) {
            damage.endOffset = file.size();
            break;
        }
        if (id == DataFileRecord::AbsoluteTime) {
            qint64 absolute = clock;
            GdfTimeRecord::apply(record, length, absolute);
            // Lost bytes that read as an absolute time far from the clock and from the file's
            // creation are no end: the reader steps over it, and the span goes on to a true one.
            if (qAbs(absolute - clock) > MaximumDamageTimeJump &&
                qAbs(absolute - source.fileStartTime) > MaximumDamageTimeJump)
                continue;
            // Its records again have their own times; the rows up to it are in doubt.
            damage.toEnd = false;
            damage.endOffset = here;
            if (damage.recordsFollow)
                damage.lastTime = qMax(damage.lastTime, absolute);
            break;
        }
        if (id == DataFileRecord::TimeStep8 || id == DataFileRecord::TimeStep16) {
            GdfTimeRecord::apply(record, length, clock);
        } else if (isDataRecord(id) && ofTheFile(file, int(id))) {
            damage.recordsFollow = true;
            damage.firstTime = qMin(damage.firstTime, clock);
            damage.lastTime = qMax(damage.lastTime, clock);
        }
    }
    file.seekToOffset(resume);
    if (source.damage.size() < MaximumDamageSpans) {
        source.damage.push_back(damage);
        return;
    }
    // A file damaged all over is told in a few spans: the last one takes in the rest.
    ExportDamage &last = source.damage.back();
    last.endOffset = damage.endOffset;
    last.toEnd = damage.toEnd;
    if (damage.recordsFollow) {
        last.firstTime = last.recordsFollow ? qMin(last.firstTime, damage.firstTime) : damage.firstTime;
        last.lastTime = last.recordsFollow ? qMax(last.lastTime, damage.lastTime) : damage.lastTime;
        last.recordsFollow = true;
    }
}

bool ExportData::sameTimeRecordFollows(ExportSource &source)
{
    return sameTimeRecordFollows(source, m_recordBuffer.get());
}

inline bool ExportData::sameTimeRecordFollows(ExportSource &source, char *buffer)
{
    if (!source.reader)
        return false;
    // Mostly the next record's type byte answers it; other records are stepped over.
    const int next = source.reader->nextRecordTypeLocked();
    if (next < 0 || (next >= 1 && next <= 3))
        return false;
    if (isDataRecord(next))
        return true;
    return dataRecordAfterOthers(source, buffer);
}

bool ExportData::dataRecordAfterOthers(ExportSource &source, char *buffer)
{
    const qint64 at = source.reader->location();
    bool follows = false;
    bool moved = false;
    for (;;) {
        const int type = source.reader->nextRecordTypeLocked();
        if (type < 0 || (type >= 1 && type <= 3))
            break; // the end, or a new time
        if (isDataRecord(type)) {
            follows = true;
            break;
        }
        DataFileRecord::Type id;
        moved = true;
        if (source.reader->readRecordLocked(buffer, 65536, id) < 1)
            break;
    }
    if (moved)
        source.reader->seekToOffset(at);
    return follows;
}

bool ExportData::advanceSources(qint64 t)
{
    bool result = false;
    for (ExportSource *source : m_sources)
        if (advanceSource(*source, t, m_recordBuffer.get(), nullptr))
            result = true;
    return result;
}

bool ExportData::advanceSource(ExportSource &source, qint64 t, char *buffer, QStringList *log) const
{
    if (!source.reader)
        return false;
    bool received = false;
    if (source.previous.time >= t) {
        takeValues(source.row, source.previous, source.kind);
        received = true;
    } else if (source.current.time >= t) {
        takeValues(source.row, source.current, source.kind);
        received = true;
    } else {
        while (readSourceRecord(source, log)) {
            if (source.current.time >= t) {
                received = true;
                // The rest of that time's record group, so that every cell of the row comes
                // from it; the values before the group stay the previous ones.
                if (source.extraRecord || sameTimeRecordFollows(source, buffer)) {
                    const ExportValues before = source.previous;
                    while (readSourceRecord(source, log))
                        if (!source.extraRecord && !sameTimeRecordFollows(source, buffer))
                            break;
                    source.previous = before;
                }
                break;
            }
        }
        if (received)
            takeValues(source.row, source.current, source.kind);
    }
    const qint64 interval = qint32(options.sampleInterval);
    const qint64 rowTime = source.row.time;
    if ((rowTime < t && t - rowTime > interval) || (rowTime > t && rowTime - t > interval))
        clearValues(source.row);
    return received;
}

void ExportData::runLane(ExportSource &source, ExportLaneRows &lane, qint64 t, qint64 rows) const
{
    lane.rows.resize(size_t(rows));
    lane.values.clear();
    const qint64 interval = options.sampleInterval;
    const bool gauge = source.kind == ExportSource::gauge;
    for (qint64 k = 0; k < rows; ++k) {
        ExportLaneRows::Row &row = lane.rows[size_t(k)];
        row.shows = gauge ? gaugeHasValue(source.row) : hasValue(source);
        if (row.shows) {
            const size_t at = lane.values.mark();
            lane.values.addValues(source.kind, source.row);
            row.offset = quint32(at);
            row.length = quint32(lane.values.mark() - at);
        }
        row.received = advanceSource(source, t + (k + 1) * interval, lane.recordBuffer.get(), &lane.log);
    }
}

void ExportData::startLanes(int block, qint64 t, qint64 rows)
{
    std::vector<ExportLaneRows> &lanes = m_laneRows[block];
    const int count = int(m_sources.size());
    if (int(lanes.size()) < count)
        lanes.resize(size_t(count));
    std::vector<int> reading;
    for (int i = 0; i < count; ++i) {
        if (m_sources.at(i)->reader) {
            reading.push_back(i);
            continue;
        }
        // Without a file the row values stay as they are for the day.
        ExportLaneRows &lane = lanes[size_t(i)];
        lane.values.clear();
        ExportLaneRows::Row still;
        still.shows = hasValue(*m_sources.at(i));
        if (still.shows) {
            lane.values.addValues(m_sources.at(i)->kind, m_sources.at(i)->row);
            still.length = quint32(lane.values.mark());
        }
        lane.rows.assign(size_t(rows), still);
    }
    if (!m_lanes)
        m_lanes.reset(new ExportLanes(qBound(0, count, laneHelpers())));
    m_lanes->start(int(reading.size()), [this, block, t, rows, reading](int j) {
        const int i = reading[size_t(j)];
        runLane(*m_sources.at(i), m_laneRows[block][size_t(i)], t, rows);
    });
}

void ExportData::releaseLanes()
{
    m_lanes.reset();
    for (std::vector<ExportLaneRows> &lanes : m_laneRows)
        lanes = std::vector<ExportLaneRows>();
}

bool ExportData::lanesThrough(int block, qint64 ms)
{
    if (!m_lanes->waitFor(int(qBound(qint64(0), ms, qint64(1000)))))
        return false;
    for (ExportLaneRows &lane : m_laneRows[block]) {
        for (const QString &line : lane.log)
            DeskLog::line(line);
        lane.log.clear();
    }
    return true;
}

// ---- The CSV writer ----

bool ExportData::hasValue(const ExportSource &source) const
{
    const ExportValues &v = source.row;
    if (v.time == 0)
        return false;
    switch (source.kind) {
    case ExportSource::gauge:
        return gaugeHasValue(v);
    case ExportSource::line:
        return ::hasValue(v.lineVoltage) || ::hasValue(v.lineCurrent);
    case ExportSource::system:
        return ::hasValue(v.ambient) || ::hasValue(v.dieTemperature) || ::hasValue(v.cpuLoad) ||
               v.freeMemory != 0 || v.connections != 0 || v.diskFree != 0 || v.cardFree != 0 ||
               v.cardSize != 0;
    case ExportSource::inputs:
        for (float c : v.inputCurrent)
            if (c >= 0.5f)
                return true;
        return false;
    case ExportSource::rd1:
        return v.batteryVoltage >= 0.5f || v.rd1Temperature >= -50.0f;
    case ExportSource::wireless:
        return v.rssi != 0;
    case ExportSource::hubSensor:
        return (v.hub.LoggerSN & 3) != 0;
    case ExportSource::hubUnit:
        return v.hub.LoggerSN != 0;
    default:
        return false;
    }
}

QByteArray ExportData::headerText() const
{
    QByteArray text;
    bool ok = false;
    QFile description(jobPath() + QStringLiteral("/description.txt"));
    QString well;
    if (description.open(QIODevice::ReadOnly | QIODevice::Text)) {
        ok = true;
        well = QString::fromLatin1(description.readAll()).trimmed();
    }
    if (ok && !well.isEmpty())
        text += csvCell(QStringLiteral("Well: ") + well) + '\n';
    text += "DATETIME";
    auto cell = [&text](const QString &name) { text += ',' + csvCell(name); };
    for (const ExportSource *source : m_sources) {
        const QString &p = source->columnPrefix;
        switch (source->kind) {
        case ExportSource::gauge:
            if (source->isZirUDU && m_hasGeo) {
                for (const char *suffix :
                     {"_PRAW", "_TRAW", "_TVIN", "_TPC", "_TEC", "_VIN", "_VOUT", "_IOUT"})
                    cell(p + QLatin1String(suffix));
            } else {
                cell(p + QStringLiteral("_PRESS"));
                cell(p + QStringLiteral("_TEMP"));
            }
            break;
        case ExportSource::line:
            cell(p + QStringLiteral("_VOLTAGE"));
            cell(p + QStringLiteral("_CURRENT"));
            break;
        case ExportSource::system:
            text += ",SYS_AMBIENT,SYS_DIETEMP,SYS_CPULOAD,SYS_FREEMEMORY,SYS_CONNECTIONS,SYS_DISKFREE,SYS_"
                    "CARDFREE,"
                    "SYS_CARDSIZE,SYS_VOLTAGE,SYS_CURRENT,SYS_TEMP,SYS_APVCC,SYS_FLAGS,CPU_USER,CPU_SYSTEM,"
                    "CPU_IDLE";
            break;
        case ExportSource::inputs:
            for (const char *suffix : {"_CURRENT1", "_CURRENT2", "_CURRENT3", "_CURRENT4", "_SCALED1",
                                       "_SCALED2", "_SCALED3", "_SCALED4"})
                cell(p + QLatin1String(suffix));
            break;
        case ExportSource::rd1:
            cell(p + QStringLiteral("_RD1_BATV"));
            cell(p + QStringLiteral("_RD1_TEMP"));
            break;
        case ExportSource::wireless:
            text += ",RSSI,STATUS,TAC,CID";
            break;
        case ExportSource::hubSensor:
            cell(p);
            break;
        case ExportSource::hubUnit:
            text +=
                ",DOD_LOGGERSN,DOD_CONFIGID,DOD_ADDRESS,DOD_PORTCONFIG,DOD_SAMPLERATE,DOD_GSMID,DOD_PRESUNIT,"
                "DOD_PRESATMOS,DOD_PRESOFFSET,DOD_TEMPUNIT,DOD_FLOWUNIT,DOD_XBEEPREID,DOD_XBEENETID,"
                "DOD_XBEEPOWER,DOD_SDFILENO";
            for (const char *group : {"DOD_STYPECH", "DOD_SSIGCH", "DOD_SBATTCH", "DOD_STEMPCH"})
                for (int i = 1; i <= 16; ++i)
                    text += ',' + QByteArray(group) + QByteArray::number(i);
            break;
        default:
            break;
        }
    }
    text += '\n';
    return text;
}

qint64 ExportData::secondsSinceMidnight(qint64 t) const
{
    if (options.zoneChosen) {
        const qint64 local = t + options.zoneOffset;
        return ((local % 86400) + 86400) % 86400;
    }
    std::tm parts{};
    if (!ExportRowText::brokenDown(t, false, &parts))
        return ((t % 86400) + 86400) % 86400;
    return parts.tm_hour * 3600 + parts.tm_min * 60 + parts.tm_sec;
}

void ExportData::openSourceFile(ExportSource &source, const QString &path, const char *objectName,
                                const char *failure)
{
    source.reader = new DataFile(QLatin1String(objectName));
    if (source.reader->openForReading(path, 8192)) {
        // The day's reader is the export's own: held from here to closeDayFiles.
        source.reader->lock();
        if (source.kind == ExportSource::gauge && options.reprocess) {
            source.isZirUDU = source.reader->findRecordType(96) >= 0;
            if (source.isZirUDU)
                m_hasGeo = true;
        }
        source.reader->seekToFirstRecord();
        source.fileStartTime = source.reader->creationTime();
        source.current.time = source.fileStartTime;
        if (source.kind == ExportSource::gauge) {
            source.current.pressure = source.lastPressure;
            source.current.temperature = source.lastTemperature;
        }
    } else {
        DeskLog::linef("%s \"%s\"", failure, path.toLocal8Bit().constData());
        // A file that is there but cannot be opened is missing data; one that is not there
        // is no data.
        const QString folder = QFileInfo(path).path();
        if (QFileInfo(path).exists())
            noteUnreadable(path);
        else if (QFileInfo(folder).isDir() && !canList(folder))
            noteUnreadable(folder);
        delete source.reader;
        source.reader = nullptr;
        source.fileStartTime = 0;
        source.current.time = 0;
    }
}

void ExportData::closeDayFiles()
{
    if (m_lanes)
        m_lanes->wait(); // no source is still on its way through a block
    m_blockReady = false;
    for (ExportSource *source : m_sources) {
        if (source->reader) {
            const QString path = QDir::cleanPath(QFileInfo(source->reader->filename()).absoluteFilePath());
            for (const ExportDamage &damage : source->damage)
                m_damaged.append({path, damage});
            source->damage.clear();
            source->reader->unlock();
            source->reader->close();
            delete source->reader;
            source->reader = nullptr;
        }
        if (source->calcFile) {
            source->calcFile->close();
            delete source->calcFile;
            source->calcFile = nullptr;
        }
    }
}

void ExportData::beginDay(const QString &day)
{
    const QString job = jobPath();
    // B: open the day's files.
    for (ExportSource *source : m_sources) {
        source->reader = nullptr;
        source->calcFile = nullptr;
        source->fileStartTime = 0;
        source->openedToday = false;
        source->damage.clear();
        clearValues(source->row);
        resetDayValues(source->previous);
        resetDayValues(source->current);
    }
    const QDate date(day.left(4).toInt(), day.mid(5, 2).toInt(), day.mid(8, 2).toInt());
    const qint64 windowStart =
        date.isValid() ? QDateTime(date, QTime(0, 0), QTimeZone::utc()).toSecsSinceEpoch() : 0;
    const qint64 windowEnd = windowStart + 86399;

    auto listDay = [&](const char *category) {
        return listFolder(QStringLiteral("%1/%2/%3").arg(job, QLatin1String(category), day));
    };
    auto findSource = [this](const QString &key, std::initializer_list<int> kinds) -> ExportSource * {
        for (ExportSource *source : m_sources)
            if (source->key == key && std::find(kinds.begin(), kinds.end(), source->kind) != kinds.end())
                return source;
        return nullptr;
    };
    // The first records of a new file: every record of its first time (a system file writes
    // several), and a record that asks for one more. The state at the file's opening (its
    // start time with values carried over from earlier days) is no record of this day: it
    // never becomes a row's values, so a day's first row shows the day's first records.
    auto prime = [this](ExportSource &source) {
        bool read = readSourceRecord(source);
        if (!read)
            source.current.time = 0;
        while (read && (source.extraRecord || sameTimeRecordFollows(source)))
            read = readSourceRecord(source);
        source.previous.time = 0;
        source.openedToday = false;
    };

    for (const QString &name : listDay("gauges")) {
        DeskLog::linef("Processing gauge %s on date %s", name.toLocal8Bit().constData(),
                       day.toLocal8Bit().constData());
        ExportSource *source = findSource(name, {ExportSource::gauge});
        if (!source)
            continue;
        if (options.regenerateCalculated) {
            const QString folder = QStringLiteral("%1.new/gauges/%2/%3").arg(job, day, source->key);
            QDir().mkpath(folder);
            auto *calc = new DataFile(QStringLiteral("Gauge"));
            QFile::remove(folder + QStringLiteral("/calcData.gdf")); // recreated, not kept aside
            if (!calc->create(folder + QStringLiteral("/calcData.gdf"), 8192)) {
                DeskLog::line(QStringLiteral("Failed to create calc data file"));
                delete calc;
            } else {
                const int index = calc->addRecordType(QStringLiteral("Calc"), 5);
                if (index < 0) {
                    DeskLog::line(QStringLiteral("Failed to create calc data file record types"));
                    delete calc;
                } else {
                    calc->addRecordTypeMnemonic(index, QStringLiteral("Pressure"), 6, 4);
                    calc->addRecordTypeMnemonic(index, QStringLiteral("Temperature"), 6, 4);
                    calc->addRecordTypeMnemonic(index, QStringLiteral("Status"), 5, 1);
                    calc->setCreationTime(quint32(windowStart));
                    calc->writeHeader();
                    source->calcFile = calc;
                }
            }
        }
        const char *file = options.reprocess ? "rawData.gdf" : "calcData.gdf";
        openSourceFile(*source, QStringLiteral("%1/gauges/%2/%3/%4").arg(job, day, name, QLatin1String(file)),
                       "Gauge", "Failed to open data file");
        source->openedToday = true;
    }
    for (ExportSource *source : m_sources)
        if (source->openedToday)
            prime(*source);

    struct Category {
        const char *folder;
        bool enabled;
        std::initializer_list<int> kinds;
        const char *objectName;
        const char *failure;
    };
    const Category categories[] = {
        {"gaugecards",
         options.exportLineData,
         {ExportSource::line},
         "GaugeCard",
         "Failed to open line data file"},
        {"chargewatch", options.exportRD1, {ExportSource::rd1}, "RD1Card", "Failed to open rd1 data file"},
        {"wireless",
         options.exportWireless,
         {ExportSource::wireless},
         "WirelessCard",
         "Failed to open wireless data file"},
        {"tarvix",
         options.exportHubSensors || options.exportHubDetails,
         {ExportSource::hubSensor, ExportSource::hubUnit},
         "TarvixCard",
         "Failed to open tarvix data file"},
        {"inputs",
         options.exportInputs,
         {ExportSource::inputs},
         "InputCard",
         "Failed to open input data file"},
    };
    for (const Category &category : categories) {
        if (!category.enabled)
            continue;
        for (const QString &name : listDay(category.folder)) {
            ExportSource *source = findSource(name, category.kinds);
            if (!source)
                continue;
            openSourceFile(
                *source,
                QStringLiteral("%1/%2/%3/%4/rawData.gdf").arg(job, QLatin1String(category.folder), day, name),
                category.objectName, category.failure);
            prime(*source);
        }
    }
    if (options.exportSystemData && QDir(QStringLiteral("%1/system/%2").arg(job, day)).exists()) {
        if (ExportSource *source = findSource(QStringLiteral("System"), {ExportSource::system})) {
            openSourceFile(*source, QStringLiteral("%1/system/%2/systemData.gdf").arg(job, day), "System",
                           "Failed to open system data file");
            prime(*source);
        }
    }

    // C: the header, once. The rows go out in chunks through one buffer kept between days:
    // fresh large buffers cost a page fault per page.
    if (!m_headerWritten) {
        m_headerWritten = true;
        if (!options.noHeader) {
            const QByteArray header = headerText();
            m_batch->addText(header.constData(), size_t(header.size()));
        }
    }

    // D: where the rows start; writeDayRows() writes them.
    m_dayOpen = true;
    m_windowEnd = windowEnd;
    m_rowsMore = false;
    qint64 first = 0;
    for (const ExportSource *source : m_sources)
        if (source->fileStartTime > 940000000 && (first == 0 || source->fileStartTime < first))
            first = source->fileStartTime;
    if (first != 0) {
        qint64 t = qMax(first, windowStart);
        if (options.sampleInterval < 1)
            options.sampleInterval = 1;
        if (options.sampleInterval > 1)
            t -= secondsSinceMidnight(t) % options.sampleInterval;
        m_rowTime = t;
        m_rowsMore = advanceSources(t);
    }
}

bool ExportData::writeDayRows(const QElapsedTimer &slice)
{
    ExportRowBatch &batch = *m_batch;
    const qint64 interval = options.sampleInterval;
    const qint64 last = qMin(m_windowEnd, options.endTime);
    const int count = int(m_sources.size());
    std::vector<int> emptyColumns;
    qint64 rowBytes = 1;
    for (const ExportSource *source : m_sources) {
        emptyColumns.push_back(headerColumns(*source, m_hasGeo));
        rowBytes += source->kind == ExportSource::gauge ? 32 : qint64(sizeof(ExportValues)) + 1;
    }
    const qint64 blockLimit = qBound<qint64>(64, LaneBlockBytes / rowBytes, LaneBlockRows);
    // Blocks of row times, every source through each on its own; the last step goes no
    // further than the first row time past the end, as the rows themselves would. The sources
    // go through the next block while this one is laid out; a block that turns out to lie
    // after the day's last row only reads on from files already at their end.
    const auto blockRows = [&](qint64 from) {
        return qMin<qint64>(blockLimit, (last - from) / interval + 1);
    };
    qint64 t = m_rowTime;
    bool more = m_rowsMore;
    while (more && t <= last) {
        const qint64 rows = blockRows(t);
        if (!m_blockReady) {
            startLanes(m_block, t, rows);
            m_blockReady = true;
        }
        // The window waits for the lanes no longer than its slice allows (a lane may wait for
        // the disk); the block stays on its way for the next slice.
        if (!lanesThrough(m_block, m_thisSliceMs - slice.elapsed())) {
            m_rowTime = t;
            m_rowsMore = more;
            return false;
        }
        const qint64 next = t + rows * interval;
        const bool ahead = next <= last;
        if (ahead)
            startLanes(1 - m_block, next, blockRows(next));
        const std::vector<ExportLaneRows> &lanes = m_laneRows[m_block];
        for (qint64 k = 0; k < rows && more; ++k) {
            const qint64 at = t + k * interval;
            if (at >= options.startTime) {
                // Laid out at once; a row in which no source has a value is taken back.
                const size_t rowStart = batch.mark();
                bool any = false;
                batch.addTime(at);
                for (int i = 0; i < count; ++i) {
                    const ExportLaneRows &lane = lanes[size_t(i)];
                    const ExportLaneRows::Row &row = lane.rows[size_t(k)];
                    if (row.shows) {
                        any = true;
                        batch.addBytes(lane.values.bytes() + row.offset, row.length);
                    } else {
                        batch.addEmpty(emptyColumns[size_t(i)]);
                    }
                }
                if (!any)
                    batch.rewind(rowStart);
                else if (batch.size() >= ExportBatchBytes && !writeBatch())
                    return false; // the day's files are closed, the lanes done
            }
            more = false;
            for (int i = 0; i < count && !more; ++i)
                more = lanes[size_t(i)].rows[size_t(k)].received;
        }
        m_blockReady = ahead;
        if (ahead)
            m_block = 1 - m_block;
        t = next;
        // The slice ends inside the day: the next one goes on from this row time, and the
        // sources go on through its block meanwhile. The writer thread's backlog ends the
        // slice as well: the rows wait here, not in memory.
        if (more && t <= last && (slice.elapsed() >= m_thisSliceMs || outputBacklog() > MaximumBacklog)) {
            m_rowTime = t;
            m_rowsMore = more;
            return false;
        }
    }
    // E: the day's last rows go to the formatters, and the day's files are closed meanwhile.
    if (!batch.empty() && !writeBatch())
        return false;
    closeDayFiles();
    m_dayOpen = false;
    return true;
}

bool ExportData::writeBatch()
{
    std::vector<quint8> kinds;
    kinds.reserve(size_t(m_sources.size()));
    for (const ExportSource *source : m_sources)
        kinds.push_back(quint8(source->kind));
    const unitsConversion conversions[4] = {m_pressure, m_temperature, m_voltage, m_current};
    m_batch->setLayout(kinds, conversions);
    const bool queued = m_formatter->append(*m_batch);
    if (!queued)
        failWrite(writeFailureText(m_writer->error() ? m_writer->error() : EIO));
    return queued;
}

void ExportData::failWrite(const QString &reason)
{
    DeskLog::linef("Could not write the export file \"%s\": %s", m_targetPath.toLocal8Bit().constData(),
                   reason.toLocal8Bit().constData());
    m_exportState = 0;
    m_timer->stop();
    closeDayFiles();
    m_dayOpen = false;
    discardOutput();
    emit exportError(QStringLiteral("Failed to Write Output File"),
                     QStringLiteral("Could not write the export file \"%1\": %2").arg(m_targetPath, reason));
}

void ExportData::finishExport(qint64 waitMs)
{
    if (!outputSynced(waitMs))
        return; // the timer comes back until the sync is done
    m_exportState = 0;
    m_timer->stop();
    QString reason;
    if (!replaceTarget(&reason)) {
        DeskLog::linef("Could not write the export file \"%s\": %s", m_targetPath.toLocal8Bit().constData(),
                       reason.toLocal8Bit().constData());
        emit exportError(
            QStringLiteral("Failed to Write Output File"),
            QStringLiteral("Could not write the export file \"%1\": %2").arg(m_targetPath, reason));
        return;
    }
    emit exportComplete();
}

void ExportData::exportTimer()
{
    if (m_exportState != 1 || !m_outputFile)
        return;
    if (const int error = m_writer->error()) {
        failWrite(writeFailureText(error));
        return;
    }
    // While the writer thread is behind, the slices look in each millisecond instead of
    // spinning. The wait is no work of the window's: it does not shorten the next slice.
    if (outputBacklog() > MaximumBacklog) {
        m_timer->setInterval(1);
        m_sinceSlice.start();
        return;
    }
    if (m_timer->interval() != 0 && !m_outputFinishing)
        m_timer->setInterval(0);
    m_pressure = findUnitsClass(QStringLiteral("Pressure")).currentConversion;
    m_temperature = findUnitsClass(QStringLiteral("Temperature")).currentConversion;
    m_voltage = findUnitsClass(QStringLiteral("Voltage")).currentConversion;
    m_current = findUnitsClass(QStringLiteral("Current")).currentConversion;
    QElapsedTimer slice;
    slice.start();
    // What the GUI thread did since the last slice (a repaint, say) shortens this one, so that
    // the two together keep to the budget; a slice still does at least a little. The first
    // one only begins, so that the window's repaint for the run comes first.
    const qint64 away = m_firstSlice ? m_sliceBudgetMs : m_sinceSlice.isValid() ? m_sinceSlice.elapsed() : 0;
    m_firstSlice = false;
    const qint64 least = qMin(MinimumSliceMs, m_sliceBudgetMs);
    m_thisSliceMs = int(qBound(least, qint64(m_sliceBudgetMs) - away, qint64(m_sliceBudgetMs)));
    // At the end the timer is started anew: a zero-interval timer is otherwise due again from
    // when this slice began, ahead of every timer that fell due during it, which would then
    // wait for a second slice.
    struct SliceEnd {
        QElapsedTimer &sinceSlice;
        QTimer *timer;
        ~SliceEnd()
        {
            sinceSlice.start();
            if (timer->isActive())
                timer->start();
        }
    } sliceEnd{m_sinceSlice, m_timer};
    for (;;) {
        if (!m_dayOpen) {
            if (m_currentDay >= m_days.size()) {
                endRows();
                releaseLanes();
                finishExport(m_thisSliceMs - slice.elapsed());
                return;
            }
            const QString day = m_days.at(m_currentDay++);
            ++m_daysDone;
            const int percent = m_daysDone * 100 / int(m_days.size());
            if (percent != m_lastProgress) {
                m_lastProgress = percent;
                emit progressValue(percent);
                if (m_exportState != 1)
                    return; // cancelled by a receiver
            }
            if (day.startsWith(QLatin1Char('.')) || day == QLatin1String("thumbnails"))
                continue;
            beginDay(day);
        }
        if (!writeDayRows(slice))
            return; // the slice is used up inside the day, or a write failed
        // After the last day's rows the last text and the sync need not wait for the lanes'
        // end below.
        if (m_currentDay >= m_days.size())
            endRows();
        if (slice.elapsed() >= m_thisSliceMs || outputBacklog() > MaximumBacklog) {
            if (m_currentDay >= m_days.size()) {
                releaseLanes();
                finishExport(0);
            }
            return;
        }
    }
}
