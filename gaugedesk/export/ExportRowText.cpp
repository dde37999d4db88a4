/*
 * Turns batches of laid-out export rows into CSV text on two to four threads and passes the text
 * to the file writer in the order the batches were queued. A batch is a run of raw bytes: for each
 * row its time, then one coded entry per source, which format() reads back in the same order and
 * sizes as the batch wrote them. Each thread formats with the lock released and its own
 * ExportRowText, then waits for its batch's number to come up before handing the text on. A call
 * to finish() lets the queue drain, whereas abandon() drops it; both only signal the threads,
 * which the destructor joins.
 */
#include "ExportRowText.h"

#include "ExportFileWriter.h"
#include "ExportLanes.h"
#include "NumberText.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>

namespace
{
// The no-value mark or NaN.
inline bool isMark(float v)
{
    // The mark is an ordinary finite number as a float, so it is recognised by its exact bits; NaN
    // is the one value unequal to itself.
    quint32 bits;
    std::memcpy(&bits, &v, sizeof bits);
    return v != v || bits == 0xF179344Eu;
}

void appendFixed1(ExportText &row, double value)
{
    // Room for any finite double in fixed notation: 309 digits before the point, a sign, the point
    // and one decimal make 312.
    char text[400];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 1);
    row.append(text, size_t(result.ptr - text));
}

template <typename T> void appendInteger(ExportText &row, T value)
{
    // A 64-bit integer needs at most 20 characters, so the conversion cannot run out of the 24
    // reserved; only those written are committed.
    char *at = row.room(24);
    row.commit(size_t(std::to_chars(at, at + 24, value).ptr - at));
}

// A float cell: empty for the no-value mark and for NaN.
inline void appendFloat(ExportText &row, float value, const unitsConversion *conversion, int precision)
{
    // The comma is written even without a value, so the cells after it stay in their columns.
    if (isMark(value)) {
        row += ',';
        return;
    }
    const double shown = conversion ? conversion->toScaled(double(value)) : double(value);
    char *at = row.room(49); // the comma and the number in one reservation
    *at = ',';
    row.commit(1 + size_t(NumberText::general(at + 1, shown, precision)));
}

// The broken-down time read as UTC: seconds since the epoch.
qint64 secondsAsUtc(const std::tm &parts)
{
    // Days from the civil date, in a calendar whose years start in March.
    const qint64 year = qint64(parts.tm_year) + 1900 - (parts.tm_mon < 2 ? 1 : 0);
    // Division rounds toward zero, so a negative year is first lowered by 399: year -1 gives era
    // -1, not 0.
    const qint64 era = (year >= 0 ? year : year - 399) / 400;
    const qint64 yearOfEra = year - era * 400;
    const qint64 month = parts.tm_mon + 1;
    // March counts as month 0 and February as 11, which puts the leap day at the end of the year,
    // where it moves no other month. April gives (153 * 1 + 2) / 5 = 31 days before it.
    const qint64 dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + parts.tm_mday - 1;
    const qint64 dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era of 400 years has 146097 days, and 719468 days lie between 1 March of year 0 and the
    // epoch. For 1 January 1970: year 1969, era 4, day of era 135080, so 584388 + 135080 - 719468
    // = 0.
    const qint64 days = era * 146097 + dayOfEra - 719468;
    return days * 86400 + parts.tm_hour * 3600 + parts.tm_min * 60 + parts.tm_sec;
}

// Writes exactly two characters and no terminator; for values from 0 to 99.
void twoDigits(char *at, int value)
{
    at[0] = char('0' + value / 10 % 10);
    at[1] = char('0' + value % 10);
}

// The values a gauge's cells show, as a batch holds them.
struct GaugeValues {
    // Copied as raw bytes by addOtherValues() and back by format(), so a field added here must be
    // filled in the one and read in the other.
    float pressure, temperature;
    quint32 rawCount1, rawCount2;
    quint16 rawWords[6];
};
} // namespace

bool ExportRowText::brokenDown(qint64 t, bool utc, std::tm *out)
{
    const std::time_t value = std::time_t(t);
#ifdef Q_OS_WIN
    // The Windows functions take the result first and return 0 on success; the POSIX ones take it
    // last and return null on failure.
    return (utc ? gmtime_s(out, &value) : localtime_s(out, &value)) == 0;
#else
    return (utc ? gmtime_r(&value, out) : localtime_r(&value, out)) != nullptr;
#endif
}

// The order of the four is fixed by position; format() calls this for each batch before its first
// row.
void ExportRowText::setConversions(const unitsConversion conversions[4])
{
    m_pressure = conversions[0];
    m_temperature = conversions[1];
    m_voltage = conversions[2];
    m_current = conversions[3];
}

void ExportRowText::appendPressureTemperature(ExportText &row, float pressure, float temperature) const
{
    // Both cells in one reservation.
    char *const start = row.room(98);
    // The 98 bytes are twice the 49 that appendFloat() reserves for a comma and one number; a new
    // cell here needs a larger reservation.
    char *at = start;
    *at++ = ',';
    if (!isMark(pressure))
        at += NumberText::general(at, m_pressure.toScaled(double(pressure)), 10);
    *at++ = ',';
    if (!isMark(temperature))
        at += NumberText::general(at, m_temperature.toScaled(double(temperature)), 10);
    row.commit(size_t(at - start));
}

// Each cell brings its own comma in front, because the row already begins with its time. A kind
// without a case adds nothing, not even commas.
void ExportRowText::appendCells(ExportText &row, int kind, const ExportValues &v) const
{
    switch (kind) {
    case ExportSource::gauge:
        // Raw counts, when either is nonzero, take the place of pressure and temperature; the six
        // raw words follow them only if the fourth is nonzero.
        if (v.rawCount1 != 0 || v.rawCount2 != 0) {
            row += ',';
            appendInteger(row, v.rawCount1);
            row += ',';
            appendInteger(row, v.rawCount2);
            if (v.rawWords[3] != 0)
                for (quint16 word : v.rawWords) {
                    row += ',';
                    appendInteger(row, word);
                }
        } else {
            appendPressureTemperature(row, v.pressure, v.temperature);
        }
        return;
    case ExportSource::line:
        appendFloat(row, v.lineVoltage, &m_voltage, 6);
        appendFloat(row, v.lineCurrent, &m_current, 6);
        return;
    case ExportSource::system:
        appendFloat(row, v.ambient, &m_temperature, 6);
        appendFloat(row, v.dieTemperature, &m_temperature, 6);
        appendFloat(row, v.cpuLoad, nullptr, 6);
        for (qint32 value : {v.freeMemory, v.connections, v.diskFree, v.cardFree, v.cardSize}) {
            row += ',';
            appendInteger(row, value);
        }
        appendFloat(row, v.systemVoltage, &m_voltage, 6);
        appendFloat(row, v.systemCurrent, &m_current, 6);
        appendFloat(row, v.systemTemperature, &m_temperature, 6);
        row += ',';
        appendInteger(row, v.apvcc);
        row += ',';
        appendInteger(row, int(v.systemFlags));
        for (float cpu : {v.cpuUser, v.cpuSystem, v.cpuIdle}) {
            row += ',';
            if (!isMark(cpu))
                appendFixed1(row, double(cpu));
        }
        return;
    case ExportSource::inputs:
        // Four currents first, then the four scaled values. The current decides for both: at 12.0
        // both cells are filled, at 0.2 both stay empty. NaN fails the comparison and so leaves
        // them empty too.
        for (int part = 0; part < 2; ++part)
            for (int i = 0; i < 4; ++i) {
                const float c = v.inputCurrent[i];
                const bool valid = c >= 0.5f && c < 25.0f;
                if (valid)
                    appendFloat(row, part == 0 ? c : v.inputScaled[i], nullptr, 6);
                else
                    row += ',';
            }
        return;
    case ExportSource::rd1:
        appendFloat(row, v.batteryVoltage, &m_voltage, 6);
        appendFloat(row, v.rd1Temperature, &m_temperature, 6);
        return;
    case ExportSource::wireless:
        row += ',';
        // Going through quint8 keeps the low eight bits as an unsigned number, so -1 is written as
        // 255.
        appendInteger(row, int(quint8(v.rssi)));
        row += ',';
        appendInteger(row, int(quint8(v.wirelessStatus)));
        row += ',';
        appendInteger(row, v.tac);
        row += ',';
        appendInteger(row, v.cid);
        return;
    case ExportSource::hubSensor: {
        float reading;
        // The field's bytes are taken as a float unchanged, not converted from a number.
        std::memcpy(&reading, &v.hub.reading, sizeof reading);
        appendFloat(row, reading, nullptr, 6);
        return;
    }
    case ExportSource::hubUnit: {
        const HubRecord &h = v.hub;
        const quint16 before[] = {h.LoggerSN,   h.ConfigID, h.Address, h.PortConfig,
                                  h.SampleRate, h.GSMID,    h.PresUnit};
        for (quint16 value : before) {
            row += ',';
            appendInteger(row, value);
        }
        row += ',';
        // Held in tenths: 10132 is written as 1013.2.
        appendFixed1(row, h.PresAtmos / 10.0);
        const quint16 after[] = {h.PresOffset, h.TempUnit,  h.FlowUnit, h.XBEEPreID,
                                 h.XBEENetID,  h.XBEEPower, h.SDFileNo};
        for (quint16 value : after) {
            row += ',';
            appendInteger(row, value);
        }
        // The lists go out one after the other, all 16 entries of each, not grouped by sensor.
        for (const quint16 *list : {h.sensorType, h.signal, h.battery})
            for (int i = 0; i < 16; ++i) {
                row += ',';
                appendInteger(row, list[i]);
            }
        for (int i = 0; i < 16; ++i) {
            row += ',';
            appendInteger(row, h.temperature[i]);
        }
        return;
    }
    default:
        return;
    }
}

void ExportRowText::appendTime(ExportText &row, qint64 t)
{
    qint64 display = t + m_style.timeZoneOffset;
    qint64 shift = 0;
    // The limit is compared with the time after timeZoneOffset is added, even when a chosen zone
    // then leaves that offset out of the result.
    if (display < m_style.minimumValidTime)
        shift = m_style.timestampShift;
    qint64 instant, wall;
    if (m_style.zoneChosen) {
        // With a chosen zone the sum is already wall-clock time and the computer's zone is not
        // asked. The cast wraps the sum into 32 unsigned bits, so an instant is never negative.
        instant = qint64(quint32(t + shift + m_style.zoneOffset));
        wall = instant;
    } else {
        instant = qint64(quint32(display + shift));
        // The initial span, 1 to 0, contains no instant, so the first call always looks the offset
        // up.
        if (instant < m_offsetFrom || instant > m_offsetTo) {
            // The local offset, taken as unchanged over a quarter of an hour whose two ends agree.
            std::tm start{}, end{};
            if (!brokenDown(instant, false, &start)) {
                row.append("00/00/0000 00:00:00");
                return;
            }
            // Local clock time read as if it were UTC, less the instant, is the offset: two hours
            // ahead of UTC gives 7200.
            const qint64 offset = secondsAsUtc(start) - instant;
            if (brokenDown(instant + 900, false, &end) && secondsAsUtc(end) - (instant + 900) == offset) {
                m_offsetFrom = instant;
                m_offsetTo = instant + 900;
                m_offset = offset;
            } else {
                // The offset changes within this quarter of an hour, so the span is emptied and
                // the next row asks again; the offset just found still holds for this row.
                m_offsetFrom = 1;
                m_offsetTo = 0;
            }
            wall = instant + offset;
        } else {
            wall = instant + m_offset;
        }
    }
    // A wall time before the epoch needs rounding down: -18000 / 86400 gives 0, corrected to -1,
    // which leaves 68400 seconds into the day instead of a negative count.
    qint64 day = wall / 86400;
    if (wall < 0 && day * 86400 != wall)
        --day;
    if (day != m_dateDay) {
        std::tm parts{};
        // The wall time already includes the offset, so the day is broken down as UTC; local time
        // would add the offset twice.
        if (!brokenDown(day * 86400, true, &parts)) {
            row.append("00/00/0000 00:00:00");
            return;
        }
        twoDigits(m_dateText, parts.tm_mon + 1);
        m_dateText[2] = '/';
        twoDigits(m_dateText + 3, parts.tm_mday);
        m_dateText[5] = '/';
        const int year = parts.tm_year + 1900;
        twoDigits(m_dateText + 6, year / 100);
        twoDigits(m_dateText + 8, year % 100);
        m_dateText[10] = ' ';
        // Set only once the text is complete, so a failed conversion above leaves the earlier day
        // and its text matching.
        m_dateDay = day;
    }
    const int seconds = int(wall - day * 86400);
    char text[19];
    // Eleven characters: the date and the space after it. The time fills the other eight, so 3725
    // seconds end the text with 01:02:05.
    std::memcpy(text, m_dateText, 11);
    twoDigits(text + 11, seconds / 3600);
    text[13] = ':';
    twoDigits(text + 14, seconds / 60 % 60);
    text[16] = ':';
    twoDigits(text + 17, seconds % 60);
    row.append(text, 19);
}

// Writes a code byte, then the raw bytes of a structure. The code alone tells format() how far to
// step, so both sides must agree on the sizes, and ExportValues must stay copyable byte by byte.
void ExportRowBatch::addOtherValues(int kind, const ExportValues &v)
{
    if (kind == ExportSource::gauge) {
        GaugeValues g;
        g.pressure = v.pressure;
        g.temperature = v.temperature;
        g.rawCount1 = v.rawCount1;
        g.rawCount2 = v.rawCount2;
        std::memcpy(g.rawWords, v.rawWords, sizeof g.rawWords);
        const quint8 code = Gauge;
        put(&code, 1);
        put(&g, sizeof g);
        return;
    }
    const quint8 code = Whole;
    put(&code, 1);
    put(&v, sizeof v);
}

// Entries do not carry their kind, so every row must hold exactly one entry per kind, in this
// order.
void ExportRowBatch::setLayout(const std::vector<quint8> &kinds, const unitsConversion conversions[4])
{
    m_kinds = kinds;
    for (int i = 0; i < 4; ++i)
        m_conversions[i] = conversions[i];
}

void ExportRowBatch::grow(size_t least)
{
    // At least doubling keeps the copying rare as rows are added one by one; the first storage is
    // 320 KiB or more.
    const size_t capacity = std::max(least, std::max<size_t>(m_capacity * 2, 320 * 1024));
    std::unique_ptr<char[]> bytes(new char[capacity]);
    if (m_size > 0)
        std::memcpy(bytes.get(), m_bytes.get(), m_size);
    m_bytes = std::move(bytes);
    m_capacity = capacity;
}

std::shared_ptr<ExportRowFormatter> ExportRowFormatter::start(std::shared_ptr<ExportFileWriter> writer,
                                                              const ExportTimeStyle &style)
{
    // The constructor is private, which rules out std::make_shared here.
    std::shared_ptr<ExportRowFormatter> formatter(new ExportRowFormatter(std::move(writer), style));
    // One a core the process may use, two to four: below the lanes' priority they take only
    // what the chain before them leaves. With one on two cores, the text waited for one core
    // while the other waited for the text; more than the cores held more text in the making.
    const int count = qBound(2, exportUsableCores(), MaximumFormatterThreads);
    for (int i = 0; i < count; ++i) {
        {
            // Counted before the thread exists, so one that ends at once cannot take the count
            // below zero; a failed start takes its count back, and the threads already started
            // carry on alone.
            std::lock_guard<std::mutex> hold(formatter->m_lock);
            ++formatter->m_running;
        }
        try {
            formatter->m_threads.emplace_back([self = formatter.get()] { self->run(); });
        } catch (const std::system_error &) {
            std::lock_guard<std::mutex> hold(formatter->m_lock);
            --formatter->m_running;
            break;
        }
    }
    if (formatter->m_threads.empty())
        return nullptr;
    return formatter;
}

ExportRowFormatter::~ExportRowFormatter()
{
    // Threads use the members until they end, so they are told to stop and joined before any
    // member goes. Batches not yet handed on are lost unless waitDone() succeeded first.
    abandon();
    for (std::thread &thread : m_threads)
        thread.join();
}

bool ExportRowFormatter::append(ExportRowBatch &batch)
{
    if (m_writer->error())
        return false;
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_failed)
        return false;
    // Measured before the move, after which the batch's size no longer describes what was queued.
    m_backlog += qint64(batch.size());
    m_batches.push_back(std::move(batch));
    if (m_spent.empty()) {
        batch = ExportRowBatch();
    } else {
        // A reused batch keeps the kinds and conversions of its earlier rows, and a new one has
        // none, so the caller sets the layout again before queuing it.
        batch = std::move(m_spent.back());
        m_spent.pop_back();
        batch.clear();
    }
    m_wake.notify_one();
    return true;
}

qint64 ExportRowFormatter::backlog() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_backlog;
}

// If every batch was handed on before this call, the threads just end and none of them finishes
// the writer; ExportData::outputSynced() does so after its wait.
void ExportRowFormatter::finish()
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_finishing = true;
    m_wake.notify_all();
}

bool ExportRowFormatter::isDone() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    // Also true once all threads have ended after a failure or abandon(), so done does not mean
    // written; the writer's error() tells the difference.
    return m_running == 0 || allHanded();
}

bool ExportRowFormatter::waitDone(int ms)
{
    std::unique_lock<std::mutex> hold(m_lock);
    return m_turn.wait_for(hold, std::chrono::milliseconds(ms > 0 ? ms : 0),
                           [this] { return m_running == 0 || allHanded(); });
}

// A thread in the middle of a batch still completes its text, then sees the flag and drops it.
// Calling this again does no harm, and the destructor does.
void ExportRowFormatter::abandon()
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_abandoned = true;
    m_batches.clear();
    m_backlog = 0;
    m_wake.notify_all();
    m_turn.notify_all();
}

void ExportRowFormatter::run()
{
    // Below the sources' lanes as well: the lanes and the rows' layout are one chain that
    // the formatters wait for, so on few cores it goes first and the formatters fill the rest.
    lowerExportThreadPriority(10);
    ExportRowText rowText(m_style); // each thread keeps its own day and offset of the row times
    ExportText out;
    size_t lastText = 0;
    std::unique_lock<std::mutex> hold(m_lock);
    for (;;) {
        m_wake.wait(hold, [this] { return m_abandoned || m_failed || m_finishing || !m_batches.empty(); });
        if (m_abandoned || m_failed || m_batches.empty())
            break; // finishing, and every batch taken
        ExportRowBatch batch = std::move(m_batches.front());
        m_batches.pop_front();
        // Taken under the same lock as the batch, so the numbers follow the queue's order.
        const quint64 number = m_taken++;
        hold.unlock();
        out.clear();
        // Storage for the whole text at once (a row's text is mostly under three times its
        // laid-out bytes), so that fresh storage is not grown, and copied, by doubling.
        out.reserve(std::max(lastText + lastText / 8, batch.size() * 3));
        format(batch, rowText, out);
        lastText = out.size();
        hold.lock();
        // The text goes on in the batches' order.
        m_turn.wait(hold, [&] { return m_abandoned || m_failed || m_handed == number; });
        // Leaving without handing on strands no one: threads waiting for a later number wake on
        // the same flags.
        if (m_abandoned || m_failed)
            break;
        // The lock stays held over the writer's append, so two texts cannot change places.
        if (!out.empty() && !m_writer->append(out))
            m_failed = true; // the writer says why
        ++m_handed;
        m_backlog -= qint64(batch.size());
        // At most eight spent batches are kept, which bounds the memory held for reuse.
        if (m_spent.size() < 8)
            m_spent.push_back(std::move(batch));
        if (allHanded())
            m_writer->finish(); // the writer goes on to the sync at once
        // Everyone is woken, because only the thread with the next number can go on and waitDone()
        // waits here as well.
        m_turn.notify_all();
        m_wake.notify_all();
    }
    // Every way out of the loop holds the lock, so the count is changed under it.
    --m_running;
    m_wake.notify_all();
    m_turn.notify_all();
}

void ExportRowFormatter::format(const ExportRowBatch &batch, ExportRowText &rowText, ExportText &out)
{
    if (!batch.m_text.isEmpty())
        out.append(batch.m_text.constData(), size_t(batch.m_text.size()));
    rowText.setConversions(batch.m_conversions);
    const char *p = batch.m_bytes.get();
    const char *const end = p + batch.m_size;
    // Shared by all entries of the batch; a Gauge entry sets only the five fields that the gauge's
    // cells read, and the rest may be left from an earlier source.
    ExportValues values;
    while (p < end) {
        qint64 t;
        // Entries are packed without padding, so a time may lie at any address, for example after
        // a 9-byte Calculated entry; hence the copy instead of a cast.
        std::memcpy(&t, p, sizeof t);
        p += sizeof t;
        rowText.appendTime(out, t);
        for (const quint8 kind : batch.m_kinds) {
            const quint8 code = quint8(*p++);
            if (code == ExportRowBatch::Empty) {
                // The count is one byte; 3 gives three commas, that is, three empty cells.
                for (int i = quint8(*p++); i > 0; --i)
                    out += ',';
            } else if (code == ExportRowBatch::Calculated) {
                float pressure, temperature;
                std::memcpy(&pressure, p, 4);
                std::memcpy(&temperature, p + 4, 4);
                p += 8;
                rowText.appendPressureTemperature(out, pressure, temperature);
            } else if (code == ExportRowBatch::Gauge) {
                GaugeValues g;
                std::memcpy(&g, p, sizeof g);
                p += sizeof g;
                values.pressure = g.pressure;
                values.temperature = g.temperature;
                values.rawCount1 = g.rawCount1;
                values.rawCount2 = g.rawCount2;
                std::memcpy(values.rawWords, g.rawWords, sizeof g.rawWords);
                rowText.appendCells(out, kind, values);
            } else {
                std::memcpy(static_cast<void *>(&values), p, sizeof values);
                p += sizeof values;
                rowText.appendCells(out, kind, values);
            }
        }
        out += '\n';
    }
}
