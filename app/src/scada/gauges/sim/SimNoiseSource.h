// The simulated gauges' noise: a fixed table of 10,000 symmetric values (magnitude from
// about 0.044 up to 1, mostly small, never 0) drawn by a seedable generator, so that a
// test gets the same draws for the same seed.
#pragma once

#include <QString>

#include <random>
#include <vector>

class SimNoiseSource
{
public:
    static constexpr int TableSize = 10000;

    // The table; the generator starts from the seed.
    explicit SimNoiseSource(quint32 seed = 1);

    void seed(quint32 value) { m_engine.seed(value); }
    // One new draw: the table entry at a uniform index.
    float draw() { return m_table[size_t(m_engine() % TableSize)]; }
    float entry(int index) const { return m_table.at(size_t(index)); }
    const std::vector<float> &table() const { return m_table; }
    // Writes the table, one fixed-point value with 8 decimals a line, to a machine path;
    // false when the file cannot be written.
    bool writeTable(const QString &machinePath) const;

private:
    std::vector<float> m_table;
    std::mt19937 m_engine;
};
