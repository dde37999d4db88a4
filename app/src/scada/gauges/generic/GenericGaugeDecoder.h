// The decoder of generic gauges: a pressure and temperature pair from a MODBUS slave
// becomes a stamped frame on the common frame path; a missing answer an error record.
#pragma once

#include "GenericGauge.h"
#include "LinkCommandTable.h"
#include "gauges/GaugeDecoder.h"

#include <functional>

class GenericGaugeDecoder : public GaugeDecoder
{
    Q_OBJECT

public:
    static constexpr int DecoderType = GenericGauge::DecoderType;

    GenericGaugeDecoder(GaugeManager *manager, LogSink *log);

    int decoderType() const override { return DecoderType; }
    QString stateText() const override;
    void initialize() override;
    void clearPartialFrame() override;
    bool addData(quint32 *samples, int count, quint32 firstSequence) override;
    bool addDataTR(const quint32 *samples, int count) override;
    void handleLatestSequence(quint32 sequence) override;
    int stateForNextGauge() override { return 4; }

    // One answer of the current gauge, completed through parseFrame; dropped without a
    // current gauge.
    void handleGaugeRecord(int address, float pressure, float temperature);
    // The current gauge did not answer.
    void handleTimeout();
    // Completes the frame held: the test failures (test mode only), the raw "GEN" record,
    // the one-minute histories, the frame path and the gauge's last frame.
    void parseFrame();

    // Test failures in percent; they take effect only in test mode.
    void setTestFailPercentages(float temperature, float pressure, float packet);
    void setTestMode(bool on) { m_testMode = on; }
    // The draw of the test checks, 0..9999 (tests give their own).
    void setTestDraw(std::function<int()> draw) { m_draw = std::move(draw); }
    float temperatureFailPercentage() const { return m_temperatureFail; }
    float pressureFailPercentage() const { return m_pressureFail; }
    float packetFailPercentage() const { return m_packetFail; }

    const GenericGaugeFrame &frame() const { return m_frame; }

private:
    void debug(const QString &text) const;
    // A check value 0.00 .. 99.99.
    double drawCheck();

    GenericGaugeFrame m_frame;
    float m_temperatureFail = 0;
    float m_pressureFail = 0;
    float m_packetFail = 0;
    bool m_testMode = false;
    std::function<int()> m_draw;
};
