// The gauge base: readings and error counts that the unit core reports.
#include "Gauge.h"

Gauge::Gauge(int slot, int address, const QString &name, QObject *parent)
    : QObject(parent), m_slot(slot), m_address(address), m_name(name)
{
}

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
