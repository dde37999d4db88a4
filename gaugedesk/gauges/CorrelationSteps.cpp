// Correlation decoder steps.
#include "CorrelationSteps.h"

#include "DeskLog.h"

#include <QtCore/QtEndian>

#include <cmath>
#include <cstdlib>

namespace
{
// Decodes a line code of low and high symbols by steps over stored correlator traces. appendOutput
// fills the traces; findSync looks for a run of evenly spaced peaks, findFrame walks on to the
// first symbol that breaks the run, and nextBit and decodeFrame turn the symbols after it into
// bits. These steps read symbols through nextSymbol, which compares the low and high traces at
// m_position plus each trace's delay. They share the position, the expected level and the bit
// list, so they have to run in that order.
const quint32 Cyan = 0xFF00FFFFu, DarkCyan = 0xFF006464u;
const quint32 Yellow = 0xFFFFFF00u, DarkYellow = 0xFF646400u;
const quint32 Magenta = 0xFFFF00FFu, DarkMagenta = 0xFF640064u;
const quint32 Blue = 0xFF0000FFu, DarkBlue = 0xFF000064u;
// The first peak counts too, so 20 peaks mean 19 matching distances.
const int SyncPeaks = 20;
const int SyncSymbols = 20;
const int FrameSteps = 43;
// Output mask bit of each trace; bits 4 and 8 carry nothing shown.
const int TraceBits[CorrelationSteps::Traces] = {1, 2, 16, 32, 64, 128, 256, 512};
} // namespace

CorrelationSteps::CorrelationSteps()
{
    const int defaults[6] = {265, 159, 212, 106, 1, 1};
    setTemplateTapCounts(defaults);
}

void CorrelationSteps::setTemplateTapCounts(const int tapCounts[6])
{
    // Traces 0 and 1 take no delay; channel n feeds trace n + 2. The default counts 265 and 159
    // give the low trace 20 and the high trace 12, the remainder being dropped.
    m_delays[0] = m_delays[1] = 0;
    for (int channel = 0; channel < 6; ++channel)
        m_delays[2 + channel] = tapCounts[channel] / 13;
}

int CorrelationSteps::appendOutput(int outputMask, const QByteArray &data, int pointCount)
{
    int perPoint = 0;
    for (int bit = 0; bit < 10; ++bit)
        perPoint += (outputMask >> bit) & 1;
    // Only whole groups that the data holds.
    if (perPoint == 0 || pointCount <= 0)
        return 0;
    // Mask 0x3F1 has seven bits set, so a point takes 14 bytes: 30 bytes hold two points and the
    // last two bytes are left out.
    const int points = std::min<qint64>(pointCount, data.size() / (2 * perPoint));
    if (points < pointCount)
        DeskLog::linef("Decoder output holds %d of %d points.", points, pointCount);
    int touched = 0;
    const char *at = data.constData();
    for (int p = 0; p < points; ++p) {
        for (int bit = 0; bit < 10; ++bit) {
            const int value = 1 << bit;
            if (!(outputMask & value))
                continue;
            const qint16 sample = qFromLittleEndian<qint16>(at);
            // Moves on for every set bit, shown or not; otherwise the later values of the group
            // would land in the wrong traces.
            at += 2;
            for (int t = 0; t < Traces; ++t) {
                if (TraceBits[t] == value) {
                    m_traces[t].append(sample);
                    touched |= 1 << t;
                }
            }
        }
    }
    return touched;
}

void CorrelationSteps::clearTraces()
{
    for (auto &trace : m_traces)
        trace.clear();
}

QVector<float> CorrelationSteps::shiftedTrace(int index, int length) const
{
    QVector<float> shown(std::max(length, 0), -999.0f);
    if (index < 0 || index >= Traces)
        return shown;
    const QVector<qint16> &trace = m_traces[index];
    const int d = m_delays[index] / 2;
    for (int k = 0; k < shown.size() && k < trace.size() - d; ++k)
        shown[k] = trace[k + d];
    return shown;
}

void CorrelationSteps::say(const QString &line)
{
    if (log)
        log(line);
}

void CorrelationSteps::add(int kind, int start, int end, float value, const QString &text, quint32 colour,
                           quint32 fill)
{
    if (!mark)
        return;
    StepMarker marker;
    marker.kind = kind;
    marker.start = start;
    marker.end = end;
    marker.value = value;
    marker.text = text;
    marker.colour = colour;
    marker.fill = fill;
    mark(marker);
}

// Takes the largest of the three samples around centre, with offset -1, 0 or 1; a tie goes to the
// earliest. Returns false and leaves the outputs alone unless all three lie inside the trace.
bool CorrelationSteps::peak(int trace, int centre, int *offset, qint16 *value) const
{
    const QVector<qint16> &t = m_traces[trace];
    if (centre - 1 < 0 || centre + 1 >= t.size())
        return false;
    *offset = -1;
    *value = t[centre - 1];
    for (int d = 0; d <= 1; ++d) {
        if (t[centre + d] > *value) {
            *value = t[centre + d];
            *offset = d;
        }
    }
    return true;
}

bool CorrelationSteps::largest(int trace, int from, int count, int *index) const
{
    // The whole window has to lie inside the trace, and the first of equal samples wins.
    const QVector<qint16> &t = m_traces[trace];
    if (from < 0 || count < 1 || qint64(from) + count > t.size())
        return false;
    *index = from;
    for (int i = from + 1; i < from + count; ++i) {
        if (t[i] > t[*index])
            *index = i;
    }
    return true;
}

CorrelationSteps::Symbol CorrelationSteps::nextSymbol(int *next)
{
    const int l0 = m_delays[LowTrace];
    const int l1 = m_delays[HighTrace];
    const int a = m_position + l0;
    const int b = m_position + l1;
    int dl = 0, dh = 0;
    qint16 low = 0, high = 0;
    if (!peak(LowTrace, a, &dl, &low) || !peak(HighTrace, b, &dh, &high)) {
        say(QStringLiteral("Traces end before position %1.").arg(m_position));
        return Symbol::OutOfData;
    }
    // With delays 20 and 12 a low symbol advances by 20 - 4 + 2 = 18 plus dl, a high one by 12 - 4
    // = 8 plus dh; the offsets keep the position in step with the real peaks. Equal peaks count as
    // high. Moving m_position is left to the caller.
    if (low > high) {
        *next = a - l0 / 5 + dl + 2;
        add(0, a - l0 / 2 + dl, -1, low, QStringLiteral("L"), Cyan, DarkCyan);
        return Symbol::Low;
    }
    *next = b - l1 / 3 + dh;
    add(0, b - l0 / 2 + dh, -1, high, QStringLiteral("H"), Cyan, DarkCyan);
    return Symbol::High;
}

void CorrelationSteps::findSync()
{
    for (;;) {
        float frequency = 609.5852f;
        int window = 17;
        m_expectedPeriod = 17.771642684936523f;
        bool enoughData = false;
        int candidate = -1, candidatePeak = 0;
        for (int j = 0; j < 2 && candidate < 0; ++j) {
            const int trace = j == 0 ? LowTrace : HighTrace;
            if (qint64(m_position) + 5 * window >= m_traces[trace].size() - 1)
                continue;
            enoughData = true;
            int p0 = 0;
            if (!largest(trace, m_position, window, &p0)) {
                say(QStringLiteral("F%1 trace ends at %2").arg(j).arg(m_position));
                continue;
            }
            say(QStringLiteral("F%1 maxPos = %2, max = %3").arg(j).arg(p0).arg(m_traces[trace][p0]));
            int previous = p0;
            int count = 1;
            bool failed = false;
            while (!failed) {
                // Measured from the last peak found, not the first, so small timing errors do not
                // add up. The peak may be off by a quarter period: 4 samples at 17.77, 2 at 8.89.
                const int e = previous + window;
                int p = 0;
                if (!largest(trace, e - window / 2, window, &p)) {
                    say(QStringLiteral("F%1 trace ends at %2").arg(j).arg(e));
                    failed = true;
                } else if (std::abs(e - p) > m_expectedPeriod / 4.0f) {
                    say(QStringLiteral("F%1 distance = %2 (%3 - %4)").arg(j).arg(p - e).arg(p).arg(e));
                    failed = true;
                } else if (++count >= SyncPeaks) {
                    candidate = j;
                    candidatePeak = p0;
                    break;
                } else {
                    previous = p;
                }
            }
            if (failed) {
                // A failed low test leaves the high trace twice the frequency: 10833.33 / 1219.17
                // is a period of about 8.89 and a window of 8.
                frequency *= 2.0f;
                m_expectedPeriod = 10833.33f / frequency;
                window = int(m_expectedPeriod);
            }
        }
        if (candidate < 0) {
            if (!enoughData)
                return;
            say(QStringLiteral("FAILED to find sync starting at %1.").arg(m_position));
            // When both tests have failed the window has shrunk to 4, so the search moves on in
            // small steps.
            m_position += window;
            continue;
        }
        // nextSymbol adds the delay back, so the trial decode starts centred on the peak: a low
        // peak at 120 with delay 20 gives position 100.
        m_position = candidatePeak - m_delays[candidate == 0 ? LowTrace : HighTrace];
        m_expectedLevel = candidate == 0;
        say(QStringLiteral("FOUND POSSIBLE SYNC AT POSITION %1").arg(candidatePeak));
        const int before = m_position;
        for (int i = 0; i < SyncSymbols; ++i) {
            int next = 0;
            const Symbol symbol = nextSymbol(&next);
            if (symbol == Symbol::OutOfData || (symbol == Symbol::Low) != m_expectedLevel) {
                say(QStringLiteral("SYNC FAILED decode test at %1 of 20.").arg(i + 1));
                // The position already stands at the symbol that failed, so the jump counts from
                // there. The search ends here; another call resumes it.
                m_position += 2 * window;
                return;
            }
            m_position = next;
        }
        say(QStringLiteral("SYNC PASSED decode test."));
        add(2, before, m_position, -999.0f, QStringLiteral("POSSIBLE SYNC"), Yellow, DarkYellow);
        return;
    }
}

void CorrelationSteps::findFrame()
{
    // decodeFrame reads bits by fixed index, so the list has to be empty at the frame start.
    m_bits.clear();
    while (m_position <= m_traces[LowTrace].size() - 50 && m_position <= m_traces[HighTrace].size() - 50) {
        int next = 0;
        const Symbol symbol = nextSymbol(&next);
        if (symbol == Symbol::OutOfData)
            break;
        m_position = next;
        if ((symbol == Symbol::Low) == m_expectedLevel)
            continue;
        // The symbol that broke the run and the next two should alternate, such as high, low, high
        // after a run of lows. A mismatch is only logged and the symbol is consumed all the same.
        for (int k = 0; k < 2; ++k) {
            m_expectedLevel = !m_expectedLevel;
            const Symbol zero = nextSymbol(&next);
            if (zero == Symbol::OutOfData) {
                say(QStringLiteral("FAILED to find FRAME."));
                return;
            }
            if ((zero == Symbol::Low) == m_expectedLevel)
                say(QStringLiteral("FRAME ZEROES check failed at %1").arg(m_position));
            m_position = next;
        }
        // For alternating symbols this third flip leaves m_expectedLevel at the level of the last
        // one, which nextBit compares with.
        m_expectedLevel = !m_expectedLevel;
        say(QStringLiteral("FRAME found at %1").arg(m_position));
        add(1, m_position, -1, -999.0f, QStringLiteral("FrameStart"), Magenta, DarkMagenta);
        return;
    }
    say(QStringLiteral("FAILED to find FRAME."));
}

// A 0 is one symbol that differs from the last level; a 1 is two, the first repeating that level
// and the second opposite to it. After a high, a low reads as 0, and a high then a low as 1. Both
// leave m_expectedLevel at the level of the last symbol. If the data ends before the first symbol,
// nothing changes.
void CorrelationSteps::nextBit()
{
    int next = 0;
    const Symbol first = nextSymbol(&next);
    if (first == Symbol::OutOfData)
        return;
    if ((first == Symbol::Low) != m_expectedLevel) {
        m_bits.append(0);
        m_expectedLevel = !m_expectedLevel;
        add(2, m_position, next, -999.0f, QStringLiteral("0"), Blue, DarkBlue);
        m_position = next;
        return;
    }
    m_bits.append(1);
    m_position = next;
    m_expectedLevel = !m_expectedLevel;
    const Symbol second = nextSymbol(&next);
    if (second == Symbol::OutOfData)
        return;
    if ((second == Symbol::Low) == m_expectedLevel) {
        add(2, m_position, next, -999.0f, QStringLiteral("1"), Blue, DarkBlue);
        m_position = next;
        return;
    }
    // The 1 is already in the list, so a broken pair shows as 1 followed by -1, which decodeFrame
    // accepts as the frame's end.
    m_bits.append(-1);
    say(QStringLiteral("Decoding ERROR at %1").arg(m_position));
    m_position = next;
}

void CorrelationSteps::decodeFrame()
{
    for (int i = 0; i < FrameSteps; ++i)
        nextBit();
    // Run straight after findFrame, 43 steps without an early error put the closing 1 at index 42.
    // It must be the last entry or be followed by -1.
    const bool ends = m_bits.size() > 42 && m_bits[42] == 1 && (m_bits.size() <= 43 || m_bits[43] == -1);
    if (!ends) {
        say(QStringLiteral("Frame end ERROR at %1").arg(m_position));
        return;
    }
    // Drops the two closing entries, so indexes 0 to 40 are the 41 bits shown. The leading 000
    // stands for the three symbols findFrame consumed, which makes 44 digits.
    m_bits.remove(41, 2);
    QString text = QStringLiteral("000");
    for (int i = 0; i <= 40; ++i)
        text += m_bits[i] != 0 ? QLatin1Char('1') : QLatin1Char('0');
    say(QStringLiteral("DECODED frame %1 at %2").arg(text, QString::number(m_position)));
}
