// Correlation templates of the line decoder: a bit pattern as fixed-point taps.
#pragma once

#include <QtCore/QString>
#include <QtCore/QVector>

namespace CorrelationTemplates
{
constexpr int SamplesPerBit = 53;
constexpr int EdgeSamples = 13;
// 1.0 in the taps' fixed point.
constexpr int One = 16384;

// Each bit 53 samples of -1.0 ("0") or +1.0 (any other character), a 13-sample sine edge
// where the bit changes (the first bit counts as following a "0"); the mean removed,
// scaled to Q14, truncated toward zero and reversed (last sample first).
QVector<qint32> buildCorrelationTemplate(const QString &bits);
} // namespace CorrelationTemplates
