// A line's gauges and decoders, its averages, decoded frames, and what it asks of the unit.
#include "GaugeManager.h"
#include "GenericGaugeDecoder.h"

#include "Clock.h"
#include "HXRDecoder.h"
#include "HXRGauge.h"
#include "LogSink.h"
#include "Message.h"
#include "MnemonicManager.h"
#include "System.h"
#include "cards/CardClasses.h"
#include "cards/CardTypes.h"
#include "cards/DriverInterface.h"

#include <algorithm>

GaugeManager::GaugeManager(QObject *parent) : QObject(parent), m_log(&LogSink::discard())
{
    m_stateStart = m_syncStart = sliceTicks();
}

GaugeManager::~GaugeManager()
{
    qDeleteAll(m_decoders);
    m_decoders.clear();
}

void GaugeManager::logLine(const QString &text) const
{
    m_log->log(QStringLiteral("GaugeManager"), text);
}

bool GaugeManager::isCompatible(const Gauge *gauge, const GaugeDecoder *decoder) const
{
    return gauge->preferredDecoderType() != 0 && gauge->preferredDecoderType() == decoder->decoderType();
}

GaugeDecoder *GaugeManager::constructDecoder(int type)
{
    if (type == GenericGaugeDecoder::DecoderType) {
        auto *generic = new GenericGaugeDecoder(this, m_log);
        generic->initialize();
        return generic;
    }
    if (type != HXRDecoder::DecoderType)
        return nullptr;
    auto *decoder = new HXRDecoder(this, m_log);
    decoder->setTestFailPercentages(m_testTemperature, m_testPressure, m_testPacket);
    decoder->setTestMode(m_testMode);
    static const int registers[][2] = {{0x232, 5}, {0x22A, 9}, {0x22C, 0}, {0x233, 0}};
    for (const auto &r : registers)
        writeCardRegister(r[0], static_cast<quint32>(r[1]));
    decoder->initialize();
    return decoder;
}

void GaugeManager::setTestFailPercentages(float temperature, float pressure, float packet, bool testMode)
{
    m_testTemperature = temperature;
    m_testPressure = pressure;
    m_testPacket = packet;
    m_testMode = testMode;
    for (GaugeDecoder *decoder : m_decoders) {
        if (auto *hxr = qobject_cast<HXRDecoder *>(decoder)) {
            hxr->setTestFailPercentages(temperature, pressure, packet);
            hxr->setTestMode(testMode);
        }
    }
}

bool GaugeManager::addGauge(Gauge *gauge)
{
    if (m_gauges.contains(gauge))
        return true;
    if (gauge->gaugeIndex() < 0)
        gauge->setGaugeIndex(m_gauges.size());
    logLine(QStringLiteral("addGauge() type \"%1\" address %2").arg(gauge->typeString()).arg(gauge->address()));
    bool taken = false;
    for (GaugeDecoder *decoder : m_decoders) {
        if (isCompatible(gauge, decoder)) {
            decoder->addGauge(gauge);
            taken = true;
        }
    }
    if (!taken && gauge->preferredDecoderType() != 0) {
        GaugeDecoder *decoder = constructDecoder(gauge->preferredDecoderType());
        if (!decoder) {
            logLine(QStringLiteral("Failed to construct decoder for gauge!"));
            return false;
        }
        connect(decoder, &GaugeDecoder::decodedFrame, this, &GaugeManager::frameDecoded);
        connect(decoder, &GaugeDecoder::dataEvent, this, &GaugeManager::dataEvent);
        connect(decoder, &GaugeDecoder::syncFound, this, &GaugeManager::handleSyncFound);
        connect(decoder, &GaugeDecoder::markerFound, this, &GaugeManager::handleMarkerFound);
        decoder->addGauge(gauge);
        m_decoders.append(decoder);
    }
    gauge->setParent(this);
    gauge->loadedTicks = sliceTicks();
    if (auto *hxr = qobject_cast<HXRGauge *>(gauge))
        hxr->setTimeSource([this] { return currentTime(); });
    m_gauges.append(gauge);
    return true;
}

void GaugeManager::removeGauge(Gauge *gauge)
{
    if (!m_gauges.contains(gauge))
        return;
    for (GaugeDecoder *decoder : m_decoders) {
        if (decoder->hasGauge(gauge)) {
            if (gauge->gaugeIndex() == m_currentGauge) {
                --m_currentGauge;
                m_state = SelectNextGauge;
            }
            decoder->removeGauge(gauge);
            break;
        }
    }
    m_gauges.removeAll(gauge);
    delete gauge;
    if (m_currentGauge >= m_gauges.size())
        m_currentGauge = m_gauges.size() - 1;
}

Gauge *GaugeManager::gaugeAtIndex(int index) const
{
    for (Gauge *gauge : m_gauges) {
        if (gauge->gaugeIndex() == index)
            return gauge;
    }
    return nullptr;
}

Gauge *GaugeManager::gaugeAtAddress(int address) const
{
    for (Gauge *gauge : m_gauges) {
        if (gauge->address() == address)
            return gauge;
    }
    logLine(QStringLiteral("gaugeAtAddress(%1) NO GAUGE FOUND").arg(address));
    return nullptr;
}

void GaugeManager::renumberGauges()
{
    std::stable_sort(m_gauges.begin(), m_gauges.end(),
                     [](const Gauge *a, const Gauge *b) { return a->gaugeIndex() < b->gaugeIndex(); });
    for (int i = 0; i < m_gauges.size(); ++i)
        m_gauges[i]->setGaugeIndex(i);
}

bool GaugeManager::hasHXRGauge() const
{
    for (const Gauge *gauge : m_gauges) {
        if (gauge->typeString() == QLatin1String("hxr"))
            return true;
    }
    return false;
}

bool GaugeManager::allGaugesInactive() const
{
    for (const Gauge *gauge : m_gauges) {
        if (gauge->enabled())
            return false;
    }
    return true;
}

GaugeDecoder *GaugeManager::decoderForGauge(const Gauge *gauge) const
{
    for (GaugeDecoder *decoder : m_decoders) {
        if (isCompatible(gauge, decoder))
            return decoder;
    }
    return nullptr;
}

bool GaugeManager::addData(quint32 *samples, int count, quint32 firstSequence)
{
    m_lineDataReceived = true;
    for (GaugeDecoder *decoder : m_decoders)
        decoder->addData(samples, count, firstSequence);
    for (int i = 0; i < count; ++i) {
        const quint32 w = samples[i];
        if ((w >> 16) >= 0xFFFE)
            continue;
        const quint32 v = w & 0xFFFF, c = w >> 16;
        m_shortVoltageSum += v;
        m_shortCurrentSum += c;
        if (++m_shortCount >= m_shortAverageSamples) {
            m_shortVoltageTotal = static_cast<float>(m_shortVoltageSum);
            m_shortCurrentTotal = static_cast<float>(m_shortCurrentSum);
            m_shortTotalCount = m_shortCount;
            m_shortVoltageSum = m_shortCurrentSum = 0;
            m_shortCount = 0;
        }
        m_longCurrentSum += c;
        m_longVoltageSum += v;
        if (++m_longCount >= m_longSamplesPerEntry) {
            m_longCurrentAverages[static_cast<size_t>(m_longAverageIndex)] = static_cast<int>(m_longCurrentSum);
            m_longVoltageAverages[static_cast<size_t>(m_longAverageIndex)] = static_cast<int>(m_longVoltageSum);
            m_longAverageIndex = (m_longAverageIndex + 1) % LongAverageEntries;
            m_longCurrentSum = m_longVoltageSum = 0;
            m_longCount = 0;
        }
    }
    return true;
}

bool GaugeManager::addDataTR(const quint32 *samples, int count)
{
    m_lineDataReceived = true;
    for (GaugeDecoder *decoder : m_decoders)
        decoder->addDataTR(samples, count);
    return true;
}

void GaugeManager::handleLatestSequence(qint32 sequence)
{
    for (GaugeDecoder *decoder : m_decoders)
        decoder->handleLatestSequence(static_cast<quint32>(sequence));
}

void GaugeManager::getLineAverage(float &current, float &voltage) const
{
    current = m_shortCurrentTotal / static_cast<float>(m_shortTotalCount);
    voltage = m_shortVoltageTotal / static_cast<float>(m_shortTotalCount);
}

float GaugeManager::getLongRawCurrentAverageForDelay(int delayMs) const
{
    int index = (m_longAverageIndex + LongAverageEntries - 1) % LongAverageEntries;
    for (; delayMs > 10; delayMs -= 10)
        index = (index + LongAverageEntries - 1) % LongAverageEntries;
    return static_cast<float>(m_longCurrentAverages[static_cast<size_t>(index)]) / m_longSamplesPerEntry;
}

float GaugeManager::getLongRawVoltageAverageForDelay(int delayMs) const
{
    int index = (m_longAverageIndex + LongAverageEntries - 1) % LongAverageEntries;
    for (; delayMs > 10; delayMs -= 10)
        index = (index + LongAverageEntries - 1) % LongAverageEntries;
    return static_cast<float>(m_longVoltageAverages[static_cast<size_t>(index)]) / m_longSamplesPerEntry;
}

void GaugeManager::setTRTypeCard()
{
    m_shortAverageSamples = 500;
    m_longSamplesPerEntry = 5;
}

void GaugeManager::sentCommand(int count)
{
    const quint32 now = sliceTicks();
    if (!m_idleLevelsMeasured || now - m_lastIdleLevelsTicks > 500) {
        m_idleLevelsMeasured = true;
        m_lastIdleLevelsTicks = now;
        const float v = getLongRawVoltageAverageForDelay(20);
        const float c = getLongRawCurrentAverageForDelay(20);
        m_idleVoltage = adcCountsToVoltageCalibrated(v);
        m_idleCurrent = adcCountsToCurrentCalibrated(c);
        m_idleVoltageRaw = static_cast<quint16>(v);
        m_idleCurrentRaw = static_cast<quint16>(c);
        logLine(QString::asprintf("idle values: v:%f(%f counts) cc:%f(%f counts)", m_idleVoltage, static_cast<double>(v),
                                  m_idleCurrent, static_cast<double>(c)));
    }
    for (GaugeDecoder *decoder : m_decoders)
        decoder->sentCommand(count);
}

void GaugeManager::ignorePacket()
{
    ++m_ignoredPackets;
    enter(InterSampleDelay, 100);
}

void GaugeManager::handleSyncFound()
{
    m_syncStart = sliceTicks();
}

void GaugeManager::handleMarkerFound()
{
    m_stateStart = m_syncStart = sliceTicks();
}

void GaugeManager::frameDecoded(Gauge *gauge, GaugeFrame *frame)
{
    if (!m_gauges.contains(gauge)) {
        logLine(QStringLiteral("frameDecoded() GAUGE %1 NOT FOUND!").arg(reinterpret_cast<quintptr>(gauge), 0, 16));
        return;
    }
    auto *hxr = qobject_cast<HXRGauge *>(gauge);
    if (hxr)
        hxr->hxrClearTimeouts();
    const quint32 now = sliceTicks();
    if (gauge->secondsPerLogWrite() < 1 || now - gauge->lastLogWriteTicks >= quint32(gauge->secondsPerLogWrite()) * 1000u) {
        gauge->lastLogWriteTicks = now;
        gauge->writeCalcRecord(*frame);
    }
    gauge->failedPolls = 0;
    gauge->unansweredPowerCycles = 0;
    gauge->polled = true;
    if (++m_framesSinceQuery > 1 || hxr)
        enter(InterSampleDelay, hxr && !transitionModeCard() ? 610 : 100);
    writeCardRegister(0x320, 1);
    const QString n = QString::number(gauge->gaugeIndex() + gaugeIndexOffset() + 1);
    setMnemonic(QStringLiteral("G%1name").arg(n), gauge->name(), 20);
    setMnemonic(QStringLiteral("G%1sn").arg(n), gauge->serialNumber(), 20);
    setMnemonic(QStringLiteral("G%1P").arg(n), frame->pressure);
    setMnemonic(QStringLiteral("G%1T").arg(n), frame->temperature);
    setMnemonic(QStringLiteral("G%1time").arg(n), static_cast<int>(static_cast<quint32>(frame->time)));
    setMnemonic(QStringLiteral("G%1err").arg(n),
                gauge->errorCount(Gauge::NoResponse) + gauge->errorCount(Gauge::FramingError) +
                    gauge->errorCount(Gauge::BadCRC) + gauge->errorCount(Gauge::QualityError));
    if (hxr) {
        for (int i = 0; i < frame->dataItemCount(); ++i) {
            const Mnemonic *item = frame->dataItem(i).mnemonic();
            if (item->name() == QLatin1String("VX") || item->name() == QLatin1String("VY"))
                setMnemonic(QStringLiteral("G%1%2").arg(n, item->name()), item->floatValue());
        }
    }
}

ExpansionCard *GaugeManager::card() const
{
    return qobject_cast<ExpansionCard *>(parent());
}

int GaugeManager::slot() const
{
    ExpansionCard *c = card();
    return c ? c->slot() : -1;
}

Clock &GaugeManager::clock() const
{
    if (m_clock)
        return *m_clock;
    return g_pSystem ? g_pSystem->clock() : Clock::system();
}

qint64 GaugeManager::currentTime() const
{
    return clock().now().toSecsSinceEpoch();
}

quint32 GaugeManager::sliceTicks() const
{
    return static_cast<quint32>(clock().ticks());
}

double GaugeManager::adcCountsToVoltageCalibrated(float counts) const
{
    return std::max(0.0, 2.0 * counts * 3.52 / 4095.0 * 17.15508885298869);
}

double GaugeManager::adcCountsToCurrentCalibrated(float counts) const
{
    return std::max(0.0, 2.0 * counts * 3.52 / 4095.0 / 50.0 * 10.0);
}

QString GaugeManager::stateText() const
{
    switch (m_state) {
    case Initializing:
        return QStringLiteral("Initializing");
    case WaitingForPowerRestored:
        return QStringLiteral("WaitingForPowerRestored");
    case WaitingForPowerRestoredCommsDelay:
        return QStringLiteral("WaitingForPowerRestoredCommsDelay");
    case StartOfPoll:
        return QStringLiteral("StartOfPoll");
    case SelectNextGauge:
        return QStringLiteral("SelectNextGauge");
    case QueryGauge:
        return QStringLiteral("QueryGauge");
    case QueryGaugeWaitingForCommand:
        return QStringLiteral("QueryGaugeWaitingForCommand");
    case WaitingForResponse:
        return QStringLiteral("WaitingForResponse");
    case InterSampleDelay:
        return QStringLiteral("InterSampleDelay");
    case PowerCycleRecoveryStart:
        return QStringLiteral("PowerCycleRecoveryStart");
    case PowerCycleRecoveryWaitOff:
        return QStringLiteral("PowerCycleRecoveryWaitOff");
    case PowerCycleRecoveryWaitOn:
        return QStringLiteral("PowerCycleRecoveryWaitOn");
    case HXRGaugeSearchWaitingForResponse:
        return QStringLiteral("HXRGaugeSearchWaitingForResponse");
    case HXRAutoVoltWaitingForResponse:
        return QStringLiteral("HXRAutoVoltWaitingForResponse");
    case HXRSetNewAddressWaitingForResponse:
        return QStringLiteral("HXRSetNewAddressWaitingForResponse");
    case HXRReadGaugeInfoWaitingForResponse:
        return QStringLiteral("HXRReadGaugeInfoWaitingForResponse");
    default:
        return QStringLiteral("?(%1)").arg(m_state);
    }
}

void GaugeManager::handleGaugeSearchResponse(const unsigned char *, int, bool) {}
void GaugeManager::handleSetNewAddressResponse(const unsigned char *, int, bool) {}
void GaugeManager::handleHXRGaugeInfoResponse(const unsigned char *, int, bool) {}

bool GaugeManager::writeCardRegister(int reg, quint32 value)
{
    if (!g_pSystem || !g_pSystem->driverInterface() || slot() < 0)
        return false;
    return g_pSystem->driverInterface()->writeRegister(slot(), static_cast<quint16>(reg), 1, &value) > 0;
}

quint32 GaugeManager::readCardRegister(int reg)
{
    if (!g_pSystem || !g_pSystem->driverInterface() || slot() < 0)
        return 0;
    return g_pSystem->driverInterface()->readRegisterSimple(slot(), static_cast<quint16>(reg));
}

void GaugeManager::transmitCommand(const QVector<qint32> &samples, int triggerRegister, qint32 triggerValue)
{
    if (!g_pSystem)
        return;
    const qint32 values[] = {triggerValue};
    Message message;
    if (message.construct(102, "cAsA", qint8(slot()), Message::Int32Array{samples.constData(), int(samples.size())},
                          qint16(triggerRegister), Message::Int32Array{values, 1}))
        g_pSystem->sendTokenMessage(QStringLiteral("GaugeCommand.sent"), message);
}

void GaugeManager::setLineVoltage(double volts, bool temporary)
{
    if (auto *driver = qobject_cast<GaugeDriverCard *>(card()))
        driver->setVoltage(static_cast<float>(volts), temporary);
}

double GaugeManager::configuredVoltage() const
{
    if (auto *driver = qobject_cast<GaugeDriverCard *>(card()))
        return driver->voltage();
    return 0;
}

void GaugeManager::setMnemonic(const QString &name, float value)
{
    if (g_pSystem && g_pSystem->mnemonicManager())
        g_pSystem->mnemonicManager()->setMnemonicValue(name, value);
}

void GaugeManager::setMnemonic(const QString &name, int value)
{
    if (g_pSystem && g_pSystem->mnemonicManager())
        g_pSystem->mnemonicManager()->setMnemonicValue(name, value);
}

void GaugeManager::setMnemonic(const QString &name, const QString &text, int width)
{
    if (g_pSystem && g_pSystem->mnemonicManager())
        g_pSystem->mnemonicManager()->setMnemonicValue(name, text, width);
}

int GaugeManager::gaugeIndexOffset() const
{
    return g_pSystem ? g_pSystem->getGaugeIndexOffsetForSlot(slot()) : 0;
}

int GaugeManager::lineNumber() const
{
    return (g_pSystem ? g_pSystem->getGaugeLineOffsetForSlot(slot(), -1) : 0) + 1;
}

void GaugeManager::lowVoltageNotification(bool show)
{
    if (!g_pSystem)
        return;
    if (show) {
        g_pSystem->updateNotification(0, m_lowVoltageNotificationId, static_cast<quint32>(currentTime()),
                                      QStringLiteral("Line Voltage Too Low"),
                                      QStringLiteral("Line %1 voltage is too low to communicate to tools").arg(lineNumber()),
                                      0, 0, 0, 30, true);
    } else if (m_lowVoltageNotificationId >= 0) {
        g_pSystem->deleteNotification(0, m_lowVoltageNotificationId);
        m_lowVoltageNotificationId = -1;
    }
}
