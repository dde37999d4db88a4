// The explorer graph's paint: waiting screens, data request and ranges, scale-group columns
// with their value grids, the time axis, the curves and the mouse overlays.
#include "DEJobSetView.h"

#include "DEDataSource.h"
#include "DEFrameWorker.h"
#include "DETimeAxis.h"
#include "DEViewColumns.h"
#include "DEViewCurve.h"
#include "DEViewGrid.h"
#include "DEViewOverlays.h"
#include "DEViewWindow.h"
#include "DownloadFormat.h"

#include <QtCore/QDateTime>
#include <QtCore/QDebug>
#include <QtCore/QElapsedTimer>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPainter>

#include <algorithm>
#include <cmath>

namespace
{
// Auto-scaled groups after the first add this share of their span to the margin, each one
// more, up to this many steps.
constexpr double StaggeredMarginStep = 0.03;
// The first auto-scaled group gets no extra, so the steps run from 0 to 5 and the largest extra is
// 5 * 0.03 = 0.15.
constexpr int StaggeredGroups = 6;

// Callers pass computed alphas, which the clamp keeps in the 0 to 255 that QColor accepts.
QColor withAlpha(QColor colour, int alpha)
{
    colour.setAlpha(std::clamp(alpha, 0, 255));
    return colour;
}

// The flat cap matters to strokeSeries: its rectangles reproduce the pixels of a one-pixel line
// that ends this way.
QPen linePen(const QColor &colour, qreal width, Qt::PenStyle style = Qt::SolidLine)
{
    QPen pen(colour, width, style, Qt::FlatCap, Qt::BevelJoin);
    return pen;
}

// Works in signed 64 bits and stops at the ends of the 32-bit range. Time 600 less a margin of 900
// gives 0, where unsigned arithmetic would wrap to 4294966996.
quint32 clampedAdd(quint32 time, qint64 delta)
{
    return quint32(std::clamp<qint64>(qint64(time) + delta, 0, 0xFFFFFFFFLL));
}
} // namespace

void DEJobSetView::paintMessage(QPainter &painter, const QString &text)
{
    painter.fillRect(rect(), Qt::black);
    painter.setPen(Qt::yellow);
    painter.drawText(rect(), Qt::AlignCenter, text);
}

// Lists the loading stages with the current one held at the middle of the view, so the list moves
// up as loading goes on. A state that is not among the stages is shown alone.
void DEJobSetView::paintWaiting(QPainter &painter)
{
    painter.fillRect(rect(), Qt::black);
    const QString state = m_source->stateText();
    const QStringList stages = m_source->stageTexts();
    const int index = stages.indexOf(state);
    if (index < 0) {
        painter.setPen(Qt::yellow);
        painter.drawText(rect(), Qt::AlignCenter, state);
        return;
    }
    const int percent = std::clamp(m_source->progress(), 0, 100);
    const int lineHeight = painter.fontMetrics().height() + 6;
    // Puts row number index in the middle: height 400, rows of 20 and index 2 give 190 - 40 = 150,
    // so that row starts at 190.
    int top = (height() - lineHeight) / 2 - lineHeight * index;
    for (int i = 0; i < stages.size(); ++i, top += lineHeight) {
        const QRect line(0, top, width(), lineHeight);
        if (i == index) {
            painter.fillRect(line, QColor(70, 70, 0));
            if (percent > 0) {
                // The last pixel of the progress bar. With width 200 and 25 percent it is 199 -
                // 150 = 49, a bar of 50 pixels. At 0 percent no bar is drawn.
                const int right = (width() - 1) - width() * (100 - percent) / 100;
                painter.fillRect(QRect(QPoint(0, top), QPoint(right, top + lineHeight - 1)),
                                 QColor(100, 100, 0));
            }
        }
        // Stages fade with their distance from the current one: alpha 255, 180, 105, 30, then 0.
        painter.setPen(QColor(255, 255, 0, std::max(0, 255 - 75 * std::abs(i - index))));
        painter.drawText(line, Qt::AlignCenter, stages[i]);
    }
}

// Called by each paint, so it first returns if window, selection and pixel scale are those of the
// last request. Otherwise planFrame either completes the frame from memory, which is taken over at
// once, or leaves a request for the worker whose answer arrives in installFrame.
void DEJobSetView::requestData()
{
    // The answer keeps first, minimum and maximum per pixel column, as the curves draw them.
    const double columnsPerSecond =
        m_viewEnd > m_viewStart ? double(plotWidth()) / (m_viewEnd - m_viewStart) : 0.0;
    if (m_viewStart == m_lastRequest.start && m_viewEnd == m_lastRequest.end &&
        m_selectedMnemonics == m_lastRequest.mnemonics &&
        columnsPerSecond == m_lastRequest.columnsPerSecond && m_lastRequest.count >= 0)
        return;
    // Seconds read beyond each edge of the window. They cover the gap limit of 1800 or 120, so a
    // curve can be joined to its neighbour just outside the window and runs on to the edge.
    const qint64 margin = m_thumbnail ? 1800 : 900;
    QElapsedTimer timer;
    timer.start();
    DEFrameRequest request;
    request.generation = ++m_generation;
    // Data files are read on the worker; what is in memory is taken here.
    const bool complete = m_source->planFrame(m_selectedMnemonics, clampedAdd(m_viewStart, -margin),
                                              clampedAdd(m_viewEnd, margin), m_viewStart, m_viewEnd,
                                              m_viewStart, columnsPerSecond, request);
    // Noted even when the answer is still to come, so that repaints meanwhile do not post the same
    // request again.
    m_lastRequest.start = m_viewStart;
    m_lastRequest.end = m_viewEnd;
    m_lastRequest.mnemonics = m_selectedMnemonics;
    m_lastRequest.columnsPerSecond = columnsPerSecond;
    // Lifts the -1 left by newDataAvailable to 0 before counting.
    m_lastRequest.count = std::max(0, m_lastRequest.count) + 1;
    // installFrame compares answers with this window. It has to be kept before the request is
    // moved to the worker.
    m_requestedWindow = request;
    if (complete) {
        // Makes installFrame drop any answer to an older request that is still on its way, which
        // would otherwise replace this newer frame.
        m_shownGeneration = request.generation;
        m_data = std::move(request.memory);
        m_statistics = std::move(request.memoryStatistics);
        m_framePending = false;
        qDebug("getDataForRange() returned in %d ms", int(timer.elapsed()));
        return;
    }
    if (!m_worker) {
        // The answer crosses to the GUI thread as a queued call; one for a view already gone
        // is dropped with the view's events.
        m_worker = std::make_unique<DEFrameWorker>([this](DEFrameAnswer &&answer) {
            auto shared = std::make_shared<DEFrameAnswer>(std::move(answer));
            QMetaObject::invokeMethod(
                this, [this, shared] { installFrame(std::move(*shared)); }, Qt::QueuedConnection);
        });
    }
    m_framePending = true;
    // Only for the duration logged when the answer is installed.
    m_requestedAtMs = QDateTime::currentMSecsSinceEpoch();
    m_worker->post(std::move(request));
}

// Runs on the GUI thread. Drops answers for an earlier source, answers no newer than the frame
// shown, and answers for another window than the one last asked for. If requests 5 and 7 are for
// the same window and 6 for another, answer 6 is dropped, while 5 may be shown until 7 arrives.
void DEJobSetView::installFrame(DEFrameAnswer &&answer)
{
    if (!m_source || answer.generation < m_sourceGeneration || answer.generation <= m_shownGeneration ||
        answer.window != m_requestedWindow)
        return;
    m_shownGeneration = answer.generation;
    qDebug("getDataForRange() returned in %d ms", int(QDateTime::currentMSecsSinceEpoch() - m_requestedAtMs));
    m_data = std::move(answer.data);
    // Has to follow the move, which replaces the whole data set including this field.
    m_data.bucketSeconds = answer.bucketSeconds;
    m_statistics = std::move(answer.statistics);
    // An older answer for the same window is shown, but the view still counts as waiting for the
    // newest one.
    m_framePending = answer.generation != m_generation;
    // The worker only collects unreadable files and damaged summaries; the source is told here, on
    // the GUI thread.
    for (const auto &unreadable : std::as_const(answer.unreadable))
        m_source->reportUnreadable(unreadable.first, unreadable.second);
    for (const QString &path : std::as_const(answer.damagedSummaries))
        m_source->forgetStoredSummary(path);
    update();
    emit frameArrived();
}

// Rebuilds each group's value range from the data in the window and refreshes the statistics that
// paintReadout shows. It starts from reset ranges on each paint, so values scrolled out of the
// window no longer stretch an axis.
void DEJobSetView::computeRanges()
{
    m_plotSettings.resetScaleGroupRanges();
    m_source->invalidateMnemonicRanges();
    // Sets the base margin on all groups first, so a group that stopped being active or
    // auto-scaled does not keep an extra one from an earlier paint.
    for (DEScaleGroup &group : m_plotSettings.scaleGroups())
        group.setMarginShare(DEScaleGroup::AutoScaleMargin);
    for (const DEDataSeries &series : m_data.series) {
        // A series gets its axis with its first reading: without one the range would be made up.
        if (!series.holdsReading())
            continue;
        m_plotSettings.scaleGroupForMnemonic(series.mnemonic).addRange(series.points, m_viewStart, m_viewEnd);
        // The frame's exact window statistics (of the window it was read for).
        const DEWindowStatistics stats = m_statistics.value(series.mnemonic);
        DEMnemonicInfo &info = m_source->mnemonicInfo(series.mnemonic);
        info.minimum = stats.minimum;
        info.maximum = stats.maximum;
        info.mean = stats.mean();
        info.rangeValid = true;
    }
    // Each further auto-scaled group a little more room: the steady readings of a unit (two
    // gauges, two temperatures) lie at their groups' ends, and with equal margins every group
    // would draw them on the same two rows, the last drawn hiding the others.
    int ordinal = 0;
    for (DEScaleGroup &group : m_plotSettings.scaleGroups()) {
        if (!group.active() || !group.autoScale())
            continue;
        // The third auto-scaled group gets the base margin plus 0.06; from the sixth on the extra
        // stays at 0.15. Only active auto-scaled groups are counted.
        group.setMarginShare(DEScaleGroup::AutoScaleMargin +
                             StaggeredMarginStep * std::min(ordinal, StaggeredGroups - 1));
        ++ordinal;
    }
}

// Each step builds on the one before: data gives the ranges, the range texts give the column
// widths, these give the axis width, and that fixes every x position after it. The waiting and
// message screens return early, each having filled the whole widget.
void DEJobSetView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (m_plotSettings.antialias())
        painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);

    if (!m_source) {
        paintMessage(painter, QStringLiteral("No source!"));
        return;
    }
    if (!m_source->isInitialized()) {
        paintWaiting(painter);
        return;
    }
    if (m_selectedMnemonics.isEmpty() ||
        (!m_thumbnail && DEViewWindowMath::tooShort(sourceStart(), sourceEnd()))) {
        paintMessage(painter, m_thumbnail ? QStringLiteral("Waiting for lower view")
                                          : QStringLiteral("No data to view!"));
        if (!m_thumbnail)
            paintUnreadableNote(painter, height());
        return;
    }

    painter.fillRect(rect(), m_plotSettings.color(DEColorRole::Background));
    // Both come before the layout, since the width of a column depends on the texts of its range.
    requestData();
    computeRanges();

    const QFontMetrics metrics = painter.fontMetrics();
    const int lineHeight = metrics.height();
    // Leaves two text lines and 10 pixels for the time axis: height 200 with lines of 16 gives a
    // plot of 158.
    const int plotHeight = height() - 2 * lineHeight - 10;

    // Columns of the value axes.
    QVector<DEViewColumnCell> cells;
    for (DEScaleGroup &group : m_plotSettings.scaleGroups()) {
        DEViewColumnCell cell;
        cell.active = group.active();
        cell.graphColumn = group.graphColumn();
        if (cell.active) {
            const unitsConversion &conversion = group.conversion();
            // Wide enough for the longer of the two range texts, and at least for the colour
            // squares beside the upright title, plus 5 pixels of room.
            cell.cellWidth =
                std::max({metrics.horizontalAdvance(conversion.formatValue(group.displayMax(), 0)),
                          metrics.horizontalAdvance(conversion.formatValue(group.displayMin(), 0)),
                          lineHeight + 18}) +
                5;
            group.setSelected(group.name() == m_selectedScaleGroup);
        }
        cells.append(cell);
    }
    const DEViewColumns columns = DEViewColumns::layout(cells);
    // From here on plotWidth() and the positions built on it use the new width. requestData above
    // still worked with the one of the last paint.
    m_axisWidth = m_thumbnail ? 0 : columns.axisWidth;

    // Frame.
    painter.fillRect(QRect(0, plotHeight, width(), height() - plotHeight),
                     m_plotSettings.color(DEColorRole::TimelineBackground));
    const double pixelsPerSecond =
        m_viewEnd > m_viewStart ? double(plotWidth()) / (m_viewEnd - m_viewStart) : 0.0;
    // Draws the main view's window behind the curves; equal bounds mean there is none.
    if (m_mainViewportStart != m_mainViewportEnd) {
        // Subtracts as doubles because the main window may start before this view, where unsigned
        // times would wrap. The painter cuts off what lies outside.
        const int x1 =
            int(pixelsPerSecond * (double(m_mainViewportStart) - double(m_viewStart)) + m_axisWidth);
        const int x2 =
            x1 + int((double(m_mainViewportEnd) - double(m_mainViewportStart)) * pixelsPerSecond) - 1;
        painter.fillRect(QRect(QPoint(x1, 0), QPoint(x2, plotHeight - 1)),
                         m_plotSettings.color(DEColorRole::ThumbnailViewCurrentRange));
    }
    // Squares not drawn again in this paint must not be hit by hover or click, so all are
    // forgotten before paintScaleGroups stores the new ones.
    for (DEMnemonicPlotSettings &entry : m_plotSettings.mnemonicPlotSettings())
        entry.setLegendRect(QRect());

    QVector<GridLabel> labels;
    int columnX[DEViewColumns::Count + 1];
    int columnWidth[DEViewColumns::Count + 1];
    std::copy(std::begin(columns.x), std::end(columns.x), columnX);
    std::copy(std::begin(columns.width), std::end(columns.width), columnWidth);
    // Grid lines go down before the curves and so lie behind them. Their labels are only collected
    // here and painted after the curves, to stay readable.
    paintScaleGroups(painter, plotHeight, lineHeight, columnX, columnWidth, columns.usedColumns, labels);
    paintTimeAxis(painter, plotHeight, lineHeight);

    Readout readout;
    paintCurves(painter, plotHeight, readout);
    if (!m_thumbnail)
        paintUnindexed(painter, plotHeight);

    painter.setClipRect(QRect(m_axisWidth, 0, plotWidth(), plotHeight));
    for (const GridLabel &label : labels) {
        painter.setPen(label.color);
        painter.fillRect(label.rect, m_plotSettings.color(DEColorRole::GridLineTextBackground));
        painter.drawText(label.rect, Qt::AlignCenter, label.text);
    }
    // Mouse overlays exist only between press and release. The read-out also needs a selected
    // group, because paintCurves looks for the nearest reading only among selected curves.
    if (m_pressPosition != QPoint(0, 0)) {
        if (!m_thumbnail && !m_selectedScaleGroup.isEmpty() && m_pressPosition.x() >= m_axisWidth)
            paintReadout(painter, plotHeight, readout);
        if (m_buttons & Qt::RightButton)
            paintZoomBand(painter, plotHeight);
    }
    painter.setClipping(false);
    if (!m_hoveredMnemonic.isEmpty())
        paintHovered(painter);
    // The notes come after the clipping is lifted and after the other layers, so they lie on top
    // and may reach over the axis cells.
    paintUnreadableNote(painter, plotHeight);
    // The answer came in the columns of the axis width the last paint left; when this paint
    // changed it, the next one asks again in the pixel columns drawn now.
    if (m_viewEnd > m_viewStart &&
        double(plotWidth()) / (m_viewEnd - m_viewStart) != m_lastRequest.columnsPerSecond)
        update();

    // Has to come after paintReadout, which supplies the reading for a point just added.
    runFit();
    emit updated();
}

// Draws each active group's axis cell and, for the selected group or when there is just one
// column, its value grid. It also stores the cell and square rectangles that the mouse handlers
// use. The strip can get a grid but no cells.
void DEJobSetView::paintScaleGroups(QPainter &painter, int plotHeight, int lineHeight, const int columnX[],
                                    const int columnWidth[], int usedColumns, QVector<GridLabel> &labels)
{
    const QFontMetrics metrics = painter.fontMetrics();
    const bool groupSelected = !m_selectedScaleGroup.isEmpty();
    for (DEScaleGroup &group : m_plotSettings.scaleGroups()) {
        if (!group.active())
            continue;
        const int column = DEViewColumns::columnOf(group.graphColumn());
        // Percentages of the plot become pixels: 25 to 75 percent of a plot of 400 gives top 100
        // and band 200.
        const int top = group.drawnTopPercent() * plotHeight / 100;
        const int band = (group.drawnBottomPercent() - group.drawnTopPercent()) * plotHeight / 100;
        const QRect cell(columnX[column], top, columnWidth[column], band);
        // A null rectangle keeps the strip's groups from being found by a position.
        group.setRect(m_thumbnail ? QRect() : cell);
        if (!m_thumbnail)
            painter.fillRect(cell,
                             m_plotSettings.color(group.selected() ? DEColorRole::ScaleGroupBackgroundSelected
                                                                   : DEColorRole::ScaleGroupBackground));
        QColor colour = group.color();
        // An auto-coloured group takes the colour of its first mnemonic, so axis and curve match.
        if (group.autoColor() && !group.mnemonics().isEmpty())
            colour = m_plotSettings.mnemonicPlotSettingsFor(group.mnemonics().first()).color();
        if (groupSelected && !group.selected())
            colour.setAlpha(m_currentSquaresAlpha);

        const bool singleColumn = !m_thumbnail && usedColumns == 1;
        if (group.selected() || singleColumn) {
            // While the others dim, the factor falls from 1 to 0 and the selected group's grid
            // appears in step. With a single column the grid is there at full strength without a
            // selection.
            const double fade = singleColumn ? 0.0 : m_otherAlphaFactor;
            painter.setPen(withAlpha(colour, int(colour.alpha() * (1.0 - fade))));
            // The band's edges are drawn only where they do not coincide with those of the plot.
            if (group.drawnTopPercent() > 0)
                painter.drawLine(m_axisWidth, top, width() - 1, top);
            if (group.drawnBottomPercent() < 100)
                painter.drawLine(m_axisWidth, top + band - 1, width() - 1, top + band - 1);
            const unitsConversion &conversion = group.conversion();
            // The grid is laid out in the units shown, not those stored, so that lines and labels
            // follow the chosen conversion.
            const double lo = conversion.toScaled(group.displayMin());
            const double hi = conversion.toScaled(group.displayMax());
            const QColor gridColour = m_plotSettings.color(DEColorRole::GridLines);
            for (const DEGridLine &line : DEViewGrid::lines(lo, hi, top, band, conversion.unitEpsilon())) {
                const QColor lineColour = withAlpha(gridColour, int((line.major ? 255 : 150) * (1.0 - fade)));
                painter.setPen(lineColour);
                painter.drawLine(m_axisWidth, line.y, width() - 1, line.y);
                // Labels are left out until the fade has ended.
                if (!line.major || fade != 0.0)
                    continue;
                const QRect bounds = metrics.boundingRect(line.label).adjusted(-2, -2, 2, 2);
                // The text's box is measured from its baseline and lies mostly above it; moving it
                // down by about half its height puts the label roughly over its line.
                const int dy = line.y + bounds.height() / 2 - 2;
                labels.append({lineColour, bounds.translated(m_axisWidth + 10, dy), line.label});
                // A second label at the right edge, only in views at least 400 pixels wide.
                if (width() >= 400)
                    labels.append(
                        {lineColour, bounds.translated(width() - 10 - bounds.width(), dy), line.label});
            }
        } else if (m_thumbnail) {
            continue;
        }
        if (m_thumbnail)
            continue;

        // The axis cell: bracket, range texts, title and the colour squares.
        painter.setPen(colour);
        painter.drawLine(cell.topLeft(), cell.topRight());
        painter.drawLine(cell.topRight(), cell.bottomRight());
        painter.drawLine(cell.bottomLeft(), cell.bottomRight());
        const unitsConversion &conversion = group.conversion();
        painter.drawText(QRect(cell.left(), top, cell.width() - 2, lineHeight), Qt::AlignRight | Qt::AlignTop,
                         conversion.formatValue(group.displayMax(), 0));
        painter.drawText(QRect(cell.left(), top + band - 2 - lineHeight, cell.width() - 2, lineHeight),
                         Qt::AlignRight | Qt::AlignBottom, conversion.formatValue(group.displayMin(), 0));
        // Keeps title and squares between the two range texts, whatever the height of the band.
        const QRect clip(QPoint(cell.left(), top + lineHeight + 2),
                         QPoint(cell.right() - 3, top + band - lineHeight - 3));
        painter.setClipRect(clip);
        const QString title = conversion.unitsText.isEmpty()
                                  ? group.name()
                                  : QStringLiteral("%1 (%2)").arg(group.name(), conversion.unitsText);
        QFont font = painter.font();
        const QFont normal = font;
        font.setWeight(group.selected() ? QFont::Bold : QFont::Normal);
        painter.setFont(font);
        // Saved after the font is set and restored before it is put back, so this pair undoes only
        // the translation and rotation.
        painter.save();
        const int stripRight = cell.right() - 3;
        // The origin moves to the bottom of a strip at the cell's right. After the turn by -90
        // degrees x runs up the cell and y to the right, so the rectangle's width is the clip's
        // height and the title reads upwards.
        painter.translate(stripRight - lineHeight, clip.bottom());
        painter.rotate(-90);
        painter.drawText(QRect(0, 0, clip.height(), lineHeight), Qt::AlignCenter, title);
        painter.restore();
        painter.setFont(normal);

        int squareTop = top + lineHeight + 4;
        for (const QString &member : group.mnemonics()) {
            const DEDataSeries *series = m_data.find(member);
            // Leaves out members that are not selected or hold no reading in the frame; such a
            // series has added nothing to the axis range either.
            if (!m_selectedMnemonics.contains(member) || !series || !series->holdsReading())
                continue;
            DEMnemonicPlotSettings &entry = m_plotSettings.mnemonicPlotSettingsFor(member);
            QColor fill = member == m_selectedMnemonic ? m_plotSettings.color(DEColorRole::SelectedMnemonic)
                                                       : entry.color();
            if (member != m_selectedMnemonic && groupSelected && !group.selected())
                fill.setAlpha(m_currentLinesAlpha);
            // Twelve pixels wide, from 3 to 14 right of the cell's left edge, stacked downwards
            // with 2 pixels between squares.
            const QRect square(QPoint(cell.left() + 3, squareTop),
                               QPoint(cell.left() + 14, squareTop + lineHeight - 1));
            painter.setPen(Qt::white);
            painter.setBrush(fill);
            painter.drawRect(square);
            painter.setBrush(Qt::NoBrush);
            // Stored for hoveredAt, paintHovered and the clicks in mousePressEvent.
            entry.setLegendRect(square);
            squareTop += lineHeight + 2;
        }
        // Without this the next group's bracket and texts would be cut to this cell.
        painter.setClipping(false);
    }
}

// Draws the frame with the window's start and end times in its bottom corners, then the ticks with
// their labels, some with a line up through the plot.
void DEJobSetView::paintTimeAxis(QPainter &painter, int plotHeight, int lineHeight)
{
    const QColor lineColour = m_plotSettings.color(DEColorRole::TimelineLinesAndText);
    painter.setPen(lineColour);
    painter.drawLine(m_axisWidth, height() - 1, m_axisWidth, plotHeight);
    painter.drawLine(m_axisWidth, plotHeight, width() - 1, plotHeight);
    painter.drawLine(width() - 1, plotHeight, width() - 1, height() - 1);
    const QRect texts(QPoint(m_axisWidth + 2, plotHeight + 2), QPoint(width() - 3, height() - 1));
    painter.drawText(texts, Qt::AlignLeft | Qt::AlignBottom, DETimeAxis::formatTime(m_viewStart));
    painter.drawText(texts, Qt::AlignRight | Qt::AlignBottom, DETimeAxis::formatTime(m_viewEnd));

    const double pixelsPerSecond =
        m_viewEnd > m_viewStart ? double(plotWidth()) / (m_viewEnd - m_viewStart) : 0.0;
    QVector<DETimeTick> ticks = DETimeAxis::ticks(m_viewStart, m_viewEnd, pixelsPerSecond, m_axisWidth);
    // The fillers are worked out from the regular ticks, so those have to exist first.
    ticks += DETimeAxis::fillerTicks(ticks, m_viewStart, m_viewEnd, pixelsPerSecond, m_axisWidth);
    if (ticks.isEmpty())
        return;
    // Keeps lines and labels off the axis cells. The width is held at 0 or more for a view
    // narrower than its axis.
    painter.setClipRect(QRect(m_axisWidth, 0, std::max(0, plotWidth()), height()));
    const QFontMetrics metrics = painter.fontMetrics();
    for (const DETimeTick &tick : ticks) {
        // A tick of line width 0 gets only its short mark below the plot.
        if (tick.lineWidth > 0) {
            painter.setPen(linePen(lineColour, tick.lineWidth, tick.lineStyle));
            painter.drawLine(tick.x, 0, tick.x, plotHeight - 1);
        }
        painter.setPen(lineColour);
        painter.drawLine(tick.x, plotHeight, tick.x, plotHeight + tick.tickLength);
        const int boxWidth = tick.label.isEmpty() ? 0 : metrics.horizontalAdvance(tick.label) + 4;
        const int left = DETimeAxis::labelLeft(tick.x, boxWidth, m_axisWidth + 1, width() - 2);
        // A negative left means the label is not to be drawn; the tick's mark stays.
        if (!tick.label.isEmpty() && left >= 0) {
            const QRect box(left, plotHeight + 8, boxWidth, lineHeight);
            // Covers what was drawn below, so overlapping marks do not run through the text.
            painter.fillRect(box, m_plotSettings.color(DEColorRole::TimelineBackground));
            painter.drawText(box, Qt::AlignCenter, tick.label);
        }
    }
    painter.setClipping(false);
}

// Without a selection all curves go straight onto the plot. With one, the others go onto a
// transparent layer that is drawn with the fading opacity, and the selected curves are drawn over
// it. Only the selected ones are searched for the reading nearest the mouse.
void DEJobSetView::paintCurves(QPainter &painter, int plotHeight, Readout &readout)
{
    const bool groupSelected = !m_selectedScaleGroup.isEmpty();
    auto inSelection = [&](const DEDataSeries &series) {
        if (!groupSelected)
            return false;
        if (m_plotSettings.scaleGroupForMnemonic(series.mnemonic).name() != m_selectedScaleGroup)
            return false;
        // With a mnemonic selected, the other curves of its own group count as outside and fade
        // too.
        return m_selectedMnemonic.isEmpty() || series.mnemonic == m_selectedMnemonic;
    };
    if (!groupSelected) {
        // All at full opacity: straight onto the plot, as on a layer of their own (without
        // antialiasing).
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing, false);
        std::vector<SeriesStrokes> all;
        for (const DEDataSeries &series : m_data.series)
            if (!series.points.isEmpty())
                all.push_back(strokeSeries(series, plotHeight, false, readout, false));
        // What an opaque curve drawn later paints over is not filled first.
        DEViewCover cover(m_axisWidth, width() - 1);
        // Goes from the last curve to the first, since the last one drawn lies on top. Only opaque
        // curves made of rectangles take part: a translucent one would let those below show
        // through.
        for (auto s = all.rbegin(); s != all.rend(); ++s)
            if (s->asRects && s->colour.alpha() == 255)
                cover.cutAndCover(s->columns, s->clip);
        // Draws in the original order, so the curves overlap as they would without the cutting.
        for (const SeriesStrokes &strokes : all)
            drawStrokes(painter, strokes);
        painter.restore();
        return;
    }
    // The curves outside the selection fade together: drawn on a layer of their own first.
    if (!m_image || m_image->size() != size()) {
        // The layer is kept between paints and replaced only when the view changes size.
        delete m_image;
        m_image = new QImage(size(), QImage::Format_ARGB32_Premultiplied);
    }
    // A new QImage has undefined contents, and a kept one still holds the curves of the last
    // paint.
    m_image->fill(Qt::transparent);
    {
        // The inner block ends the layer's painter before the image is drawn onto the view.
        QPainter layer(m_image);
        for (const DEDataSeries &series : m_data.series)
            if (!series.points.isEmpty() && !inSelection(series))
                paintSeries(layer, series, plotHeight, false, readout);
    }
    painter.save();
    // One opacity for the whole layer: where two faded curves cross, the spot is no stronger than
    // the rest. Drawn singly at half opacity, they would add up to 75 percent there.
    painter.setOpacity(m_currentLinesAlpha / 255.0);
    painter.drawImage(0, 0, *m_image);
    painter.restore();
    // The nearest reading is needed only while a button is down.
    const bool candidates = m_pressPosition != QPoint(0, 0);
    for (const DEDataSeries &series : m_data.series)
        if (!series.points.isEmpty() && inSelection(series))
            paintSeries(painter, series, plotHeight, candidates, readout);
}

// Takes the smoothing from the painter it draws on: the fade layer has none, the view's painter
// follows the plot settings.
void DEJobSetView::paintSeries(QPainter &painter, const DEDataSeries &series, int plotHeight, bool candidates,
                               Readout &readout)
{
    drawStrokes(painter, strokeSeries(series, plotHeight, candidates, readout,
                                      painter.testRenderHint(QPainter::Antialiasing)));
}

// Maps and thins one series into strokes without painting, so that paintCurves can remove hidden
// parts before anything is drawn. With candidates set it also updates the read-out, which is
// shared by the series of one paint.
DEJobSetView::SeriesStrokes DEJobSetView::strokeSeries(const DEDataSeries &series, int plotHeight,
                                                       bool candidates, Readout &readout, bool antialiased)
{
    SeriesStrokes out;
    const DEScaleGroup &group = m_plotSettings.scaleGroupForMnemonic(series.mnemonic);
    DEViewCurveMapping map;
    map.viewStart = m_viewStart;
    map.pixelsPerSecond = m_viewEnd > m_viewStart ? double(plotWidth()) / (m_viewEnd - m_viewStart) : 0.0;
    map.axisWidth = m_axisWidth;
    map.top = group.drawnTopPercent() * plotHeight / 100;
    map.bandHeight = (group.drawnBottomPercent() - group.drawnTopPercent()) * plotHeight / 100;
    map.displayMin = group.displayMin();
    map.displayMax = group.displayMax();
    map.gapLimit = m_gapLimit;
    const bool isSelectedGroup = group.name() == m_selectedScaleGroup && !m_selectedScaleGroup.isEmpty();

    const DEMnemonicPlotSettings &entry = m_plotSettings.mnemonicPlotSettingsFor(series.mnemonic);
    const QColor colour = series.mnemonic == m_selectedMnemonic
                              ? m_plotSettings.color(DEColorRole::SelectedMnemonic)
                              : entry.color();
    // The selected group's curves grow with the fade: as the factor falls from 1 to 0, a width of
    // 1 becomes 2.
    const qreal penWidth = entry.width() * (isSelectedGroup ? 2.0 - m_otherAlphaFactor : 1.0);
    // The stored number may lie outside Qt's pen styles, so it is limited before the cast.
    const int style = std::clamp(entry.penStyle(), int(Qt::NoPen), int(Qt::DashDotDotLine));
    out.pen = linePen(colour, penWidth, Qt::PenStyle(style));
    out.colour = colour;
    // Each curve is cut to its group's band and never runs into a group above or below.
    out.clip = QRect(QPoint(m_axisWidth, map.top), QPoint(width() - 1, map.top + map.bandHeight - 1));

    // Only what can reach the plot: a frame of a wider window holds columns far outside, each a
    // stroke for the pen to clip. A column joins one before it only within the gap limit.
    const double secondsPerPixel = map.pixelsPerSecond > 0.0 ? 1.0 / map.pixelsPerSecond : 0.0;
    // At 6 seconds per pixel and a gap limit of 120 the reach is 132 seconds on either side.
    const double reach = double(m_gapLimit) + 2.0 * secondsPerPixel;
    // Doubles, because a start near 0 less the reach would wrap as an unsigned time.
    const double from = double(m_viewStart) - reach;
    const double to = double(m_viewEnd) + reach;
    const DEDataPoint *points = series.points.constData();
    qsizetype first = 0;
    qsizetype last = series.points.size() - 1;
    // Trims both ends, relying on the points being in time order. If none lies within reach, first
    // ends one past last and the count passed on is 0.
    while (first <= last && double(points[first].time) < from)
        ++first;
    while (last >= first && double(points[last].time) > to)
        --last;
    const DEViewCurve curve = DEViewCurveMath::thin(map, points + first, int(last - first + 1));
    if (candidates) {
        for (const DEViewColumnStart &start : curve.columnStarts) {
            const QPoint d = QPoint(start.x, start.y) - m_mousePosition;
            // Squared distance in 64 bits, which is enough for comparing. On a tie the reading
            // found first stays, and after the last selected series the nearest of them all is
            // left.
            const qint64 distance = qint64(d.x()) * d.x() + qint64(d.y()) * d.y();
            if (distance < readout.distance) {
                readout.distance = int(std::min<qint64>(distance, 2147483646));
                readout.pixel = QPoint(start.x, start.y);
                readout.time = start.time;
                readout.value = start.value;
                readout.mnemonic = series.mnemonic;
            }
        }
    }
    // A one-pixel solid pen's vertical strokes are the pixels of a one-pixel-wide rectangle
    // each: filled as rectangles they cost a fraction of the pen stroking them pixel by pixel.
    out.asRects = style == Qt::SolidLine && penWidth == 1.0 && !antialiased;
    if (!out.asRects) {
        out.lines = curve.segments;
        return out;
    }
    out.columns.reserve(curve.segments.size());
    // A line down from y 10 to 15 covers the pixels 10 to 14, a rectangle at 10 of height 5. Drawn
    // up from 15 to 10 it covers 15 to 11, a rectangle at 11 of height 5. Slanted, level and
    // single-point lines stay lines.
    for (const QLine &line : curve.segments) {
        // A flat-capped line leaves out its last point.
        if (line.x1() != line.x2() || line.y1() == line.y2())
            out.lines.append(line);
        else if (line.y2() > line.y1())
            out.columns.append(QRect(line.x1(), line.y1(), 1, line.y2() - line.y1()));
        else
            out.columns.append(QRect(line.x1(), line.y2() + 1, 1, line.y1() - line.y2()));
    }
    return out;
}

// Turns clipping off at the end, so a caller that needs a clip has to set it again.
void DEJobSetView::drawStrokes(QPainter &painter, const SeriesStrokes &strokes)
{
    painter.setClipRect(strokes.clip);
    if (!strokes.columns.isEmpty()) {
        // With a pen each rectangle would gain an outline and be wider than its one column.
        painter.setPen(Qt::NoPen);
        painter.setBrush(strokes.colour);
        painter.drawRects(strokes.columns);
        painter.setBrush(Qt::NoBrush);
    }
    painter.setPen(strokes.pen);
    painter.drawLines(strokes.lines);
    painter.setClipping(false);
}

void DEJobSetView::paintReadout(QPainter &painter, int plotHeight, const Readout &readout)
{
    painter.setPen(linePen(m_plotSettings.color(DEColorRole::MouseTextAndLines), 1));
    // Keeps the cross inside the plot when the mouse is dragged out of it. The inner std::max
    // calls keep the bounds in order for very small views.
    const QPoint mouse(std::clamp(m_mousePosition.x(), m_axisWidth, std::max(m_axisWidth, width() - 1)),
                       std::clamp(m_mousePosition.y(), 0, std::max(0, plotHeight - 1)));
    auto cross = [&](const QPoint &p) {
        painter.drawLine(p.x() - 3, p.y(), p.x() + 3, p.y());
        painter.drawLine(p.x(), p.y() - 3, p.x(), p.y() + 3);
    };
    // No selected curve has a reading to show, so only the cursor is marked.
    if (readout.mnemonic.isEmpty()) {
        cross(mouse);
        return;
    }
    cross(readout.pixel);
    // Completes the point that a Ctrl press added. The flag is cleared so that later paints, with
    // the mouse elsewhere, do not change it.
    if (m_fitRequested && !m_fitPoints.isEmpty()) {
        m_fitRequested = false;
        m_fitPoints.last() = {readout.time, readout.value};
    }
    // Minimum, maximum and mean were set by computeRanges and belong to the frame's window, not to
    // the whole source.
    const DEMnemonicInfo &info = m_source->mnemonicInfo(readout.mnemonic);
    const unitsConversion &conversion = m_plotSettings.scaleGroupForMnemonic(readout.mnemonic).conversion();
    const QString upper = QStringLiteral("%1\nTime: %2\nValue: %3")
                              .arg(info.description, DETimeAxis::formatTime(readout.time),
                                   conversion.formatValue(readout.value, 1));
    const QString lower =
        QStringLiteral("Display min: %1\nDisplay max: %2\nDisplay avg: %3")
            .arg(conversion.formatValue(info.minimum, 1), conversion.formatValue(info.maximum, 1),
                 conversion.formatValue(info.mean, 1));
    // Measures both texts as one in a rectangle large enough not to limit them; the box is then
    // split at its middle into an upper and a lower half.
    const QRect bounds = painter.fontMetrics().boundingRect(QRect(0, 0, 10000, 10000), Qt::AlignCenter,
                                                            upper + QLatin1Char('\n') + lower);
    const QRect box = DEViewOverlays::readoutBox(readout.pixel, bounds.size() + QSize(2, 2), m_axisWidth,
                                                 width(), plotHeight);
    painter.drawLine(readout.pixel, DEViewOverlays::nearestCorner(box, readout.pixel));
    painter.setBrush(m_plotSettings.color(DEColorRole::MouseTextBackground));
    painter.drawRect(box);
    painter.setBrush(Qt::NoBrush);
    const int middle = box.top() + box.height() / 2;
    painter.drawText(QRect(QPoint(box.left(), box.top()), QPoint(box.right(), middle)), Qt::AlignCenter,
                     upper);
    painter.setPen(linePen(m_plotSettings.color(DEColorRole::MouseTextDark), 1));
    painter.drawText(QRect(QPoint(box.left(), middle), QPoint(box.right(), box.bottom())), Qt::AlignCenter,
                     lower);
}

// Shows the span a right drag has marked, with its times and duration. The zoom itself happens in
// mouseReleaseEvent.
void DEJobSetView::paintZoomBand(QPainter &painter, int plotHeight)
{
    const DEViewOverlays::ZoomBand band =
        DEViewOverlays::zoomBand(m_pressPosition.x(), m_mousePosition.x(), m_axisWidth, width());
    if (!band.shown)
        return;
    painter.setPen(linePen(m_plotSettings.color(DEColorRole::MouseTextAndLines), 2));
    const int bottom = plotHeight - 1;
    painter.drawLine(band.x1 + 5, 0, band.x1, 0);
    painter.drawLine(band.x1, 0, band.x1, bottom);
    painter.drawLine(band.x1, bottom, band.x1 + 5, bottom);
    painter.drawLine(band.x2 - 5, 0, band.x2, 0);
    painter.drawLine(band.x2, 0, band.x2, bottom);
    painter.drawLine(band.x2, bottom, band.x2 - 5, bottom);

    const double spp = DEViewWindowMath::secondsPerPixel({m_viewStart, m_viewEnd}, plotWidth());
    // Pixels right of the axis times seconds per pixel, added to the window's start: start 1000, 2
    // seconds per pixel and 50 pixels give 1100. Fractions are dropped.
    const quint32 t1 = clampedAdd(m_viewStart, qint64(spp * (band.x1 - m_axisWidth)));
    const quint32 t2 = clampedAdd(m_viewStart, qint64(spp * (band.x2 - m_axisWidth)));
    QString text =
        QStringLiteral("Start: %1\nEnd: %2\n%3")
            .arg(DETimeAxis::formatTime(t1), DETimeAxis::formatTime(t2), formatDuration(int(t2 - t1)));
    // The modifiers are those of the press, so Shift has to be down when the drag begins. The
    // middle time is shown as a plain number and copied to the clipboard by each such paint.
    if (m_modifiers & Qt::ShiftModifier) {
        // The sum is taken in 64 bits, since two times above 2147483647 would overflow 32.
        const quint32 middle = quint32((quint64(t1) + t2) / 2);
        text += QStringLiteral("\n%1").arg(middle);
        QGuiApplication::clipboard()->setText(QStringLiteral("%1").arg(middle));
    }
    const QRect bounds = painter.fontMetrics().boundingRect(QRect(0, 0, 10000, 10000), Qt::AlignCenter, text);
    const QRect box =
        DEViewOverlays::zoomTextBox(band, bounds.size() + QSize(2, 2), m_axisWidth, width(), plotHeight);
    painter.setBrush(m_plotSettings.color(DEColorRole::MouseTextBackground));
    painter.drawRect(box);
    painter.setBrush(Qt::NoBrush);
    painter.drawText(box, Qt::AlignCenter, text);
}

// Shows the description beside the legend square, or the mnemonic itself when the description is
// empty. Nothing is drawn if this paint left the mnemonic without a square.
void DEJobSetView::paintHovered(QPainter &painter)
{
    const QRect square = legendRect(m_hoveredMnemonic);
    if (square.isNull())
        return;
    const QString description = m_source ? m_source->mnemonicInfo(m_hoveredMnemonic).description : QString();
    const QString text = description.isEmpty() ? m_hoveredMnemonic : description;
    QRect box = painter.fontMetrics().boundingRect(text).adjusted(-4, -4, 4, 4);
    // The measured box lies around the text's baseline, so it is moved down by half its height to
    // sit level with the square, with its text 25 pixels right of the centre.
    box.translate(square.center().x() + 25, square.center().y() + box.height() / 2 - 4);
    painter.setPen(Qt::yellow);
    painter.setBrush(m_plotSettings.color(DEColorRole::MouseTextBackground));
    painter.drawRect(box);
    painter.setBrush(Qt::NoBrush);
    painter.drawText(box, Qt::AlignCenter, text);
}

void DEJobSetView::paintUnindexed(QPainter &painter, int plotHeight)
{
    if (!m_source || m_viewEnd <= m_viewStart)
        return;
    const double pixelsPerSecond = double(plotWidth()) / (m_viewEnd - m_viewStart);
    const QString text = QStringLiteral("Not indexed");
    const int textWidth = painter.fontMetrics().horizontalAdvance(text) + 8;
    painter.save();
    painter.setClipRect(QRect(m_axisWidth, 0, plotWidth(), plotHeight));
    for (const auto &span : m_source->unindexedSpans()) {
        // Both ends of a span belong to it, so one that only touches the window's edge still
        // counts.
        if (span.second < m_viewStart || span.first > m_viewEnd)
            continue;
        // Rounds outwards, and the added second includes the last one. At half a pixel per second
        // with window and axis at 0, the span 10 to 13 gives x1 = 5 and x2 = 7, the pixels 5 and
        // 6.
        const int x1 = m_axisWidth + int(std::floor((double(span.first) - m_viewStart) * pixelsPerSecond));
        const int x2 =
            m_axisWidth + int(std::ceil((double(span.second) + 1 - m_viewStart) * pixelsPerSecond));
        // QRect built from two points includes both, hence x2 - 1. Cutting the band to the plot
        // also centres the text in the part that can be seen.
        const QRect band = QRect(QPoint(x1, 0), QPoint(x2 - 1, plotHeight - 1))
                               .intersected(QRect(m_axisWidth, 0, plotWidth(), plotHeight));
        painter.fillRect(band, QColor(128, 128, 128, 48));
        painter.fillRect(band, QBrush(QColor(128, 128, 128), Qt::BDiagPattern));
        if (band.width() >= textWidth) {
            painter.setPen(Qt::lightGray);
            painter.drawText(band.adjusted(0, plotHeight / 2 - 20, 0, 0), Qt::AlignHCenter | Qt::AlignTop,
                             text);
        }
    }
    painter.restore();
}

// The single source of the notes for both drawing and callers: unreadable files first, then the
// source's notes on its index. Without a source the list is empty.
QStringList DEJobSetView::noteTexts() const
{
    QStringList notes;
    if (!m_source)
        return notes;
    // One note for the files that could not be read; the log names each file.
    const int count = int(m_source->unreadableFiles().size());
    if (count > 0)
        notes << (count == 1 ? QStringLiteral("1 file could not be read")
                             : QStringLiteral("%1 files could not be read").arg(count));
    notes << m_source->indexNotes();
    return notes;
}

namespace
{
constexpr int NoteEdge = 4;    // from the view's edges
constexpr int NoteMarginX = 4; // inside the box
constexpr int NoteMarginY = 2;
} // namespace

// Measures and stacks the notes downwards from the top right corner. It only computes, and
// paintUnreadableNote draws exactly these boxes.
QList<DEJobSetView::NoteBox> DEJobSetView::noteBoxes(int plotHeight) const
{
    const QFontMetrics metrics = fontMetrics();
    // A view 300 wide leaves 300 - 16 = 284 for text; a tiny one still gets 1, so the width never
    // turns negative.
    const int widest = std::max(width() - 2 * (NoteEdge + NoteMarginX), 1);
    QList<NoteBox> boxes;
    int top = NoteEdge;
    for (const QString &text : noteTexts()) {
        NoteBox note;
        note.text = text;
        // At words; anywhere when one word is wider than the view.
        note.flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;
        // The height of 1 << 20 is just a bound no note reaches, so only the width makes the text
        // wrap.
        QRect bounds = metrics.boundingRect(QRect(0, 0, widest, 1 << 20), note.flags, text);
        if (bounds.width() > widest) {
            note.flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWrapAnywhere;
            bounds = metrics.boundingRect(QRect(0, 0, widest, 1 << 20), note.flags, text);
        }
        // The text width is capped once more, so box and margins stay within the view even when a
        // single character is wider.
        note.box = QRect(0, 0, std::min(bounds.width(), widest) + 2 * NoteMarginX,
                         bounds.height() + 2 * NoteMarginY);
        note.box.moveTopRight(QPoint(width() - NoteEdge, top));
        // Only for the first note, the one still at NoteEdge: if it does not fit above the plot's
        // end it gives up its top margin. Later notes stay where the stack puts them.
        if (note.box.bottom() >= plotHeight && top == NoteEdge)
            note.box.moveTop(0);
        // QRect's bottom is the last row inside the box, so this leaves two free rows between
        // notes.
        top = note.box.bottom() + 3;
        boxes.append(note);
    }
    return boxes;
}

void DEJobSetView::paintUnreadableNote(QPainter &painter, int plotHeight)
{
    for (const NoteBox &note : noteBoxes(plotHeight)) {
        painter.setPen(Qt::yellow);
        painter.setBrush(m_plotSettings.color(DEColorRole::MouseTextBackground));
        painter.drawRect(note.box);
        painter.setBrush(Qt::NoBrush);
        // Uses the margins and flags of the measurement; other ones would wrap the text
        // differently and overrun the box.
        painter.drawText(note.box.adjusted(NoteMarginX, NoteMarginY, -NoteMarginX, -NoteMarginY), note.flags,
                         note.text);
    }
}
