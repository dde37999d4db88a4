// A line's gauges and decoders, its averages, decoded frames, and what it asks of the unit.
#include "GaugeManager.h"
#include "generic/GenericGaugeDecoder.h"

#include "CardTypeTable.h"
#include "Clock.h"
#include "IOKeeperProtocol.h"
#include "LinkCommandTable.h"
#include "LogSink.h"
#include "Message.h"
#include "MnemonicManager.h"
#include "StorageManager.h"
#include "System.h"
#include "UnitPaths.h"
#include "cards/DriverInterface.h"
#include "cards/GaugeDriverCard.h"
#include "hxr/HXRDecoder.h"
#include "hxr/HXRGauge.h"
#include "link/ConnectionManager.h"
#include "zenith/ZenithDecoder.h"
#include "zenith/ZenithGauge.h"

#include <QFile>
#include <QXmlStreamReader>

#include <unistd.h>

#include <algorithm>

GaugeManager::GaugeManager(QObject *parent) : QObject(parent), m_log(&LogSink::discard())
{
    m_stateStart = m_syncStart = sliceTicks();
}

// The decoders go first because they hold pointers to the gauges. The gauges are children of this
// object, and QObject deletes them afterwards.
GaugeManager::~GaugeManager()
{
    qDeleteAll(m_decoders);
    m_decoders.clear();
}

// Returns an empty string when the file cannot be opened or has no gauge-type element, and load()
// then fails to construct a gauge. If the element occurs more than once, the last one counts.
QString GaugeManager::detectGaugeTypeFromConfigFile(const QString &path) const
{
    QFile file(UnitPaths::machinePath(path));
    if (!file.open(QIODevice::ReadOnly)) {
        logLine(QStringLiteral("Failed to load gauge config file \"%1\".").arg(path));
        return QString();
    }
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    logLine(QStringLiteral("Gauge dir: \"%1\"").arg(slash < 0 ? path : path.left(slash)));
    QXmlStreamReader reader(&file);
    QString type;
    while (reader.readNextStartElement()) {
        logLine(QStringLiteral("gauge file element %1").arg(reader.name().toString()));
        if (reader.name() == QLatin1String("root"))
            continue; // descend
        if (reader.name() == QLatin1String("gauge-type")) {
            type = reader.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
            logLine(QStringLiteral("read gauge type as %1").arg(type));
            continue;
        }
        // Without the skip, the next readNextStartElement() would step into this element's
        // children instead of moving on to its sibling.
        reader.skipCurrentElement();
    }
    return type;
}

// The new gauge has address -1 until its file is loaded, and it belongs to the caller. An unknown
// type gives null.
Gauge *GaugeManager::constructGaugeFromTypeString(const QString &typeString) const
{
    if (typeString == QLatin1String("hxr"))
        return new HXRGauge(slot(), -1, QString());
    if (typeString == QLatin1String("zenith"))
        return new ZenithGauge(slot(), -1, QString());
    return nullptr;
}

bool GaugeManager::load(const QString &path)
{
    logLine(QStringLiteral("load()"));
    return load(detectGaugeTypeFromConfigFile(path), path);
}

// The gauge is owned here until addGauge() accepts it, so both failure paths delete it.
bool GaugeManager::load(const QString &typeString, const QString &path)
{
    logLine(QStringLiteral("load(gaugeType %1)").arg(typeString));
    Gauge *gauge = constructGaugeFromTypeString(typeString);
    if (!gauge) {
        logLine(QStringLiteral("Failed to construct gauge of type '%1'").arg(typeString));
        return false;
    }
    // Parented first: the gauge logs through this line while it loads.
    gauge->setParent(this);
    if (m_simulatedGauges)
        gauge->setSimulated();
    if (!gauge->load(path)) {
        logLine(QStringLiteral("Failed to load gauge!"));
        delete gauge;
        return false;
    }
    // addGauge() fails before the gauge enters m_gauges or any decoder, so a plain delete leaves
    // no stale pointer behind.
    if (!addGauge(gauge)) {
        delete gauge;
        return false;
    }
    return true;
}

bool GaugeManager::save() const
{
    for (const Gauge *gauge : m_gauges)
        gauge->save(QString());
    return true;
}

void GaugeManager::clearGauges()
{
    // removeGauge() shortens m_gauges and deletes the gauge, so the first entry is fetched anew
    // each time instead of iterating over a list that changes.
    while (!m_gauges.isEmpty())
        removeGauge(m_gauges.first());
}

void GaugeManager::sendGaugeListForCard(int connectionId)
{
    QVector<qint32> addresses;
    for (const Gauge *gauge : m_gauges) {
        // The list is cut at 1024 addresses; gauges after that are left out of the message.
        if (addresses.size() < 1024)
            addresses.append(gauge->address());
    }
    Message message;
    if (!message.construct(MESSAGE_GET_GAUGE_LIST_FOR_CARD, "cA", qint8(slot()),
                           Message::Int32Array{addresses.constData(), int(addresses.size())}))
        return;
    logLine(connectionId < 0 ? QStringLiteral("Broadcasting gauge list")
                             : QStringLiteral("Sending gauge list to connectionID %1").arg(connectionId));
    sendToDesktop(connectionId, message);
}

// A negative connection id means every connected desktop. Without a system or a connection manager
// the message is dropped.
void GaugeManager::sendToDesktop(int connectionId, const Message &message)
{
    if (!g_pSystem || !g_pSystem->connectionManager())
        return;
    if (connectionId < 0)
        g_pSystem->connectionManager()->broadcastMessage(message);
    else
        g_pSystem->connectionManager()->sendMessage(connectionId, message);
}

void GaugeManager::serviceNotification(const QString &title, const QString &text, int timeoutSeconds)
{
    if (g_pSystem)
        g_pSystem->updateNotification(qint32(::getpid()), m_hxrNotificationId,
                                      static_cast<quint32>(currentTime()), title, text, 0, 0, 0,
                                      timeoutSeconds, true);
}

bool GaugeManager::saveSystemConfiguration()
{
    // Without a system there is nothing to save, and that counts as success.
    return !g_pSystem || g_pSystem->save(QString());
}

void GaugeManager::logLine(const QString &text) const
{
    m_log->log(QStringLiteral("GaugeManager"), text);
}

// Decoder type 0 means that the gauge takes no decoder, so it matches none, and addGauge() builds
// none for it.
bool GaugeManager::isCompatible(const Gauge *gauge, const GaugeDecoder *decoder) const
{
    return gauge->preferredDecoderType() != 0 && gauge->preferredDecoderType() == decoder->decoderType();
}

// Builds the decoder with the line's current test settings, which are applied before initialize().
// An unknown type gives null. Only the HXR decoder also needs card registers written first.
GaugeDecoder *GaugeManager::constructDecoder(int type)
{
    if (type == GenericGaugeDecoder::DecoderType) {
        auto *generic = new GenericGaugeDecoder(this, m_log);
        generic->setTestFailPercentages(m_testTemperature, m_testPressure, m_testPacket);
        generic->setTestMode(m_testMode);
        generic->initialize();
        return generic;
    }
    if (type == ZenithDecoder::DecoderType) {
        auto *zenith = new ZenithDecoder(this, m_log);
        zenith->setTestFailPercentages(m_testTemperature, m_testPressure, m_testPacket);
        zenith->setTestMode(m_testMode);
        zenith->initialize();
        return zenith;
    }
    if (type != HXRDecoder::DecoderType)
        return nullptr;
    auto *decoder = new HXRDecoder(this, m_log);
    decoder->setTestFailPercentages(m_testTemperature, m_testPressure, m_testPacket);
    decoder->setTestMode(m_testMode);
    // Pairs of register and value, written in this order before the decoder is initialized. The
    // results are not checked, so a decoder can also be built where there is no card.
    static const int registers[][2] = {{0x232, 5}, {0x22A, 9}, {0x22C, 0}, {0x233, 0}};
    for (const auto &r : registers)
        writeCardRegister(r[0], static_cast<quint32>(r[1]));
    decoder->initialize();
    return decoder;
}

// The values are stored for decoders constructed later and also passed to those already running.
// The casts are needed because the setters are not part of the GaugeDecoder base.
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
        } else if (auto *zenith = qobject_cast<ZenithDecoder *>(decoder)) {
            zenith->setTestFailPercentages(temperature, pressure, packet);
            zenith->setTestMode(testMode);
        } else if (auto *generic = qobject_cast<GenericGaugeDecoder *>(decoder)) {
            generic->setTestFailPercentages(temperature, pressure, packet);
            generic->setTestMode(testMode);
        }
    }
}

// Adds a gauge to the line and takes ownership by becoming its parent. A decoder is built only
// when a gauge needs one that no existing decoder can serve. On false the gauge still belongs to
// the caller; adding a gauge twice changes nothing and returns true.
bool GaugeManager::addGauge(Gauge *gauge, bool renumber)
{
    if (m_gauges.contains(gauge)) {
        logLine(QString::asprintf("Gauge %p already added (gauge count %d)!", static_cast<void *>(gauge),
                                  int(m_gauges.size())));
        return true;
    }
    // A gauge without an index goes last. This runs before the append, so with three gauges
    // present the new one gets index 3.
    if (gauge->gaugeIndex() < 0)
        gauge->setGaugeIndex(m_gauges.size());
    logLine(
        QStringLiteral("addGauge() type \"%1\" address %2").arg(gauge->typeString()).arg(gauge->address()));
    bool taken = false;
    for (GaugeDecoder *decoder : m_decoders) {
        // Simulated lines skip decoders altogether, both here and in the construction below.
        if (!m_simulatedGauges && isCompatible(gauge, decoder)) {
            decoder->addGauge(gauge);
            taken = true;
        }
    }
    if (!taken && !m_simulatedGauges && gauge->preferredDecoderType() != 0) {
        GaugeDecoder *decoder = constructDecoder(gauge->preferredDecoderType());
        if (!decoder) {
            logLine(QStringLiteral("Failed to construct decoder for gauge!"));
            return false;
        }
        // The signals are connected before the decoder receives its first gauge, so nothing it
        // emits from then on is lost.
        connect(decoder, &GaugeDecoder::decodedFrame, this, &GaugeManager::frameDecoded);
        connect(decoder, &GaugeDecoder::dataEvent, this, &GaugeManager::dataEvent);
        connect(decoder, &GaugeDecoder::syncFound, this, &GaugeManager::handleSyncFound);
        connect(decoder, &GaugeDecoder::markerFound, this, &GaugeManager::handleMarkerFound);
        // A capture asked for by a desktop: its file's path goes to every desktop.
        connect(decoder, &GaugeDecoder::captureSaved, this, [this](int captureSlot, const QString &path) {
            Message saved;
            if (saved.construct(MESSAGE_CAPTURE_DEBUG_DATA, "cS", qint8(captureSlot), path.toLocal8Bit()))
                sendToDesktop(-1, saved);
        });
        decoder->addGauge(gauge);
        m_decoders.append(decoder);
    }
    gauge->setParent(this);
    gauge->loadedTicks = sliceTicks();
    // HXR gauges take their time from this line's clock, so a clock set on the line applies to
    // them as well.
    if (auto *hxr = qobject_cast<HXRGauge *>(gauge))
        hxr->setTimeSource([this] { return currentTime(); });
    m_gauges.append(gauge);
    // A simulated line orders only its own gauges and leaves the system out. Otherwise the system
    // does the renumbering when there is one, and the line does it for itself when there is none.
    if (m_simulatedGauges) {
        if (renumber)
            renumberGauges();
    } else if (g_pSystem) {
        g_pSystem->populateGaugeSettings();
        if (renumber)
            g_pSystem->renumberGauges();
    } else if (renumber) {
        renumberGauges();
    }
    logLine(QStringLiteral("addGauge() complete"));
    return true;
}

// Takes the gauge out of its decoder and the list before deleting it, so neither is left with a
// dangling pointer. The caller's pointer is invalid afterwards, unless the gauge was not on this
// line, in which case nothing happens.
void GaugeManager::removeGauge(Gauge *gauge)
{
    if (!m_gauges.contains(gauge))
        return;
    for (GaugeDecoder *decoder : m_decoders) {
        if (decoder->hasGauge(gauge)) {
            logLine(QStringLiteral("removing gauge %1").arg(gauge->address()));
            // The gauges behind the removed one move up when renumbered: after gauge 2 goes, the
            // old 3 becomes 2. Stepping back to 1 keeps the selection that follows from passing
            // over it.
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
    // Keeps the index within the shortened list; it becomes -1 when the last gauge is gone.
    if (m_currentGauge >= m_gauges.size())
        m_currentGauge = m_gauges.size() - 1;
    if (m_simulatedGauges)
        return;
    if (g_pSystem)
        g_pSystem->renumberGauges();
    else
        renumberGauges();
}

// Looks for the gauge's own index, not its place in m_gauges. The two can differ until
// renumberGauges() has run.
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

// Closes gaps and resolves duplicates so that each gauge's index equals its place in the list.
// False means that at least one settings file could not be saved; the new order applies in memory
// anyway.
bool GaugeManager::renumberGauges()
{
    logLine(QStringLiteral("GaugeManager: renumberGauges()"));
    bool saved = true;
    // A stable sort keeps gauges with equal indices in their present order, so indices 0, 2, 2
    // become 0, 1, 2 without swapping the last two.
    std::stable_sort(m_gauges.begin(), m_gauges.end(),
                     [](const Gauge *a, const Gauge *b) { return a->gaugeIndex() < b->gaugeIndex(); });
    for (int i = 0; i < m_gauges.size(); ++i) {
        Gauge *gauge = m_gauges[i];
        if (gauge->gaugeIndex() != i) {
            logLine(QStringLiteral("moving gauge %1 to index %2").arg(gauge->name()).arg(i));
            gauge->setGaugeIndex(i);
            // Only gauges that have a settings file of their own keep the new place.
            if (QFile::exists(UnitPaths::machinePath(gauge->configFile())) && !gauge->save(QString()))
                saved = false;
        }
        logLine(QStringLiteral("broadcasting gauge %1 order %2").arg(gauge->name()).arg(i));
        // The order is sent for each gauge, moved or not, so desktops receive the complete order
        // of the line.
        Message order;
        if (order.construct(MESSAGE_GAUGE_ORDER, "csi", qint8(slot()), qint16(gauge->address()), qint32(i)))
            sendToDesktop(-1, order);
    }
    return saved;
}

bool GaugeManager::hasHXRGauge() const
{
    for (const Gauge *gauge : m_gauges) {
        if (gauge->typeString() == QLatin1String("hxr"))
            return true;
    }
    return false;
}

Gauge *GaugeManager::gaugeWithCustomCommands() const
{
    for (Gauge *gauge : m_gauges) {
        if (gauge->hasCustomCommandSequence())
            return gauge;
    }
    return nullptr;
}

// A line without gauges also counts as inactive.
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

// Passes the samples to the decoders, then sums voltage and current twice: in short blocks for
// getLineAverage() and in a ring of entries that lets the averages for a delay look back in time.
bool GaugeManager::addData(quint32 *samples, int count, quint32 firstSequence)
{
    m_lineDataReceived = true;
    // The decoders come first because they may replace marker words in place, and the sums below
    // must see the block after that.
    for (GaugeDecoder *decoder : m_decoders)
        decoder->addData(samples, count, firstSequence);
    for (int i = 0; i < count; ++i) {
        const quint32 w = samples[i];
        // An upper half of 0xFFFE or 0xFFFF does not hold a current reading, so the word is left
        // out of both averages.
        if ((w >> 16) >= 0xFFFE)
            continue;
        // The low half is the voltage and the high half the current: 0x01000200 gives voltage 512
        // and current 256, in raw counts.
        const quint32 v = w & 0xFFFF, c = w >> 16;
        m_shortVoltageSum += v;
        m_shortCurrentSum += c;
        if (++m_shortCount >= m_shortAverageSamples) {
            // The totals are replaced only when a block is complete, so getLineAverage() never
            // sees a half-filled one.
            m_shortVoltageTotal = static_cast<float>(m_shortVoltageSum);
            m_shortCurrentTotal = static_cast<float>(m_shortCurrentSum);
            m_shortTotalCount = m_shortCount;
            m_shortVoltageSum = m_shortCurrentSum = 0;
            m_shortCount = 0;
        }
        m_longCurrentSum += c;
        m_longVoltageSum += v;
        if (++m_longCount >= m_longSamplesPerEntry) {
            // The ring stores sums; the division by m_longSamplesPerEntry happens when an entry is
            // read.
            m_longCurrentAverages[static_cast<size_t>(m_longAverageIndex)] =
                static_cast<int>(m_longCurrentSum);
            m_longVoltageAverages[static_cast<size_t>(m_longAverageIndex)] =
                static_cast<int>(m_longVoltageSum);
            m_longAverageIndex = (m_longAverageIndex + 1) % LongAverageEntries;
            m_longCurrentSum = m_longVoltageSum = 0;
            m_longCount = 0;
        }
    }
    return true;
}

// Transition words hold interval bytes instead of levels, so they go to the decoders and leave the
// averages alone.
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

// Gives raw counts from the last complete short block, not calibrated units.
void GaugeManager::getLineAverage(float &current, float &voltage) const
{
    current = m_shortCurrentTotal / static_cast<float>(m_shortTotalCount);
    voltage = m_shortVoltageTotal / static_cast<float>(m_shortTotalCount);
}

// Treats each ring entry as 10 ms. A delay up to 10 reads the newest complete entry, 20 the one
// before it, and 25 goes back two entries, since 25 and 15 are both above 10.
float GaugeManager::getLongRawCurrentAverageForDelay(int delayMs) const
{
    // m_longAverageIndex is the entry to be written next, so the newest complete one lies just
    // before it. Adding LongAverageEntries - 1 steps back without going negative: from 0 it lands
    // on the last entry.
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

// This belongs before the first samples. Ring entries are sums divided by the current
// m_longSamplesPerEntry when read, so entries filled with another size would come out wrongly
// scaled.
void GaugeManager::setTRTypeCard()
{
    m_shortAverageSamples = 500;
    m_longSamplesPerEntry = 5;
}

// Takes the idle levels from the averages on the first command and then only when more than 500
// ticks have passed since the last measurement. The decoders are told of every command.
void GaugeManager::sentCommand(int count)
{
    const quint32 now = sliceTicks();
    // The unsigned difference stays correct when the tick counter wraps round.
    if (!m_idleLevelsMeasured || now - m_lastIdleLevelsTicks > 500) {
        m_idleLevelsMeasured = true;
        m_lastIdleLevelsTicks = now;
        // A delay of 20 skips the newest entry and reads the one before it.
        const float v = getLongRawVoltageAverageForDelay(20);
        const float c = getLongRawCurrentAverageForDelay(20);
        m_idleVoltage = adcCountsToVoltageCalibrated(v);
        m_idleCurrent = adcCountsToCurrentCalibrated(c);
        // The raw values keep whole counts only; the fraction is cut off.
        m_idleVoltageRaw = static_cast<quint16>(v);
        m_idleCurrentRaw = static_cast<quint16>(c);
        logLine(QString::asprintf("idle values: v:%f(%f counts) cc:%f(%f counts)", m_idleVoltage,
                                  static_cast<double>(v), m_idleCurrent, static_cast<double>(c)));
        Message idle;
        if (g_pSystem && g_pSystem->connectionManager() &&
            idle.construct(MESSAGE_GAUGEDRIVER_IDLE_LEVELS, "cff", qint8(slot()), float(m_idleVoltage),
                           float(m_idleCurrent)))
            g_pSystem->connectionManager()->broadcastMessageIfWaveformWanted(idle, slot());
    }
    for (GaugeDecoder *decoder : m_decoders)
        decoder->sentCommand(count);
}

void GaugeManager::ignorePacket()
{
    ++m_ignoredPackets;
    // A service goes on: its command is sent once more, or its wait runs out. An answer
    // ignored between its steps (the echo of an address change) leaves it where it is.
    const bool inService =
        m_state >= HXRGaugeSearchStartDelay && m_state <= HXRReadGaugeInfoWaitingForResponse;
    if (retryServiceCommand() || inService)
        return;
    // In ordinary polling the answer is given up and the line moves on to the delay between
    // samples.
    enter(InterSampleDelay, 100);
}

// A sync restarts only the sync time, whereas a marker restarts the state time as well. In both
// handlers the log line comes first, because it reports the times elapsed since the old starts.
void GaugeManager::handleSyncFound()
{
    const quint32 now = sliceTicks();
    logLine(QStringLiteral("detected sync - allowing a little extra time (elapsed: %1 total, %2 sync)")
                .arg(now - m_stateStart)
                .arg(now - m_syncStart));
    m_syncStart = now;
}

void GaugeManager::handleMarkerFound()
{
    const quint32 now = sliceTicks();
    logLine(QStringLiteral("detected marker - allowing a little extra time (elapsed: %1 total, %2 sync)")
                .arg(now - m_stateStart)
                .arg(now - m_syncStart));
    m_stateStart = m_syncStart = now;
}

// Handles one decoded answer: it writes the calc record when due, sends the frame to the desktops,
// resets the gauge's failure counts, moves the poll on and publishes the G<n> mnemonics.
void GaugeManager::frameDecoded(Gauge *gauge, GaugeFrame *frame)
{
    // The pointer is looked up before anything is read through it, so a frame for a gauge no
    // longer on the line is logged by address and dropped.
    if (!m_gauges.contains(gauge)) {
        logLine(QStringLiteral("frameDecoded() GAUGE %1 NOT FOUND!")
                    .arg(reinterpret_cast<quintptr>(gauge), 0, 16));
        return;
    }
    auto *hxr = qobject_cast<HXRGauge *>(gauge);
    if (hxr)
        hxr->hxrClearTimeouts();
    const quint32 now = sliceTicks();
    // Below 1 second each frame is logged. Otherwise the interval is counted in ticks, 1000 to the
    // second, so 10 seconds need 10000 ticks since the last write. Only the calc record is thinned
    // out; messages and mnemonics follow every frame.
    if (gauge->secondsPerLogWrite() < 1 ||
        now - gauge->lastLogWriteTicks >= quint32(gauge->secondsPerLogWrite()) * 1000u) {
        gauge->lastLogWriteTicks = now;
        gauge->writeCalcRecord(*frame);
    }
    Message frameMessage;
    if (gauge->constructGaugeFrameMessage(*frame, frameMessage))
        sendToDesktop(-1, frameMessage);
    if (frame->hasDataItems()) {
        logLine(QStringLiteral("Sending %1 frame data items").arg(frame->dataItemCount()));
        Message items;
        if (items.construct(MESSAGE_GAUGE_FRAME_DATA_ITEMS, "csB", qint8(slot()), qint16(gauge->address()),
                            frame->serializeDataItems()))
            sendToDesktop(-1, items);
    }
    // A decoded frame shows that the gauge answers, so the counts of failed polls and of power
    // cycles without an answer start over.
    gauge->failedPolls = 0;
    gauge->unansweredPowerCycles = 0;
    gauge->polled = true;
    // One reply answers a Zenith or HXR query; a generic gauge's first frame does not.
    if (++m_framesSinceQuery > 1 || hxr || gauge->typeString() == QLatin1String("zenith"))
        enter(InterSampleDelay, hxr && !transitionModeCard() ? 610 : 100);
    writeCardRegister(0x320, 1);
    // Numbers start at 1 and run on across slots: index 0 on a line whose offset is 4 is published
    // as G5.
    const QString n = QString::number(gauge->gaugeIndex() + gaugeIndexOffset() + 1);
    setMnemonic(QStringLiteral("G%1name").arg(n), gauge->name(), 20);
    setMnemonic(QStringLiteral("G%1sn").arg(n), gauge->serialNumber(), 20);
    setMnemonic(QStringLiteral("G%1P").arg(n), frame->pressure);
    setMnemonic(QStringLiteral("G%1T").arg(n), frame->temperature);
    setMnemonic(QStringLiteral("G%1time").arg(n), static_cast<int>(static_cast<quint32>(frame->time)));
    // The published error figure adds up four kinds; ignored gauges and corrected temperatures are
    // not part of it.
    setMnemonic(QStringLiteral("G%1err").arg(n),
                gauge->errorCount(Gauge::NoResponse) + gauge->errorCount(Gauge::FramingError) +
                    gauge->errorCount(Gauge::BadCRC) + gauge->errorCount(Gauge::QualityError));
    if (hxr) {
        for (int i = 0; i < frame->dataItemCount(); ++i) {
            const Mnemonic *item = frame->dataItem(i).mnemonic();
            // Only these two data items of an HXR frame become mnemonics, for example G5VX.
            if (item->name() == QLatin1String("VX") || item->name() == QLatin1String("VY"))
                setMnemonic(QStringLiteral("G%1%2").arg(n, item->name()), item->floatValue());
        }
    }
    if (g_pSystem)
        g_pSystem->configureLED(1, 2, 1, 2600001, 2600000);
}

// A folder set on the line wins over the system's own. An empty result makes saveLastFrame() give
// up.
QString GaugeManager::diagnosticsFolder() const
{
    if (!m_diagnosticsFolder.isEmpty())
        return m_diagnosticsFolder;
    if (g_pSystem && g_pSystem->storageManager())
        return g_pSystem->storageManager()->filePrefixForDiagnostics();
    return QString();
}

// The card is this object's QObject parent. Where the parent is no ExpansionCard the result is
// null, slot() gives -1, and the register functions do nothing.
ExpansionCard *GaugeManager::card() const
{
    return qobject_cast<ExpansionCard *>(parent());
}

int GaugeManager::slot() const
{
    ExpansionCard *c = card();
    return c ? c->slot() : -1;
}

// A clock set on this line comes first, then the system's, then the global one. Both currentTime()
// and sliceTicks() go through here, so they follow the same clock.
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

// The count is cut to 32 bits and wraps, so compare tick values by unsigned difference and not by
// size.
quint32 GaugeManager::sliceTicks() const
{
    return static_cast<quint32>(clock().ticks());
}

double GaugeManager::adcCountsToVoltageCalibrated(float counts) const
{
    if (auto *driver = qobject_cast<const GaugeDriverCard *>(card()))
        return driver->adcCountsToVoltageCalibrated(counts);
    // Used when the parent is not a gauge driver card: a fixed scale without calibration, in which
    // 1000 counts give about 29.5. Negative counts give 0.
    return std::max(0.0, 2.0 * counts * 3.52 / 4095.0 * 17.15508885298869);
}

double GaugeManager::adcCountsToCurrentCalibrated(float counts) const
{
    if (auto *driver = qobject_cast<const GaugeDriverCard *>(card()))
        return driver->adcCountsToCurrentCalibrated(counts);
    // The same fixed fallback for the current: 1000 counts give about 0.34.
    return std::max(0.0, 2.0 * counts * 3.52 / 4095.0 / 50.0 * 10.0);
}

QString GaugeManager::stateText() const
{
    static const struct {
        int code;
        const char *name;
    } names[] = {
        {Initializing, "Initializing"},
        {WaitingForPowerRestored, "WaitingForPowerRestored"},
        {WaitingForPowerRestoredCommsDelay, "WaitingForPowerRestoredCommsDelay"},
        {StartOfPoll, "StartOfPoll"},
        {SelectNextGauge, "SelectNextGauge"},
        {QueryGauge, "QueryGauge"},
        {QueryGaugeWaitingForCommand, "QueryGaugeWaitingForCommand"},
        {WaitingForResponse, "WaitingForResponse"},
        {InterSampleDelay, "InterSampleDelay"},
        {PowerCycleRecoveryStart, "PowerCycleRecoveryStart"},
        {PowerCycleRecoveryWaitOff, "PowerCycleRecoveryWaitOff"},
        {PowerCycleRecoveryWaitOn, "PowerCycleRecoveryWaitOn"},
        {CustomGaugeSequence, "CustomGaugeSequence"},
        {600, "BroadcastCommand"},
        {601, "BroadcastWaitingForCommand"},
        {602, "BroadcastSampleDelay"},
        {700, "SwitchToBroadcastCommand"},
        {701, "SwitchToBroadcastWaitingForCommand"},
        {702, "SwitchToBroadcastSampleDelay"},
        {2600, "AVSendCommandInitialDelay"},
        {2601, "AVSendCommand"},
        {2602, "AVWaitResponse"},
        {HXRGaugeSearchStartDelay, "HXRGaugeSearchStartDelay"},
        {HXRGaugeSearchSelectNextAddress, "HXRGaugeSearchSelectNextAddress"},
        {HXRGaugeSearchWaitingForResponse, "HXRGaugeSearchWaitingForResponse"},
        {HXRAutoVoltStartDelay, "HXRAutoVoltStartDelay"},
        {HXRAutoVoltSelectNextGauge, "HXRAutoVoltSelectNextGauge"},
        {HXRAutoVoltWaitingForResponse, "HXRAutoVoltWaitingForResponse"},
        {HXRSetNewAddressStartDelay, "HXRSetNewAddressStartDelay"},
        {HXRSetNewAddressSend, "HXRSetNewAddressSend"},
        {HXRSetNewAddressChangeDelay, "HXRSetNewAddressChangeDelay"},
        {HXRSetNewAddressWaitingForResponse, "HXRSetNewAddressWaitingForResponse"},
        {HXRReadGaugeInfoStartDelay, "HXRReadGaugeInfoStartDelay"},
        {HXRReadGaugeInfoWaitingForResponse, "HXRReadGaugeInfoWaitingForResponse"},
    };
    // A state missing from the table is shown by its code, such as ?(42), so a new state needs an
    // entry here to appear by name.
    for (const auto &n : names) {
        if (n.code == m_state)
            return QString::fromLatin1(n.name);
    }
    return QStringLiteral("?(%1)").arg(m_state);
}

// True only when the driver reports more than zero written. Without a system, a driver interface
// or a valid slot nothing is written.
bool GaugeManager::writeCardRegister(int reg, quint32 value)
{
    if (!g_pSystem || !g_pSystem->driverInterface() || slot() < 0)
        return false;
    return g_pSystem->driverInterface()->writeRegister(slot(), static_cast<quint16>(reg), 1, &value) > 0;
}

// A result of 0 can mean that there is no card to read as well as a register holding 0.
quint32 GaugeManager::readCardRegister(int reg)
{
    if (!g_pSystem || !g_pSystem->driverInterface() || slot() < 0)
        return 0;
    return g_pSystem->driverInterface()->readRegisterSimple(slot(), static_cast<quint16>(reg));
}

// Sends the samples together with the trigger register and its value in one message, so they reach
// the receiver as a unit. Without a system nothing is sent, and the caller is not told.
void GaugeManager::transmitCommand(const QVector<qint32> &samples, int triggerRegister, qint32 triggerValue)
{
    if (!g_pSystem)
        return;
    const qint32 values[] = {triggerValue};
    Message message;
    if (message.construct(IOProcessProtocol::GaugeCommand, "cAsA", qint8(slot()),
                          Message::Int32Array{samples.constData(), int(samples.size())},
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
    // The result is 0 when the parent is not a gauge driver card, so it does not have to mean a
    // line set to zero volts.
    return 0;
}

void GaugeManager::setMnemonic(const QString &name, float value)
{
    // Values are dropped when there is no system or mnemonic manager, so callers such as
    // frameDecoded() need no check of their own. The other two overloads behave alike.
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

// Lines are numbered from 1; without a system the result is 1.
int GaugeManager::lineNumber() const
{
    return (g_pSystem ? g_pSystem->getGaugeLineOffsetForSlot(slot(), -1) : 0) + 1;
}

// Shows or withdraws the low voltage notice. Withdrawing it does nothing while the stored id is
// negative, so hiding it repeatedly is harmless.
void GaugeManager::lowVoltageNotification(bool show)
{
    if (!g_pSystem)
        return;
    if (show) {
        g_pSystem->updateNotification(
            qint32(::getpid()), m_lowVoltageNotificationId, static_cast<quint32>(currentTime()),
            QStringLiteral("Line Voltage Too Low"),
            QStringLiteral("Line %1 voltage is too low to communicate to tools").arg(lineNumber()), 0, 0, 0,
            30, true);
    } else if (m_lowVoltageNotificationId >= 0) {
        logLine(QStringLiteral("delete notification"));
        g_pSystem->deleteNotification(qint32(::getpid()), m_lowVoltageNotificationId);
        // Back to -1, so a further call to hide does not delete the same notification again.
        m_lowVoltageNotificationId = -1;
    }
}
