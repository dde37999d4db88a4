/*
 * Finds or appends records by address and turns a record's fields into display text or a colour
 * state. rowForAddress and select take the mutex themselves, while the header's inline accessors
 * do not, so code that shares the rows between threads holds lock() across them. An index is good
 * only until rows are removed or moved.
 */
#include "GaugeListRows.h"

#include <QtCore/QMutexLocker>

int GaugeListRows::rowForAddress(int address, bool create, bool *created)
{
    QMutexLocker locker(&m_lock);
    if (created)
        *created = false;
    for (int i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].address == address)
            return i;
    if (!create)
        return -1;
    GaugeListRow row;
    row.address = address;
    m_rows.append(row);
    if (created)
        *created = true;
    return m_rows.size() - 1;
}

QList<int> GaugeListRows::select(int address)
{
    QMutexLocker locker(&m_lock);
    QList<int> changed;
    // Without this check an address that has no row would clear every flag in the loop below. The
    // nested call locks again on the same thread, which the recursive mutex permits.
    if (rowForAddress(address, false) < 0)
        return changed;
    for (int i = 0; i < m_rows.size(); ++i) {
        const bool selected = m_rows[i].address == address;
        if (m_rows[i].selected != selected) {
            m_rows[i].selected = selected;
            changed << i;
        }
    }
    return changed;
}

QString GaugeListRows::addressText(int address, bool modbusMaster)
{
    if (!modbusMaster)
        return QString::number(address);
    // The low byte comes first, then the next byte plus one: 0x0122 gives "34-2".
    return QStringLiteral("%1-%2").arg(address & 0xFF).arg(((address >> 8) & 0xFF) + 1);
}

QString GaugeListRows::detailsText(const QMap<int, int> &errorCounts)
{
    static const QMap<int, const char *> pieces = {
        {0, "Good packets: %1 "}, {100, "Timeouts: %1 "},       {300, "Frame errors: %1 "},
        {400, "Bad CRCs: %1 "},   {500, "Quality errors: %1 "}, {600, "Corrected temps: %1 "},
    };
    QString text;
    for (auto it = errorCounts.cbegin(); it != errorCounts.cend(); ++it) {
        const auto piece = pieces.constFind(it.key());
        // Codes without a piece add no text.
        if (piece != pieces.cend())
            text += QString::fromLatin1(piece.value()).arg(it.value());
    }
    return text;
}

GaugeRowState GaugeListRows::state(const GaugeListRow &row)
{
    if (row.selected && row.timedOut)
        return GaugeRowState::SelectedTimedOut;
    if (row.selected)
        return GaugeRowState::Selected;
    if (row.timedOut)
        return GaugeRowState::TimedOut;
    if (row.corrected)
        return GaugeRowState::Corrected;
    return GaugeRowState::Plain;
}

void GaugeListRows::setErrorCounts(GaugeListRow &row, const int *pairs, int entries)
{
    row.errorCounts.clear();
    if (!pairs)
        return;
    // Pair k is the code at 2k and its count at 2k + 1; a repeated code keeps its last count.
    for (int k = 0; k < entries; ++k)
        row.errorCounts[pairs[2 * k]] = pairs[2 * k + 1];
}
