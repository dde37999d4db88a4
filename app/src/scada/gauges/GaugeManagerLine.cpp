// The line state machine: supervise the line voltage, select the next gauge that is due,
// send its command, wait for iokeeper's acknowledgement and for the answer, rest, count
// failures and power-cycle the line when a gauge keeps failing.
#include "GaugeManager.h"

#include "CardTypeTable.h"
#include "Gauge.h"
#include "GaugeCommand.h"
#include "GaugeDecoder.h"
#include "LinkCommandTable.h"
#include "LogSink.h"
#include "Message.h"
#include "cards/ExpansionCard.h"
#include "hxr/HXRGauge.h"

#include <memory>

// Entering a state also restarts its clock, so entering the same state again extends the wait. The
// timeout is only stored: some states compare against it, others use a number of their own, and
// there a changed argument has no effect.
void GaugeManager::enter(int state, int timeoutMs)
{
    m_state = state;
    m_stateTimeout = timeoutMs;
    m_stateStart = sliceTicks();
}

void GaugeManager::runSlice()
{
    // Runs from the end so that taking a decoder out does not shift the indexes still to be
    // visited.
    for (int i = m_decoders.size() - 1; i >= 0; --i) {
        if (m_decoders[i]->gaugeCount() < 1) {
            logLine(QStringLiteral("removing unused decoder type %1").arg(m_decoders[i]->decoderType()));
            delete m_decoders.takeAt(i);
        }
    }
    // Compared with the state last logged, so a state lasting many slices gives one line, and a
    // state entered and left within one slice gives none.
    if (m_state != m_lastLoggedState) {
        logLine(QStringLiteral("Slot %1 : GaugeManager::runSlice() state %2").arg(slot()).arg(stateText()));
        m_lastLoggedState = m_state;
    }
    // A search that ended any other way still takes its own gauge off the line.
    if (m_hxrSearchGaugeAdded &&
        (m_state < HXRGaugeSearchStartDelay || m_state > HXRGaugeSearchWaitingForResponse))
        removeSearchGauge();
    // Looked up after the search gauge is gone, so this cannot be the gauge just removed. It may
    // be null, and the states below that use it check for that.
    Gauge *gauge = gaugeAtIndex(m_currentGauge);

    // Line voltage supervision: below the tools' least voltage nothing is polled.
    ExpansionCard *c = card();
    // Supervision also runs without a card object; only a card that is not a gauge driver skips
    // it.
    if (!c || CardType::isGaugeDriver(c->type())) {
        float current = 0, voltage = 0;
        getLineAverage(current, voltage);
        const double volts = adcCountsToVoltageCalibrated(voltage);
        // The limit is that of the gauge whose turn it is, or 12.0 V when there is none. The
        // comparison is strict, so exactly 12.0 V counts as enough.
        const bool low = volts < (gauge ? gauge->minimumVoltage() : 12.0);
        // While the line is off, a gauge's own sequence gets its step and the gauge hears of it.
        const auto offSlice = [this] {
            for (Gauge *g : m_gauges) {
                if (!g->enabled())
                    continue;
                if (g->inCustomCommandSequence())
                    g->commandSequenceRunSlice();
                g->handlePowerOff();
            }
        };
        if (low && m_state == WaitingForPowerRestored) {
            offSlice();
            // With no active gauge there is nothing to wait for, so the state moves on even though
            // the voltage is still low.
            if (allGaugesInactive())
                enter(WaitingForPowerRestoredCommsDelay, hasHXRGauge() ? 5000 : 3000);
            else if (stateElapsed() > 10000) {
                lowVoltageNotification(true);
                // Restarting the clock repeats the notification about every 10 seconds instead of
                // at each slice.
                m_stateStart = sliceTicks();
            }
        } else if (low && m_state == PowerCycleRecoveryWaitOff) {
            // The line was switched off on purpose, so there is no low-voltage notification and no
            // change of state; the recovery's own timer ends this wait.
            offSlice();
        } else if (low && m_state == PowerCycleRecoveryWaitOn) {
        } else if (low && m_lineDataReceived) {
            // Reached from the remaining states, a running poll or service included, once line
            // data has arrived. The power is already gone, so a requested power cycle is dropped.
            // The empty branch for PowerCycleRecoveryWaitOn keeps a line that is still coming up
            // from being taken for a power loss.
            m_powerCycleNeeded = false;
            for (Gauge *g : m_gauges) {
                if (!g->enabled())
                    continue;
                g->notifyPowerIsOff();
                if (g->inCustomCommandSequence())
                    g->commandSequenceRunSlice();
            }
            // With no active gauge the state is left alone, so a service such as a gauge search
            // can go on.
            if (allGaugesInactive()) {
                lowVoltageNotification(false);
            } else {
                lowVoltageNotification(true);
                enter(WaitingForPowerRestored, 0);
            }
        } else if (!low && m_state == WaitingForPowerRestored) {
            enter(WaitingForPowerRestoredCommsDelay, hasHXRGauge() ? 5000 : 3000);
        }
    }

    // The supervision may just have changed the state, and the new state's case then runs in this
    // same slice.
    switch (m_state) {
    case WaitingForPowerRestored:
        for (GaugeDecoder *decoder : m_decoders)
            decoder->notifyPowerOff();
        break;
    case WaitingForPowerRestoredCommsDelay:
        lowVoltageNotification(false);
        // A voltage that drops again during this delay sends active gauges back to
        // WaitingForPowerRestored through the supervision above, and the delay then starts afresh.
        if (stateElapsed() > quint32(m_stateTimeout))
            enter(StartOfPoll, 0);
        break;
    case StartOfPoll:
        startOfPoll();
        break;
    case SelectNextGauge:
        selectNextGauge();
        break;
    case QueryGauge:
        queryGauge(gauge);
        break;
    case QueryGaugeWaitingForCommand: {
        // Both outcomes lead to WaitingForResponse. A missing acknowledgement is recorded against
        // the gauge but does not stall the line, and the gauge still gets its chance to answer.
        const bool timedOut = stateElapsed() > 3000;
        if (timedOut) {
            if (gauge)
                gauge->writeErrorRecord(currentTime(), Gauge::NoResponse,
                                        QStringLiteral("Timeout waiting for command to be sent"));
            logLine(QStringLiteral("Timeout waiting for iokeeper to send the command"));
        } else if (m_commandSentACK) {
            logLine(QStringLiteral("Got commandSentACK in %1 milliseconds").arg(stateElapsed()));
        }
        if (timedOut || m_commandSentACK) {
            // Two clocks run from here, and the first to expire ends the wait. If neither is
            // restarted, that is the 3-second sync clock, well before the 10 seconds of the state.
            enter(WaitingForResponse, 10000);
            m_syncStart = sliceTicks();
            m_syncTimeout = 3000;
        }
        break;
    }
    case WaitingForResponse:
        waitForResponse(gauge);
        break;
    case CustomGaugeSequence:
        customGaugeSequence(gauge);
        break;
    case InterSampleDelay:
        if (stateElapsed() > quint32(m_stateTimeout))
            enter(SelectNextGauge, 0);
        break;
    case PowerCycleRecoveryStart:
        // The gauges hear of the cut before the voltage goes down, disabled ones included.
        for (Gauge *g : m_gauges)
            g->notifyPowerIsOff();
        setLineVoltage(0.0, true);
        enter(PowerCycleRecoveryWaitOff, 5000);
        break;
    case PowerCycleRecoveryWaitOff:
        if (stateElapsed() > 5000) {
            setLineVoltage(configuredVoltage(), false);
            enter(PowerCycleRecoveryWaitOn, 2000);
        }
        break;
    case PowerCycleRecoveryWaitOn:
        // If the line is still low when this wait is over, the supervision treats it as an
        // ordinary power loss from the next slice on.
        if (stateElapsed() > 2000)
            enter(StartOfPoll, 0);
        break;
    default:
        // Service states are handled in runServiceState(). What is left is a state with no case of
        // its own, which waits for the first line data before a pass may start.
        if (runServiceState(gauge))
            break;
        m_powerCycleNeeded = false;
        if (m_lineDataReceived)
            enter(StartOfPoll, 0);
        break;
    }
}

void GaugeManager::startOfPoll()
{
    // A queued service goes before everything else in the pass, even before the check for active
    // gauges, so a search can run on a line without any. The queued connection and addresses are
    // copied only now, so a request made while another service runs does not change the values
    // that service is using.
    if (m_pendingState != NoPendingState) {
        m_hxrConnectionId = m_queued.connectionId;
        m_hxrAddressConnectionId = m_queued.addressConnectionId;
        m_hxrOldAddress = m_queued.oldAddress;
        m_hxrNewAddress = m_queued.newAddress;
        enter(m_pendingState, m_pendingStateTimeout);
        m_pendingState = NoPendingState;
        return;
    }
    if (!m_hxrVoltageLimitSet && hasHXRGauge()) {
        m_hxrVoltageLimitSet = true;
        logLine(QStringLiteral("Setting maximum voltage of ~33V to protect HXR gauges."));
        for (int i = 0; i < 5; ++i)
            writeCardRegister(0x103, 2193);
    }
    // The state stays StartOfPoll, so each slice looks again for a queued service or a gauge that
    // has become active.
    if (allGaugesInactive())
        return;
    // The request is taken over once per pass, so a capture covers whole passes and ends with the
    // pass unless it is asked for again.
    m_captureDebugMode = m_captureDebugRequested;
    m_captureDebugRequested = false;
    // One before the first gauge, because selectNextGauge() increments before it looks.
    m_currentGauge = -1;
    if (m_powerCycleNeeded) {
        m_powerCycleNeeded = false;
        for (Gauge *g : m_gauges) {
            if (!g->polled)
                continue;
            // Only gauges marked as polled, which waitForResponse() does on a timeout, are charged
            // with the cycle. With powerCyclesUntilIgnored() at 3, the third unanswered cycle sets
            // ignoredSince and the gauge is passed over; at 0 a gauge is never ignored this way.
            ++g->unansweredPowerCycles;
            g->failedPolls = 0;
            if (g->powerCyclesUntilIgnored() > 0 &&
                g->unansweredPowerCycles >= g->powerCyclesUntilIgnored()) {
                g->writeErrorRecord(currentTime(), Gauge::GaugeIgnored,
                                    QStringLiteral("Gauge is now ignored"));
                g->ignoredSince = currentTime();
                g->unansweredPowerCycles = 0;
            }
        }
        enter(PowerCycleRecoveryStart, 0);
        return;
    }
    for (Gauge *g : m_gauges) {
        if (g->enabled())
            g->checkForFileRollover();
        // A zero ignoredSince means not ignored. With ignoredSince 1000 and a retry time of 600
        // seconds, the gauge comes back at 1600 with its failure count cleared.
        if (g->ignoredSince != 0 && currentTime() - g->ignoredSince >= g->secondsIgnoredUntilRetry()) {
            g->ignoredSince = 0;
            g->failedPolls = 0;
        }
    }
    enter(SelectNextGauge, 0);
    selectNextGauge();
}

void GaugeManager::selectNextGauge()
{
    if (m_currentGauge < 0)
        logLine(QStringLiteral("SelectNextGauge _currentGauge IS NULL!"));
    else
        logLine(QStringLiteral("SelectNextGauge _currentGauge = %1").arg(m_currentGauge));
    // Handles one index per slice. With three gauges, index 2 gives 3 >= 3 and the pass is over;
    // an empty list ends at once, since -1 + 1 >= 0.
    if (m_currentGauge + 1 >= m_gauges.size()) {
        logLine(QString::asprintf("SelectNextGauge gauge = 0x%p and _currentGauge = %d, gauge count - %d",
                                  static_cast<void *>(gaugeAtIndex(m_currentGauge)), m_currentGauge,
                                  int(m_gauges.size())));
        enter(StartOfPoll, 0);
        return;
    }
    // A gauge with a sequence of its own waiting runs it first; polling then goes on where
    // it stopped (the index last handled; -1 before the first of the pass).
    if (Gauge *custom = gaugeWithCustomCommands(); custom && sliceTicks() - custom->loadedTicks >= 5000) {
        logLine(QStringLiteral("SelectNextGauge custom commands on gauge %1").arg(custom->name()));
        // Saved before the increment below, so no gauge loses its turn: after index 1, a sequence
        // on gauge 4 returns to 1 and the next selection is 2.
        m_resumeGauge = m_currentGauge;
        m_resumeSet = true;
        m_currentGauge = custom->gaugeIndex();
        enter(CustomGaugeSequence, 2000);
        return;
    }
    if (m_currentGauge < 0)
        logLine(QStringLiteral("SelectNextGauge _currentGauge = 0"));
    else
        logLine(QStringLiteral("SelectNextGauge _currentGauge++"));
    ++m_currentGauge;
    // A search that ended any other way still takes its own gauge off the line.
    if (m_hxrSearchGaugeAdded &&
        (m_state < HXRGaugeSearchStartDelay || m_state > HXRGaugeSearchWaitingForResponse))
        removeSearchGauge();
    Gauge *gauge = gaugeAtIndex(m_currentGauge);
    // Removing the search gauge just above can shorten the list. The state is kept, so the next
    // slice begins again at index 0.
    if (!gauge) {
        logLine(QStringLiteral("_currentGauge index %1, no gauge!").arg(m_currentGauge));
        m_currentGauge = -1;
        return;
    }
    logLine(QString::asprintf("Gauge object: 0x%p", static_cast<void *>(gauge)));
    const quint32 now = sliceTicks();
    // The tick differences are unsigned and stay right when the counter wraps: a request at
    // 4294967000 seen at 704 is 1000 ms old. With 10 seconds per sample and a request at 20000,
    // the gauge is due from 30000; below 1 second per sample it is due in every pass.
    const bool due = gauge->enabled() && gauge->ignoredSince == 0 && now - gauge->loadedTicks >= 5000 &&
                     (gauge->secondsPerSample() < 1 ||
                      now - gauge->lastRequestTime >= quint32(gauge->secondsPerSample()) * 1000u);
    if (!due) {
        if (gauge->enabled() && gauge->ignoredSince == 0)
            logLine(QString::asprintf("Gauge %s sample SKIPPED (%u - %u < %u)",
                                      gauge->name().toLocal8Bit().constData(), now, gauge->lastRequestTime,
                                      quint32(qMax(0, gauge->secondsPerSample())) * 1000u));
        logLine(QString::asprintf("skipping gauge : en %d ti %lld tdct %u sps %d,%u",
                                  gauge->enabled() ? 1 : 0, static_cast<long long>(gauge->ignoredSince),
                                  now - gauge->loadedTicks, gauge->secondsPerSample(),
                                  now - gauge->lastRequestTime));
        // The state stays SelectNextGauge, so the next slice tries the next index.
        return;
    }
    for (GaugeDecoder *decoder : m_decoders) {
        if (!isCompatible(gauge, decoder))
            continue;
        Message selected;
        if (selected.construct(MESSAGE_GAUGE_SELECTED, "cs", qint8(slot()), qint16(gauge->address())))
            sendToDesktop(-1, selected);
        // Leftover bytes go before the gauge is set, so the tail of an earlier answer is not
        // counted as this gauge's.
        decoder->clearPartialFrame();
        decoder->setCurrentGauge(gauge);
        decoder->setLastFrameSlotAndAddress(gauge->slot(), gauge->address());
        decoder->setDebugCaptureMode(m_captureDebugMode);
    }
    if (gauge->hasCustomCommandSequence()) {
        // This is the gauge's regular turn, so nothing has to be resumed: customGaugeSequence()
        // goes on to query the same gauge.
        m_resumeSet = false;
        enter(CustomGaugeSequence, 3000);
        return;
    }
    // An HXR gauge's information is read before its first ordinary poll.
    auto *hxr = qobject_cast<HXRGauge *>(gauge);
    if (hxr && !hxr->infoCheckDone()) {
        // A service already queued (a desktop's address change, search or read) goes first:
        // queueing this read would overwrite it. The read waits for the gauge's next selection.
        if (m_pendingState != NoPendingState) {
            logLine(QStringLiteral("Gauge info of address %1 waits for the queued service")
                        .arg(gauge->address()));
            enter(StartOfPoll, 0);
            return;
        }
        initiateHXRGaugeInfo(-1, gauge->address());
        logLine(QStringLiteral("Initiate gauge info"));
        enter(StartOfPoll, 0);
        return;
    }
    enter(QueryGauge, 0);
    queryGauge(gauge);
}

void GaugeManager::customGaugeSequence(Gauge *gauge)
{
    bool running = false;
    if (gauge) {
        running = gauge->commandSequenceRunSlice();
        if (running) {
            // A running sequence keeps restarting the clock and has no time limit here. The stored
            // timeout matters only when the gauge has disappeared.
            m_stateStart = sliceTicks();
            // One last-log second for every line.
            static qint64 lastStillGoingLog = 0;
            if (currentTime() != lastStillGoingLog) {
                lastStillGoingLog = currentTime();
                logLine(QStringLiteral("custom command still going"));
            }
            return;
        }
    } else if (stateElapsed() <= quint32(m_stateTimeout)) {
        return;
    }
    logLine(QStringLiteral("Custom command done! (done %1)").arg(gauge ? 1 : 0));
    // A sequence that interrupted the pass returns to the saved index, while one run on the
    // gauge's own turn is followed by its query. Neither target state reads the 2000, so both act
    // at the next slice.
    if (m_resumeSet) {
        m_resumeSet = false;
        m_currentGauge = m_resumeGauge;
        m_resumeGauge = -1;
        enter(SelectNextGauge, 2000);
    } else {
        enter(QueryGauge, 2000);
    }
}

void GaugeManager::queryGauge(Gauge *gauge)
{
    if (!gauge) {
        logLine(QStringLiteral("QueryGauge -> StartOfPoll (no gauge!)"));
        enter(StartOfPoll, 0);
        return;
    }
    // The card's waveform height for the gauge's family; only gauge driver cards have the
    // registers (a MODBUS master's line has none to set).
    ExpansionCard *lineCard = card();
    if (gauge->typeString() == QLatin1String("hxr"))
        setHXRWaveformHeight();
    else if (lineCard && CardType::isGaugeDriver(lineCard->type()))
        setWaveformHeight(gauge->typeString() == QLatin1String("zenith") ? -34 : -341);
    // The waveform height is set before the command goes out, because the command is sent with it.
    m_framesSinceQuery = 0;
    // The command is owned here and destroyed on return. If the gauge prepares none, nothing is
    // sent, but the request time and the state still advance.
    std::unique_ptr<GaugeCommand> command(gauge->prepareCommand());
    if (command)
        gauge->sendCommand(command.get());
    gauge->lastRequestTime = sliceTicks();
    // Cleared before the wait begins, so an acknowledgement of an earlier command does not count
    // for this one.
    m_commandSentACK = false;
    enter(QueryGaugeWaitingForCommand, 3000);
}

void GaugeManager::waitForResponse(Gauge *gauge)
{
    // Only the timeouts are handled here; while both clocks are within their limits there is
    // nothing to do.
    if (stateElapsed() <= quint32(m_stateTimeout) && syncElapsed() <= quint32(m_syncTimeout))
        return;
    logLine(QStringLiteral("Slot %1 : GaugeManager::runSlice() WaitingForResponse TIMEOUT! (timeout was %2)")
                .arg(slot())
                .arg(m_stateTimeout));
    if (!gauge) {
        logLine(QStringLiteral("GaugeManager response timeout NO GAUGE"));
        enter(SelectNextGauge, 0);
        return;
    }
    bool soft = false;
    if (auto *hxr = qobject_cast<HXRGauge *>(gauge)) {
        hxr->hxrAddTimeout();
        // While fewer than three timeouts have come in a row, an HXR gauge gets no error record
        // and no timeout message. Restarting the clock also lets the marker check below pass when
        // the 10 seconds had run out.
        if (hxr->hxrTimeoutsInRow() < 3) {
            m_stateStart = sliceTicks();
            soft = true;
        }
    }
    bool waitingForMarker = false;
    for (GaugeDecoder *decoder : m_decoders) {
        if (!isCompatible(gauge, decoder))
            continue;
        // A decoder still waiting for its marker keeps its state while the response clock has time
        // left. An ordinary gauge then stays in this state until the 10 seconds are over; a soft
        // HXR timeout moves on without counting a failure.
        if (stateElapsed() <= quint32(m_stateTimeout) &&
            decoder->stateText() == QLatin1String("WaitingForMarker")) {
            waitingForMarker = true;
            break;
        }
        decoder->clearPartialFrame();
        decoder->setCurrentGauge(nullptr);
    }
    if (waitingForMarker) {
        if (soft)
            enter(SelectNextGauge, 0);
        return;
    }
    m_stateStart = m_syncStart = sliceTicks();
    for (GaugeDecoder *decoder : m_decoders) {
        if (isCompatible(gauge, decoder)) {
            decoder->clearPartialFrame();
            decoder->setCurrentGauge(nullptr);
        }
    }
    if (!soft) {
        gauge->writeErrorRecord(currentTime(), Gauge::NoResponse, QStringLiteral("No response from gauge"));
        Message timeout;
        if (timeout.construct(MESSAGE_GAUGE_TIMEOUT, "cs", qint8(slot()), qint16(gauge->address())))
            sendToDesktop(-1, timeout);
    }
    gauge->polled = true;
    // The increment comes first, so a retry count of 3 is reached by the third failure, and soft
    // timeouts that get this far count too. The flag is acted on in startOfPoll(), after the rest
    // of the pass has been polled.
    if (++gauge->failedPolls >= gauge->retryCountBeforePowerCycle() && gauge->powerCycleRecovery())
        m_powerCycleNeeded = true;
    logLine(QStringLiteral("GaugeManager state -> SelectNextGauge"));
    enter(SelectNextGauge, 0);
}
