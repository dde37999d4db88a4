// The correlation decoder's hand steps over its correlator traces: sync search, frame
// start, single bits and whole frames, each leaving log lines and markers.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVector>

#include <functional>

// A marker a step leaves on the correlator graph (kinds as the graph's: 0 point, 1 line,
// 2 span; colours 0xAARRGGBB).
struct StepMarker {
    int kind = 0;
    int start = 0;
    int end = -1;
    float value = -999.0f;
    QString text;
    quint32 colour = 0;
    quint32 fill = 0;
};

class CorrelationSteps
{
public:
    static constexpr int Traces = 8;
    static constexpr int LowTrace = 2;
    static constexpr int HighTrace = 3;

    CorrelationSteps();

    // Per trace the delay of its template: tap count / 13.
    void setTemplateTapCounts(const int tapCounts[6]);
    int delay(int trace) const { return m_delays[trace]; }

    // Appends decoder output (groups of int16, one per set mask bit); returns the traces
    // that received values as a bit set.
    int appendOutput(int outputMask, const QByteArray &data, int pointCount);
    void clearTraces();
    const QVector<qint16> &trace(int index) const { return m_traces[index]; }
    QVector<qint16> &trace(int index) { return m_traces[index]; }

    // The display of a trace over a raw trace of length n: shifted by half its delay,
    // -999.0 past its end.
    QVector<float> shiftedTrace(int index, int length) const;

    void findSync();
    void findFrame();
    void nextBit();
    void decodeFrame();

    int position() const { return m_position; }
    void setPosition(int position) { m_position = position; }
    bool expectedLevel() const { return m_expectedLevel; }
    float expectedPeriod() const { return m_expectedPeriod; }
    const QVector<int> &decodedBits() const { return m_bits; }

    std::function<void(const QString &)> log;
    std::function<void(const StepMarker &)> mark;

private:
    enum class Symbol { Low, High, OutOfData };
    Symbol nextSymbol(int *next);
    bool peak(int trace, int centre, int *offset, qint16 *value) const;
    bool largest(int trace, int from, int count, int *index) const;
    void say(const QString &line);
    void add(int kind, int start, int end, float value, const QString &text, quint32 colour, quint32 fill);

    QVector<qint16> m_traces[Traces];
    int m_delays[Traces] = {};
    QVector<int> m_bits;
    int m_position = 0;
    bool m_expectedLevel = true;
    float m_expectedPeriod = 17.7716f;
};
