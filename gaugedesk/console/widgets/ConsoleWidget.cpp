/*
 * Shows a console as a grid of character cells and feeds it the shell's output. Short output goes
 * straight to the console; larger or queued output waits in a backlog that a zero-interval timer
 * drains a little per turn of the event loop. Font and size changes both end in recomputeGrid,
 * which resizes the console and reports the new grid. Painting and visibleText show the console's
 * bottom rows. The console, backlog and key filter are used under one recursive lock, because
 * public methods call others that lock again.
 */
#include "ConsoleWidget.h"

#include "Console.h"
#include "KeyEventFilter.h"
#include "Screen.h"

#include <QtGui/QFontMetrics>
#include <QtGui/QPainter>

#include <algorithm>

namespace Console
{
Widget::Widget(QWidget *parent) : QFrame(parent)
{
    // The console and the filter come first: setConsoleFont resizes the console through
    // recomputeGrid, and clearConsole clears it.
    console_ = new Console(this);
    connect(console_, &Console::pipeDataOut, this, &Widget::pipeDataOut);
    keyFilter_ = new KeyEventFilter(console_, this);
    installEventFilter(keyFilter_);
    setConsoleFont(fontName_, fontSize_);
    clearConsole();
    // Single shot with no delay: it fires once on a coming turn of the event loop, and feedBacklog
    // starts it again while output is left.
    feedTimer_.setSingleShot(true);
    feedTimer_.setInterval(0);
    connect(&feedTimer_, &QTimer::timeout, this, &Widget::feedBacklog);
}

QColor Widget::paletteColor(int index)
{
    static const QColor colours[16] = {{0, 0, 0},       {205, 0, 0},   {0, 205, 0},   {205, 205, 0},
                                       {0, 0, 238},     {205, 0, 205}, {0, 205, 205}, {229, 229, 229},
                                       {127, 127, 127}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                                       {92, 92, 255},   {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
    return index >= 0 && index < 16 ? colours[index] : QColor(0, 0, 0);
}

void Widget::setConsoleFont(const QString &family, int pointSize)
{
    QMutexLocker locker(&lock_);
    fontName_ = family;
    fontSize_ = pointSize;
    font_ = QFont(family, pointSize, QFont::Normal, false);
    font_.setFixedPitch(true);
    // A family that is not installed falls back to a monospaced one, not to the default font.
    // QFontMetrics gives whole pixels, so cells stay on integer positions.
    font_.setStyleHint(QFont::TypeWriter, QFont::PreferDefault);
    setFont(font_);
    recomputeGrid();
}

void Widget::clearConsole()
{
    QMutexLocker locker(&lock_);
    backlog_.clear(); // output of an earlier shell
    feedTimer_.stop();
    console_->clearScreen();
    console_->moveCursor(0, 0);
    update();
}

void Widget::setKeyboardEnabled(bool enabled)
{
    QMutexLocker locker(&lock_);
    keyFilter_->setEnabled(enabled);
    update();
}

bool Widget::keyboardEnabled() const
{
    QMutexLocker locker(&lock_);
    return keyFilter_->isEnabled();
}

void Widget::pipeDataIn(const QByteArray &data)
{
    {
        QMutexLocker locker(&lock_);
        // The direct way is open only while the backlog is empty; otherwise a short piece would
        // overtake older bytes and could split an escape sequence.
        if (backlog_.isEmpty() && data.size() <= OutputBacklog::ChunkSize) {
            console_->pipeDataIn(data);
        } else {
            backlog_.append(data);
            if (!feedTimer_.isActive())
                feedTimer_.start();
        }
    }
    // update() coalesces: however many chunks arrive, one paint follows.
    update();
}

void Widget::feedBacklog()
{
    {
        QMutexLocker locker(&lock_);
        // feed returns false when the time ran out with output left, and the rest then waits for
        // another turn, so painting and input get their share.
        if (!backlog_.feed([this](const QByteArray &chunk) { console_->pipeDataIn(chunk); }, FeedBudgetMs))
            feedTimer_.start();
    }
    update();
}

qsizetype Widget::pendingBytes() const
{
    QMutexLocker locker(&lock_);
    return backlog_.size();
}

void Widget::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    recomputeGrid();
}

void Widget::recomputeGrid()
{
    QMutexLocker locker(&lock_);
    const QFontMetrics metrics(font_);
    const int cellWidth = metrics.horizontalAdvance(QLatin1Char('W'));
    const int cellHeight = metrics.height();
    // Without a usable cell, or with less than one column or row, the console keeps its last size
    // and nothing is reported.
    if (cellWidth <= 0 || cellHeight <= 0)
        return;
    // Whole cells only: 103 pixels at 10 per cell make 10 columns, and 3 pixels stay outside the
    // text area.
    const int columns = width() / cellWidth;
    const int rows = height() / cellHeight;
    if (columns <= 0 || rows <= 0)
        return;
    console_->resize(QSize(columns, rows));
    locker.unlock();
    emit consoleResized(QSize(columns, rows));
    update();
}

// Takes no lock itself; visibleText calls it with the lock held.
int Widget::visibleRows() const
{
    const QFontMetrics metrics(font_);
    const int cellHeight = metrics.height();
    if (cellHeight <= 0)
        return 0;
    return std::min(height() / cellHeight, console_->height());
}

QString Widget::visibleText() const
{
    QMutexLocker locker(&lock_);
    // Takes the last rows, as the painting does when fewer fit than the console has.
    const QStringList rows = console_->rowTexts();
    const int shown = visibleRows();
    return rows.mid(rows.size() - shown).join(QLatin1Char('\n'));
}

void Widget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(127, 127, 127));
    QMutexLocker locker(&lock_);
    const QFontMetrics metrics(font_);
    int cellWidth = metrics.maxWidth();
    if (cellWidth <= 0)
        cellWidth = metrics.horizontalAdvance(QLatin1Char('W'));
    const int cellHeight = metrics.height();
    if (cellWidth <= 0 || cellHeight <= 0)
        return;
    // Limited by the console's own size as well, so the loops below do not read past its rows or
    // columns.
    const int columns = std::min(width() / cellWidth, console_->width());
    const int rows = std::min(height() / cellHeight, console_->height());
    if (columns < 1 || rows < 1)
        return;
    // Spare pixels go to the top: a height of 69 with four rows of 16 starts the area at 5.
    const int areaTop = height() - rows * cellHeight;
    const QRect area(0, areaTop, columns * cellWidth, rows * cellHeight);
    painter.save();
    painter.setClipRect(area);
    painter.setFont(font_);
    const int firstRow = console_->height() - rows;
    QString run;
    run.reserve(columns);
    int lastFg = -1;
    for (int r = 0; r < rows; ++r) {
        const Block *row = console_->screen()->row(firstRow + r);
        const int y = areaTop + r * cellHeight;
        int x = 0;
        while (x < columns) {
            const int fg = row[x].foreground;
            const int bg = row[x].background;
            int end = x;
            run.clear();
            // A run is a stretch of cells with the same two colours, drawn in one call. Colours 1
            // 1 1 2 2 make runs of three and two cells.
            while (end < columns && row[end].foreground == fg && row[end].background == bg) {
                const int c = row[end].character;
                run.append(c == 0 ? QChar(' ') : QChar(char16_t(console_->codePageCharacter(c))));
                ++end;
            }
            // One cell wider than the run, which leaves room for a glyph that reaches over. The
            // next run's fill covers the extra cell, and the clip cuts it off after the last
            // column.
            const QRect cells(x * cellWidth, y, (end - x + 1) * cellWidth, cellHeight);
            painter.fillRect(cells, paletteColor(bg));
            if (fg != lastFg) {
                painter.setPen(paletteColor(fg));
                lastFg = fg;
            }
            painter.drawText(cells, Qt::AlignLeft | Qt::AlignTop, run);
            x = end;
        }
    }
    if (keyFilter_->isEnabled()) {
        if (console_->isCursorVisible()) {
            const CursorPos cur = console_->cursor();
            // Negative when the cursor is in a row above the ones shown.
            const int r = cur.y - firstRow;
            if (r >= 0 && cur.x < columns)
                painter.fillRect(QRect(cur.x * cellWidth, areaTop + r * cellHeight, cellWidth, cellHeight),
                                 QColor(255, 255, 0, 128));
        }
        painter.restore();
    } else {
        // Restoring first drops the clip, so the veil also covers the margins.
        painter.restore();
        painter.fillRect(rect(), QColor(255, 255, 255, 128));
    }
}
} // namespace Console
