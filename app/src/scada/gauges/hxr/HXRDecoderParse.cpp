// HXR answer parsing: bits to bytes, framing and CRC checks, calibration, the plausibility
// checks against the gauge's recent frames, and the hand-over of frames and service answers.
#include "HXRDecoder.h"

#include "GaugeCoefficients.h"
#include "HXRGauge.h"
#include "LogSink.h"
#include "gauges/GaugeManager.h"

#include <cstdlib>

namespace
{
const QString kLabel = QStringLiteral("HXRDecoder");
const QString kStatistics = QStringLiteral("HXRStatistics");
// Parsing stops after 29 bytes, the first 290 stored bits. The byte buffer is three longer and
// zero-filled, so the fixed reads up to bytes[10] stay inside it for shorter answers too.
constexpr int kMaximumBytes = 29;

GaugeFrameDataItem floatItem(const char *name, const char *unitsClass, const char *description)
{
    return GaugeFrameDataItem(QString::fromLatin1(name), Mnemonic::Float, QString::fromLatin1(unitsClass),
                              GaugeFrameDataItem::SourceDecoder, QString::fromLatin1(description), true);
}

// Clears first so that the frame ends up with just these two items: the callers and
// HXRGauge::writeRawVibRecord() test for a count of 2.
void setUpVibrationItems(GaugeFrame &frame)
{
    frame.clearDataItems();
    frame.addDataItem(floatItem("VX", "Vibration", "Vibration X"));
    frame.addDataItem(floatItem("VY", "Vibration", "Vibration Y"));
}

QString valuesText(const HXRFrame &frame)
{
    return QStringLiteral(" P:%1 T:%2 RP:%3 RT:%4 ")
        .arg(static_cast<double>(frame.pressure), 0, 'g')
        .arg(static_cast<double>(frame.temperature), 0, 'g')
        .arg(frame._rawPressure)
        .arg(frame._rawTemperature);
}

float drawPercentage()
{
    // Gives 0.00 to 99.99 in steps of 0.01. The callers fail when the setting is above the draw,
    // so a setting of 100 fails every time.
    return static_cast<float>(std::rand() % 10000) / 100.0f;
}
} // namespace

void HXRDecoder::logResult(const QString &m) const
{
    if (_currentGauge)
        log(kLabel, QStringLiteral("Slot %1 : Adr %2 : %3")
                        .arg(_currentGauge->slot())
                        .arg(_currentGauge->address())
                        .arg(m));
    else
        log(kLabel, m);
}

// Reads the stored bits in groups of ten, one group per byte: a start bit of 0, eight data bits
// with the lowest first, a stop bit of 1. After the framing and CRC checks a standard response
// goes to parseStandardResponse() and other answers go to the manager. The frame's bits must begin
// at index 0. Each return path sets _bitCount to 0, so an answer is parsed once.
void HXRDecoder::parseFrame()
{
    const int bitCount = qMin(_bitCount, BitRing);
    const quint32 firstSequence = _bitSequences[0];
    const quint32 lastSequence = _bitSequences[static_cast<size_t>(qMax(0, bitCount - 1))];
    HXRGauge *gauge = hxrGauge();
    bool padding = bitCount != _expectedBits;
    // A standard response's byte count comes from the expected length, 130 bits giving 13 bytes,
    // so bits missing at the end don't shorten it.
    int n = _expectedBits / 10;

    QString bitsLine;
    for (int i = 0; i < bitCount; ++i) {
        bitsLine.append(_bits[static_cast<size_t>(i)] ? QLatin1Char('1') : QLatin1Char('0'));
        if (i % 10 == 0 || i % 10 == 8)
            bitsLine.append(QLatin1Char(' '));
    }
    logLine(QStringLiteral("bits: [%1]").arg(bitsLine));

    if (_standardResponse) {
        // Takes the last stop bit as 1 so that an answer that lost just its tail passes the
        // framing check. Example: with 128 of 130 bits, bit 129 is set here, and bit 128, the top
        // CRC bit, is filled in from the computed CRC further down.
        if (padding && _expectedBits - 1 < BitRing)
            _bits[static_cast<size_t>(_expectedBits - 1)] = 1;
    } else {
        n = bitCount / 10;
        padding = false;
        // Rounds up when eight or nine bits of a last byte arrived. Example: 68 bits give n = 6,
        // and 68 + 3 > 70 makes it 7, with bit 69 set as the stop bit. With 67 bits n stays 6 and
        // the odd seven are dropped.
        if (bitCount + 3 > (n + 1) * 10) {
            ++n;
            _bits[static_cast<size_t>((n - 1) * 10 + 9)] = 1;
            padding = true;
        }
        logLine(QStringLiteral("parseFrame() bitCount: %1, bytes %2, padding %3")
                    .arg(bitCount)
                    .arg(n)
                    .arg(padding ? 1 : 0));
    }
    n = qMin(n, kMaximumBytes);

    unsigned char bytes[kMaximumBytes + 3] = {};
    const qint64 now = _manager ? _manager->currentTime() : 0;
    for (int k = 0; k < n; ++k) {
        // Byte k occupies bits k * 10 to k * 10 + 9. The first bad start or stop bit gives up the
        // whole answer, since a slipped bit would shift the bytes after it as well.
        const bool startBad = _bits[static_cast<size_t>(k * 10)] != 0;
        const bool stopBad = _bits[static_cast<size_t>(k * 10 + 9)] != 1;
        if (startBad || stopBad) {
            const QString which = startBad ? QStringLiteral("start") : QStringLiteral("stop");
            const QString text =
                QStringLiteral("FramingError: %1 bit error on byte %2/%3").arg(which).arg(k + 1).arg(n);
            if (gauge)
                gauge->writeErrorRecord(now, Gauge::FramingError, text);
            _hadError = true;
            DataEvent event;
            event.construct(
                DataEvent::ErrorFrame, static_cast<qint32>(firstSequence), -1,
                startBad ? text
                         : QStringLiteral("FramingError: stop  bit error on byte %1/%2").arg(k + 1).arg(n));
            emitDataEvent(_currentGauge, event);
            logLine(
                QStringLiteral(" ********* FRAME ERROR expected %1 bit on byte %2 ******").arg(which).arg(k));
            _bitCount = 0;
            _state = WaitingForMarker;
            return;
        }
        unsigned char byte = 0;
        // Lowest bit first: the data of byte 1 sit in bits 11 to 18, and bit 11 becomes bit 0 of
        // the value.
        for (int b = 0; b < 8; ++b)
            byte |= static_cast<unsigned char>((_bits[static_cast<size_t>(k * 10 + 1 + b)] & 1) << b);
        bytes[k] = byte;
    }
    // The CRC takes the last two bytes. With fewer, n - 2 would go negative and bytes[n - 2] would
    // lie before the buffer.
    if (n < 2) {
        _bitCount = 0;
        return;
    }
    QString hex;
    for (int k = 0; k < n; ++k)
        hex += QStringLiteral("%1").arg(bytes[k], 2, 16, QLatin1Char('0'));
    logLine(QStringLiteral("bytes: [%1]").arg(hex));

    quint16 computed = HXRFrame::calcCRC(bytes, static_cast<quint8>(n - 2));
    // Fills data bits lost at the end from the computed CRC, whose high byte is sent last. Three
    // bits short of n * 10 means the top two data bits and the stop bit are missing; two short,
    // the top data bit and the stop bit; one short, just the stop bit, so nothing is filled. The
    // comparison below then rests on the bits that did arrive.
    if (padding) {
        if (bitCount == n * 10 - 3)
            bytes[n - 1] = static_cast<unsigned char>((bytes[n - 1] & 0x3F) | ((computed >> 8) & 0xC0));
        else if (bitCount == n * 10 - 2)
            bytes[n - 1] = static_cast<unsigned char>((bytes[n - 1] & 0x7F) | ((computed >> 8) & 0x80));
    }
    // The CRC comes low byte first: bytes 0x34 0x12 read as 0x1234.
    const quint16 received = static_cast<quint16>(bytes[n - 2] | bytes[n - 1] << 8);

    // Captures by reference, so a second call after the address is replaced shows the new bytes[0]
    // and CRC. DATA leaves out the three leading bytes and the CRC: it is bytes 3 to 10 of a
    // 13-byte answer.
    auto resultLine = [&](bool corrected) {
        QString data;
        for (int k = 3; k <= n - 3; ++k)
            data += QStringLiteral("%1").arg(bytes[k], 2, 16, QLatin1Char('0'));
        QString bitsPlain;
        for (int i = 0; i < bitCount; ++i)
            bitsPlain.append(_bits[static_cast<size_t>(i)] ? QLatin1Char('1') : QLatin1Char('0'));
        return QStringLiteral("%1 : ADDR %2%3, FC %4, BC %5, DATA %6 CRC %7(%8)")
            .arg(bitsPlain)
            .arg(bytes[0])
            .arg(corrected ? QStringLiteral(" (corrected)") : QString())
            .arg(bytes[1])
            .arg(n > 2 ? bytes[2] : 0)
            .arg(data)
            .arg(received, 4, 16, QLatin1Char('0'))
            .arg(computed, 4, 16, QLatin1Char('0'));
    };
    QString m = resultLine(false);
    bool crcGood = true;

    // A failed CRC with a foreign address byte gets one more try with the current gauge's address
    // in its place. If the CRC then matches, the answer counts as good. If not, bytes[0] and
    // computed keep the substituted values, and the BadCRC record reports that second CRC.
    if (_currentGauge && received != computed && bytes[0] != (_currentGauge->address() & 0xFF)) {
        bytes[0] = static_cast<unsigned char>(_currentGauge->address() & 0xFF);
        computed = HXRFrame::calcCRC(bytes, static_cast<quint8>(n - 2));
        if (received == computed)
            m = resultLine(true);
    }
    if (received != computed) {
        if (gauge)
            gauge->writeErrorRecord(
                now, Gauge::BadCRC,
                QStringLiteral("BadCRC: got %1, expected %2").arg(received).arg(computed));
        m += QStringLiteral(" : BAD CRC");
        _frame._status = HXRFrame::StatusBadCRC;
        _hadError = true;
        crcGood = false;
        DataEvent event;
        event.construct(DataEvent::ErrorCRC, static_cast<qint32>(firstSequence),
                        static_cast<qint32>(_bitSequences[static_cast<size_t>(qMin(43, BitRing - 1))]),
                        QString());
        emitDataEvent(_currentGauge, event);
    }

    // Recorded before the power-on, test mode and plausibility checks, so bad CRCs and answers
    // ignored later are kept in raw form too. Vibration frames are recorded in
    // parseStandardResponse(), once their items hold values.
    if (_standardResponse && gauge && gauge->gaugeSubType() != 2) {
        fillFrame(bytes, n, received, crcGood ? HXRFrame::StatusGood : HXRFrame::StatusBadCRC);
        gauge->writeRawRecord(_frame);
    }

    // Brings the data items in line with the gauge's subtype, as _frame is reused from answer to
    // answer. The item count is the test, so items already in place are not built again.
    if (gauge) {
        const int subType = gauge->gaugeSubType();
        if (subType == 0 && _frame.hasDataItems()) {
            _frame.clearDataItems();
        } else if (subType == 1 && _frame.dataItemCount() != 4) {
            _frame.clearDataItems();
            _frame.addDataItem(floatItem("PRESSURE2", "Pressure", "Pressure 2"));
            _frame.addDataItem(floatItem("TEMP2", "Temperature", "Temperature 2"));
            _frame.addDataItem(floatItem("VX", "Vibration", "Vibration X"));
            _frame.addDataItem(floatItem("VY", "Vibration", "Vibration Y"));
            _frame.setDataItem(QStringLiteral("PRESSURE2"), 2.0f);
            _frame.setDataItem(QStringLiteral("TEMP2"), 3.0f);
            _frame.setDataItem(QStringLiteral("VX"), 0.5f);
            _frame.setDataItem(QStringLiteral("VY"), 0.4f);
        } else if (subType == 2 && _frame.dataItemCount() != 2) {
            logLine(QStringLiteral("QVS_Vibration setting up mnemonics"));
            setUpVibrationItems(_frame);
        }
    }

    const bool infoRead = _manager && _manager->state() == GaugeManager::HXRReadGaugeInfoWaitingForResponse;
    // Answers with a bad CRC reach this count, while those with framing errors have returned
    // earlier. Gauge info reads stay out of it.
    if (gauge && !infoRead)
        gauge->hxrAddPacketCount();
    if (!_manager)
        logLine(QStringLiteral("NO MANAGER!"));

    // The answer was counted just above, so the first one after power-on shows 1 and is dropped,
    // and the second passes. A gauge info answer passes whatever the count. The code below relies
    // on this test for gauge and _manager not being null.
    if (!gauge || !_manager || (gauge->hxrPacketsSincePowerOn() <= 1 && !infoRead)) {
        if (_manager) {
            _manager->ignorePacket();
            logLine(QStringLiteral("manager state: %1").arg(_manager->stateText()));
        }
        m += QStringLiteral(" : IGNORING FIRST PACKET AFTER POWER ON (a)");
        logResult(m);
        _bitCount = 0;
        return;
    }
    // A raw pressure of exactly 0x80000000 in bytes 7 to 10 also marks an answer to skip, whatever
    // the packet count says. Returning here keeps it out of the calibration and the histories.
    if (_standardResponse && gauge->gaugeSubType() != 2 && bytes[2] >= 8 && bytes[7] == 0x80 &&
        bytes[8] == 0 && bytes[9] == 0 && bytes[10] == 0) {
        _manager->ignorePacket();
        m += QStringLiteral(" : IGNORING FIRST PACKET AFTER POWER ON (b)");
        logResult(m);
        _bitCount = 0;
        return;
    }

    if (_standardResponse) {
        parseStandardResponse(bytes, n, received, computed, crcGood, m, firstSequence, lastSequence);
        _bitCount = 0;
        return;
    }

    const bool crcBad = received != computed;
    // The manager's state tells which service command is being answered. A bad CRC is passed along
    // for the handler to judge; an answer in a state not listed is discarded.
    switch (_manager->state()) {
    case GaugeManager::HXRGaugeSearchWaitingForResponse:
        _manager->handleGaugeSearchResponse(bytes, n, crcBad);
        break;
    // Here the swing in current counts, not the answer's bytes. A low end below the idle current
    // is raised to it: with idle 4.0, low 3.8 and high 12.0 the measurement is 8.0, not 8.2.
    case GaugeManager::HXRAutoVoltWaitingForResponse: {
        const double idle = _manager->idleCurrent();
        double low = _manager->adcCountsToCurrentCalibrated(_minCurrent);
        const double high = _manager->adcCountsToCurrentCalibrated(_maxCurrent);
        if (low < idle) {
            logLine(QString::asprintf("min IDLE (%.6f) max %d(%.6f)", idle, _maxCurrent, high));
            low = idle;
        } else {
            logLine(QString::asprintf("min %d(%.6f) max %d(%.6f)", _minCurrent, low, _maxCurrent, high));
        }
        _manager->addHXRCurrentMeasurement(high - low);
        break;
    }
    case GaugeManager::HXRSetNewAddressWaitingForResponse:
        _manager->handleSetNewAddressResponse(bytes, n, crcBad);
        break;
    case GaugeManager::HXRReadGaugeInfoWaitingForResponse:
        _manager->handleHXRGaugeInfoResponse(bytes, n, crcBad);
        break;
    default:
        break;
    }
    _bitCount = 0;
    _state = WaitingForMarker;
}

// Returns true just when this frame itself was handed on; a false result may still have left it
// waiting in the frame history. The gauge and the manager must exist, as parseFrame() has checked.
// Test mode may alter bytes, and m collects the reasons shown in the log.
bool HXRDecoder::parseStandardResponse(unsigned char *bytes, int n, quint16 received, quint16 computed,
                                       bool crcGood, QString &m, quint32 firstSequence, quint32 lastSequence)
{
    Q_UNUSED(computed);
    HXRGauge *gauge = hxrGauge();
    bool altered = false;
    if (_testMode) {
        if (_temperatureFailPercentage > 0) {
            logLine(QStringLiteral("temperatureFailPercentage check"));
            const float r = drawPercentage();
            // A setting of 25 fails on draws from 0.00 to 24.99, about one answer in four.
            if (_temperatureFailPercentage > r) {
                logLine(QString::asprintf("temperatureFailPercentage check: %f < %f - FAILING TEMPERATURE", r,
                                          _temperatureFailPercentage));
                // Clears the upper half of the big-endian raw temperature, so 0x12345678 becomes
                // 0x00005678. The CRC was checked before this, so the frame still counts as good
                // and its status carries the mark.
                bytes[3] = bytes[4] = 0;
                altered = true;
            } else {
                logLine(
                    QString::asprintf("temperatureFailPercentage check: %f >= %f - leaving temperature alone",
                                      r, _temperatureFailPercentage));
            }
        }
        if (_pressureFailPercentage > 0) {
            logLine(QStringLiteral("pressureFailPercentage check"));
            const float r = drawPercentage();
            if (_pressureFailPercentage > r) {
                logLine(QString::asprintf("pressureFailPercentage check: %f < %f - FAILING PRESSURE", r,
                                          _pressureFailPercentage));
                bytes[7] = bytes[8] = 0;
                altered = true;
            } else {
                logLine(QString::asprintf("pressureFailPercentage check: %f >= %f - leaving pressure alone",
                                          r, _pressureFailPercentage));
            }
        }
        if (_packetFailPercentage > 0) {
            const float r = drawPercentage();
            if (_packetFailPercentage > r) {
                logLine(QString::asprintf("packetFailPercentage check: %f < %f - FAILING PACKET", r,
                                          _packetFailPercentage));
                // Leaves before the frame goes into a history, so later statistics don't see this
                // answer.
                return false;
            }
            logLine(QString::asprintf("packetFailPercentage check: %f >= %f - leaving packet alone", r,
                                      _packetFailPercentage));
        }
    }

    fillFrame(bytes, n, received,
              crcGood ? (altered ? HXRFrame::StatusTestAltered : HXRFrame::StatusGood)
                      : HXRFrame::StatusBadCRC);

    const bool vibration = gauge->gaugeSubType() == 2;
    if (vibration) {
        // Signed big-endian thousandths: the cast to qint16 restores the sign, so 0xFF 0x38 is
        // -200 and gives -0.2.
        const float vx = static_cast<qint16>(bytes[3] << 8 | bytes[4]) / 1000.0f;
        const float vy = static_cast<qint16>(bytes[5] << 8 | bytes[6]) / 1000.0f;
        if (_frame.dataItemCount() != 2) {
            logLine(QStringLiteral("QVS_Vibration setting up mnemonics (b)"));
            setUpVibrationItems(_frame);
        }
        logLine(QString::asprintf("VX %0.3f VY %0.3f", static_cast<double>(vx), static_cast<double>(vy)));
        _frame.setDataItem(QStringLiteral("VX"), vx);
        _frame.setDataItem(QStringLiteral("VY"), vy);
        // Written ahead of the CRC test, so bad frames are recorded too, with their status.
        gauge->writeRawVibRecord(_frame);
    }

    // A frame with a bad CRC must not reach the histories, whose statistics judge later frames.
    if (!crcGood) {
        _hadError = true;
        logResult(m);
        return false;
    }
    incrementLastFrameGoodFrames();
    logLine(QStringLiteral("_currentGauge subtype: %1").arg(gauge->gaugeSubType()));
    if (vibration) {
        // A vibration node's frame holds no pressure or temperature for the gauge's histories.
        logResult(m);
        handOn(gauge, _frame, false);
        return true;
    }

    GaugeCoefficients *coefficients = gauge->coeffs();
    // A frame that can't be calibrated is dropped before it touches either history.
    if (!coefficients || !coefficients->calibrate(gauge, &_frame)) {
        logLine(m);
        DataEvent event;
        event.construct(DataEvent::ErrorCalibration, static_cast<qint32>(firstSequence),
                        static_cast<qint32>(lastSequence), QString());
        emitDataEvent(_currentGauge, event);
        return false;
    }
    bool temperatureGood = true;
    const float temperature = HXRCoefficients::calibrateTemperature(_frame._rawTemperature);
    // The new temperature joins the history before the deviation is read, so the deviation covers
    // the reading being judged.
    gauge->addTemperatureToHistory(_frame.time, temperature, 0);
    const float deviation = gauge->temperatureHistoryStandardDeviationSquared();
    logLine(QString::asprintf("good temperature %f with std dev squared %g", static_cast<double>(temperature),
                              static_cast<double>(deviation)));
    const float maximum = gauge->temperatureHistoryStandardDeviationSquaredMax();
    // A maximum of 0 or less turns this check off. A high deviation doesn't drop the frame: the
    // good-frame count is taken back, the frame is marked as corrected and calibrated again, and
    // it goes on to the range check.
    if (maximum > 0 && deviation > maximum) {
        logLine(QString::asprintf("std dev squared too high!  (%g > %g)", static_cast<double>(deviation),
                                  static_cast<double>(maximum)));
        temperatureGood = false;
        decrementLastFrameGoodFrames();
        gauge->debugShowTemperatureHistory();
        const QString text = QStringLiteral("CorrectedTemperature: high STD DEV SQUARED (%1 > %2), using %3 "
                                            "second old temperature reading.")
                                 .arg(static_cast<double>(deviation), 0, 'g')
                                 .arg(static_cast<double>(maximum), 0, 'g')
                                 .arg(_frame.time - gauge->lastValidTemperatureTimestamp());
        gauge->writeErrorRecord(_manager->currentTime(), Gauge::CorrectedTemperature, text);
        DataEvent event;
        event.construct(100, static_cast<qint32>(firstSequence), static_cast<qint32>(lastSequence), text);
        emitDataEvent(_currentGauge, event);
        _frame._status = HXRFrame::StatusCorrectedTemperature;
        coefficients->calibrate(gauge, &_frame);
    }
    // Skipped for a rejected reading, so the age reported in the text above grows while the
    // deviation stays high.
    if (temperatureGood)
        gauge->setLastValidTemperature(_frame.time, 0);

    // The limits themselves are allowed. A NaN fails its comparisons and so counts as out of
    // range, and a raw value of 0x7FFFFFFF is refused whatever it calibrates to.
    const bool inRange = _frame.pressure >= -1000.0f && _frame.temperature >= -100.0f &&
                         _frame.pressure <= 20000.0f && _frame.temperature <= 450.0f &&
                         _frame._rawPressure != 0x7FFFFFFF && _frame._rawTemperature != 0x7FFFFFFF;
    auto delayed = [&](const QString &why) {
        m += why + valuesText(_frame);
        const QString line =
            QStringLiteral("Slot %1 : Adr %2 : DELAYED: %3").arg(gauge->slot()).arg(gauge->address()).arg(m);
        log(kLabel, line);
        log(kStatistics, line);
    };
    if (!inRange) {
        // Logged as DELAYED like the held frames, but this one never enters the frame history and
        // so isn't sent later.
        delayed(QStringLiteral(" : OUT OF RANGE VALUES "));
        return false;
    }
    // Stored unsent before the checks, because framePassesStdDevChecks() takes the newest entry as
    // the frame under test.
    gauge->addFrameHistory(_frame, false);
    // hasEnoughHistory() comes first, as it removes stale entries before the statistics are taken.
    // If the frame passes, the entry before it is settled first, so a held frame goes out ahead of
    // the newer one. If it fails, it stays in the history unsent for a later frame to decide, and
    // the entry two places back is settled now.
    if (gauge->hasEnoughHistory() && gauge->framePassesStdDevChecks(_frame)) {
        handleDelayedFrame(gauge, -1);
    } else {
        _manager->ignorePacket();
        handleDelayedFrame(gauge, -2);
        delayed(gauge->hasEnoughHistory()
                    ? QStringLiteral(" : DELAYING PACKET WITH BAD STATISTICS")
                    : QStringLiteral(" : DELAYING PACKET UNTIL WE HAVE ENOUGH HISTORY"));
        return false;
    }
    logResult(m);
    const QString values =
        QString::asprintf("Slot %d : Adr %d : P=%f, T=%f", gauge->slot(), gauge->address(),
                          static_cast<double>(_frame.pressure), static_cast<double>(_frame.temperature));
    log(kLabel, values);
    log(kStatistics, values);
    handOn(gauge, _frame);
    return true;
}

// Resets pressure and temperature to NoValue because _frame still holds the previous answer. A raw
// word the answer is too short for becomes 0: a 9-byte vibration answer has bytes 3 to 6 but not 7
// to 10. Data items are left alone.
void HXRDecoder::fillFrame(const unsigned char *bytes, int n, quint16 received, quint8 status)
{
    _frame.time = _manager ? _manager->currentTime() : 0;
    _frame.pressure = _frame.temperature = GaugeFrame::NoValue;
    _frame._slaveAddress = bytes[0];
    _frame._functionCode = bytes[1];
    _frame._crc = received;
    _frame._status = status;
    _frame._rawTemperature = n >= 7 ? HXRFrame::readBigEndian32(bytes + 3) : 0;
    _frame._rawPressure = n >= 11 ? HXRFrame::readBigEndian32(bytes + 7) : 0;
}

void HXRDecoder::handOn(HXRGauge *gauge, HXRFrame &frame, bool toHistory)
{
    if (toHistory)
        gauge->addFrameToMnemonicHistory(frame);
    emit decodedFrame(gauge, &frame);
    gauge->saveLastFrame(frame);
    // Found by value, not by position, since dropping a delayed frame may have moved this entry.
    gauge->markFrameHistoryAsSent(frame);
}

// Settles the entry k places from the newest, k = -1 being the one before it. The bad case is
// tested first because a bad frame is also a delayed one. Nothing happens if that entry was
// already sent or the history isn't full.
void HXRDecoder::handleDelayedFrame(HXRGauge *gauge, int k)
{
    if (gauge->delayedFrameIsBad(k)) {
        const HXRFrame frame = gauge->getDelayedFrame(k);
        gauge->removeDelayedFrame(k);
        log(kLabel,
            QString::asprintf("DROPPING DELAYED FRAME THAT FAILED STATISTICAL CHECKS (P:%lf T:%lf)!",
                              static_cast<double>(frame.pressure), static_cast<double>(frame.temperature)));
        log(kStatistics,
            QString::asprintf("DROPPING DELAYED FRAME THAT FAILED STATISTICAL CHECKS  (P:%lf T:%lf)!",
                              static_cast<double>(frame.pressure), static_cast<double>(frame.temperature)));
    } else if (gauge->hasDelayedFrame(k)) {
        HXRFrame copy = gauge->getDelayedFrame(k);
        const QString line =
            QString::asprintf("Sending delayed frame: P:%lf T:%lf", static_cast<double>(copy.pressure),
                              static_cast<double>(copy.temperature));
        log(kLabel, line);
        log(kStatistics, line);
        gauge->addFrameToMnemonicHistory(copy);
        // The pointer is to a local copy, so receivers must take what they need before this
        // function returns.
        emit decodedFrame(gauge, &copy);
        gauge->saveLastFrame(copy);
        // The next frame moves this entry one place back, where the call with k = -2 would
        // otherwise send it again.
        gauge->markDelayedFrameAsSent(k);
    }
}
