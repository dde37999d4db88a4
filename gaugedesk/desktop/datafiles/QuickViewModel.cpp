#include "QuickViewModel.h"

#include "DeskLog.h"

#include <QBrush>
#include <QElapsedTimer>

#include <cstring>

QuickViewModel::QuickViewModel(QObject *parent) : QAbstractTableModel(parent) {}

int QuickViewModel::rowCount(const QModelIndex &) const
{
    if (showAllRows)
        return rows;
    return rows < 1 ? rows : 1;
}

int QuickViewModel::columnCount(const QModelIndex &) const { return columns; }

QVariant QuickViewModel::data(const QModelIndex &index, int role) const
{
    const int r = index.row(), c = index.column();
    if (r < 0 || r >= rows || c < 0 || c >= columns)
        return QVariant();
    if (role == Qt::DisplayRole) {
        const char *cell = cells[size_t(r) * size_t(columns) + size_t(c)];
        return cell ? QString::fromLatin1(cell) : QString();
    }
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

void QuickViewModel::load(const QByteArray &file)
{
    DeskLog::line(QStringLiteral("Started parsing export file."));
    QElapsedTimer timer;
    timer.start();
    beginResetModel();
    text = file;
    text.append('\0'); // every pointer below ends at a zero byte, the last cell too
    header.clear();
    cells.clear();
    rows = columns = 0;
    char *data = text.data();
    const qint64 size = text.size() - 1;

    // The header: the first line that begins with "DATE".
    qint64 first = -1;
    bool lineStart = true;
    for (qint64 i = 0; i < size; ++i) {
        if (lineStart && size - i >= 4 && std::memcmp(data + i, "DATE", 4) == 0) {
            qint64 j = i;
            header.push_back(data + i);
            while (j < size && data[j] != '\n') {
                if (data[j] == ',')
                    header.push_back(data + j + 1);
                ++j;
            }
            first = j;
            while (first < size && (data[first] == '\n' || data[first] == '\r'))
                ++first;
            i = j;
            break;
        }
        if (data[i] == '\n')
            lineStart = true;
        else if (data[i] != '\r')
            lineStart = false;
    }
    if (first >= 0) {
        columns = int(header.size());
        // One row per line feed from the header's on; a last line without one counts too.
        qint64 lineFeeds = 0;
        for (qint64 i = first; i < size; ++i)
            if (data[i] == '\n')
                ++lineFeeds;
        rows = int(qMin<qint64>(lineFeeds + 1, (qint64(INT_MAX) / qMax(1, columns))));
        cells.assign(size_t(rows) * size_t(columns), nullptr);
        int r = 0, c = 0;
        qint64 at = first;
        while (at < size && rows > 0) {
            cells[size_t(r) * size_t(columns) + size_t(c)] = data + at;
            qint64 j = at;
            while (j < size && data[j] != ',' && data[j] != '\n')
                ++j;
            if (j >= size)
                break;
            if (data[j] == ',') {
                if (c < columns - 1)
                    ++c;
                at = j + 1;
            } else {
                c = 0;
                if (r >= rows - 1)
                    break;
                ++r;
                at = j + 1;
                if (at < size && data[at] == '\r')
                    ++at;
            }
        }
        // A text that ends with a line feed has no last row.
        while (rows > 0 && cells[size_t(rows - 1) * size_t(columns)] == nullptr)
            --rows;
        cells.resize(size_t(rows) * size_t(columns));
    }
    for (qint64 i = 0; i < size; ++i)
        if (data[i] == ',' || data[i] == '\r' || data[i] == '\n')
            data[i] = '\0';
    showAllRows = false;
    endResetModel();
    DeskLog::line(QStringLiteral("Done parsing file in %1 ms.").arg(timer.elapsed()));
}

void QuickViewModel::showAll()
{
    if (showAllRows)
        return;
    if (rows >= 2) {
        beginInsertRows(QModelIndex(), 1, rows - 1);
        showAllRows = true;
        endInsertRows();
    } else {
        showAllRows = true;
    }
}
