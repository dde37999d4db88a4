// What a card's line puts into its I/O stream: idle samples between commands and the
// stream's answer to a transmitted command. The gauge line model plugs in here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class LineModel
{
public:
    virtual ~LineModel() = default;

    // Fills n stream words that follow stream position `position` while no command runs.
    virtual void idleSamples(uint64_t position, uint32_t *out, size_t n) = 0;

    // A command went out: its samples (from the I/O device) and the trigger register
    // write. Appends the words the card puts into the stream at this point.
    virtual void transmit(const std::vector<uint32_t> &samples, uint16_t triggerRegister,
                          const std::vector<uint32_t> &triggerValues, std::vector<uint32_t> &streamOut) = 0;

    // Line samples per second the line sets itself (from the card's dividers); 0 keeps the
    // rack file's rate.
    virtual double sampleRate() const { return 0; }
    // A control command of the line ("gauge ...", "line ..."); false when not the line's.
    virtual bool control(const std::vector<std::string> &, std::string &) { return false; }
    // State lines for the control socket's "card" command.
    virtual std::vector<std::string> describe() const { return {}; }
    // Transition-device words due over the given seconds (appended to out).
    virtual void transitionWords(double, std::vector<uint32_t> &) {}
    // A register the line itself answers (a clock of its own); false: not the line's.
    virtual bool readRegister(uint16_t, uint32_t &) { return false; }
};

// A line with no gauges: a constant idle word, and a marker word where a command went
// out (upper 16 bits 0xFFFF, lower 16 bits the command's sample count) when enabled.
class QuietLine : public LineModel
{
public:
    QuietLine(uint32_t idleWord, bool marker) : idleWord_(idleWord), marker_(marker) {}

    void idleSamples(uint64_t, uint32_t *out, size_t n) override
    {
        for (size_t i = 0; i < n; i++)
            out[i] = idleWord_;
    }

    void transmit(const std::vector<uint32_t> &samples, uint16_t, const std::vector<uint32_t> &,
                  std::vector<uint32_t> &streamOut) override
    {
        if (marker_)
            streamOut.push_back(0xFFFF0000u | static_cast<uint32_t>(samples.size() & 0xFFFF));
    }

    void setIdleWord(uint32_t word) { idleWord_ = word; }

private:
    uint32_t idleWord_;
    bool marker_;
};
