// A gauge whose pressure and temperature arrive already converted, read by a MODBUS master
// slave from its device; nothing is decoded from a line signal.
#pragma once

#include "Gauge.h"
#include "GaugeFrame.h"

// A generic gauge's frame: the reading and the device's raw words (0 when it gives none).
class GenericGaugeFrame : public GaugeFrame
{
public:
    GenericGaugeFrame() { GenericGaugeFrame::clear(); }
    void clear() override
    {
        GaugeFrame::clear();
        rawPressure = 0;
        rawTemperature = 0;
    }

    quint32 rawPressure = 0;
    quint32 rawTemperature = 0;
};

class GenericGauge : public Gauge
{
    Q_OBJECT

public:
    static constexpr int DecoderType = 123;

    GenericGauge(int slot, int address, const QString &name, QObject *parent = nullptr);

    QString typeString() const override { return QStringLiteral("genericgauge"); }
    int preferredDecoderType() const override { return DecoderType; }
    // Generic gauges put nothing on a line.
    int sendCommand(GaugeCommand *command) override
    {
        Q_UNUSED(command);
        return 0;
    }

    // The day files: raw words ("GEN"), readings ("Calc") and errors ("Erro"). The files are
    // opened (or rolled over to a new day) by the first write that needs them.
    bool writeRawRecord(const GaugeFrame &frame) override;
    bool writeCalcRecord(const GaugeFrame &frame) override;
    bool writeErrorRecord(qint64 time, qint32 code, const QString &text) override;
    bool addRawRecordTypes(DataFile &file) override;
    bool addCalcRecordTypes(DataFile &file) override;
    bool addErrorRecordTypes(DataFile &file) override;

private:
    void broadcastStatus(qint32 code, const QString &text) const;
};
