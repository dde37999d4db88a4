#include "QuickViewModel.h"

#include "DeskLog.h"

#include <QBrush>
#include <QElapsedTimer>
#include <QtCore/QtEndian>

#include <algorithm>
#include <climits>
#include <cstring>

namespace
{
// The next line feed at or after p, or stop.
const char *lineEnd(const char *p, const char *stop)
{
    const void *found = std::memchr(p, '\n', size_t(stop - p));
    return found ? static_cast<const char *>(found) : stop;
}

// A field's text runs to the next comma or the line's end; a carriage return or a zero byte
// also ends it.
QString fieldText(const char *begin, const char *end)
{
    const char *p = begin;
    while (p < end && *p != ',' && *p != '\r' && *p != '\0')
        ++p;
    return QString::fromLatin1(begin, qsizetype(p - begin));
}
} // namespace

qint64 QuickViewModel::lineFeedsInBlock(const char *p)
{
    qint64 lineFeeds = 0;
    for (int part = 0; part < BlockSize; part += 1024) {
        // Each byte of sums counts the line feeds of its place in 128 words.
        quint64 sums = 0;
        for (const char *end = p + 1024; p < end; p += 8) {
            constexpr quint64 low7 = 0x7f7f7f7f7f7f7f7fULL;
            const quint64 word = qFromLittleEndian<quint64>(p) ^ 0x0a0a0a0a0a0a0a0aULL;
            sums += ~(((word & low7) + low7) | word | low7) >> 7; // 1 in each line feed's byte
        }
        constexpr quint64 evenBytes = 0x00ff00ff00ff00ffULL;
        const quint64 pairs = (sums & evenBytes) + ((sums >> 8) & evenBytes);
        lineFeeds += qint64((pairs * 0x0001000100010001ULL) >> 48);
    }
    return lineFeeds;
}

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

const char *QuickViewModel::rowStart(int row) const
{
    // Row r starts after the r-th line feed: from the row asked for last when it is a little
    // before, else from the block that holds that line feed.
    const char *p;
    qint64 lineFeedsToPass;
    if (row == 0) {
        p = m_first;
        lineFeedsToPass = 0;
    } else if (m_lastRow >= 0 && m_lastRow <= row && row - m_lastRow <= 64) {
        p = m_lastRowStart;
        lineFeedsToPass = row - m_lastRow;
    } else {
        const auto after = std::lower_bound(m_blockLineFeeds.begin(), m_blockLineFeeds.end(), quint32(row));
        const qint64 block = (after - m_blockLineFeeds.begin()) - 1; // the first block's count is 0
        p = m_first + block * BlockSize;
        lineFeedsToPass = row - qint64(m_blockLineFeeds[size_t(block)]);
    }
    for (; lineFeedsToPass > 0; --lineFeedsToPass) {
        p = lineEnd(p, m_stop) + 1;
        if (lineFeedsToPass == 1 && p < m_stop && *p == '\r')
            ++p;
    }
    m_lastRow = row;
    m_lastRowStart = p;
    return p;
}

QVariant QuickViewModel::data(const QModelIndex &index, int role) const
{
    const int r = index.row(), c = index.column();
    if (r < 0 || r >= rows || c < 0 || c >= columns)
        return QVariant();
    if (role == Qt::DisplayRole) {
        const char *start = rowStart(r);
        const char *end = lineEnd(start, m_stop);
        // Fields past the last column all land in it: it shows the line's last field.
        if (c < columns - 1) {
            const char *field = start;
            for (int commas = 0; commas < c && field; ++commas) {
                const void *comma = std::memchr(field, ',', size_t(end - field));
                field = comma ? static_cast<const char *>(comma) + 1 : nullptr;
            }
            return field ? fieldText(field, end) : QString();
        }
        int commas = 0;
        const char *afterLastComma = start;
        for (const char *p = start; p < end; ++p)
            if (*p == ',') {
                ++commas;
                afterLastComma = p + 1;
            }
        return commas >= c ? fieldText(afterLastComma, end) : QString();
    }
    if (role == Qt::BackgroundRole)
        return (r & 2) ? QBrush(QColor(248, 248, 248)) : QBrush(Qt::white);
    return QVariant();
}

QVariant QuickViewModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal) {
        if (role == Qt::DisplayRole)
            return section >= 0 && section < columns ? QVariant(header[size_t(section)]) : QVariant();
        if (role == Qt::BackgroundRole)
            return QBrush(QColor(220, 220, 220));
    }
    return QAbstractTableModel::headerData(section, orientation, role);
}

void QuickViewModel::clear()
{
    if (m_file.isOpen())
        m_file.close(); // unmaps
    m_bytes.clear();
    m_text = m_stop = nullptr;
    header.clear();
    m_first = nullptr;
    m_blockLineFeeds.clear();
    m_blockLineFeeds.shrink_to_fit();
    rows = columns = 0;
    m_lastRow = -1;
    m_lastRowStart = nullptr;
    showAllRows = false;
}

void QuickViewModel::load(QByteArray file)
{
    beginResetModel();
    clear();
    m_bytes = std::move(file);
    indexText(m_bytes.constData(), m_bytes.size());
    endResetModel();
}

bool QuickViewModel::loadFile(const QString &path)
{
    beginResetModel();
    clear();
    m_file.setFileName(path);
    bool ok = m_file.open(QIODevice::ReadOnly);
    const qint64 size = ok ? m_file.size() : 0;
    const uchar *mapped = size > 0 ? m_file.map(0, size) : nullptr;
    if (ok && size > 0 && !mapped) {
        // Not mappable (not a plain file): read as a whole instead.
        m_bytes = m_file.readAll();
        m_file.close();
        ok = !m_bytes.isEmpty();
    }
    if (ok)
        indexText(mapped ? reinterpret_cast<const char *>(mapped) : m_bytes.constData(),
                  mapped ? size : m_bytes.size(), mapped ? &m_file : nullptr);
    else
        clear();
    endResetModel();
    return ok;
}

void QuickViewModel::indexText(const char *text, qint64 size, QFile *file)
{
    DeskLog::line(QStringLiteral("Started parsing export file."));
    QElapsedTimer timer;
    timer.start();
    m_text = text;
    m_stop = text + size;
    const char *const stop = m_stop;

    // The header: the first line that begins with "DATE" (line ends LF or CR LF).
    const char *first = nullptr;
    for (const char *line = text; line < stop;) {
        const char *end = lineEnd(line, stop);
        const char *begin = line;
        while (begin < end && *begin == '\r')
            ++begin;
        if (end - begin >= 4 && std::memcmp(begin, "DATE", 4) == 0) {
            for (const char *field = begin;;) {
                header.push_back(fieldText(field, end));
                const void *comma = std::memchr(field, ',', size_t(end - field));
                if (!comma)
                    break;
                field = static_cast<const char *>(comma) + 1;
            }
            first = end;
            while (first < stop && (*first == '\n' || *first == '\r'))
                ++first;
            break;
        }
        line = end < stop ? end + 1 : stop;
    }
    if (first)
        columns = int(header.size());
    if (first && first < stop) {
        // A row starts at the first data byte and after every line feed (and a carriage
        // return right after it) that is not at the end of the text. One pass counts the
        // line feeds and keeps the count before every block. A mapped file is read for it
        // in large pieces: a sequential read outruns a walk through the mapping.
        m_first = first;
        qint64 lineFeeds = 0;
        const auto count = [this, &lineFeeds](const char *p, qint64 length) {
            const char *const end = p + length;
            for (; end - p >= BlockSize; p += BlockSize) {
                m_blockLineFeeds.push_back(quint32(qMin<qint64>(lineFeeds, UINT_MAX)));
                lineFeeds += lineFeedsInBlock(p);
            }
            if (p < end)
                m_blockLineFeeds.push_back(quint32(qMin<qint64>(lineFeeds, UINT_MAX)));
            for (; p < end; ++p)
                lineFeeds += *p == '\n';
        };
        const qint64 offset = first - text;
        if (file && file->seek(offset)) {
            constexpr qint64 PieceSize = 64 * BlockSize;
            std::vector<char> piece(static_cast<size_t>(PieceSize));
            for (qint64 at = offset; at < size;) {
                const qint64 got = file->read(piece.data(), qMin(PieceSize, size - at));
                if (got <= 0)
                    break;
                count(piece.data(), got);
                at += got;
            }
        } else {
            count(first, size - offset);
        }
        // The last line feed starts no row when only a carriage return, or nothing, follows it.
        const bool lastStartsNoRow =
            stop[-1] == '\n' || (stop - first >= 2 && stop[-1] == '\r' && stop[-2] == '\n');
        const qint64 rowCount = 1 + lineFeeds - (lineFeeds > 0 && lastStartsNoRow ? 1 : 0);
        rows = int(qMin<qint64>(rowCount, INT_MAX));
    }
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
