// The text of the export's rows, made on threads of their own: each source's lane lays out
// its values once per record layout, the export copies them into a batch row by row, and the
// formatter turns batches into CSV text for the file writer, in the order given.
#pragma once

#include "ExportData.h"

#include <QtCore/QByteArray>
#include <QtCore/QStringList>

#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class ExportFileWriter;

// How row times are shown, fixed for one export.
struct ExportTimeStyle {
    qint64 timeZoneOffset = 0;
    qint64 timestampShift = 0;
    qint64 minimumValidTime = 0;
    bool zoneChosen = false;
    qint64 zoneOffset = 0;
};

// Row times and cells as text.
class ExportRowText
{
public:
    explicit ExportRowText(const ExportTimeStyle &style) : m_style(style) {}
    // Unit conversions of the cells: pressure, temperature, voltage, current.
    void setConversions(const unitsConversion conversions[4]);
    void appendTime(ExportText &row, qint64 t);
    // The cells of a source that has a value.
    void appendCells(ExportText &row, int kind, const ExportValues &v) const;
    // A gauge's two cells from its calculated data.
    void appendPressureTemperature(ExportText &row, float pressure, float temperature) const;
    // The broken-down time of t, as UTC or in the computer's zone.
    static bool brokenDown(qint64 t, bool utc, std::tm *out);

private:
    ExportTimeStyle m_style;
    unitsConversion m_pressure, m_temperature, m_voltage, m_current;
    // The last wall-clock day's date text, and a span of instants over which the computer's
    // local offset from UTC was found unchanged.
    qint64 m_dateDay = -1;
    char m_dateText[11] = {};
    qint64 m_offsetFrom = 1, m_offsetTo = 0, m_offset = 0;
};

// Rows laid out for the formatter: per row its time, then per source either the count of its
// empty cells or the values its cells show.
class ExportRowBatch
{
public:
    void addTime(qint64 t) { put(&t, sizeof t); }
    void addEmpty(int columns)
    {
        const quint8 bytes[2] = {Empty, quint8(columns)};
        put(bytes, 2);
    }
    void addValues(int kind, const ExportValues &v)
    {
        if (kind == ExportSource::gauge && v.rawCount1 == 0 && v.rawCount2 == 0) {
            // Pressure and temperature alone, as a calculated-data file gives them.
            if (m_size + CalculatedBytes > m_capacity)
                grow(m_size + CalculatedBytes);
            char *at = m_bytes.get() + m_size;
            at[0] = char(Calculated);
            std::memcpy(at + 1, &v.pressure, 4);
            std::memcpy(at + 5, &v.temperature, 4);
            m_size += CalculatedBytes;
            return;
        }
        addOtherValues(kind, v);
    }
    void addText(const char *text, size_t size) { m_text.append(text, qsizetype(size)); }
    // The kinds of the rows' sources, in row order, and the cells' conversions (pressure,
    // temperature, voltage, current).
    void setLayout(const std::vector<quint8> &kinds, const unitsConversion conversions[4]);
    // Empty again, the storage kept.
    void clear()
    {
        m_text.clear();
        m_size = 0;
    }
    // Bytes as another batch laid them out (a source's values, say).
    void addBytes(const char *bytes, size_t size)
    {
        if (size == CalculatedBytes)
            put(bytes, CalculatedBytes); // a gauge's calculated pair, copied without a call
        else
            put(bytes, size);
    }
    const char *bytes() const { return m_bytes.get(); }
    bool empty() const { return m_size == 0 && m_text.isEmpty(); }
    size_t size() const { return m_size + size_t(m_text.size()); }
    // Where the next row starts; a row found to show nothing is taken back to there.
    size_t mark() const { return m_size; }
    void rewind(size_t mark) { m_size = mark; }

private:
    friend class ExportRowFormatter;
    enum : quint8 { Empty = 0, Calculated = 1, Gauge = 2, Whole = 3 };
    // A Calculated entry: its code, then pressure and temperature.
    static constexpr size_t CalculatedBytes = 9;
    void put(const void *data, size_t size)
    {
        if (m_size + size > m_capacity)
            grow(m_size + size);
        std::memcpy(m_bytes.get() + m_size, data, size);
        m_size += size;
    }
    void grow(size_t least);
    // addValues() of what is not a gauge's calculated pair.
    void addOtherValues(int kind, const ExportValues &v);
    QByteArray m_text;               // written before the rows (the header)
    std::unique_ptr<char[]> m_bytes; // not cleared: only what was put is read
    size_t m_size = 0, m_capacity = 0;
    std::vector<quint8> m_kinds; // the sources' kinds, in row order
    unitsConversion m_conversions[4];
};

// One source's part of a block of rows: per row whether its cells show a value and where its
// laid-out values lie, and whether the step to the next row time brought it new values.
struct ExportLaneRows {
    struct Row {
        quint32 offset = 0, length = 0;
        bool shows = false, received = false;
    };
    std::vector<Row> rows;
    ExportRowBatch values;
    std::unique_ptr<char[]> recordBuffer{new char[65536]};
    QStringList log; // debug lines, written by the thread that waits for the block
};

class ExportRowFormatter
{
public:
    // Starts the threads (one a core the process may use, two to four); the text goes to
    // writer in the order the batches came. Null when no thread could be started.
    static std::shared_ptr<ExportRowFormatter> start(std::shared_ptr<ExportFileWriter> writer,
                                                     const ExportTimeStyle &style);
    ~ExportRowFormatter();
    ExportRowFormatter(const ExportRowFormatter &) = delete;
    ExportRowFormatter &operator=(const ExportRowFormatter &) = delete;

    // Queues a batch; false once the writer has failed. The batch then holds a spent one's
    // storage, emptied, for the next rows.
    bool append(ExportRowBatch &batch);
    // Bytes of batches queued and not yet formatted.
    qint64 backlog() const;
    // After the last batch: what is queued is formatted and handed on; then done.
    void finish();
    bool isDone() const;
    // isDone(), waiting at most ms for it.
    bool waitDone(int ms);
    // Nothing more is formatted; the thread ends at its next chance.
    void abandon();

private:
    ExportRowFormatter(std::shared_ptr<ExportFileWriter> writer, const ExportTimeStyle &style)
        : m_writer(std::move(writer)), m_style(style)
    {
    }
    // One of the threads: takes the next batch, formats it, and hands the text on in the
    // batches' order; the one that hands on the last batch after finish() finishes the writer.
    void run();
    bool allHanded() const { return m_finishing && m_batches.empty() && m_handed == m_taken; }
    // The text of one batch.
    static void format(const ExportRowBatch &batch, ExportRowText &rowText, ExportText &out);

    static constexpr int MaximumFormatterThreads = 4;
    std::shared_ptr<ExportFileWriter> m_writer;
    ExportTimeStyle m_style;
    std::vector<std::thread> m_threads;
    mutable std::mutex m_lock;      // guards the queue and everything below
    std::condition_variable m_wake; // a batch came, or the end
    std::condition_variable m_turn; // a batch's text was handed on
    std::deque<ExportRowBatch> m_batches;
    std::vector<ExportRowBatch> m_spent; // formatted, their storage kept for new rows
    quint64 m_taken = 0, m_handed = 0;   // batches taken by a thread, and handed on in order
    qint64 m_backlog = 0;
    int m_running = 0;
    bool m_finishing = false, m_abandoned = false, m_failed = false;
};
