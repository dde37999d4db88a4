// A gauge simulator card's line: the commands another slot plays (the slot it listens
// to) or that the control socket plays on it, heard in the current half of its samples
// (on above the idle current, off below it), and the answers the card is told to send
// (its I/O words, sent by a write of 1 to 0x310 at 26 MHz / (0x303 + 1) bit/s), which go
// onto this line only.
#pragma once

#include "LineModel.h"

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

class SimCardLine : public LineModel
{
public:
    // Current counts the heard levels lie above and below the idle current.
    static constexpr uint32_t Swing = 300;
    // Line samples per second when the rack file gives none.
    static constexpr double DefaultRate = 10000.0;

    // registers: the slot's register file; listenSlot: the slot whose commands it hears
    // (0: none).
    SimCardLine(const std::map<uint16_t, uint32_t> *registers, uint32_t idleWord, uint32_t streamRate,
                int listenSlot);

    int listenSlot() const { return listenSlot_; }
    // A transition-mode card: what it hears also goes to its transition device, as the
    // intervals between the current's edges in 130 kHz ticks (thirteenths of a line
    // sample at 10,000 samples/s), 254 at most; 255 fills the idle line, 500 words a second.
    void setTransitionMode(bool on) { transitionMode_ = on; }
    bool transitionMode() const { return transitionMode_; }
    static constexpr double TickRate = 130000.0;
    void transitionWords(double seconds, std::vector<uint32_t> &out) override;
    // The edge intervals of on/off samples played at a rate, in ticks.
    static std::vector<uint8_t> edgeIntervals(const std::vector<uint32_t> &samples, double rate, bool answer);
    // A command played on the line: its output samples (non-zero low half = on) at the
    // rate they were played.
    void hear(const std::vector<uint32_t> &samples, double rate);

    void idleSamples(uint64_t position, uint32_t *out, size_t n) override;
    void transmit(const std::vector<uint32_t> &samples, uint16_t triggerRegister,
                  const std::vector<uint32_t> &triggerValues, std::vector<uint32_t> &streamOut) override;
    // "line SLOT play-hxr ADDRESS FC [HEX ...]": plays the HXR line code of that command.
    bool control(const std::vector<std::string> &words, std::string &reply) override;
    // "listen N", "heard N", "heard-addresses A:N ..." (the commands that read back as
    // HXR commands, by address), "answers N", "last-answer W ...".
    std::vector<std::string> describe() const override;

    uint64_t heardCount() const { return heard_; }
    uint64_t answerCount() const { return answers_; }
    const std::vector<uint32_t> &lastAnswer() const { return lastAnswer_; }

    // The HXR line code of a command: one zero sample, 17 cells of 1, each byte as start 0,
    // eight data bits least significant first and stop 1 (a cell is on,on,off,off for a 1
    // and on,off,on,off for a 0), four zero samples. The CRC is appended here.
    static std::vector<uint32_t> hxrCommandSamples(const std::vector<uint8_t> &bytesWithoutCrc,
                                                   uint32_t level = 341);

private:
    struct Sound {
        uint64_t start = 0;            // line sample it begins at
        double rate = 4800;            // its samples per second
        std::vector<uint32_t> samples; // non-zero: on
        bool answer = false;           // answer bits: 0 off, else on
        bool intervalsGiven = false;   // its intervals went to the transition device
    };
    void queue(Sound sound);
    // Puts a sound's edge intervals on the transition device once (transition mode only).
    void giveIntervals(Sound &sound);
    double rate() const { return streamRate_ > 0 ? double(streamRate_) : DefaultRate; }

    const std::map<uint16_t, uint32_t> *registers_;
    uint32_t idleWord_;
    uint32_t streamRate_;
    int listenSlot_;
    uint64_t samples_ = 0;
    std::deque<Sound> sounds_;
    uint64_t heard_ = 0;
    std::map<int, uint64_t> heardByAddress_; // HXR commands read back, by address byte
    uint64_t answers_ = 0;
    std::vector<uint32_t> lastAnswer_;
    bool transitionMode_ = false;
    std::deque<uint8_t> intervals_; // due on the transition device
    double transitionDue_ = 0;      // idle words owed
};
