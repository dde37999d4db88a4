// The live data of one connected unit as its window receives it: one sample per value, named
// as the same value in the unit's data files. Until the live plots arrive it keeps, per
// mnemonic, how many samples came and the latest one.
#pragma once

#include "DeskHooks.h"
#include "SCADAConnection.h"

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QStringList>


class DEDataFragmentLive : public QObject, public LiveDataView
{
    Q_OBJECT
public:
    struct Latest {
        qint64 count = 0;
        quint32 time = 0;
        double value = 0;
    };

    explicit DEDataFragmentLive(SCADAConnection *connection, QObject *parent = nullptr);

    void addGaugeCalc(int slot, int address, int time, float pressure, float temperature, int status) override;
    void addGaugeCalcAVTemp(int slot, int address, int time, float temperature, int field) override;
    void addGaugeCardData(int slot, int address, int time, int value, float voltage, float current) override;
    void addAvReport(int command, int slot, int address, const QList<QVariant> &values) override;
    void addInputCardData(int slot, int time, const float *currents, const float *scaled, int count) override;
    void addRD1Data(int slot, int time, float voltage, float temperature) override;
    void addTarvixSensorData(int slot, int time, const QByteArray &records, int count) override;
    void addTarvixStatus(int slot, int time, const QByteArray &statusMap) override;
    void addSystemStatus(quint32 timestamp, float dieTemp, float ambientTemp, int freeMemory, float cpuLoad,
                         int connectionCount, int diskFree, int cardFree, int cardSize, float sysVoltage,
                         float sysCurrent, float sysTemp, quint16 sysAPVCC, quint8 sysFlags, float cpuUser,
                         float cpuSystem, float cpuIdle);
    void addWirelessData(int time, int rssi, int status, int tac, int cid) override;

    SCADAConnection *connection() const { return m_connection; }
    // Samples taken in all, and of one mnemonic.
    qint64 sampleCount() const { return m_samples; }
    qint64 sampleCount(const QString &mnemonic) const { return m_latest.value(mnemonic).count; }
    Latest latest(const QString &mnemonic) const { return m_latest.value(mnemonic); }
    // Mnemonics in the order they were first seen.
    QStringList mnemonics() const { return m_order; }

private:
    void add(const QString &mnemonic, quint32 time, double value);

    QPointer<SCADAConnection> m_connection;
    QHash<QString, Latest> m_latest;
    QStringList m_order;
    qint64 m_samples = 0;
};
