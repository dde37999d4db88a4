/*
 * Parses a comma-separated export in place and serves it to Qt views as a read-only table. Loading
 * replaces commas and line ends in the held buffer with zero bytes and records pointers to the
 * cell starts, so a string is built only when a view asks for a cell. After a load the model
 * reports at most one row until showAll() announces the rest.
 */
#include "QuickViewModel.h"

#include "DeskLog.h"

#include <QBrush>
#include <QElapsedTimer>

#include <algorithm>
#include <cstring>

QuickViewModel::QuickViewModel(QObject *parent) : QAbstractTableModel(parent) {}

int QuickViewModel::rowCount(const QModelIndex &) const
{
    if (showAllRows)
        return rows;
    return rows < 1 ? rows : 1;
}

int QuickViewModel::columnCount(const QModelIndex &) const
{
    return columns;
}

QVariant QuickViewModel::data(const QModelIndex &index, int role) const
{
    const int r = index.row(), c = index.column();
    if (r < 0 || r >= rows || c < 0 || c >= columns)
        return QVariant();
    if (role == Qt::DisplayRole) {
        // Line r owns the cells from rowStarts[r] up to rowStarts[r + 1]; a column past that range
        // belongs to a short line and shows as empty.
        const size_t at = rowStarts[size_t(r)] + size_t(c);
        const char *cell = at < rowStarts[size_t(r) + 1] ? cells[at] : nullptr;
        return cell ? QString::fromLatin1(cell) : QString();
    }
    // Testing bit 1 shades rows in pairs: 0 and 1 are white, 2 and 3 grey, 4 and 5 white again.
    if (role == Qt::BackgroundRole)
        return (r & 2) ? QBrush(QColor(248, 248, 248)) : QBrush(Qt::white);
    return QVariant();
}

QVariant QuickViewModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal) {
        if (role == Qt::DisplayRole)
            return section >= 0 && section < columns ? QVariant(QString::fromLatin1(header[size_t(section)]))
                                                     : QVariant();
        if (role == Qt::BackgroundRole)
            return QBrush(QColor(220, 220, 220));
    }
    return QAbstractTableModel::headerData(section, orientation, role);
}

void QuickViewModel::load(QByteArray file)
{
    DeskLog::line(QStringLiteral("Started parsing export file."));
    QElapsedTimer timer;
    timer.start();
    beginResetModel();
    // The header and cell pointers point into this buffer, so it must stay unmodified and alive as
    // long as they are in use.
    text = std::move(file);
    header.clear();
    cells.clear();
    rowStarts.clear();
    rows = columns = 0;
    const qint64 size = text.size();
    char *data = text.data(); // a byte array always ends in a zero byte: the last cell's end
    char *const stop = data + size;

    // The header: the first line that begins with "DATE" (line ends LF or CR LF).
    char *first = nullptr;
    for (char *line = data; line < stop;) {
        char *next = static_cast<char *>(std::memchr(line, '\n', size_t(stop - line)));
        char *end = next ? next : stop;
        char *begin = line;
        while (begin < end && *begin == '\r')
            ++begin;
        if (end - begin >= 4 && std::memcmp(begin, "DATE", 4) == 0) {
            header.push_back(begin);
            for (char *p = begin; p < end; ++p)
                if (*p == ',') {
                    *p = '\0';
                    header.push_back(p + 1);
                }
            // Blank lines right after the header are skipped too, so they give no rows.
            first = end;
            while (first < stop && (*first == '\n' || *first == '\r'))
                *first++ = '\0';
            break;
        }
        line = next ? next + 1 : stop;
    }
    if (first) {
        columns = int(header.size());
        // Only the cells a line has are kept: short lines under a wide header cost nothing.
        // Room for full lines, but never more cells than the text has bytes.
        size_t lineFeeds = 0;
        for (const char *p = first; (p = static_cast<const char *>(std::memchr(p, '\n', size_t(stop - p))));)
            ++lineFeeds, ++p;
        rowStarts.reserve(lineFeeds + 2);
        cells.reserve(std::min((lineFeeds + 1) * size_t(columns), size_t(stop - first) + 1));
        // The cap keeps the row count within an int.
        for (char *p = first; p < stop && rowStarts.size() < size_t(INT_MAX);) {
            rowStarts.push_back(cells.size());
            cells.push_back(p);
            int c = 0;
            for (; p < stop && *p != '\n'; ++p) {
                if (*p != ',')
                    continue;
                *p = '\0';
                if (c < columns - 1) {
                    ++c;
                    cells.push_back(p + 1);
                } else {
                    // Surplus fields overwrite the last column: under three headings, "1,2,3,4"
                    // yields 1, 2 and 4.
                    cells.back() = p + 1;
                }
            }
            if (p < stop) {
                *p++ = '\0';
                if (p < stop && *p == '\r')
                    *p++ = '\0';
            }
        }
        // This closing entry gives the last row an end, which data() reads as rowStarts[r + 1].
        rowStarts.push_back(cells.size());
        rows = int(rowStarts.size() - 1);
        // A cell that would start at the end of the text is no cell.
        for (const char *&cell : cells)
            if (cell == stop)
                cell = nullptr;
    }
    // The carriage return of a CR LF ending is still part of its line's last cell or heading;
    // zeroing it here ends the text before it.
    for (char *p = data; (p = static_cast<char *>(std::memchr(p, '\r', size_t(stop - p))));)
        *p++ = '\0';
    showAllRows = false;
    endResetModel();
    DeskLog::line(QStringLiteral("Done parsing file in %1 ms.").arg(timer.elapsed()));
}

void QuickViewModel::showAll()
{
    if (showAllRows)
        return;
    if (rows >= 2) {
        // Row 0 is already visible, so with five rows this announces 1 to 4; the flag must change
        // between the begin and end calls, as rowCount() depends on it.
        beginInsertRows(QModelIndex(), 1, rows - 1);
        showAllRows = true;
        endInsertRows();
    } else {
        showAllRows = true;
    }
}
