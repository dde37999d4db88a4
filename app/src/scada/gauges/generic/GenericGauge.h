// A gauge whose pressure and temperature arrive already converted, read by a MODBUS master
// slave from its device; nothing is decoded from a line signal. It keeps the common day
// files with its own raw record ("GEN"), its error counts with their reset marks, and a
// one-minute pressure and temperature history published as "G%1PH%2" / "G%1TH%2".
#pragma once

#include "GenericGaugeFrame.h"
#include "MnemonicHistory.h"
#include "gauges/Gauge.h"
#include "gauges/GaugeCommand.h"

class GaugeManager;

// The command of a generic gauge: it carries nothing; nothing goes down a line.
class GenericGaugeCommand : public GaugeCommand
{
public:
    explicit GenericGaugeCommand(Gauge *gauge) : GaugeCommand(gauge) {}
    QString type() const override { return QStringLiteral("Generic"); }
};

class GenericGauge : public Gauge
{
    Q_OBJECT

public:
    static constexpr int DecoderType = 123;
    // The system's "never set" float.
    static constexpr float NeverSet = -1.234e30f;

    GenericGauge(int slot, int address, const QString &name, QObject *parent = nullptr);

    QString typeString() const override { return QStringLiteral("genericgauge"); }
    int preferredDecoderType() const override { return DecoderType; }
    GaugeCommand *prepareCommand() override { return new GenericGaugeCommand(this); }
    // Generic gauges put nothing on a line.
    int sendCommand(GaugeCommand *command) override
    {
        Q_UNUSED(command);
        return 0;
    }
    QString extendedInfo() const override { return QString(); }
    bool loadCustomSetting(const QString &element, const QString &text) override;

    void saveLastFrame(const GaugeFrame &frame) override;
    const GenericGaugeFrame &lastFrame() const { return m_lastFrame; }
    double lastPressure() const override { return m_lastFrame.pressure; }
    double lastTemperature() const override { return m_lastFrame.temperature; }
    // 0x2200 "csiffii": slot, address, time, pressure, temperature, raw pressure, raw temperature.
    bool constructGaugeFrameMessage(const GaugeFrame &frame, Message &message) const override;
    // Broadcasts the frame message of the last frame; false (nothing sent) before the first.
    bool sendLastFrame() override;

    // The day files: raw words ("GEN"), readings ("Calc") and errors ("Erro"). The files are
    // opened (or rolled over to a new day) by the first write that needs them.
    bool writeRawRecord(const GaugeFrame &frame) override;
    bool writeCalcRecord(const GaugeFrame &frame) override;
    bool writeErrorRecord(qint64 time, qint32 code, const QString &text) override;
    bool addRawRecordTypes(DataFile &file) override;
    bool addCalcRecordTypes(DataFile &file) override;
    bool addErrorRecordTypes(DataFile &file) override;

    // The reset marks and recounts are the base's; the family names its own records.
    CounterSource counterSource() const override;

    // One-minute histories of the last 30 minutes, filled from yesterday's and today's
    // calc files at load and from each frame after that.
    // A generic gauge keeps no temperature history.
    bool populateTemperatureHistory() override { return true; }
    const MnemonicHistory &pressureHistory() const { return m_pressureHistory; }
    const MnemonicHistory &temperatureHistory() const { return m_temperatureHistory; }

    qint64 lastValidTemperatureTimestamp() const { return m_lastValidTemperatureTime; }
    float lastValidTemperatureXT() const { return m_lastValidTemperatureXT; }
    void setLastValidTemperature(qint64 time, float value)
    {
        m_lastValidTemperatureTime = qint32(time);
        m_lastValidTemperatureXT = value;
    }

protected:
    MnemonicHistorySource mnemonicHistorySource() override;

private:
    GaugeManager *manager() const;
    void debug(const QString &text) const { logLine(QStringLiteral("GenericGauge"), text); }
    void broadcast(const Message &message) const;
    void broadcastStatus(qint32 code, const QString &text) const;

    qint32 m_lastValidTemperatureTime = 0;
    float m_lastValidTemperatureXT = NeverSet;
    GenericGaugeFrame m_lastFrame;
    MnemonicHistory m_pressureHistory{QStringLiteral("P")};
    MnemonicHistory m_temperatureHistory{QStringLiteral("T")};
};
