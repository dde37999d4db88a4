// Capture filters.
#include "CaptureFilters.h"

#include "DeskLog.h"

#include <QtCore/QStringList>

#include <cmath>

namespace
{
// Each value of the next reference is logged while this is set; the first reference
// built clears it.
bool traceCycles = true;

float toneOf(bool fast)
{
    return fast ? CaptureFilters::FastTone : CaptureFilters::SlowTone;
}

// Samples one cycle writes: m + 1 with m its rounded length.
int cycleWords(bool fast, float sampleRate)
{
    // At 10000 samples a second the fast tone takes 8.2023 samples, rounded to 8, so 9 entries;
    // the slow tone takes 16.4046, so 17. This has to match the inclusive loop in addSineCycle,
    // because buildPatternKernel sizes its buffer with it.
    const float length = sampleRate / toneOf(fast);
    return int(length + 0.5f) + 1;
}
} // namespace

void CaptureFilters::convolveCurrent(const QVector<CapturePoint> &input, QVector<CapturePoint> &output,
                                     const QVector<float> &kernel)
{
    // The copy brings the size and the voltages along. Input and output must be different vectors,
    // since the currents are zeroed before the sums read them.
    output = input;
    for (CapturePoint &point : output)
        point.current = 0.0f;
    const int n = kernel.size();
    const int count = input.size();
    if (n == 0)
        return;
    // Windows that do not fit whole are skipped: 1000 points and 100 taps fill outputs 50 to 950,
    // and a kernel longer than the capture leaves all currents at 0.
    for (int i = 0; i + n <= count; ++i) {
        float sum = 0.0f;
        for (int j = 0; j < n; ++j)
            sum += kernel[j] * input[i + j].current;
        output[i + n / 2].current = sum;
    }
}

void CaptureFilters::filterCurrentInPlace(QVector<CapturePoint> &points, const QVector<float> &kernel)
{
    QVector<CapturePoint> copy;
    convolveCurrent(points, copy, kernel);
    for (int i = 0; i < points.size(); ++i)
        points[i].current = copy[i].current;
}

bool CaptureFilters::buildSineKernel(QVector<float> &values, float sampleRate, float frequency)
{
    values.clear();
    const float cycle = sampleRate / frequency;
    // The 0.001 keeps a product just under a whole number from losing a sample in the cut to int:
    // rate 10000 and frequency 1000 give 20.001, so 20 values.
    const float wanted = 2.0f * cycle + 0.001f;
    // Not a number, negative or past the capacity: nothing to correlate with.
    if (!(wanted >= 0.0f))
        return true;
    // Tested before the cast, because converting an infinite or oversized float to int is
    // undefined. A positive rate with frequency 0 ends here.
    if (!(wanted < float(MaximumToneKernel + 1)))
        return false;
    const int count = int(wanted);
    values.resize(count);
    const float step = float(6.283185307179586 / cycle);
    float angle = 0.0f;
    for (int i = 0; i < count; ++i) {
        values[i] = -std::sin(angle);
        angle += step;
    }
    return true;
}

float CaptureFilters::addSineCycle(bool fast, float sampleRate, QVector<float> &values, float position)
{
    const float frequency = toneOf(fast);
    const float length = sampleRate / frequency;
    const int m = int(length + 0.5f);
    const float step = frequency * 3.1415926f * 2.0f / sampleRate;
    // The end is inclusive so that neighbouring cycles leave no hole: a fast cycle from 0 writes
    // entries 0 to 8, and the next, starting at 8.2023, overwrites entry 8.
    for (int i = 0; i <= m; ++i) {
        const int at = int(position + 0.00001f);
        if (at >= 0 && at < values.size())
            values[at] = -std::sin(i * step);
        position += 1.0f;
        if (traceCycles)
            DeskLog::linef("i%d index=%.2f angle=%.1f", i, double(position),
                           double((i + 1) * step * 180.0f / 3.1415926f));
    }
    // The unrounded length, so that rounding errors do not add up over a pattern.
    return length;
}

bool CaptureFilters::buildPatternKernel(bool fast, QVector<float> &values, float sampleRate,
                                        const QString &pattern, int *length)
{
    values.clear();
    *length = 0;
    if (!(sampleRate > 0.0f))
        return true;
    // First pass: where each cycle starts, to size the buffer from the pattern.
    QVector<QPair<bool, float>> cycles;
    float position = 0.0f;
    bool tone = fast;
    int size = 0;
    for (const QChar c : pattern) {
        // The tone changes once per digit, not once per cycle: starting from fast, "01" gives one
        // slow cycle and then two fast ones.
        const int repeats = c == QLatin1Char('1') ? 2 : 1;
        if (c == QLatin1Char('0') || c == QLatin1Char('1'))
            tone = !tone;
        for (int r = 0; r < repeats; ++r) {
            size = qMax(size, int(position + 0.00001f) + cycleWords(tone, sampleRate));
            if (size > MaximumReference)
                return false;
            cycles.append({tone, position});
            position += sampleRate / toneOf(tone);
        }
    }
    values.resize(size);
    position = 0.0f;
    // Adds the same lengths in the same order as the first pass, so the cycles land where room was
    // counted for them.
    for (const auto &cycle : cycles)
        position += addSineCycle(cycle.first, sampleRate, values, position);
    traceCycles = false;
    *length = int(position);
    return true;
}

QVector<float> CaptureFilters::parseCoefficients(const QString &text)
{
    QVector<float> kernel;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        bool ok = false;
        // A line that does not parse is dropped without a placeholder, so later coefficients move
        // up one tap.
        const float value = line.trimmed().toFloat(&ok);
        if (ok)
            kernel.append(value);
    }
    return kernel;
}

void CaptureFilters::correlateIntoVoltage(QVector<CapturePoint> &points, const QVector<float> &kernel,
                                          bool showKernel)
{
    QVector<CapturePoint> copy;
    convolveCurrent(points, copy, kernel);
    const int n = kernel.size();
    if (showKernel && n > 0) {
        for (int i = 0; i < copy.size(); ++i)
            copy[i].current = kernel[i % n];
    }
    for (int i = 0; i < points.size(); ++i)
        points[i].voltage = copy[i].current;
}

int CaptureFilters::markPreamble(QVector<CapturePoint> &points, bool fastIdle, float sampleRate)
{
    const int count = points.size();
    if (count == 0)
        return -1;
    filterCurrentInPlace(points, preambleBandPass());
    QVector<float> reference;
    int length = 0;
    if (!buildPatternKernel(fastIdle, reference, sampleRate, QStringLiteral("xxxxx0000"), &length) ||
        length <= 0)
        return -1;
    // A fast idle at 10000 samples a second fills 91 entries for a length of 90.2; the tail entry
    // goes, so the reference repeats every 90 points.
    reference.resize(length);
    QVector<CapturePoint> copy;
    convolveCurrent(points, copy, reference);
    for (int j = 0; j < count; ++j) {
        // The magnitude lets an inverted preamble match as well.
        points[j].voltage = std::fabs(copy[j].current);
        points[j].current = j % length == 0 ? 2.0f : reference[j % length];
    }
    int best = 0;
    const int searched = int((2LL * count) / 3);
    for (int j = 1; j < searched; ++j) {
        // The strict comparison keeps the earliest of equal peaks. The peak is the middle of its
        // window: with 90 reference values the match begins 45 points earlier.
        if (points[j].voltage > points[best].voltage)
            best = j;
    }
    points[best].current = -5.0f;
    return best;
}
