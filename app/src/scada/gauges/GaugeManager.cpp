// Holding and numbering the gauges of one card, and the services its decoders use.
#include "GaugeManager.h"

#include "Clock.h"
#include "cards/ExpansionCard.h"
#include "Gauge.h"
#include "LogSink.h"

#include <algorithm>

GaugeManager::GaugeManager(QObject *parent) : QObject(parent), m_log(&LogSink::discard()) {}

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
    return m_clock ? *m_clock : Clock::system();
}

qint64 GaugeManager::currentTime() const
{
    return clock().now().toSecsSinceEpoch();
}

quint32 GaugeManager::sliceTicks() const
{
    return static_cast<quint32>(clock().ticks());
}

double GaugeManager::idleCurrent() const
{
    return adcCountsToCurrentCalibrated(m_idleCurrentRaw);
}

double GaugeManager::adcCountsToCurrentCalibrated(int counts) const
{
    return counts / 2908.0;
}

QString GaugeManager::stateText() const
{
    switch (m_state) {
    case Idle:
        return QStringLiteral("Idle");
    case HXRGaugeSearchWaitingForResponse:
        return QStringLiteral("HXRGaugeSearchWaitingForResponse");
    case HXRAutoVoltWaitingForResponse:
        return QStringLiteral("HXRAutoVoltWaitingForResponse");
    case HXRSetNewAddressWaitingForResponse:
        return QStringLiteral("HXRSetNewAddressWaitingForResponse");
    case HXRReadGaugeInfoWaitingForResponse:
        return QStringLiteral("HXRReadGaugeInfoWaitingForResponse");
    default:
        return QStringLiteral("?");
    }
}

void GaugeManager::handleGaugeSearchResponse(const unsigned char *, int, bool) {}
void GaugeManager::handleSetNewAddressResponse(const unsigned char *, int, bool) {}
void GaugeManager::handleHXRGaugeInfoResponse(const unsigned char *, int, bool) {}

bool GaugeManager::writeCardRegister(int, quint32)
{
    return false;
}
