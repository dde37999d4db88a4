// The line decoder of Zenith gauges. On raw samples it follows the unit's own command
// (marker, voltage step, command length); on transition data it rebuilds the gauge's
// asynchronous serial reply bit by bit (130 kHz interval bytes, 216.67 ticks per bit),
// checks length and CRC and turns a good reply into a calibrated ZenithFrame.
#pragma once

#include "ZenithFrame.h"
#include "gauges/GaugeDecoder.h"

#include <vector>

class ZenithDecoder : public GaugeDecoder
{
    Q_OBJECT

public:
    static constexpr int DecoderType = 10421;
    static constexpr int ReplyBytes = 31;
    static constexpr int ReplyBits = 310;
    static constexpr int BitCapacity = 2048;
    static constexpr float TicksPerBit = 216.66666f;
    static constexpr int EndOfReplyTicks = 2000;
    static constexpr quint8 IdleByte = 255;
    static constexpr int StepThreshold = 33;
    static constexpr int RepliesIgnoredAfterPowerOn = 2;
    static constexpr quint32 TransitionModeHoldMs = 3000;
    // Unasked captures of one gauge at most this often.
    static constexpr qint64 CaptureSeconds = 600;

    enum State {
        Uninitialized = 0,
        WaitingForStart = 1,
        DecodingBits = 2,
        LookingForCommand = 4,
        SkippingCommand = 5,
        WaitingForMarker = 6,
    };

    ZenithDecoder(GaugeManager *manager, LogSink *log);

    int decoderType() const override { return DecoderType; }
    void setCurrentGauge(Gauge *gauge) override;
    QString stateText() const override;
    void initialize() override;
    void clearPartialFrame() override;
    bool addData(quint32 *samples, int count, quint32 firstSequence) override;
    bool addDataTR(const quint32 *samples, int count) override;
    void handleLatestSequence(quint32 sequence) override;
    void sentCommand(int count) override;
    int stateForNextGauge() override { return LookingForCommand; }
    void notifyPowerOff() override { m_repliesToIgnore = RepliesIgnoredAfterPowerOn; }

    // The test percentages; the packet one drops good replies at random, in test mode only.
    void setTestFailPercentages(float temperature, float pressure, float packet);
    void setTestMode(bool on) { m_testMode = on; }

    bool transitionMode() const { return m_transitionMode; }
    int commandSamples() const { return m_commandSamples; }
    int bitCount() const { return m_bitCount; }
    int repliesToIgnore() const { return m_repliesToIgnore; }
    const ZenithFrame &frame() const { return m_frame; }
    // The bytes of the last reply cut from its bits.
    const std::vector<quint8> &replyBytes() const { return m_bytes; }

private:
    void endReply();
    void parseFrame();
    void framingError(const QString &what, const QString &logText);
    void decodeGoodReply();
    void zlog(const QString &text) const { log(QStringLiteral("ZenithDecoder"), text); }
    quint32 ticks() const;
    qint64 now() const;

    ZenithFrame m_frame;
    float m_temperatureFailPercentage = 0;
    float m_pressureFailPercentage = 0;
    float m_packetFailPercentage = 0;
    bool m_testMode = false;
    int m_commandSamples = 0;
    quint32 m_targetSequence = 0;
    int m_stepThreshold = StepThreshold;
    int m_lowestVoltage = 0;
    int m_highestVoltage = 0;
    std::vector<quint8> m_bytes;
    bool m_lineHigh = false;
    std::vector<quint8> m_bits;
    int m_bitCount = 0;
    quint16 m_previousCurrent = 0;
    quint16 m_previousVoltage = 0;
    quint32 m_sequence = 0;
    bool m_frameError = false;
    bool m_transitionMode = false;
    quint32 m_lastTransitionTime = 0;
    int m_repliesToIgnore = RepliesIgnoredAfterPowerOn;
    float m_largestPhaseError = 0;
    DataEvent m_event;
    int m_runSum = 0;
    int m_runBytes = 0;
    bool m_lowRunSeen = false;
    bool m_idleLogged = false;
};
