// Zenith replies from transition data; the unit's command followed on raw samples.
#include "ZenithDecoder.h"

#include "ZenithGauge.h"
#include "gauges/GaugeManager.h"

#include "MODBUSInterface.h"

#include <QtEndian>

#include <cstdlib>
#include <cstring>
#include <limits>

ZenithDecoder::ZenithDecoder(GaugeManager *manager, LogSink *log) : GaugeDecoder(manager, log)
{
    zlog(QStringLiteral("ZenithDecoder()"));
    // Matches the limit of 256 bytes in parseFrame(), so collecting a reply does not reallocate.
    m_bytes.reserve(256);
}

quint32 ZenithDecoder::ticks() const
{
    return _manager ? _manager->sliceTicks() : 0;
}

qint64 ZenithDecoder::now() const
{
    return _manager ? _manager->currentTime() : 0;
}

void ZenithDecoder::setTestFailPercentages(float temperature, float pressure, float packet)
{
    m_temperatureFailPercentage = temperature;
    m_pressureFailPercentage = pressure;
    m_packetFailPercentage = packet;
}

// Drops any command tracking in progress: raw samples change no state again until the next marker.
// Bits already collected from transition data are kept.
void ZenithDecoder::setCurrentGauge(Gauge *gauge)
{
    GaugeDecoder::setCurrentGauge(gauge);
    _state = WaitingForMarker;
}

QString ZenithDecoder::stateText() const
{
    switch (_state) {
    case Uninitialized:
        return QStringLiteral("Uninitialized");
    case WaitingForStart:
        return QStringLiteral("Waiting for start");
    case DecodingBits:
        return QStringLiteral("Decoding bits");
    case LookingForCommand:
        return QStringLiteral("LookingForCommand");
    case SkippingCommand:
        return QStringLiteral("SkippingCommand");
    case WaitingForMarker:
        return QStringLiteral("WaitingForMarker");
    default:
        return QStringLiteral("?");
    }
}

void ZenithDecoder::initialize()
{
    zlog(QStringLiteral("initialize()"));
    // The registers are written just when a card is present; the decoder's own state below is
    // reset either way.
    if (_manager && _manager->card()) {
        zlog(QStringLiteral("Configuring card in slot %1 for Zenith decoding...").arg(_manager->slot()));
        static const int registers[][2] = {{562, 10}, {554, 9}, {556, 0}, {563, 1}, {564, 0},
                                           {565, 1},  {567, 0}, {568, 0}, {566, 0}, {570, 10}};
        for (const auto &r : registers)
            _manager->writeCardRegister(r[0], quint32(r[1]));
    }
    m_lineHigh = false;
    m_frameError = false;
    _state = WaitingForMarker;
    m_commandSamples = 0;
    m_targetSequence = 0;
    m_sequence = 0;
    m_previousCurrent = m_previousVoltage = 0;
    m_bitCount = 0;
    m_repliesToIgnore = RepliesIgnoredAfterPowerOn;
    // The bit buffer is filled to its full size once and then written by index, so it must have
    // this size before a bit is stored. addDataTR() makes sure of that for itself.
    m_bits.assign(BitCapacity, 0);
}

// Decides whether the samples of the last reply are worth a capture, then drops them. The error
// flag is cleared at the end because the decision reads it.
void ZenithDecoder::clearPartialFrame()
{
    m_frame.clear();
    if (_currentGauge && (_debugCaptureMode || m_frameError)) {
        // Unasked, a gauge that keeps failing leaves one capture per 10 minutes.
        const qint64 time = now();
        const qint64 last = _currentGauge->lastCaptureTime;
        // A clock that was set back does not block captures: with the last one at 1000, a time of
        // 1300 is refused (300 s), but 900 is let through by the final test. A stored time of 0
        // means no capture yet.
        if (!_debugCaptureMode && last != 0 && time - last < CaptureSeconds && time >= last) {
            zlog(QStringLiteral("capture of gauge %1 not saved (the last one is %2 s old)")
                     .arg(_currentGauge->address())
                     .arg(time - last));
        } else {
            zlog(QStringLiteral("saving last frame (dcm %1, lfgf %2, he %3)")
                     .arg(_debugCaptureMode ? 1 : 0)
                     .arg(lastFrameGoodFrames())
                     .arg(m_frameError ? 1 : 0));
            // The time is noted just after a successful save outside debug mode, so a failed save
            // or a debug capture does not use up the 10 minutes.
            if (saveLastFrame() && !_debugCaptureMode)
                _currentGauge->lastCaptureTime = time;
        }
    }
    clearLastFrameSamples();
    m_frameError = false;
}

void ZenithDecoder::handleLatestSequence(quint32 sequence)
{
    zlog(QStringLiteral("handleLatestSequence latestSequence %1, lastCommandSamples %2, currentSeq %3")
             .arg(sequence)
             .arg(m_commandSamples)
             .arg(m_sequence));
}

// Converts output samples into received samples, 26,000 to 10,000. The 6939 samples of a standard
// request at 300 baud become 34695 / 13 = 2668. Must be called before the command's first step is
// seen, since addData() works out the end of the command there.
void ZenithDecoder::sentCommand(int count)
{
    m_commandSamples = count * 5 / 13;
    if (count > 0)
        zlog(QStringLiteral("ignoring %1 samples (currently in state %2)").arg(m_commandSamples).arg(_state));
}

// Follows the command on the raw samples but decodes no reply bits from them; those come through
// addDataTR(). Markers in the caller's buffer are overwritten. The result is false just while
// transition data is still recent.
bool ZenithDecoder::addData(quint32 *samples, int count, quint32 firstSequence)
{
    if (count <= 0 || !samples)
        return true;
    addLastFrameSamples(samples, count, firstSequence);
    if (_state == Uninitialized)
        initialize();
    if (m_transitionMode) {
        // Each call of addDataTR() restarts this hold, so raw blocks are refused until transition
        // data has stopped for TransitionModeHoldMs. The sequence number is left untouched by a
        // refused block.
        if (ticks() - m_lastTransitionTime < TransitionModeHoldMs)
            return false;
        m_transitionMode = false;
    }
    // The targets below are met by equality, so the numbers have to run on without a gap from the
    // marker to the target.
    m_sequence = firstSequence;
    for (int i = 0; i < count; ++i) {
        quint32 word = samples[i];
        if ((word >> 16) == 0xFFFF) {
            zlog(QStringLiteral("addData() FOUND MARKER at sequence number %1 (%2 commandSamples)")
                     .arg(m_sequence)
                     .arg(word & 0xFFFF));
            // The marker's low half is not used as a voltage here. Repeating the previous sample
            // keeps it from looking like a step, and makes the level before the marker the
            // starting point of the search.
            word = (quint32(m_previousCurrent) << 16) | m_previousVoltage;
            samples[i] = word;
            // A marker restarts the search from whatever state the decoder is in.
            _state = LookingForCommand;
            m_stepThreshold = StepThreshold;
            // The extremes start reversed so that the first sample, the repeated one, sets both.
            m_lowestVoltage = std::numeric_limits<int>::max();
            m_highestVoltage = std::numeric_limits<int>::min();
            m_targetSequence = m_sequence + 5000;
            emit markerFound();
        }
        const int v = int(word & 0xFFFF);
        if (_state == LookingForCommand) {
            m_lowestVoltage = qMin(m_lowestVoltage, v);
            m_highestVoltage = qMax(m_highestVoltage, v);
            // Compares the whole spread since the marker, not two neighbouring samples, so a step
            // that takes several samples is still found.
            if (m_highestVoltage - m_lowestVoltage > m_stepThreshold) {
                zlog(QStringLiteral(
                         "Found the start of the command at sequence number %1 (%2 sample transition)")
                         .arg(m_sequence)
                         .arg(m_highestVoltage - m_lowestVoltage));
                _state = SkippingCommand;
                // Counted from the step and not from the marker: a step at 12000 with 2668 command
                // samples ends the skipping at 14668.
                m_targetSequence = m_sequence + quint32(m_commandSamples);
            } else if (m_targetSequence == m_sequence) {
                zlog(
                    QStringLiteral(
                        "FAILED to find the start of the command after %1 samples (voltage delta %2 samples)")
                        .arg(m_commandSamples * 2)
                        .arg(m_highestVoltage - m_lowestVoltage));
                _state = WaitingForStart;
                m_bytes.clear();
                m_frameError = false;
                m_lowestVoltage = m_highestVoltage = v;
            }
        } else if (_state == SkippingCommand && m_targetSequence == m_sequence) {
            zlog(QStringLiteral("reached end of command at seqno %1").arg(m_sequence));
            _state = WaitingForStart;
            m_bytes.clear();
            m_frameError = false;
        }
        // Kept across blocks, so a marker that opens a block can still be replaced by the last
        // sample of the block before.
        m_previousCurrent = quint16(word >> 16);
        m_previousVoltage = quint16(word & 0xFFFF);
        ++m_sequence;
    }
    return true;
}

// Turns timed runs of the line into bits. The four bytes of a word are taken in memory order and
// added up until the level changes; the sum divided by TicksPerBit gives the number of equal bits.
// Runs, bits and level are members, so a reply may be spread over several calls.
bool ZenithDecoder::addDataTR(const quint32 *samples, int count)
{
    if (count <= 0 || !samples)
        return true;
    if (m_bits.size() < size_t(BitCapacity))
        m_bits.assign(BitCapacity, 0);
    if (!m_transitionMode) {
        zlog(QStringLiteral("Entering TR mode..."));
        m_transitionMode = true;
    }
    m_lastTransitionTime = ticks();
    const int n = count * 4;
    const auto *bytes = reinterpret_cast<const quint8 *>(samples);
    addLastFrameTransitions(bytes, n);
    for (int i = 0; i < n; ++i) {
        const quint8 b = bytes[i];
        if (b == IdleByte) {
            // An idle byte ends a reply that is still held: no bits carry into the next.
            if (m_bitCount > 0) {
                m_runSum = m_runBytes = 0;
                endReply();
            }
            if (!m_idleLogged)
                zlog(QStringLiteral("TR mode idle, reset buffer..."));
            m_idleLogged = true;
            m_runSum = 0;
            m_runBytes = 0;
            m_largestPhaseError = 0;
            m_lineHigh = false;
            continue;
        }
        m_idleLogged = false;
        // A line held at one level for hours cannot overflow the run's sum.
        if (m_runSum < (1 << 30)) {
            ++m_runBytes;
            m_runSum += b;
        }
        // The two limits keep the level from flickering: going high takes 51 or more, going low 49
        // or less, and 50 leaves it as it is. The byte that changes the level has already been
        // added to the run it ends.
        const bool high = m_lineHigh ? b > 49 : b > 50;
        if (high == m_lineHigh)
            continue;
        m_lineHigh = high;
        // A run that is too long separates two replies. The second case is a high run before any
        // low one: the idle line ahead of a start bit, which must not be stored as data.
        if (m_runSum > EndOfReplyTicks || (!m_lowRunSeen && !m_lineHigh)) {
            m_runSum = m_runBytes = 0;
            endReply();
            continue;
        }
        // A run of 2.6 bit times counts as 3 bits. The loop takes its phase down to 0.6, which
        // folds to 0.4, the distance from the nearest whole bit. The largest such distance is
        // logged with a good reply.
        const float x = float(m_runSum) / TicksPerBit;
        const int bits = int(x + 0.5f);
        float phase = x;
        while (phase > 1.0f)
            phase -= 1.0f;
        if (phase > 0.5f)
            phase = 1.0f - phase;
        m_largestPhaseError = qMax(m_largestPhaseError, phase);
        // Storing begins with a low run that has just ended, so the first bit of a reply is a 0,
        // the start bit parseFrame() expects at position 0.
        if (m_bitCount > 0 || m_lineHigh) {
            if (m_lineHigh)
                m_lowRunSeen = true;
            // The run that ended has the other level.
            const quint8 level = m_lineHigh ? 0 : 1;
            // Bits beyond the buffer are dropped; the reply then fails in parseFrame() if its
            // length is wrong.
            for (int k = 0; k < bits && m_bitCount < BitCapacity - 1; ++k)
                m_bits[size_t(m_bitCount++)] = level;
        }
        m_runSum = m_runBytes = 0;
    }
    return true;
}

// Closes the reply and resets the collecting state, also when no bit was stored, so it may be
// called at any gap.
void ZenithDecoder::endReply()
{
    if (m_bitCount > 0) {
        // The stop bits that merged into the idle line: up to 310, or to the end of a byte
        // beyond it, so that a longer reply shows its whole last byte.
        if (m_bitCount > ReplyBits - 10)
            while ((m_bitCount < ReplyBits || m_bitCount % 10 != 0) && m_bitCount < BitCapacity - 1)
                m_bits[size_t(m_bitCount++)] = 1;
        // Replies after power-on are counted down whether or not they would have decoded; empty
        // gaps do not count.
        if (m_repliesToIgnore == 0)
            parseFrame();
        else
            zlog(QStringLiteral("Ignoring packet after power on (%1 bits)").arg(m_bitCount));
        if (m_repliesToIgnore > 0)
            --m_repliesToIgnore;
    }
    m_largestPhaseError = 0;
    m_bitCount = 0;
    m_lowRunSeen = false;
}

// Reports the error but does not stop the parsing, so one reply can produce several records and
// events. The flag makes parseFrame() reject the reply and lets clearPartialFrame() save it.
void ZenithDecoder::framingError(const QString &what, const QString &logText)
{
    if (_currentGauge)
        _currentGauge->writeErrorRecord(now(), Gauge::FramingError,
                                        QStringLiteral("FramingError: %1").arg(what));
    m_frameError = true;
    m_event.construct(DataEvent::ErrorFrame, qint32(m_sequence), -1, what);
    emitDataEvent(_currentGauge, m_event);
    zlog(logText);
}

void ZenithDecoder::parseFrame()
{
    m_bytes.clear();
    m_frameError = false;
    bool crcError = false;
    // Takes groups of ten bits: start, eight data bits with the lowest first, stop. The group 0
    // 10000000 1 gives 0x01. Fewer than ten left over are ignored.
    for (int pos = 0; m_bitCount - pos > 9; pos += 10) {
        const int index = pos / 10;
        quint8 byte = 0;
        for (int b = 0; b < 8; ++b)
            byte = quint8(byte | (m_bits[size_t(pos + 1 + b)] << b));
        if (m_bits[size_t(pos)] != 0)
            framingError(QStringLiteral("bad start bit"),
                         QStringLiteral(" ********* FRAME ERROR BAD START byte %1 ******").arg(index));
        if (m_bits[size_t(pos + 9)] != 1)
            framingError(QStringLiteral("bad stop bit"),
                         QStringLiteral(" ********* FRAME ERROR BAD STOP byte %1 ******").arg(index));
        if (m_bytes.size() < 256)
            m_bytes.push_back(byte);
    }
    // The length must be exact, because decodeGoodReply() reads fixed positions. Emptying the
    // bytes also skips the CRC test, so a reply of wrong length is not reported as a CRC error
    // too. A bad start or stop bit keeps the bytes, and the CRC is still tested.
    if (m_bytes.size() <= size_t(ReplyBytes - 1)) {
        m_bytes.clear();
        framingError(QStringLiteral("message too short"),
                     QStringLiteral(" ********* FRAME ERROR MESSAGE TOO SHORT ******"));
    } else if (m_bytes.size() > size_t(ReplyBytes)) {
        m_bytes.clear();
        framingError(QStringLiteral("message too long"),
                     QStringLiteral(" ********* FRAME ERROR MESSAGE TOO LONG ******"));
    }
    if (m_bytes.size() > 2) {
        const size_t n = m_bytes.size();
        const quint16 computed = MODBUSInterface::calcCRC(m_bytes.data(), quint16(n - 2), 0xFFFF);
        // The low byte comes first: 0x34 followed by 0x12 is 0x1234.
        const quint16 received = quint16(m_bytes[n - 2] | (m_bytes[n - 1] << 8));
        if (computed != received) {
            // The error record needs a gauge with an address above 0; the event below goes out
            // regardless.
            if (_currentGauge && _currentGauge->address() > 0)
                _currentGauge->writeErrorRecord(
                    now(), Gauge::BadCRC,
                    QStringLiteral("BadCRC: got %1, expected %2").arg(received).arg(computed));
            m_frame.status = ZenithFrame::StatusBadCRC;
            m_frameError = true;
            crcError = true;
            m_event.construct(DataEvent::ErrorCRC, qint32(m_sequence), qint32(m_sequence), QString());
            emitDataEvent(_currentGauge, m_event);
        }
    }
    if (m_frameError || m_bytes.size() != size_t(ReplyBytes)) {
        QString bits;
        bits.reserve(m_bitCount * 2);
        // The spaces set off groups of ten bits, one per serial byte, so a bad start or stop bit
        // can be found in the log.
        for (int i = 0; i < m_bitCount; ++i) {
            if (i > 0 && i % 10 == 0)
                bits += QLatin1Char(' ');
            bits += QLatin1Char(m_bits[size_t(i)] ? '1' : '0');
        }
        zlog(crcError ? QStringLiteral("ERROR : %1 bits %2 (CRC error)").arg(m_bitCount).arg(bits)
                      : QStringLiteral("ERROR : %1 bits %2").arg(m_bitCount).arg(bits));
        return;
    }
    if (m_testMode && m_packetFailPercentage > 0) {
        // Draws 0.00 to 99.99. A setting of 25 drops the reply for draws below 25, about one in
        // four, and 100 drops them all. A reply dropped this way leaves a log line but no record
        // or event.
        const double r = (std::rand() % 10000) / 100.0;
        if (double(m_packetFailPercentage) > r) {
            zlog(QString::asprintf("packetFailPercentage check: %f < %f - FAILING PACKET", r,
                                   double(m_packetFailPercentage)));
            return;
        }
        zlog(QString::asprintf("packetFailPercentage check: %f >= %f - leaving packet alone", r,
                               double(m_packetFailPercentage)));
    }
    decodeGoodReply();
}

// Expects the full, checked reply in m_bytes. The raw record is written first, then come
// calibration and the temperature check, and last the signal and the saved frame.
void ZenithDecoder::decodeGoodReply()
{
    bool temperatureGood = true;
    m_frame.time = now();
    QString hex;
    for (quint8 b : m_bytes)
        hex += QString::asprintf("%02X", b);
    zlog(QString::asprintf("%d bytes %s (CRC OK) maxPE %.3f", int(m_bytes.size()), hex.toLatin1().constData(),
                           double(m_largestPhaseError)));
    // The floats start at byte 1 and take four bytes each, high byte first, so value 1 lies in
    // bytes 5 to 8. Byte 0 and bytes 25 to 28 are kept as they came.
    for (int i = 0; i < ZenithFrame::RawValueCount; ++i)
        m_frame.raw[i] = qFromBigEndian<float>(m_bytes.data() + 1 + 4 * i);
    m_frame.rawBytes[0] = m_bytes[0];
    for (int i = 0; i < 4; ++i)
        m_frame.rawBytes[1 + i] = m_bytes[size_t(25 + i)];
    m_frame.crc = quint16(m_bytes[29] | (m_bytes[30] << 8));
    m_frame.status = ZenithFrame::StatusGood;
    QString values =
        QStringLiteral("b%1:%2:0x%3 ").arg(0).arg(m_bytes[0]).arg(m_bytes[0], 2, 16, QLatin1Char('0'));
    for (int i = 0; i < ZenithFrame::RawValueCount; ++i)
        values += QStringLiteral("f%1:%2 ").arg(i).arg(double(m_frame.raw[i]), 0, 'f', 6);
    for (int i = 25; i <= 28; ++i)
        values += QStringLiteral("b%1:%2:0x%3 ")
                      .arg(i)
                      .arg(m_bytes[size_t(i)])
                      .arg(m_bytes[size_t(i)], 2, 16, QLatin1Char('0'));
    zlog(QStringLiteral("Values: %1").arg(values));

    // Held in a local so that the whole reply belongs to one gauge even if a receiver of a signal
    // changes the current one.
    Gauge *gauge = _currentGauge;
    if (gauge)
        gauge->writeRawRecord(m_frame);
    incrementLastFrameGoodFrames();
    if (!gauge) {
        zlog(QString::asprintf("NO GAUGE P=%f, T=%f", double(m_frame.raw[ZenithFrame::P1]),
                               double(m_frame.raw[ZenithFrame::T1])));
    } else {
        // Without coefficients, or when they cannot be applied, the reply ends here: no
        // decodedFrame signal and no saved frame.
        if (!gauge->coeffs() || !gauge->coeffs()->calibrate(gauge, &m_frame)) {
            zlog(QStringLiteral("Values: %1").arg(values));
            m_event.construct(DataEvent::ErrorCalibration, qint32(m_sequence), qint32(m_sequence), QString());
            emitDataEvent(gauge, m_event);
            return;
        }
        auto *zenith = qobject_cast<ZenithGauge *>(gauge);
        // The new reading enters the history before the test, so it contributes to the variance it
        // is judged by, and it stays there even if flagged.
        gauge->addTemperatureToHistory(m_frame.time, m_frame.temperature, 0.0f);
        const float variance = gauge->temperatureHistoryStandardDeviationSquared();
        const float limit = gauge->temperatureHistoryStandardDeviationSquaredMax();
        zlog(QString::asprintf("good temperature %f with std dev squared %g", double(m_frame.temperature),
                               double(variance)));
        // A limit of 0 or less turns the check off.
        if (limit > 0 && variance > limit) {
            zlog(QString::asprintf("std dev squared too high!  (%g > %g)", double(variance), double(limit)));
            temperatureGood = false;
            gauge->debugShowTemperatureHistory();
            // The flagged frame carries the last valid temperature (its own when there is none).
            qint64 age = 0;
            if (zenith && zenith->lastValidTemperatureTimestamp() != 0) {
                // A reply at 5000 with the last valid reading at 4400 reports an age of 600. The
                // pressure stays as calibrate() left it.
                age = m_frame.time - zenith->lastValidTemperatureTimestamp();
                m_frame.temperature = zenith->lastValidTemperature();
            }
            const QString text = QStringLiteral("CorrectedTemperature: high STD DEV SQUARED (%1 > %2), using "
                                                "%3 second old temperature reading.")
                                     .arg(double(variance))
                                     .arg(double(limit))
                                     .arg(age);
            if (gauge->address() > 0)
                gauge->writeErrorRecord(m_frame.time, Gauge::CorrectedTemperature, text);
            m_event.construct(DataEvent::Message + 100, qint32(m_sequence), -1, text);
            emitDataEvent(gauge, m_event);
            m_frame.status = ZenithFrame::StatusCorrectedTemperature;
        }
        // Flagged readings are not stored, so several in a row carry the same older temperature.
        if (temperatureGood && zenith)
            zenith->setLastValidTemperature(m_frame.time, m_frame.temperature);
        zlog(QString::asprintf("Slot %d : Adr %d : P=%f, T=%f", gauge->slot(), gauge->address(),
                               double(m_frame.pressure), double(m_frame.temperature)));
        gauge->addFrameToMnemonicHistory(m_frame);
    }
    // The gauge may be null here. The frame is a member that the next reply overwrites, so a
    // receiver that needs it later must copy it.
    emit decodedFrame(gauge, &m_frame);
    // A receiver may have switched the current gauge during the signal; the frame is then not
    // saved.
    if (gauge && _currentGauge == gauge)
        gauge->saveLastFrame(m_frame);
}
