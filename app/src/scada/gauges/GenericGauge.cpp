// Generic gauges: read through MODBUS slaves, one sample a second.
#include "GenericGauge.h"

GenericGauge::GenericGauge(int slot, int address, const QString &name, QObject *parent)
    : Gauge(slot, address, name, parent)
{
    setSecondsPerSample(1);
    setSecondsPerLogWrite(1);
}
