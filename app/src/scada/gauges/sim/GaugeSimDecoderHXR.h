// The gauge simulator card as a line of HXR gauges: the decoder finds the edges of the
// commands heard on the line current, recognises the preamble, reads the command's bits
// and characters and checks its CRC; every simulated HXR gauge answers the standard poll
// addressed to it with its pressure and temperature, sent back through the card.
//
// The command code heard (1200 bit/s, 10,000 samples/s): a 1 is one 1200 Hz cycle, two
// long intervals of 4-6 samples; a 0 is two 2400 Hz cycles, four short intervals of 1-3
// samples. The preamble of 1s is a run of long intervals (10 of the last 11 make sync),
// the first short interval after it starts the frame, and a frame is 8 characters of 10
// bits (address, function code, four data bytes, CRC low, CRC high).
#pragma once

#include "GaugeCoefficients.h"
#include "GaugeSimDecoder.h"
#include "HXRFrame.h"

#include <vector>

class GaugeSimDecoderHXR : public GaugeSimDecoder
{
    Q_OBJECT

public:
    enum State { New = 0, SearchingForSync = 1, LookingForFrameStart = 2, DecodingBits = 3 };

    static constexpr int SamplesPerSecond = 10000;
    static constexpr int AverageEntries = 167; // 20 bit times at 1200 bit/s
    static constexpr int IntervalRingSize = 65536;
    static constexpr int BitRingSize = 512;
    static constexpr int ShortMin = 1, ShortMax = 3;
    static constexpr int LongMin = 4, LongMax = 6;
    static constexpr int SyncWindow = 11, SyncNeeded = 10;
    static constexpr int FrameCharacters = 8;
    static constexpr int FrameBits = FrameCharacters * 10;
    static constexpr quint32 TransmitDivider = 26000000u / 2400u - 1u; // 10832
    static constexpr quint32 TransitionIdleMs = 5000;

    explicit GaugeSimDecoderHXR(GaugeSimCard *card, GaugeManager *manager = nullptr);
    ~GaugeSimDecoderHXR() override;

    QString getDecoderType() const override { return QStringLiteral("hxr"); }
    bool addData(quint32 *samples, int count, quint32 firstSequence) override;
    bool addDataTR(const quint32 *words, int count) override;
    void initialize() override;

    void setTestFailPercentages(float temperature, float pressure, float packet);

    int state() const { return m_state; }
    bool transitionMode() const { return m_transitionMode; }
    // The last command that passed the character checks and the packet test.
    const HXRFrame &decodedCommand() const { return m_command; }
    // Commands stored so far (good and bad CRC), and how many reached the gauges.
    quint64 commandsDecoded() const { return m_commandsDecoded; }
    quint64 commandsDelivered() const { return m_commandsDelivered; }
    quint64 frameErrors() const { return m_frameErrors; }
    // The data bytes of the last command (between function code and CRC).
    const QByteArray &commandData() const { return m_commandData; }
    // The message a decoded command gives the simulated gauges; -1 when it reaches none.
    static qint64 messageForCommand(quint8 status, quint8 address, quint8 function, const QByteArray &data);

    // Interval ring access for tests and the stages.
    int intervalCount() const { return m_intervalCount; }

private:
    bool detectSync();
    bool detectFrame();
    bool decodeFrame();
    bool decodeBit();
    void parseFrame();
    void frameError();
    void startInterval();
    void deliver();
    int intervalAt(int position) const { return m_intervals[size_t(position & (IntervalRingSize - 1))]; }
    static bool isShort(int length) { return length >= ShortMin && length <= ShortMax; }
    static bool isLong(int length) { return length >= LongMin && length <= LongMax; }

    int m_state = New;
    HXRFrame m_command;
    QByteArray m_commandData;
    int m_byteInterval[256];
    float m_testTemperature = 0, m_testPressure = 0, m_testPacket = 0;
    std::vector<int> m_average;
    int m_averagePosition = 0;
    qint64 m_averageSum = 0;
    std::vector<int> m_intervals;
    int m_writePosition = 0, m_readPosition = 0;
    int m_lineLevel = 0;
    int m_intervalCount = 0;
    std::vector<quint8> m_bits;
    int m_bitWritePosition = 0;
    int m_bitsDecoded = 0;
    quint32 m_lastCurrent = 0, m_lastVoltage = 0;
    quint32 m_sequence = 0;
    int m_previousDifference = 0;
    bool m_transitionMode = false;
    quint32 m_lastTransitionTicks = 0;
    quint64 m_commandsDecoded = 0, m_commandsDelivered = 0, m_frameErrors = 0;
};

class GaugeSimGaugeHXR : public GaugeSimGauge
{
public:
    static constexpr int AnswerCharacters = 12;
    static constexpr int AnswerBits = AnswerCharacters * 11; // 132
    static constexpr quint16 SendRegister = 0x310;

    GaugeSimGaugeHXR(GaugeSimDecoder *decoder, Gauge *gauge);
    ~GaugeSimGaugeHXR() override;

    void handleMessage(quint32 message) override;
    bool hasMoreData() override { return false; }
    int sendMoreData() override { return 0; }

    float createPressureValue();
    float createTemperatureValue();
    void createFrame();
    void buildByte(quint8 byte, bool ninthBit);
    // Puts the answer's 132 bits (0 or 4095 each) to the card; the count of words.
    int sendFrame();

    const HXRFrame &answerFrame() const { return m_frame; }
    // The 11 bytes the answer's CRC covers.
    QByteArray crcBytes() const;
    const std::vector<quint32> &bitBuffer() const { return m_bits; }
    int bitCount() const { return m_bitCount; }
    // The 12 answer characters as sent.
    QByteArray answerBytes() const;

private:
    HXRCoefficients m_coefficients;
    HXRFrame m_frame;
    std::vector<quint32> m_bits;
    int m_bitCount = 0;
};
