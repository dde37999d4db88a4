// Draws the line samples of HXR exchanges for decoder tests: idle line, the card's marker
// and command (voltage swing), a pause, the gauge's answer in the current.
#pragma once

#include "HxrSignal.h"
#include "hxr/HXRCommand.h"

#include <QtGlobal>

#include <cmath>
#include <random>
#include <vector>

struct LineSignalOptions {
    double idleVoltageCounts = 678; // 20 V
    double idleCurrentCounts = 58;  // 20 mA
    int voltageSwing = 68;          // counts the command pulls the line down at full level
    double pauseSeconds = 0.010;    // command end to answer start
    double phase = 0.0;             // answer start offset, fraction of a line sample
    int preambleBits = 20;
    hxr::AnswerStyle style;
    bool escapedCardMarker = false; // the card's own marker, escaped, before iokeeper's
    bool withMarker = true;
    unsigned seed = 1;
    int trailingSamples = 1500; // quiet line after the answer
};

// Line sample words of one exchange: the command of `commandSamples` (card output levels)
// and the answer bytes.
inline std::vector<quint32> drawExchange(const std::vector<quint32> &commandSamples,
                                         const std::vector<uint8_t> &answer, const LineSignalOptions &o)
{
    std::mt19937 random(o.seed);
    std::normal_distribution<double> noise(0.0, o.style.noise > 0 ? o.style.noise : 1.0);
    const int idleVoltage = static_cast<int>(o.idleVoltageCounts);
    auto word = [](double current, double voltage) {
        const quint32 c = static_cast<quint32>(qBound(0L, std::lround(current), 0xFFFDL));
        const quint32 v = static_cast<quint32>(qBound(0L, std::lround(voltage), 0xFFFFL));
        return c << 16 | v;
    };
    std::vector<quint32> out;
    auto idle = [&](int n) {
        for (int i = 0; i < n; ++i)
            out.push_back(
                word(o.idleCurrentCounts + (o.style.noise > 0 ? noise(random) : 0), o.idleVoltageCounts));
    };
    idle(200);
    if (o.escapedCardMarker)
        out.push_back(0xFFFE0000u | static_cast<quint32>(commandSamples.size()));
    if (o.withMarker)
        out.push_back(0xFFFF0000u | static_cast<quint32>(idleVoltage));
    idle(1);
    quint32 level = 1;
    for (quint32 s : commandSamples)
        level = qMax(level, s & 0xFFFF);
    const double commandSeconds = commandSamples.size() / 4800.0;
    const int commandLineSamples = static_cast<int>(std::ceil(commandSeconds * hxr::LineSampleRate));
    for (int i = 0; i < commandLineSamples; ++i) {
        const size_t k = static_cast<size_t>(i * 4800.0 / hxr::LineSampleRate);
        const double on = k < commandSamples.size() ? double(commandSamples[k] & 0xFFFF) / level : 0.0;
        out.push_back(word(o.idleCurrentCounts + (o.style.noise > 0 ? noise(random) : 0),
                           o.idleVoltageCounts - on * o.voltageSwing));
    }
    const std::vector<int> bits = hxr::answerBits(answer, o.preambleBits);
    const double answerLength = hxr::answerSeconds(bits, o.style);
    const int pause = static_cast<int>(o.pauseSeconds * hxr::LineSampleRate);
    const int answerSamples = static_cast<int>(std::ceil(answerLength * hxr::LineSampleRate)) + 2;
    for (int i = 0; i < pause + answerSamples + o.trailingSamples; ++i) {
        const double t = (i - pause - o.phase) / hxr::LineSampleRate;
        double current = o.idleCurrentCounts + hxr::answerCurrent(bits, t, o.style);
        if (o.style.noise > 0)
            current += noise(random);
        out.push_back(word(current, o.idleVoltageCounts));
    }
    return out;
}

// The card output samples of a standard poll of an address.
inline std::vector<quint32> pollCommandSamples(quint8 address, int subType = 0)
{
    HXRCommand command(nullptr, QStringLiteral("hxr"), subType);
    std::vector<unsigned char> buffer(HXRCommand::commandBytes(4));
    const int bytes = command.buildCommand(5.0, buffer.data(), address);
    std::vector<quint32> samples(static_cast<size_t>(bytes / 4));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = buffer[4 * i] | buffer[4 * i + 1] << 8 | buffer[4 * i + 2] << 16 |
                     quint32(buffer[4 * i + 3]) << 24;
    return samples;
}
