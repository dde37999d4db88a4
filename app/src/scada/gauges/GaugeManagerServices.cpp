// The HXR line services, run by the line state machine in place of a polling pass: the
// gauge search over the addresses 32 to 48, the auto-voltage measurement, the information
// read before a gauge's first poll, and the address change; and the card's waveform heights.
#include "GaugeManager.h"

#include "Gauge.h"
#include "GaugeDecoder.h"
#include "Message.h"
#include "System.h"
#include "cards/DriverInterface.h"
#include "hxr/HXRCommand.h"
#include "hxr/HXRDecoder.h"
#include "hxr/HXRGauge.h"

#include "LinkCommandTable.h"
#include "UnitPaths.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

#include <memory>

namespace
{

// Data bytes for function code 3. The probe is answered with 7 bytes and the information read with
// 29, which matches the 70 and 290 answer bits passed to sendSpecial() at ten bits per byte.
const unsigned char probeData[4] = {0x00, 0x00, 0x00, 0x01};
const unsigned char infoData[4] = {0x00, 0x00, 0x00, 0x0C};

bool isHXR(const Gauge *gauge)
{
    // A null gauge is simply not an HXR gauge, so callers need no check of their own.
    return gauge && gauge->typeString() == QLatin1String("hxr");
}

QString hexBytes(const unsigned char *bytes, int count)
{
    // Each byte becomes two hex digits and a space: 3 and 12 give "03 0c ". A count of zero gives
    // an empty text.
    QString text;
    for (int i = 0; i < count; ++i)
        text += QStringLiteral("%1 ").arg(bytes[i], 2, 16, QLatin1Char('0'));
    return text;
}

} // namespace

// ---- Entry points ------------------------------------------------------------------------

bool GaugeManager::initiateHXRGaugeSearch(int connectionId)
{
    // The entry points only queue: startOfPoll() starts the service when the line next gets there.
    // There is a single place in the queue, so a later request replaces one that has not started.
    m_queued.connectionId = connectionId;
    m_hxrSearchAddress = 32;
    m_pendingState = HXRGaugeSearchStartDelay;
    m_pendingStateTimeout = 1000;
    m_hxrNotificationId = -1;
    serviceNotification(QStringLiteral("HXR Gauge Search"), QStringLiteral("Starting HXR gauge search..."),
                        5);
    return true;
}

bool GaugeManager::initiateHXRGaugeInfo(int connectionId, int address)
{
    // A connection of -1 marks the line's own read before a first poll; replies for this service
    // go out only to a connection of 0 or more. The address to read travels in newAddress, the
    // field the address change uses as well.
    m_queued.connectionId = connectionId;
    m_queued.newAddress = address;
    m_queued.addressConnectionId = -1;
    m_pendingState = HXRReadGaugeInfoStartDelay;
    m_pendingStateTimeout = 1000;
    m_hxrNotificationId = -1;
    serviceNotification(QStringLiteral("Reading HXR Gauge Info"),
                        QStringLiteral("Reading HXR gauge info (address %1)...").arg(address), 5);
    return true;
}

bool GaugeManager::initiateHXRAutoVolt(bool notify)
{
    m_hxrSearchAddress = 32;
    m_pendingState = HXRAutoVoltStartDelay;
    m_pendingStateTimeout = 1000;
    // hxrAutoVoltEvaluate() passes false to repeat a run. The retry count must then survive, or a
    // line with too little current would be measured again without end.
    if (notify) {
        m_hxrAutoVoltRetries = 0;
        m_hxrNotificationId = -1;
        serviceNotification(QStringLiteral("HXR Auto Volt"),
                            QStringLiteral("Starting HXR auto-voltage process..."), 60);
    }
    return true;
}

bool GaugeManager::hxrWriteNewAddress(int connectionId, int oldAddress, int newAddress)
{
    // Addresses 1 to 249 are accepted, so 0 and 250 are refused, and a gauge must exist at the old
    // address. On false nothing has been queued.
    if (newAddress < 1 || newAddress > 249 || !gaugeAtAddress(oldAddress))
        return false;
    m_queued.addressConnectionId = connectionId;
    m_queued.oldAddress = oldAddress;
    m_queued.newAddress = newAddress;
    m_pendingState = HXRSetNewAddressStartDelay;
    m_pendingStateTimeout = 1000;
    return true;
}

// ---- Waveform heights ----------------------------------------------------------------------

void GaugeManager::setWaveformHeight(int height)
{
    // The member holds the value last read back from the card, so a height already in place costs
    // no register access.
    if (m_waveformHeight == height)
        return;
    for (int attempt = 0; attempt < 10; ++attempt) {
        writeCardRegister(0x305, static_cast<quint32>(height));
        if (g_pSystem && g_pSystem->driverInterface())
            g_pSystem->driverInterface()->delay(1);
        // Stores what the card reports, not what was asked for. If ten attempts fail, the mismatch
        // remains and the next call tries again. A negative height survives the casts: -341 is
        // written as 4294966955 and becomes -341 again when all 32 bits are read back.
        m_waveformHeight = static_cast<int>(readCardRegister(0x305));
        if (m_waveformHeight == height)
            break;
    }
}

void GaugeManager::setHXRWaveformHeight()
{
    // HXR gauges need both registers: the first height at 0 and the second at 341. Each has its
    // own remembered value, so either can be skipped or retried alone.
    setWaveformHeight(0);
    if (m_waveformHeight2 == 341)
        return;
    for (int attempt = 0; attempt < 10; ++attempt) {
        writeCardRegister(0x306, 341);
        if (g_pSystem && g_pSystem->driverInterface())
            g_pSystem->driverInterface()->delay(1);
        m_waveformHeight2 = static_cast<int>(readCardRegister(0x306));
        if (m_waveformHeight2 == 341)
            break;
    }
}

// ---- States ------------------------------------------------------------------------------

void GaugeManager::endService(int timeoutMs)
{
    // Every service ends at the start of a pass, where a service queued in the meantime is picked
    // up before polling resumes.
    enter(StartOfPoll, timeoutMs);
}

bool GaugeManager::sendSpecial(Gauge *gauge, quint8 functionCode, const unsigned char data[4], int answerBits)
{
    // The gauge's ordinary command is turned into a special one. Without a command, or with one of
    // another type, the cast gives null and nothing is sent; the callers do not look at the
    // result, and the state they have entered runs into its timeout.
    std::unique_ptr<GaugeCommand> command(gauge->prepareCommand());
    auto *hxr = dynamic_cast<HXRCommand *>(command.get());
    if (!hxr)
        return false;
    hxr->setupSpecialCommand(functionCode, data, 4);
    // A fresh command may be retried once; a retry may not be retried again.
    if (m_retryPending)
        m_retryPending = false;
    else
        m_serviceRetried = false;
    gauge->sendCommand(hxr);
    m_commandSentACK = false;
    // The decoder has to know the length of this answer, because it differs from that of an
    // ordinary poll. The caller must already have set the decoder's current gauge.
    if (auto *decoder = qobject_cast<HXRDecoder *>(decoderForGauge(gauge)))
        decoder->setNonStandardResponse(answerBits);
    return true;
}

bool GaugeManager::runServiceState(Gauge *gauge)
{
    // True means the state belongs to a service, even if it is only waiting; false lets runSlice()
    // treat it as its start-up case. The gauge passed in is not used, since each service looks up
    // its own.
    Q_UNUSED(gauge);
    switch (m_state) {
    case HXRGaugeSearchStartDelay: {
        if (stateElapsed() <= quint32(m_stateTimeout))
            return true;
        Gauge *search = nullptr;
        // The first HXR gauge on the line, enabled or not, is borrowed to send the probes. Only a
        // line without one gets a temporary gauge.
        for (Gauge *g : m_gauges) {
            if (isHXR(g)) {
                search = g;
                break;
            }
        }
        m_hxrSearchGaugeAdded = false;
        if (!search) {
            auto *made = constructGaugeFromTypeString(QStringLiteral("hxr"));
            if (!made) {
                endService();
                return true;
            }
            // The parent is set before create() and addGauge(). If either fails the object is
            // deleted here, and the flag below stays false, so nothing is left to remove.
            made->setParent(this);
            if (!made->create(QString(), slot(), m_hxrSearchAddress, true, QStringLiteral("HXRSearch"),
                              QString(), QString(), QString()) ||
                !addGauge(made, true)) {
                delete made;
                endService();
                return true;
            }
            search = made;
            // From here on, runSlice() and selectNextGauge() remove the gauge as soon as the state
            // lies outside the search states, for example after a power loss. The check compares
            // state values, so the search states must stay next to each other in the enumeration.
            m_hxrSearchGaugeAdded = true;
            m_hxrSearchGauge = made;
        }
        // The address states find the search gauge again through this index, which must therefore
        // not change during the search.
        m_currentGauge = search->gaugeIndex();
        m_hxrFoundAddresses.clear();
        enter(HXRGaugeSearchSelectNextAddress, 1000);
        return true;
    }
    case HXRGaugeSearchSelectNextAddress: {
        setHXRWaveformHeight();
        auto *search = qobject_cast<HXRGauge *>(gaugeAtIndex(m_currentGauge));
        if (!search) {
            endService();
            return true;
        }
        // The gauge carries the probed address only while the command is built and sent. Its own
        // address is put back at once, so a borrowed gauge is not left under a foreign one.
        const int kept = search->address();
        search->setAddress(slot(), m_hxrSearchAddress);
        enter(HXRGaugeSearchWaitingForResponse, 1000);
        if (GaugeDecoder *decoder = decoderForGauge(search))
            decoder->setCurrentGauge(search);
        sendSpecial(search, 3, probeData, 70);
        search->setAddress(slot(), kept);
        serviceNotification(QStringLiteral("HXR Gauge Search"),
                            QStringLiteral("Looking for HXR gauge at address %1...").arg(m_hxrSearchAddress),
                            5);
        // The clock starts again after the send, so the time spent on registers and notification
        // does not shorten the wait for the answer.
        m_stateStart = sliceTicks();
        // Advanced before the answer arrives: while waiting, the probed address is one less than
        // this counter. handleGaugeSearchResponse() and retryServiceCommand() both subtract that
        // one.
        ++m_hxrSearchAddress;
        return true;
    }
    case HXRGaugeSearchWaitingForResponse:
        // Silence for a second means no gauge at that address. The probe of 48 leaves the counter
        // at 49, which ends the search after 17 addresses.
        if (stateElapsed() > 1000) {
            if (m_hxrSearchAddress <= 48)
                enter(HXRGaugeSearchSelectNextAddress, 1000);
            else
                hxrSearchOver();
        }
        return true;
    case HXRAutoVoltStartDelay:
        if (stateElapsed() > quint32(m_stateTimeout)) {
            // Start values outside any real current, so the first measurement replaces both. If
            // none arrives, their mean is 0 and hxrAutoVoltEvaluate() finds the current too low.
            m_hxrCurrentMin = 1000000.0f;
            m_hxrCurrentMax = -1000000.0f;
            enter(HXRAutoVoltSelectNextGauge, m_stateTimeout);
        }
        return true;
    case HXRAutoVoltSelectNextGauge: {
        // The gauge with the highest address from the start address up to 48.
        Gauge *selected = nullptr;
        for (int a = m_hxrSearchAddress; a <= 48; ++a) {
            for (Gauge *g : m_gauges) {
                if (g->enabled() && isHXR(g) && g->address() == a) {
                    selected = g;
                    break;
                }
            }
        }
        GaugeDecoder *decoder = selected ? decoderForGauge(selected) : nullptr;
        // No enabled HXR gauge with a decoder is left in the range, so the measurements collected
        // so far are evaluated.
        if (!decoder) {
            hxrAutoVoltEvaluate();
            return true;
        }
        setHXRWaveformHeight();
        decoder->setCurrentGauge(selected);
        enter(HXRAutoVoltWaitingForResponse, 3000);
        sendSpecial(selected, 3, probeData, 70);
        m_stateStart = sliceTicks();
        // Moving the start address up with each request is what brings the series to an end.
        ++m_hxrSearchAddress;
        return true;
    }
    case HXRAutoVoltWaitingForResponse:
        // A gauge that does not answer adds no measurement, and the run goes on without it. An
        // answer does not wait for this: addHXRCurrentMeasurement() changes the state itself.
        if (stateElapsed() > 3000) {
            logLine(QStringLiteral("HXR autovolt waiting for response TIMEOUT"));
            enter(HXRAutoVoltSelectNextGauge, 3000);
        }
        return true;
    case HXRSetNewAddressStartDelay:
        if (stateElapsed() > quint32(m_stateTimeout)) {
            enter(HXRSetNewAddressSend, m_stateTimeout);
            serviceNotification(QStringLiteral("Setting HXR Address"),
                                QStringLiteral("Setting HXR address to %1...").arg(m_hxrNewAddress), 15);
        }
        return true;
    case HXRSetNewAddressSend: {
        setHXRWaveformHeight();
        auto *target = qobject_cast<HXRGauge *>(gaugeAtAddress(m_hxrOldAddress));
        GaugeDecoder *decoder = target ? decoderForGauge(target) : nullptr;
        Message reply;
        // Built before the checks so that the failure path below can send it at once; it carries
        // the old address, by which the desktop asked for the change.
        reply.construct(MESSAGE_HXR_CHANGE_ADDRESS, "csc", qint8(slot()), qint16(m_hxrOldAddress), 0);
        if (!decoder) {
            sendToDesktop(m_hxrAddressConnectionId, reply);
            endService();
            return true;
        }
        decoder->setCurrentGauge(target);
        enter(HXRSetNewAddressChangeDelay, 3000);
        logLine(QStringLiteral("*** HXR SENDING ADDRESS CHANGE FROM %1 to %2!!!")
                    .arg(m_hxrOldAddress)
                    .arg(m_hxrNewAddress));
        // The new address is the third data byte: address 40 is sent as 00 04 28 00.
        const unsigned char change[4] = {0x00, 0x04, static_cast<unsigned char>(m_hxrNewAddress & 0xFF),
                                         0x00};
        sendSpecial(target, 5, change, 80);
        // The object takes the new address right after the send, without waiting for an answer.
        // The next two states look the gauge up by it and the probe must be addressed to it; if
        // that probe meets silence, the old address is put back.
        target->setAddress(target->slot(), m_hxrNewAddress);
        serviceNotification(QStringLiteral("Setting HXR Address"),
                            QStringLiteral("Setting HXR gauge address from %1 to %2")
                                .arg(m_hxrOldAddress)
                                .arg(m_hxrNewAddress),
                            20);
        m_stateStart = sliceTicks();
        return true;
    }
    case HXRSetNewAddressChangeDelay: {
        // The gauge gets three seconds to change over before it is probed under the new address.
        if (stateElapsed() <= 3000)
            return true;
        setHXRWaveformHeight();
        auto *target = qobject_cast<HXRGauge *>(gaugeAtAddress(m_hxrNewAddress));
        GaugeDecoder *decoder = target ? decoderForGauge(target) : nullptr;
        // The gauge can have been removed during the delay, so it is looked up again instead of
        // being kept as a pointer.
        if (!decoder) {
            Message reply;
            if (reply.construct(MESSAGE_HXR_CHANGE_ADDRESS, "csc", qint8(slot()), qint16(m_hxrOldAddress), 0))
                sendToDesktop(m_hxrAddressConnectionId, reply);
            serviceNotification(QStringLiteral("Setting HXR Address"),
                                QStringLiteral("Internal error during gauge address change!"), 5);
            endService();
            return true;
        }
        decoder->setCurrentGauge(target);
        enter(HXRSetNewAddressWaitingForResponse, 3000);
        sendSpecial(target, 3, probeData, 70);
        serviceNotification(QStringLiteral("Setting HXR Address"),
                            QStringLiteral("Checking if gauge responds to the new address..."), 5);
        return true;
    }
    case HXRSetNewAddressWaitingForResponse:
        if (stateElapsed() > 3000) {
            Message reply;
            if (reply.construct(MESSAGE_HXR_CHANGE_ADDRESS, "csc", qint8(slot()), qint16(m_hxrOldAddress), 0))
                sendToDesktop(m_hxrAddressConnectionId, reply);
            // Without an answer the change counts as failed, and polling continues under the old
            // address.
            if (auto *target = qobject_cast<HXRGauge *>(gaugeAtAddress(m_hxrNewAddress)))
                target->setAddress(target->slot(), m_hxrOldAddress);
            serviceNotification(QStringLiteral("Setting HXR Address"),
                                QStringLiteral("No response attempting to set HXR gauge address!"), 5);
            endService(1000);
        }
        return true;
    case HXRReadGaugeInfoStartDelay: {
        if (stateElapsed() <= quint32(m_stateTimeout))
            return true;
        setHXRWaveformHeight();
        auto *target = qobject_cast<HXRGauge *>(gaugeAtAddress(m_hxrNewAddress));
        GaugeDecoder *decoder = target ? decoderForGauge(target) : nullptr;
        if (!decoder) {
            Message reply;
            // Only a read requested by a desktop gets a reply; the line's own read has connection
            // -1.
            if (m_hxrConnectionId >= 0 &&
                reply.construct(MESSAGE_HXR_READ_GAUGE_INFO, "cs", qint8(slot()), qint16(m_hxrNewAddress)))
                sendToDesktop(m_hxrConnectionId, reply);
            serviceNotification(QStringLiteral("Reading HXR Gauge Info"),
                                QStringLiteral("Internal error during gauge info read!"), 5);
            endService();
            return true;
        }
        decoder->setCurrentGauge(target);
        enter(HXRReadGaugeInfoWaitingForResponse, 3000);
        sendSpecial(target, 3, infoData, 290);
        serviceNotification(QStringLiteral("Reading HXR Gauge Info"),
                            QStringLiteral("Reading HXR gauge info (address %1)...").arg(m_hxrNewAddress),
                            15);
        return true;
    }
    case HXRReadGaugeInfoWaitingForResponse:
        if (stateElapsed() > 3000) {
            Message reply;
            if (m_hxrConnectionId >= 0 &&
                reply.construct(MESSAGE_HXR_READ_GAUGE_INFO, "cs", qint8(slot()), qint16(m_hxrNewAddress)))
                sendToDesktop(m_hxrConnectionId, reply);
            serviceNotification(QStringLiteral("Reading HXR Gauge Info"),
                                QStringLiteral("No response attempting to read HXR gauge info!"), 5);
            // The line's own read goes on to the next gauge, because the current index still
            // points at the silent one. A new pass would select that gauge first again, queue the
            // read again and keep the gauges behind it from being polled. The check stays open, so
            // the read is repeated in a later pass.
            enter(m_hxrConnectionId < 0 ? SelectNextGauge : StartOfPoll, 1000);
        }
        return true;
    default:
        return false;
    }
}

GaugeManager::AutoVoltResult GaugeManager::hxrAutoVoltTarget(float minCurrent, float maxCurrent,
                                                             float idleVoltage)
{
    // Pure arithmetic on the arguments: amperes and volts in, each intermediate value returned so
    // that hxrAutoVoltEvaluate() can log it.
    const float d = -0.0005f, R = 868.0f, k = 0.02f, base = 18.0f, safetyBase = 26.0f, fixup = 0.35f,
                ceiling = 25.0f;
    AutoVoltResult r{};
    r.commCurrent = (minCurrent + maxCurrent) / 2.0f;
    // The offset d is negative, so both lines widen the measured range by 0.5 mA: 10 mA gives 9.5
    // mA x 868 = 8.246 V as the minimum and 10.5 mA x 868 = 9.114 V as the maximum.
    r.minHeadVoltage = (minCurrent + d) * R;
    r.maxHeadVoltage = (maxCurrent - d) * R;
    r.minLineVoltageDrop = idleVoltage - r.minHeadVoltage;
    r.maxLineVoltageDrop = idleVoltage - r.maxHeadVoltage;
    // Subtracting the negative offset adds 0.5 mA, so a measured current of zero does not divide
    // by zero. At 10 mA and 20 V idle, the drops of 11.754 V and 10.886 V over 10.5 mA give about
    // 1119 and 1037 ohms.
    r.minLineResistance = r.minLineVoltageDrop / (minCurrent - d);
    r.maxLineResistance = r.maxLineVoltageDrop / (maxCurrent - d);
    r.minTargetLineVoltageDrop = r.minLineResistance * k;
    r.maxTargetLineVoltageDrop = r.maxLineResistance * k;
    r.minTargetSurfaceVoltage = base + r.minTargetLineVoltageDrop;
    r.maxTargetSurfaceVoltage = base + r.maxTargetLineVoltageDrop;
    r.minSafetyCheckLineVoltageDrop = r.minLineResistance * k;
    r.minSafetyCheckSurfaceVoltage = safetyBase + r.minSafetyCheckLineVoltageDrop;
    // The lower of the two candidates wins. In the same example these are 26 + 22.39 = 48.39 V and
    // 18 + 20.74 = 38.74 V, so 38.74 V is taken.
    r.selectedBeforeFixup = r.minSafetyCheckSurfaceVoltage < r.maxTargetSurfaceVoltage
                                ? r.minSafetyCheckSurfaceVoltage
                                : r.maxTargetSurfaceVoltage;
    // Only the part above 18 V is scaled: 38.74 V becomes 18 + 20.74 x 0.35, about 25.26 V, and is
    // then limited to 25 V. With 15 mA at 20 V idle the choice is 26.45 V, which becomes about
    // 20.96 V and needs no limit.
    r.adjusted = (r.selectedBeforeFixup - base) * fixup + base;
    r.limited = r.adjusted > ceiling;
    r.selected = r.limited ? ceiling : r.adjusted;
    return r;
}

void GaugeManager::addHXRCurrentMeasurement(double amperes)
{
    // A current reported in any other state, such as one from an ordinary poll or after the
    // timeout, must not enter the extremes.
    if (m_state != HXRAutoVoltWaitingForResponse)
        return;
    logLine(QString::asprintf("AddHXRCurrentMeasurement(%.6f)", amperes));
    const float current = static_cast<float>(amperes);
    // Two separate tests, not an else: the first measurement of a run has to set both the minimum
    // and the maximum.
    if (current < m_hxrCurrentMin)
        m_hxrCurrentMin = current;
    if (current > m_hxrCurrentMax)
        m_hxrCurrentMax = current;
    // The next selection runs at the next slice.
    enter(HXRAutoVoltSelectNextGauge, 3000);
}

void GaugeManager::hxrAutoVoltEvaluate()
{
    const float idle = static_cast<float>(m_idleVoltage);
    const AutoVoltResult r = hxrAutoVoltTarget(m_hxrCurrentMin, m_hxrCurrentMax, idle);
    logLine(QString::asprintf("minHeadVoltage %.6f maxHeadVoltage %.6f", double(r.minHeadVoltage),
                              double(r.maxHeadVoltage)));
    logLine(QString::asprintf("idleVoltage %.6f minLineVoltageDrop %.6f maxLineVoltageDrop %.6f",
                              double(idle), double(r.minLineVoltageDrop), double(r.maxLineVoltageDrop)));
    logLine(QString::asprintf("minLineResistance %.6f maxLineResistance %.6f", double(r.minLineResistance),
                              double(r.maxLineResistance)));
    logLine(QString::asprintf("minTargetLineVoltageDrop %.6f maxTargetLineVoltageDrop %.6f",
                              double(r.minTargetLineVoltageDrop), double(r.maxTargetLineVoltageDrop)));
    logLine(QString::asprintf("minTargetSurfaceVoltage %.6f maxTargetSurfaceVoltage %.6f",
                              double(r.minTargetSurfaceVoltage), double(r.maxTargetSurfaceVoltage)));
    logLine(QString::asprintf("minSafetyCheckLineVoltageDrop %.6f minSafetyCheckSurfaceVoltage %.6f",
                              double(r.minSafetyCheckLineVoltageDrop),
                              double(r.minSafetyCheckSurfaceVoltage)));
    logLine(QString::asprintf("selectedTargetVoltage %.6f", double(r.selectedBeforeFixup)));
    logLine(QString::asprintf("selectedTargetVoltage ADJUSTED TO %.6f using fixupFactor %.6f",
                              double(r.adjusted), 0.35));
    if (r.limited)
        logLine(QString::asprintf("selectedTargetVoltage LIMITED TO %.6f", double(r.selected)));
    // The mean of the extremes must reach 8.5 mA: 9 mA and 12 mA give 10.5 mA and pass, while a
    // run without any measurement gives 0 and fails. The result is only reported here; the line
    // voltage is not changed.
    if (double(r.commCurrent) >= 0.0085) {
        Message result;
        if (result.construct(MESSAGE_HXR_AUTO_VOLTAGE_RESULT, "cfff", qint8(slot()), r.commCurrent, idle,
                             r.selected))
            sendToDesktop(-1, result);
        serviceNotification(QStringLiteral("HXR Auto Volt"),
                            QStringLiteral("HXR auto-voltage result %1V (%2mA comm current)")
                                .arg(double(r.selected), 0, 'f', 1)
                                .arg(double(m_hxrCurrentMax) * 1000.0, 0, 'f', 1),
                            10);
        endService();
        return;
    }
    // Up to five repeats follow the first run, six runs in all. initiateHXRAutoVolt(false) keeps
    // the count, and endService() leads to startOfPoll(), which takes up the queued run.
    if (m_hxrAutoVoltRetries < 5) {
        ++m_hxrAutoVoltRetries;
        logLine(QString::asprintf("commCurrent TOO LOW (%.6f mA)", double(r.commCurrent) * 1000.0));
        // A fresh run through the start of a pass: new extremes, one run at a time.
        initiateHXRAutoVolt(false);
        endService();
        return;
    }
    // After the last repeat there is only this notification; no result message is sent.
    serviceNotification(
        QStringLiteral("HXR Auto Volt"),
        QStringLiteral("HXR auto-voltage process FAILED. Please raise voltage and try again."), 10);
    endService();
}

void GaugeManager::hxrSearchOver()
{
    // Worked out first, because endService() changes both the state and its clock. It only decides
    // how long the list of found gauges is shown.
    const bool afterTimeout = m_state == HXRGaugeSearchWaitingForResponse && stateElapsed() > 1000;
    if (m_hxrFoundAddresses.isEmpty())
        serviceNotification(QStringLiteral("HXR Gauge Search"),
                            QStringLiteral("Gauge search complete, no gauges found."), 5);
    else
        serviceNotification(
            QStringLiteral("HXR Gauge Search"),
            QStringLiteral("Gauge search complete. Found gauges at %1.").arg(m_hxrFoundAddresses),
            afterTimeout ? 10 : 5);
    endService();
    // Removed here directly, which also clears the flag, so the checks in runSlice() and
    // selectNextGauge() find nothing more to do.
    removeSearchGauge();
}

void GaugeManager::removeSearchGauge()
{
    // May be called at any time and more than once: without a temporary gauge it does nothing, so
    // a borrowed gauge is never removed.
    if (!m_hxrSearchGaugeAdded)
        return;
    m_hxrSearchGaugeAdded = false;
    Gauge *search = m_hxrSearchGauge;
    m_hxrSearchGauge = nullptr;
    // The list is searched by pointer value only, so a gauge that has already left the line by
    // another path is not touched.
    if (!search || !m_gauges.contains(search))
        return;
    // The folder is asked for while the gauge is still there; after removeGauge() the pointer is
    // not used again.
    const QString folder = search->configFileDirectory();
    removeGauge(search);
    QDir(UnitPaths::machinePath(folder)).removeRecursively();
}

bool GaugeManager::retryServiceCommand()
{
    // Called when an answer was dropped. After one repeat the command is not sent again: true only
    // says that a service is waiting, and its timeout then decides.
    if (m_serviceRetried)
        return m_state == HXRGaugeSearchWaitingForResponse || m_state == HXRSetNewAddressWaitingForResponse ||
               m_state == HXRReadGaugeInfoWaitingForResponse || m_state == HXRAutoVoltWaitingForResponse;
    switch (m_state) {
    case HXRAutoVoltWaitingForResponse:
        // The counter is already one ahead, so it steps back to ask again with the same start
        // address.
        --m_hxrSearchAddress;
        enter(HXRAutoVoltSelectNextGauge, 3000);
        break;
    case HXRGaugeSearchWaitingForResponse:
        // Steps back to the same address: while 35 is being probed the counter stands at 36, and
        // the repeat needs 35.
        --m_hxrSearchAddress;
        enter(HXRGaugeSearchSelectNextAddress, 1000);
        break;
    case HXRSetNewAddressWaitingForResponse:
        enter(HXRSetNewAddressChangeDelay, 3000);
        // Only the probe is repeated, not the address change itself. Setting the start 3001 ms
        // back makes the three-second delay count as over, so the probe goes out at the next
        // slice.
        m_stateStart = sliceTicks() - 3001;
        break;
    case HXRReadGaugeInfoWaitingForResponse:
        // Back to the state that sends the read, with its start delay cut from 1000 ms to 0.
        enter(HXRReadGaugeInfoStartDelay, 0);
        break;
    default:
        return false;
    }
    logLine(QStringLiteral("answer dropped during %1: the command goes out once more").arg(stateText()));
    // The two flags work with sendSpecial(): the repeat uses up m_retryPending and leaves
    // m_serviceRetried set, so a second drop is not repeated, while the next fresh command clears
    // it again.
    m_serviceRetried = true;
    m_retryPending = true;
    return true;
}

// ---- Answers -------------------------------------------------------------------------------

void GaugeManager::handleGaugeSearchResponse(const unsigned char *bytes, int count, bool crcBad)
{
    // An answer that arrives after the state has moved on is ignored.
    if (m_state != HXRGaugeSearchWaitingForResponse)
        return;
    const int probed = m_hxrSearchAddress - 1;
    // The length is tested first, so bytes[0] is read only when there are seven of them. A damaged
    // answer, or one from another address, does not count as a gauge found, and the search simply
    // goes on.
    if (count == 7 && bytes[0] == probed && !crcBad && gaugeAtIndex(m_currentGauge)) {
        Message found;
        if (m_hxrConnectionId >= 0 &&
            found.construct(MESSAGE_HXR_GAUGE_FOUND, "cs", qint8(slot()), qint16(probed)))
            sendToDesktop(m_hxrConnectionId, found);
        if (!m_hxrFoundAddresses.isEmpty())
            m_hxrFoundAddresses += QStringLiteral(", ");
        m_hxrFoundAddresses += QString::number(probed);
        logLine(
            QStringLiteral("HXR Gauge search found a gauge on slot %1 address %2").arg(slot()).arg(probed));
    }
    // An answer moves the search on at once instead of waiting out the second; the end condition
    // is the same as for the timeout.
    if (m_hxrSearchAddress <= 48)
        enter(HXRGaugeSearchSelectNextAddress, 1000);
    else
        hxrSearchOver();
}

void GaugeManager::handleSetNewAddressResponse(const unsigned char *bytes, int count, bool crcBad)
{
    if (m_state != HXRSetNewAddressWaitingForResponse)
        return;
    Message reply;
    reply.construct(MESSAGE_HXR_CHANGE_ADDRESS, "csc", qint8(slot()), qint16(m_hxrOldAddress), 0);
    // Found under the new address, because the object was switched when the change was sent.
    Gauge *old = gaugeAtAddress(m_hxrNewAddress);
    // Unlike silence, a damaged answer shows that something responded, so the object keeps the new
    // address instead of going back to the old one.
    if (!(count == 7 && bytes[0] == (m_hxrNewAddress & 0xFF) && !crcBad && old)) {
        sendToDesktop(m_hxrAddressConnectionId, reply);
        serviceNotification(
            QStringLiteral("Setting HXR Address"),
            QStringLiteral("Failed to read response from setting HXR gauge address!  Assuming it worked..."),
            10);
        endService();
        return;
    }
    // The decoder lets go of the old gauge before that gauge is removed further down.
    if (GaugeDecoder *decoder = decoderForGauge(old))
        decoder->setCurrentGauge(nullptr);
    // The old gauge already answers to the new address; its settings folder is the old one's.
    old->setAddress(m_hxrOldAddress);
    // The folder depends on the address, which is why the old one is put back for this one call.
    const QString oldFolder = old->configFileDirectory();
    old->setAddress(m_hxrNewAddress);
    // The new gauge takes every setting of the old one before the old one goes.
    logLine(QStringLiteral("Constructing new gauge..."));
    Gauge *made = constructGaugeFromTypeString(old->typeString());
    if (made) {
        // Settings are carried over one by one, so a setting added to the gauge class needs a line
        // here too, or it is lost when the address changes.
        made->setParent(this);
        made->setGaugeIndex(old->gaugeIndex());
        made->setSecondsPerSample(old->secondsPerSample());
        made->setSecondsPerLogWrite(old->secondsPerLogWrite());
        made->setRetryCountBeforePowerCycle(old->retryCountBeforePowerCycle());
        made->setPowerCyclesUntilIgnored(old->powerCyclesUntilIgnored());
        made->setSecondsIgnoredUntilRetry(old->secondsIgnoredUntilRetry());
        made->setPowerCycleRecovery(old->powerCycleRecovery());
        made->setTemperatureHistoryStandardDeviationSquaredMax(
            old->temperatureHistoryStandardDeviationSquaredMax());
        auto *oldHXR = qobject_cast<HXRGauge *>(old);
        auto *newHXR = qobject_cast<HXRGauge *>(made);
        if (oldHXR && newHXR) {
            newHXR->setGaugeSubType(oldHXR->gaugeSubType());
            // Carried over so that the information is not read again for what is still the same
            // gauge.
            newHXR->setInfoCheckDone(oldHXR->infoCheckDone());
        }
        if (!made->coeffFile().isEmpty() || !old->coeffFile().isEmpty()) {
            // The coefficient file sits in the old gauge's folder; the new folder gets a copy.
            const QString from = UnitPaths::machinePath(oldFolder + QLatin1Char('/') + old->coeffFile());
            // The address comes first because the folder name follows from it. The folder is then
            // made, since QFile::copy() creates no directories, and all this happens before the
            // old folder is deleted below.
            made->setAddress(m_hxrNewAddress);
            QDir().mkpath(UnitPaths::machinePath(made->configFileDirectory()));
            QFile::copy(from, UnitPaths::machinePath(made->configFileDirectory() + QLatin1Char('/') +
                                                     old->coeffFile()));
        }
    }
    if (!made || !made->create(QString(), slot(), m_hxrNewAddress, old->enabled(), old->name(),
                               old->serialNumber(), old->desc(), old->coeffFile())) {
        // The old gauge is still on the line and its folder untouched, since both are removed only
        // after the new one has been created. Deleting a null pointer is harmless here.
        delete made;
        sendToDesktop(m_hxrAddressConnectionId, reply);
        logLine(QStringLiteral("Construction of new gauge failed!"));
        endService();
        return;
    }
    if (!made->coeffFile().isEmpty())
        made->load(QString()); // reads the coefficients from its own folder
    logLine(QStringLiteral("Removing gauge..."));
    // The old settings folder is for the old address; the gauge lives on under the new one.
    removeGauge(old);
    QDir(UnitPaths::machinePath(oldFolder)).removeRecursively();
    logLine(QStringLiteral("Adding new gauge..."));
    addGauge(made, true);
    // Asked for only after the new gauge has been added to the line.
    if (GaugeDecoder *decoder = decoderForGauge(made)) {
        logLine(QStringLiteral("Setting current gauge..."));
        decoder->setCurrentGauge(made);
    }
    sendGaugeListForCard(-1);
    sendToDesktop(m_hxrAddressConnectionId, reply);
    serviceNotification(QStringLiteral("Setting HXR Address"),
                        QStringLiteral("Setting the HXR gauge address was successful!"), 5);
    m_currentGauge = 0;
    endService();
}

void GaugeManager::handleHXRGaugeInfoResponse(const unsigned char *bytes, int count, bool crcBad)
{
    if (m_state != HXRReadGaugeInfoWaitingForResponse)
        return;
    Gauge *target = gaugeAtAddress(m_hxrNewAddress);
    // The length check comes first and guards each byte read below: the last field ends at byte 26
    // of 29.
    const bool good = count == 29 && bytes[0] == (m_hxrNewAddress & 0xFF) && !crcBad && target;
    if (!good) {
        Message reply;
        if (m_hxrConnectionId >= 0 &&
            reply.construct(MESSAGE_HXR_READ_GAUGE_INFO, "cs", qint8(slot()), qint16(m_hxrNewAddress)))
            sendToDesktop(m_hxrConnectionId, reply);
        logLine(QStringLiteral("failed bytes[0] %1 addr %2, badCRC %3, gauge %4")
                    .arg(count > 0 ? bytes[0] : -1)
                    .arg(m_hxrNewAddress)
                    .arg(crcBad ? 1 : 0)
                    .arg(reinterpret_cast<quintptr>(target), 0, 16));
        logLine(QStringLiteral("response: [%1]").arg(hexBytes(bytes, count)));
        serviceNotification(QStringLiteral("Getting HXR Gauge Info"),
                            QStringLiteral("Failed to read response from reading HXR gauge info!"), 10);
        endService();
        return;
    }
    logLine(QStringLiteral("response: [%1]").arg(hexBytes(bytes, count)));
    // Fields by offset: type at 3, revision at 4, serial number from 5 to 12, then from 17 a
    // 16-bit and two 32-bit numbers, high byte first.
    const int gaugeType = bytes[3], revision = bytes[4];
    QByteArray serialBytes(reinterpret_cast<const char *>(bytes + 5), 8);
    // A serial number shorter than eight characters ends at the first zero byte; one that fills
    // all eight has no terminator and is kept whole.
    const int nul = serialBytes.indexOf('\0');
    if (nul >= 0)
        serialBytes.truncate(nul);
    const QString serial = QString::fromLocal8Bit(serialBytes);
    // Sent in tenths: the bytes 00 7D are 125 and give 12.5.
    const float sr = float(qFromBigEndian<quint16>(bytes + 17)) / 10.0f;
    const float rt = float(qFromBigEndian<quint32>(bytes + 19)) / 10.0f;
    const quint32 ns = qFromBigEndian<quint32>(bytes + 23);
    logLine(QString::asprintf("HXR INFO RECEIVED gaugeType: %d gaugeRev: %d serial %s sr %.1f rt %.1f ns %u",
                              gaugeType, revision, serialBytes.constData(), double(sr), double(rt), ns));
    // Stays true when the gauge already has a name of its own, since there is nothing to save
    // then.
    bool renamed = true;
    if (target->name().startsWith(QLatin1String("__HXR__"))) {
        const QString placeholder = target->name();
        target->setName(serial);
        // The system configuration is saved only if the gauge's own file was, and desktops hear of
        // the new name only once both are stored.
        renamed = target->save(QString()) && saveSystemConfiguration();
        if (renamed) {
            Message info, extended;
            if (target->buildGaugeInfo(info, extended)) {
                sendToDesktop(-1, info);
                sendToDesktop(-1, extended);
            }
        } else {
            // The gauge keeps the name its settings file holds.
            logLine(QStringLiteral("the name %1 could not be saved, the gauge stays %2")
                        .arg(serial, placeholder));
            target->setName(placeholder);
            // Saved again because the first save may have succeeded before the system
            // configuration failed, leaving the new name in the gauge's file.
            target->save(QString());
        }
    }
    if (auto *hxr = qobject_cast<HXRGauge *>(target)) {
        // Set even if the new name could not be saved: the information itself was read, and an
        // open check would make selectNextGauge() queue the read again instead of polling the
        // gauge.
        hxr->setInfoCheckDone(true);
        if (gaugeType == 3 && serial.contains(QLatin1Char('V'))) {
            logLine(QStringLiteral("DETECTED VIBRATION SENSOR NODE"));
            hxr->setGaugeSubType(2);
        }
    }
    // The refusal has the short form without the data fields, the same one that is sent when the
    // read itself fails.
    if (!renamed) {
        Message refused;
        if (m_hxrConnectionId >= 0 &&
            refused.construct(MESSAGE_HXR_READ_GAUGE_INFO, "cs", qint8(slot()), qint16(m_hxrNewAddress)))
            sendToDesktop(m_hxrConnectionId, refused);
        serviceNotification(
            QStringLiteral("Getting HXR Gauge Info"),
            QStringLiteral("The HXR gauge info was read, but the gauge's new name could not be saved!"), 10);
        m_currentGauge = 0;
        endService();
        return;
    }
    Message reply;
    if (m_hxrConnectionId >= 0 &&
        reply.construct(MESSAGE_HXR_READ_GAUGE_INFO, "csccSffi", qint8(slot()), qint16(m_hxrNewAddress),
                        qint8(gaugeType), qint8(revision), serialBytes, sr, rt, qint32(ns)))
        sendToDesktop(m_hxrConnectionId, reply);
    serviceNotification(QStringLiteral("Getting HXR Gauge Info"),
                        QStringLiteral("T:%1 R:%2 SN:%3 SR:%4 RT:%5 NS:%6")
                            .arg(gaugeType)
                            .arg(revision)
                            .arg(serial)
                            .arg(double(sr), 0, 'f', 1)
                            .arg(double(rt), 0, 'f', 1)
                            .arg(ns),
                        20);
    m_currentGauge = 0;
    endService();
}
