// FPGA correlation decoder model.
#include "CorrelationDecoderFPGA.h"

#include <QtCore/QtEndian>

#include <algorithm>

CorrelationDecoderFPGA::CorrelationDecoderFPGA(QObject *parent) : QObject(parent)
{
    for (auto &taps : m_templates) {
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
        m_tapCounts[channel] = count;
        return 0;
    }
    const int kept = std::min(count, int(MaximumTaps));
    m_tapCounts[channel] = kept;
    std::copy(taps, taps + kept, m_templates[channel].begin());
    return kept;
}

int CorrelationDecoderFPGA::tapCount(int channel) const
{
    return channel >= 0 && channel < Channels ? m_tapCounts[channel] : 0;
}

QVector<qint32> CorrelationDecoderFPGA::correlationTemplate(int channel) const
{
    const int count = tapCount(channel);
    return count > 0 ? m_templates[channel].mid(0, count) : QVector<qint32>();
}

void CorrelationDecoderFPGA::process(const QVector<qint16> &counts)
{
    const int points = counts.size();
    if (points == 0)
        return;
    QByteArray out(points * (1 + Channels) * 2, Qt::Uninitialized);
    char *at = out.data();
    for (int i = 0; i < points; ++i) {
        qToLittleEndian(counts[i], at);
        at += 2;
        for (int channel = 0; channel < Channels; ++channel) {
            const qint32 *taps = m_templates[channel].constData();
            const int n = std::min(std::max(m_tapCounts[channel], 0), i + 1);
            qint64 sum = 0;
            for (int j = 0; j < n; ++j)
                sum += qint64(taps[j]) * counts[i - j];
            const qint64 scaled = std::clamp<qint64>(sum >> 14, -32768, 32767);
            qToLittleEndian(qint16(scaled), at);
            at += 2;
            ++m_channelCounters[channel];
        }
    }
    m_outputCounter += points;
    emit newOutputData(RawAndChannelsMask, out, points);
}
