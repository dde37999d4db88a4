// The decoder of generic gauges: a pressure and temperature pair from a MODBUS slave
// becomes a stamped frame on the common frame path; a missing answer an error record.
#pragma once

#include "GaugeDecoder.h"
#include "GenericGauge.h"

class GenericGaugeDecoder : public GaugeDecoder
{
    Q_OBJECT

public:
    static constexpr int DecoderType = GenericGauge::DecoderType;
    // Desktop message of a gauge that did not answer: "cs" slot, address.
    static constexpr int MessageGaugeTimeout = 0x2202;

    GenericGaugeDecoder(GaugeManager *manager, LogSink *log);

    int decoderType() const override { return DecoderType; }
    QString stateText() const override;
    void initialize() override;
    void clearPartialFrame() override;
    bool addData(quint32 *samples, int count, quint32 firstSequence) override;
    bool addDataTR(const quint32 *samples, int count) override;
    void handleLatestSequence(quint32 sequence) override;
    int stateForNextGauge() override { return 4; }

    // One answer of the current gauge; dropped without a current gauge.
    void handleGaugeRecord(int address, float pressure, float temperature);
    // The current gauge did not answer.
    void handleTimeout();

    const GenericGaugeFrame &frame() const { return m_frame; }

private:
    GenericGaugeFrame m_frame;
};
