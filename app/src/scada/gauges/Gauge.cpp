// The gauge base: readings, error counts and the temperature history.
#include "Gauge.h"

Gauge::Gauge(int slot, int address, const QString &name, QObject *parent)
    : QObject(parent), m_slot(slot), m_address(address), m_name(name)
{
}

Gauge::~Gauge() = default;

int Gauge::buildErrorCounts(qint32 *pairs, int maximum) const
{
    int written = 0;
    for (auto it = m_errorCounts.constBegin(); it != m_errorCounts.constEnd() && written < maximum; ++it) {
        pairs[2 * written] = it.key();
        pairs[2 * written + 1] = it.value();
        ++written;
    }
    return written;
}

void Gauge::saveLastFrame(const GaugeFrame &frame)
{
    setLastReadings(frame.pressure, frame.temperature);
}

bool Gauge::writeErrorRecord(qint64 time, qint32 code, const QString &text)
{
    Q_UNUSED(time);
    countError(code);
    emit errorRecorded(code, text);
    return true;
}

void Gauge::addTemperatureToHistory(qint64 time, float temperature, float raw)
{
    m_temperatureHistory.add(static_cast<qint32>(time), temperature, raw);
}
