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
};
