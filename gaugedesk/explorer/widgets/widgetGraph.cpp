// The live line graph.
#include "widgetGraph.h"

#include "DeskLog.h"
#include "GaugeControllers.h"
#include "NiceStep.h"
#include "Polynomial.h"
#include "UnitsCatalogue.h"

#include <QtCore/QDateTime>
#include <QtCore/QtEndian>
#include <QtGui/QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// Draws live current and voltage traces, one above the other, from two fixed-size sample buffers.
// Incoming words are thinned by the speed setting, converted to calibrated values as they are
// stored, and appended; when room runs out the oldest samples are shifted out. A timer repaints
// ten times a second, and painting reads only the newest part of the buffers, as the zoom selects.
// Both buffers share one count, so an index means the same moment in both, and a sentinel value
// marks gaps. A new calibration affects only samples stored after it.
constexpr int VoltagePolyOffset = 133, CurrentPolyOffset = 153, OtherPolyOffset = 93;
constexpr double VoltageScale = 2.0 * 3.52 / 4095.0 * 17.15508885298869;
constexpr double CurrentScale = 2.0 * 3.52 / 4095.0 / 50.0 * 10.0;
constexpr qint64 IdleShownMs = 10000;

// Going through an integer of the same size fixes the byte order on any host and allows unaligned
// offsets. Nothing checks bounds, so the caller must keep all eight bytes inside the block.
void putDouble(QByteArray &block, int at, double value)
{
    quint64 bits;
    std::memcpy(&bits, &value, sizeof bits);
    qToLittleEndian(bits, block.data() + at);
}

void putFloat(QByteArray &block, int at, float value)
{
    quint32 bits;
    std::memcpy(&bits, &value, sizeof bits);
    qToLittleEndian(bits, block.data() + at);
}

float getFloat(const QByteArray &block, int at)
{
    const quint32 bits = qFromLittleEndian<quint32>(block.constData() + at);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// A block with the four line values and the polynomials built from them.
QByteArray calibrationBlock(double voltageOffset, double voltageFactor, double currentOffset,
                            double currentFactor)
{
    QByteArray block(widgetGraph::CalibrationBytes, '\0');
    qToLittleEndian(widgetGraph::CalibrationMagic, block.data());
    putDouble(block, 48, voltageOffset);
    putDouble(block, 56, voltageFactor);
    putDouble(block, 64, currentOffset);
    putDouble(block, 72, currentFactor);
    // Coefficient 0 is the negated offset and coefficient 1 the factor; the three higher ones stay
    // zero from the fill. Five 4-byte floats from 133 end exactly where the current polynomial
    // starts, at 153.
    putFloat(block, VoltagePolyOffset, float(-voltageOffset));
    putFloat(block, VoltagePolyOffset + 4, float(voltageFactor));
    putFloat(block, CurrentPolyOffset, float(-currentOffset));
    putFloat(block, CurrentPolyOffset + 4, float(currentFactor));
    Q_UNUSED(OtherPolyOffset); // the other polynomials stay zero
    return block;
}

// Strips trailing zeros only while a decimal point remains, so 12.5000000000 becomes 12.5 and
// 100.0000000000 becomes 100, not 1.
QString gridLabel(double value)
{
    QString text = QString::number(value, 'f', 10);
    while (text.contains(QLatin1Char('.')) &&
           (text.endsWith(QLatin1Char('0')) || text.endsWith(QLatin1Char('.'))))
        text.chop(1);
    return text;
}
} // namespace

widgetGraph::widgetGraph(QWidget *parent)
    : QWidget(parent), m_now([] { return QDateTime::currentMSecsSinceEpoch(); })
{
    std::fill(m_voltage, m_voltage + Capacity, NoValue);
    std::fill(m_current, m_current + Capacity, NoValue);
    m_calibration = calibrationBlock(0.0, 1.0, 0.0, 1.0);
    readPolynomials();
    // Puts the last idle report 100 seconds in the past, beyond the 10-second display window, so
    // no idle text shows before a real level arrives. setClock repeats this because the new clock
    // may count from another origin.
    m_idleAt = m_now() - 100000;
    m_timer.setInterval(100);
    connect(&m_timer, &QTimer::timeout, this, &widgetGraph::onTimer);
    m_timer.start();
}

void widgetGraph::setClock(std::function<qint64()> nowMilliseconds)
{
    m_now = std::move(nowMilliseconds);
    m_idleAt = m_now() - 100000;
}

// m_speed is the number of samples skipped after each stored one: 1 second gives 0 and stores them
// all, 5 gives 4 and stores one in five. A change clears the buffers, since samples of different
// spacing would otherwise share one time axis.
void widgetGraph::setSpeed(int seconds)
{
    const int speed = std::max(0, seconds - 1);
    if (speed == m_speed)
        return;
    m_speed = speed;
    handleDataClear();
}

// The factor is relative to 10000 samples per second. At 500 a factor of 2 becomes 40, so the
// fraction of the buffer shown shrinks and the time span on screen stays the same.
void widgetGraph::setZoom(int factor)
{
    m_zoom = m_sampleRate == 10000.0f ? factor : int(factor * 10000.0 / m_sampleRate);
}

void widgetGraph::setPaused(bool paused)
{
    if (paused == m_paused)
        return;
    m_paused = paused;
    if (paused) {
        if (m_controller)
            m_controller->setWaveformEnabled(false);
        return;
    }
    // A gap marks where the picture stopped.
    handleNewData(1, m_slot, nullptr, std::max((m_speed + 1) * 1500, 1500));
    if (m_controller)
        m_controller->setWaveformEnabled(true);
}

void widgetGraph::handleDataClear()
{
    std::fill(m_voltage, m_voltage + Capacity, NoValue);
    std::fill(m_current, m_current + Capacity, NoValue);
    // The count is set to full, not zero: the picture is all gaps, and new samples enter at the
    // right edge and push the gaps out to the left.
    m_count = Capacity;
}

void widgetGraph::handleSampleRate(float sampleRate)
{
    // The negated comparison also rejects NaN. The rate is a divisor here and in setZoom, so a
    // zero must never be stored.
    if (!(sampleRate > 0.0f) || !std::isfinite(sampleRate))
        return;
    // Turns the zoom back into its 10000-based factor using the old rate, then scales it for the
    // new one. m_sampleRate must therefore be replaced only after this.
    const float factor = float(m_zoom * double(m_sampleRate) / 10000.0);
    m_zoom = sampleRate == 10000.0f ? int(factor) : int(int(factor) * 10000.0 / sampleRate);
    DeskLog::linef("widgetGraph setting sample rate to %f", double(sampleRate));
    m_sampleRate = sampleRate;
    m_pairMode = sampleRate == 500.0f;
}

void widgetGraph::handleLineIdleLevels(float voltage, float current)
{
    m_idleAt = m_now();
    m_idleVoltage = voltage;
    m_idleCurrent = current;
}

// Converts one word into a voltage and a current, or into gaps when there are no samples. The null
// test comes first because the later branches read the array. The previous values change only
// after a normal conversion, so a run of marker words repeats the last good sample.
void widgetGraph::storeSample(const int *samples, int index, int samplesPerBucket, double *previousVoltage,
                              double *previousCurrent, double *voltage, double *current) const
{
    const bool raw = m_viewMode >= 2 && m_viewMode <= 64;
    if (!samples) {
        *voltage = NoValue;
        *current = NoValue;
        return;
    }
    if (raw) {
        *voltage = NoValue;
        *current = double(qint32(samples[index]));
        return;
    }
    const quint32 word = quint32(samples[index]);
    const quint32 lo = word & 0xFFFF;
    const quint32 hi = word >> 16;
    if (hi == 0xFFFF) {
        // A command marker or an escaped word: the previous sample stands in.
        *voltage = *previousVoltage;
        *current = *previousCurrent;
        return;
    }
    // Each half of the word is a sum over the bucket, so it is divided by the bucket size before
    // scaling. With one sample per bucket, a low half of 4095 gives about 120.77 and a high half
    // of 4095 gives 1.408, before the polynomials are applied.
    const float v = float(double(lo) / samplesPerBucket * VoltageScale);
    float c = float(double(hi) / samplesPerBucket * CurrentScale);
    if (!(c > 0.0f))
        c = 0.0f;
    *voltage = Polynomial::doPoly(v, m_voltagePoly, 5);
    *current = Polynomial::doPoly(c, m_currentPoly, 5);
    *previousVoltage = *voltage;
    *previousCurrent = *current;
}

// Works in two passes: the first counts what will be stored so that room can be made once, the
// second converts and appends. Data for another slot, data arriving while paused and empty input
// are ignored.
void widgetGraph::handleNewData(int samplesPerBucket, int slot, int *samples, int sampleCount)
{
    if (slot != m_slot || m_paused || samplesPerBucket <= 0 || sampleCount <= 0)
        return;
    // Taken before the shift below moves the buffers. If the newest entry is a gap, a marker word
    // at the start of this batch continues the gap.
    double previousVoltage = m_count > 0 ? m_voltage[m_count - 1] : 0.0;
    double previousCurrent = m_count > 0 ? m_current[m_count - 1] : 0.0;

    // How many of these samples the skip rule stores.
    int stored = 0;
    // Runs on a copy of the countdown, because the second pass must start from the same state.
    // With m_speed 2 and a countdown of 0, seven samples store indexes 0, 3 and 6.
    for (int i = 0, countdown = m_skipCountdown; i < sampleCount; ++i) {
        if (countdown > 0) {
            --countdown;
            continue;
        }
        countdown = m_speed;
        ++stored;
    }
    // Of more than the buffers hold, only the newest are kept.
    int dropNew = std::max(0, stored - Capacity);
    const int keep = stored - dropNew;
    if (m_count + keep > Capacity) {
        // With full buffers and 100 samples to keep, the oldest 100 go and the rest move down. The
        // ranges overlap, hence memmove. Both buffers must shift by the same amount to stay
        // aligned.
        const int shift = std::min(m_count, m_count + keep - Capacity);
        std::memmove(m_voltage, m_voltage + shift, sizeof(double) * size_t(m_count - shift));
        std::memmove(m_current, m_current + shift, sizeof(double) * size_t(m_count - shift));
        m_count -= shift;
    }
    for (int i = 0; i < sampleCount; ++i) {
        if (m_skipCountdown > 0) {
            --m_skipCountdown;
            continue;
        }
        // The countdown survives the call, so the spacing stays even across batches.
        m_skipCountdown = m_speed;
        double voltage, current;
        storeSample(samples, i, samplesPerBucket, &previousVoltage, &previousCurrent, &voltage, &current);
        // Dropped samples are still converted first, so that the previous values are right for a
        // marker word that follows them.
        if (dropNew > 0) {
            --dropNew;
            continue;
        }
        m_voltage[m_count] = voltage;
        m_current[m_count] = current;
        ++m_count;
    }
}

void widgetGraph::setCalibration(float voltageOffset, float voltageFactor, float currentOffset,
                                 float currentFactor)
{
    m_calibration = calibrationBlock(voltageOffset, voltageFactor, currentOffset, currentFactor);
    readPolynomials();
}

// A block that is too short or lacks the magic number is ignored and the current calibration
// stays. The size test must come first, as the magic is read from the data.
void widgetGraph::setCalibration(const QByteArray &flashData)
{
    if (flashData.size() < CalibrationBytes ||
        qFromLittleEndian<quint32>(flashData.constData()) != CalibrationMagic)
        return;
    m_calibration = flashData.left(CalibrationBytes);
    readPolynomials();
}

void widgetGraph::readPolynomials()
{
    for (int i = 0; i < 5; ++i) {
        m_voltagePoly[i] = getFloat(m_calibration, VoltagePolyOffset + 4 * i);
        m_currentPoly[i] = getFloat(m_calibration, CurrentPolyOffset + 4 * i);
    }
}

void widgetGraph::onTimer()
{
    // Only requests a repaint; handleNewData never does, so the timer sets the drawing rate
    // however fast data arrives.
    update();
}

void widgetGraph::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const int w = width();
    const int h = height();
    painter.fillRect(rect(), Qt::black);

    int n = m_count, start = 0;
    // A zoom of 4 shows the newest quarter of the samples; values below 2 show them all.
    if (m_zoom >= 2) {
        n = m_count / m_zoom;
        start = m_count - n;
    }
    // Leaves a 40-row band for text between the plots. At a height of 400 the plots are 160 rows
    // each, voltage on rows 24 to 184 and current on 224 to 384, with the dividing line at 203.
    const int plotHeight = h / 2 - 40;
    const int currentBase = h - 16;
    const int voltageBase = currentBase - plotHeight - 40;
    const QColor plotBackground(0, 0, 64);
    painter.fillRect(QRect(0, currentBase - plotHeight, w, plotHeight), plotBackground);
    painter.fillRect(QRect(0, voltageBase - plotHeight, w, plotHeight), plotBackground);

    QList<GridLabel> labels;
    drawPlot(painter, m_current, start, n, currentBase, plotHeight, QStringLiteral("Current"), 0.02, Qt::red,
             m_idleCurrent, QStringLiteral("Current"), &labels);
    drawPlot(painter, m_voltage, start, n, voltageBase, plotHeight, QStringLiteral("Voltage"), 2.0,
             Qt::yellow, m_idleVoltage, QStringLiteral("Voltage"), &labels);

    painter.setPen(QColor(150, 150, 150));
    painter.drawLine(0, voltageBase + 19, w, voltageBase + 19);

    const QFontMetrics metrics(font());
    // Labels wait until both plots are finished, so that no grid line or trace runs over them.
    for (const GridLabel &label : labels) {
        const QRect text = metrics.boundingRect(label.text);
        QRect box = text.adjusted(-2, -2, 2, 2);
        box.translate(0, box.height() / 2 + label.y - 2);
        // A line near the plot's edge keeps its label inside the plot: past the edge lie the
        // Max, Avg and Min texts.
        if (box.bottom() > label.lastRow)
            box.translate(0, label.lastRow - box.bottom());
        // Tested after the lower edge, so a box taller than the plot keeps its top inside.
        if (box.top() < label.firstRow)
            box.translate(0, label.firstRow - box.top());
        QRect left = box.translated(10, 0);
        QList<QRect> boxes{left};
        if (w >= 400)
            boxes.append(box.translated(w - 13 + text.left() - box.right(), 0));
        for (const QRect &b : boxes) {
            painter.fillRect(b, QColor(0, 0, 0, 200));
            painter.drawText(b, Qt::AlignCenter, label.text);
        }
    }
}

void widgetGraph::drawPlot(QPainter &painter, const double *values, int start, int n, int base,
                           int plotHeight, const QString &unitsClass, double limit, const QColor &traceColour,
                           float idleValue, const QString &name, QList<GridLabel> *labels)
{
    const int w = width();
    double minimum = NoValue, maximum = NoValue, sum = 0.0;
    int valid = 0;
    for (int i = start; i < start + n; ++i) {
        const double v = values[i];
        if (v == NoValue)
            continue;
        if (valid == 0 || v < minimum)
            minimum = v;
        if (valid == 0 || v > maximum)
            maximum = v;
        sum += v;
        ++valid;
    }
    painter.setPen(traceColour);
    const QFontMetrics metrics(font());
    if (valid > 0 && plotHeight > 0) {
        const double shownMinimum = minimum, shownMaximum = maximum;
        // Widens a nearly flat signal evenly to the minimum span, which keeps noise from filling
        // the plot and the range above zero. A voltage between 12.0 and 12.5 is drawn on a scale
        // from 11.25 to 13.25, while the texts keep the true extremes.
        if (maximum - minimum < limit) {
            const double pad = double(float((limit - (maximum - minimum)) * 0.5));
            minimum -= pad;
            maximum += pad;
        }
        const unitsConversion &conversion = findUnitsClass(unitsClass).currentConversion;

        // Grid in the shown unit.
        const double lo = conversion.toScaled(minimum);
        const double hi = conversion.toScaled(maximum);
        double step = calculateNiceStep(hi - lo, plotHeight / 50);
        if (conversion.unitEpsilon() != 0.0 && conversion.unitEpsilon() > step)
            step = conversion.unitEpsilon();
        if (step > 0.0 && hi > lo && (hi - lo) / step < 1000.0) {
            // Finds the first multiple of the step at or above the lower end. fmod takes the sign
            // of lo: 11.25 with step 0.5 goes down to 11.0 and then up to 11.5, while -1.2 lands
            // on -1.0 directly.
            double g = lo - std::fmod(lo, step);
            if (std::fmod(lo, step) > 0.0)
                g += step;
            // The next power of ten strictly above the step: 0.5 gives 1 and 1 gives 10. The small
            // addend lifts exact powers of ten past ceil.
            const double major = std::pow(10.0, std::ceil(std::log10(step) + 2.220446e-14));
            for (; g < hi; g += step) {
                const int y = int(base - (g - lo) * plotHeight / (hi - lo));
                if (y < base - plotHeight || y >= base)
                    continue;
                const bool isMajor = std::fmod(g, major) <= 2.220446e-15;
                painter.setPen(QColor(150, 150, 150, isMajor ? 255 : 150));
                painter.drawLine(0, y, w, y);
                if (isMajor) {
                    // Rounding in the repeated addition can leave a tiny negative value here,
                    // which would be labelled -0.
                    if (std::fabs(g) < 4.440892e-16)
                        g = 0.0;
                    labels->append({y, base - plotHeight, base - 1, gridLabel(g)});
                }
            }
        }

        painter.setPen(traceColour);
        drawTrace(painter, values, start, n, base, plotHeight, minimum, maximum - minimum);

        const bool idleShown = m_now() - m_idleAt < IdleShownMs;
        const int textRow = base - plotHeight - 8;
        painter.drawText(2, textRow, QStringLiteral("Max: %1").arg(conversion.formatValue(shownMaximum, 1)));
        const QString average = QStringLiteral("Avg: %1").arg(conversion.formatValue(sum / valid, 1));
        const int averageWidth = metrics.horizontalAdvance(average);
        painter.drawText(idleShown ? (w - averageWidth) / 3 : (w - averageWidth) / 2, textRow, average);
        if (idleShown) {
            const QString idle = QStringLiteral("Idle: %1").arg(conversion.formatValue(idleValue, 1));
            painter.drawText((w - metrics.horizontalAdvance(idle)) * 2 / 3, textRow, idle);
        }
        painter.drawText(2, base + 13,
                         QStringLiteral("Min: %1").arg(conversion.formatValue(shownMinimum, 1)));
    }
    painter.drawText(w - metrics.horizontalAdvance(name) - 2, base - plotHeight - 8, name);
}

// Collects samples that fall on the same pixel column into one vertical span and draws that span
// once a later sample reaches a new column.
void widgetGraph::drawTrace(QPainter &painter, const double *values, int start, int n, int base,
                            int plotHeight, double minimum, double range)
{
    if (n <= 0 || !(range > 0.0))
        return;
    const int w = width();
    const int step = m_pairMode ? 2 : 1;
    auto rowOf = [&](double value) { return int(base - (value - minimum) / range * plotHeight); };
    bool inRun = false;
    int px = 0, top = 0, bottom = 0;
    // The bound leaves room for index + 1, which pair mode reads; an odd last sample is not drawn.
    for (int index = start, i = 0; index < start + n - step + 1; index += step, i += step) {
        const double value = values[index];
        if (value == NoValue) {
            inRun = false; // a gap: no line across it
            continue;
        }
        const int x = int(double(w) * i / n + 0.5);
        int spanTop = rowOf(value), spanBottom = spanTop;
        if (m_pairMode && values[index + 1] != NoValue) {
            const int y2 = rowOf(values[index + 1]);
            spanTop = std::min(spanTop, y2);
            spanBottom = std::max(spanBottom, y2);
        }
        if (!inRun || x == px) {
            if (!inRun) {
                top = spanTop;
                bottom = spanBottom;
            } else {
                top = std::min(top, spanTop);
                bottom = std::max(bottom, spanBottom);
            }
            inRun = true;
            px = x;
            continue;
        }
        const int middle = (top + bottom) / 2;
        if (top == bottom) {
            if (m_pairMode)
                painter.drawLine(px, middle, x, middle);
            else
                painter.drawLine(px, middle, x, spanTop);
        } else if (m_pairMode) {
            // Pair mode fills the columns up to the next pair with the span of this one, giving a
            // solid band instead of a sloping line.
            for (int column = px; column < x; ++column)
                painter.drawLine(column, top, column, bottom);
        } else {
            painter.drawLine(px, top, px, bottom);
            painter.drawLine(px, middle, x, spanTop);
        }
        px = x;
        top = spanTop;
        bottom = spanBottom;
    }
}
