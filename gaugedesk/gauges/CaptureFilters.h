// Signal experiments on a loaded capture: correlation of the current with tone kernels,
// typed coefficients and the idle preamble reference.
#pragma once

#include "CaptureReader.h"

#include <QtCore/QString>
#include <QtCore/QVector>

namespace CaptureFilters
{
// Capacity of a tone kernel and of a preamble reference; longer ones are refused.
constexpr int MaximumToneKernel = 1024;
constexpr int MaximumReference = 2048;
// The two tones of the line: the fast idle tone and half of it.
constexpr float FastTone = 1219.17f;
constexpr float SlowTone = 609.585f;

// output[i + n/2].current = sum of k[j] * input[i + j].current over each whole window; the
// other output currents are 0; voltages are the input's.
void convolveCurrent(const QVector<CapturePoint> &input, QVector<CapturePoint> &output,
                     const QVector<float> &kernel);
void filterCurrentInPlace(QVector<CapturePoint> &points, const QVector<float> &kernel);

// Two periods of a negated sine. False (kernel empty) when it would pass MaximumToneKernel.
bool buildSineKernel(QVector<float> &values, float sampleRate, float frequency);
// Writes one negated sine cycle of the fast or slow tone from position on; returns its
// length in samples. values must hold (int)(position + 0.00001) + cycleWords(...) entries.
float addSineCycle(bool fast, float sampleRate, QVector<float> &values, float position);
// A reference from a pattern: "0" one cycle, "1" two cycles, each in the tone opposite to
// the previous symbol's; other characters one cycle without a change of tone. Sized from
// the pattern; false (values empty) past MaximumReference. *length is the reference length.
bool buildPatternKernel(bool fast, QVector<float> &values, float sampleRate, const QString &pattern,
                        int *length);

// The coefficient text shown at start: a 177-tap linear-phase low-pass, one value a line.
QString defaultCoefficientText();
// The lines of text that read as a number, trimmed, in order.
QVector<float> parseCoefficients(const QString &text);
// The 100-tap band-pass around both tones used before the preamble search.
const QVector<float> &preambleBandPass();

// "Filter", "Filter2" and "Filter with these coefficients": the correlation of the current
// goes into the voltage (with showKernel, the kernel repeated from point 0).
void correlateIntoVoltage(QVector<CapturePoint> &points, const QVector<float> &kernel, bool showKernel);
// "Preamble": band-pass, then the voltage becomes the magnitude of the correlation with
// the idle reference and the current the reference repeated (2.0 at each repetition), the
// strongest point of the first two thirds marked -5.0. Returns the marked point, -1 with
// no points.
int markPreamble(QVector<CapturePoint> &points, bool fastIdle, float sampleRate = 10000.0f);
} // namespace CaptureFilters
