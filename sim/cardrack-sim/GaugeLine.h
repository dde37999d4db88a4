// A gauge driver card's line with simulated HXR gauges: the line voltage from the card's
// DAC, the gauges' idle current, the commands the card plays (read by the gauges) and the
// gauges' answers drawn into the line current, in real time at the card's sample rate.
// Transition-mode cards also get the answers' zero-crossing intervals.
#pragma once

#include "HxrSignal.h"
#include "LineModel.h"
#include "ZenithSignal.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <random>
#include <string>
#include <vector>

// One value over time: (seconds since the line started, value) points, linear between
// them, the last one held.
struct ValueOverTime {
    std::vector<std::pair<double, double>> points;
    double at(double seconds) const;
    // "2500" or "0:2500,60:2600"; false when the text is not such a list.
    bool parse(const std::string &text);
};

struct SimulatedGauge {
    uint8_t address = 0;
    std::string serial = "SIM00000";
    uint8_t type = 1;
    uint8_t revision = 1;
    int subType = 0;
    ValueOverTime pressure;    // psi
    ValueOverTime temperature; // degrees C
    double idleAmps = 0.008;
    bool powerOnWord = true; // first poll answer after power-on carries 0x80000000
    bool answeredSincePowerOn = false;
    hxr::AnswerStyle style;
    int preambleBits = 20;
    // Faults: a count of answers still to spoil, or -1 while on.
    std::map<std::string, int> faults;
    uint64_t answers = 0;
    uint64_t commandsSeen = 0;
    // A Zenith gauge (transition-mode lines): its further reply values.
    bool zenith = false;
    ValueOverTime p2, t2, vx, vy;
    uint64_t badCommands = 0;
};

class GaugeLine : public LineModel
{
public:
    // registers: the slot's register file (DAC, dividers, play rate); transitionMode: the
    // card reports intervals on its transition device.
    GaugeLine(const std::map<uint16_t, uint32_t> *registers, bool transitionMode, uint32_t idleRate);

    // A "gauge ADDRESS hxr ..." line of the rack file (words after "gauge"); false with an
    // error when it does not parse.
    bool addGauge(const std::vector<std::string> &words, std::string &error);

    void idleSamples(uint64_t position, uint32_t *out, size_t n) override;
    void transmit(const std::vector<uint32_t> &samples, uint16_t triggerRegister,
                  const std::vector<uint32_t> &triggerValues, std::vector<uint32_t> &streamOut) override;
    double sampleRate() const override;
    bool control(const std::vector<std::string> &words, std::string &reply) override;
    std::vector<std::string> describe() const override;
    void transitionWords(double seconds, std::vector<uint32_t> &out) override;
    // 0x320: the card's free-running millisecond clock (line time).
    bool readRegister(uint16_t reg, uint32_t &value) override;
    uint32_t clockMs() const { return static_cast<uint32_t>(static_cast<uint64_t>(lineSeconds() * 1000.0)); }

    // Volts on the line now (DAC, ceiling, sag).
    double lineVolts() const;
    // Seconds of line time so far.
    double lineSeconds() const { return static_cast<double>(samples_) / sampleRateOr(10000.0); }

    struct AnswerRecord {
        uint8_t address;
        std::string kind;
        double lineEndSeconds;                         // line time the answer ends
        std::chrono::steady_clock::time_point wallEnd; // when its last sample went out
    };
    const std::deque<AnswerRecord> &answers() const { return answerLog_; }

    // Volts to the line's ADC counts and amperes to current counts.
    static constexpr double VoltCounts = 4095.0 / (2.0 * 3.52 * 17.15508885298869);
    static constexpr double AmpCounts = 4095.0 * 50.0 / (2.0 * 3.52 * 10.0);
    // Counts of the voltage DAC per volt.
    static constexpr double DacCountsPerVolt = 4095.0 / 60.0;
    // Volts the line dips at full command level.
    static constexpr double CommandSwingVolts = 2.0;
    static constexpr double AnswerDelaySeconds = 0.010;
    static constexpr double LeastAnswerVolts = 12.0;
    // A Zenith gauge replies this long after the request ended.
    static constexpr double ZenithReplyDelaySeconds = 0.050;

private:
    struct Playout {
        double start = 0; // line seconds
        double rate = 4800;
        std::vector<uint32_t> samples;
    };
    struct Answer {
        double start = 0; // line seconds
        std::vector<int> bits;
        hxr::AnswerStyle style;
        double end = 0;
        uint8_t address = 0;
        std::string kind;
        bool logged = false;
        size_t truncateAtBit = 0; // 0: whole answer
        bool zenith = false;      // drawn as intervals only
    };

    uint32_t reg(uint16_t r) const;
    double sampleRateOr(double fallback) const;
    SimulatedGauge *gaugeAt(uint8_t address);
    bool takeFault(SimulatedGauge &gauge, const std::string &name);
    void answerCommand(const hxr::Command &command, double commandEnd);
    bool addZenithGauge(const std::vector<std::string> &words, std::string &error);
    // A request in Zenith levels: read by the Zenith gauges (true when it was one).
    bool answerZenith(const std::vector<uint32_t> &samples, double rate, double commandEnd);
    void watchPower();

    const std::map<uint16_t, uint32_t> *registers_;
    bool transitionMode_;
    uint32_t idleRate_;
    std::map<uint8_t, SimulatedGauge> gauges_;
    uint64_t samples_ = 0;
    std::deque<Playout> playouts_;
    std::deque<Answer> pending_;
    std::deque<AnswerRecord> answerLog_;
    double sagVolts_ = -1; // below 0: no sag
    double noise_ = 0;
    bool powered_ = false;
    uint32_t powerCycles_ = 0;
    uint32_t lastVoltageDac_ = 0;
    std::vector<std::pair<uint16_t, uint32_t>> dacWrites_;
    uint64_t commands_ = 0;
    uint64_t unreadCommands_ = 0;
    std::mt19937 random_{12};
    // Transition mode.
    std::deque<uint8_t> intervals_;
    double transitionDue_ = 0;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};
