// The HXR gauge: commands, last frame and the frame history of the statistical checks.
#include "HXRGauge.h"

#include "GaugeManager.h"
#include "HXRCommand.h"

#include <vector>

#include <QDateTime>

#include <cmath>

// Sends commands to an HXR gauge and keeps a short, time-ordered frame history for judging
// temperature outliers. New frames are appended, and the checks need a full history.
// framePassesStdDevChecks() scores the newest entry, and the delayed-frame methods later compare
// an entry's score with that of its successor. They address entries by an offset k back from the
// newest one.
HXRGauge::HXRGauge(int slot, int address, const QString &name, QObject *parent)
    : Gauge(slot, address, name, parent)
{
    setCoefficients(new HXRCoefficients);
    _now = [] { return QDateTime::currentSecsSinceEpoch(); };
}

// The command is newly allocated and no pointer to it is kept here.
GaugeCommand *HXRGauge::prepareCommand()
{
    return new HXRCommand(this, QStringLiteral("hxr"), _gaugeSubType);
}

int HXRGauge::sendCommand(GaugeCommand *command)
{
    auto *hxr = dynamic_cast<HXRCommand *>(command);
    GaugeManager *manager = qobject_cast<GaugeManager *>(parent());
    if (!hxr || !manager)
        return 0;
    manager->sentCommand(0);
    manager->writeCardRegister(0x304, 1);
    // Integer division gives 5416, so 5415 is written.
    manager->writeCardRegister(0x303, 26000000 / 4800 - 1);
    std::vector<unsigned char> buffer(static_cast<size_t>(HXRCommand::commandBytes(HXRCommand::MaximumDataLength)));
    const int bytes = hxr->buildCommand(5.0, buffer.data(), static_cast<quint8>(address() & 0xFF));
    // Only whole four-byte words are sent; up to three trailing bytes are dropped.
    const int n = qBound(0, bytes / 4, 65535);
    manager->sentCommand(n);
    const bool transitionMode = manager->transitionModeCard();
    if (transitionMode) {
        // Transition-mode cards play the command at a time of their own millisecond clock.
        const quint32 now = manager->readCardRegister(0x320);
        // Unsigned subtraction turns a time already past into a huge value, which the test below
        // rejects. With now = 10000, a planned 10400 is kept, while 9900 or 10100 is replaced by
        // 10250.
        const quint32 ahead = _nextCommandTime - now;
        if (_nextCommandTime == 0 || ahead > 1000 || ahead < 150)
            _nextCommandTime = now + 250;
        manager->writeCardRegister(0x312, _nextCommandTime);
        _nextCommandTime += 1000;
    }
    QVector<qint32> samples(n);
    // Bytes are packed lowest first: 01 02 03 04 becomes 0x04030201. The top byte is widened to
    // unsigned so that its shift cannot overflow a signed int.
    for (int i = 0; i < n; ++i)
        samples[i] = static_cast<qint32>(buffer[4 * i] | buffer[4 * i + 1] << 8 | buffer[4 * i + 2] << 16 |
                                         quint32(buffer[4 * i + 3]) << 24);
    manager->transmitCommand(samples, transitionMode ? 0x311 : 0x310, 1);
    return n;
}

void HXRGauge::saveLastFrame(const GaugeFrame &frame)
{
    _lastFrame.copyFrom(frame);
    Gauge::saveLastFrame(frame);
}

// Values are compared exactly, so a frame holding a NaN does not match even itself.
bool HXRGauge::sameFrame(const HXRFrame &a, const HXRFrame &b)
{
    return a.time == b.time && a.pressure == b.pressure && a.temperature == b.temperature &&
           a._rawPressure == b._rawPressure && a._rawTemperature == b._rawTemperature;
}

// Closes the gap so the entries stay in order. The index is not checked and must be below the
// current count.
void HXRGauge::removeHistoryAt(int index)
{
    for (int i = index; i + 1 < _frameHistoryCount; ++i)
        _frameHistory[i] = _frameHistory[i + 1];
    --_frameHistoryCount;
}

void HXRGauge::addFrameHistory(const HXRFrame &frame, bool sent)
{
    if (_frameHistoryCount == HistorySize)
        removeHistoryAt(0);
    HXRFrameHistory &entry = _frameHistory[_frameHistoryCount++];
    entry.sent = sent;
    entry.frame = frame;
    // A very large placeholder until framePassesStdDevChecks() scores the entry.
    entry.deviationRatio = 1e300;
}

void HXRGauge::removeOldFrameHistory()
{
    const qint64 now = _now();
    for (int i = 0; i < _frameHistoryCount;) {
        const qint64 time = _frameHistory[i].frame.time;
        // Frames stamped later than now go too, for instance after the clock is set back. One
        // exactly HistorySeconds old stays.
        if (time > now || time < now - HistorySeconds)
            removeHistoryAt(i);
        else
            ++i;
    }
}

// Drops outdated entries before counting, so the call can itself shrink the history.
bool HXRGauge::hasEnoughHistory()
{
    removeOldFrameHistory();
    return _frameHistoryCount == HistorySize;
}

namespace {
// Mean, squared deviation of t from it and standard deviation over the chosen entries.
void deviationOver(const HXRGauge::HXRFrameHistory *entries, int n, int skip, float t, float *deviation,
                   float *sd)
{
    float sum = 0;
    int count = 0;
    for (int i = 0; i < n; ++i) {
        if (i == skip)
            continue;
        sum += entries[i].frame.temperature;
        ++count;
    }
    const float mean = sum / count;
    *deviation = std::max(1.0f, (t - mean) * (t - mean));
    float variance = 0;
    for (int i = 0; i < n; ++i) {
        if (i == skip)
            continue;
        const float d = entries[i].frame.temperature - mean;
        // Each squared difference counts as at least 1, so nearly constant temperatures do not
        // shrink the deviation towards zero.
        variance += std::max(1.0f, d * d);
    }
    // With one entry skipped, n - 1 values remain, and the sample variance divides by one less. n
    // must therefore be above 2.
    variance /= static_cast<float>(n - 2);
    *sd = static_cast<float>(std::sqrt(static_cast<double>(variance)));
}
} // namespace

// Expects the frame to be the newest history entry already, because the score is stored there.
bool HXRGauge::framePassesStdDevChecks(const HXRFrame &frame)
{
    const int n = _frameHistoryCount;
    if (n < HistorySize)
        return false;
    const float t = frame.temperature;
    float dB = 0, sdB = 0, dC = 0, sdC = 0;
    // The first pass leaves out the newest entry, so the frame is not measured against itself; the
    // second leaves out the one before it.
    deviationOver(_frameHistory, n, n - 1, t, &dB, &sdB);
    deviationOver(_frameHistory, n, n - 2, t, &dC, &sdC);
    const float rB = sdB == 0.0f ? 1000.0f : dB / sdB;
    const float rC = sdC == 0.0f ? 0.0f : dC / sdC;
    _frameHistory[n - 1].deviationRatio = rC;
    // The ratio is squared deviation over standard deviation. With mean 100 and deviation 2, a
    // temperature of 120 gives 200 and passes, while 125 gives 312.5 and fails.
    return rB < 250.0f;
}

void HXRGauge::markFrameHistoryAsSent(const HXRFrame &frame)
{
    for (int i = 0; i < _frameHistoryCount; ++i) {
        if (sameFrame(_frameHistory[i].frame, frame))
            _frameHistory[i].sent = true;
    }
}

// Removes only the first, oldest match, whereas markFrameHistoryAsSent() marks every match.
bool HXRGauge::removeFrameFromHistory(const HXRFrame &frame)
{
    for (int i = 0; i < _frameHistoryCount; ++i) {
        if (sameFrame(_frameHistory[i].frame, frame)) {
            removeHistoryAt(i);
            return true;
        }
    }
    return false;
}

bool HXRGauge::hasDelayedFrame(int k) const
{
    const int n = _frameHistoryCount;
    const int j = n - 1 + k;
    // With a full history the second test allows only negative k: -1 is the entry before the
    // newest. An entry j + 1 therefore exists whenever this returns true.
    return n >= HistorySize && n + k <= HistorySize - 1 && j >= 0 && !_frameHistory[j].sent;
}

bool HXRGauge::delayedFrameIsBad(int k) const
{
    if (!hasDelayedFrame(k))
        return false;
    const int j = _frameHistoryCount - 1 + k;
    const double next = _frameHistory[j + 1].deviationRatio;
    // Scores of 120 and then 2 give 60, which is bad; 80 and then 2 give 40, which is not. A zero
    // successor counts as bad.
    const double quotient = next == 0.0 ? 1000.0 : _frameHistory[j].deviationRatio / next;
    return quotient > 50.0;
}

// Returns a default frame when there is none, so callers need hasDelayedFrame() to tell the two
// apart.
HXRFrame HXRGauge::getDelayedFrame(int k) const
{
    if (!hasDelayedFrame(k))
        return HXRFrame();
    return _frameHistory[_frameHistoryCount - 1 + k].frame;
}

void HXRGauge::markDelayedFrameAsSent(int k)
{
    if (hasDelayedFrame(k))
        _frameHistory[_frameHistoryCount - 1 + k].sent = true;
}

bool HXRGauge::removeDelayedFrame(int k)
{
    if (!hasDelayedFrame(k))
        return false;
    const HXRFrame frame = _frameHistory[_frameHistoryCount - 1 + k].frame;
    // Removal leaves the history one short, so no delayed frame is available until another frame
    // is added.
    return removeFrameFromHistory(frame);
}
