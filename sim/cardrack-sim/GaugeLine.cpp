// The simulated HXR gauge line.
#include "GaugeLine.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace
{
// Accepts a number only when strtod consumes the whole text, so "14.7V" and an empty text fail, as
// do "inf", "nan" and an overflowing "1e999", which isfinite rejects. The result is written to
// value even on failure, so callers must test the return first.
bool parseNumber(const std::string &text, double &value)
{
    char *end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return !text.empty() && end && *end == '\0' && std::isfinite(value);
}

// Base 0 lets the prefix choose the base: "16" and "0x10" both give 16, while "010" gives 8. A
// number too big for a long saturates in strtol and then fails the range test. As in
// parseNumber(), value is overwritten even when the result is false.
bool parseWhole(const std::string &text, long lowest, long highest, long &value)
{
    char *end = nullptr;
    value = std::strtol(text.c_str(), &end, 0);
    return !text.empty() && end && *end == '\0' && value >= lowest && value <= highest;
}

// control() accepts just these names, and takeFault() looks a fault up by the same spelling. A new
// fault therefore needs an entry here, a takeFault() call where it applies, and a mention in
// control()'s error text.
const char *const kFaults[] = {"bad-crc", "framing", "wrong-address", "silence", "truncation",
                               "temperature-spike",
                               // Zenith replies: CRC bytes exchanged, 30 or 32 bytes, a bad stop bit, a noisy
                               // temperature, the line idle right after the last stop bit.
                               "swapped-crc", "short", "long", "bad-stop", "temperature-jitter", "idle-tail"};
} // namespace

// Interpolates linearly between neighbouring points and holds the first and last values outside
// them; without points the value is 0.
double ValueOverTime::at(double seconds) const
{
    if (points.empty())
        return 0;
    if (seconds <= points.front().first)
        return points.front().second;
    for (size_t i = 1; i < points.size(); i++) {
        if (seconds <= points[i].first) {
            const auto &a = points[i - 1], &b = points[i];
            // With points 0:10 and 10:20, second 4 gives 10 + (20 - 10) * (4 - 0) / (10 - 0) = 14.
            // The division needs strictly rising times, which parse() enforces.
            return a.second + (b.second - a.second) * (seconds - a.first) / (b.first - a.first);
        }
    }
    return points.back().second;
}

// Takes a plain value such as "14.7", or a comma-separated list of seconds:value pairs such as
// "0:10,10:20" with strictly rising times.
bool ValueOverTime::parse(const std::string &text)
{
    std::vector<std::pair<double, double>> parsed;
    std::istringstream in(text);
    for (std::string item; std::getline(in, item, ',');) {
        const size_t colon = item.find(':');
        double t = 0, v = 0;
        if (colon == std::string::npos) {
            // A bare number counts as the value at second 0 and may only be the first item:
            // "5,10:7" is accepted, "10:7,5" is not.
            if (!parseNumber(item, v) || !parsed.empty())
                return false;
        } else if (!parseNumber(item.substr(0, colon), t) || !parseNumber(item.substr(colon + 1), v) ||
                   (!parsed.empty() && t <= parsed.back().first)) {
            return false;
        }
        parsed.emplace_back(t, v);
    }
    if (parsed.empty())
        return false;
    // The points are replaced only after the whole text has parsed, so a bad text leaves the
    // earlier course in force.
    points = parsed;
    return true;
}

// The register map is kept by pointer: later register writes are seen without a call here, and the
// map has to outlive this object.
GaugeLine::GaugeLine(const std::map<uint16_t, uint32_t> *registers, bool transitionMode, uint32_t idleRate)
    : registers_(registers), transitionMode_(transitionMode), idleRate_(idleRate)
{
}

// A register that was never written reads as 0. Callers lean on this: 0 in 0x103 means no voltage
// ceiling, and 0 in a rate divider selects the fallback rate.
uint32_t GaugeLine::reg(uint16_t r) const
{
    auto it = registers_->find(r);
    return it == registers_->end() ? 0 : it->second;
}

// Line samples per second: fixed at 500 in transition mode, otherwise 26 MHz divided by both
// registers, so 260 and 10 give 10000. Until both are set, the idle rate applies if there is one,
// else the caller's fallback.
double GaugeLine::sampleRateOr(double fallback) const
{
    if (transitionMode_)
        return 500.0;
    const uint32_t a = reg(0x203), b = reg(0x511);
    if (a == 0 || b == 0)
        return idleRate_ ? idleRate_ : fallback;
    return 26e6 / a / b;
}

// Returns 0 when no rate is known yet, unlike idleSamples() and transmit(), which both fall back
// to 10000. Those two must use the same fallback, since each turns samples_ into seconds with it.
double GaugeLine::sampleRate() const
{
    return sampleRateOr(0);
}

// Expects the address, the kind and then key-value pairs. The gauge is built in a local and stored
// at the very end, so an error leaves gauges_ as it was; a second gauge at the same address
// replaces the first.
bool GaugeLine::addGauge(const std::vector<std::string> &words, std::string &error)
{
    long address = 0;
    if (words.size() >= 2 && words[1] == "zenith")
        return addZenithGauge(words, error);
    if (words.size() < 2 || !parseWhole(words[0], 1, 254, address) || words[1] != "hxr") {
        error = "\"gauge\" takes an address 1..254, \"hxr\" or \"zenith\" and settings";
        return false;
    }
    SimulatedGauge gauge;
    gauge.address = static_cast<uint8_t>(address);
    gauge.pressure.parse("14.7");
    gauge.temperature.parse("25");
    for (size_t i = 2; i < words.size(); i += 2) {
        if (i + 1 >= words.size()) {
            error = "gauge setting \"" + words[i] + "\" has no value";
            return false;
        }
        const std::string &key = words[i], &value = words[i + 1];
        long whole = 0;
        double number = 0;
        bool ok = true;
        // Here and in the branches below, the comma operator stores the value whether or not it
        // passed the test. That does no harm because a false ok drops the whole local gauge.
        if (key == "serial")
            ok = !value.empty() && value.size() <= 8, gauge.serial = value;
        else if (key == "type")
            ok = parseWhole(value, 0, 255, whole), gauge.type = static_cast<uint8_t>(whole);
        else if (key == "revision")
            ok = parseWhole(value, 0, 255, whole), gauge.revision = static_cast<uint8_t>(whole);
        else if (key == "subtype")
            ok = parseWhole(value, 0, 2, whole), gauge.subType = static_cast<int>(whole);
        else if (key == "pressure")
            ok = gauge.pressure.parse(value);
        else if (key == "temperature")
            ok = gauge.temperature.parse(value);
        else if (key == "idle-amps")
            ok = parseNumber(value, number) && number >= 0 && number < 1, gauge.idleAmps = number;
        else if (key == "amplitude")
            ok = parseNumber(value, number) && number >= 0 && number < 10000, gauge.style.amplitude = number;
        else if (key == "shape")
            ok = value == "sine" || value == "unipolar" || value == "square",
            gauge.style.shape = value == "unipolar" ? hxr::AnswerStyle::Unipolar
                                : value == "square" ? hxr::AnswerStyle::Square
                                                    : hxr::AnswerStyle::Sine;
        else if (key == "noise")
            ok = parseNumber(value, number) && number >= 0 && number < 1000, gauge.style.noise = number;
        else if (key == "jitter")
            ok = parseNumber(value, number) && number >= 0 && number < 50, gauge.style.jitterTicks = number;
        else if (key == "preamble")
            ok = parseWhole(value, 0, 200, whole), gauge.preambleBits = static_cast<int>(whole);
        else if (key == "power-on-word")
            ok = value == "on" || value == "off", gauge.powerOnWord = value == "on";
        else {
            error = "unknown gauge setting \"" + key + "\"";
            return false;
        }
        if (!ok) {
            error = "bad value \"" + value + "\" for gauge setting \"" + key + "\"";
            return false;
        }
    }
    gauges_[gauge.address] = gauge;
    return true;
}

// Called from addGauge(), which has already made sure that words holds at least the address and
// the kind; words[0] is read here without a size check.
bool GaugeLine::addZenithGauge(const std::vector<std::string> &words, std::string &error)
{
    long address = 0;
    if (!parseWhole(words[0], 1, 254, address)) {
        error = "\"gauge\" takes an address 1..254";
        return false;
    }
    // Zenith replies leave solely as transition intervals. idleSamples() skips them when it builds
    // the line current, so on a sampled line such a gauge would never be heard.
    if (!transitionMode_) {
        error = "Zenith gauges reply on transition-mode lines only";
        return false;
    }
    SimulatedGauge gauge;
    gauge.zenith = true;
    gauge.address = static_cast<uint8_t>(address);
    gauge.serial = "ZEN" + std::to_string(address);
    gauge.pressure.parse("14.7");
    gauge.temperature.parse("25");
    // The remaining channels read a constant 0 until a setting replaces them.
    for (ValueOverTime *v : {&gauge.p2, &gauge.t2, &gauge.vx, &gauge.vy})
        v->parse("0");
    for (size_t i = 2; i < words.size(); i += 2) {
        if (i + 1 >= words.size()) {
            error = "gauge setting \"" + words[i] + "\" has no value";
            return false;
        }
        const std::string &key = words[i], &value = words[i + 1];
        double number = 0;
        bool ok = true;
        if (key == "pressure")
            ok = gauge.pressure.parse(value);
        else if (key == "temperature")
            ok = gauge.temperature.parse(value);
        else if (key == "p2")
            ok = gauge.p2.parse(value);
        else if (key == "t2")
            ok = gauge.t2.parse(value);
        else if (key == "vx")
            ok = gauge.vx.parse(value);
        else if (key == "vy")
            ok = gauge.vy.parse(value);
        else if (key == "idle-amps")
            ok = parseNumber(value, number) && number >= 0 && number < 1, gauge.idleAmps = number;
        else {
            error = "unknown Zenith gauge setting \"" + key + "\"";
            return false;
        }
        if (!ok) {
            error = "bad value \"" + value + "\" for gauge setting \"" + key + "\"";
            return false;
        }
    }
    gauges_[gauge.address] = gauge;
    return true;
}

// Returns true when the samples were a Zenith request, even if it was unreadable or no gauge
// replies, so that transmit() stops there. False means that the samples should be tried as an HXR
// command.
bool GaugeLine::answerZenith(const std::vector<uint32_t> &samples, double rate, double commandEnd)
{
    // One negative level marks the transmission as Zenith. The low 16 bits are read as signed:
    // 0xF001 is -4095, while 0x0155 stays 341.
    bool negative = false;
    for (uint32_t word : samples)
        negative = negative || static_cast<int16_t>(word & 0xFFFF) < 0;
    if (!negative)
        return false;
    const zenith::Request request = zenith::decodeRequest(samples, rate);
    if (!request.valid) {
        unreadCommands_++;
        return true;
    }
    if (lineVolts() < LeastAnswerVolts)
        return true;
    SimulatedGauge *gauge = gaugeAt(request.bytes[0]);
    if (!gauge || !gauge->zenith)
        return true;
    gauge->commandsSeen++;
    // The one request answered is the gauge's address followed by 4, 0, 2, 0, 4. The comparison
    // reads six bytes, so a valid request must hold at least that many; other requests count as
    // bad and get no reply.
    const std::vector<uint8_t> standard{request.bytes[0], 4, 0, 2, 0, 4};
    if (!std::equal(standard.begin(), standard.end(), request.bytes.begin())) {
        gauge->badCommands++;
        return true;
    }
    // Taken after the request has been accepted, so a bad command does not use up a counted
    // silence.
    if (takeFault(*gauge, "silence"))
        return true;
    // The channels are sampled at the moment the command ends, not when the reply starts.
    const double t = commandEnd;
    zenith::Values values;
    values.p1 = static_cast<float>(gauge->pressure.at(t));
    values.t1 = static_cast<float>(gauge->temperature.at(t));
    if (takeFault(*gauge, "temperature-jitter"))
        values.t1 += static_cast<float>(std::uniform_real_distribution<double>(-20.0, 20.0)(random_));
    values.p2 = static_cast<float>(gauge->p2.at(t));
    values.t2 = static_cast<float>(gauge->t2.at(t));
    values.vx = static_cast<float>(gauge->vx.at(t));
    values.vy = static_cast<float>(gauge->vy.at(t));
    values.u0 = gauge->address;
    std::vector<uint8_t> bytes = zenith::replyBytes(values);
    // The spoiling below works on finished reply bytes, CRC included, and the order matters: the
    // CRC faults address the last two bytes, so they must run before "short" and "long" change the
    // length.
    if (takeFault(*gauge, "bad-crc"))
        bytes.back() ^= 0x5A;
    if (takeFault(*gauge, "swapped-crc"))
        std::swap(bytes[bytes.size() - 2], bytes[bytes.size() - 1]);
    if (takeFault(*gauge, "short"))
        bytes.erase(bytes.begin() + 27);
    if (takeFault(*gauge, "long"))
        bytes.push_back(0x00);
    zenith::Spoil spoil;
    spoil.badStopBit = takeFault(*gauge, "bad-stop");
    spoil.idleTail = takeFault(*gauge, "idle-tail");
    const std::vector<uint8_t> intervals = zenith::replyIntervals(bytes, spoil);
    // The intervals add up to the reply's length in ticks, and dividing by the transition clock
    // gives the seconds it occupies the line.
    double ticks = 0;
    for (uint8_t b : intervals)
        ticks += b;
    Answer answer;
    answer.zenith = true;
    answer.start = t + ZenithReplyDelaySeconds;
    answer.end = answer.start + ticks / hxr::TransitionClock;
    answer.address = gauge->address;
    answer.kind = "zenith-poll";
    gauge->answers++;
    intervals_.insert(intervals_.end(), intervals.begin(), intervals.end());
    pending_.push_back(std::move(answer));
    return true;
}

// Returns a pointer into gauges_, so changes through it reach the stored gauge, or null for an
// unused address. Erasing that address invalidates the pointer, which answerCommand() has to heed
// on an address change.
SimulatedGauge *GaugeLine::gaugeAt(uint8_t address)
{
    auto it = gauges_.find(address);
    return it == gauges_.end() ? nullptr : &it->second;
}

// The voltage set by the DAC register, limited by the ceiling register and then by a sag. It
// depends on powered_, which watchPower() updates, so a register write shows up here only after
// the next call of that method.
double GaugeLine::lineVolts() const
{
    if (!powered_)
        return 0;
    uint32_t dac = reg(0x100);
    const uint32_t ceiling = reg(0x103);
    if (ceiling)
        dac = std::min(dac, ceiling);
    double volts = dac / DacCountsPerVolt;
    // A sag can only lower the line: with a sag of 12, a line set to 24 V gives 12 and one set to
    // 5 V stays at 5. A negative sagVolts_ means none.
    if (sagVolts_ >= 0)
        volts = std::min(volts, sagVolts_);
    return volts;
}

// Finds voltage changes by comparing the DAC register with its value at the last call. It runs at
// the start of idleSamples() and transmit(), so a switch off and on between two calls goes
// unnoticed.
void GaugeLine::watchPower()
{
    const uint32_t dac = reg(0x100);
    if (dac != lastVoltageDac_)
        dacWrites_.emplace_back(0x100, dac);
    // Keeps the latest 32 changes for describe().
    if (dacWrites_.size() > 32)
        dacWrites_.erase(dacWrites_.begin());
    const bool on = dac > 0;
    // Losing power cuts off what is on the line: answers under way and commands still playing are
    // dropped.
    if (powered_ && !on) {
        powerCycles_++;
        pending_.clear();
        playouts_.clear();
    }
    // Power coming back restarts the wait for the first poll, which lets gauges with powerOnWord
    // set send their power-on word again.
    if (!powered_ && on)
        for (auto &entry : gauges_)
            entry.second.answeredSincePowerOn = false;
    // Stored last, because both edge tests above need the previous state.
    powered_ = on;
    lastVoltageDac_ = dac;
}

// Fills out with n line samples, current in the high 16 bits and voltage in the low 16. samples_
// counts on with each one and is the line's clock: playouts and answers start and end when
// samples_ / rate reaches their times.
void GaugeLine::idleSamples(uint64_t, uint32_t *out, size_t n)
{
    watchPower();
    const double rate = sampleRateOr(10000.0);
    const double volts = lineVolts();
    double idleAmps = 0;
    if (volts > 0)
        for (const auto &entry : gauges_)
            idleAmps += entry.second.idleAmps;
    std::normal_distribution<double> noise(0.0, 1.0);
    for (size_t i = 0; i < n; i++, samples_++) {
        const double t = static_cast<double>(samples_) / rate;
        double v = volts;
        // Playouts that have ended are removed from the front; the next one waits there until its
        // start time.
        while (!playouts_.empty() &&
               t >= playouts_.front().start + playouts_.front().samples.size() / playouts_.front().rate)
            playouts_.pop_front();
        if (!playouts_.empty() && t >= playouts_.front().start) {
            const Playout &p = playouts_.front();
            // The playout runs at its own rate, so the index comes from elapsed time rather than
            // from counting line samples. At 4800 per second, 1 ms into the playout is 4.8, which
            // reads sample 4.
            const size_t k = static_cast<size_t>((t - p.start) * p.rate);
            if (k < p.samples.size()) {
                const int16_t level = static_cast<int16_t>(p.samples[k] & 0xFFFF);
                // A negative level (Zenith requests) is the output in volts x 4095 / 60.
                if (level < 0)
                    v += level * 60.0 / 4095.0;
                else
                    v -= (p.samples[k] & 0xFFFF) / 341.0 * CommandSwingVolts;
            }
        }
        double current = idleAmps * AmpCounts;
        // Currents add up, so answers that overlap in time are mixed as on a shared wire. Zenith
        // replies are left out because they travel as intervals.
        for (Answer &a : pending_) {
            if (a.zenith || t < a.start || t > a.end)
                continue;
            double c = hxr::answerCurrent(a.bits, t - a.start, a.style);
            // A truncateAtBit of 0 means a complete answer. Otherwise the signal stops after that
            // bit, while the gauge's noise goes on until the answer's end time.
            if (a.truncateAtBit && (t - a.start) * hxr::BitRate > a.truncateAtBit)
                c = 0;
            current += c;
            if (a.style.noise > 0)
                current += noise(random_) * a.style.noise;
        }
        if (noise_ > 0)
            current += noise(random_) * noise_;
        const uint32_t vc =
            static_cast<uint32_t>(std::clamp(std::lround(std::max(0.0, v) * VoltCounts), 0L, 0xFFFFL));
        // The cap of 0xFFFD keeps the high half from becoming 0xFFFF, which transmit() uses for
        // its marker word, so a sample cannot be mistaken for a marker.
        const uint32_t cc = static_cast<uint32_t>(std::clamp(std::lround(current), 0L, 0xFFFDL));
        out[i] = cc << 16 | vc;
    }
    const double now = static_cast<double>(samples_) / rate;
    // Finished answers move to the log with the wall-clock time at which this was noticed. Only
    // the front is tested, so an answer queued behind a longer one waits for it. The log keeps the
    // latest 256.
    while (!pending_.empty() && pending_.front().end < now) {
        Answer &a = pending_.front();
        answerLog_.push_back({a.address, a.kind, a.end, std::chrono::steady_clock::now()});
        if (answerLog_.size() > 256)
            answerLog_.pop_front();
        pending_.pop_front();
    }
}

// Puts a marker in the stream, queues the samples to be played on the line, and works out the
// gauges' answers at once, dated from the moment the command will end.
void GaugeLine::transmit(const std::vector<uint32_t> &samples, uint16_t triggerRegister,
                         const std::vector<uint32_t> &, std::vector<uint32_t> &streamOut)
{
    watchPower();
    commands_++;
    // The card's marker where the command goes out.
    streamOut.push_back(0xFFFF0000u | static_cast<uint32_t>(samples.size() & 0xFFFF));
    const double rate = sampleRateOr(10000.0);
    const uint32_t divider = reg(0x303);
    Playout playout;
    // A divider of 2599 gives 26e6 / 2600 = 10000 samples per second; an unset divider means 4800.
    playout.rate = 26e6 / (divider + 1.0);
    if (divider == 0)
        playout.rate = 4800;
    // Playing starts one line sample after the trigger, a fraction into it; a transition-mode
    // card waits for the playout time written to 0x312 while it lies ahead on its clock
    // (at most 2 s: an older or wrapped time plays at once).
    playout.start = (static_cast<double>(samples_) + 1.25) / rate;
    if (transitionMode_ && triggerRegister == 0x311) {
        // Unsigned subtraction does the "lies ahead" test. With 5000 in the register and the clock
        // at 4900, ahead is 100 and playing starts no earlier than 5.0 s; with the clock at 5100
        // it wraps to about 4.29 billion, fails the limit and plays at once.
        const uint32_t ahead = reg(0x312) - clockMs();
        if (ahead > 0 && ahead <= 2000)
            playout.start = std::max(playout.start, (clockMs() + ahead) / 1000.0);
    }
    playout.samples = samples;
    const double end = playout.start + samples.size() / playout.rate;
    // The end and the rate are copied out first because the playout is moved into the queue on the
    // next line.
    const double playRate = playout.rate;
    playouts_.push_back(std::move(playout));
    // Zenith has to be tried first: its negative levels decide the protocol, and only samples
    // without any go to the HXR decoder.
    if (answerZenith(samples, playRate, end))
        return;
    const hxr::Command command = hxr::decodeCommand(samples);
    if (!command.valid) {
        unreadCommands_++;
        return;
    }
    answerCommand(command, end);
}

// Tells whether a fault applies now and uses up one of its count. A negative count stays on until
// it is cleared, and 0 is a count that has run out. Since asking costs a count, call it only where
// the fault would take effect.
bool GaugeLine::takeFault(SimulatedGauge &gauge, const std::string &name)
{
    auto it = gauge.faults.find(name);
    if (it == gauge.faults.end() || it->second == 0)
        return false;
    if (it->second > 0)
        it->second--;
    return true;
}

// Answers an HXR command whose decoded bytes are the address, the function code and the data. Each
// branch builds its message without a CRC; the shared tail adds the CRC, applies faults and queues
// the answer. A command that matches no branch is counted but gets no reply.
void GaugeLine::answerCommand(const hxr::Command &command, double commandEnd)
{
    if (command.bytes.size() < 2 || lineVolts() < LeastAnswerVolts)
        return;
    SimulatedGauge *gauge = gaugeAt(command.bytes[0]);
    if (!gauge || gauge->zenith)
        return;
    gauge->commandsSeen++;
    const std::vector<uint8_t> data(command.bytes.begin() + 2, command.bytes.end());
    const uint8_t fc = command.bytes[1];
    const uint8_t address = gauge->address;
    const double t = commandEnd;
    std::vector<uint8_t> message;
    std::string kind;
    if (fc == 3 && data == std::vector<uint8_t>{0x00, 0x11, 0x00, 0x04}) {
        kind = "poll";
        double celsius = gauge->temperature.at(t);
        if (takeFault(*gauge, "temperature-spike"))
            celsius += 50.0;
        uint32_t rawPressure = hxr::rawPressureOf(gauge->pressure.at(t));
        // The power-on word replaces the pressure until a poll has really been answered. A poll
        // lost to a "silence" fault returns before the flag is set, so the next poll still carries
        // the word.
        if (gauge->powerOnWord && !gauge->answeredSincePowerOn)
            rawPressure = 0x80000000u;
        message = hxr::pollAnswer(address, hxr::rawTemperatureOf(celsius), rawPressure);
        // The last two bytes are cut off because withCrc() further down adds the CRC for all kinds
        // of message alike.
        message.resize(message.size() - 2);
    } else if (fc == 3 && data == std::vector<uint8_t>{0x00, 0x15, 0x00, 0x02}) {
        kind = "vibration";
        // The two vibration values are taken from the pressure and temperature settings, rounded
        // and sent high byte first: 300 becomes 0x01, 0x2C.
        const int vx = static_cast<int>(std::lround(gauge->pressure.at(t)));
        const int vy = static_cast<int>(std::lround(gauge->temperature.at(t)));
        message = {address,
                   3,
                   4,
                   static_cast<uint8_t>(vx >> 8),
                   static_cast<uint8_t>(vx),
                   static_cast<uint8_t>(vy >> 8),
                   static_cast<uint8_t>(vy)};
    } else if (fc == 3 && data == std::vector<uint8_t>{0x00, 0x00, 0x00, 0x01}) {
        kind = "probe";
        message = {address, 3, 2, 0x00, gauge->type};
    } else if (fc == 3 && data == std::vector<uint8_t>{0x00, 0x00, 0x00, 0x0C}) {
        kind = "info";
        // The count of 24 must match what follows: type and revision 2, serial 8, zeros 4, one
        // 16-bit value 2 and two 32-bit values 8. Changing a field means changing the count.
        message = {address, 3, 24, gauge->type, gauge->revision};
        // A short serial is padded with zero bytes to 8; addGauge() refuses longer ones.
        for (size_t i = 0; i < 8; i++)
            message.push_back(i < gauge->serial.size() ? static_cast<uint8_t>(gauge->serial[i]) : 0);
        message.insert(message.end(), {0, 0, 0, 0});
        const uint32_t sr = 10, rt = 10, ns = 1;
        // Numbers go out high byte first, the first two times ten: 10 becomes 100, sent as 0x00,
        // 0x64.
        message.insert(message.end(), {static_cast<uint8_t>(sr * 10 >> 8), static_cast<uint8_t>(sr * 10)});
        for (uint32_t v : {rt * 10, ns})
            for (int shift = 24; shift >= 0; shift -= 8)
                message.push_back(static_cast<uint8_t>(v >> shift));
    } else if (fc == 5 && data.size() == 4 && data[0] == 0 && data[1] == 4 && data[2] != 0) {
        kind = "address-change";
        message = command.bytes;
    } else {
        return;
    }
    // Returning here also skips the move at the end, so a silenced address change leaves the gauge
    // where it was.
    if (takeFault(*gauge, "silence"))
        return;
    std::vector<uint8_t> bytes = hxr::withCrc(message);
    if (takeFault(*gauge, "bad-crc"))
        bytes.back() ^= 0x5A;
    if (takeFault(*gauge, "wrong-address"))
        bytes[0] ^= 0x01;
    Answer answer;
    answer.bits = hxr::answerBits(bytes, gauge->preambleBits);
    if (takeFault(*gauge, "framing"))
        answer.bits[static_cast<size_t>(gauge->preambleBits) + 19] = 0; // second byte's stop bit
    if (takeFault(*gauge, "truncation"))
        answer.truncateAtBit = static_cast<size_t>(gauge->preambleBits) + bytes.size() * 10 / 2;
    answer.style = gauge->style;
    answer.start = t + AnswerDelaySeconds;
    answer.end = answer.start + hxr::answerSeconds(answer.bits, answer.style);
    answer.address = address;
    answer.kind = kind;
    if (kind == "poll")
        gauge->answeredSincePowerOn = true;
    gauge->answers++;
    if (transitionMode_) {
        std::vector<uint8_t> intervals = hxr::answerIntervals(answer.bits, answer.style, random_);
        // A truncated answer keeps at most two intervals per remaining bit. The minimum is needed
        // because resize() would otherwise lengthen a shorter list with zeros.
        if (answer.truncateAtBit)
            intervals.resize(std::min(intervals.size(), answer.truncateAtBit * 2));
        intervals_.insert(intervals_.end(), intervals.begin(), intervals.end());
    }
    pending_.push_back(std::move(answer));
    if (kind == "address-change") {
        // The gauge is copied before its old entry is erased, since the pointer dies with that
        // entry. The echo above still carries the old address, and a gauge already at the new
        // address is replaced.
        SimulatedGauge moved = *gauge;
        moved.address = data[2];
        gauges_.erase(address);
        gauges_[moved.address] = moved;
    }
}

// Appends the words a transition-mode card sends for the given span, 500 a second with four 8-bit
// intervals in each. Sampled lines add nothing.
void GaugeLine::transitionWords(double seconds, std::vector<uint32_t> &out)
{
    if (!transitionMode_)
        return;
    const double now = lineSeconds();
    // Intervals of an answer appear once it has ended on the line (the card sends them in
    // blocks); the line is idle otherwise.
    bool answering = false;
    for (const Answer &a : pending_)
        answering = answering || (now >= a.start);
    // The fraction of a word is carried over: 3 ms is 1.5 words, so one goes out now and the half
    // counts towards the next call.
    transitionDue_ += seconds * 500.0;
    size_t words = static_cast<size_t>(transitionDue_);
    transitionDue_ -= static_cast<double>(words);
    // The due words have already been subtracted, so time spent waiting for an answer is not made
    // up later with a burst of idle words.
    if (answering)
        return;
    // Full groups of four go out even beyond the words due, but a remainder waits for a due word
    // and is padded with idle intervals. Ten intervals with one word due give two words now and
    // leave two intervals queued.
    while (intervals_.size() >= 4 || (!intervals_.empty() && words > 0)) {
        uint32_t word = 0;
        for (int k = 0; k < 4; k++) {
            uint32_t b = hxr::IdleInterval;
            if (!intervals_.empty()) {
                b = intervals_.front();
                intervals_.pop_front();
            }
            // The earliest interval takes the lowest byte: 1, 2, 3, 4 become 0x04030201.
            word |= b << (8 * k);
        }
        out.push_back(word);
        if (words > 0)
            words--;
    }
    for (; words > 0; words--)
        out.push_back(0xFFFFFFFFu);
}

// Serves the line's millisecond clock, the one that transmit() compares with the playout time in
// 0x312. False means that the register is not handled here.
bool GaugeLine::readRegister(uint16_t reg, uint32_t &value)
{
    if (reg != 0x320)
        return false;
    value = clockMs();
    return true;
}

// True means that the words were dealt with, including when reply holds an error; false means that
// they are not a line or gauge command, or are too few. In the returns below, the comma operator
// sets reply and then yields true.
bool GaugeLine::control(const std::vector<std::string> &words, std::string &reply)
{
    // gauge SLOT ADDRESS pressure|temperature VALUE | fault NAME COUNT|on|off | power-on-word on|off
    // line SLOT sag VOLTS|off | noise COUNTS
    if (words.size() >= 4 && words[0] == "line") {
        double value = 0;
        if (words[2] == "sag") {
            // -1 is the value lineVolts() reads as no sag, which is why a negative number is
            // refused as input.
            if (words[3] == "off")
                sagVolts_ = -1;
            else if (parseNumber(words[3], value) && value >= 0)
                sagVolts_ = value;
            else
                return reply = "error: sag takes volts or off\n", true;
        } else if (words[2] == "noise" && parseNumber(words[3], value) && value >= 0) {
            noise_ = value;
        } else {
            return reply = "error: line SLOT sag VOLTS|off, line SLOT noise COUNTS\n", true;
        }
        return reply = "ok\n", true;
    }
    if (words.size() < 5 || words[0] != "gauge")
        return false;
    long address = 0;
    if (!parseWhole(words[2], 1, 254, address) || !gaugeAt(static_cast<uint8_t>(address)))
        return reply = "error: no gauge at address " + words[2] + "\n", true;
    SimulatedGauge &gauge = *gaugeAt(static_cast<uint8_t>(address));
    const std::string &what = words[3];
    if (what == "pressure" || what == "temperature") {
        ValueOverTime value;
        // A list of timed values also parses here, but just its first value is used: "8:20,9:30"
        // sets 20.
        if (!value.parse(words[4]))
            return reply = "error: " + what + " takes a number\n", true;
        // A change takes effect now and holds.
        value.points = {{lineSeconds(), value.points.front().second}};
        (what == "pressure" ? gauge.pressure : gauge.temperature) = value;
        return reply = "ok\n", true;
    }
    if (what == "fault" && words.size() >= 6) {
        const std::string &name = words[4];
        if (std::find(std::begin(kFaults), std::end(kFaults), name) == std::end(kFaults))
            return reply =
                       "error: faults are bad-crc framing wrong-address silence truncation temperature-spike "
                       "swapped-crc short long bad-stop temperature-jitter idle-tail\n",
                   true;
        long count = 0;
        // Stores the count as takeFault() reads it: -1 stays on, a positive number runs down. A
        // new setting replaces what is left of the old count.
        if (words[5] == "on")
            gauge.faults[name] = -1;
        else if (words[5] == "off")
            gauge.faults.erase(name);
        else if (parseWhole(words[5], 0, 1000000, count))
            gauge.faults[name] = static_cast<int>(count);
        else
            return reply = "error: a fault takes a count, on or off\n", true;
        return reply = "ok\n", true;
    }
    if (what == "power-on-word" && (words[4] == "on" || words[4] == "off")) {
        gauge.powerOnWord = words[4] == "on";
        return reply = "ok\n", true;
    }
    return reply = "error: gauge SLOT ADDRESS pressure|temperature VALUE, fault NAME COUNT|on|off, "
                   "power-on-word on|off\n",
           true;
}

// Reports the line's state, the recent DAC changes, each gauge with its faults, and the latest
// answers, one line apiece. snprintf cuts a line that would not fit in text instead of overrunning
// it.
std::vector<std::string> GaugeLine::describe() const
{
    std::vector<std::string> lines;
    char text[256];
    snprintf(text, sizeof text, "line volts %.2f sag %s power-cycles %u commands %llu unread-commands %llu",
             lineVolts(), sagVolts_ >= 0 ? std::to_string(sagVolts_).c_str() : "off", powerCycles_,
             static_cast<unsigned long long>(commands_), static_cast<unsigned long long>(unreadCommands_));
    lines.push_back(text);
    for (const auto &write : dacWrites_) {
        snprintf(text, sizeof text, "dac-write 0x%03X %u", write.first, write.second);
        lines.push_back(text);
    }
    for (const auto &entry : gauges_) {
        const SimulatedGauge &g = entry.second;
        std::string faults;
        for (const auto &f : g.faults)
            faults += " " + f.first + "=" + (f.second < 0 ? std::string("on") : std::to_string(f.second));
        snprintf(text, sizeof text,
                 "gauge %u %s serial %s pressure %.3f temperature %.3f commands %llu answers %llu%s",
                 g.address, g.zenith ? "zenith" : "hxr", g.serial.c_str(), g.pressure.at(lineSeconds()),
                 g.temperature.at(lineSeconds()), static_cast<unsigned long long>(g.commandsSeen),
                 static_cast<unsigned long long>(g.answers),
                 faults.empty() ? "" : (" faults" + faults).c_str());
        lines.push_back(text);
    }
    const auto now = std::chrono::steady_clock::now();
    // Starts at the last eight log entries; with fewer the index stays 0, since the unsigned
    // subtraction would wrap.
    size_t first = answerLog_.size() > 8 ? answerLog_.size() - 8 : 0;
    for (size_t i = first; i < answerLog_.size(); i++) {
        const AnswerRecord &a = answerLog_[i];
        const double wall = std::chrono::duration<double>(a.wallEnd - started_).count();
        // mono: the same moment on the machine's monotonic clock, for latency measurements.
        const double mono = std::chrono::duration<double>(a.wallEnd.time_since_epoch()).count();
        snprintf(text, sizeof text, "answer %u %s line-end %.4f wall-end %.4f mono %.4f", a.address,
                 a.kind.c_str(), a.lineEndSeconds, wall, mono);
        lines.push_back(text);
    }
    (void)now;
    return lines;
}
