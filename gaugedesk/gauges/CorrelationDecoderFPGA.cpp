// FPGA correlation decoder model.
#include "CorrelationDecoderFPGA.h"

#include <QtCore/QtEndian>

#include <algorithm>

// Turns blocks of line counts into decoder output by correlating each block with six tap sets.
// Every set is sized to 512 taps here, so a template load overwrites entries in place, and the
// per-channel counts, zero at first, decide how many taps are used. process passes its block to
// the static correlate, adds the points to the counters and emits the bytes. No samples are kept
// between calls, so each block starts with an empty history.
CorrelationDecoderFPGA::CorrelationDecoderFPGA(QObject *parent) : QObject(parent)
{
    for (auto &taps : m_taps.templates) {
        taps = QVector<qint32>(MaximumTaps, 0);
        taps[0] = 0x10000;
    }
    reset();
}

void CorrelationDecoderFPGA::reset()
{
    m_outputCounter = 0;
    std::fill(std::begin(m_channelCounters), std::end(m_channelCounters), 0);
}

void CorrelationDecoderFPGA::configure(int configuration)
{
    m_configuration = configuration;
    reset();
}

int CorrelationDecoderFPGA::setCorrelationTemplate(int channel, const qint32 *taps, int count)
{
    if (channel < 0 || channel >= Channels)
        return -1;
    if (count < 1) {
        m_taps.counts[channel] = count;
        return 0;
    }
    const int kept = std::min(count, int(MaximumTaps));
    m_taps.counts[channel] = kept;
    // Entries past kept may still hold an earlier, longer template; the stored count keeps them
    // from being read.
    std::copy(taps, taps + kept, m_taps.templates[channel].begin());
    return kept;
}

int CorrelationDecoderFPGA::tapCount(int channel) const
{
    return channel >= 0 && channel < Channels ? m_taps.counts[channel] : 0;
}

QVector<qint32> CorrelationDecoderFPGA::correlationTemplate(int channel) const
{
    const int count = tapCount(channel);
    return count > 0 ? m_taps.templates[channel].mid(0, count) : QVector<qint32>();
}

void CorrelationDecoderFPGA::process(const QVector<qint16> &counts)
{
    if (counts.isEmpty())
        return;
    const QByteArray output = correlate(m_taps, counts);
    countOutput(counts.size());
    emit newOutputData(RawAndChannelsMask, output, counts.size());
}

QByteArray CorrelationDecoderFPGA::correlate(const Taps &taps, const QVector<qint16> &counts)
{
    const int points = counts.size();
    QByteArray out(points * (1 + Channels) * 2, Qt::Uninitialized);
    char *at = out.data();
    for (int i = 0; i < points; ++i) {
        qToLittleEndian(counts[i], at);
        at += 2;
        for (int channel = 0; channel < Channels; ++channel) {
            const qint32 *channelTaps = taps.templates[channel].constData();
            // The first points have fewer samples behind them than there are taps: at i = 2 at
            // most three taps apply. A negative stored count gives no taps and a sum of 0.
            const int n = std::min(std::max(taps.counts[channel], 0), i + 1);
            qint64 sum = 0;
            for (int j = 0; j < n; ++j)
                sum += qint64(channelTaps[j]) * counts[i - j];
            // A tap of 16384 is a gain of 1. A tap of 65536 on a count of 10000 gives 40000 after
            // the shift, held at 32767; without the clamp the cast to qint16 would wrap.
            const qint64 scaled = std::clamp<qint64>(sum >> 14, -32768, 32767);
            qToLittleEndian(qint16(scaled), at);
            at += 2;
        }
    }
    return out;
}

void CorrelationDecoderFPGA::countOutput(int points)
{
    if (points <= 0)
        return;
    for (qint32 &counter : m_channelCounters)
        counter += points;
    m_outputCounter += points;
}
