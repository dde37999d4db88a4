// The last 20 temperature samples of a gauge and their variance, by which the decoders
// judge whether the temperature is steady.
#pragma once

#include <QtGlobal>

#include <array>

class LogSink;

class TemperatureHistory
{
public:
    static constexpr int kSlots = 20;

    TemperatureHistory();

    void clear();
    // Stores a sample in the next slot, overwriting the oldest once 20 are held. A time of 0
    // marks the slot empty: such a sample is kept but left out of the variance.
    void add(qint32 time, float temperature, float rawValue);
    // Folds other into this history in time order (the 20 newest remain) and clears other.
    void merge(TemperatureHistory &other);

    // The sample variance of the held temperatures; 0 with fewer than two.
    float standardDeviationSquared();
    void calculateStandardDeviationSquared();

    qint32 count() const { return _count; }
    qint32 nextIndex() const { return _nextIndex; }
    const std::array<float, kSlots> &temperatures() const { return _temperatures; }
    const std::array<qint32, kSlots> &timestamps() const { return _timestamps; }
    const std::array<float, kSlots> &rawValues() const { return _rawValues; }

    // One line per held slot under the label "Gauge".
    void debugShowTemperatureHistory(LogSink &log) const;

private:
    std::array<float, kSlots> _temperatures;
    std::array<qint32, kSlots> _timestamps;
    std::array<float, kSlots> _rawValues;
    qint32 _nextIndex;
    qint32 _count;
    float _variance;
    bool _dirty;
};
