// The card-rack simulator's gauge line driven in process: the card's registers and command
// samples go in, its line stream (markers, command swing, answers) goes through the HXR
// decoder as iokeeper would pass it on.
#include "Clock.h"
#include "GaugeLine.h"
#include "GaugeManager.h"
#include "LineSignal.h"
#include "Rack.h"
#include "RackFile.h"
#include "hxr/HXRDecoder.h"
#include "hxr/HXRGauge.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace
{

// Keeps a copy of the raw frames the decoder hands to the gauge, so the tests can compare wire
// values and status before any conversion. The cast is to a reference, so a frame that is not an
// HXRFrame throws instead of being skipped.
class RawGauge : public HXRGauge
{
public:
    using HXRGauge::HXRGauge;
    bool writeRawRecord(const GaugeFrame &frame) override
    {
        raw.append(dynamic_cast<const HXRFrame &>(frame));
        return true;
    }
    QList<HXRFrame> raw;
};

class SimulatedLineTest : public ::testing::Test
{
protected:
    // Must run before poll(), run() or line() are used: it fills slot 2, hooks up the stream and
    // writes the registers that set up the line.
    void load(const std::string &text)
    {
        RackDescription description;
        std::string error;
        ASSERT_TRUE(parseRackText(text, "t.rack", state.path().toStdString(), description, error)) << error;
        ASSERT_TRUE(rack.load(description, error)) << error;
        // A word such as 0xFFFF0123 goes on as 0xFFFE0123, because a top half of 0xFFFF is what
        // run() plants as the marker. Other words are dropped here. The call itself makes a marker
        // due, even when no word was escaped.
        rack.emitStream = [this](int, const std::vector<uint32_t> &words) {
            // iokeeper: escape the card's marker, plant its own with the sample's voltage.
            for (uint32_t w : words) {
                if ((w >> 16) == 0xFFFF)
                    pending.push_back(0xFFFE0000u | (w & 0xFFFF));
            }
            markerDue = true;
        };
        const uint32_t setup[][2] = {{0x203, 2600}, {0x511, 1}, {0x303, 5416}, {0x100, 1365}};
        for (const auto &r : setup)
            rack.writeRegisters(2, static_cast<uint16_t>(r[0]), &r[1], 1);
    }

    // Runs the line for some seconds in 25 ms blocks through the decoder.
    void run(double seconds)
    {
        // Builds a block in a fixed order: escaped words, then a due marker, then the samples. The
        // marker takes the low half of the first sample, which still follows it as a sample of its
        // own. If a block has no samples the marker stays due for the next one.
        std::vector<uint32_t> words;
        for (double t = 0; t < seconds; t += 0.025) {
            rack.idleSamples(2, 0.025, 1u << 20, words);
            std::vector<quint32> block(pending.begin(), pending.end());
            pending.clear();
            for (uint32_t w : words) {
                if (markerDue) {
                    block.push_back(0xFFFF0000u | (w & 0xFFFF));
                    markerDue = false;
                }
                block.push_back(w);
            }
            if (!block.empty())
                decoder->addData(block.data(), static_cast<int>(block.size()), sequence);
            // Escaped words and the marker take sequence numbers too: 2 escaped words, a marker
            // and 650 samples move it on by 653.
            sequence += static_cast<quint32>(block.size());
        }
    }

    // One full request and answer. The gauge is made current before the command goes out so that
    // the answer is credited to it, and the decoder learns the sample count before the line runs.
    // The 0.3 s that follow have to cover both the command and the reply.
    void poll(RawGauge *gauge, int address)
    {
        decoder->setCurrentGauge(gauge);
        const std::vector<quint32> samples = pollCommandSamples(static_cast<quint8>(address));
        rack.takeCommandSamples(2, samples.data(), samples.size());
        decoder->sentCommand(static_cast<int>(samples.size()));
        const uint32_t go = 1;
        rack.writeRegisters(2, 0x310, &go, 1);
        run(0.3);
    }

    // The cast is unchecked. It holds because the rack text given to load() declares slot 2 as a
    // gauge-driver.
    GaugeLine &line() { return static_cast<GaugeLine &>(*rack.slot(2).line); }

    void SetUp() override
    {
        manager.setClock(&clock);
        manager.setIdleCurrentRaw(40);
        decoder = new HXRDecoder(&manager);
        decoder->initialize();
        // The order matters to the tests: gauges[0] is address 33 and gauges[1] is address 34.
        for (int address : {33, 34}) {
            auto *gauge = new RawGauge(2, address, QStringLiteral("G%1").arg(address));
            manager.addGauge(gauge);
            decoder->addGauge(gauge);
            gauges << gauge;
        }
    }
    // The decoder was built on the manager, so it goes first; the fixture's members are destroyed
    // after TearDown().
    void TearDown() override { delete decoder; }

    QTemporaryDir state;
    Rack rack;
    // Declared before the manager, which is given its address, so that it is destroyed after it.
    // No test here moves it.
    ManualClock clock{QDateTime::fromSecsSinceEpoch(1767225600), 1000};
    GaugeManager manager{nullptr};
    HXRDecoder *decoder = nullptr;
    QList<RawGauge *> gauges;
    std::vector<quint32> pending;
    bool markerDue = false;
    quint32 sequence = 0;
};

// The two gauges differ on purpose: 33 answers its first poll with the power-on word, while 34 has
// that switched off and gives its pressure at once.
const char *kRack = "slot 2 gauge-driver\n"
                    "  fpga 0x0000001C\n"
                    "  gauge 33 hxr serial A33 pressure 2500 temperature 85\n"
                    "  gauge 34 hxr serial A34 pressure 0:1000,1:1000 temperature 60 power-on-word off\n";

// Gauge 33 is polled twice because its first answer is the power-on word; the second carries the
// pressure times 1000, so 2500 becomes 2500000.
TEST_F(SimulatedLineTest, GaugesAnswerTheirPollsWithTheirValues)
{
    load(kRack);
    run(0.1);
    poll(gauges[0], 33);
    poll(gauges[1], 34);
    poll(gauges[0], 33);
    ASSERT_EQ(gauges[0]->raw.size(), 2);
    EXPECT_EQ(gauges[0]->raw[0]._rawPressure, 0x80000000u); // first answer after power-on
    EXPECT_EQ(gauges[0]->raw[1]._rawPressure, 2500000u);
    EXPECT_EQ(gauges[0]->raw[1]._rawTemperature, hxr::rawTemperatureOf(85));
    ASSERT_EQ(gauges[1]->raw.size(), 1);
    EXPECT_EQ(gauges[1]->raw[0]._rawPressure, 1000000u);
    EXPECT_EQ(gauges[1]->raw[0]._status, HXRFrame::StatusGood);
}

TEST_F(SimulatedLineTest, ControlChangesFaultsAndSag)
{
    load(kRack);
    std::string reply;
    ASSERT_TRUE(line().control({"gauge", "2", "34", "pressure", "1234.5"}, reply));
    EXPECT_EQ(reply, "ok\n");
    poll(gauges[1], 34);
    ASSERT_EQ(gauges[1]->raw.size(), 1);
    EXPECT_EQ(gauges[1]->raw[0]._rawPressure, 1234500u);

    // The status is compared just when a frame arrived, so the 0 in the rows without frames is a
    // filler.
    struct Case {
        const char *fault;
        int rawFrames;
        int status;
    };
    // A bad checksum still yields a raw frame, marked as such. A wrong address yields a good frame
    // on the polled gauge.
    const Case cases[] = {{"bad-crc", 1, HXRFrame::StatusBadCRC},
                          {"silence", 0, 0},
                          {"framing", 0, 0},
                          {"wrong-address", 1, HXRFrame::StatusGood},
                          {"truncation", 0, 0}};
    for (const Case &c : cases) {
        gauges[1]->raw.clear();
        // The last word is the number of answers to spoil, here one, which is why the second poll
        // below must succeed.
        ASSERT_TRUE(line().control({"gauge", "2", "34", "fault", c.fault, "1"}, reply));
        ASSERT_EQ(reply, "ok\n") << c.fault;
        poll(gauges[1], 34);
        EXPECT_EQ(gauges[1]->raw.size(), c.rawFrames) << c.fault;
        if (!gauges[1]->raw.isEmpty()) {
            EXPECT_EQ(gauges[1]->raw[0]._status, c.status) << c.fault;
        }
        // The fault was used up: the next poll is good again.
        gauges[1]->raw.clear();
        poll(gauges[1], 34);
        ASSERT_EQ(gauges[1]->raw.size(), 1) << c.fault;
        EXPECT_EQ(gauges[1]->raw[0]._status, HXRFrame::StatusGood) << c.fault;
    }

    // At 9 V the gauge stays silent. After "off" the list is still empty, so the size of 1 comes
    // from the last poll alone.
    ASSERT_TRUE(line().control({"line", "2", "sag", "9"}, reply));
    gauges[1]->raw.clear();
    poll(gauges[1], 34);
    EXPECT_TRUE(gauges[1]->raw.isEmpty());
    EXPECT_NEAR(line().lineVolts(), 9.0, 1e-9);
    ASSERT_TRUE(line().control({"line", "2", "sag", "off"}, reply));
    poll(gauges[1], 34);
    EXPECT_EQ(gauges[1]->raw.size(), 1);

    // control() returns true for a refused command as well; the refusal shows in the reply text.
    EXPECT_TRUE(line().control({"gauge", "2", "99", "pressure", "1"}, reply));
    EXPECT_NE(reply.find("error"), std::string::npos);
    EXPECT_TRUE(line().control({"gauge", "2", "34", "fault", "melt", "on"}, reply));
    EXPECT_NE(reply.find("error"), std::string::npos);
}

// The two polls at the start use up the first power-on word, so seeing it again after the supply
// went off and on proves a new start of the gauge.
TEST_F(SimulatedLineTest, PowerCycleBringsBackThePowerOnWord)
{
    load(kRack);
    poll(gauges[0], 33);
    poll(gauges[0], 33);
    const uint32_t off = 0, on = 1365;
    rack.writeRegisters(2, 0x100, &off, 1);
    run(0.05);
    rack.writeRegisters(2, 0x100, &on, 1);
    run(0.05);
    gauges[0]->raw.clear();
    poll(gauges[0], 33);
    ASSERT_EQ(gauges[0]->raw.size(), 1);
    EXPECT_EQ(gauges[0]->raw[0]._rawPressure, 0x80000000u);
    bool cycled = false;
    for (const std::string &l : line().describe())
        cycled = cycled || l.find("power-cycles 1") != std::string::npos;
    EXPECT_TRUE(cycled);
}

TEST_F(SimulatedLineTest, RackFileGaugeMistakesNameTheLine)
{
    const char *bad[] = {"slot 2 gauge-driver\n  gauge 300 hxr\n", "slot 2 gauge-driver\n  gauge 33 zenith\n",
                         "slot 2 gauge-driver\n  gauge 33 hxr pressure abc\n",
                         "slot 2 gauge-driver\n  gauge 33 hxr colour red\n",
                         "slot 2 gauge-driver\n  gauge 33 hxr serial\n"};
    for (const char *text : bad) {
        RackDescription description;
        std::string error;
        ASSERT_TRUE(parseRackText(text, "t.rack", state.path().toStdString(), description, error)) << error;
        Rack r;
        EXPECT_FALSE(r.load(description, error)) << text;
        EXPECT_NE(error.find("t.rack:2"), std::string::npos) << error;
    }
}

} // namespace
