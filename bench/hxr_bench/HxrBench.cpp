// HXR line benchmark.
//
// 1. In process: SECONDS of two-gauge line data from the simulator's line model go through
//    GaugeManager::addData and the line state machine on a manual clock. Prints the CPU
//    spent there per line-second (target: at most 0.01, one per cent of a core) and the
//    frames decoded, then minimodem's CPU for the same line current written as a WAV.
// 2. Live (unless --no-live): a unit with the hxr-line rack (bus, simulator, scada,
//    iokeeper) runs for SECONDS; the delay from each answer's last sample on the simulated
//    line to the gauge's mnemonic on the bus, median and 95th percentile, as ratios to
//    iokeeper's 25 ms block.
//
// usage: hxr_bench [SECONDS] [--no-live]
#include "Clock.h"
#include "GaugeLine.h"
#include "GaugeManager.h"
#include "Rack.h"
#include "RackFile.h"
#include "UnitTestSupport.h"
#include "hxr/HXRGauge.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace
{

// Processor time of all threads of this process; time spent asleep or waiting does not count.
double cpuSeconds()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The kernel adds a child here only after it has ended and been waited for, so the second reading
// must come after waitForFinished. The sum covers all such children, hence the difference of two
// readings.
double childCpuSeconds()
{
    rusage usage;
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A line whose card is the simulator's, in process.
class BenchLine : public GaugeManager
{
public:
    BenchLine(Rack &rack, int slot) : GaugeManager(nullptr), rack(rack), cardSlot(slot) {}
    bool writeCardRegister(int reg, quint32 value) override
    {
        rack.writeRegisters(cardSlot, static_cast<uint16_t>(reg), &value, 1);
        return true;
    }
    quint32 readCardRegister(int reg) override
    {
        // Starts at 0, so a register the rack leaves unfilled reads as 0.
        uint32_t value = 0;
        rack.readRegisters(cardSlot, static_cast<uint16_t>(reg), 1, &value);
        return value;
    }
    void transmitCommand(const QVector<qint32> &samples, int triggerRegister, qint32 triggerValue) override
    {
        // The samples must be with the card before the trigger register is written, since the
        // trigger refers to them. The conversion to unsigned keeps the bit pattern of negative
        // values.
        std::vector<uint32_t> words(samples.begin(), samples.end());
        rack.takeCommandSamples(cardSlot, words.data(), words.size());
        const uint32_t value = static_cast<uint32_t>(triggerValue);
        rack.writeRegisters(cardSlot, static_cast<uint16_t>(triggerRegister), &value, 1);
        // No driver will report the command as sent, so the acknowledgement is given here, still
        // inside the call. The line code must therefore cope with it before transmitCommand
        // returns.
        handleCommandSentACK();
    }
    void setLineVoltage(double volts, bool) override
    {
        // 4095 counts stand for 60 V, and the 0.5 rounds to the nearest: 20 V gives 1365.
        const uint32_t counts = static_cast<uint32_t>(volts * 4095 / 60 + 0.5);
        writeCardRegister(0x100, counts);
    }
    double configuredVoltage() const override { return 20.0; }
    int slot() const override { return cardSlot; }
    void setMnemonic(const QString &name, float) override
    {
        // The comparison adds 1 or 0. A short name ending in P, such as G1P, counts as a frame;
        // G1time does not.
        frames += name.endsWith(QLatin1Char('P')) && name.size() <= 4;
    }
    void setMnemonic(const QString &, int) override {}
    void setMnemonic(const QString &, const QString &, int) override {}
    void sendToDesktop(int, const Message &) override {}
    void serviceNotification(const QString &, const QString &, int) override {}
    int gaugeIndexOffset() const override { return 0; }
    int lineNumber() const override { return 1; }
    void lowVoltageNotification(bool) override {}

    // Only referred to, not owned: the Rack has to outlive the line.
    Rack &rack;
    int cardSlot;
    long frames = 0;
};

void writeWav(const QString &path, const std::vector<int16_t> &samples, int rate)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    // Two bytes per sample, one channel.
    const quint32 dataBytes = quint32(samples.size() * 2);
    char header[44];
    std::memcpy(header, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36 of header, plus the data.
    qToLittleEndian<quint32>(36 + dataBytes, header + 4);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    qToLittleEndian<quint32>(16, header + 16);
    qToLittleEndian<quint16>(1, header + 20);
    qToLittleEndian<quint16>(1, header + 22);
    qToLittleEndian<quint32>(quint32(rate), header + 24);
    // Bytes per second, which must agree with rate and sample width: 10000 samples a second make
    // 20000.
    qToLittleEndian<quint32>(quint32(rate * 2), header + 28);
    qToLittleEndian<quint16>(2, header + 32);
    qToLittleEndian<quint16>(16, header + 34);
    std::memcpy(header + 36, "data", 4);
    qToLittleEndian<quint32>(dataBytes, header + 40);
    file.write(header, 44);
    file.write(reinterpret_cast<const char *>(samples.data()), qint64(dataBytes));
}

void inProcess(double seconds)
{
    QTemporaryDir state;
    // Set before the rack file is parsed and the line is created, so that whatever looks up the
    // root finds the temporary folder.
    qputenv("SCADA_ROOT", state.path().toLocal8Bit());
    RackDescription description;
    std::string error;
    if (!parseRackFile(std::string(HXR_RACKS) + "/hxr-line.rack", state.path().toStdString(), description,
                       error)) {
        std::printf("rack: %s\n", error.c_str());
        return;
    }
    Rack rack;
    if (!rack.load(description, error)) {
        std::printf("rack: %s\n", error.c_str());
        return;
    }
    std::vector<quint32> pending;
    bool markerDue = false;
    // Of the words the rack emits, only those with 0xFFFF in the upper half are kept, with 0xFFFE
    // put there instead: 0xFFFF0123 becomes 0xFFFE0123. They wait in pending for the next block,
    // and markerDue asks for a marker ahead of its first sample.
    rack.emitStream = [&](int, const std::vector<uint32_t> &words) {
        for (uint32_t w : words)
            if ((w >> 16) == 0xFFFF)
                pending.push_back(0xFFFE0000u | (w & 0xFFFF));
        markerDue = true;
    };
    // Starts at a fixed moment and moves only through advance, so the result does not depend on
    // the time of day or the speed of the machine.
    ManualClock clock(QDateTime::fromSecsSinceEpoch(1767225600), 1000);
    BenchLine line(rack, 2);
    line.setClock(&clock);
    line.setLineVoltage(20.0, false);
    for (int address : {33, 34}) {
        auto *gauge = new HXRGauge(2, address, QStringLiteral("G%1").arg(address));
        gauge->setGaugeIndex(-1);
        gauge->setInfoCheckDone(true);
        line.addGauge(gauge);
    }
    std::vector<uint32_t> words;
    std::vector<int16_t> current;
    // Room for 10000 samples a second and some spare, so that the vector need not grow during the
    // run.
    current.reserve(size_t(seconds * 10000) + 1000);
    quint32 sequence = 0;
    double spent = 0;
    // One turn stands for 25 ms of line time, about 2400 turns for 60 s, run as fast as the
    // processor allows.
    for (double t = 0; t < seconds; t += 0.025) {
        rack.idleSamples(2, 0.025, 1u << 20, words);
        // Words emitted since the last block go ahead of the new samples. Clearing pending at once
        // lets the calls below fill it for the next turn without repeating any.
        std::vector<quint32> block(pending.begin(), pending.end());
        pending.clear();
        for (uint32_t w : words) {
            // The marker takes the lower half of the sample it precedes: 0x05550258 is sent as
            // 0xFFFF0258 and then as itself. If the rack gave no samples, the marker stays due for
            // a later block.
            if (markerDue) {
                block.push_back(0xFFFF0000u | (w & 0xFFFF));
                markerDue = false;
            }
            block.push_back(w);
            // Keeps the current of real samples only. Markers and emitted words would be spikes in
            // the audio made from it.
            current.push_back(int16_t(w >> 16));
        }
        // Moves by the length of the block before the line handles it, which keeps the line's
        // timing in step with its data.
        clock.advance(25);
        // Generating the samples and building the block stay outside the measurement. Work the
        // rack does when the line calls it, as in transmitCommand, falls inside.
        const double before = cpuSeconds();
        if (!block.empty())
            line.addData(block.data(), int(block.size()), sequence);
        // Runs even when no data came, so the state machine can still act on the passing of time.
        line.runSlice();
        spent += cpuSeconds() - before;
        // Counts all words handed over, markers included, so the next block continues where this
        // one ended.
        sequence += quint32(block.size());
    }
    // Spending 0.3 s of processor time on 60 s of line gives 0.005, half the target.
    const double ratio = spent / seconds;
    std::printf("in process: %.0f s of line data, 2 gauges, %ld frames\n", seconds, line.frames);
    std::printf("  scada decoding CPU per line-second: %.5f (target <= 0.01: %s)\n", ratio,
                ratio <= 0.01 ? "met" : "MISSED");

    // minimodem on the same line current, centred and scaled.
    long long sum = 0;
    for (int16_t c : current)
        sum += c;
    // The mean is the resting level of the line. Taking it away leaves a signal around zero, as
    // audio needs.
    const double mean = current.empty() ? 0 : double(sum) / double(current.size());
    std::vector<int16_t> audio(current.size());
    // A swing of 20 counts becomes 12000. One of 60 would be 36000, more than 16 bits hold, and is
    // clamped to 32000.
    for (size_t i = 0; i < current.size(); ++i)
        audio[i] = int16_t(std::clamp((double(current[i]) - mean) * 600.0, -32000.0, 32000.0));
    const QString wav = state.path() + QStringLiteral("/line.wav");
    writeWav(wav, audio, 10000);
    if (!QFile::exists(QStringLiteral("/usr/bin/minimodem"))) {
        std::printf("  minimodem: not installed\n");
        return;
    }
    const double childBefore = childCpuSeconds();
    QProcess modem;
    modem.start(QStringLiteral("/usr/bin/minimodem"),
                {QStringLiteral("--rx"), QStringLiteral("-q"), QStringLiteral("-M"), QStringLiteral("1200"),
                 QStringLiteral("-S"), QStringLiteral("2400"), QStringLiteral("-f"), wav,
                 QStringLiteral("1200")});
    modem.waitForFinished(300000);
    const double modemCpu = childCpuSeconds() - childBefore;
    // If no processor time was measured for the child, the ratio is printed as 0 to avoid dividing
    // by zero.
    std::printf("  minimodem CPU per line-second on the same current: %.5f (scada/minimodem %.2f)\n",
                modemCpu / seconds, modemCpu > 0 ? spent / modemCpu : 0.0);
    qunsetenv("SCADA_ROOT");
}

bool copyTree(const QString &from, const QString &to)
{
    QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        // The part after the source folder is kept: copying /a to /b turns /a/x/y into /b/x/y.
        // Only files are visited, so empty folders are left out, and a target that already exists
        // ends the copy with false.
        const QString target = to + source.mid(from.size());
        QDir().mkpath(QFileInfo(target).path());
        if (!QFile::copy(source, target))
            return false;
    }
    return true;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // Picks the nearest existing value and does not interpolate. With 40 values the 95th
    // percentile is index 0.95 * 39 + 0.5 = 37.55, cut to 37; the bound keeps the index inside the
    // list.
    const size_t i = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[i];
}

void live(double seconds)
{
    TestUnit unit;
    if (!unit.start()) {
        std::printf("live: no bus daemon\n");
        return;
    }
    unit.enterEnvironment();
    const QString root = unit.root();
    // The unit's files are put in place before the simulator and scada are started on this root.
    copyTree(QStringLiteral(HXR_FIXTURE), root + QStringLiteral("/root"));
    QDir().mkpath(root + QStringLiteral("/sys/fsl_otp"));
    writeFile(root + QStringLiteral("/sys/fsl_otp/HW_OCOTP_CUST1"), "0x00000064\n");
    QDir().mkpath(root + QStringLiteral("/root/data"));
    TestProcess rack, scada;
    if (!rack.start(
            unitBinDir() + QStringLiteral("/cardrack-sim"),
            {QStringLiteral("--rack"), QStringLiteral(HXR_RACKS "/hxr-line.rack"), QStringLiteral("--quiet")},
            unit.environment(), -1, TestProcess::Capture::Nothing)) {
        std::printf("live: no simulator\n");
        return;
    }
    const long long up = testNowMs() + 15000;
    // Asks every 50 ms, for 15 s at most, until the reply begins with "ok"; rfind with position 0
    // tests just the beginning.
    while (rackControl(root, "status").rfind("ok", 0) != 0 && testNowMs() < up)
        ::usleep(50000);
    // Joins and subscribes before scada starts, so the first mnemonics are not missed.
    TestBusClient bus;
    if (!bus.join(QStringLiteral("hxrbench")) || !bus.want(QStringLiteral("MnemonicChanged.float")) ||
        !bus.want(QStringLiteral("MnemonicChanged.int"))) {
        std::printf("live: bus\n");
        return;
    }
    if (!scada.start(unitBinDir() + QStringLiteral("/scada"), {}, unit.environment(), -1,
                     TestProcess::Capture::Nothing)) {
        std::printf("live: no scada\n");
        return;
    }
    // Answer ends (monotonic ms) per address, from the simulator's card report.
    std::map<int, std::vector<double>> answerEnds;
    // Mnemonic arrivals (monotonic ms) per gauge number.
    std::map<int, std::vector<double>> arrivals;
    const long long end = testNowMs() + (long long)(seconds * 1000) + 30000; // 30 s to start up
    long long nextReport = 0;
    while (testNowMs() < end) {
        bus.poll(20000);
        // All records of one poll get the same arrival time, taken after the poll. Time a record
        // spent waiting in it counts towards the delay.
        const double now = double(testNowMs());
        for (const ReceivedRecord &r : bus.records()) {
            for (int g : {1, 2}) {
                for (const QByteArray &name : {QByteArray("G%1P"), QByteArray("G%1time")}) {
                    const QByteArray wanted = QString::fromLatin1(name).arg(g).toLatin1();
                    // The name must be followed by exactly 4 bytes of value, so G1P needs a
                    // payload of 7. The size test keeps out longer names that merely begin alike.
                    if (r.payload.size() == wanted.size() + 4 && r.payload.startsWith(wanted))
                        arrivals[g].push_back(now);
                }
            }
        }
        // Without this the same records would be counted again, with a later time, on the next
        // turn.
        bus.records().clear();
        if (testNowMs() >= nextReport) {
            // The card is asked at most every 400 ms, which keeps the questions from loading the
            // system being measured.
            nextReport = testNowMs() + 400;
            const std::string card = rackControl(root, "card 2");
            size_t at = 0;
            while ((at = card.find("answer ", at)) != std::string::npos) {
                unsigned address = 0;
                char kind[32] = {};
                double lineEnd = 0, wallEnd = 0, mono = 0;
                // All five fields must be read and the kind must be "poll" for an answer to count.
                // The width 31 leaves room for the closing zero in kind.
                if (std::sscanf(card.c_str() + at, "answer %u %31s line-end %lf wall-end %lf mono %lf",
                                &address, kind, &lineEnd, &wallEnd, &mono) == 5 &&
                    std::strcmp(kind, "poll") == 0) {
                    auto &ends = answerEnds[int(address)];
                    const double ms = mono * 1000.0;
                    // Successive reports can name the same answer again. The same text reads as
                    // the same number, so an exact comparison finds the repeat.
                    if (std::find(ends.begin(), ends.end(), ms) == ends.end())
                        ends.push_back(ms);
                }
                // Steps over the 7 characters of "answer ", or find would return the same place
                // forever.
                at += 7;
            }
        }
    }
    scada.signal(SIGTERM);
    scada.wait(15000);
    std::vector<double> delays;
    for (const auto &[address, ends] : answerEnds) {
        const int g = address - 32; // 33 -> G1, 34 -> G2
        const auto &seen = arrivals[g];
        for (double e : ends) {
            // Arrivals were added in order of time, as lower_bound requires. For an answer ending
            // at 1000 with arrivals at 990 and 1040 it finds 1040, a delay of 40 ms. One with
            // nothing in the following 2000 ms is left out of the figures.
            const auto first = std::lower_bound(seen.begin(), seen.end(), e);
            if (first != seen.end() && *first - e < 2000)
                delays.push_back(*first - e);
        }
    }
    if (delays.empty()) {
        std::printf("live: no answer reached the bus\n");
        return;
    }
    const double median = percentile(delays, 0.5), p95 = percentile(delays, 0.95);
    // Dividing by 25 expresses the delay in blocks: 40 ms are 1.60. The doubled per cent sign
    // prints a single one.
    std::printf("live: %zu answers, answer end to G%%1P on the bus: median %.1f ms (%.2f blocks of 25 ms), "
                "95th percentile %.1f ms (%.2f blocks)\n",
                delays.size(), median, median / 25.0, p95, p95 / 25.0);
}

} // namespace

int main(int argc, char **argv)
{
    double seconds = 60;
    bool withLive = true;
    for (int i = 1; i < argc; ++i) {
        // Arguments may come in any order, and the last positive number wins. Anything else, 0 and
        // negative numbers included, is ignored and leaves the 60 s.
        if (std::strcmp(argv[i], "--no-live") == 0)
            withLive = false;
        else if (std::atof(argv[i]) > 0)
            seconds = std::atof(argv[i]);
    }
    inProcess(seconds);
    if (withLive)
        live(seconds);
    return 0;
}
