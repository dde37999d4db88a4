// A unit with one HXR gauge line, end to end: topicsvcd, the card-rack simulator playing
// the gauges 33 and 34 and the vibration node 35 in slot 2, scada loading the fixture's
// card and gauges, and the iokeeper it starts. Frames become mnemonics, histories, day
// files and the desktop's data-item stream; a silent gauge, a power cycle and a line sag
// show in the records, the diagnostic captures, notifications and the simulator's card.
#include "GaugeUnitSupport.h"

namespace
{

using namespace gaugeunit;

class HxrUnit : public GaugeUnitTest
{
protected:
    // Starts a desktop-link watcher for the data items (0x220A) of the gauge address.
    void watchFrameItems(int address)
    {
        const QString python = QFile::exists(QStringLiteral("/usr/bin/python3"))
                                   ? QStringLiteral("/usr/bin/python3")
                                   : QStandardPaths::findExecutable(QStringLiteral("python3"));
        ASSERT_TRUE(
            itemsWatch.start(python,
                             {QStringLiteral(FRAME_ITEMS_WATCH), QStringLiteral("--port"),
                              QString::number(unit.linkPort()), QStringLiteral("--address"),
                              QString::number(address), QStringLiteral("--seconds"), QStringLiteral("120")},
                             unit.environment(), -1, TestProcess::Capture::OutputAndErrors));
    }
    TestProcess itemsWatch;
};

TEST_F(HxrUnit, GaugesGiveFramesRecordsAndRecoverFromSilenceAndSag)
{
    startUnit("hxr-line.rack");
    watchFrameItems(35);
    // Both gauges answer with the simulator's pressures.
    ASSERT_TRUE(waitForValue("G1P", 2500.0f, 0.5f, 60000)) << control("card 2");
    ASSERT_TRUE(waitForValue("G2P", 1000.0f, 0.01f, 30000)) << control("card 2");
    // The minute histories start with the first frames.
    ASSERT_TRUE(waitForValue("G1PH000", 2500.0f, 0.5f, 30000));
    // The vibration node, found a vibration node by its information read, gives its X and Y
    // as mnemonics and as the desktop's data items.
    ASSERT_TRUE(waitForValue("G3VX", 1.234f, 0.0005f, 30000)) << control("card 2");
    ASSERT_TRUE(waitForValue("G3VY", 0.567f, 0.0005f, 10000));
    ASSERT_EQ(itemsWatch.wait(60000), 0) << itemsWatch.output().constData();
    const QByteArray items = itemsWatch.output();
    EXPECT_TRUE(items.contains("items slot 2 address 35 count 2")) << items.constData();
    EXPECT_TRUE(items.contains("item VX 0 1.23399")) << items.constData();
    EXPECT_TRUE(items.contains("\"Vibration X\" 0x3000 Vibration")) << items.constData();
    EXPECT_TRUE(items.contains("item VY 0 0.56699")) << items.constData();
    // Its placeholder name became its serial number, in its settings file too.
    EXPECT_TRUE(
        waitForFileText(unit.root() + QStringLiteral("/root/config/Default/gauges/slt2_adr35/gauge.xml"),
                        "<name>VIB00035</name>", 10000));
    // A control change reaches the mnemonic.
    ASSERT_EQ(control("gauge 2 33 pressure 2600").substr(0, 2), "ok");
    ASSERT_TRUE(waitForValue("G1P", 2600.0f, 0.01f, 20000));
    // The line voltage: about the configured 20 V.
    ASSERT_TRUE(waitForValue("L1V", 20.0f, 1.5f, 40000));

    // The calc file grows and reads back independently with the new pressure.
    const QString calc =
        dayFolder(QStringLiteral("gauges"), QStringLiteral("slt2_adr33")) + QStringLiteral("calcData.gdf");
    // (records reach the file in the data file's flush blocks, every few seconds)
    const qint64 before = QFileInfo(calc).size();
    const long long growDeadline = testNowMs() + 30000;
    while (QFileInfo(calc).size() <= before && testNowMs() < growDeadline)
        bus.poll(200000);
    EXPECT_GT(QFileInfo(calc).size(), before);
    const QList<FileRecord> calcRecords = readBack(calc);
    ASSERT_FALSE(calcRecords.isEmpty());
    ASSERT_EQ(calcRecords.last().id, 5);
    ASSERT_EQ(calcRecords.last().bytes.size(), 9);
    EXPECT_FLOAT_EQ(qFromLittleEndian<float>(calcRecords.last().bytes.constData()), 2600.0f);

    // A silent gauge 34: "No response from gauge" from its third time-out, then a line
    // power cycle; frames again once the silence is cleared.
    ASSERT_EQ(control("gauge 2 34 fault silence on").substr(0, 2), "ok");
    const QString err34 =
        dayFolder(QStringLiteral("gauges"), QStringLiteral("slt2_adr34")) + QStringLiteral("errData.gdf");
    ASSERT_TRUE(waitForFileText(err34, "No response from gauge", 60000)) << control("card 2");
    const long long cycleDeadline = testNowMs() + 60000;
    while (control("card 2").find("power-cycles 0 ") != std::string::npos && testNowMs() < cycleDeadline)
        bus.poll(200000);
    const std::string card = control("card 2");
    EXPECT_EQ(card.find("power-cycles 0 "), std::string::npos) << card;
    EXPECT_NE(card.find("dac-write 0x100 0"), std::string::npos) << card;
    ASSERT_EQ(control("gauge 2 34 fault silence off").substr(0, 2), "ok");
    bus.records().clear();
    ASSERT_TRUE(waitForValue("G2P", 1000.0f, 0.01f, 60000)) << control("card 2");
    // The exchanges without a good frame left diagnostic captures (at most one per 10
    // minutes outside capture mode) that read back whole.
    int badCaptures = 0;
    const auto captures = readCaptures(34, &badCaptures);
    ASSERT_EQ(captures.size(), 1);
    EXPECT_EQ(badCaptures, 0) << captures.first().second.constData();
    EXPECT_TRUE(captures.first().second.startsWith("rec samples ")) << captures.first().second.constData();
    EXPECT_FALSE(captures.first().second.startsWith("rec samples 0 ")) << captures.first().second.constData();
    EXPECT_TRUE(QFile::exists(
        unit.root() + QStringLiteral("/root/data/Default/diagnostics/slt2_adr34_nextDiagnostic.txt")));

    // A sag below the tools' voltage stops the line with its notification; frames follow
    // its removal.
    ASSERT_EQ(control("line 2 sag 9").substr(0, 2), "ok");
    ASSERT_TRUE(bus.waitForDebugLine(QStringLiteral("System"),
                                     "Line 1 voltage is too low to communicate to tools", 30000));
    ASSERT_EQ(control("line 2 sag off").substr(0, 2), "ok");
    bus.records().clear();
    ASSERT_TRUE(waitForValue("G1P", 2600.0f, 0.01f, 60000)) << control("card 2");

    // The card's line readings: "Gaug" records 30 s apart.
    const QString raw =
        dayFolder(QStringLiteral("gaugecards"), QStringLiteral("slt2")) + QStringLiteral("rawData.gdf");
    QList<quint32> times;
    for (const FileRecord &r : readBack(raw)) {
        if (r.id == 90)
            times << r.time;
    }
    ASSERT_GE(times.size(), 2);
    for (int i = 1; i < times.size(); ++i) {
        EXPECT_GE(times[i] - times[i - 1], 30u);
        EXPECT_LE(times[i] - times[i - 1], 32u);
    }
}

// SIGTERM (what halt sends) ends scada as SIGINT does: exit status 0, the shutdown lines,
// and the gauge's records of the last seconds, still waiting for the next flush, on disk.
TEST_F(HxrUnit, SigtermEndsTheUnitWithTheGaugesLastRecordsOnDisk)
{
    startUnit("hxr-line.rack");
    ASSERT_TRUE(waitForValue("G1P", 2500.0f, 0.5f, 60000)) << control("card 2");
    ASSERT_EQ(control("gauge 2 33 pressure 2700").substr(0, 2), "ok");
    ASSERT_TRUE(waitForValue("G1P", 2700.0f, 0.01f, 20000));
    scada.signal(SIGTERM);
    ASSERT_EQ(scada.wait(30000), 0);

    QFile log(unit.root() + QStringLiteral("/root/data/messages.txt"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray lines = log.readAll();
    EXPECT_TRUE(lines.contains(" : **** CAUGHT SIGTERM EXCEPTION (value 15).\n"));
    EXPECT_TRUE(lines.contains(" : SCADA application shutdown.\n"));
    const QString calc =
        dayFolder(QStringLiteral("gauges"), QStringLiteral("slt2_adr33")) + QStringLiteral("calcData.gdf");
    bool found = false;
    for (const FileRecord &record : readBack(calc))
        found = found || (record.id == 5 && record.bytes.size() == 9 &&
                          qFromLittleEndian<float>(record.bytes.constData()) == 2700.0f);
    EXPECT_TRUE(found) << "the record of the published 2700 was lost";
}

TEST_F(HxrUnit, TransitionModeCardGivesFrames)
{
    startUnit("hxr-line-tr.rack");
    ASSERT_TRUE(waitForValue("G1P", 2500.0f, 0.5f, 60000)) << control("card 2");
    ASSERT_TRUE(waitForValue("G2P", 1000.0f, 0.01f, 30000)) << control("card 2");
    ASSERT_TRUE(waitForValue("G3VX", 1.234f, 0.0005f, 30000)) << control("card 2");
}

} // namespace
