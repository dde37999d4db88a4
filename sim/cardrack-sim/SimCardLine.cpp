/*
 * Simulates what a card hears on its line: commands and answers become sounds that are queued and
 * played one after another. hear and transmit add sounds, while idleSamples plays them as swings
 * of the current and, by doing so, moves the sample clock on. In transition mode the times between
 * a sound's edges are also collected, and transitionWords sends them packed four to a word. That
 * depends on the same clock, so sounds come to an end only if idleSamples keeps being called.
 */
#include "SimCardLine.h"

#include "HxrSignal.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

// The register map is kept as a pointer, not copied, so transmit sees its present values; the map
// must outlive this object.
SimCardLine::SimCardLine(const std::map<uint16_t, uint32_t> *registers, uint32_t idleWord,
                         uint32_t streamRate, int listenSlot)
    : registers_(registers), idleWord_(idleWord), streamRate_(streamRate), listenSlot_(listenSlot)
{
}

void SimCardLine::queue(Sound sound)
{
    // Sounds follow one another; one never cuts into the one before.
    uint64_t start = samples_ + 1;
    if (!sounds_.empty()) {
        // The new sound starts no earlier than the end of the last, converted to line samples. 100
        // samples at 4800 per second on a line of 10000 take 208.3 samples, so the next may start
        // 209 after the last one's start; the added 1 makes up for the truncation.
        const Sound &last = sounds_.back();
        const uint64_t end = last.start + static_cast<uint64_t>(last.samples.size() * rate() / last.rate) + 1;
        start = std::max(start, end);
    }
    sound.start = start;
    // A line that nobody reads keeps a bounded backlog.
    if (sounds_.size() >= 64)
        sounds_.pop_front();
    sounds_.push_back(std::move(sound));
}

void SimCardLine::hear(const std::vector<uint32_t> &samples, double playRate)
{
    // Written as a negated comparison so that NaN is refused along with zero and negative rates;
    // the rate is a divisor in queue.
    if (samples.empty() || !(playRate > 0))
        return;
    heard_++;
    // Samples that don't decode are still counted as heard and played; only valid commands are
    // counted under their first byte.
    const hxr::Command command = hxr::decodeCommand(samples);
    if (command.valid && !command.bytes.empty())
        heardByAddress_[command.bytes[0]]++;
    Sound sound;
    sound.rate = playRate;
    sound.samples = samples;
    queue(std::move(sound));
}

// Each word holds the current in the upper and the voltage in the lower 16 bits; sounds move only
// the current. The position argument is ignored, as samples_ is the clock here and carries on
// between calls.
void SimCardLine::idleSamples(uint64_t, uint32_t *out, size_t n)
{
    const uint32_t idleCurrent = idleWord_ >> 16;
    const uint32_t voltage = idleWord_ & 0xFFFF;
    const double lineRate = rate();
    for (size_t i = 0; i < n; i++, samples_++) {
        uint32_t current = idleCurrent;
        // Loops because a sound may end at this very sample; the next one is then tried for the
        // same sample. A sound that has yet to start leaves the idle current.
        while (!sounds_.empty()) {
            const Sound &sound = sounds_.front();
            if (samples_ < sound.start)
                break;
            // Picks the sound's sample by elapsed time: 10 line samples at 10000 per second into a
            // 4800 sound give 4.8, so index 4.
            const size_t k =
                static_cast<size_t>(static_cast<double>(samples_ - sound.start) * sound.rate / lineRate);
            if (k >= sound.samples.size()) {
                giveIntervals(sounds_.front());
                sounds_.pop_front();
                continue;
            }
            // An answer counts as on when any bit of the word is set, a command only by its lower
            // 16 bits.
            const bool on = sound.answer ? sound.samples[k] != 0 : (sound.samples[k] & 0xFFFF) != 0;
            // Both directions are clamped: upwards to stay within 16 bits, downwards because the
            // unsigned subtraction would wrap below 0.
            current = on ? std::min<uint32_t>(idleCurrent + Swing, 0xFFFE)
                         : (idleCurrent > Swing ? idleCurrent - Swing : 0);
            break;
        }
        out[i] = (current << 16) | voltage;
    }
}

// Only a write of 1 to register 0x310 with samples waiting counts as an answer. Nothing goes into
// the output list; the answer reaches the stream later through idleSamples.
void SimCardLine::transmit(const std::vector<uint32_t> &samples, uint16_t triggerRegister,
                           const std::vector<uint32_t> &triggerValues, std::vector<uint32_t> &)
{
    if (triggerRegister != 0x310 || triggerValues.empty() || triggerValues[0] != 1 || samples.empty())
        return;
    answers_++;
    lastAnswer_ = samples;
    const auto divider =
        registers_ ? registers_->find(0x303) : std::map<uint16_t, uint32_t>::const_iterator();
    // Without a register map or an entry for 0x303 the divider is 10832, which gives 26e6 / 10833,
    // or about 2400 samples per second. registers_ is tested again because the iterator above
    // means nothing without a map.
    const uint32_t value = registers_ && divider != registers_->end() ? divider->second : 10832;
    Sound sound;
    sound.rate = 26e6 / (static_cast<double>(value) + 1.0);
    sound.samples = samples;
    sound.answer = true;
    queue(std::move(sound));
}

// Gives the ticks between neighbouring edges, so the first edge yields nothing and n edges give n
// - 1 intervals.
std::vector<uint8_t> SimCardLine::edgeIntervals(const std::vector<uint32_t> &samples, double rate,
                                                bool answer)
{
    std::vector<uint8_t> out;
    if (samples.empty() || !(rate > 0))
        return out;
    auto on = [&](size_t i) { return answer ? samples[i] != 0 : (samples[i] & 0xFFFF) != 0; };
    // Edge times rounded on the tick clock, so the sum of the intervals never drifts.
    double lastEdge = -1;
    for (size_t i = 1; i < samples.size(); i++) {
        if (on(i) == on(i - 1))
            continue;
        const double edge = std::floor(double(i) * TickRate / rate + 0.5);
        // The cap at 254 keeps 255, the byte that fills idle words in transitionWords, out of the
        // intervals.
        if (lastEdge >= 0)
            out.push_back(static_cast<uint8_t>(std::min(edge - lastEdge, 254.0)));
        lastEdge = edge;
    }
    return out;
}

// Called both when a sound leaves the queue and from transitionWords, whichever comes first; the
// flag keeps its intervals from being given twice.
void SimCardLine::giveIntervals(Sound &sound)
{
    if (!transitionMode_ || sound.intervalsGiven)
        return;
    sound.intervalsGiven = true;
    for (uint8_t interval : edgeIntervals(sound.samples, sound.rate, sound.answer))
        intervals_.push_back(interval);
    // A transition device nobody reads keeps a bounded backlog.
    while (intervals_.size() > 65536)
        intervals_.pop_front();
}

void SimCardLine::transitionWords(double seconds, std::vector<uint32_t> &out)
{
    if (!transitionMode_)
        return;
    // A sound's intervals are due once it has ended on the line (the card sends them in
    // blocks after the edges).
    for (Sound &sound : sounds_) {
        // The sound is not removed here, since idleSamples may still have it at the front of the
        // queue.
        const uint64_t end = sound.start + static_cast<uint64_t>(sound.samples.size() * rate() / sound.rate);
        if (samples_ >= end)
            giveIntervals(sound);
    }
    // 500 words are due per second, and the fraction is carried over: 0.003 s makes 1.5, so one
    // word now and 0.5 kept.
    transitionDue_ += seconds * 500.0;
    size_t words = static_cast<size_t>(transitionDue_);
    transitionDue_ -= static_cast<double>(words);
    // Full words go out even when none is due, but a partly filled one waits for a due word and is
    // padded with idle intervals.
    while (intervals_.size() >= 4 || (!intervals_.empty() && words > 0)) {
        uint32_t word = 0;
        for (int k = 0; k < 4; k++) {
            uint32_t b = hxr::IdleInterval;
            if (!intervals_.empty()) {
                b = intervals_.front();
                intervals_.pop_front();
            }
            // The earliest interval goes into the lowest byte.
            word |= b << (8 * k);
        }
        out.push_back(word);
        if (words > 0)
            words--;
    }
    for (; words > 0; words--)
        out.push_back(0xFFFFFFFFu);
}

// Builds a command as four samples per bit: a 1 is level, level, 0, 0 and a 0 is level, 0, level,
// 0. Each bit so begins with a rising edge, the first one thanks to the leading 0 sample.
std::vector<uint32_t> SimCardLine::hxrCommandSamples(const std::vector<uint8_t> &bytesWithoutCrc,
                                                     uint32_t level)
{
    const std::vector<uint8_t> bytes = hxr::withCrc(bytesWithoutCrc);
    std::vector<uint32_t> samples{0};
    auto cell = [&](int bit) {
        samples.push_back(level);
        samples.push_back(bit ? level : 0);
        samples.push_back(bit ? 0 : level);
        samples.push_back(0);
    };
    for (int i = 0; i < 17; i++)
        cell(1);
    // Each byte is a 0 bit, eight data bits from the lowest up, and a 1 bit: 0x05 goes out as 0 1
    // 0 1 0 0 0 0 0 1.
    for (uint8_t byte : bytes) {
        cell(0);
        for (int b = 0; b < 8; b++)
            cell((byte >> b) & 1);
        cell(1);
    }
    samples.insert(samples.end(), 4, 0u);
    return samples;
}

namespace
{
bool parseByte(const std::string &text, uint8_t &value, int base)
{
    // Four characters are enough for "0xFF" and too few to overflow a long.
    if (text.empty() || text.size() > 4)
        return false;
    char *end = nullptr;
    const long v = std::strtol(text.c_str(), &end, base);
    if (*end != '\0' || v < 0 || v > 255)
        return false;
    value = static_cast<uint8_t>(v);
    return true;
}
} // namespace

// The result tells whether the words were this command, not whether it worked: bad arguments give
// true with an error in reply, and other commands give false with reply untouched.
bool SimCardLine::control(const std::vector<std::string> &words, std::string &reply)
{
    if (words.size() < 3 || words[0] != "line" || words[2] != "play-hxr")
        return false;
    // line SLOT play-hxr ADDRESS FC [HEX ...]: address and function code decimal or 0x hex.
    std::vector<uint8_t> bytes(2);
    if (words.size() < 5 || !parseByte(words[3], bytes[0], 0) || !parseByte(words[4], bytes[1], 0)) {
        reply = "error: play-hxr takes an address, a function code and data bytes in hex\n";
        return true;
    }
    // The subtraction can't wrap, as fewer than five words were refused above.
    if (words.size() - 5 > 120) {
        reply = "error: play-hxr takes at most 120 data bytes\n";
        return true;
    }
    for (size_t i = 5; i < words.size(); i++) {
        uint8_t byte = 0;
        if (!parseByte(words[i], byte, 16)) {
            reply = "error: data byte \"" + words[i] + "\" is not hex 00..FF\n";
            return true;
        }
        bytes.push_back(byte);
    }
    // At four samples per bit, 4800 samples make 1200 bits per second. The command goes through
    // hear, so it counts as heard like one from another slot.
    hear(hxrCommandSamples(bytes), 4800.0);
    reply = "ok\n";
    return true;
}

// Each line starts with its key. Addresses are listed as address:count in decimal, so two commands
// to address 33 show as 33:2.
std::vector<std::string> SimCardLine::describe() const
{
    std::vector<std::string> lines;
    lines.push_back("listen " + std::to_string(listenSlot_));
    lines.push_back("heard " + std::to_string(heard_));
    std::string addresses = "heard-addresses";
    for (const auto &entry : heardByAddress_)
        addresses += " " + std::to_string(entry.first) + ":" + std::to_string(entry.second);
    lines.push_back(addresses);
    lines.push_back("answers " + std::to_string(answers_));
    std::string words = "last-answer";
    for (uint32_t word : lastAnswer_)
        words += " " + std::to_string(word);
    lines.push_back(words);
    return lines;
}
