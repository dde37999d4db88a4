// Minute history: slot arithmetic without a loop per missing minute.
#include "MnemonicHistory.h"

#include <algorithm>
#include <limits>

MnemonicHistory::MnemonicHistory(const QString &name)
    : _name(name), _started(false), _slotTime(0), _haltWhenFull(false), _count(0)
{
    _values.fill(0.0f);
}

void MnemonicHistory::setHaltWhenFull()
{
    _haltWhenFull = true;
}

void MnemonicHistory::clear()
{
    _started = false;
    _count = 0;
    _values.fill(0.0f);
}

bool MnemonicHistory::timeForRecord(quint64 t) const
{
    if (!_started)
        return true;
    return t - _slotTime >= kSlotSeconds;
}

void MnemonicHistory::setStartTimestamp(quint64 t)
{
    clear();
    _started = true;
    _slotTime = t - kSlotSeconds;
}

void MnemonicHistory::addRecord(quint64 t, float value)
{
    if (!_started) {
        _started = true;
        _slotTime = t;
        if (_count < std::numeric_limits<qint32>::max())
            ++_count;
        _values[0] = value;
        return;
    }

    // The end of the newest interval wraps like the slot time does (a start time below 60 s).
    const quint64 intervalEnd = _slotTime + kSlotSeconds;
    if (t >= intervalEnd) {
        quint64 steps = (t - intervalEnd) / kSlotSeconds + 1;
        if (_haltWhenFull) {
            // One step at least, then stop as soon as the count reaches 30.
            const quint64 toFull = _count < kSlots ? quint64(kSlots - _count) : 1;
            steps = std::min(steps, toFull);
        }
        const int shift = int(std::min<quint64>(steps, kSlots));
        std::move_backward(_values.begin(), _values.end() - shift, _values.end());
        std::fill(_values.begin(), _values.begin() + shift, 0.0f);
        _slotTime += steps * kSlotSeconds;
        const quint64 room = quint64(std::numeric_limits<qint32>::max() - _count);
        _count += qint32(std::min(steps, room));
    }

    if (t <= _slotTime + kSlotSeconds)
        _values[0] = value;
}
