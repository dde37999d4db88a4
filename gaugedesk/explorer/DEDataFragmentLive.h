// The live values of one connected unit as its window receives them: one sample per value,
// named as the same value in the unit's data files, so that a data source draws live and
// downloaded samples of a value as one mnemonic. Each series keeps the last 262,800 s
// (three days and an hour) before its newest sample.
#pragma once

#include "DEDataFragment.h"
#include "DeskHooks.h"
#include "DropNotes.h"

#include <QtCore/QHash>
#include <QtCore/QPoint>
#include <QtCore/QPointer>

#include "SCADAConnection.h"

class DEDataFragmentLive : public DEDataFragment, public LiveDataView
{
    Q_OBJECT
public:
    // How far before its newest sample a series keeps samples.
    static constexpr quint32 KeptSeconds = 262800;
    // What a unit can make it hold: series (one per source and value; new ones beyond are
    // dropped) and points in all (beyond, the largest series loses its older half).
    static constexpr int MaxSeries = 1024;
    static constexpr qint64 MaxStoredPoints = 4000000;

    explicit DEDataFragmentLive(SCADAConnection *connection, QObject *parent = nullptr);

    QString typeName() const override { return QStringLiteral("Live"); }
    bool autoDelete() override { return false; }
    bool hasData() override { return !m_store.series.isEmpty(); }
    // Before its first sample its times are 0: a source must not take them as its start.
    bool isEmpty() override { return !hasData(); }
    QString location() const override { return QStringLiteral("DEDataFragmentLive"); }
    bool loadData(quint32 start, quint32 end, DEDataSet &set) override;

    // LiveDataView.
    void addGaugeCalc(int slot, int address, int time, float pressure, float temperature,
                      int status) override;
    // errorCode: the frame's 16-bit error code.
    void addGaugeCalcAVTemp(int slot, int address, int time, float temperature, int errorCode) override;
    // value (the sample count) is not used.
    void addGaugeCardData(int slot, int address, int time, int value, float voltage, float current) override;
    // values: the report's time, then its fields in message order.
    void addAvReport(int command, int slot, int address, const QList<QVariant> &values) override;
    void addInputCardData(int slot, int time, const float *currents, const float *scaled, int count) override;
    void addRD1Data(int slot, int time, float voltage, float temperature) override;
    void addTarvixSensorData(int slot, int time, const QByteArray &records, int count) override;
    void addTarvixStatus(int slot, int time, const QByteArray &statusMap) override;
    void addWirelessData(int time, int rssi, int status, int tac, int cid) override;
    // The gauge's series take its new name.
    void gaugeNamed(int slot, int address) override;

    void addSystemStatus(quint32 timestamp, float dieTemp, float ambientTemp, int freeMemory, float cpuLoad,
                         int connectionCount, int diskFree, int cardFree, int cardSize, float sysVoltage,
                         float sysCurrent, float sysTemp, quint16 sysAPVCC, quint8 sysFlags, float cpuUser,
                         float cpuSystem, float cpuIdle);
    void addGaugeRawAVCR(int slot, int address, quint32 time, quint8 command, quint8 num);
    void addGaugeRawAV(int slot, int address, quint32 time, quint8 packetId, quint32 packetData, quint8 crc,
                       quint8 status);
    void addGaugeCalcAVACK(int slot, int address, quint32 time, quint8 errorCode, quint8 version,
                           quint8 revision, quint16 gaugeAddress);
    void addGaugeCalcAVVS(int slot, int address, quint32 time, quint8 errorCode, quint8 valveState,
                          float voltagePhase1, float voltagePhase2);
    void addGaugeCalcAVLS(int slot, int address, quint32 time, quint8 errorCode, float voltagePhase1,
                          float voltagePhase2);

    SCADAConnection *connection() const { return m_connection; }
    const DEDataSet &store() const { return m_store; }
    // Names of the stored series in the order they first came.
    QStringList storedMnemonics() const;
    // Samples taken in all, and those of one mnemonic the store holds.
    qint64 sampleCount() const { return m_samples; }
    qint64 sampleCount(const QString &mnemonic) const;
    // Points the store holds in all.
    qint64 storedPoints() const { return m_storedPoints; }
    // The last sample of a mnemonic (zero when there is none).
    DEDataPoint latest(const QString &mnemonic) const;

public slots:
    // Merges the samples into the store and reports their time range.
    void newData(DEDataSet data);

private:
    struct Sample {
        QString name;
        double value;
    };
    enum class Label { WholeKey, Field };
    // One report: the samples at one time, merged and then announced with descriptions made
    // from the format (filled with the prefix and the label). The series of a gauge's report
    // (gauge set) are remembered, to be renamed with it.
    void addReport(quint32 time, const QVector<Sample> &samples, const QString &format, const QString &prefix,
                   Label label, const QPoint *gauge = nullptr);
    // One report of a gauge: its series are described with the gauge's label.
    void addGaugeReport(int slot, int address, quint32 time, const QVector<Sample> &samples, Label label);
    // What a gauge's series are called: the gauge's name once the unit gave it, until then
    // the name they had, or "slt%1_adr%2" at first. A placeholder never replaces a name.
    QString gaugeLabel(int slot, int address) const;
    // Renames the gauge's series when its label changed.
    void describeGauge(int slot, int address);
    void trim(int seriesIndex);
    // Halves the largest series (its older half goes) while the store holds too many points.
    void keepUnderPointCap();
    quint32 keptFrom(int seriesIndex) const;

    QPointer<SCADAConnection> m_connection;
    DEDataSet m_store;
    QHash<QString, int> m_seriesIndex;
    // Per gauge (slot, address): the label its series carry and, per series, its field text.
    struct GaugeSeries {
        QString label;
        QList<QPair<QString, QString>> series;
    };
    QHash<QPoint, GaugeSeries> m_gauges;
    QVector<quint32> m_newest; // per stored series: its newest time
    quint32 m_lastSystemStatusTime = 0;
    qint64 m_samples = 0;
    qint64 m_storedPoints = 0;
    DropNotes m_drops;
};
