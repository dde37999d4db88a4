// The gauges of one card's line, in the manager's order, and what the line's decoders ask
// of it: time, the card, the idle current, the line state and the service handlers.
#pragma once

#include <QList>
#include <QObject>
#include <QString>

class Clock;
class ExpansionCard;
class Gauge;
class LogSink;

class GaugeManager : public QObject
{
    Q_OBJECT

public:
    // Line states the decoders look at (the line state machine has more).
    enum LineState {
        Idle = 0,
        HXRGaugeSearchWaitingForResponse = 2702,
        HXRAutoVoltWaitingForResponse = 2712,
        HXRSetNewAddressWaitingForResponse = 2723,
        HXRReadGaugeInfoWaitingForResponse = 2731,
    };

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

    // The card the line belongs to (the parent), or null.
    ExpansionCard *card() const;
    int slot() const;

    void setClock(Clock *clock) { m_clock = clock; }
    Clock &clock() const;
    // Unit seconds and slice ticks of the current loop turn.
    qint64 currentTime() const;
    quint32 sliceTicks() const;

    void setLog(LogSink *log) { m_log = log; }
    LogSink *log() const { return m_log; }

    // Current counts of the idle line, and the same in amperes.
    quint16 idleCurrentRaw() const { return m_idleCurrentRaw; }
    void setIdleCurrentRaw(quint16 counts) { m_idleCurrentRaw = counts; }
    double idleCurrent() const;
    // Counts to amperes with the card's calibration (2908 counts per ampere without one).
    double adcCountsToCurrentCalibrated(int counts) const;

    int state() const { return m_state; }
    void setState(int state) { m_state = state; }
    QString stateText() const;
    // The answer of this exchange is dropped on purpose: no time-out is counted for it.
    void ignorePacket() { ++m_ignoredPackets; }
    int ignoredPackets() const { return m_ignoredPackets; }

    // Answers to the line services' special commands.
    virtual void handleGaugeSearchResponse(const unsigned char *bytes, int count, bool crcBad);
    virtual void handleSetNewAddressResponse(const unsigned char *bytes, int count, bool crcBad);
    virtual void handleHXRGaugeInfoResponse(const unsigned char *bytes, int count, bool crcBad);
    virtual void addHXRCurrentMeasurement(double amperes) { Q_UNUSED(amperes); }

    // Writes one register of the line's card; false without a card device.
    virtual bool writeCardRegister(int reg, quint32 value);

    // Unit path of the job's diagnostics folder; empty: captures are not saved.
    QString diagnosticsFolder() const { return m_diagnosticsFolder; }
    void setDiagnosticsFolder(const QString &folder) { m_diagnosticsFolder = folder; }

private:
    QList<Gauge *> m_gauges;
    Clock *m_clock = nullptr;
    LogSink *m_log = nullptr;
    quint16 m_idleCurrentRaw = 0;
    int m_state = Idle;
    int m_ignoredPackets = 0;
    QString m_diagnosticsFolder;
};
