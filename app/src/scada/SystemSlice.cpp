// The main-loop turn: slice time and frozen second, the two passes of work, the 10-second
// and 60-second duties, the first turn's new-card handling, and the card table by slot.
#include "LinkCommandTable.h"
#include "System.h"

#include "CPUUsageTracker.h"
#include "StorageManager.h"
#include "cards/CardClasses.h"
#include "cards/DriverInterface.h"
#include "link/ConnectionManager.h"
#include "modbus/MODBUSManager.h"
#include "process/ExternalProcessManager.h"

#include "Clock.h"
#include "DebugText.h"
#include "Message.h"

#include <QDebug>

namespace
{

// Runs one turn of the main loop and keeps the time that the turn works with. Each turn fixes its
// tick and clears the frozen second, then serves messages twice: once before the cards run and
// once before the process and MODBUS managers. Slower duties follow when their interval has
// passed, and the first turn ends by giving new gauge driver cards a default gauge. The managers
// must exist before runSlice() is called.
constexpr quint32 TenSecondDutyMs = 10000;
constexpr quint32 SixtySecondDutyMs = 60000;
// Line voltage below which a new card gets the default line settings.
constexpr float MinimumLineVoltage = 10.0f;
constexpr float DefaultLineVoltage = 20.0f;
constexpr float DefaultCurrentLimit = 0.05f;
// The default gauge of a new card.
constexpr int DefaultGaugeAddress = 32;
} // namespace

// Keeps the low 32 bits of the clock's ticks, so the value wraps to zero. Compare two ticks by
// unsigned subtraction, not by which is larger.
quint32 System::getSystemTicks()
{
    const Clock &clock = g_pSystem ? g_pSystem->clock() : Clock::system();
    return quint32(quint64(clock.ticks()) & 0xFFFFFFFFu);
}

quint32 System::getCurrentSliceSystemTicks()
{
    return g_pSystem ? g_pSystem->m_sliceTick : getSystemTicks();
}

// Here -1 means not read yet, and the next currentTime() call reads the clock. Later calls get the
// same second until this is called again, so records made in one turn share one time.
void System::clearCurrentTime()
{
    m_frozenSecond = -1;
}

qint32 System::currentTime()
{
    if (m_frozenSecond == -1)
        m_frozenSecond = qint32(m_clock->now().toSecsSinceEpoch());
    return m_frozenSecond;
}

ExpansionCard *System::cardInSlot(int slot) const
{
    // Slots run from 0 to 20; any other number gives null instead of reading past the table.
    if (slot < 0 || slot > 20)
        return nullptr;
    return m_cardTable[slot];
}

void System::runSlice()
{
    m_sliceTick = getSystemTicks();
    clearCurrentTime();

    // A start of zero means that no earlier turn is known, so the first turn adds no interval.
    if (m_previousSliceStart != 0) {
        // Unsigned subtraction stays right across the wrap: from 4294967290 to 4 it gives 10.
        const quint32 interval = m_sliceTick - m_previousSliceStart;
        if (m_largestInterval < interval)
            m_largestInterval = interval;
        if (m_largestIntervalEver < m_largestInterval)
            m_largestIntervalEver = m_largestInterval;
    }

    if (m_connectionManager && m_connectionManager->quitOnNextSlice()) {
        qDebug("System::runSlice() quit!");
        g_quit = true;
    }

    // First pass.
    m_connectionManager->checkMessages();
    processPubSubMessages();
    m_driverInterface->runSlice();
    checkSlaveTypes();
    for (ExpansionCard *card : m_cards) {
        if (card->isEnabled())
            card->runSlice();
    }

    // Second pass.
    m_connectionManager->checkMessages();
    processPubSubMessages();
    m_processManager->runSlice();
    m_modbusManager->runSlice();
    checkAccessPanelPort();
    if (m_cpuUsageTracker)
        m_cpuUsageTracker->update();

    // The subtraction is cut back to 32 bits so that this also works across the wrap. The duty
    // runs on the first turn after more than 60 seconds, not at exact times.
    if (quint32(m_sliceTick - m_lastSixtySecondDuty) > SixtySecondDutyMs) {
        m_lastSixtySecondDuty = m_sliceTick;
        m_connectionManager->sendComponentSerialData(componentText());
    }

    if (quint32(m_sliceTick - m_lastTenSecondDuty) > TenSecondDutyMs) {
        m_lastTenSecondDuty = m_sliceTick;
        checkSystemClock();
        debug("Max System::RunSlice() delta: %d (%d max ever)", int(m_largestInterval),
              int(m_largestIntervalEver));
        // Cleared after it is reported, so the next figure covers only the next period; the
        // largest ever is kept.
        m_largestInterval = 0;
        takeStatusReadings();
        checkCardInserted();
        saveStatusReadings();
        m_driverInterface->toggleWatchdog();
        if (m_storageManager) {
            m_storageManager->deleteOldFilesIfRequired(true, 0);
            m_storageManager->deleteOldFilesIfRequired(false, 0);
            m_storageManager->startWaitingMove();
        }
        checkMemory();
        checkRTCs();
        expireOldNotifications();
        if (m_optionsChanged)
            saveOptions();
    }

    // Comes after both passes, so the enabled cards have already run once when their new or old
    // state is looked at.
    if (m_firstSlice) {
        m_firstSlice = false;
        for (ExpansionCard *card : m_cards) {
            if (CardType::isGaugeDriver(card->type())) {
                debug("Card 0x%08X in slot %d is %s", card->type(), card->slot(),
                      static_cast<GaugeDriverCard *>(card)->isNewCard() ? "NEW" : "OLD");
            }
        }
        debug("_firstSlice newJob=%s", m_newJob ? "YES" : "NO");
        // A new job marks all gauge drivers as new, even those that reported OLD above, so each
        // gets a default gauge below.
        if (m_newJob) {
            m_newJob = false;
            for (ExpansionCard *card : m_cards) {
                if (CardType::isGaugeDriver(card->type()))
                    static_cast<GaugeDriverCard *>(card)->setNewCard();
            }
        }
        for (ExpansionCard *card : m_cards) {
            if (!CardType::isGaugeDriver(card->type()))
                continue;
            auto *gaugeCard = static_cast<GaugeDriverCard *>(card);
            if (!gaugeCard->isNewCard())
                continue;
            createDefaultGauge(gaugeCard);
            debug("Creating new gauge for the new job.");
            // Cleared after the gauge is requested, so the card no longer counts as new.
            gaugeCard->clearNewCard();
        }
    }

    m_previousSliceStart = m_sliceTick;
}

void System::createDefaultGauge(GaugeDriverCard *card)
{
    // A card at 8 V is set to 20 V with a limit of 0.05, while one at 12 V keeps both its
    // settings.
    if (card->voltage() < MinimumLineVoltage) {
        card->setVoltage(DefaultLineVoltage, false);
        card->setCurrentLimit(DefaultCurrentLimit, false);
    }
    // Both places marked %1 take the address 32, so the lines read HXR, __HXR__32, 32 and K210.
    const QByteArray file = QStringLiteral("HXR\n__HXR__%1\n%1\nK210\n").arg(DefaultGaugeAddress).toUtf8();
    Message command;
    if (!command.construct(MESSAGE_SET_GAUGE_COEFFICIENTS, "csSB", card->slot(), DefaultGaugeAddress,
                           "__HXR__.abcdef", file))
        return;
    // The gauge is set up through the ordinary command path: the finished bytes are made into a
    // second message and processed with no connection behind it.
    Message copy;
    if (copy.construct(command.buffer(), command.length()))
        m_connectionManager->processMessage(nullptr, copy);
}

// Adds one entry, each led by a bar, per enabled card of the two gauge driver types. A GaugeDriver
// card with ID 7 in slot 3 and FPGA version 2 gives |GIC1_7:SLT3:v2.
QString System::componentText() const
{
    QString text;
    bool integratedBoard = false;
    for (ExpansionCard *card : m_cards) {
        if (!card->isEnabled())
            continue;
        if (card->type() == CardType::GaugeDriver) {
            const auto *gaugeCard = static_cast<const GaugeDriverCard *>(card);
            const QString name =
                QStringLiteral("GIC1_%1:SLT%2").arg(gaugeCard->flashConfig().cardID()).arg(card->slot());
            text += QStringLiteral("|%1:v%2").arg(name).arg(gaugeCard->fpgaVersion());
        } else if (card->type() == CardType::GaugeDriverVKD) {
            text += QStringLiteral("|BREVANT LITE");
            integratedBoard = true;
        }
    }
    // The access panel is listed only when no enabled GaugeDriverVKD card was found.
    if (!integratedBoard)
        text += QStringLiteral("|AP %1:%2").arg(m_status.accessPanelSeries).arg(m_status.accessPanelID);
    return text;
}
