// Holding and numbering the gauges of one card.
#include "GaugeManager.h"

#include "Gauge.h"

#include <algorithm>

GaugeManager::GaugeManager(QObject *parent) : QObject(parent) {}

void GaugeManager::addGauge(Gauge *gauge)
{
    gauge->setParent(this);
    m_gauges.append(gauge);
}

Gauge *GaugeManager::gaugeAtIndex(int index) const
{
    for (Gauge *gauge : m_gauges) {
        if (gauge->gaugeIndex() == index)
            return gauge;
    }
    return nullptr;
}

void GaugeManager::renumberGauges()
{
    std::stable_sort(m_gauges.begin(), m_gauges.end(),
                     [](const Gauge *a, const Gauge *b) { return a->gaugeIndex() < b->gaugeIndex(); });
    for (int i = 0; i < m_gauges.size(); ++i)
        m_gauges[i]->setGaugeIndex(i);
}
