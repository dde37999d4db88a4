// Live graph widget.
#include "wgtGraph.h"

#include "NiceStep.h"
#include "UnitsCatalogue.h"

#include <QtCore/QElapsedTimer>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QWheelEvent>

#include <algorithm>
#include <cmath>

namespace
{
// The rows above the plot hold the Max and Avg readouts. With the 16 rows kept below the plot this
// makes up the 40 that is subtracted from the height wherever plotHeight is computed.
const int PlotTop = 24;
const int RepaintMs = 10000;
// Grid lines per paint, so a degenerate step cannot stall the GUI thread.
const int MaximumGridLines = 2000;
} // namespace

wgtGraph::wgtGraph(QWidget *parent) : QWidget(parent)
{
    m_repaintTimer.setInterval(RepaintMs);
    connect(&m_repaintTimer, &QTimer::timeout, this, &wgtGraph::onTimer);
    m_repaintTimer.start();
    update();
}

void wgtGraph::setUnitsClass(const QString &name)
{
    m_unitsClass = name;
    // The revision stays as it is: the class name is part of the picture key, so the next paint
    // sees the change by itself.
    update();
}

void wgtGraph::addMarker(const GraphMarker &marker)
{
    m_markers.append(marker);
    // A new revision makes the picture key differ, so the next paint starts the picture again from
    // its first stage, even one that is half drawn.
    ++m_revision;
}

void wgtGraph::addMarkers(const QList<GraphMarker> &markers)
{
    if (m_markers.isEmpty())
        m_markers = markers; // shared, not copied
    else
        m_markers.append(markers);
    ++m_revision;
}

void wgtGraph::clear()
{
    // The view offset and width keep their old values here. The next addData sets them anew
    // through samplesChanged, and an empty buffer is never measured.
    m_samples.clear();
    m_markers.clear();
    ++m_revision;
    update();
}

void wgtGraph::addData(const float *values, int count)
{
    // A null pointer or a count below 1 appends nothing, yet the view is still reset to the whole
    // buffer below.
    if (values && count > 0)
        m_samples.append(QVector<float>(values, values + count));
    samplesChanged();
}

void wgtGraph::addData(const QVector<float> &values)
{
    if (m_samples.isEmpty())
        m_samples = values; // shared, not copied
    else
        m_samples.append(values);
    samplesChanged();
}

// Both addData overloads end here. Any zoom or pan is given up for a view of the whole buffer, and
// zoomEvent is not emitted for it.
void wgtGraph::samplesChanged()
{
    ++m_revision;
    m_viewOffset = 0;
    m_viewWidth = m_samples.size();
    update();
}

void wgtGraph::zoom(int offset, int width)
{
    const int count = m_samples.size();
    if (count == 0)
        return;
    // The offset is bounded first because the room left for the width depends on it. With 1000
    // samples, zoom(900, 500) shows 100 samples from 900, and zoom(1200, 50) shows only sample
    // 999. No zoomEvent is emitted, so an owner can answer that signal by calling zoom without
    // starting a loop.
    offset = qBound(0, offset, count - 1);
    width = qMax(1, qMin(width, count - offset));
    m_viewOffset = offset;
    m_viewWidth = width;
    update();
}

void wgtGraph::onTimer()
{
    // This class is not told when the current units change. The timer's repaint makes paintEvent
    // compare keys again, which picks up such a change within one interval.
    update();
}

QString wgtGraph::gridLabel(double value)
{
    // Adding up grid steps can leave a tiny residue where zero is meant. Without this a negative
    // one would be labelled "-0".
    if (std::fabs(value) < 4.440892098500626e-16)
        value = 0.0;
    QString text = QStringLiteral("%1").arg(value, 0, 'f', 10);
    // 2.5 is first written "2.5000000000" and cut back to "2.5". For 100 the zeros go, then the
    // point, and the loop stops there because it needs a point, so the zeros of 100 itself stay.
    while (text.contains(QLatin1Char('.')) &&
           (text.endsWith(QLatin1Char('0')) || text.endsWith(QLatin1Char('.'))))
        text.chop(1);
    return text;
}

int wgtGraph::column(qint64 sampleIndex) const
{
    // The product is taken in 64 bits since width times sample index can exceed an int. In a
    // widget 500 wide with a view of 2000 samples from 1000, sample 1400 falls in column 100. The
    // result is not clipped, so a marker that starts left of the view gets a negative column.
    return int(qint64(width()) * (sampleIndex - m_viewOffset) / qMax(1, m_viewWidth));
}

bool wgtGraph::markerVisible(const GraphMarker &marker) const
{
    // An end of -1 stands for no end, and then the start itself must lie in the view. Otherwise it
    // is enough that the end is not left of it. For a view of 100 samples from 100, a span from 50
    // to 120 is visible, while a marker at 50 without an end, or one starting at 200, is not.
    return (marker.start >= m_viewOffset || marker.end != -1) &&
           (marker.end >= m_viewOffset || marker.end == -1) &&
           qint64(marker.start) < qint64(m_viewOffset) + m_viewWidth;
}

bool wgtGraph::PictureKey::operator==(const PictureKey &other) const
{
    return revision == other.revision && offset == other.offset && width == other.width &&
           size == other.size && ratio == other.ratio && unitsClass == other.unitsClass &&
           conversion == other.conversion && colour == other.colour && colourValid == other.colourValid &&
           minimumSpan == other.minimumSpan;
}

wgtGraph::PictureKey wgtGraph::pictureKey() const
{
    PictureKey key;
    key.revision = m_revision;
    key.offset = m_viewOffset;
    key.width = m_viewWidth;
    key.size = size();
    key.ratio = devicePixelRatioF();
    key.unitsClass = m_unitsClass;
    const unitsConversion &c = findUnitsClass(m_unitsClass).currentConversion;
    // The conversion's values go into the key, not just its name, so a changed factor or format
    // under the same name also redraws the plot. 17 significant digits tell any two doubles apart.
    key.conversion = QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8|%9")
                         .arg(c.name, c.unitsText, c.format)
                         .arg(c.factor, 0, 'g', 17)
                         .arg(c.rawOffset, 0, 'g', 17)
                         .arg(c.scaledOffset, 0, 'g', 17)
                         .arg(c.m_unitEpsilon, 0, 'g', 17)
                         .arg(c.m_precision)
                         .arg(QLatin1Char(c.formatType));
    key.colour = m_lineColour.rgba();
    key.colourValid = m_lineColour.isValid();
    key.minimumSpan = minimumSpan;
    return key;
}

void wgtGraph::changeEvent(QEvent *event)
{
    // Labels, captions and readouts are drawn into the kept picture, but the font is not in the
    // key, so the revision stands in for it.
    if (event->type() == QEvent::FontChange)
        ++m_revision;
    QWidget::changeEvent(event);
}

bool wgtGraph::pictureComplete() const
{
    // Compares with a key made now, so this turns false as soon as the size, units or data change,
    // before any paint has run.
    return m_stage == Stage::Done && !m_picture.isNull() && pictureKey() == m_pictureKey;
}

void wgtGraph::paintEvent(QPaintEvent *)
{
    // Not even the kept picture is copied, and no further turn is scheduled. An unfinished picture
    // goes on at the first paint after the flag is cleared.
    if (paintSuppressed)
        return;
    // The plot is drawn once per change and kept: the repaint timer and exposures only copy it.
    const PictureKey key = pictureKey();
    if (m_picture.isNull() || !(key == m_pictureKey)) {
        const qreal ratio = key.ratio > 0 ? key.ratio : 1.0;
        // The pixmap is sized in device pixels, while its ratio keeps the drawing coordinates
        // logical: a 400 by 300 widget at ratio 2 gets 800 by 600 pixels.
        m_picture = QPixmap(size() * ratio);
        m_picture.setDevicePixelRatio(ratio);
        m_pictureKey = key;
        m_stage = Stage::Start;
        m_nextMarker = 0;
        m_frame = PlotFrame();
    }
    if (m_stage != Stage::Done) {
        QPainter plot(&m_picture);
        // A painter on a pixmap does not take over the widget's font.
        plot.setFont(font());
        continuePlot(plot);
        plot.end();
        // The zero delay lets the event loop run before the next update. That paint finds the same
        // key and continues the picture; until then the unfinished one is shown.
        if (m_stage != Stage::Done)
            QTimer::singleShot(0, this, qOverload<>(&QWidget::update));
    }
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_picture);
    // Drawn on the widget and not into the picture, so moving the box does not redraw the plot.
    drawZoomBox(painter);
}

namespace
{
bool isGap(float v)
{
    return v == wgtGraph::NoValue || std::isnan(v);
}

// The extremes and sum of samples [begin, end); false when one of them has no value.
bool reduce(const float *samples, int begin, int end, float &low, float &high, double &sum)
{
    // Reads the first sample at once, so the range must not be empty.
    float lo = samples[begin], hi = lo;
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    bool gap = false;
    int j = begin;
    for (; j + 4 <= end; j += 4) {
        const float a = samples[j], b = samples[j + 1], c = samples[j + 2], d = samples[j + 3];
        // The gap is only noted and the loop runs on, so NoValue or NaN may enter the extremes and
        // the sum. The three outputs are usable only when true is returned.
        gap |= isGap(a) | isGap(b) | isGap(c) | isGap(d);
        lo = std::min(std::min(lo, a), std::min(std::min(b, c), d));
        hi = std::max(std::max(hi, a), std::max(std::max(b, c), d));
        s0 += a;
        s1 += b;
        s2 += c;
        s3 += d;
    }
    for (; j < end; ++j) {
        const float a = samples[j];
        gap |= isGap(a);
        lo = std::min(lo, a);
        hi = std::max(hi, a);
        s0 += a;
    }
    low = lo;
    high = hi;
    sum = (s0 + s1) + (s2 + s3);
    return !gap;
}

// Fills in bands of at most 64 rows: the raster engine hands a taller fill to its thread
// pool and waits for it, which for thousands of thin marker columns costs far more than the
// pixels. The pixels are the same.
void fillInBands(QPainter &painter, const QRect &rect, const QColor &colour)
{
    // A rectangle 150 rows high is filled as 64, 64 and 22 rows.
    const int band = 64;
    for (int top = rect.top(); top <= rect.bottom(); top += band)
        painter.fillRect(QRect(rect.left(), top, rect.width(), qMin(band, rect.bottom() - top + 1)), colour);
}
} // namespace

int wgtGraph::PlotFrame::row(float v, int bottom, int plotHeight) const
{
    // The minimum lands on bottom and the maximum plotHeight rows above it. In a widget 240 high,
    // bottom is 224 and plotHeight 200, so a value halfway lands on row 124. measure() keeps range
    // at 1e-7 or more, so the division is defined.
    return int(bottom - (double(v) - minimum) / range * plotHeight);
}

// Runs through the stages in order, with m_stage and m_nextMarker remembering where to resume. The
// order is the layering: span fills lie under the grid and data line, markers above them, grid
// labels on top. Only the two marker loops can stop early; the body is drawn whole within one
// turn.
void wgtGraph::continuePlot(QPainter &painter)
{
    const int h = height();
    const int bottom = h - 16;
    // At least 1, so that each turn makes progress even if markersPerTurn is set to 0.
    int budget = qMax(1, markersPerTurn);
    QElapsedTimer clock;
    clock.start();
    int drawn = 0;
    // One more marker drawn; the clock is read every 64 of them.
    const auto spend = [&] {
        --budget;
        // Setting the budget to 0 ends the running marker loop after the current marker, whose
        // index is still stepped, so the next turn does not draw it again. Markers outside the
        // view cost no budget.
        if (turnMilliseconds > 0 && (++drawn & 63) == 0 && clock.elapsed() >= turnMilliseconds)
            budget = 0;
    };
    if (m_stage == Stage::Start) {
        painter.fillRect(rect(), Qt::black);
        // Without samples the black picture counts as finished. measure() must not run then, as it
        // needs at least one sample.
        if (m_samples.isEmpty()) {
            m_stage = Stage::Done;
            return;
        }
        painter.fillRect(QRect(QPoint(0, PlotTop), QPoint(width() - 1, h - 17)), QColor(0, 0, 64));
        measure();
        m_stage = Stage::Fills;
    }
    // Span backgrounds.
    for (; m_stage == Stage::Fills && m_nextMarker < m_markers.size() && budget > 0; ++m_nextMarker) {
        const GraphMarker &marker = m_markers.at(m_nextMarker);
        if (marker.kind != GraphMarker::Span || !markerVisible(marker))
            continue;
        spend();
        const int left = column(marker.start);
        // The fill stops one column short of the span's end, where drawMarker later puts the end
        // line. A span whose ends share a column gets no fill.
        const int right = column(marker.end) - 1;
        if (right >= left)
            fillInBands(painter, QRect(QPoint(left, 25), QPoint(right, bottom)), marker.fillColour);
    }
    if (m_stage == Stage::Fills && m_nextMarker >= m_markers.size()) {
        m_stage = Stage::Body;
        // The marker list is walked a second time in the Markers stage, so the index starts over.
        m_nextMarker = 0;
    }
    if (m_stage == Stage::Body) {
        drawBody(painter);
        m_stage = Stage::Markers;
    }
    for (; m_stage == Stage::Markers && m_nextMarker < m_markers.size() && budget > 0; ++m_nextMarker) {
        const GraphMarker &marker = m_markers.at(m_nextMarker);
        if (!markerVisible(marker))
            continue;
        spend();
        drawMarker(painter, marker);
    }
    if (m_stage == Stage::Markers && m_nextMarker >= m_markers.size())
        m_stage = Stage::Labels;
    if (m_stage == Stage::Labels) {
        for (const GridLabel &label : m_frame.labels) {
            painter.fillRect(label.rect, QColor(0, 0, 0, 200));
            painter.setPen(label.colour);
            painter.drawText(label.rect, Qt::AlignCenter, label.text);
        }
        m_stage = Stage::Done;
    }
}

void wgtGraph::measure()
{
    const int w = width();
    PlotFrame &f = m_frame;
    f.offset = qBound(0, m_viewOffset, m_samples.size() - 1);
    f.count = qMax(1, qMin(m_viewWidth, m_samples.size() - f.offset));
    const int count = f.count;
    const float *window = m_samples.constData() + f.offset;
    // Rounds to the nearest column. drawBody has the same formula, and the two must stay equal,
    // because it mixes the column numbers stored here with ones it computes itself.
    const auto sampleColumn = [&](int k) { return int(double(w) * k / count + 0.5); };

    // Statistics from the first valid sample of the window.
    bool haveValue = false;
    float minimum = NoValue, maximum = NoValue;
    double sum = 0.0;
    qint64 valid = 0;
    const auto take = [&](float v) {
        if (!haveValue) {
            minimum = maximum = v;
            haveValue = true;
        } else if (v < minimum) {
            minimum = v;
        } else if (v > maximum) {
            maximum = v;
        }
    };
    // More samples than columns: one pass gives each column's extremes and the statistics.
    QVector<ColumnSummary> &columns = f.columns;
    // At a width of 500, 1000 samples are still taken one by one, and 1001 are summarised by
    // column.
    f.zoomedOut = count > 2 * w && w > 0;
    if (f.zoomedOut) {
        // First sample index past column x.
        const auto columnEnd = [&](int x) {
            // Solves the rounding formula for the sample index, then the two loops correct any
            // floating-point error against sampleColumn itself. With 1000 samples on 100 columns,
            // column 0 ends at 5 and column 1 at 15.
            qint64 end = qint64(std::ceil((x + 0.5) * count / double(w)));
            end = qBound(qint64(0), end, qint64(count));
            while (end > 0 && sampleColumn(int(end - 1)) > x)
                --end;
            while (end < count && sampleColumn(int(end)) <= x)
                ++end;
            return int(end);
        };
        // Rounding can put the last samples in column w, one past the widget's last: with 1000
        // samples on 100 columns, samples 995 to 999 fall in column 100.
        columns.reserve(w + 1);
        for (int x = 0, k = 0; k < count; ++x) {
            const int end = columnEnd(x);
            if (end <= k)
                continue;
            ColumnSummary c{x, k, end, false, 0, 0, 0};
            double columnSum = 0;
            if (reduce(window, k, end, c.low, c.high, columnSum)) {
                c.whole = true;
                c.first = window[k];
                take(c.low);
                take(c.high);
                sum += columnSum;
                valid += end - k;
            } else {
                // reduce() met a gap, so its results are dropped and the valid samples are taken
                // singly. The column stays not whole, which makes drawBody walk its samples too.
                for (int j = k; j < end; ++j) {
                    if (isGap(window[j]))
                        continue;
                    take(window[j]);
                    sum += window[j];
                    ++valid;
                }
            }
            columns.append(c);
            k = end;
        }
    } else {
        for (int k = 0; k < count; ++k) {
            const float v = window[k];
            if (isGap(v))
                continue;
            take(v);
            ++valid;
            sum += v;
        }
    }
    f.haveValue = haveValue;
    // The readouts show these values, so they are saved before minimumSpan widens the scale.
    f.rawMaximum = maximum;
    f.rawMinimum = minimum;
    // Widens the scale equally on both sides: values from 10 to 12 with a minimumSpan of 6 give a
    // scale from 8 to 14.
    if (minimumSpan > maximum - minimum) {
        const float grow = (minimumSpan - (maximum - minimum)) * 0.5f;
        maximum += grow;
        minimum -= grow;
    }
    f.minimum = minimum;
    f.maximum = maximum;
    f.average = valid > 1 ? sum / valid : sum;
    f.range = double(maximum) - double(minimum);
    // A flat signal would otherwise make row() divide by zero. The negated test also catches a NaN
    // range.
    if (!(f.range > 1e-7))
        f.range = 1e-7;
}

void wgtGraph::drawBody(QPainter &painter)
{
    const int w = width();
    const int h = height();
    const int bottom = h - 16;
    const int plotHeight = h - 40;
    PlotFrame &f = m_frame;
    if (!f.haveValue)
        return;
    const int count = f.count;
    const float *window = m_samples.constData() + f.offset;
    const auto sampleColumn = [&](int k) { return int(double(w) * k / count + 0.5); };
    const auto row = [&](float v) { return f.row(v, bottom, plotHeight); };
    const unitsConversion conversion = findUnitsClass(m_unitsClass).currentConversion;

    // Grid.
    const double first = conversion.toScaled(f.minimum);
    const double last = conversion.toScaled(f.maximum);
    double step = calculateNiceStep(last - first, qMax(1, plotHeight / 50));
    // Keeps the grid from being finer than the smallest step of the units.
    if (conversion.unitEpsilon() != 0 && conversion.unitEpsilon() > step)
        step = conversion.unitEpsilon();
    if (step > 0 && std::isfinite(step) && last > first && std::isfinite(last - first)) {
        // Finds the first multiple of step inside the range. fmod keeps the sign of its first
        // argument, hence the extra test: with a step of 5, 7 goes to 5 and then up to 10, while
        // -7 goes straight to -5.
        double value = first - std::fmod(first, step);
        if (std::fmod(first, step) > 0)
            value += step;
        // The power of ten above the step: 0.5 gives 1 and 20 gives 100. The small addend lifts an
        // exact power to the next one, so a step of 10 gives 100 and not every line is major.
        const double majorSpacing = std::pow(10.0, std::ceil(std::log10(step) + 2.220446049250313e-14));
        const double pixelsPerUnit = plotHeight / (last - first);
        const QFontMetrics metrics = painter.fontMetrics();
        for (int line = 0; value < last && line < MaximumGridLines; value += step, ++line) {
            const int y = int(bottom - (value - first) * pixelsPerUnit);
            if (y < PlotTop || y >= bottom)
                continue;
            const bool major = std::fabs(std::fmod(value, majorSpacing)) <= 2.220446049250313e-15;
            const QColor colour(150, 150, 150, major ? 255 : 150);
            // A one-row fill: the same pixels as a line across, without the stroker's cost.
            painter.fillRect(QRect(0, y, w, 1), colour);
            if (!major)
                continue;
            const QString text = gridLabel(value);
            QRect box = metrics.boundingRect(text).adjusted(-2, -2, 2, 2);
            box.translate(0, y + box.height() / 2 - 2);
            const int boxLeft = box.left();
            // Only collected here; the Labels stage draws them after the markers so that these do
            // not cover them.
            f.labels.append({colour, box.translated(10, 0), text});
            if (w >= 400) {
                QRect right = box;
                right.moveRight(boxLeft + w - 11);
                f.labels.append({colour, right, text});
            }
        }
    }

    // Data line: each pixel column's extent and one joining line, drawn in one batch.
    QVector<QLine> lines;
    lines.reserve(qMin(count, w) + 1);
    // A column's extent is a one-pixel-wide fill: the pixels of a vertical line.
    QVector<QRect> extents;
    extents.reserve(qMin(count, w) + 1);
    bool inLine = false;
    int previousColumn = 0, lowest = 0, highest = 0, middle = 0;
    // Collects the rows of one column and, when the column changes, emits its extent and a line
    // from its middle to the new sample. Rows grow downwards, so lowest is the topmost one. Rows
    // 100, 80 and 120 in column 5 give an extent from 80 to 120, and the line to column 6 starts
    // at row 100.
    const auto sample = [&](int x, int y) {
        if (!inLine) {
            inLine = true;
            previousColumn = x;
            lowest = highest = middle = y;
        } else if (x == previousColumn) {
            if (y < lowest)
                lowest = y;
            else if (y > highest)
                highest = y;
            middle = (lowest + highest) / 2;
        } else {
            if (lowest != highest)
                extents.append(QRect(previousColumn, lowest, 1, highest - lowest + 1));
            lines.append(QLine(previousColumn, middle, x, y));
            previousColumn = x;
            lowest = highest = middle = y;
        }
    };
    const auto walk = [&](int begin, int end) {
        for (int k = begin; k < end; ++k) {
            const float v = window[k];
            if (isGap(v))
                inLine = false;
            else
                sample(sampleColumn(k), row(v));
        }
    };
    if (f.zoomedOut) {
        for (const ColumnSummary &c : f.columns) {
            if (!c.whole) {
                walk(c.begin, c.end);
                continue;
            }
            // The first sample joins the column to the one before, then the stored extremes widen
            // it without reading the other samples. The high value has the smaller row, so it goes
            // into lowest.
            sample(c.x, row(c.first));
            lowest = std::min(lowest, row(c.high));
            highest = std::max(highest, row(c.low));
            middle = (lowest + highest) / 2;
        }
    } else {
        walk(0, count);
    }
    const QColor lineColour = m_lineColour.isValid() ? m_lineColour : QColor(Qt::white);
    for (const QRect &extent : extents)
        painter.fillRect(extent, lineColour);
    painter.setPen(lineColour);
    painter.drawLines(lines);

    // Readouts.
    painter.setPen(Qt::white);
    painter.drawText(QPointF(2.0, 16.0),
                     QStringLiteral("Max: %1").arg(conversion.formatValue(f.rawMaximum, 1)));
    const QString averageText = QStringLiteral("Avg: %1").arg(conversion.formatValue(f.average, 1));
    painter.drawText(QPointF((w - painter.fontMetrics().horizontalAdvance(averageText)) / 2, 16.0),
                     averageText);
    painter.drawText(QPointF(2.0, h - 3),
                     QStringLiteral("Min: %1").arg(conversion.formatValue(f.rawMinimum, 1)));
}

void wgtGraph::drawMarker(QPainter &painter, const GraphMarker &marker) const
{
    const int bottom = height() - 16;
    const int plotHeight = height() - 40;
    const QFontMetrics metrics = painter.fontMetrics();
    const auto caption = [&](int left, int top, const QString &text) {
        if (!text.isEmpty())
            painter.drawText(QRect(left, top, metrics.horizontalAdvance(text), metrics.height()),
                             Qt::AlignLeft | Qt::AlignTop, text);
    };
    // A vertical marker line from the plot's top to its bottom, as a fill.
    const auto edge = [&](int x) { fillInBands(painter, QRect(x, 25, 1, bottom - 25 + 1), marker.colour); };
    painter.setPen(marker.colour);
    const int x = column(marker.start);
    const int textWidth = metrics.horizontalAdvance(marker.text);
    if (marker.kind == GraphMarker::Point) {
        // Without a valid sample there is no value scale to place a point on. Lines and spans need
        // only columns and are still drawn.
        if (!m_frame.haveValue)
            return;
        const int y = m_frame.row(marker.value, bottom, plotHeight);
        painter.drawEllipse(QPoint(x, y), 2, 2);
        caption(x + 5, y, marker.text);
    } else if (marker.kind == GraphMarker::Line) {
        edge(x);
        caption(x - textWidth / 2, bottom + 1, marker.text);
    } else {
        const int x2 = column(marker.end);
        edge(x);
        edge(x2);
        caption((x + x2) / 2 - textWidth / 2, bottom + 1, marker.text);
    }
}

void wgtGraph::drawZoomBox(QPainter &painter) const
{
    // Zoom box of a right-button drag.
    if (!m_pressing || !(m_pressButtons & Qt::RightButton) || m_samples.isEmpty())
        return;
    const int w = width();
    const int h = height();
    const int bottom = h - 16;
    const int plotHeight = h - 40;
    const QFontMetrics metrics = painter.fontMetrics();
    QPen pen(Qt::yellow, 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    painter.setPen(pen);
    const int left = qMin(m_pressPosition.x(), m_currentPosition.x());
    const int right = qMax(m_pressPosition.x(), m_currentPosition.x());
    // The same limit of 5 pixels decides in mouseReleaseEvent, so the text tells what letting go
    // will do.
    if (right - left < 5) {
        painter.drawText(QRect(QPoint(0, PlotTop), QPoint(w - 1, PlotTop + plotHeight - 1)), Qt::AlignCenter,
                         QStringLiteral("ZOOM OUT"));
    } else {
        const int lowRow = h - 19;
        for (const int x : {left, right}) {
            const int serif = x == left ? 3 : -3;
            painter.drawLine(x, 22, x, lowRow);
            painter.drawLine(x, 22, x + serif, 22);
            painter.drawLine(x, lowRow, x + serif, lowRow);
        }
        const int middleRow = (bottom + 19) / 2;
        painter.drawLine(left, middleRow, right, middleRow);
        // The inverse of column(): in a view of 2000 samples from 1000 on a width of 500, pixel
        // 100 reads 1400.
        const QString from = QStringLiteral("%1").arg(qint64(m_viewOffset + double(m_viewWidth) * left / w));
        const QString to = QStringLiteral("%1").arg(qint64(m_viewOffset + double(m_viewWidth) * right / w));
        const int fromWidth = metrics.horizontalAdvance(from) + 4;
        const int toWidth = metrics.horizontalAdvance(to) + 4;
        painter.drawText(QRect(left + 5, middleRow - 20, fromWidth, 15), Qt::AlignCenter, from);
        painter.drawText(QRect(right - 6 - toWidth, middleRow - 20, toWidth, 15), Qt::AlignCenter, to);
    }
}

void wgtGraph::mousePressEvent(QMouseEvent *event)
{
    // Remembered because at release the event's buttons no longer include the one let go.
    m_pressButtons = event->buttons();
    m_pressPosition = m_currentPosition = event->position().toPoint();
    m_pressing = true;
    update();
}

void wgtGraph::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_pressing)
        return;
    m_currentPosition = event->position().toPoint();
    if ((m_pressButtons & Qt::LeftButton) && !m_samples.isEmpty() && width() > 0) {
        // Dragging right moves to earlier samples: with 2000 samples on 500 pixels, 10 pixels to
        // the right lower the offset by 40. The press position follows the pointer, so each move
        // adds only its own part.
        qint64 offset =
            m_viewOffset + qint64(m_viewWidth) * (m_pressPosition.x() - m_currentPosition.x()) / width();
        offset = qMin<qint64>(offset, m_samples.size() - m_viewWidth);
        offset = qMax<qint64>(offset, 0);
        m_pressPosition = m_currentPosition;
        m_viewOffset = int(offset);
        emit zoomEvent(m_viewOffset, m_viewWidth);
    }
    update();
}

void wgtGraph::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_pressing && (m_pressButtons & Qt::RightButton) && width() > 0) {
        m_currentPosition = event->position().toPoint();
        // A drag can end outside the widget, so both edges are clipped to it.
        const int left = qMax(0, qMin(m_pressPosition.x(), m_currentPosition.x()));
        const int right = qMin(width(), qMax(m_pressPosition.x(), m_currentPosition.x()));
        const int span = right - left;
        const int count = m_samples.size();
        if (span < 5) {
            if (count > 0) {
                m_viewOffset = 0;
                m_viewWidth = count;
            }
            update();
            emit zoomEvent(0, count);
        } else if (count > 0) {
            // Dragging from pixel 100 to 200 of 500, in a view of 2000 samples from 1000, gives
            // offset 1400 and width 400. The width is bounded after the offset, to the samples
            // left behind it, and stays at 1 or more when the box covers less than one sample.
            const qint64 offset =
                qBound(qint64(0), m_viewOffset + qint64(m_viewWidth) * left / width(), qint64(count - 1));
            const qint64 newWidth =
                qBound(qint64(1), qint64(m_viewWidth) * span / width(), qint64(count) - offset);
            m_viewOffset = int(offset);
            m_viewWidth = int(newWidth);
            emit zoomEvent(m_viewOffset, m_viewWidth);
        }
    }
    m_pressing = false;
    m_pressPosition = m_currentPosition = QPoint();
    update();
}

void wgtGraph::wheelEvent(QWheelEvent *event)
{
    // Accepted without any action, so the wheel event does not go on to a parent and scroll it.
    event->accept();
}
