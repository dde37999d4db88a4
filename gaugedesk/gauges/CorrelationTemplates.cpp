// Correlation templates.
#include "CorrelationTemplates.h"

#include <algorithm>
#include <cmath>

// Builds the taps for one bit pattern in three passes: shape the samples, remove their mean, then
// scale and reverse them.
QVector<qint32> CorrelationTemplates::buildCorrelationTemplate(const QString &bits)
{
    QVector<double> samples;
    samples.reserve(bits.size() * SamplesPerBit);
    bool previous = false;
    for (const QChar c : bits) {
        const bool one = c != QLatin1Char('0');
        const double level = one ? 1.0 : -1.0;
        if (one == previous) {
            samples.insert(samples.end(), SamplesPerBit, level);
            continue;
        }
        previous = one;
        // The sine starts at the old level and after 13 steps is near the new one: a rising edge
        // runs from -1.0 to about 0.95, and 40 flat samples complete the bit.
        double phase = one ? -1.5707963 : 1.5707963;
        for (int i = 0; i < EdgeSamples; ++i) {
            samples.append(std::sin(phase));
            phase += 0.23570072111072782;
        }
        samples.insert(samples.end(), SamplesPerBit - EdgeSamples, level);
    }
    QVector<qint32> taps(samples.size());
    if (samples.isEmpty())
        return taps;
    double mean = 0.0;
    for (double v : samples)
        mean += v;
    mean /= samples.size();
    for (int i = 0; i < samples.size(); ++i)
        taps[i] = qint32((samples[i] - mean) * One);
    // The decoder's correlate pairs tap 0 with the newest sample, so the pattern's last sample has
    // to come first.
    std::reverse(taps.begin(), taps.end());
    return taps;
}
