// HXR decoding of line samples and transition intervals into answer bits.
#include "HXRDecoder.h"

#include "HXRGauge.h"
#include "LogSink.h"
#include "gauges/GaugeManager.h"

namespace
{
const QString kLabel = QStringLiteral("HXRDecoder");

// One bit cell of eight samples for each tone. Both templates sum to zero, so a constant offset in
// the window cancels out, and both have four non-zero entries, so the two correlations compare
// directly.
constexpr int kTwoCycleTemplate[8] = {1000, 0, -1000, 0, 1000, 0, -1000, 0};
constexpr int kOneCycleTemplate[8] = {1000, 1000, 0, 0, 0, -1000, -1000, 0};

// Upper halves of the words the card and iokeeper put into the stream.
constexpr quint32 kMarker = 0xFFFF;
// Both words are replaced by the previous sample and kept out of the average, but this one does
// not start a search for a command.
constexpr quint32 kEscapedMarker = 0xFFFE;
} // namespace

HXRDecoder::HXRDecoder(GaugeManager *manager, LogSink *log) : GaugeDecoder(manager, log)
{
    logLine(QStringLiteral("HXRDecoder()"));
}

void HXRDecoder::logLine(const QString &text) const
{
    log(kLabel, text);
}

// Null when there is no current gauge or it is of another kind, so callers test the result.
HXRGauge *HXRDecoder::hxrGauge() const
{
    return qobject_cast<HXRGauge *>(_currentGauge);
}

void HXRDecoder::setCurrentGauge(Gauge *gauge)
{
    GaugeDecoder::setCurrentGauge(gauge);
    _state = WaitingForMarker;
    // A new exchange: bits left from an earlier answer are never parsed with this one.
    _bitCount = 0;
    _bitWrite = 0;
    // Outside the range of a 16-bit reading, so the first sample replaces both limits.
    _minCurrent = 100000;
    _maxCurrent = -100000;
}

QString HXRDecoder::stateText() const
{
    switch (_state) {
    case Uninitialized:
        return QStringLiteral("Uninitialized");
    case WaitingForSync:
        return QStringLiteral("Waiting for sync");
    case DetectedSync:
        return QStringLiteral("Detected sync");
    case DecodingFrame:
        return QStringLiteral("Decoding frame");
    case LookingForCommand:
        return QStringLiteral("LookingForCommand");
    case SkippingCommand:
        return QStringLiteral("SkippingCommand");
    case WaitingForMarker:
        return QStringLiteral("WaitingForMarker");
    case WaitingForCommand:
        return QStringLiteral("WaitingForCommand");
    default:
        return QStringLiteral("?");
    }
}

void HXRDecoder::setTestFailPercentages(float temperature, float pressure, float packet)
{
    _temperatureFailPercentage = temperature;
    _pressureFailPercentage = pressure;
    _packetFailPercentage = packet;
}

void HXRDecoder::setNonStandardResponse(int bits)
{
    // sentCommand() sets the standard response and its bit count again, so this call must come
    // after it. The bound keeps the expected count below the size of the bit ring, so a whole
    // answer fits without overwriting its first bits.
    _standardResponse = false;
    _expectedBits = qBound(1, bits, BitRing - 1);
}

void HXRDecoder::initialize()
{
    logLine(QStringLiteral("initialize()"));
    if (_manager && _manager->card()) {
        logLine(QStringLiteral("Configuring card in slot %1 for HXR decoding...").arg(_manager->slot()));
        static const int registers[][2] = {{0x232, 2}, {0x22A, 9},  {0x22C, 1}, {0x233, 1}, {0x234, 0},
                                           {0x235, 1}, {0x237, 10}, {0x238, 0}, {0x236, 0}, {0x23A, 1}};
        for (const auto &r : registers)
            _manager->writeCardRegister(r[0], static_cast<quint32>(r[1]));
    }
    _hadError = false;
    _prevDelta = 0;
    _state = WaitingForMarker;
    _samplesPerBit = SampleRate / 1200.0f;
    _samplesPerBitRounded = static_cast<int>(_samplesPerBit + 0.5f);
    // Transition intervals are counted at 130000 ticks per second, which makes 108.3 ticks per
    // bit. A half cycle of a 1 lasts about 54 ticks and is accepted from 40 to 67; a half cycle of
    // a 0 lasts about 27 and has the limits 20 and 33.
    _ticksPerBit = 130000.0f / 1200.0f;
    _transitionLowMin = static_cast<int>(_ticksPerBit / 2 * 0.75f);
    _transitionLowMax = static_cast<int>(_ticksPerBit / 2 * 1.25f);
    _transitionHighMin = static_cast<int>(_ticksPerBit / 4 * 0.75f);
    _transitionHighMax = static_cast<int>(_ticksPerBit / 4 * 1.25f);
    logLine(QStringLiteral("transitionHighMin %1 Max %2").arg(_transitionHighMin).arg(_transitionHighMax));
    logLine(QStringLiteral("transitionLowMin %1 Max %2").arg(_transitionLowMin).arg(_transitionLowMax));
    logLine(QStringLiteral("transitionHighMinTrans %1 MaxTrans %2")
                .arg(static_cast<int>(_ticksPerBit / 4 * 0.75f))
                .arg(static_cast<int>(_ticksPerBit / 2)));
    logLine(QStringLiteral("transitionLowMinTrans %1 MaxTrans %2")
                .arg(static_cast<int>(_ticksPerBit / 4))
                .arg(static_cast<int>(_ticksPerBit / 2 * 1.25f)));
    _transitionCount = 0;
    // The baseline is a moving average over ten bit times, long enough that the tones themselves
    // largely cancel out of it.
    _averageLength = static_cast<int>(_samplesPerBit * 10 + 0.5f);
    _averageBuffer.assign(static_cast<size_t>(_averageLength), 0);
    _averageIndex = 0;
    _averageSum = 0;
    _commandHalfLength = 0;
    _deadline = 0;
    _bitWrite = 0;
    _bitCount = 0;
    _sequence = 0;
    _minCurrent = 100000;
    _maxCurrent = -100000;
    _prevCurrent = 0;
    _prevVoltage = 0;
}

void HXRDecoder::sentCommand(int count)
{
    // A command is at most a 16-bit count of samples (the marker's own field).
    count = qBound(0, count, 0xFFFF);
    // The count is in samples played at CommandSampleRate, while the decoder counts in received
    // samples, so half the command is converted to the receiving rate.
    _commandHalfLength = static_cast<int>(static_cast<qint64>(count / 2) * SampleRate / CommandSampleRate);
    _standardResponse = true;
    _expectedBits = StandardResponseBits;
    // The expected length depends on the sub type of the current gauge, so setCurrentGauge() has
    // to run before this.
    if (HXRGauge *gauge = hxrGauge()) {
        if (gauge->gaugeSubType() == 2) {
            _expectedBits = VibrationResponseBits;
            logLine(QStringLiteral("Vibration node expecting %1 bits").arg(_expectedBits));
        }
    }
    // After a complete answer the decoder rests in WaitingForCommand; the next command releases
    // it.
    if (_state == WaitingForCommand)
        _state = WaitingForMarker;
    _transitionCount = 0;
}

void HXRDecoder::clearPartialFrame()
{
    _frame.clear();
    if (_currentGauge && (_debugCaptureMode || lastFrameGoodFrames() < 1 || _hadError)) {
        // Unasked, a gauge that keeps failing leaves one capture per 10 minutes, not one per poll.
        const qint64 now = _manager ? _manager->currentTime() : 0;
        const qint64 last = _currentGauge->lastCaptureTime;
        // A last time of 0 means no capture yet. The test now >= last lets a capture through when
        // the clock has been set back, which would otherwise block saving until the old time came
        // round again.
        if (!_debugCaptureMode && last != 0 && now - last < CaptureSeconds && now >= last) {
            logLine(QStringLiteral("capture of gauge %1 not saved (the last one is %2 s old)")
                        .arg(_currentGauge->address())
                        .arg(now - last));
        } else {
            logLine(QStringLiteral("saving last frame (dcm %1, lfgf %2, he %3)")
                        .arg(_debugCaptureMode ? 1 : 0)
                        .arg(lastFrameGoodFrames())
                        .arg(_hadError ? 1 : 0));
            // The time moves on only after a successful save, so a failed one is tried again at
            // the next bad frame. Captures in debug mode do not use up the gauge's interval.
            if (saveLastFrame() && !_debugCaptureMode)
                _currentGauge->lastCaptureTime = now;
        }
    }
    clearLastFrameSamples();
    _hadError = false;
}

bool HXRDecoder::addData(quint32 *samples, int count, quint32 firstSequence)
{
    // Small blocks keep the baseline close to the samples being decoded, as it is worked out once
    // per block. Twenty samples go as 8, 8 and 4, with sequence numbers starting at first, first +
    // 8 and first + 16.
    for (int offset = 0; offset < count; offset += 8)
        addDataHelper(samples + offset, qMin(8, count - offset),
                      firstSequence + static_cast<quint32>(offset));
    return true;
}

void HXRDecoder::addToAverageBuffer(const quint32 *samples, int count)
{
    for (int i = 0; i < count; ++i) {
        const quint32 upper = samples[i] >> 16;
        if (upper == kMarker || upper == kEscapedMarker)
            continue;
        // The sum changes by the new value less the one it overwrites, so the buffer is never
        // added up again. Marker words are skipped because their upper half is no current and
        // would pull the baseline far up.
        _averageSum += static_cast<int>(upper) - _averageBuffer[static_cast<size_t>(_averageIndex)];
        _averageBuffer[static_cast<size_t>(_averageIndex)] = static_cast<int>(upper);
        if (++_averageIndex >= _averageLength)
            _averageIndex = 0;
    }
}

void HXRDecoder::applyIdleFloors(int c)
{
    // Readings below the idle current are lifted to it. With idle at 800 and a first reading of
    // 790, the minimum becomes 800 and the maximum 801, so the maximum does not end up below the
    // minimum.
    _minCurrent = qMin(_minCurrent, c);
    _maxCurrent = qMax(_maxCurrent, c);
    const int idle = _manager ? _manager->idleCurrentRaw() : 0;
    if (_minCurrent < idle)
        _minCurrent = idle;
    if (_maxCurrent < idle)
        _maxCurrent = static_cast<quint16>(idle + 1);
}

void HXRDecoder::addDataHelper(quint32 *samples, int count, quint32 first)
{
    // Handed over before the loop below overwrites marker words in place, so the capture gets the
    // words as they arrived.
    addLastFrameSamples(samples, count, first);
    // Transition mode has no end signal of its own; it lapses when addDataTR() has brought nothing
    // for the timeout.
    if (_trMode && _manager && _manager->sliceTicks() - _lastTRTicks > TransitionModeTimeoutMs) {
        logLine(QStringLiteral("Leaving TR mode..."));
        _trMode = false;
    }
    if (_state == Uninitialized)
        initialize();
    addToAverageBuffer(samples, count);
    const int avg = _averageSum / _averageLength;
    _sequence = first;
    for (int i = 0; i < count; ++i) {
        quint32 w = samples[i];
        const quint32 upper = w >> 16;
        if (upper == kMarker || upper == kEscapedMarker) {
            // The previous sample stands in for a marker word.
            samples[i] = static_cast<quint32>(_prevCurrent) << 16 | static_cast<quint32>(_prevVoltage);
            if (upper == kMarker) {
                if (!_trMode) {
                    logLine(QStringLiteral("addData() FOUND MARKER at sequence number %1 (%2 commandSamples)")
                                .arg(_sequence)
                                .arg(w & 0xFFFF));
                    _state = LookingForCommand;
                }
                _voltageSwingThreshold = VoltageSwingThreshold;
                // The marker's low half is the line voltage of its sample: the first reading
                // of the swing search.
                _minVoltage = _maxVoltage = static_cast<int>(w & 0xFFFF);
                _deadline = _sequence + 5000;
                emit markerFound();
                if (_trMode)
                    applyIdleFloors(_prevCurrent);
            }
            // The held current is measured against this block's baseline, so the next pair of
            // deviations has no jump where the marker was.
            _prevDelta = _prevCurrent - avg;
            ++_sequence;
            continue;
        }
        // The upper half is the current and the lower half the line voltage: 0x03200258 holds a
        // current of 800 and a voltage of 600.
        const int c = static_cast<int>(upper);
        const int v = static_cast<int>(w & 0xFFFF);
        const int d = c - avg;
        // In transition mode the bits come from addDataTR(), and the samples serve just to track
        // the current limits.
        if (_trMode) {
            applyIdleFloors(c);
        } else {
            switch (_state) {
            case WaitingForMarker:
                _bitWrite = 0;
                _bitCount = 0;
                break;
            case LookingForCommand:
                _minVoltage = qMin(_minVoltage, v);
                _maxVoltage = qMax(_maxVoltage, v);
                // The command being played shows as a voltage swing since the marker; the answer
                // must not be searched for until it has passed.
                if (_maxVoltage - _minVoltage > _voltageSwingThreshold) {
                    _state = SkippingCommand;
                    _quietCount = 0;
                    _deadline = _sequence + static_cast<quint32>(_commandHalfLength);
                } else if (_deadline == _sequence) {
                    logLine(QStringLiteral("FAILED to find the start of the command after %1 samples "
                                           "(voltage delta %2 samples)")
                                .arg(2 * _commandHalfLength)
                                .arg(_maxVoltage - _minVoltage));
                    _state = WaitingForSync;
                    _transitionCount = 0;
                    _minVoltage = _maxVoltage = v;
                }
                break;
            case SkippingCommand:
                // Two neighbouring deviations are summed to damp single-sample noise. The command
                // has ended after 1.5 bit times of quiet: at 8 samples per bit that is a count of
                // 12, and each loud pair takes back up to 10, so the short lows within a tone do
                // not add up to an end.
                if (_prevDelta + d <= 10)
                    ++_quietCount;
                else
                    _quietCount = qMax(0, _quietCount - 10);
                if (_quietCount >= static_cast<int>(_samplesPerBit * 1.5f))
                    _state = WaitingForSync;
                break;
            case DecodingFrame:
                decodeSample(c, d);
                break;
            case WaitingForSync:
                // A rise above the baseline may be the first preamble bit. Slots 0 to 2 are filled
                // with the previous deviation and the bit itself starts in slot 3, where the
                // correlation in decodeSample() begins to read.
                if (_prevDelta + d > 7) {
                    logLine(QStringLiteral("Found potential sync at seq %1").arg(_sequence));
                    _window[0] = _window[1] = _window[2] = _prevDelta;
                    _window[3] = d;
                    _windowCount = 4;
                    _state = DecodingFrame;
                    _minCurrent = 2147483647;
                    _maxCurrent = -2147483647 - 1;
                    _syncPhase = true;
                    _syncBitCount = 0;
                    _weakSyncBits = 0;
                    _bitCount = 0;
                    _bitWrite = 0;
                    _edgeArmed = true;
                }
                break;
            default:
                break;
            }
        }
        // Updated after the state step, so decodeSample() still sees the deviation of the sample
        // before.
        _prevDelta = d;
        _prevCurrent = c;
        _prevVoltage = static_cast<int>(samples[i] & 0xFFFF);
        ++_sequence;
    }
}

void HXRDecoder::decodeSample(int c, int d)
{
    applyIdleFloors(c);
    if (_windowCount < WindowSize)
        _window[static_cast<size_t>(_windowCount++)] = d;
    bool boundary = false;
    // A bit ends at a rising edge that follows a fall, once the window holds a full bit. At 8
    // samples per bit an edge counts from 11 filled slots, the three lead-in slots included; this
    // keeps the mid-bit rise of a 0 from splitting it.
    if (!_edgeArmed && _windowCount > static_cast<int>(_samplesPerBit - 1) + 3 && _prevDelta + d > 15) {
        _edgeArmed = true;
        boundary = true;
    } else if (_edgeArmed && _prevDelta + d < -15) {
        _edgeArmed = false;
    }
    // Without an edge the bit is decided anyway once the window passes the limit, at 15 slots for
    // 8 samples per bit, so a faint edge does not stall decoding.
    if (!boundary && _windowCount <= static_cast<int>(_samplesPerBit + 6))
        return;
    int two = 0;
    int one = 0;
    // The larger correlation names the tone. Deviations of 10, 0, -10, 0, 10, 0, -10, 0 give 40000
    // for two cycles and 20000 for one, so the bit is a 0.
    for (int j = 0; j < 8; ++j) {
        two += _window[static_cast<size_t>(j + 3)] * kTwoCycleTemplate[j];
        one += _window[static_cast<size_t>(j + 3)] * kOneCycleTemplate[j];
    }
    bool more = true;
    if (_syncPhase) {
        // A weak preamble bit still counts: the first bits of a current-only answer often
        // are. Only a run of them without a tone shows a noise spike taken for sync.
        if (qMax(two, one) < LeastToneCorrelation) {
            if (++_weakSyncBits >= WeakSyncBitsOfASpike) {
                _state = WaitingForSync;
                return;
            }
            ++_syncBitCount;
        } else {
            _weakSyncBits = 0;
            // The first 0 after at least five sync bits is the start bit. It ends the sync phase
            // and is stored below as the first bit of the answer; an earlier 0 is counted as sync.
            if (two > one && _syncBitCount > 4)
                _syncPhase = false;
            else
                ++_syncBitCount;
        }
    }
    if (!_syncPhase)
        more = addBit(two > one);
    if (more) {
        // The sample that closed this bit is also the first of the next one. When addBit() reports
        // the answer complete, no new bit is begun.
        _window[0] = _window[1] = _window[2] = _prevDelta;
        _window[3] = d;
        _windowCount = 4;
    }
}

void HXRDecoder::storeBit(int bit, quint32 sequence)
{
    _bits[static_cast<size_t>(_bitWrite)] = bit;
    _bitSequences[static_cast<size_t>(_bitWrite)] = sequence;
    // The mask wraps the index, which needs BitRing to be a power of two. _bitCount does not wrap
    // and goes on counting.
    _bitWrite = (_bitWrite + 1) & (BitRing - 1);
    ++_bitCount;
}

bool HXRDecoder::addBit(bool highTone)
{
    const int bit = highTone ? 0 : 1;
    storeBit(bit, _sequence);
    DataEvent event;
    event.construct(bit ? DataEvent::Bit1 : DataEvent::Bit0, static_cast<qint32>(_sequence),
                    static_cast<qint32>(_sequence + static_cast<quint32>(_samplesPerBitRounded) - 1),
                    QString());
    emitDataEvent(_currentGauge, event);
    // In transition mode the last expected bit is filled in as a 1, the level of a stop bit, so
    // the frame is parsed without waiting for an interval that would close it. No data event is
    // emitted for this bit.
    if (_trMode && _bitCount >= _expectedBits - 1 && _bitCount < _expectedBits)
        storeBit(1, _sequence + 1);
    if (_bitCount >= _expectedBits) {
        parseFrame();
        _state = WaitingForCommand;
        return false;
    }
    return true;
}

QString HXRDecoder::bitsText() const
{
    QString text;
    // Reading from slot 0 gives the bits in order of arrival, because _bitWrite and _bitCount are
    // reset together.
    const int n = qMin(_bitCount, BitRing);
    for (int i = 0; i < n; ++i)
        text.append(_bits[static_cast<size_t>(i)] ? QLatin1Char('1') : QLatin1Char('0'));
    return text;
}

bool HXRDecoder::addDataTR(const quint32 *samples, int count)
{
    if (count <= 0)
        return true;
    QByteArray bytes(4 * count, '\0');
    for (int i = 0; i < count; ++i) {
        // Each word carries four intervals, the lowest byte first: 0x1B1C3635 gives 53, 54, 28,
        // 27. Shifting keeps that order whatever the byte order of the host.
        for (int k = 0; k < 4; ++k)
            bytes[4 * i + k] = static_cast<char>((samples[i] >> (8 * k)) & 0xFF);
    }
    addLastFrameTransitions(reinterpret_cast<const unsigned char *>(bytes.constData()), bytes.size());
    if (!_trMode) {
        logLine(QStringLiteral("Entering TR mode..."));
        _trMode = true;
    }
    if (_manager)
        _lastTRTicks = _manager->sliceTicks();
    if (_state == Uninitialized)
        initialize();
    // The voltage search for the command does not run in transition mode, so the decoder goes
    // straight on to waiting for the command's end.
    if (_state == LookingForCommand)
        _state = SkippingCommand;
    logLine(QStringLiteral("state: %1").arg(stateText()));
    for (int i = 0; i < bytes.size(); ++i)
        decodeTransition(static_cast<unsigned char>(bytes.at(i)), i);
    return true;
}

void HXRDecoder::finishTransitionBit()
{
    if (_transitionCount == 0)
        return;
    const bool highTone = _shortTicks > _longTicks;
    // Cleared before addBit(), which may parse the frame and change the state; callers therefore
    // check _state before they go on. A tie between short and long time counts as a 1.
    _transitionCount = 0;
    _shortTicks = _longTicks = 0;
    _bitElapsed = 0;
    addBit(highTone);
}

// Transition mode decides each bit on its own intervals: a bit starts at a zero crossing
// and holds the intervals whose middle lies within one bit time; it is a 0 (high tone) when
// most of its time is in short intervals.
void HXRDecoder::decodeTransition(int b, int index)
{
    switch (_state) {
    case WaitingForMarker:
        _state = WaitingForSync;
        _transitionCount = 0;
        return;
    case SkippingCommand:
        // An interval longer than a half cycle of either tone is the gap after the command.
        if (b > _transitionLowMax) {
            _state = WaitingForSync;
            _transitionCount = 0;
        }
        if (_manager)
            _minCurrent = _manager->idleCurrentRaw();
        return;
    case DecodingFrame:
        if (b == IdleTransition) {
            // The answer's end: the bit in hand is complete.
            finishTransitionBit();
            if (_state != DecodingFrame)
                return;
            // The answer is still short of its expected bits; the idle handling below decides
            // whether enough of it is there to parse.
            break;
        }
        if (b > _transitionLowMax) {
            logLine(
                QStringLiteral("transition too long when decoding frame (%1, should be < %2, bits so far %3, "
                               "transition index %4)")
                    .arg(b)
                    .arg(_transitionLowMax)
                    .arg(_bitCount)
                    .arg(index));
            _state = WaitingForMarker;
            _transitionCount = 0;
            _shortTicks = _longTicks = 0;
            return;
        }
        // With 81 ticks in hand, an interval of 27 has its middle at 94.5 and stays in this bit.
        // With 108 in hand the middle is at 121.5, past 108.3, so it opens the next bit. Each bit
        // starts again from zero, so timing errors do not build up over the answer.
        if (_transitionCount > 0 && _bitElapsed + b / 2.0f > _ticksPerBit) {
            finishTransitionBit();
            if (_state != DecodingFrame)
                return;
        }
        if (_transitionCount < MaximumTransitions)
            _transitions[static_cast<size_t>(_transitionCount++)] = b;
        // Time is added even when the interval list is full, so the choice of tone does not depend
        // on MaximumTransitions.
        _bitElapsed += b;
        (b <= _transitionLowMin ? _shortTicks : _longTicks) += b;
        return;
    default:
        break;
    }
    if (b == IdleTransition) {
        // An answer that goes idle up to three bits short is still parsed: with 100 bits expected,
        // 97 are enough.
        if ((_bitCount > StandardResponseBits - 4 && _standardResponse) ||
            (_bitCount > 0 && _bitCount >= _expectedBits - 3))
            parseFrame();
        if (_transitionCount > 0)
            logLine(QStringLiteral("TR mode idle, reset buffer..."));
        _state = WaitingForSync;
        _transitionCount = 0;
        return;
    }
    if (_state != WaitingForSync)
        return;
    // Nine or more long intervals in a row make a preamble, and the first short one after them
    // opens the start bit. An interval of 40 fits both ranges: it opens the start bit after enough
    // sync and counts as sync before that.
    if (_transitionCount > 8 && b >= _transitionHighMin && b <= _transitionLowMin) {
        logLine(QStringLiteral("Found start bit after %1 sync bits (%2)").arg(_transitionCount / 2).arg(b));
        _state = DecodingFrame;
        _transitionCount = 1;
        _transitions[0] = b;
        _bitElapsed = static_cast<float>(b);
        _shortTicks = b;
        _longTicks = 0;
        _bitCount = 0;
        _bitWrite = 0;
    } else if (b >= _transitionLowMin && b <= _transitionLowMax) {
        if (_transitionCount < MaximumTransitions)
            _transitions[static_cast<size_t>(_transitionCount++)] = b;
    } else {
        // An interval that fits neither case breaks the preamble, and the count starts over.
        _transitionCount = 0;
    }
}
