// families_bench: what decoding the further gauge families costs.
//
// Zenith: SECONDS of the simulator's transition-mode Zenith line (gauge 1 polled back to
// back by the line state machine on a manual clock) go through GaugeManager::addData and
// addDataTR; prints the CPU spent in the unit's code per line-second (target: at most
// 0.01) and the frames decoded, then minimodem's CPU (-M 1200 -S 2400) on the same
// exchanges drawn as 1200/2400 Hz audio.
//
// Simulator card: SECONDS of the simulator card's line (slot 4 of the rack, listening to
// slot 2, which plays a poll of 33 or 34 every second) go through GaugeSimDecoderHXR with
// a simulated gauge 33; its answers go back through the rack onto the same line. Prints the
// CPU per line-second, the polls heard and answered, then minimodem's CPU on the same line
// current as audio.
//
// usage: families_bench [SECONDS]
#include "Clock.h"
#include "GaugeLine.h"
#include "GaugeManager.h"
#include "HxrSignal.h"
#include "Message.h"
#include "Rack.h"
#include "RackFile.h"
#include "SimCardLine.h"
#include "ZenithSignal.h"
#include "hxr/HXRGauge.h"
#include "sim/GaugeSimDecoderHXR.h"
#include "zenith/ZenithGauge.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sys/resource.h>

namespace
{

// The result is a running total, so callers take the difference of two readings. With
// RUSAGE_CHILDREN a child's time is added only once it has ended and been waited for.
double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Stands in for the hardware side of the manager: register reads and writes and command samples go
// to slot 1 of the simulated rack, and the desktop and most mnemonic hooks are left empty. It
// borrows the rack by reference, so the rack must outlive it.
class BenchLine : public GaugeManager
{
public:
    explicit BenchLine(Rack &rack) : GaugeManager(nullptr), rack(rack) {}
    bool writeCardRegister(int reg, quint32 value) override
    {
        rack.writeRegisters(1, uint16_t(reg), &value, 1);
        return true;
    }
    quint32 readCardRegister(int reg) override
    {
        uint32_t value = 0;
        rack.readRegisters(1, uint16_t(reg), 1, &value);
        return value;
    }
    // The samples go in before the trigger register is written, so the trigger finds the command
    // already loaded. The acknowledgement is only noted in ackDue here. The loop in zenithSection
    // delivers it after the slice, so the manager is not called back from inside its own send.
    void transmitCommand(const QVector<qint32> &samples, int triggerRegister, qint32 triggerValue) override
    {
        std::vector<uint32_t> words(samples.begin(), samples.end());
        rack.takeCommandSamples(1, words.data(), words.size());
        const uint32_t value = uint32_t(triggerValue);
        rack.writeRegisters(1, uint16_t(triggerRegister), &value, 1);
        ackDue = true;
    }
    bool ackDue = false;
    void setLineVoltage(double volts, bool) override
    {
        // Scales 0 to 60 V onto 0 to 4095 counts and rounds by adding a half: 20 V gives 20 * 4095
        // / 60 = 1365.
        const uint32_t counts = uint32_t(volts * 4095 / 60 + 0.5);
        writeCardRegister(0x100, counts);
    }
    double configuredVoltage() const override { return 20.0; }
    int slot() const override { return 1; }
    // The comparison adds 1 for the name G1P and 0 for other names, so further values set under
    // different names do not raise the count.
    void setMnemonic(const QString &name, float) override { frames += name == QLatin1String("G1P"); }
    void setMnemonic(const QString &, int) override {}
    void setMnemonic(const QString &, const QString &, int) override {}
    int gaugeIndexOffset() const override { return 0; }
    int lineNumber() const override { return 1; }
    void lowVoltageNotification(bool) override {}
    void sendToDesktop(int, const Message &) override {}
    Rack &rack;
    long frames = 0;
};

// Writes 16-bit mono PCM. If the file cannot be opened it returns without a word and leaves the
// caller no sign of it.
void writeWav(const QString &path, const std::vector<int16_t> &samples, int rate)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    auto u32 = [&](quint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        file.write(b, 4);
    };
    auto u16 = [&](quint16 v) {
        char b[2];
        qToLittleEndian(v, b);
        file.write(b, 2);
    };
    // Two bytes a sample. The RIFF size also covers the 36 header bytes that follow the size field
    // itself: 10000 samples give 20000 data bytes and a RIFF size of 20036.
    const quint32 data = quint32(samples.size() * 2);
    file.write("RIFF");
    u32(36 + data);
    file.write("WAVEfmt ");
    u32(16);
    // Format 1 is plain PCM, and the 1 after it is the channel count. The byte rate and the block
    // size below follow from one channel of two bytes, so they must change along with these.
    u16(1);
    u16(1);
    u32(quint32(rate));
    u32(quint32(rate * 2));
    u16(2);
    u16(16);
    file.write("data");
    u32(data);
    file.write(reinterpret_cast<const char *>(samples.data()), qint64(data));
}

// Runs the polling in simulated time: each step takes 25 ms of line data from the rack, hands it
// to the manager and lets the manager's commands act on the rack again. A rack that fails to parse
// or load ends the section with a message.
void zenithSection(double seconds)
{
    QTemporaryDir state;
    RackDescription description;
    std::string error;
    if (!parseRackText("slot 1 gauge-driver-vkd\n  fpga 0x00000021\n  stream-rate 500\n"
                       "  gauge 1 zenith pressure 1500.25 temperature 75.5\n",
                       "bench.rack", state.path().toStdString(), description, error)) {
        std::printf("rack: %s\n", error.c_str());
        return;
    }
    Rack rack;
    if (!rack.load(description, error)) {
        std::printf("rack: %s\n", error.c_str());
        return;
    }
    // Points at the temporary folder before the manager is made. Each return from here on unsets
    // it again, so the next section starts without it.
    qputenv("SCADA_ROOT", state.path().toLocal8Bit());
    // Declared before the line that keeps a pointer to it, so it is destroyed after that line.
    ManualClock clock(QDateTime::currentDateTime(), 1000);
    BenchLine line(rack);
    line.setClock(&clock);
    line.setTRTypeCard();
    line.setLineVoltage(20.0, false);
    auto *gauge = new ZenithGauge(1, 1, QStringLiteral("Z"));
    gauge->coeffs()->loadContents(QString(), "Zenith\nZ150A\n1\n1\n1\n0\n0\n");
    line.addGauge(gauge);
    // The cast is unchecked. It relies on slot 1 being described as a gauge driver in the rack
    // text above, so the two must change together.
    auto &simulated = static_cast<GaugeLine &>(*rack.slot(1).line);
    std::vector<uint32_t> words, transitions;
    long transitionBytes = 0;
    double spent = 0;
    for (double t = 0; t < seconds; t += 0.025) {
        rack.idleSamples(1, 0.025, 1u << 20, words);
        transitions.clear();
        simulated.transitionWords(0.025, transitions);
        transitionBytes += long(transitions.size() * 4);
        std::vector<quint32> block(words.begin(), words.end());
        // The reading starts after the rack has made its samples and the block has been copied,
        // which keeps the cost of the simulation's data out of the figure. Rack work set off by
        // the manager's own hooks is still counted.
        const double before = cpuSeconds(RUSAGE_SELF);
        if (!block.empty())
            line.addData(block.data(), int(block.size()), 0);
        if (!transitions.empty())
            line.addDataTR(transitions.data(), int(transitions.size()));
        // Moves by the same 25 ms as the line data, and before the slice, so the state machine
        // sees the time at which the block ended.
        clock.advance(25);
        line.runSlice();
        if (line.ackDue) {
            // Cleared before the call, so that a command sent while the acknowledgement is handled
            // sets the flag anew and gets its own acknowledgement in the next step.
            line.ackDue = false;
            line.handleCommandSentACK();
        }
        spent += cpuSeconds(RUSAGE_SELF) - before;
    }
    // For example, 0.3 s of processor time over 60 s of line gives 0.005, which meets the target.
    const double ratio = spent / seconds;
    std::printf("Zenith: %.0f s of line data (%ld transition bytes), %ld frames\n", seconds, transitionBytes,
                line.frames);
    std::printf("  ZenithDecoder CPU per line-second: %.5f (target <= 0.01: %s)\n", ratio,
                ratio <= 0.01 ? "met" : "MISSED");

    // The same exchanges as audio: each reply's bits as 1200/2400 Hz tones at 10 kHz,
    // one reply a poll period apart.
    const long polls = std::max(1L, line.frames);
    // 120 frames in 60 s put a reply every 0.5 s. With no frames decoded the count is held at 1,
    // so the division is sound and a single reply is still drawn.
    const double period = seconds / double(polls);
    zenith::Values values;
    // The same pressure and temperature as the gauge in the rack text, so the audio carries the
    // readings that were polled.
    values.p1 = 1500.25f;
    values.t1 = 75.5f;
    const std::vector<int> bits = hxr::answerBits(zenith::replyBytes(values), 20);
    hxr::AnswerStyle style;
    style.amplitude = 20000;
    // Starts as silence, and the loop below draws only the replies, leaving the gaps between them
    // at zero.
    std::vector<int16_t> audio(size_t(seconds * 10000), 0);
    for (long p = 0; p < polls; ++p) {
        const double start = double(p) * period;
        const double length = hxr::answerSeconds(bits, style);
        // At 10 kHz a reply starting at 0.5 s begins at sample 5000. The size check cuts off a
        // reply that would run past the end.
        for (size_t i = size_t(start * 10000); i < audio.size() && double(i) / 10000 < start + length; ++i)
            audio[i] = int16_t(hxr::answerCurrent(bits, double(i) / 10000 - start, style));
    }
    const QString wav = state.path() + QStringLiteral("/zenith.wav");
    writeWav(wav, audio, 10000);
    if (!QFile::exists(QStringLiteral("/usr/bin/minimodem"))) {
        std::printf("  minimodem: not installed\n");
        qunsetenv("SCADA_ROOT");
        return;
    }
    // Taken before the start, because the children's total covers each child already waited for,
    // and only the difference belongs to this run.
    const double childBefore = cpuSeconds(RUSAGE_CHILDREN);
    QProcess modem;
    modem.start(QStringLiteral("/usr/bin/minimodem"),
                {QStringLiteral("--rx"), QStringLiteral("-q"), QStringLiteral("-M"), QStringLiteral("1200"),
                 QStringLiteral("-S"), QStringLiteral("2400"), QStringLiteral("-f"), wav,
                 QStringLiteral("1200")});
    // Waits at most five minutes. The wait also collects the child, without which its time would
    // be missing from the reading below.
    modem.waitForFinished(300000);
    const double modemCpu = cpuSeconds(RUSAGE_CHILDREN) - childBefore;
    // A ratio below 1 means the unit's code used less processor time than minimodem. If no time
    // was measured for minimodem, 0.00 is printed instead of dividing by zero.
    std::printf("  minimodem CPU per line-second on the same exchanges: %.5f (unit/minimodem %.2f)\n",
                modemCpu / seconds, modemCpu > 0 ? spent / modemCpu : 0.0);
    qunsetenv("SCADA_ROOT");
}

// The simulator's card and board are the rack's: answers go to the card's line.
class BenchSimIO : public GaugeSimIO
{
public:
    explicit BenchSimIO(Rack &rack) : rack(rack) {}
    // Time stands still between steps: the loop in simulatorSection moves it on by 25, in pace
    // with 0.025 s of line data.
    quint32 ticks() override { return now; }
    void readSystemTemperatures(float &first, float &second) override
    {
        first = 41.5f;
        second = 24.0f;
    }
    // Returns the bytes written, 4 for one word, on the same scale as writeIO.
    int writeRegister(int slot, quint16 reg, quint32 value) override
    {
        const uint32_t word = value;
        rack.writeRegisters(slot, reg, &word, 1);
        return 4;
    }
    int writeIO(int slot, const quint32 *words, int count) override
    {
        std::vector<uint32_t> copy(words, words + count);
        rack.takeCommandSamples(slot, copy.data(), copy.size());
        // Only writes of exactly 132 words count as answers. Writes of other lengths still reach
        // the rack but leave the count alone.
        answers += count == 132 ? 1 : 0;
        return 4 * count;
    }
    Rack &rack;
    quint32 now = 1000;
    long answers = 0;
};

void simulatorSection(double seconds)
{
    QTemporaryDir state;
    RackDescription description;
    std::string error;
    if (!parseRackText("slot 2 gauge-driver\n  fpga 0x0000001C\n  register 0x203 2600\n  stream-rate 10000\n"
                       "slot 4 gaugesimcard\n  stream-rate 10000\n  stream-word 0x08000800\n  listen 2\n",
                       "bench.rack", state.path().toStdString(), description, error)) {
        std::printf("rack: %s\n", error.c_str());
        return;
    }
    Rack rack;
    if (!rack.load(description, error)) {
        std::printf("rack: %s\n", error.c_str());
        return;
    }
    qputenv("SCADA_ROOT", state.path().toLocal8Bit());
    GaugeManager manager(nullptr);
    manager.setSimulatedGaugesFlag();
    auto *gauge = new HXRGauge(4, 33, QStringLiteral("sim33"));
    gauge->setDesc(QStringLiteral("sim33:1000:80"));
    gauge->setSimulated();
    // Only address 33 gets a simulated gauge, while the loop also polls 34, so the decoder is
    // given commands for an address that has no gauge here.
    manager.addGauge(gauge);
    BenchSimIO io(rack);
    GaugeSimDecoderHXR decoder(nullptr, &manager);
    // The board access is set before initialize and checkGauges run. As io is declared before the
    // decoder, it also outlives it.
    decoder.setIO(&io);
    decoder.initialize();
    decoder.checkGauges();
    auto &line = static_cast<SimCardLine &>(*rack.slot(4).line);

    std::vector<uint32_t> words;
    std::vector<int16_t> audio;
    // One sample per streamed word at 10000 words a second, with some room to spare, so the vector
    // need not grow during the run.
    audio.reserve(size_t(seconds * 10000) + 1000);
    long polls = 0;
    quint32 sequence = 0;
    double spent = 0;
    // Repeated adding of 0.025 can leave t a hair below a whole second. The 1e-9 lifts it over, so
    // the poll falls in the step that begins the second and not one step late.
    for (double t = 0; t < seconds; t += 0.025) {
        // One poll a second, 33 and 34 in turn, played on slot 2 and heard on slot 4.
        if (std::fmod(t + 1e-9, 1.0) < 0.025) {
            // The count of polls so far picks the address: the first poll goes to 33, the second
            // to 34, the third to 33 again.
            const uint8_t address = (polls % 2) ? 34 : 33;
            line.hear(SimCardLine::hxrCommandSamples({address, 3, 0x00, 0x11, 0x00, 0x04}), 4800.0);
            ++polls;
        }
        words.clear();
        rack.idleSamples(4, 0.025, 1u << 20, words);
        for (uint32_t w : words)
            audio.push_back(int16_t(std::clamp((int(w >> 16) - 0x800) * 90, -32000, 32000)));
        std::vector<quint32> block(words.begin(), words.end());
        const double before = cpuSeconds(RUSAGE_SELF);
        if (!block.empty())
            decoder.addData(block.data(), int(block.size()), sequence);
        io.now += 25;
        decoder.runSlice();
        spent += cpuSeconds(RUSAGE_SELF) - before;
        // Added after the block is handed over, so the decoder gets the position of the block's
        // first word: 0 for the first block, 250 for the second if the first held 250 words. It
        // wraps at 32 bits.
        sequence += quint32(block.size());
    }
    const double ratio = spent / seconds;
    std::printf("Simulator card: %.0f s of line data, %ld polls played (33 and 34 in turn), %llu heard, %ld "
                "answered\n",
                seconds, polls, static_cast<unsigned long long>(decoder.commandsDecoded()), io.answers);
    std::printf("  GaugeSimDecoderHXR CPU per line-second: %.5f (target <= 0.01: %s)\n", ratio,
                ratio <= 0.01 ? "met" : "MISSED");

    const QString wav = state.path() + QStringLiteral("/simulator.wav");
    writeWav(wav, audio, 10000);
    if (!QFile::exists(QStringLiteral("/usr/bin/minimodem"))) {
        std::printf("  minimodem: not installed\n");
        qunsetenv("SCADA_ROOT");
        return;
    }
    // The total already holds the minimodem run of the Zenith section if there was one, so it has
    // to be subtracted.
    const double childBefore = cpuSeconds(RUSAGE_CHILDREN);
    QProcess modem;
    modem.start(QStringLiteral("/usr/bin/minimodem"),
                {QStringLiteral("--rx"), QStringLiteral("-q"), QStringLiteral("-M"), QStringLiteral("1200"),
                 QStringLiteral("-S"), QStringLiteral("2400"), QStringLiteral("-f"), wav,
                 QStringLiteral("1200")});
    modem.waitForFinished(300000);
    const double modemCpu = cpuSeconds(RUSAGE_CHILDREN) - childBefore;
    std::printf("  minimodem CPU per line-second on the same line current: %.5f (unit/minimodem %.2f)\n",
                modemCpu / seconds, modemCpu > 0 ? spent / modemCpu : 0.0);
    qunsetenv("SCADA_ROOT");
}

} // namespace

int main(int argc, char **argv)
{
    // Anything below 1, including text that atof reads as 0, becomes 1 second, which also keeps
    // the divisions by seconds sound. Without an argument it is 60.
    const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 60.0;
    // The sections run one after the other, since both set and unset the same environment
    // variable. One that stops early does not hold back the other or change the exit code.
    zenithSection(seconds);
    simulatorSection(seconds);
    return 0;
}
