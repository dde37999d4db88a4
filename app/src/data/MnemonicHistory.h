// The last 30 minutes of one value at one-minute steps, newest first; a gauge keeps one
// for its pressure and one for its temperature.
#pragma once

#include <QString>
#include <QtGlobal>

#include <array>

class MnemonicHistory
{
public:
    static constexpr int kSlots = 30;
    static constexpr quint64 kSlotSeconds = 60;

    explicit MnemonicHistory(const QString &name = QString());

    // From now on the history stops advancing once 30 slots are filled.
    void setHaltWhenFull();
    // Not started, count 0, values 0; the slot time and the mode stay.
    void clear();

    const std::array<float, kSlots> &history() const { return _values; }
    qint32 count() const { return _count; }
    bool isFull() const { return _count >= kSlots; }
    // True until a first record or a start time.
    bool isEmpty() const { return !_started; }
    QString name() const { return _name; }
    quint64 slotTime() const { return _slotTime; }
    bool haltWhenFull() const { return _haltWhenFull; }

    // Whether a value at t opens a new slot: always before the start, else when t lies 60 s
    // or more after the slot time or before it.
    bool timeForRecord(quint64 t) const;
    // Clears and starts so that a first record at t opens slot 0 at t with count 1.
    void setStartTimestamp(quint64 t);
    // Files value as the last value of its minute. A jump of any size costs the same: the
    // values move at most 30 places and the slot time advances in one step.
    void addRecord(quint64 t, float value);

private:
    QString _name;
    std::array<float, kSlots> _values;
    bool _started;
    quint64 _slotTime;
    bool _haltWhenFull;
    qint32 _count;
};
