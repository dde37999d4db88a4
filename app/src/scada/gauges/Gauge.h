// The base of every gauge: where it sits, its name, its latest readings and error counts.
#pragma once

#include <QMap>
#include <QObject>
#include <QString>

class Gauge : public QObject
{
    Q_OBJECT

public:
    // "No value" of lastPressure and lastTemperature.
    static constexpr double NoValue = -999.0;

    Gauge(int slot, int address, const QString &name, QObject *parent = nullptr);

    int slot() const { return m_slot; }
    int address() const { return m_address; }
    QString name() const { return m_name; }
    // The gauge's place on its card, as the gauge manager numbers it.
    int gaugeIndex() const { return m_gaugeIndex; }
    void setGaugeIndex(int index) { m_gaugeIndex = index; }

    virtual double lastPressure() const { return m_lastPressure; }
    virtual double lastTemperature() const { return m_lastTemperature; }
    void setLastReadings(double pressure, double temperature)
    {
        m_lastPressure = pressure;
        m_lastTemperature = temperature;
    }

    // Counts one error of a code.
    void countError(qint32 code) { ++m_errorCounts[code]; }
    // Writes (code, count) pairs in ascending code order into pairs (2 x maximum int32);
    // returns the number of pairs written.
    int buildErrorCounts(qint32 *pairs, int maximum) const;

    void setTemperatureHistoryStandardDeviationSquaredMax(float value) { m_temperatureVarianceMax = value; }
    float temperatureHistoryStandardDeviationSquaredMax() const { return m_temperatureVarianceMax; }

private:
    int m_slot;
    int m_address;
    QString m_name;
    int m_gaugeIndex = 0;
    double m_lastPressure = NoValue;
    double m_lastTemperature = NoValue;
    QMap<qint32, qint32> m_errorCounts;
    float m_temperatureVarianceMax = -1.0f;
};
