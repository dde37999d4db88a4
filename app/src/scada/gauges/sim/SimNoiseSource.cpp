/*
 * Builds the fixed table behind the simulated gauges' noise and writes it out as text.
 */
#include "SimNoiseSource.h"

#include "StagedFile.h"

#include <QFile>

#include <cmath>

SimNoiseSource::SimNoiseSource(quint32 seed) : m_table(TableSize), m_engine(seed)
{
    constexpr double e = 2.718281828459045;
    constexpr double inverseTwoPi = 0.15915494309189535;
    for (int i = 0; i < TableSize; ++i) {
        const float x = float(double(i) / double(TableSize) - 0.5);
        m_table[size_t(i)] = float(inverseTwoPi * std::pow(e, 2.5 * 5.0 * double(x) * double(x)));
    }
    // Entry 0 has the largest magnitude (x = -0.5), so dividing by it scales the table to at most
    // 1. The copy is needed because the loop overwrites entry 0 first.
    const float first = m_table[0];
    for (float &value : m_table)
        value = value / first;
    for (int i = 0; i < TableSize / 2; ++i)
        m_table[size_t(i)] = -m_table[size_t(i)];
}

bool SimNoiseSource::writeTable(const QString &machinePath) const
{
    QByteArray text;
    text.reserve(TableSize * 12);
    for (float value : m_table) {
        text += QByteArray::number(double(value), 'f', 8);
        text += '\n';
    }
    return StagedFile::writeAll(machinePath, text);
}
