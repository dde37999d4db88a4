// Temperature ring with a cached single-precision sample variance.
#include "TemperatureHistory.h"

#include "LogSink.h"

// Holds temperature samples in a ring of three parallel arrays, where a timestamp of 0 marks a
// slot as empty. add() and merge() only set the dirty flag; the variance is worked out at the next
// request and then served from the cache until the samples change again. A change to the arrays
// that leaves the flag unset would therefore return an outdated variance.
TemperatureHistory::TemperatureHistory()
{
    clear();
}

void TemperatureHistory::clear()
{
    _temperatures.fill(0.0f);
    _timestamps.fill(0);
    _rawValues.fill(0.0f);
    _nextIndex = 0;
    _count = 0;
    _variance = 0.0f;
    _dirty = true;
}

void TemperatureHistory::add(qint32 time, float temperature, float rawValue)
{
    _dirty = true;
    // Overwriting a filled slot leaves the count alone, so with non-zero times it stops at 20.
    if (_timestamps[_nextIndex] == 0)
        ++_count;
    _timestamps[_nextIndex] = time;
    _temperatures[_nextIndex] = temperature;
    _rawValues[_nextIndex] = rawValue;
    _nextIndex = (_nextIndex + 1) % kSlots;
}

// Repeatedly picks the earliest remaining sample of both histories and adds it to a temporary
// ring. With 15 and 10 samples, the last 5 of 25 adds overwrite the 5 oldest.
void TemperatureHistory::merge(TemperatureHistory &other)
{
    // Merging with itself must stop here, as the final clear() would wipe the result.
    if (&other == this)
        return;
    _dirty = true;
    TemperatureHistory merged;
    const int rounds = _count + other._count;
    for (int round = 0; round < rounds; ++round) {
        TemperatureHistory *picked = nullptr;
        int pickedSlot = -1;
        for (int slot = 0; slot < kSlots; ++slot) {
            for (TemperatureHistory *h : {this, &other}) {
                const qint32 time = h->_timestamps[slot];
                // The strict comparison keeps the first sample found on equal times: the lower
                // slot, and within one slot this history before the other.
                if (time != 0 && (!picked || time < picked->_timestamps[pickedSlot])) {
                    picked = h;
                    pickedSlot = slot;
                }
            }
        }
        if (!picked)
            break;
        merged.add(picked->_timestamps[pickedSlot], picked->_temperatures[pickedSlot],
                   picked->_rawValues[pickedSlot]);
        // Zeroing the timestamp marks the sample as used, which is why both histories are consumed
        // while merging.
        picked->_timestamps[pickedSlot] = 0;
    }
    _temperatures = merged._temperatures;
    _timestamps = merged._timestamps;
    _rawValues = merged._rawValues;
    _nextIndex = merged._nextIndex;
    _count = merged._count;
    other.clear();
}

float TemperatureHistory::standardDeviationSquared()
{
    if (_dirty)
        calculateStandardDeviationSquared();
    return _variance;
}

void TemperatureHistory::calculateStandardDeviationSquared()
{
    // Cleared before the early return, so the 0 for fewer than two samples is cached too.
    _dirty = false;
    _variance = 0.0f;
    float sum = 0.0f;
    int n = 0;
    for (int slot = 0; slot < kSlots; ++slot) {
        if (_timestamps[slot] != 0) {
            sum += _temperatures[slot];
            ++n;
        }
    }
    if (n < 2)
        return;
    const float mean = sum / float(n);
    float squares = 0.0f;
    for (int slot = 0; slot < kSlots; ++slot) {
        if (_timestamps[slot] != 0) {
            const float d = _temperatures[slot] - mean;
            squares += d * d;
        }
    }
    // Dividing by n - 1 gives the sample variance: 20, 22 and 24 have mean 22 and squares 4 + 0 +
    // 4, so the result is 8 / 2 = 4.
    _variance = squares / float(n - 1);
}

void TemperatureHistory::debugShowTemperatureHistory(LogSink &log) const
{
    for (int slot = 0; slot < kSlots; ++slot) {
        if (_timestamps[slot] == 0)
            continue;
        log.log(QStringLiteral("Gauge"),
                QString::asprintf("History entry %d : timestamp %d, temperature %f, xt %f", slot,
                                  _timestamps[slot], double(_temperatures[slot]), double(_rawValues[slot])));
    }
}
