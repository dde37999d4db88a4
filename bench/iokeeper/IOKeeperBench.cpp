// iokeeper throughput: for 1 to 7 streaming slotTotal, the sustained words per second per slot
// that reach an acknowledging reader, with sequence continuity and overrun lines checked,
// compared with raw bus records of the same size and with a card's 10,000 samples/s.
//
// usage: iokeeper_bench [SECONDS_PER_RUN] [SIMULATED_RATE_PER_SLOT]
#include "UnitTestSupport.h"

#include "Message.h"
#include "PubSubInterface.h"

#include <QtEndian>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace
{

// Streams simulated line data through a real iokeeper process and counts what a bus client in this
// process receives and acknowledges. Each runSlots() call builds a new unit, writes a rack
// description, starts the simulator, subscribes, and only then starts iokeeper, so the counters
// see each stream from its beginning. The measuring loop also sends the keepalives and
// acknowledgements while it counts. main() first measures the bare bus with records of the same
// size, then goes from one slot to seven.
constexpr double CardSampleRate = 10000.0;

struct SlotCounters {
    // The sequence number expected in the slot's next record, counted in words. It starts at 0, so
    // a first record with another number counts as a gap.
    quint32 nextSequence = 0;
    long long words = 0;
    long long gaps = 0;
};

// Raw records of a LineData record's size (1,004 bytes) through the bus to ourselves.
double rawRecordsPerSecond(double seconds)
{
    TestUnit unit;
    if (!unit.start())
        return 0;
    unit.enterEnvironment();
    TestBusClient reader;
    TestBusClient writer;
    if (!reader.join(QStringLiteral("rawreader")) || !writer.join(QStringLiteral("rawwriter")) ||
        !reader.want(QStringLiteral("Bench.raw")))
        return 0;
    // 1,004 bytes are a 4-byte sequence number and 250 words of 4 bytes, which is why main()
    // multiplies the record rate by 250.
    const QByteArray record(1004, 'r');
    long long received = 0;
    const long long start = testNowMs();
    while (testNowMs() - start < seconds * 1000) {
        // Sending in bursts of 50 and then polling without a wait keeps the writer busy while the
        // reader is still emptied on each pass.
        for (int i = 0; i < 50; ++i)
            writer.bus().sendToken(QStringLiteral("Bench.raw"), record.constData(), int(record.size()));
        reader.poll(0);
        received += qint64(reader.records().size());
        reader.records().clear();
    }
    return double(received) / seconds;
}

// One run with the given number of slotTotal; prints a line and returns the worst slot's rate.
double runSlots(int slotTotal, double seconds, int rate)
{
    TestUnit unit;
    if (!unit.start())
        return 0;
    unit.enterEnvironment();
    QByteArray rack = "flash-erase-ms 1\n";
    QStringList arguments;
    for (int slot = 1; slot <= slotTotal; ++slot) {
        rack += QStringLiteral("slot %1 gauge-driver\n  fpga 0x00000A05\n  stream-rate %2\n")
                    .arg(slot)
                    .arg(rate)
                    .toLatin1();
        arguments << QString::number(slot);
    }
    writeFile(unit.root() + QStringLiteral("/rack.txt"), rack);
    TestProcess sim;
    sim.start(
        unitBinDir() + QStringLiteral("/cardrack-sim"),
        {QStringLiteral("--rack"), unit.root() + QStringLiteral("/rack.txt"), QStringLiteral("--quiet")},
        unit.environment());
    if (!sim.waitForOutput("ready", 10000)) {
        std::fprintf(stderr, "simulator did not start\n");
        return 0;
    }
    TestBusClient bus;
    // Joining and subscribing come before iokeeper starts; otherwise its first records or its
    // "loop" line could pass unseen.
    bus.join(QStringLiteral("iokeeperbench"));
    for (int slot = 1; slot <= slotTotal; ++slot)
        bus.want(QStringLiteral("LineData.slot%1").arg(slot));
    bus.watchDebug(QStringLiteral("iokeeper"));
    TestProcess keeper;
    keeper.start(unitBinDir() + QStringLiteral("/iokeeper"), arguments, unit.environment());
    if (!bus.waitForDebugLine(QStringLiteral("iokeeper"), "loop", 10000)) {
        std::fprintf(stderr, "iokeeper did not start\n");
        return 0;
    }
    const QString toKeeper = QStringLiteral("Message.ExtProc.to.%1").arg(keeper.pid());
    // Slots are numbered from 1 to 7 and index this array directly, so element 0 stays unused.
    SlotCounters counts[8];
    long long started = 0;
    long long lastKeepalive = 0;
    bool measuring = false;
    const long long warmUp = testNowMs() + 500;
    for (;;) {
        const long long now = testNowMs();
        if (!measuring && now >= warmUp) {
            measuring = true;
            started = now;
            // Only the word counts restart after the warm-up. Sequence numbers and gaps carry on,
            // so a loss during the first half second is still reported.
            for (SlotCounters &count : counts)
                count.words = 0;
        }
        if (measuring && now - started >= seconds * 1000)
            break;
        if (now - lastKeepalive > 3000) {
            Message keepalive;
            keepalive.construct(0, "i", qint32(getpid()));
            bus.send(toKeeper, keepalive);
            lastKeepalive = now;
        }
        bus.poll(1000);
        for (const ReceivedRecord &record : bus.records()) {
            // A usable record holds at least the sequence number and one word, hence 8 bytes. The
            // slot number follows the 13 characters of the prefix.
            if (!record.token.startsWith(QLatin1String("LineData.slot")) || record.payload.size() < 8)
                continue;
            const int slot = record.token.mid(13).toInt();
            const int words = int(record.payload.size() / 4) - 1;
            SlotCounters &count = counts[slot];
            if (qFromLittleEndian<quint32>(record.payload.constData()) != count.nextSequence)
                ++count.gaps;
            // The expectation follows the record received, not the old count, so one loss is
            // counted once. If 500 is expected and a 250-word record arrives with 750, that is one
            // gap and the next expected number is 1000.
            count.nextSequence = qFromLittleEndian<quint32>(record.payload.constData()) + quint32(words);
            count.words += words;
            Message ack;
            // Acknowledges exactly the words just received, during the warm-up as well, so the
            // sender's view of this reader stays current.
            ack.construct(101, "ci", qint8(slot), qint32(words));
            bus.send(toKeeper, ack);
        }
        bus.records().clear();
    }
    const bool overrun = bus.waitForDebugLine(QStringLiteral("iokeeper"), "overrun", 100);
    Message quit;
    quit.construct(1, "");
    bus.send(toKeeper, quit);
    keeper.wait(3000);
    double worst = -1;
    long long gaps = 0;
    for (int slot = 1; slot <= slotTotal; ++slot) {
        const double perSecond = double(counts[slot].words) / seconds;
        // The initial -1 marks that no slot has been looked at yet, so the first slot's rate is
        // taken as it is, even when it is 0.
        worst = worst < 0 ? perSecond : std::min(worst, perSecond);
        gaps += counts[slot].gaps;
    }
    std::printf(
        "%d slot(s): worst slot %.0f words/s, headroom %.1fx over %.0f samples/s; sequence gaps %lld; "
        "overrun lines %s\n",
        slotTotal, worst, worst / CardSampleRate, CardSampleRate, gaps, overrun ? "YES" : "none");
    std::fflush(stdout);
    return worst;
}

} // namespace

int main(int argc, char **argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    // The default is twenty times CardSampleRate, so the printed headroom can show up to about 20x
    // before the simulator itself becomes the limit.
    const int rate = argc > 2 ? std::atoi(argv[2]) : 200000;
    // An existing setting wins over the built-in default. It has to be in place before the
    // simulator and iokeeper are launched from that directory.
    if (qEnvironmentVariableIsEmpty("UNIT_BIN_DIR"))
        qputenv("UNIT_BIN_DIR", QByteArray(UNIT_BIN_DIR_DEFAULT));
    const double raw = rawRecordsPerSecond(seconds);
    std::printf("raw bus: %.0f records/s of 1,004 bytes = %.0f words/s\n", raw, raw * 250);
    std::printf("simulated cards stream %d samples/s per slot (a real card: %.0f)\n", rate, CardSampleRate);
    for (int slotTotal = 1; slotTotal <= 7; ++slotTotal)
        runSlots(slotTotal, seconds, rate);
    return 0;
}
