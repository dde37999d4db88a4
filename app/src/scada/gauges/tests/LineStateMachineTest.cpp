// The line state machine on a manual clock, polling the simulator's gauge line in process:
// commands go to the simulated card, its line samples come back through the decoders, and
// frames become mnemonics; time-outs, power cycles and low voltage follow the line.
#include "Clock.h"
#include "GaugeLine.h"
#include "GaugeManager.h"
#include "HXRGauge.h"
#include "LogSink.h"
#include "Rack.h"
#include "RackFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class CollectingLog : public LogSink
{
public:
    void log(const QString &label, const QString &text) override { lines << label + ": " + text; }
    int count(const QString &part) const
    {
        int n = 0;
        for (const QString &line : lines)
            n += line.contains(part);
        return n;
    }
    QStringList lines;
};

// A line whose card is the simulator's, driven in process.
class SimulatedLineManager : public GaugeManager
{
public:
    SimulatedLineManager(Rack &rack, int slot) : GaugeManager(nullptr), rack(rack), cardSlot(slot) {}

    bool writeCardRegister(int reg, quint32 value) override
    {
        rack.writeRegisters(cardSlot, static_cast<uint16_t>(reg), &value, 1);
        return true;
    }
    quint32 readCardRegister(int reg) override
    {
        uint32_t value = 0;
        rack.readRegisters(cardSlot, static_cast<uint16_t>(reg), 1, &value);
        return value;
    }
    void transmitCommand(const QVector<qint32> &samples, int triggerRegister, qint32 triggerValue) override
    {
        std::vector<uint32_t> words(samples.begin(), samples.end());
        rack.takeCommandSamples(cardSlot, words.data(), words.size());
        const uint32_t value = static_cast<uint32_t>(triggerValue);
        rack.writeRegisters(cardSlot, static_cast<uint16_t>(triggerRegister), &value, 1);
        ++commands;
        handleCommandSentACK();
    }
    void setLineVoltage(double volts, bool temporary) override
    {
        const uint32_t counts = static_cast<uint32_t>(volts * 4095 / 60 + 0.5);
        writeCardRegister(0x100, counts);
        if (!temporary)
            configured = volts;
        voltages << volts;
    }
    double configuredVoltage() const override { return configured; }
    int slot() const override { return cardSlot; }
    void setMnemonic(const QString &name, float value) override { floats[name] = value; }
    void setMnemonic(const QString &name, int value) override { ints[name] = value; }
    void setMnemonic(const QString &name, const QString &text, int) override { texts[name] = text; }
    int gaugeIndexOffset() const override { return 0; }
    int lineNumber() const override { return 1; }
    void lowVoltageNotification(bool show) override
    {
        if (show && !lowVoltage)
            lowVoltageTexts << QStringLiteral("Line %1 voltage is too low to communicate to tools").arg(lineNumber());
        lowVoltage = show;
    }

    Rack &rack;
    int cardSlot;
    double configured = 20.0;
    int commands = 0;
    QList<double> voltages;
    QMap<QString, float> floats;
    QMap<QString, int> ints;
    QMap<QString, QString> texts;
    QStringList lowVoltageTexts;
    bool lowVoltage = false;
};

class LineStateMachineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RackDescription description;
        std::string error;
        ASSERT_TRUE(parseRackText("slot 2 gauge-driver\n  fpga 0x0000001C\n"
                                  "  gauge 33 hxr serial A33 pressure 2500 temperature 85\n"
                                  "  gauge 34 hxr serial A34 pressure 1000 temperature 60\n",
                                  "t.rack", state.path().toStdString(), description, error))
            << error;
        ASSERT_TRUE(rack.load(description, error)) << error;
        rack.emitStream = [this](int, const std::vector<uint32_t> &words) {
            for (uint32_t w : words)
                if ((w >> 16) == 0xFFFF)
                    pending.push_back(0xFFFE0000u | (w & 0xFFFF));
            markerDue = true;
        };
        // Gauges made by the services write their settings under the unit root.
        qputenv("SCADA_ROOT", state.path().toLocal8Bit());
        manager = new SimulatedLineManager(rack, 2);
        manager->setClock(&clock);
        manager->setLog(&log);
        const uint32_t rate[][2] = {{0x203, 2600}, {0x511, 1}};
        for (const auto &r : rate)
            rack.writeRegisters(2, static_cast<uint16_t>(r[0]), &r[1], 1);
        manager->setLineVoltage(20.0, false);
        for (int address : {33, 34}) {
            auto *gauge = new HXRGauge(2, address, QStringLiteral("G%1").arg(address));
            gauge->setGaugeIndex(-1);
            ASSERT_TRUE(manager->addGauge(gauge));
        }
    }
    void TearDown() override
    {
        delete manager;
        qunsetenv("SCADA_ROOT");
    }

    // Runs the unit for some seconds: 25 ms of line data and one slice per step.
    void run(double seconds)
    {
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
                manager->addData(block.data(), static_cast<int>(block.size()), sequence);
            sequence += static_cast<quint32>(block.size());
            clock.advance(25);
            manager->runSlice();
        }
    }
    GaugeLine &line() { return static_cast<GaugeLine &>(*rack.slot(2).line); }
    HXRGauge *gauge(int i) { return qobject_cast<HXRGauge *>(manager->gauges()[i]); }

    QTemporaryDir state;
    Rack rack;
    ManualClock clock{QDateTime::fromSecsSinceEpoch(1767225600), 1000};
    CollectingLog log;
    SimulatedLineManager *manager = nullptr;
    std::vector<quint32> pending;
    bool markerDue = false;
    quint32 sequence = 0;
};

TEST_F(LineStateMachineTest, BothGaugesGiveFramesAndFollowAChange)
{
    run(30);
    EXPECT_EQ(manager->decoders().size(), 1);
    EXPECT_FLOAT_EQ(manager->floats.value(QStringLiteral("G1P"), -1), 2500.0f);
    EXPECT_FLOAT_EQ(manager->floats.value(QStringLiteral("G2P"), -1), 1000.0f);
    EXPECT_NEAR(manager->floats.value(QStringLiteral("G1T"), -1), 85.0f, 0.001f);
    EXPECT_EQ(manager->texts.value(QStringLiteral("G2name")), QStringLiteral("G34"));
    std::string reply;
    line().control({"gauge", "2", "33", "pressure", "2600"}, reply);
    line().control({"gauge", "2", "33", "temperature", "85.01"}, reply);
    run(20);
    EXPECT_FLOAT_EQ(manager->floats.value(QStringLiteral("G1P"), -1), 2600.0f);
    EXPECT_EQ(log.count(QStringLiteral("No response from gauge")), 0);
    EXPECT_EQ(gauge(0)->errorCount(Gauge::NoResponse), 0);
}

TEST_F(LineStateMachineTest, SilentGaugeTimesOutThenPowerCycleThenFrames)
{
    run(20);
    std::string reply;
    line().control({"gauge", "2", "34", "fault", "silence", "on"}, reply);
    const int before = gauge(1)->errorCount(Gauge::NoResponse);
    run(40);
    // The first two time-outs in a row are soft; the third is recorded.
    EXPECT_GE(gauge(1)->errorCount(Gauge::NoResponse) - before, 1);
    EXPECT_GE(gauge(1)->hxrTimeoutsInRow(), 3);
    ASSERT_TRUE(manager->voltages.contains(0.0)) << "no power cycle";
    line().control({"gauge", "2", "34", "fault", "silence", "off"}, reply);
    manager->floats.remove(QStringLiteral("G2P"));
    run(40);
    EXPECT_FLOAT_EQ(manager->floats.value(QStringLiteral("G2P"), -1), 1000.0f);
    EXPECT_EQ(manager->voltages.last(), 20.0);
    bool cycled = false;
    for (const std::string &l : line().describe())
        cycled = cycled || (l.find("power-cycles 0") == std::string::npos && l.find("power-cycles") != std::string::npos);
    EXPECT_TRUE(cycled);
}

TEST_F(LineStateMachineTest, SagStopsPollingUntilTheVoltageReturns)
{
    run(20);
    std::string reply;
    line().control({"line", "2", "sag", "9"}, reply);
    run(5);
    EXPECT_EQ(manager->state(), GaugeManager::WaitingForPowerRestored);
    ASSERT_FALSE(manager->lowVoltageTexts.isEmpty());
    EXPECT_EQ(manager->lowVoltageTexts.last(), QStringLiteral("Line 1 voltage is too low to communicate to tools"));
    const int commands = manager->commands;
    run(5);
    EXPECT_EQ(manager->commands, commands);
    line().control({"line", "2", "sag", "off"}, reply);
    manager->floats.clear();
    run(30);
    EXPECT_FALSE(manager->lowVoltage);
    EXPECT_FLOAT_EQ(manager->floats.value(QStringLiteral("G1P"), -1), 2500.0f);
}

TEST_F(LineStateMachineTest, InformationReadRenamesAPlaceholderGaugeBeforeItsFirstPoll)
{
    gauge(0)->setName(QStringLiteral("__HXR__33"));
    EXPECT_FALSE(gauge(0)->infoCheckDone());
    run(15);
    EXPECT_TRUE(gauge(0)->infoCheckDone());
    EXPECT_TRUE(gauge(1)->infoCheckDone());
    EXPECT_EQ(gauge(0)->name(), QStringLiteral("A33"));
    EXPECT_EQ(gauge(1)->name(), QStringLiteral("G34")); // a real name stays
    EXPECT_GE(log.count(QStringLiteral("HXR INFO RECEIVED gaugeType: 1")), 2);
    EXPECT_FLOAT_EQ(manager->floats.value(QStringLiteral("G1P"), -1), 2500.0f);
}

TEST_F(LineStateMachineTest, GaugeSearchReportsEveryAnsweringAddressOnce)
{
    run(15);
    ASSERT_TRUE(manager->initiateHXRGaugeSearch(-1));
    run(30);
    EXPECT_EQ(manager->hxrFoundAddresses(), QStringLiteral("33, 34"));
    EXPECT_EQ(log.count(QStringLiteral("HXR Gauge search found a gauge on slot 2 address 33")), 1);
    EXPECT_EQ(log.count(QStringLiteral("HXR Gauge search found a gauge on slot 2 address 34")), 1);
    // The line's own gauges stay as they were and polling goes on.
    EXPECT_EQ(manager->gauges().size(), 2);
    manager->floats.clear();
    run(10);
    EXPECT_FLOAT_EQ(manager->floats.value(QStringLiteral("G2P"), -1), 1000.0f);
}

TEST_F(LineStateMachineTest, SearchOnALineWithoutHXRGaugesTakesItsOwnGaugeAwayAgain)
{
    run(5);
    manager->clearGauges();
    ASSERT_TRUE(manager->gauges().isEmpty());
    ASSERT_TRUE(manager->initiateHXRGaugeSearch(-1));
    // Without gauges the line idles at the start of a pass, where the search begins.
    run(30);
    EXPECT_TRUE(manager->gauges().isEmpty());
    EXPECT_FALSE(QDir(state.path() + QStringLiteral("/root/config/Default/gauges/slt2_adr32")).exists());
}

TEST_F(LineStateMachineTest, AddressChangeRebuildsTheGaugeWithItsSettingsUnderTheNewAddress)
{
    EXPECT_FALSE(manager->hxrWriteNewAddress(-1, 34, 0));
    EXPECT_FALSE(manager->hxrWriteNewAddress(-1, 34, 250));
    EXPECT_FALSE(manager->hxrWriteNewAddress(-1, 35, 41)); // no gauge there
    run(15);
    gauge(1)->setSecondsPerSample(2);
    gauge(1)->setRetryCountBeforePowerCycle(5);
    gauge(1)->setDesc(QStringLiteral("lower gauge"));
    ASSERT_TRUE(manager->hxrWriteNewAddress(-1, 34, 41));
    run(15);
    Gauge *moved = manager->gaugeAtAddress(41);
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(manager->gaugeAtAddress(34), nullptr);
    EXPECT_EQ(moved->name(), QStringLiteral("G34"));
    EXPECT_EQ(moved->desc(), QStringLiteral("lower gauge"));
    EXPECT_EQ(moved->secondsPerSample(), 2);
    EXPECT_EQ(moved->retryCountBeforePowerCycle(), 5);
    EXPECT_EQ(moved->gaugeIndex(), 1);
    EXPECT_TRUE(QFile::exists(state.path() + QStringLiteral("/root/config/Default/gauges/slt2_adr41/gauge.xml")));
    EXPECT_EQ(log.count(QStringLiteral("Setting current gauge...")), 1);
    // The simulated gauge answers at its new address and polling goes on there.
    manager->floats.clear();
    run(10);
    EXPECT_FLOAT_EQ(manager->floats.value(QStringLiteral("G2P"), -1), 1000.0f);
    EXPECT_TRUE(manager->hxrWriteNewAddress(-1, 41, 249));
}

} // namespace

namespace {

// The shipped gauge-line racks load, and their lines are what they say.
TEST(GaugeLineRacks, ShippedRacksLoad)
{
    struct Case {
        const char *file;
        bool transitionMode;
    };
    const Case cases[] = {{"hxr-line.rack", false}, {"hxr-line-tr.rack", true}};
    for (const Case &c : cases) {
        QTemporaryDir state;
        RackDescription description;
        std::string error;
        ASSERT_TRUE(parseRackFile(std::string(GAUGES_TEST_RACKS) + "/" + c.file, state.path().toStdString(),
                                  description, error))
            << error;
        Rack rack;
        ASSERT_TRUE(rack.load(description, error)) << error;
        auto *line = dynamic_cast<GaugeLine *>(rack.slot(2).line.get());
        ASSERT_NE(line, nullptr) << c.file;
        EXPECT_EQ(line->sampleRate() == 500.0, c.transitionMode) << c.file;
        EXPECT_EQ(line->describe().size(), 3u) << c.file; // the line and its two gauges
    }
}

} // namespace
