// Model of the FPGA correlation decoder: six template channels over the line's current
// counts, output as groups of signed 16-bit values.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QVector>

class CorrelationDecoderFPGA : public QObject
{
    Q_OBJECT
public:
    static constexpr int Channels = 6;
    static constexpr int MaximumTaps = 512;
    // Raw input (bit 0) and the six channels (bits 4 to 9).
    static constexpr int RawAndChannelsMask = 0x3F1;

    explicit CorrelationDecoderFPGA(QObject *parent = nullptr);

    // Zeroes the history, counters and accumulators; templates and settings stay.
    void reset();
    void configure(int configuration);
    void setSamplesPerBit(int samples) { m_samplesPerBit = samples; }
    int configuration() const { return m_configuration; }
    int samplesPerBit() const { return m_samplesPerBit; }

    // Keeps min(count, 512) taps of a channel (0..5) and returns that number; a count below
    // 1 is stored as given and 0 is returned. Other channels are refused (-1).
    int setCorrelationTemplate(int channel, const qint32 *taps, int count);
    int tapCount(int channel) const;
    QVector<qint32> correlationTemplate(int channel) const;

    // The six channels' taps: a copy correlates on any thread.
    struct Taps {
        QVector<qint32> templates[Channels];
        qint32 counts[Channels] = {};
    };
    const Taps &taps() const { return m_taps; }

    // Runs the counts through the six channels (Q14 taps, sums saturated to int16) and
    // emits them with the raw counts as one newOutputData of mask 0x3F1.
    void process(const QVector<qint16> &counts);
    // The output process gives for the counts, without counting or emitting it.
    static QByteArray correlate(const Taps &taps, const QVector<qint16> &counts);
    // Counts the points of an output as process does, without emitting it.
    void countOutput(int points);

signals:
    void newOutputData(int outputMask, const QByteArray &outputData, int pointCount);

private:
    qint32 m_configuration = 0;
    qint32 m_samplesPerBit = 1;
    qint32 m_outputCounter = 0;
    qint32 m_channelCounters[Channels] = {};
    Taps m_taps;
};
