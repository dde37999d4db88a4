// The gauges of one card, in the manager's order. Acquisition (line data, frames,
// commands) belongs to the gauge work; here the manager holds and numbers its gauges.
#pragma once

#include <QList>
#include <QObject>

class Gauge;

class GaugeManager : public QObject
{
    Q_OBJECT

public:
    explicit GaugeManager(QObject *parent);

    const QList<Gauge *> &gauges() const { return m_gauges; }
    // Takes ownership; the gauge keeps its gauge index.
    void addGauge(Gauge *gauge);
    // The first gauge whose gauge index is the index, or null.
    Gauge *gaugeAtIndex(int index) const;
    // Sorts the gauges by gauge index and numbers them 0, 1, 2 ... in that order.
    void renumberGauges();
    void handleLatestSequence(qint32 sequence) { Q_UNUSED(sequence); }
    void handleCommandSentACK() {}

private:
    QList<Gauge *> m_gauges;
};
