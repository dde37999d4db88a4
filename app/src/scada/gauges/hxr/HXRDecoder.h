// The HXR line decoder: follows each exchange on the line (the marker, the command's voltage
// swing, the quiet line, the gauge's two-tone answer in the current), stores the answer's
// bits and parses them into a frame (HXRDecoderParse.cpp). Sample mode reads 10000 line
// samples per second; transition mode reads the intervals between zero crossings of the
// answer in 130 kHz ticks.
#pragma once

#include "HXRFrame.h"
#include "gauges/GaugeDecoder.h"

#include <array>

class HXRGauge;

class HXRDecoder : public GaugeDecoder
{
    Q_OBJECT

public:
    // Outside capture mode a gauge's failed exchanges leave at most one capture this often.
    static constexpr qint64 CaptureSeconds = 600;
    enum State {
        Uninitialized = 0,
        WaitingForSync = 1,
        DetectedSync = 2,
        DecodingFrame = 3,
        LookingForCommand = 4,
        SkippingCommand = 5,
        WaitingForMarker = 6,
        WaitingForCommand = 7,
    };

    static constexpr int DecoderType = 71;
    static constexpr int StandardResponseBits = 130;
    static constexpr int VibrationResponseBits = 90;
    // An idle transition byte: no transition within the timer's range.
    static constexpr int IdleTransition = 255;
    // Transition mode ends when no transition block came for this long.
    static constexpr quint32 TransitionModeTimeoutMs = 5000;

    HXRDecoder(GaugeManager *manager, LogSink *log = nullptr);

    int decoderType() const override { return DecoderType; }
    void setCurrentGauge(Gauge *gauge) override;
    QString stateText() const override;
    void initialize() override;
    void clearPartialFrame() override;
    bool addData(quint32 *samples, int count, quint32 firstSequence) override;
    bool addDataTR(const quint32 *samples, int count) override;
    void handleLatestSequence(quint32) override {}
    void sentCommand(int count) override;
    int stateForNextGauge() override { return LookingForCommand; }

    // Simulated failures, acting only while test mode is on.
    void setTestFailPercentages(float temperature, float pressure, float packet);
    void setTestMode(bool on) { _testMode = on; }
    bool testMode() const { return _testMode; }
    void setNonStandardResponse(int bits);

    int bitCount() const { return _bitCount; }
    int expectedBits() const { return _expectedBits; }
    bool transitionMode() const { return _trMode; }
    int minCurrent() const { return _minCurrent; }
    int maxCurrent() const { return _maxCurrent; }
    // The bits of the frame being decoded, oldest first.
    QString bitsText() const;

    // Turns the stored bits into bytes, checks and hands them on.
    void parseFrame();

private:
    static constexpr int BitRing = 512;
    static constexpr int WindowSize = 8 + 16;
    static constexpr int MaximumTransitions = 1024;
    static constexpr int SampleRate = 10000;
    static constexpr int CommandSampleRate = 4800;
    static constexpr int VoltageSwingThreshold = 33;
    // Least template correlation of a preamble bit: a tone of about 5 counts.
    static constexpr int LeastToneCorrelation = 15000;
    // Preamble bits in a row without a tone that end the sync as a noise spike.
    static constexpr int WeakSyncBitsOfASpike = 5;

    void addToAverageBuffer(const quint32 *samples, int count);
    void addDataHelper(quint32 *samples, int count, quint32 first);
    void decodeSample(int c, int d);
    bool addBit(bool highTone);
    void storeBit(int bit, quint32 sequence);
    void applyIdleFloors(int c);
    void decodeTransition(int b, int index);
    void finishTransitionBit();
    HXRGauge *hxrGauge() const;
    void logLine(const QString &text) const;
    void logResult(const QString &m) const;
    bool parseStandardResponse(unsigned char *bytes, int n, quint16 received, quint16 computed, bool crcGood,
                               QString &m, quint32 firstSequence, quint32 lastSequence);
    void fillFrame(const unsigned char *bytes, int n, quint16 received, quint8 status);
    void handOn(HXRGauge *gauge, HXRFrame &frame, bool toHistory = true);
    void handleDelayedFrame(HXRGauge *gauge, int k);

    HXRFrame _frame;
    float _temperatureFailPercentage = 0;
    float _pressureFailPercentage = 0;
    float _packetFailPercentage = 0;
    bool _testMode = false;

    float _samplesPerBit = SampleRate / 1200.0f;
    int _samplesPerBitRounded = 8;
    float _ticksPerBit = 130000.0f / 1200.0f;
    int _transitionLowMin = 40, _transitionLowMax = 67, _transitionHighMin = 20, _transitionHighMax = 33;

    std::vector<int> _averageBuffer;
    int _averageLength = 83;
    int _averageIndex = 0;
    int _averageSum = 0;
    int _commandHalfLength = 0;
    quint32 _deadline = 0;
    int _voltageSwingThreshold = VoltageSwingThreshold;
    int _minVoltage = 0, _maxVoltage = 0;
    int _minCurrent = 100000, _maxCurrent = -100000;
    std::array<int, WindowSize> _window{};
    int _windowCount = 0;
    bool _syncPhase = false;
    int _syncBitCount = 0;
    int _weakSyncBits = 0; // preamble bits in a row below the least tone correlation
    bool _edgeArmed = false;

    // Transition mode: the intervals of the bit being decoded and where it stands.
    std::array<int, MaximumTransitions> _transitions{};
    int _transitionCount = 0;
    float _bitElapsed = 0;
    int _shortTicks = 0, _longTicks = 0;

    std::array<int, BitRing + 16> _bits{};
    std::array<quint32, BitRing + 16> _bitSequences{};
    int _bitWrite = 0;
    int _bitCount = 0;
    int _expectedBits = 0;
    bool _standardResponse = false;
    int _quietCount = 0;
    quint32 _sequence = 0;
    bool _hadError = false;
    int _prevDelta = 0, _prevCurrent = 0, _prevVoltage = 0;
    bool _trMode = false;
    quint32 _lastTRTicks = 0;
};
