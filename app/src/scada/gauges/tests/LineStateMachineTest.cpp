// The line state machine on a manual clock, polling the simulator's gauge line in process:
// commands go to the simulated card, its line samples come back through the decoders, and
// frames become mnemonics; time-outs, power cycles and low voltage follow the line.
#include "Clock.h"
#include "GaugeLine.h"
#include "GaugeManager.h"
#include "LinkCommandTable.h"
#include "LogSink.h"
#include "Message.h"
#include "Rack.h"
#include "RackFile.h"
#include "hxr/HXRGauge.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

namespace
{

// Stores each line as "label: text", so a test can search for either part or for the join between
// them.
class CollectingLog : public LogSink
{
public:
    void log(const QString &label, const QString &text) override { lines << label + ": " + text; }
    // Counts lines, not occurrences: contains() gives a bool, so a line that holds the part twice
    // still adds 1. The match is case-sensitive.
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
    // The manager keeps only a reference to the rack, so the rack has to outlive it. The base
    // class gets no parent object, which leaves deletion to the fixture.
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
    // Plays the whole round trip to the card in one call: the samples go in first, then the
    // trigger register is written, then the acknowledgement is reported. handleCommandSentACK()
    // therefore runs before transmitCommand() returns, while the caller in the state machine is
    // still on the stack.
    void transmitCommand(const QVector<qint32> &samples, int triggerRegister, qint32 triggerValue) override
    {
        // Negative samples wrap modulo 2^32 on the way to unsigned words, so their bit pattern is
        // kept: -1 becomes 0xFFFFFFFF.
        std::vector<uint32_t> words(samples.begin(), samples.end());
        rack.takeCommandSamples(cardSlot, words.data(), words.size());
        const uint32_t value = static_cast<uint32_t>(triggerValue);
        rack.writeRegisters(cardSlot, static_cast<uint16_t>(triggerRegister), &value, 1);
        ++commands;
        handleCommandSentACK();
    }
    void setLineVoltage(double volts, bool temporary) override
    {
        // Full scale is 60 V at 4095 counts, and the added 0.5 rounds to the nearest count. For 20
        // V this is 20 * 4095 / 60 = 1365 counts.
        const uint32_t counts = static_cast<uint32_t>(volts * 4095 / 60 + 0.5);
        writeCardRegister(0x100, counts);
        // A temporary voltage reaches the card and the list below but leaves the configured value
        // alone, so configuredVoltage() still tells what to go back to.
        if (!temporary)
            configured = volts;
        voltages << volts;
    }
    double configuredVoltage() const override { return configured; }
    int slot() const override { return cardSlot; }
    // The three overloads keep just the latest value for a name. A test that wants proof of a
    // fresh frame has to remove or clear the entry first, or an old value would satisfy it.
    void setMnemonic(const QString &name, float value) override { floats[name] = value; }
    void setMnemonic(const QString &name, int value) override { ints[name] = value; }
    void setMnemonic(const QString &name, const QString &text, int) override { texts[name] = text; }
    int gaugeIndexOffset() const override { return 0; }
    int lineNumber() const override { return 1; }
    void lowVoltageNotification(bool show) override
    {
        // Adds a text only when the warning changes from hidden to shown; repeated calls with true
        // leave the list as it is.
        if (show && !lowVoltage)
            lowVoltageTexts
                << QStringLiteral("Line %1 voltage is too low to communicate to tools").arg(lineNumber());
        lowVoltage = show;
    }

    void sendToDesktop(int connectionId, const Message &message) override
    {
        sent.append({connectionId, message});
    }
    void serviceNotification(const QString &title, const QString &text, int timeoutSeconds) override
    {
        // Joined as "title|text|seconds", so one string comparison in a test covers all three.
        notifications << QStringLiteral("%1|%2|%3").arg(title, text).arg(timeoutSeconds);
    }
    // Messages of one command number sent so far.
    QList<Message> sentWith(int command) const
    {
        QList<Message> found;
        for (const auto &s : sent)
            if (s.second.command() == command)
                found << s.second;
        return found;
    }

    Rack &rack;
    int cardSlot;
    QList<QPair<int, Message>> sent;
    QStringList notifications;
    double configured = 20.0;
    int commands = 0;
    // Holds temporary voltages too. A 0.0 in here is how the tests see a power cycle, and last()
    // is the voltage the line was left with.
    QList<double> voltages;
    QMap<QString, float> floats;
    QMap<QString, int> ints;
    QMap<QString, QString> texts;
    QStringList lowVoltageTexts;
    bool lowVoltage = false;
};

// Couples the manager to a simulated rack under a manual clock. Samples travel from the rack
// through run() into addData(); commands travel back through transmitCommand(), and what the rack
// emits in response is collected by emitStream for a later block. Nothing waits for real time, so
// a minute on the line costs only the computation.
class LineStateMachineTest : public ::testing::Test
{
protected:
    // A failed ASSERT here makes GoogleTest skip the test body but still call TearDown(), which
    // copes because deleting a null manager does nothing.
    void SetUp() override
    {
        RackDescription description;
        std::string error;
        ASSERT_TRUE(parseRackText(rackText(), "t.rack", state.path().toStdString(), description, error))
            << error;
        ASSERT_TRUE(rack.load(description, error)) << error;
        // Keeps only the words with 0xFFFF in the upper half and queues them with 0xFFFE there
        // instead: 0xFFFF0012 becomes 0xFFFE0012. Other words are dropped, but any emission, even
        // one without such a word, asks run() for a marker in the sample stream.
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
        // Pairs of register number and value, written straight to the rack and not through the
        // manager.
        const uint32_t rate[][2] = {{0x203, 2600}, {0x511, 1}};
        for (const auto &r : rate)
            rack.writeRegisters(2, static_cast<uint16_t>(r[0]), &r[1], 1);
        // Also makes 20.0 the first entry of voltages, so tests that expect the line to keep its
        // voltage can look at last().
        manager->setLineVoltage(20.0, false);
        // addresses(), makeGauge() and rackText() are virtual and called from here, not from a
        // constructor, so the overrides of a derived fixture take effect.
        for (int address : addresses()) {
            auto *gauge = makeGauge(address);
            gauge->setGaugeIndex(-1);
            ASSERT_TRUE(manager->addGauge(gauge));
        }
    }
    // Gauge 34 answers with 35 counts (some 12 mA) above the idle current, 33 with 20.
    virtual std::string rackText() const
    {
        // The pressures and temperatures here are the numbers the tests expect back. Mnemonics go
        // by position in the list and not by address: 33 comes first and appears as G1P and G1T,
        // 34 as G2P and G2T.
        return "slot 2 gauge-driver\n  fpga 0x0000001C\n"
               "  gauge 33 hxr serial A33 pressure 2500 temperature 85\n"
               "  gauge 34 hxr serial A34 pressure 1000 temperature 60 amplitude 70\n";
    }
    // Has to agree with the gauges in rackText(): an address without a simulated gauge gets no
    // answer and runs into time-outs.
    virtual QList<int> addresses() const { return {33, 34}; }
    virtual HXRGauge *makeGauge(int address)
    {
        return new HXRGauge(2, address, QStringLiteral("G%1").arg(address));
    }
    void TearDown() override
    {
        // The manager uses the rack, the clock and the log, which are members of the fixture, so
        // it has to go before they are destroyed.
        delete manager;
        // The variable belongs to the whole process; left set, it would point later tests at a
        // directory that is gone.
        qunsetenv("SCADA_ROOT");
    }

    // Runs the unit for some seconds: 25 ms of line data and one slice per step.
    void run(double seconds)
    {
        std::vector<uint32_t> words;
        for (double t = 0; t < seconds; t += 0.025) {
            rack.idleSamples(2, 0.025, 1u << 20, words);
            // Copied after idleSamples(), so words the rack emits while it makes samples join the
            // same block. Words emitted during runSlice() wait for the next step. Queued words go
            // ahead of the samples.
            std::vector<quint32> block(pending.begin(), pending.end());
            pending.clear();
            for (uint32_t w : words) {
                // After an emission the first sample is preceded by a marker that carries its
                // lower half: sample 0x00000123 gives 0xFFFF0123, then 0x00000123. If a step
                // brings no samples, the request stays set until one does.
                if (markerDue) {
                    block.push_back(0xFFFF0000u | (w & 0xFFFF));
                    markerDue = false;
                }
                block.push_back(w);
            }
            if (!block.empty())
                manager->addData(block.data(), static_cast<int>(block.size()), sequence);
            // Counts words, added markers included, and moves on only after addData(), so each
            // block is passed with the number of words that came before it.
            sequence += static_cast<quint32>(block.size());
            // Time moves before the slice, so the state machine sees the clock at the end of the
            // data it has just been given.
            clock.advance(25);
            manager->runSlice();
        }
    }
    // Unchecked cast: slot 2 of the rack text must be a gauge-driver.
    GaugeLine &line() { return static_cast<GaugeLine &>(*rack.slot(2).line); }
    // The index is the place in the list and is not range-checked. Adding, removing or moving a
    // gauge can put another one there, so tests look up a moved gauge with gaugeAtAddress().
    HXRGauge *gauge(int i) { return qobject_cast<HXRGauge *>(manager->gauges()[i]); }

    QTemporaryDir state;
    Rack rack;
    // A fixed starting moment makes time-outs and minute steps fall at the same points in each
    // run.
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
    // Two gauges share the line, yet there is one decoder.
    EXPECT_EQ(manager->decoders().size(), 1);
    EXPECT_FLOAT_EQ(manager->floats.value(QStringLiteral("G1P"), -1), 2500.0f);
    EXPECT_FLOAT_EQ(manager->floats.value(QStringLiteral("G2P"), -1), 1000.0f);
    EXPECT_NEAR(manager->floats.value(QStringLiteral("G1T"), -1), 85.0f, 0.001f);
    EXPECT_EQ(manager->texts.value(QStringLiteral("G2name")), QStringLiteral("G34"));
    std::string reply;
    // Changes the simulated gauge itself; the manager can learn of the new pressure only from
    // later frames.
    line().control({"gauge", "2", "33", "pressure", "2600"}, reply);
    line().control({"gauge", "2", "33", "temperature", "85.01"}, reply);
    run(20);
    EXPECT_FLOAT_EQ(manager->floats.value(QStringLiteral("G1P"), -1), 2600.0f);
    EXPECT_EQ(log.count(QStringLiteral("No response from gauge")), 0);
    EXPECT_EQ(gauge(0)->errorCount(Gauge::NoResponse), 0);
}

TEST_F(LineStateMachineTest, PollingAndGaugeListChangesWriteTheirLogLines)
{
    run(15);
    // Matched as parts of lines, so entries may stop where a changing value such as an object
    // address follows.
    const char *const steps[] = {
        "SelectNextGauge _currentGauge IS NULL!",
        "SelectNextGauge _currentGauge = 0",
        "SelectNextGauge _currentGauge++",
        "SelectNextGauge gauge = 0x",
        "Gauge object: 0x",
        "Slot 2 : HXRGauge::sendCommand() address 33",
        "Slot 2 : HXRGauge::sendCommand() address 34",
        "detected marker - allowing a little extra time (elapsed: ",
    };
    for (const char *step : steps)
        EXPECT_GT(log.count(QLatin1String(step)), 0) << step;
    // Adding a gauge that is already in the list still returns true; the log line and the
    // unchanged size show that it was not added twice.
    EXPECT_TRUE(manager->addGauge(gauge(0)));
    EXPECT_EQ(log.count(QStringLiteral("already added (gauge count 2)!")), 1);
    EXPECT_EQ(manager->gauges().size(), 2);
    manager->removeGauge(gauge(1));
    EXPECT_EQ(log.count(QStringLiteral("removing gauge 34")), 1);
}

TEST_F(LineStateMachineTest, SilentGaugeTimesOutThenPowerCycleThenFrames)
{
    run(20);
    std::string reply;
    line().control({"gauge", "2", "34", "fault", "silence", "on"}, reply);
    // The error count may already be above zero from start-up, so the test compares the difference
    // and not the total.
    const int before = gauge(1)->errorCount(Gauge::NoResponse);
    run(40);
    // The first two time-outs in a row are soft; the third is recorded.
    EXPECT_GE(gauge(1)->errorCount(Gauge::NoResponse) - before, 1);
    EXPECT_GE(gauge(1)->hxrTimeoutsInRow(), 3);
    ASSERT_TRUE(manager->voltages.contains(0.0)) << "no power cycle";
    line().control({"gauge", "2", "34", "fault", "silence", "off"}, reply);
    // Without this the 1000 from before the silence would still be there, and the check below
    // would pass with no new frame.
    manager->floats.remove(QStringLiteral("G2P"));
    run(40);
    EXPECT_FLOAT_EQ(manager->floats.value(QStringLiteral("G2P"), -1), 1000.0f);
    EXPECT_EQ(manager->voltages.last(), 20.0);
    bool cycled = false;
    // Asks the simulator whether it saw the cycle, independent of the voltages the manager
    // recorded. A line with "power-cycles 1" sets the flag, one with "power-cycles 0" does not.
    for (const std::string &l : line().describe())
        cycled = cycled || (l.find("power-cycles 0") == std::string::npos &&
                            l.find("power-cycles") != std::string::npos);
    EXPECT_TRUE(cycled);
}

TEST_F(LineStateMachineTest, SagStopsPollingUntilTheVoltageReturns)
{
    run(20);
    std::string reply;
    line().control({"line", "2", "sag", "9"}, reply);
    run(5);
    EXPECT_EQ(manager->state(), GaugeManager::WaitingForPowerRestored);
    // Has to be an ASSERT, because last() on an empty list is not allowed.
    ASSERT_FALSE(manager->lowVoltageTexts.isEmpty());
    EXPECT_EQ(manager->lowVoltageTexts.last(),
              QStringLiteral("Line 1 voltage is too low to communicate to tools"));
    // An unchanged count over the next 5 s, 200 slices, shows that nothing is sent while the line
    // waits for its voltage.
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
    // A name of this form counts as a placeholder and gives way to the serial from the rack text,
    // A33. Gauge 34 has the serial A34 but keeps the name G34 it was made with.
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
    // Only starts the search, which then runs in the slices of the following run().
    ASSERT_TRUE(manager->initiateHXRGaugeSearch(-1));
    run(30);
    // The found addresses come as one text in ascending order, separated by a comma and a space.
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
    // The search on an empty line uses a gauge of its own at address 32; its settings directory,
    // named from slot and address, must be gone as well as its place in the list.
    EXPECT_FALSE(QDir(state.path() + QStringLiteral("/root/config/Default/gauges/slt2_adr32")).exists());
}

TEST_F(LineStateMachineTest, AddressChangeRebuildsTheGaugeWithItsSettingsUnderTheNewAddress)
{
    // 0 and 250 are refused at once, while 249 is accepted at the end of the test, which makes 249
    // the highest usable address.
    EXPECT_FALSE(manager->hxrWriteNewAddress(-1, 34, 0));
    EXPECT_FALSE(manager->hxrWriteNewAddress(-1, 34, 250));
    EXPECT_FALSE(manager->hxrWriteNewAddress(-1, 35, 41)); // no gauge there
    run(15);
    // Set on the old object before the move; the object found at 41 afterwards has to show the
    // same three values.
    gauge(1)->setSecondsPerSample(2);
    gauge(1)->setRetryCountBeforePowerCycle(5);
    gauge(1)->setDesc(QStringLiteral("lower gauge"));
    ASSERT_TRUE(manager->hxrWriteNewAddress(-1, 34, 41));
    run(15);
    // Looked up afresh, because the change replaces the gauge object and a pointer to the old one
    // must not be used any more.
    Gauge *moved = manager->gaugeAtAddress(41);
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(manager->gaugeAtAddress(34), nullptr);
    EXPECT_EQ(moved->name(), QStringLiteral("G34"));
    EXPECT_EQ(moved->desc(), QStringLiteral("lower gauge"));
    EXPECT_EQ(moved->secondsPerSample(), 2);
    EXPECT_EQ(moved->retryCountBeforePowerCycle(), 5);
    // 34 was last in the list, so the rebuilt gauge lands on the same index and its mnemonics stay
    // G2. With another gauge behind it the index would change.
    EXPECT_EQ(moved->gaugeIndex(), 1);
    EXPECT_TRUE(
        QFile::exists(state.path() + QStringLiteral("/root/config/Default/gauges/slt2_adr41/gauge.xml")));
    EXPECT_EQ(log.count(QStringLiteral("Setting current gauge...")), 1);
    // The simulated gauge answers at its new address and polling goes on there.
    manager->floats.clear();
    run(10);
    EXPECT_FLOAT_EQ(manager->floats.value(QStringLiteral("G2P"), -1), 1000.0f);
    // Tests the acceptance of the request only; no slices follow, so the change is not carried out
    // here.
    EXPECT_TRUE(manager->hxrWriteNewAddress(-1, 41, 249));
}

TEST_F(LineStateMachineTest, AnAddressChangeOfAGaugeJustPoweredOnEndsInItsAnswer)
{
    run(15);
    // The gauge has answered at most once since its power came on: the echo of the change is
    // its first packet.
    gauge(1)->notifyPowerIsOff();
    // The first argument is the connection that asked, here 7, and the reply is addressed to it.
    ASSERT_TRUE(manager->hxrWriteNewAddress(7, 34, 41));
    run(20);
    EXPECT_TRUE(manager->notifications.contains(
        QStringLiteral("Setting HXR Address|Setting the HXR gauge address was successful!|5")));
    EXPECT_EQ(manager->sentWith(0x212C).size(), 1);
    ASSERT_NE(manager->gaugeAtAddress(41), nullptr);
    EXPECT_EQ(manager->gaugeAtAddress(34), nullptr);
    EXPECT_TRUE(
        QFile::exists(state.path() + QStringLiteral("/root/config/Default/gauges/slt2_adr41/gauge.xml")));
}

TEST_F(LineStateMachineTest, AGaugeThatNeverAnswersItsInformationReadLetsAQueuedAddressChangeRun)
{
    run(15);
    // Gauge 35 is in the list but nothing on the line answers it: its information read fails at
    // every selection.
    ASSERT_TRUE(manager->addGauge(makeGauge(35)));
    run(10);
    ASSERT_TRUE(manager->notifications.contains(
        QStringLiteral("Reading HXR Gauge Info|No response attempting to read HXR gauge info!|5")));
    // The change is asked while an ordinary poll of 33 or 34 is under way, before the pass
    // reaches 35.
    for (int i = 0; i < 400 && manager->state() != GaugeManager::QueryGaugeWaitingForCommand; ++i)
        run(0.025);
    // The loop gives up after 400 slices, 10 s on the manual clock. This check tells reaching the
    // state from running out of steps.
    ASSERT_EQ(manager->state(), GaugeManager::QueryGaugeWaitingForCommand);
    ASSERT_TRUE(manager->hxrWriteNewAddress(7, 34, 41));
    run(20);
    ASSERT_NE(manager->gaugeAtAddress(41), nullptr);
    EXPECT_EQ(manager->gaugeAtAddress(34), nullptr);
    // The connection that asked gets the answer.
    const QList<Message> replies = manager->sentWith(0x212C);
    ASSERT_EQ(replies.size(), 1);
    // Parameter 1 of the reply is the old address, not the new one.
    EXPECT_EQ(replies.first().parameterAsInt16(1), 34);
    for (const auto &s : manager->sent) {
        if (s.second.command() == MESSAGE_HXR_CHANGE_ADDRESS) {
            EXPECT_EQ(s.first, 7);
        }
    }
    EXPECT_TRUE(manager->notifications.contains(
        QStringLiteral("Setting HXR Address|Setting the HXR gauge address was successful!|5")));
    EXPECT_GE(log.count(QStringLiteral("Gauge info of address 35 waits for the queued service")), 1);
    // 35 is still tried at its selections and the others are polled between them.
    const int failures = manager->notifications.count(
        QStringLiteral("Reading HXR Gauge Info|No response attempting to read HXR gauge info!|5"));
    manager->floats.clear();
    run(60);
    EXPECT_GT(manager->notifications.count(
                  QStringLiteral("Reading HXR Gauge Info|No response attempting to read HXR gauge info!|5")),
              failures);
    EXPECT_FLOAT_EQ(manager->floats.value(QStringLiteral("G1P"), -1), 2500.0f);
    // The re-created gauge comes last in the list; its frames wait for a history of their own.
    ASSERT_EQ(manager->gaugeAtAddress(41)->gaugeIndex(), 2);
    EXPECT_FLOAT_EQ(manager->floats.value(QStringLiteral("G3P"), -1), 1000.0f);
}

TEST_F(LineStateMachineTest, AReadAskedDuringTheAutomaticReadOfAnotherGaugeLeavesThatReadAlone)
{
    gauge(0)->setName(QStringLiteral("__HXR__33"));
    // Single slices, so the request below arrives exactly while the read of 33 waits for its
    // response.
    for (int i = 0; i < 400 && manager->state() != GaugeManager::HXRReadGaugeInfoWaitingForResponse; ++i)
        run(0.025);
    ASSERT_EQ(manager->state(), GaugeManager::HXRReadGaugeInfoWaitingForResponse);
    ASSERT_TRUE(manager->initiateHXRGaugeInfo(5, 34));
    run(15);
    // 33's own read ends well; the connection hears once, about 34.
    EXPECT_TRUE(gauge(0)->infoCheckDone());
    EXPECT_EQ(gauge(0)->name(), QStringLiteral("A33"));
    EXPECT_FALSE(manager->notifications.contains(
        QStringLiteral("Getting HXR Gauge Info|Failed to read response from reading HXR gauge info!|10")));
    // Filtered by connection 5 as well as by command, so the automatic read of 33 cannot be taken
    // for the answer to the request about 34.
    QList<Message> replies;
    for (const auto &s : manager->sent)
        if (s.second.command() == MESSAGE_HXR_READ_GAUGE_INFO && s.first == 5)
            replies << s.second;
    ASSERT_EQ(replies.size(), 1);
    // One letter stands for one parameter, counted from 0, so the address read below as parameter
    // 1 is the "s" in second place.
    EXPECT_STREQ(replies.first().formatString(), "csccSffi");
    EXPECT_EQ(replies.first().parameterAsInt16(1), 34);
}

TEST_F(LineStateMachineTest, GaugesThatAreNotDueAreSkippedWithTheirReason)
{
    run(20);
    // 60 s is compared in milliseconds, hence the 60000 looked for in the log.
    gauge(0)->setSecondsPerSample(60);
    gauge(1)->setEnabled(false);
    log.lines.clear();
    const int commands = manager->commands;
    // 10 s is well inside the 60 s interval. One command is tolerated because a poll may already
    // have been on its way when the settings changed.
    run(10);
    // Gauge 33 was polled less than a minute ago; 34 is off and only says so.
    EXPECT_LE(manager->commands - commands, 1);
    EXPECT_GE(log.count(QStringLiteral("Gauge G33 sample SKIPPED (")), 1);
    EXPECT_GE(log.count(QStringLiteral(" < 60000)")), 1);
    EXPECT_EQ(log.count(QStringLiteral("Gauge G34 sample SKIPPED")), 0);
    EXPECT_GE(log.count(QStringLiteral("skipping gauge : en 0 ")), 1);
}

TEST_F(LineStateMachineTest, PressureAndTemperatureHistoriesStepOncePerMinute)
{
    run(20);
    EXPECT_FLOAT_EQ(manager->floats.value(QStringLiteral("G1PH000"), -1), 2500.0f);
    EXPECT_NEAR(manager->floats.value(QStringLiteral("G1TH000"), -1), 85.0f, 0.001f);
    EXPECT_FLOAT_EQ(manager->floats.value(QStringLiteral("G2PH000"), -1), 1000.0f);
    EXPECT_FLOAT_EQ(manager->floats.value(QStringLiteral("G1PH029"), -1), 0.0f);
    std::string reply;
    line().control({"gauge", "2", "33", "pressure", "2600"}, reply);
    // 50 s have passed since the start, still within the first minute, so the new pressure must
    // not touch the newest step.
    run(30);
    // Within the minute the newest step keeps its first value.
    EXPECT_FLOAT_EQ(manager->floats.value(QStringLiteral("G1PH000"), -1), 2500.0f);
    // Now at 85 s: one minute boundary has been crossed but not a second one. The history has
    // moved by one place, with 2600 in step 0 and the old 2500 in step 1.
    run(35);
    EXPECT_FLOAT_EQ(manager->floats.value(QStringLiteral("G1PH000"), -1), 2600.0f);
    EXPECT_FLOAT_EQ(manager->floats.value(QStringLiteral("G1PH001"), -1), 2500.0f);
    // The gauge's own history must agree with the mnemonics made from it.
    EXPECT_FLOAT_EQ(gauge(0)->pressureHistory().history()[1], 2500.0f);
    EXPECT_NEAR(manager->floats.value(QStringLiteral("G1TH001"), -1), 85.0f, 0.001f);
}

TEST_F(LineStateMachineTest, AutoVoltageProbesTheHighestAddressAndProposesAVoltage)
{
    run(15);
    ASSERT_TRUE(manager->initiateHXRAutoVolt(true));
    ASSERT_FALSE(manager->notifications.isEmpty());
    EXPECT_EQ(manager->notifications.last(),
              QStringLiteral("HXR Auto Volt|Starting HXR auto-voltage process...|60"));
    run(15);
    // Start addresses 32, 33 and 34 all select the gauge at 34; from 35 on none is left.
    EXPECT_EQ(log.count(QStringLiteral("AddHXRCurrentMeasurement(")), 3);
    const QList<Message> results = manager->sentWith(0x212E);
    ASSERT_EQ(results.size(), 1);
    const Message &result = results.first();
    EXPECT_STREQ(result.formatString(), "cfff");
    EXPECT_EQ(result.parameterAsInt8(0), 2);
    const float comm = result.parameterAsFloat(1), idle = result.parameterAsFloat(2),
                selected = result.parameterAsFloat(3);
    // Half the gauge's 70 counts from peak to peak: the measured current is about 35 counts.
    EXPECT_NEAR(comm, 35.0f * 3.52f * 2.0f / 4095.0f / 5.0f, 0.0015f);
    EXPECT_NEAR(idle, 20.0f, 1.0f);
    // Compared exactly: the same function gets the reported current as both extremes and the
    // reported idle voltage, so it must give the same float.
    EXPECT_EQ(selected, GaugeManager::hxrAutoVoltTarget(comm, comm, idle).selected);
    EXPECT_GE(selected, 18.0f);
    EXPECT_LE(selected, 25.0f);
    const QString text = manager->notifications.last();
    EXPECT_TRUE(text.startsWith(
        QStringLiteral("HXR Auto Volt|HXR auto-voltage result %1V (").arg(double(selected), 0, 'f', 1)))
        << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral("mA comm current)|10"))) << text.toStdString();
    // The process proposes; the line keeps its voltage and polling goes on.
    EXPECT_EQ(manager->voltages.last(), 20.0);
    manager->floats.clear();
    run(10);
    EXPECT_FLOAT_EQ(manager->floats.value(QStringLiteral("G2P"), -1), 1000.0f);
}

TEST_F(LineStateMachineTest, AutoVoltageWithoutAnAnsweringGaugeRetriesFiveTimesThenFails)
{
    run(15);
    std::string reply;
    line().control({"gauge", "2", "34", "fault", "silence", "on"}, reply);
    ASSERT_TRUE(manager->initiateHXRAutoVolt(true));
    // Each run: 1 s start delay, then three probes of 3 s without an answer.
    run(70);
    // The first run and five retries make six runs of three probes, 6 * 3 = 18 time-outs. At 1 + 3
    // * 3 = 10 s each they take about 60 s of the 70.
    EXPECT_EQ(log.count(QStringLiteral("HXR autovolt waiting for response TIMEOUT")), 18);
    // Five and not six: the last run finds no retry left and ends in the failure notice instead.
    EXPECT_EQ(log.count(QStringLiteral("commCurrent TOO LOW")), 5);
    EXPECT_EQ(manager->hxrAutoVoltRetries(), 5);
    EXPECT_TRUE(manager->sentWith(0x212E).isEmpty());
    EXPECT_TRUE(manager->notifications.contains(QStringLiteral(
        "HXR Auto Volt|HXR auto-voltage process FAILED. Please raise voltage and try again.|10")));
    // A new request starts a fresh count.
    line().control({"gauge", "2", "34", "fault", "silence", "off"}, reply);
    ASSERT_TRUE(manager->initiateHXRAutoVolt(true));
    // Checked before any slice runs, so the request itself resets the count.
    EXPECT_EQ(manager->hxrAutoVoltRetries(), 0);
    run(20);
    EXPECT_EQ(manager->sentWith(0x212E).size(), 1);
}

// A gauge that can be given a sequence of its own: it runs for a number of slices.
class SequenceGauge : public HXRGauge
{
public:
    // The list belongs to the fixture and is shared by its gauges, so it records the order of
    // commands across the whole line.
    SequenceGauge(int address, QList<int> *polls)
        : HXRGauge(2, address, QStringLiteral("S%1").arg(address)), polls(polls)
    {
    }
    int sendCommand(GaugeCommand *command) override
    {
        polls->append(address());
        return HXRGauge::sendCommand(command);
    }
    bool hasCustomCommandSequence() const override { return waiting; }
    bool inCustomCommandSequence() const override { return running; }
    // The first slice turns the waiting request into a running sequence. With length 5, steps 1 to
    // 4 return true and the fifth returns false, so the sequence takes five slices. steps is not
    // reset, so a second request on the same gauge would end after one slice unless the test sets
    // it back.
    bool commandSequenceRunSlice() override
    {
        waiting = false;
        running = ++steps < length;
        return running;
    }
    // Only counts; the handling of the base class is not called.
    void handlePowerOff() override { ++powerOffSlices; }

    QList<int> *polls;
    bool waiting = false;
    bool running = false;
    int steps = 0;
    int length = 5;
    int powerOffSlices = 0;
};

class CustomSequenceTest : public LineStateMachineTest
{
protected:
    std::string rackText() const override
    {
        return "slot 2 gauge-driver\n  fpga 0x0000001C\n"
               "  gauge 33 hxr serial A33 pressure 2500 temperature 85\n"
               "  gauge 34 hxr serial A34 pressure 1000 temperature 60\n"
               "  gauge 35 hxr serial A35 pressure 500 temperature 40\n";
    }
    QList<int> addresses() const override { return {33, 34, 35}; }
    HXRGauge *makeGauge(int address) override { return new SequenceGauge(address, &polls); }
    // Unchecked cast, valid because makeGauge() of this fixture creates the gauges in the list.
    SequenceGauge *sequenceGauge(int i) { return static_cast<SequenceGauge *>(manager->gauges()[i]); }
    // Runs slices until the predicate holds (at most the seconds given).
    bool runUntil(const std::function<bool()> &done, double seconds)
    {
        // The condition is tested before each slice, so nothing runs if it already holds, and once
        // more after the last slice.
        for (double t = 0; t < seconds; t += 0.025) {
            if (done())
                return true;
            run(0.025);
        }
        return done();
    }

    QList<int> polls;
};

TEST_F(CustomSequenceTest, PollingResumesAfterTheGaugeThatWasLastHandled)
{
    run(20); // information reads and a few passes
    // Wait for gauge 33 (index 0) to be polled, then give the gauge at index 2 a sequence.
    polls.clear();
    ASSERT_TRUE(runUntil([&] { return !polls.isEmpty() && polls.last() == 33; }, 10));
    // The request has to be in place when the machine makes its next selection; set earlier, it
    // would meet the poll of 33 still under way.
    ASSERT_TRUE(runUntil([&] { return manager->state() == GaugeManager::SelectNextGauge; }, 5));
    sequenceGauge(2)->waiting = true;
    polls.clear();
    ASSERT_TRUE(runUntil([&] { return manager->state() == GaugeManager::CustomGaugeSequence; }, 1));
    // Two seconds are about 80 slices, ample for the five steps of the sequence and the return to
    // polling.
    run(2);
    EXPECT_EQ(sequenceGauge(2)->steps, 5);
    EXPECT_EQ(log.count(QStringLiteral("SelectNextGauge custom commands on gauge S35")), 1);
    EXPECT_EQ(log.count(QStringLiteral("Custom command done! (done 1)")), 1);
    ASSERT_TRUE(runUntil([&] { return polls.size() >= 2; }, 10));
    // Index 1 next, then the sequence's own gauge in the ordinary way; index 0 waits for the next pass.
    EXPECT_EQ(polls.mid(0, 2), (QList<int>{34, 35}));
}

TEST_F(CustomSequenceTest, ASequenceRightAfterTheStartOfAPassStillPollsTheFirstGauge)
{
    run(20);
    // At this point no gauge of the pass has been handled yet, so a sequence on index 1 must not
    // make the selection carry on from there and leave out 33.
    ASSERT_TRUE(runUntil([&] { return manager->state() == GaugeManager::StartOfPoll; }, 10));
    sequenceGauge(1)->waiting = true;
    polls.clear();
    run(3);
    EXPECT_EQ(sequenceGauge(1)->steps, 5);
    ASSERT_TRUE(runUntil([&] { return polls.size() >= 3; }, 10));
    EXPECT_EQ(polls.mid(0, 3), (QList<int>{33, 34, 35}));
}

TEST_F(CustomSequenceTest, RemovingTheSequenceGaugeLetsPollingGoOn)
{
    run(20);
    ASSERT_TRUE(runUntil([&] { return manager->state() == GaugeManager::SelectNextGauge; }, 10));
    sequenceGauge(2)->waiting = true;
    // At 40 slices per second of line time this would take 25000 s, far beyond the test, so only
    // the removal can end it.
    sequenceGauge(2)->length = 1000000; // never ends on its own
    ASSERT_TRUE(runUntil([&] { return manager->state() == GaugeManager::CustomGaugeSequence; }, 1));
    run(1);
    EXPECT_EQ(manager->state(), GaugeManager::CustomGaugeSequence) << "a running sequence keeps the state";
    EXPECT_GE(log.count(QStringLiteral("custom command still going")), 1);
    manager->removeGauge(manager->gauges()[2]);
    // Removing the polled gauge hands the machine to the next selection.
    run(3);
    EXPECT_NE(manager->state(), GaugeManager::CustomGaugeSequence);
    // Cleared after the removal, so the two addresses below can only come from polls made since
    // then.
    polls.clear();
    ASSERT_TRUE(runUntil([&] { return polls.size() >= 2; }, 10));
    EXPECT_TRUE(polls.contains(33) && polls.contains(34));
}

TEST_F(CustomSequenceTest, ASequenceGetsItsStepsWhileTheLineIsOff)
{
    run(20);
    ASSERT_TRUE(runUntil([&] { return manager->state() == GaugeManager::SelectNextGauge; }, 10));
    sequenceGauge(0)->waiting = true;
    sequenceGauge(0)->length = 1000000;
    ASSERT_TRUE(runUntil([&] { return manager->state() == GaugeManager::CustomGaugeSequence; }, 1));
    // Taken before the sag, because the sequence is already running and has steps behind it.
    const int before = sequenceGauge(0)->steps;
    std::string reply;
    line().control({"line", "2", "sag", "9"}, reply);
    ASSERT_TRUE(runUntil([&] { return manager->state() == GaugeManager::WaitingForPowerRestored; }, 5));
    run(1);
    // One second is about 40 slices; asking for more than 30 leaves room for a few that do other
    // work.
    EXPECT_GT(sequenceGauge(0)->steps, before + 30);
    EXPECT_GT(sequenceGauge(0)->powerOffSlices, 30);
    // Gauge 34 has no sequence but is told of the missing power just as often as the gauge that
    // has one.
    EXPECT_EQ(sequenceGauge(1)->powerOffSlices, sequenceGauge(0)->powerOffSlices);
}

// The worked examples of the voltage arithmetic.
TEST(HXRAutoVoltTarget, WorkedExamples)
{
    // The numbers hang together: 20 - 9.982 = 10.018 V drop, over 801.44 ohms that is 0.0125 A, at
    // 0.02 A the drop is 16.029 V, and 18 V more gives 34.029 V. "min" and "max" follow the head
    // voltage, so the min drop and resistance are the larger ones.
    const GaugeManager::AutoVoltResult r = GaugeManager::hxrAutoVoltTarget(0.012f, 0.012f, 20.0f);
    EXPECT_FLOAT_EQ(r.commCurrent, 0.012f);
    EXPECT_NEAR(r.minHeadVoltage, 9.982f, 1e-4);
    EXPECT_NEAR(r.maxHeadVoltage, 10.850f, 1e-4);
    EXPECT_NEAR(r.minLineVoltageDrop, 10.018f, 1e-4);
    EXPECT_NEAR(r.maxLineVoltageDrop, 9.150f, 1e-4);
    EXPECT_NEAR(r.minLineResistance, 801.44f, 0.01);
    EXPECT_NEAR(r.maxLineResistance, 732.00f, 0.01);
    EXPECT_NEAR(r.minTargetLineVoltageDrop, 16.029f, 1e-3);
    EXPECT_NEAR(r.maxTargetLineVoltageDrop, 14.640f, 1e-3);
    EXPECT_NEAR(r.minTargetSurfaceVoltage, 34.029f, 1e-3);
    EXPECT_NEAR(r.maxTargetSurfaceVoltage, 32.640f, 1e-3);
    EXPECT_NEAR(r.minSafetyCheckSurfaceVoltage, 42.029f, 1e-3);
    // The smaller of the safety value 42.029 and the max target 32.640.
    EXPECT_NEAR(r.selectedBeforeFixup, 32.640f, 1e-3);
    EXPECT_NEAR(r.selected, 23.124f, 1e-3);
    EXPECT_FALSE(r.limited);
    EXPECT_EQ(QString::number(double(r.selected), 'f', 1), QStringLiteral("23.1"));

    // With 30 V at rest the adjusted value is 28.724, above the ceiling of 25, so selected is cut
    // to 25 and limited says so. In the first example 23.124 stays below it.
    const GaugeManager::AutoVoltResult high = GaugeManager::hxrAutoVoltTarget(0.012f, 0.012f, 30.0f);
    EXPECT_NEAR(high.adjusted, 28.724f, 1e-3);
    EXPECT_TRUE(high.limited);
    EXPECT_EQ(high.selected, 25.0f);

    // Different extremes: the safety value of the lower current can be the smaller one.
    const GaugeManager::AutoVoltResult spread = GaugeManager::hxrAutoVoltTarget(0.009f, 0.03f, 20.0f);
    // The communication current is the mean of the two extremes: (0.009 + 0.03) / 2 = 0.0195.
    EXPECT_NEAR(spread.commCurrent, 0.0195f, 1e-6);
    EXPECT_EQ(spread.selectedBeforeFixup,
              std::min(spread.minSafetyCheckSurfaceVoltage, spread.maxTargetSurfaceVoltage));
}

} // namespace

namespace
{

// The shipped gauge-line racks load, and their lines are what they say.
TEST(GaugeLineRacks, ShippedRacksLoad)
{
    struct Case {
        const char *file;
        bool transitionMode;
    };
    const Case cases[] = {{"hxr-line.rack", false}, {"hxr-line-tr.rack", true}};
    for (const Case &c : cases) {
        // A new directory for each rack, removed at the end of the turn, so the second rack does
        // not find state left by the first.
        QTemporaryDir state;
        RackDescription description;
        std::string error;
        ASSERT_TRUE(parseRackFile(std::string(GAUGES_TEST_RACKS) + "/" + c.file, state.path().toStdString(),
                                  description, error))
            << error;
        Rack rack;
        ASSERT_TRUE(rack.load(description, error)) << error;
        // A checked cast, unlike in the fixture: if slot 2 holds another kind of line, this gives
        // null and the test stops before using it.
        auto *line = dynamic_cast<GaugeLine *>(rack.slot(2).line.get());
        ASSERT_NE(line, nullptr) << c.file;
        // Compares two truth values, so it fails both when the transition-mode rack does not run
        // at 500 samples per second and when the other one does.
        EXPECT_EQ(line->sampleRate() == 500.0, c.transitionMode) << c.file;
        EXPECT_EQ(line->describe().size(), 4u) << c.file; // the line and its three gauges
    }
}

} // namespace
