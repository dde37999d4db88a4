/*
 * Simulates gauges for one card by keeping a simulated counterpart for each supported gauge that
 * the manager lists. checkGauges() brings that list in line with the manager, and runSlice() then
 * works through it at a limited rate, alternating temperature sampling with plain runs and letting
 * one gauge send data per run. The sampled temperatures feed a ring of readings with a running
 * sum. Ticks, temperatures and card writes go through GaugeSimIO, which falls back to fixed
 * results when there is no system or driver interface.
 */
#include "GaugeSimDecoder.h"

#include "DebugText.h"
#include "GaugeSimDecoderHXR.h"
#include "System.h"
#include "UnitPaths.h"
#include "cards/DriverInterface.h"
#include "cards/GaugeSimCard.h"
#include "gauges/Gauge.h"
#include "gauges/GaugeManager.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

// ---- Card and board access --------------------------------------------------------------

quint32 GaugeSimIO::ticks()
{
    return System::getCurrentSliceSystemTicks();
}

void GaugeSimIO::readSystemTemperatures(float &first, float &second)
{
    // Both outputs are set first, so the caller has usable values of 25.0 even without a driver
    // interface.
    first = second = 25.0f;
    if (g_pSystem && g_pSystem->driverInterface())
        g_pSystem->driverInterface()->readSystemTemperatures(first, second);
}

int GaugeSimIO::writeRegister(int slot, quint16 reg, quint32 value)
{
    if (!g_pSystem || !g_pSystem->driverInterface())
        return -1;
    return g_pSystem->driverInterface()->writeRegister(slot, reg, 1, &value);
}

int GaugeSimIO::writeIO(int slot, const quint32 *words, int count)
{
    if (!g_pSystem || !g_pSystem->driverInterface())
        return -1;
    // The driver call takes a length in bytes while `count` is in 32-bit words: 3 words are passed
    // as 12.
    return g_pSystem->driverInterface()->writeIO(slot, words, 4 * count);
}

// ---- Simulated gauge --------------------------------------------------------------------

GaugeSimGauge::GaugeSimGauge(GaugeSimDecoder *decoder, Gauge *gauge)
    : m_decoder(decoder), m_gauge(gauge), m_address(gauge ? gauge->address() : 0),
      m_debug(std::make_unique<DebugTextTarget>(QStringLiteral("GaugeSimGauge")))
{
}

GaugeSimGauge::~GaugeSimGauge() = default;

void GaugeSimGauge::debug(const QString &text) const
{
    m_debug->sendText(text.toLocal8Bit());
}

// Reads pressure and temperature from the second and third colon-separated fields; the first is
// ignored. "x:20.5:30" gives 20.5 and 30. Empty fields are kept so that positions do not shift:
// "x::30" gives pressure 0 and temperature 30. With fewer than three fields both values return to
// their defaults.
void GaugeSimGauge::setDesc(const QString &desc)
{
    const QStringList parts = desc.split(QLatin1Char(':'), Qt::KeepEmptyParts);
    if (parts.size() < 3) {
        m_basePressure = 14.695949f;
        m_baseTemperature = 25.0f;
        return;
    }
    // A field that is not a number reads 0.
    m_basePressure = float(parts.at(1).toDouble());
    m_baseTemperature = float(parts.at(2).toDouble());
}

// Returns null for a null gauge or a type other than "hxr". The caller owns the new object.
GaugeSimGauge *GaugeSimGauge::constructForGauge(GaugeSimDecoder *decoder, Gauge *gauge)
{
    if (gauge && gauge->typeString() == QLatin1String("hxr"))
        return new GaugeSimGaugeHXR(decoder, gauge);
    return nullptr;
}

// ---- Decoder ------------------------------------------------------------------------------

GaugeSimDecoder::GaugeSimDecoder(GaugeSimCard *card, GaugeManager *manager)
    : QObject(nullptr), m_card(card), m_manager(manager ? manager : (card ? card->gaugeManager() : nullptr)),
      m_history(HistoryEntries, 0),
      m_debug(std::make_unique<DebugTextTarget>(QStringLiteral("GaugeSimDecoder")))
{
    // An explicit manager wins over the card's own. With neither, m_manager stays null and
    // checkGauges() empties the gauge list.
    debug(QStringLiteral("GaugeSimDecoder()"));
    // The table is in use whether or not its file can be written.
    const QString path = UnitPaths::machinePath(noiseTablePath());
    if (QDir().mkpath(QFileInfo(path).absolutePath()))
        m_noise.writeTable(path);
}

GaugeSimDecoder::~GaugeSimDecoder()
{
    // The list holds raw pointers that the decoder owns, so they are deleted here as well as in
    // checkGauges().
    qDeleteAll(m_gauges);
    m_gauges.clear();
}

void GaugeSimDecoder::debug(const QString &text) const
{
    m_debug->sendText(text.toLocal8Bit());
}

int GaugeSimDecoder::slot() const
{
    if (m_card)
        return m_card->slot();
    return m_manager ? m_manager->slot() : -1;
}

bool GaugeSimDecoder::addDataTR(const quint32 *words, int count)
{
    Q_UNUSED(words);
    m_debug->send("addDataTR() has %d samples", count);
    return false;
}

void GaugeSimDecoder::initialize()
{
    debug(QStringLiteral("initialize()"));
}

void GaugeSimDecoder::updateTemperatureHistory()
{
    float first = 0, second = 0;
    m_io->readSystemTemperatures(first, second);
    const auto tenths = [this, first, second] {
        // Readings are kept as integer tenths. The cast truncates, so adding 0.5 rounds
        // non-negative values to the nearest tenth: 25.06 becomes 251.
        return m_useFirstSensor ? int((first - 15.0f) * 10.0f + 0.5f) : int(second * 10.0f + 0.5f);
    };
    int value = tenths();
    // A negative position means no reading has been taken yet. The first one fills the whole ring,
    // so the sum is already that of a full history. The sensor is also chosen only at this point:
    // a second reading below -40 switches to the first sensor, and the value must be worked out
    // again.
    if (m_historyPosition < 0) {
        if (second < -40.0f) {
            m_useFirstSensor = true;
            value = tenths();
        }
        std::fill(m_history.begin(), m_history.end(), value);
        m_historyPosition = 0;
        m_historySum = qint64(HistoryEntries) * value;
        return;
    }
    // The sum must change before the slot is overwritten, because it needs the old reading:
    // replacing 250 with 253 raises it by 3.
    m_historySum += value - m_history[size_t(m_historyPosition)];
    m_history[size_t(m_historyPosition)] = value;
    m_historyPosition = (m_historyPosition + 1) % HistoryEntries;
}

void GaugeSimDecoder::runSlice()
{
    const quint32 now = m_io->ticks();
    // Unsigned subtraction keeps the interval right when the tick counter wraps: from 0xFFFFFFF0
    // to 0x10 is 32 ticks.
    if (quint32(now - m_lastRun) <= RunIntervalMs)
        return;
    m_lastRun = now;
    if (m_temperatureTurn)
        updateTemperatureHistory();
    m_temperatureTurn = !m_temperatureTurn;
    // The search starts at the front each time and stops at the first gauge with data, so gauges
    // earlier in the list go first.
    for (GaugeSimGauge *gauge : m_gauges) {
        if (gauge->hasMoreData()) {
            gauge->sendMoreData();
            break;
        }
    }
}

// Works by mark and sweep: all marks are cleared, gauges still listed by the manager are marked
// again or created, and whatever stays unmarked is deleted.
void GaugeSimDecoder::checkGauges()
{
    for (GaugeSimGauge *simulated : m_gauges)
        simulated->setMark(false);
    if (m_manager) {
        for (Gauge *gauge : m_manager->gauges()) {
            GaugeSimGauge *found = nullptr;
            for (GaugeSimGauge *simulated : m_gauges) {
                // Only addresses are compared, so the stored pointer is not followed here even if
                // its gauge has left the manager.
                if (simulated->gauge() == gauge) {
                    found = simulated;
                    break;
                }
            }
            if (found) {
                found->setMark(true);
                found->setDesc(gauge->desc());
                continue;
            }
            // Unsupported types yield null and get no entry, so they are tried again on each call.
            if (GaugeSimGauge *made = GaugeSimGauge::constructForGauge(this, gauge)) {
                made->setMark(true);
                m_gauges.append(made);
            }
        }
    }
    for (auto it = m_gauges.begin(); it != m_gauges.end();) {
        if ((*it)->isMarked()) {
            ++it;
            continue;
        }
        delete *it;
        // erase() returns the next position, so the iterator advances by itself only for entries
        // that are kept.
        it = m_gauges.erase(it);
    }
}
