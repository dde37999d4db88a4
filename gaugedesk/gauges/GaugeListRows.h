// The rows of a live gauge list, without widgets: one record per gauge address in table order,
// the texts the list shows for a row and the colour state a row is drawn in.
#pragma once

#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QRecursiveMutex>
#include <QtCore/QString>

struct GaugeListRow {
    // Pressure or temperature without a value.
    static constexpr double NoValue = -999.0;

    int address = 0;
    QString name;
    double pressure = NoValue;    // psi
    double temperature = NoValue; // degrees C
    bool corrected = false;
    bool timedOut = false;
    bool selected = false;
    QMap<int, int> errorCounts; // error code -> count, ascending code order
};

// How a row is coloured: the first that applies.
enum class GaugeRowState { SelectedTimedOut, Selected, TimedOut, Corrected, Plain };

class GaugeListRows
{
public:
    // The row of the address; absent rows are appended when create is set (and *created set),
    // else -1.
    int rowForAddress(int address, bool create, bool *created = nullptr);
    int count() const { return m_rows.size(); }
    bool isRow(int index) const { return index >= 0 && index < m_rows.size(); }
    GaugeListRow &row(int index) { return m_rows[index]; }
    const GaugeListRow &row(int index) const { return m_rows[index]; }
    void removeAt(int index) { m_rows.removeAt(index); }
    void move(int from, int to) { m_rows.move(from, to); }
    // Makes the address's row the only selected one; the rows whose flag changed (none when
    // the address has no row: the selection stays).
    QList<int> select(int address);
    QRecursiveMutex &lock() { return m_lock; }

    static QString addressText(int address, bool modbusMaster);
    static QString detailsText(const QMap<int, int> &errorCounts);
    static GaugeRowState state(const GaugeListRow &row);
    // Replaces the counters by `entries` (code, count) pairs; a negative entry count gives none.
    static void setErrorCounts(GaugeListRow &row, const int *pairs, int entries);

private:
    QList<GaugeListRow> m_rows;
    QRecursiveMutex m_lock;
};
