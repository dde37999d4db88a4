// The live fragment in a data source: reports become samples named as in the data files,
// announced with descriptions and units classes after their data; the store keeps three days
// and an hour per series; guards and field widths of the reports.
#include "DEDataFragmentLive.h"
#include "DEDataSource.h"
#include "StartupRegistrations.h"
#include "UnitCommands.h"

#include <QtCore/QtEndian>

#include <gtest/gtest.h>

namespace
{
// Just enough of a source to hold a fragment: a reload request is refused, so the names and
// samples the tests find in it come from the live fragment's reports.
class PlainSource : public DEDataSource
{
public:
    bool reloadFragment(DEDataFragment *) override { return false; }
};

// Each test gets a fresh source, fragment and event log. SetUp connects the log but does not add
// the fragment. A test that needs the source calls addFragment itself, which lets one test report
// before joining and another run with no source at all.
class LiveFragmentInSource : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { runStartupRegistrations(); }

    void SetUp() override
    {
        // The signal is overloaded, so qOverload picks the form with two times. Both signals write
        // to one list, which lets a test check their order relative to each other as well as their
        // content.
        QObject::connect(&source, qOverload<quint32, quint32>(&DEDataSource::newDataAvailable),
                         [this](quint32 start, quint32 end) {
                             events << QStringLiteral("data %1-%2").arg(start).arg(end);
                         });
        // The signal's own arguments are ignored and the last name in the source's list is logged.
        // The log is therefore right only if the source appends a name before it signals.
        QObject::connect(&source, &DEDataSource::mnemonicAdded,
                         [this] { events << QStringLiteral("added %1").arg(source.mnemonicNames().last()); });
    }

    // Reads one series through loadData, so it gives what a reader sees, which can be fewer
    // samples than the store holds. value(0) yields an empty series when nothing came back, so a
    // missing mnemonic gives no points instead of an index error.
    QVector<DEDataPoint> points(const QString &mnemonic, quint32 start = 0, quint32 end = 0xFFFFFFFF)
    {
        DEDataSet set;
        set.setMnemonics({mnemonic}, true);
        live.loadData(start, end, set);
        return set.series.value(0).points;
    }

    PlainSource source;
    // A member with no parent, so the fixture owns it. Being declared after the source, it is
    // destroyed first, while the source it was added to still exists.
    DEDataFragmentLive live{nullptr};
    QStringList events;
};

TEST_F(LiveFragmentInSource, ReportsBeforeTheSourceAreKeptAndAnnouncedWithTheFirstReportAfterIt)
{
    // Without a source the sample is stored, as the start time shows, but no mnemonic is listed
    // yet.
    live.addGaugeCalc(3, 7, 1000, 2500.5f, 85.25f, 100);
    EXPECT_TRUE(live.mnemonics().isEmpty());
    EXPECT_EQ(live.startTime(), 1000u);
    ASSERT_TRUE(source.addFragment(&live));
    // Joining the source announces nothing by itself; the names wait for the next report.
    EXPECT_TRUE(source.mnemonicNames().isEmpty());

    // The announced range covers this report alone, 990-990, although the sample at 1000 was never
    // announced. The data event comes before the three names.
    live.addGaugeCalc(3, 7, 990, 2400.0f, 85.0f, 100);
    EXPECT_EQ(events, QStringList({"data 990-990", "added Gauge.slt3_adr7.Calc:Calc:Pressure",
                                   "added Gauge.slt3_adr7.Calc:Calc:Temperature",
                                   "added Gauge.slt3_adr7.Calc:Calc:Status"}));
    // The bounds are the smallest and largest times, not the first and last arrivals: 990 moves
    // the start back and leaves the end at 1000.
    EXPECT_EQ(live.startTime(), 990u);
    EXPECT_EQ(live.endTime(), 1000u);
    const DEMnemonicInfo &pressure =
        source.mnemonicInfo(QStringLiteral("Gauge.slt3_adr7.Calc:Calc:Pressure"));
    EXPECT_EQ(pressure.description, QStringLiteral("slt3_adr7 Pressure"));
    EXPECT_EQ(pressure.unitsClass, QStringLiteral("Pressure"));
    EXPECT_EQ(source.mnemonicInfo(QStringLiteral("Gauge.slt3_adr7.Calc:Calc:Status")).unitsClass,
              QStringLiteral("Hex8"));

    // The older report is appended after the newer one.
    const QVector<DEDataPoint> stored = points(QStringLiteral("Gauge.slt3_adr7.Calc:Calc:Pressure"));
    // Points come back in order of arrival, here 1000 and then 990, so a reader must not assume
    // rising times.
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored.at(0).time, 1000u);
    EXPECT_EQ(stored.at(1).value, 2400.0f);

    // Through the source: exactly the requested series, the live samples of the range.
    DEDataSet set;
    // The range from 995 leaves out the sample at 990 (85.0) and keeps the one at 1000 (85.25).
    // The unknown name still gets its own empty series, so results match the request by position.
    EXPECT_TRUE(source.getDataForRange(
        {QStringLiteral("Gauge.slt3_adr7.Calc:Calc:Temperature"), QStringLiteral("None")}, 995, 2000, set));
    ASSERT_EQ(set.series.size(), 2);
    EXPECT_EQ(set.series.at(0).mnemonic, QStringLiteral("Gauge.slt3_adr7.Calc:Calc:Temperature"));
    ASSERT_EQ(set.series.at(0).points.size(), 1);
    EXPECT_EQ(set.series.at(0).points.at(0).value, 85.25f);
    EXPECT_TRUE(set.series.at(1).points.isEmpty());
    // Reading through the source leaves no copy of the live samples in the fragment's cache.
    EXPECT_TRUE(live.cache().series.isEmpty());

    // A second report of known mnemonics announces nothing.
    events.clear();
    live.addGaugeCalc(3, 7, 1001, 1, 2, 3);
    EXPECT_EQ(events, QStringList{"data 1001-1001"});
}

// The cases share one source and run in order, each counting only the names it adds. Moving or
// repeating a case can change the counts: the second status report adds nothing because the first
// has already created its series.
TEST_F(LiveFragmentInSource, EveryReportNamesDescribesAndGuardsAsTheUnitsFilesDo)
{
    ASSERT_TRUE(source.addFragment(&live));
    const float currents[4] = {4, 8, 12, 16};
    const float scaled[4] = {1, 2, 3, 4};
    // Two records of 12 bytes each: the address in the first byte, then floats at offsets 4 and 8.
    // The second starts at byte 12 with address 16. The case passes a count of 3, so a third
    // record would lie past the end; the two whole ones give two series each, four in all.
    QByteArray readings(24, '\0');
    readings[0] = 3;
    qToLittleEndian<float>(12.5f, readings.data() + 4);
    qToLittleEndian<float>(0.75f, readings.data() + 8);
    readings[12] = 16;

    struct Case {
        const char *what;
        std::function<void()> add;
        int newSeries;
        const char *first;       // first new mnemonic
        const char *description; // its description
        double value;            // its value
    };
    const Case cases[] = {
        {"system status",
         [&] {
             live.addSystemStatus(500, 41.5f, 24, 1000, 0.5f, 2, 3, 4, 5, 24, 0.1f, 30, 3300, 1, 10, 20, 70);
         },
         16, "System.Raw:Syst:TempAmbient", "System Syst:TempAmbient", 24},
        {"same status time again",
         [&] { live.addSystemStatus(500, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1); }, 0, nullptr,
         nullptr, 0},
        {"input card", [&] { live.addInputCardData(20, 500, currents, scaled, 4); }, 8,
         "Input.slt20.Raw:d5251:Current1", "S20 Current1", 4},
        {"input card, slot 21", [&] { live.addInputCardData(21, 500, currents, scaled, 4); }, 0, nullptr,
         nullptr, 0},
        {"input card, slot -1", [&] { live.addInputCardData(-1, 500, currents, scaled, 4); }, 0, nullptr,
         nullptr, 0},
        {"input card, no channels", [&] { live.addInputCardData(2, 500, currents, scaled, 0); }, 0, nullptr,
         nullptr, 0},
        {"RD-1", [&] { live.addRD1Data(2, 500, 12.6f, 30); }, 2, "RD1.slt2.Raw:MRD1:BATV", "S2 BATV", 12.6},
        {"RD-1, slot 21", [&] { live.addRD1Data(21, 500, 12.6f, 30); }, 0, nullptr, nullptr, 0},
        {"card line", [&] { live.addGaugeCardData(1, -1, 500, 99, 48, 0.02f); }, 2,
         "Gaugecard.slt1.Raw:Gaug:Voltage", "S1 Voltage", 48},
        {"gauge line", [&] { live.addGaugeCardData(1, 0, 500, 99, 47, 0.01f); }, 2,
         "Gaugecard.slt1-adr0.Raw:GeoL:Voltage", "S1 Voltage", 47},
        {"wireless", [&] { live.addWirelessData(500, -70, 1, 2, 3); }, 4, "WI.Raw:WR:RSSI", "WI RSSI", -70},
        {"hub readings, a record short", [&] { live.addTarvixSensorData(4, 500, readings, 3); }, 4,
         "TV.slt4-adr3.Raw:TVSEN:Reading", "TV Reading", 12.5},
        {"hub map too short", [&] { live.addTarvixStatus(4, 500, QByteArray(383, '\1')); }, 0, nullptr,
         nullptr, 0},
        {"AV temperature frame", [&] { live.addGaugeCalcAVTemp(2, 9, 500, 70, 0xFFFF); }, 2,
         "Gauge.slt2_adr9.Calc:CalcAVTemp:ErrorCode", "slt2_adr9 CalcAVTemp:ErrorCode", 65535},
        {"AV command",
         [&] {
             // The time comes first, then the fields. The series order differs from the field
             // order: Num, from the last field, is announced first, and the -1 becomes Command.
             live.addAvReport(MESSAGE_AV_COMMAND, 2, 9, {500, -1, 2});
         },
         2, "Gauge.slt2_adr9.Raw:RawAVCR:Num", "slt2_adr9 RawAVCR:Num", 2},
        {"AV response",
         [&] {
             live.addAvReport(MESSAGE_AV_RESPONSE, 2, 9, {500, 1, -1, 3, 4});
         },
         4, "Gauge.slt2_adr9.Raw:RawAV:PacketID", "slt2_adr9 RawAV:PacketID", 1},
        {"AV acknowledge",
         [&] {
             live.addAvReport(MESSAGE_AV_RESPONSE_CALC_ACK, 2, 9, {500, -2, 1, 2, -1});
         },
         4, "Gauge.slt2_adr9.Calc:CalcAVACK:ErrorCode", "slt2_adr9 CalcAVACK:ErrorCode", 254},
        {"AV valve state",
         [&] {
             live.addAvReport(MESSAGE_AV_RESPONSE_CALC_VS, 2, 9, {500, 1, 2, 3.5, 4.5});
         },
         4, "Gauge.slt2_adr9.Calc:CalcAVVS:ErrorCode", "slt2_adr9 CalcAVVS:ErrorCode", 1},
        {"AV line state",
         [&] {
             live.addAvReport(MESSAGE_AV_RESPONSE_CALC_LS, 2, 9, {500, 5, 3.5, 4.5});
         },
         3, "Gauge.slt2_adr9.Calc:CalcAVLS:ErrorCode", "slt2_adr9 CalcAVLS:ErrorCode", 5},
        {"AV report missing a field",
         [&] {
             // One field fewer than the line state report above. The report is dropped whole, and
             // the unused address 10 makes sure that even a partly stored one would raise the
             // count.
             live.addAvReport(MESSAGE_AV_RESPONSE_CALC_LS, 2, 10, {500, 5, 3.5});
         },
         0, nullptr, nullptr, 0},
        {"AV report without time", [&] { live.addAvReport(MESSAGE_AV_COMMAND, 2, 10, {}); }, 0, nullptr,
         nullptr, 0},
    };
    for (const Case &c : cases) {
        const int before = source.mnemonicNames().size();
        c.add();
        EXPECT_EQ(source.mnemonicNames().size() - before, c.newSeries) << c.what;
        // What is stored and what is announced must stay equal, so a refused report may not leave
        // a series behind in the fragment either.
        EXPECT_EQ(live.storedMnemonics().size(), source.mnemonicNames().size()) << c.what;
        // A failed EXPECT above does not stop the loop, so the second condition keeps at(before)
        // from reading past the end when no name was added.
        if (!c.first || source.mnemonicNames().size() <= before)
            continue;
        const QString first = source.mnemonicNames().at(before);
        EXPECT_EQ(first, QString::fromLatin1(c.first)) << c.what;
        EXPECT_EQ(source.mnemonicInfo(first).description, QString::fromLatin1(c.description)) << c.what;
        // The tolerance is needed because a value such as 12.6f is not equal to the double 12.6.
        EXPECT_NEAR(live.latest(first).value, c.value, 1e-4) << c.what;
    }
    // Negative fields wrap to the width of their field: -1 gives 255 in 8 bits here, 4294967295 in
    // 32 bits for PacketData and 65535 in 16 bits for Address. The -2 sent as ErrorCode gave 254
    // in the same way.
    EXPECT_EQ(live.latest(QStringLiteral("Gauge.slt2_adr9.Raw:RawAVCR:Command")).value, 255.0f);
    // A float cannot hold 4294967295 exactly; both sides round to 4294967296, so the comparison
    // still holds.
    EXPECT_EQ(live.latest(QStringLiteral("Gauge.slt2_adr9.Raw:RawAV:PacketData")).value, 4294967295.0f);
    EXPECT_EQ(live.latest(QStringLiteral("Gauge.slt2_adr9.Calc:CalcAVACK:Address")).value, 65535.0f);
    // Address 16 comes from the second record, which shows that the short buffer did not cost the
    // whole records.
    EXPECT_EQ(live.latest(QStringLiteral("TV.slt4-adr16.Raw:TVFLK:KFACTOR")).time, 500u);
    EXPECT_EQ(source.mnemonicInfo(QStringLiteral("System.Raw:SyE3:CpuIdle")).unitsClass,
              QStringLiteral("Scientific"));
    EXPECT_EQ(source.mnemonicInfo(QStringLiteral("Input.slt20.Raw:d5251:Scaled4")).unitsClass,
              QStringLiteral("Scientific"));
}

TEST_F(LiveFragmentInSource, TheHubMapGivesItsSeventyNineValues)
{
    ASSERT_TRUE(source.addFragment(&live));
    // 384 bytes is enough, while the 383 bytes in the test above are refused. Values are
    // little-endian 16-bit words.
    QByteArray map(384, '\0');
    qToLittleEndian<quint16>(4711, map.data());
    qToLittleEndian<quint16>(0xBEEF, map.data() + 10); // not taken
    // Stored in tenths: 10132 is read as 1013.2.
    qToLittleEndian<quint16>(10132, map.data() + 16);
    // Channel types are consecutive words from byte 120, so channel 16 is at 120 + 2 * 15 = 150.
    qToLittleEndian<quint16>(7, map.data() + 120 + 2 * 15);
    // Each channel has three signed words, 6 bytes, from byte 224. Channel 3 starts at 224 + 12 =
    // 236 and its third word, the temperature, is at 240.
    qToLittleEndian<qint16>(-125, map.data() + 224 + 6 * 2 + 4);
    live.addTarvixStatus(6, 700, map);
    const QStringList names = source.mnemonicNames();
    // 31 PPSW values (0 to 30) and 16 channels of three PPSI values (31 to 78) make 79. The ASSERT
    // stops the test before the fixed indexes below could run past a shorter list.
    ASSERT_EQ(names.size(), 79);
    EXPECT_EQ(names.at(0), QStringLiteral("TV.slt6.Raw:PPSW:LoggerSN"));
    EXPECT_EQ(names.at(5), QStringLiteral("TV.slt6.Raw:PPSW:GSMID"));
    EXPECT_EQ(names.at(30), QStringLiteral("TV.slt6.Raw:PPSW:STypeCH16"));
    EXPECT_EQ(names.at(31), QStringLiteral("TV.slt6.Raw:PPSI:SSigCH1"));
    EXPECT_EQ(names.at(78), QStringLiteral("TV.slt6.Raw:PPSI:STempCH16"));
    EXPECT_EQ(live.latest(names.at(0)).value, 4711.0f);
    EXPECT_NEAR(live.latest(QStringLiteral("TV.slt6.Raw:PPSW:PresAtmos")).value, 1013.2, 1e-4);
    EXPECT_EQ(live.latest(QStringLiteral("TV.slt6.Raw:PPSW:STypeCH16")).value, 7.0f);
    EXPECT_EQ(live.latest(QStringLiteral("TV.slt6.Raw:PPSI:STempCH3")).value, -125.0f);
    EXPECT_EQ(source.mnemonicInfo(names.at(0)).description, QStringLiteral("TV LoggerSN"));
}

// The fragment is never added to a source here: storing and trimming work without one.
TEST_F(LiveFragmentInSource, EachSeriesKeepsThreeDaysAndAnHourBeforeItsNewestSample)
{
    const quint32 t0 = 1'700'000'000;
    const quint32 kept = DEDataFragmentLive::KeptSeconds;
    live.addRD1Data(1, t0, 1, 1);
    live.addGaugeCalc(1, 1, t0, 5, 5, 0);
    live.addRD1Data(1, t0 + kept, 2, 2);
    // Exactly the span is still kept; one second more drops the first sample.
    EXPECT_EQ(points(QStringLiteral("RD1.slt1.Raw:MRD1:BATV")).size(), 2);
    // The limit is now t0 + 1, so the sample at t0 goes and those at t0 + kept and t0 + kept + 1
    // stay. The count is again 2, which is why the first value is checked too.
    live.addRD1Data(1, t0 + kept + 1, 3, 3);
    EXPECT_EQ(points(QStringLiteral("RD1.slt1.Raw:MRD1:BATV")).size(), 2);
    EXPECT_EQ(points(QStringLiteral("RD1.slt1.Raw:MRD1:BATV")).first().value, 2.0f);
    // The gauge series has its own newest sample and keeps its old one.
    EXPECT_EQ(points(QStringLiteral("Gauge.slt1_adr1.Calc:Calc:Pressure")).size(), 1);

    // Long runs hold memory to the kept span (cut at least once an hour).
    for (quint32 t = t0 + kept + 2; t < t0 + 2 * kept; t += 60)
        live.addRD1Data(1, t, 4, 4);
    const qint64 stored = live.sampleCount(QStringLiteral("RD1.slt1.Raw:MRD1:BATV"));
    // sampleCount counts what is held, including old samples not yet cut. At one sample every 60
    // seconds, that is the kept span plus up to an hour's delay, with two to spare for the ends.
    EXPECT_LE(stored, qint64((kept + 3600) / 60 + 2));
    const QVector<DEDataPoint> visible = points(QStringLiteral("RD1.slt1.Raw:MRD1:BATV"));
    // Whatever the store still holds, a read shows nothing older than the kept span.
    EXPECT_GE(visible.first().time, visible.last().time - kept);
    // The start of a range is inclusive: asking from the newest time still returns that sample.
    EXPECT_EQ(visible.last().time,
              points(QStringLiteral("RD1.slt1.Raw:MRD1:BATV"), visible.last().time).first().time);
}
} // namespace

TEST_F(LiveFragmentInSource, AUnitFloodingSourcesAndSamplesMeetsTheCaps)
{
    ASSERT_TRUE(source.addFragment(&live));
    // Values beyond the series cap (three per gauge) are dropped, and not described either.
    for (int address = 0; address < DEDataFragmentLive::MaxSeries; ++address)
        live.addGaugeCalc(1, address, 1000, 1.0f, 2.0f, 0);
    // Three series per address would pass the cap long before the loop ends. Names and stored
    // series must stop at the same number, or one list would have entries the other lacks.
    EXPECT_EQ(live.mnemonics().size(), DEDataFragmentLive::MaxSeries);
    EXPECT_EQ(live.store().series.size(), DEDataFragmentLive::MaxSeries);

    // Samples at one time (no trim by age) past the cap: the largest series loses its older half.
    DEDataSet flood;
    flood.series.append(DEDataSeries{QStringLiteral("Gauge.slt1_adr0.Calc:Calc:Pressure"), {}});
    // Each block is a quarter of the cap, so six make one and a half times the cap and force a
    // cut. The series already exists, so the full series list does not keep the samples out.
    flood.series.first().points.fill(DEDataPoint{1000, 3.0f}, int(DEDataFragmentLive::MaxStoredPoints / 4));
    for (int i = 0; i < 6; ++i)
        live.newData(flood);
    EXPECT_LE(live.storedPoints(), DEDataFragmentLive::MaxStoredPoints);
    // The lower bound shows that a cut removes part of the largest series and does not empty it.
    EXPECT_GT(live.storedPoints(), DEDataFragmentLive::MaxStoredPoints / 4);
    qint64 counted = 0;
    for (const DEDataSeries &series : live.store().series)
        counted += series.points.size();
    // The reported total must equal a fresh count over the series after additions and cuts, since
    // a total that drifted would make the cap act too early or too late.
    EXPECT_EQ(counted, live.storedPoints());
    // The other sources keep their samples.
    EXPECT_EQ(live.sampleCount(QStringLiteral("Gauge.slt1_adr9.Calc:Calc:Pressure")), 1);
}
