// Gauges loaded from a job's settings folders by their line card, their day files (opened
// or created, never emptied, rolled over at a date change), the records and recounts of
// the HXR family, and the card's own 30-s line readings.
#include "CardTypeTable.h"
#include "DataFile.h"
#include "DataFileRecord.h"
#include "DayFileRecords.h"
#include "GaugeManager.h"
#include "HXRFrame.h"
#include "MnemonicHistory.h"
#include "MnemonicManager.h"
#include "Notification.h"
#include "ScadaTestSupport.h"
#include "StorageManager.h"
#include "System.h"
#include "UnitPaths.h"
#include "cards/GaugeDriverCard.h"
#include "generic/GenericGauge.h"
#include "hxr/HXRGauge.h"
#include "zenith/ZenithGauge.h"

#include <QDir>
#include <QFile>
#include <QtEndian>
#include <gtest/gtest.h>

#include <functional>

namespace
{

// Maps the unit path to its place under the machine's test root and creates the parent folders
// first, because QFile creates none. WriteOnly truncates, so a second call with the same path
// replaces the file. The result is false if the file can't be opened or takes fewer bytes than
// given. The QFile destructor closes and flushes it, so callers can load it straight away.
bool writeUnitFile(const QString &unitPath, const QByteArray &bytes)
{
    const QString path = UnitPaths::machinePath(unitPath);
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The address fills %2 twice, as the address and in the serial number, so address 33 gives SN33.
// Every file says index 0, which makes gauges of one job collide on it on purpose. Name,
// coefficient and extra text go in unescaped, so extra must be whole elements that may stand
// before the closing root tag.
QByteArray gaugeXml(int slot, int address, const char *name, const char *coeff, const char *extra = "")
{
    // The three texts go into one arg() call, so a percent sign inside one of them is not taken
    // for the place of the next.
    return QStringLiteral("<?xml version=\"1.0\"?>\n<root>\n  <slot>%1</slot>\n  <address>%2</address>\n"
                          "  <gauge-type>hxr</gauge-type>\n  <enabled>1</enabled>\n  <index>0</index>\n"
                          "  <name>%3</name>\n  <SN>SN%2</SN>\n  <coeffFile>%4</coeffFile>\n%5</root>\n")
        .arg(slot)
        .arg(address)
        .arg(QString::fromLatin1(name), QString::fromLatin1(coeff), QString::fromLatin1(extra))
        .toUtf8();
}

// The record ids and bytes of a day file, time records left out.
QList<QPair<int, QByteArray>> records(const QString &unitPath)
{
    return dayFileRecordsById(unitPath);
}

// GoogleTest builds a new object of this class for each test, so counters, clock and cards start
// afresh. The card sits in slot 2, and a settings file must name that slot to be loaded by it.
class GaugeFilesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The job name is fixed to Default, the folder that the paths in these tests spell out.
        // The storage manager shares the fixture's clock, so advancing that clock is what changes
        // the day.
        fixture.system->adoptStorageManager(
            new StorageManager([] { return QStringLiteral("Default"); }, fixture.clock));
        // Plenty of room: no clean-up of old days runs beside the test.
        fixture.system->setStorageReadings(100000000, -1, -1);
        card = new GaugeDriverCard(2, CardType::GaugeDriver, fixture.system.get());
        card->setEnabled(true);
        fixture.system->appendCard(card);
        fixture.system->enterCardInTable(card);
    }
    QString today() const { return fixture.clock.now().date().toString(QStringLiteral("yyyy-MM-dd")); }
    // The path follows the clock: after an advance it names the new day's folder. A test that
    // needs the old folder must keep the string from before the advance.
    QString gaugeFolder(int address) const
    {
        return QStringLiteral("/root/data/Default/gauges/%1/slt2_adr%2/").arg(today()).arg(address);
    }
    // Gives null both for an index past the end, since value() then returns a default pointer, and
    // for a gauge of another family, since the cast fails. Callers assert on it before use.
    HXRGauge *gauge(int i) const { return qobject_cast<HXRGauge *>(card->gaugeManager()->gauges().value(i)); }

    SystemFixture fixture;
    GaugeDriverCard *card = nullptr;
};

// Six settings files are written and two gauges load. The hidden and Updates folders name slot 2
// and a known family, so only their folder names can keep them out. The slot 3 file fails on its
// slot and the quartz file on its type.
TEST_F(GaugeFilesTest, CardLoadsTheGaugesOfItsSlotWithTheirCoefficientsAndDayFiles)
{
    const QString gauges = QStringLiteral("/root/config/Default/gauges/");
    ASSERT_TRUE(writeUnitFile(gauges + "slt2_adr33/gauge.xml", gaugeXml(2, 33, "Upper", "upper.coe")));
    // The COE reader stops at the NUL: a last line without line end keeps its address.
    ASSERT_TRUE(writeUnitFile(gauges + "slt2_adr33/upper.coe", "HXR\r\nID-33\r\n33"));
    // The name points at a coefficient file that really exists, one folder over. An address of 0
    // later therefore shows a refused name and not a missing file.
    ASSERT_TRUE(
        writeUnitFile(gauges + "slt2_adr34/gauge.xml", gaugeXml(2, 34, "Lower", "../slt2_adr33/upper.coe")));
    ASSERT_TRUE(writeUnitFile(gauges + "slt3_adr35/gauge.xml", gaugeXml(3, 35, "OtherSlot", "")));
    ASSERT_TRUE(writeUnitFile(gauges + ".hidden/gauge.xml", gaugeXml(2, 36, "Hidden", "")));
    ASSERT_TRUE(writeUnitFile(gauges + "Updates/gauge.xml", gaugeXml(2, 37, "Update", "")));
    ASSERT_TRUE(
        writeUnitFile(gauges + "slt2_adr38/gauge.xml",
                      "<root><slot>2</slot><address>38</address><gauge-type>quartz</gauge-type></root>"));

    card->loadGauges();

    ASSERT_EQ(card->gaugeManager()->gauges().size(), 2);
    HXRGauge *upper = qobject_cast<HXRGauge *>(card->gaugeManager()->gaugeAtAddress(33));
    HXRGauge *lower = qobject_cast<HXRGauge *>(card->gaugeManager()->gaugeAtAddress(34));
    ASSERT_TRUE(upper && lower);
    EXPECT_EQ(upper->name(), QStringLiteral("Upper"));
    EXPECT_EQ(static_cast<HXRCoefficients *>(upper->coeffs())->address(), 33);
    EXPECT_EQ(static_cast<HXRCoefficients *>(upper->coeffs())->gaugeId(), QByteArray("ID-33"));
    // A coefficient name with a path is refused; the gauge still loads.
    EXPECT_EQ(static_cast<HXRCoefficients *>(lower->coeffs())->address(), 0);
    // Both took indexes 0 and 1 although both files said 0.
    EXPECT_NE(upper->gaugeIndex(), lower->gaugeIndex());
    // No record has been written yet, so the three day files must come from the load itself.
    for (const char *name : {"rawData.gdf", "calcData.gdf", "errData.gdf"})
        EXPECT_TRUE(QFile::exists(UnitPaths::machinePath(gaugeFolder(33) + QLatin1String(name)))) << name;
}

// The raw pressure is the pressure times 1000, cut to a whole number: 2500.5 becomes 2500500. The
// cast to unsigned needs a pressure that is not negative. The slave address is 33 whichever gauge
// writes the frame, and the other raw values are fixed marks to find again in the raw record.
HXRFrame frameOf(qint64 time, float pressure, float temperature)
{
    HXRFrame frame;
    frame.time = time;
    frame.pressure = pressure;
    frame.temperature = temperature;
    frame._slaveAddress = 33;
    frame._rawPressure = quint32(pressure * 1000);
    frame._rawTemperature = 12345;
    frame._crc = 0xBEEF;
    return frame;
}

// Writes one record of each kind, reopens the files in two ways, writes again and then reads the
// bytes back from disk. After that it moves the clock a day and checks that old and new files stay
// apart.
TEST_F(GaugeFilesTest, DayFilesAreReopenedNeverEmptiedAndRollOverToTheNewDay)
{
    ASSERT_TRUE(writeUnitFile(QStringLiteral("/root/config/Default/gauges/slt2_adr33/gauge.xml"),
                              gaugeXml(2, 33, "G", "")));
    card->loadGauges();
    ASSERT_NE(gauge(0), nullptr);
    const qint64 now = fixture.clock.now().toSecsSinceEpoch();
    ASSERT_TRUE(gauge(0)->writeCalcRecord(frameOf(now, 2500.5f, 85.25f)));
    ASSERT_TRUE(gauge(0)->writeRawRecord(frameOf(now, 2500.5f, 85.25f)));
    ASSERT_TRUE(gauge(0)->writeErrorRecord(now, Gauge::NoResponse, QStringLiteral("No response from gauge")));

    // Reopening (a recreate, a restart of the same day) appends to what is there.
    ASSERT_TRUE(gauge(0)->recreateFiles());
    // Dropping the gauges and loading them again stands for a restart: what the counters show
    // afterwards can come only from the files or from later writes.
    card->gaugeManager()->clearGauges();
    card->loadGauges();
    ASSERT_NE(gauge(0), nullptr);
    ASSERT_TRUE(gauge(0)->writeCalcRecord(frameOf(now + 1, 2501.0f, 85.5f)));

    const auto calc = records(gaugeFolder(33) + "calcData.gdf");
    ASSERT_EQ(calc.size(), 2);
    EXPECT_EQ(calc[0].first, int(DataFileRecord::Calc));
    // A calc record holds the pressure as a little-endian float at byte 1 and the temperature at
    // byte 5.
    ASSERT_EQ(calc[0].second.size(), 10);
    EXPECT_EQ(qFromLittleEndian<float>(calc[0].second.constData() + 1), 2500.5f);
    EXPECT_EQ(qFromLittleEndian<float>(calc[0].second.constData() + 5), 85.25f);
    const auto raw = records(gaugeFolder(33) + "rawData.gdf");
    ASSERT_EQ(raw.size(), 1);
    // The raw record has another order than the calc record: address at byte 1, then temperature
    // at 2, pressure at 6 and the CRC at 10. Swapping the two raw values would go unnoticed
    // without distinct test numbers.
    ASSERT_EQ(raw[0].second.size(), 13);
    EXPECT_EQ(quint8(raw[0].second[1]), 33);
    EXPECT_EQ(qFromLittleEndian<quint32>(raw[0].second.constData() + 2), 12345u);
    EXPECT_EQ(qFromLittleEndian<quint32>(raw[0].second.constData() + 6), 2500500u);
    EXPECT_EQ(qFromLittleEndian<quint16>(raw[0].second.constData() + 10), 0xBEEF);
    const auto err = records(gaugeFolder(33) + "errData.gdf");
    ASSERT_EQ(err.size(), 1);
    // An error record has a fixed size whatever the length of its text: the code as a 32-bit
    // number at byte 1, the text from byte 5 up to a NUL.
    ASSERT_EQ(err[0].second.size(), 128);
    EXPECT_EQ(qFromLittleEndian<qint32>(err[0].second.constData() + 1), 100);
    EXPECT_STREQ(err[0].second.constData() + 5, "No response from gauge");
    // The recount of the reload found the first calc record and the error.
    EXPECT_EQ(gauge(0)->errorCount(Gauge::NoResponse), 1);
    // One good packet from the recount plus the one written after the reload makes 2, so counting
    // goes on from the recounted value and does not restart at zero.
    EXPECT_EQ(gauge(0)->errorCount(Gauge::GoodPacket), 2);

    // A new day: the next start of a pass moves the gauge to the new folder; the old file
    // keeps its records.
    const QString oldFolder = gaugeFolder(33);
    fixture.clock.advance(24 * 3600 * 1000);
    // Advancing the clock alone moves no file; the gauge changes folder in this call.
    gauge(0)->checkForFileRollover();
    EXPECT_EQ(gauge(0)->currentDateString(), today());
    EXPECT_NE(gaugeFolder(33), oldFolder);
    EXPECT_TRUE(gauge(0)->writeCalcRecord(frameOf(now + 86400, 2502.0f, 86.0f)));
    EXPECT_EQ(records(gaugeFolder(33) + "calcData.gdf").size(), 1);
    // Still the two records of the first day, which shows that the third went to the new file
    // only.
    EXPECT_EQ(records(oldFolder + "calcData.gdf").size(), 2);
}

// Records are written on both sides of a reset mark, then the gauges are reloaded so that the
// counters have to be rebuilt from the files. Before the mark lie one good packet and one bad CRC;
// after it lie two good packets, two framing errors and one missing response.
TEST_F(GaugeFilesTest, RecountsStartAfterTheLastResetMarkAndLongTextsAreCut)
{
    ASSERT_TRUE(writeUnitFile(QStringLiteral("/root/config/Default/gauges/slt2_adr33/gauge.xml"),
                              gaugeXml(2, 33, "G", "")));
    card->loadGauges();
    HXRGauge *g = gauge(0);
    ASSERT_NE(g, nullptr);
    const qint64 now = fixture.clock.now().toSecsSinceEpoch();
    g->writeCalcRecord(frameOf(now, 1, 1));
    g->writeErrorRecord(now, Gauge::BadCRC, QStringLiteral("x"));
    // The mark goes into the files. A reset in memory alone would be undone by the recount, and
    // BadCRC would come back as 1.
    ASSERT_TRUE(g->resetErrorCounters());
    g->writeCalcRecord(frameOf(now, 2, 2));
    g->writeCalcRecord(frameOf(now, 3, 3));
    g->writeErrorRecord(now, Gauge::FramingError, QString(200, QLatin1Char('e')));
    g->writeErrorRecord(now, Gauge::FramingError, QStringLiteral("y"));
    g->writeErrorRecord(now, Gauge::NoResponse, QStringLiteral("z"));

    card->gaugeManager()->clearGauges();
    card->loadGauges();
    g = gauge(0);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->errorCount(Gauge::GoodPacket), 2);
    EXPECT_EQ(g->errorCount(Gauge::FramingError), 2);
    EXPECT_EQ(g->errorCount(Gauge::NoResponse), 1);
    EXPECT_EQ(g->errorCount(Gauge::BadCRC), 0);
    const auto err = records(gaugeFolder(33) + "errData.gdf");
    // Guards the index below. Counting back from the end finds the long text, third from last,
    // without depending on how many records or marks stand before it.
    ASSERT_GE(err.size(), 3);
    // 200 letters are cut to 122: the 128 bytes less 5 in front of the text leave 123, and the
    // last of these is the NUL. Building the QByteArray from a plain pointer relies on that NUL to
    // stop.
    EXPECT_EQ(QByteArray(err[err.size() - 3].second.constData() + 5), QByteArray(122, 'e'));
}

// Counters reset just after midnight, before the line's pass has moved the gauges to the
// new day: the line families' reset marks go to the new day's files, never into yesterday's.
TEST_F(GaugeFilesTest, ACounterResetJustAfterMidnightMarksTheNewDaysFiles)
{
    const struct {
        const char *family;
        int address;
    } families[] = {{"hxr", 41}, {"zenith", 42}};
    for (const auto &f : families) {
        // The XML helper writes hxr as the type, so the element text is swapped for the family's
        // name. For the hxr entry the gauge's name matches as well, but it is replaced by itself.
        const QString xml =
            QString::fromUtf8(gaugeXml(2, f.address, f.family, ""))
                .replace(QLatin1String(">hxr<"), QLatin1String(">%1<").arg(QLatin1String(f.family)));
        ASSERT_TRUE(writeUnitFile(
            QStringLiteral("/root/config/Default/gauges/slt2_adr%1/gauge.xml").arg(f.address), xml.toUtf8()));
    }
    card->loadGauges();
    const qint64 noon = fixture.clock.now().toSecsSinceEpoch();
    // The advance below is 12 hours and 5 seconds and passes midnight by those 5 seconds only if
    // the clock starts within the hour of noon.
    ASSERT_EQ(fixture.clock.now().time().hour(), 12);
    for (const auto &f : families) {
        Gauge *g = card->gaugeManager()->gaugeAtAddress(f.address);
        ASSERT_NE(g, nullptr) << f.family;
        EXPECT_EQ(g->typeString(), QLatin1String(f.family));
        // Leaves a calc record in the old day's file, so the later search for stray marks there
        // has something to look through.
        ASSERT_TRUE(g->writeCalcRecord(frameOf(noon, 1, 1))) << f.family;
    }
    const QString yesterday = today();
    fixture.clock.advance((12 * 3600 + 5) * 1000); // 00:00:05 of the next day
    ASSERT_NE(today(), yesterday);

    for (const auto &f : families) {
        Gauge *g = card->gaugeManager()->gaugeAtAddress(f.address);
        // No rollover check is called first, so the reset itself has to bring the gauge to the new
        // day before it writes its marks.
        ASSERT_TRUE(g->resetErrorCounters()) << f.family;
        const QString oldFolder =
            QStringLiteral("/root/data/Default/gauges/%1/slt2_adr%2/").arg(yesterday).arg(f.address);
        for (const char *file : {"errData.gdf", "calcData.gdf"}) {
            const auto marks = records(gaugeFolder(f.address) + QLatin1String(file));
            // Exactly one record: the mark stands alone in both new files, and nothing was carried
            // over from the day before.
            ASSERT_EQ(marks.size(), 1) << f.family << " " << file;
            EXPECT_EQ(marks[0].first, int(DataFileRecord::CounterReset)) << f.family << " " << file;
            for (const auto &old : records(oldFolder + QLatin1String(file)))
                EXPECT_NE(old.first, int(DataFileRecord::CounterReset)) << f.family << " " << file;
        }
    }
}

// Index 0 of a history is the newest minute and each further index is one minute older. The rows
// span 12:00 to 12:03, so 12:00 ends at index 3, 12:01 at index 2 and 12:03 at index 0. 12:02 had
// only a bad CRC and stays 0 at index 1.
TEST_F(GaugeFilesTest, HistoriesAreRebuiltFromYesterdaysCalcFileAtLoad)
{
    ASSERT_TRUE(writeUnitFile(QStringLiteral("/root/config/Default/gauges/slt2_adr33/gauge.xml"),
                              gaugeXml(2, 33, "G", "")));
    card->loadGauges();
    ASSERT_NE(gauge(0), nullptr);
    const qint64 t0 = fixture.clock.now().toSecsSinceEpoch(); // 12:00:00
    struct Row {
        qint64 at;
        float pressure;
        quint8 status;
    } rows[] = {
        {0, 100, 0},     {30, 150, 0},  // same minute: the step keeps its first value
        {60, 200, 100},                 // a flagged temperature still counts
        {120, 300, 201},                // a bad CRC does not
        {180, 400, 0},   {170, 350, 0}, // the time steps back (a negative delta): the newest step takes it
    };
    for (const Row &row : rows) {
        // The temperature is a tenth of the pressure, so the same rows check both histories: 200
        // in one must stand beside 20 in the other.
        HXRFrame frame = frameOf(t0 + row.at, row.pressure, row.pressure / 10);
        frame._status = row.status;
        ASSERT_TRUE(gauge(0)->writeCalcRecord(frame));
    }
    // The next day, a restart: today's file is new, yesterday's feeds the histories.
    fixture.clock.advance(24 * 3600 * 1000);
    card->gaugeManager()->clearGauges();
    card->loadGauges();
    ASSERT_NE(gauge(0), nullptr);
    const auto &p = gauge(0)->pressureHistory().history();
    // The 400 of 12:03:00 was stored first, then replaced by the 350 stamped ten seconds earlier,
    // since a step back in time is written into the newest step.
    EXPECT_EQ(p[0], 350.0f);
    EXPECT_EQ(p[1], 0.0f);
    EXPECT_EQ(p[2], 200.0f);
    EXPECT_EQ(p[3], 100.0f);
    EXPECT_EQ(gauge(0)->temperatureHistory().history()[2], 20.0f);
    MnemonicManager *mnemonics = fixture.system->mnemonicManager();
    // The three digits in the name are the history index: G1PH002 carries index 2 of the
    // pressures, and G1TH003 the temperature 10 that belongs to the pressure 100. G1PH029 is a
    // step that no row reached and is published as 0.
    const struct {
        const char *name;
        float value;
    } published[] = {{"G1PH000", 350}, {"G1PH002", 200}, {"G1PH003", 100}, {"G1PH029", 0}, {"G1TH003", 10}};
    for (const auto &m : published) {
        Mnemonic *found = mnemonics->findMnemonic(QLatin1String(m.name));
        ASSERT_NE(found, nullptr) << m.name;
        EXPECT_EQ(found->floatValue(), m.value) << m.name;
    }
    // A day later still, yesterday's folder is empty of this gauge's calc file: nothing.
    fixture.clock.advance(2 * 24 * 3600 * 1000);
    // The clock is now three days past the rows, so yesterday is a day on which no gauge was
    // loaded. Older files, though still on disk, must not be used in its place.
    card->gaugeManager()->clearGauges();
    card->loadGauges();
    ASSERT_NE(gauge(0), nullptr);
    EXPECT_EQ(gauge(0)->pressureHistory().history()[0], 0.0f);
    EXPECT_TRUE(gauge(0)->pressureHistory().isEmpty());
}

// The order of reading matters because a step back in time overwrites the newest minute. Oldest
// first gives 100 at 12:00 and 500 at 12:05. The other way round, the older copy's 12:00 record
// would come after 12:05 and put 100 at index 0.
TEST_F(GaugeFilesTest, TwoCardFoldersOfYesterdayAreReadOldestFirstByEveryFamily)
{
    ASSERT_TRUE(writeUnitFile(QStringLiteral("/root/config/Default/gauges/slt2_adr33/gauge.xml"),
                              gaugeXml(2, 33, "G", "")));
    card->loadGauges();
    ASSERT_NE(gauge(0), nullptr);
    const qint64 t0 = fixture.clock.now().toSecsSinceEpoch(); // 12:00:00
    const QString day = today();
    const QString calc = UnitPaths::machinePath(gaugeFolder(33) + "calcData.gdf");
    // QFile::copy refuses to overwrite, so each folder name can be used once. The copy is made
    // while the gauge still has the file open, so a record has to reach the file as it is written.
    const auto copyToCard = [&](const QString &folder) {
        const QString target =
            UnitPaths::machinePath(QStringLiteral("/mmc/Default/gauges/%1/slt2_adr33").arg(folder));
        return QDir().mkpath(target) && QFile::copy(calc, target + QStringLiteral("/calcData.gdf"));
    };
    // The card holds the day twice: as it was at 12:00, and again five minutes later.
    ASSERT_TRUE(gauge(0)->writeCalcRecord(frameOf(t0, 100, 10)));
    ASSERT_TRUE(copyToCard(day));
    ASSERT_TRUE(gauge(0)->writeCalcRecord(frameOf(t0 + 300, 500, 50)));
    ASSERT_TRUE(copyToCard(day + QStringLiteral("-2")));
    card->gaugeManager()->clearGauges();
    // With the unit's own folder of that day gone, the copies on the card are the only source
    // left. The gauges are cleared first so that none still holds a file in it.
    ASSERT_TRUE(
        QDir(UnitPaths::machinePath(QStringLiteral("/root/data/Default/gauges/") + day)).removeRecursively());
    fixture.clock.advance(24 * 3600 * 1000);

    // These gauges are built directly and not loaded by the card. They share slot 2 and address
    // 33, and so look for the same folder, and all three families must read the calc file that an
    // HXR gauge wrote.
    HXRGauge hxr(2, 33, QStringLiteral("H"));
    GenericGauge generic(2, 33, QStringLiteral("G"));
    ZenithGauge zenith(2, 33, QStringLiteral("Z"));
    // The lambdas spell out a reference as their return type. Without it they would return a copy,
    // and the reference given out by std::function would point at a temporary.
    const struct {
        const char *family;
        Gauge *gauge;
        std::function<const MnemonicHistory &()> pressures;
    } families[] = {
        {"hxr", &hxr, [&]() -> const MnemonicHistory & { return hxr.pressureHistory(); }},
        {"generic", &generic, [&]() -> const MnemonicHistory & { return generic.pressureHistory(); }},
        {"zenith", &zenith, [&]() -> const MnemonicHistory & { return zenith.pressureHistory(); }}};
    for (const auto &f : families) {
        ASSERT_TRUE(f.gauge->populateMnemonicHistory()) << f.family;
        // The later copy's 12:05 value is the newest minute; 12:00 five steps before it.
        EXPECT_EQ(f.pressures().history()[0], 500.0f) << f.family;
        EXPECT_EQ(f.pressures().history()[5], 100.0f) << f.family;
    }
}

TEST_F(GaugeFilesTest, SettingsFileRoundTripsAndAWrongFamilyFailsToLoad)
{
    HXRGauge made(2, 40, QStringLiteral("Made"));
    made.setSecondsPerSample(7);
    made.setPowerCycleRecovery(false);
    ASSERT_TRUE(made.create(QString(), 2, 40, true, QStringLiteral("Made"), QStringLiteral("S1"),
                            QStringLiteral("d"), QStringLiteral("made.coe")));
    const QString path = made.configFile();
    EXPECT_EQ(path, QStringLiteral("/root/config/Default/gauges/slt2_adr40/gauge.xml"));
    // Starts with zeros and no name, so the slot, address and texts checked below can come only
    // from the file.
    HXRGauge read(0, 0, QString());
    ASSERT_TRUE(read.load(path));
    EXPECT_EQ(read.slot(), 2);
    EXPECT_EQ(read.address(), 40);
    EXPECT_EQ(read.name(), QStringLiteral("Made"));
    EXPECT_EQ(read.serialNumber(), QStringLiteral("S1"));
    EXPECT_EQ(read.coeffFile(), QStringLiteral("made.coe"));
    EXPECT_EQ(read.secondsPerSample(), 7);
    EXPECT_FALSE(read.powerCycleRecovery());

    // Unknown and old elements are skipped and the elements after them still read; a
    // gauge-type of another family stops the load.
    ASSERT_TRUE(
        writeUnitFile(QStringLiteral("/root/config/x/a.xml"),
                      "<root><slot>2</slot><sample-interval><deep>1</deep></sample-interval>"
                      "<colour>red</colour><address>41</address><gauge-type>hxr</gauge-type></root>"));
    HXRGauge skipped(0, 0, QString());
    ASSERT_TRUE(skipped.load(QStringLiteral("/root/config/x/a.xml")));
    EXPECT_EQ(skipped.address(), 41);
    ASSERT_TRUE(
        writeUnitFile(QStringLiteral("/root/config/x/b.xml"),
                      "<root><slot>5</slot><gauge-type>zenith</gauge-type><address>9</address></root>"));
    HXRGauge wrong(0, 0, QString());
    // Elements take effect in file order: slot 5 stands before the type and is kept although the
    // load fails. A caller must therefore not use a gauge whose load returned false.
    EXPECT_FALSE(wrong.load(QStringLiteral("/root/config/x/b.xml")));
    EXPECT_EQ(wrong.slot(), 5);
    // A broken file loads what came before the break and does not crash.
    ASSERT_TRUE(writeUnitFile(QStringLiteral("/root/config/x/c.xml"), "<root><slot>3</slot><address>4"));
    HXRGauge broken(0, 0, QString());
    broken.load(QStringLiteral("/root/config/x/c.xml"));
    // Only the slot is checked. Whether a broken file counts as loaded, and what becomes of the
    // address cut off in the middle, is left open.
    EXPECT_EQ(broken.slot(), 3);
}

// Feeds the card one block of samples, lets the system run for 70 simulated seconds, and compares
// the card's day file with the published mnemonics.
TEST_F(GaugeFilesTest, CardRecordsLineReadingsEveryThirtySecondsAndPublishesL1V)
{
    ASSERT_TRUE(card->recreateFiles());
    // 10,000 samples of 700 voltage and 50 current counts complete one short block.
    std::vector<quint32> samples(10000, (50u << 16) | 700u);
    // Each word packs the current counts in its upper 16 bits and the voltage counts in the lower.
    // With all samples equal the average is the same word, 50 * 65536 + 700 = 3277500, so no
    // rounding enters the comparison below.
    card->gaugeManager()->addData(samples.data(), int(samples.size()), 0);
    for (int i = 0; i < 70; ++i) {
        fixture.clock.advance(1000);
        fixture.system->runSlice();
    }
    const QString file = QStringLiteral("/root/data/Default/gaugecards/%1/slt2/rawData.gdf").arg(today());
    const auto found = records(file);
    // Two readings 31 s apart fit into 70 turns. A first reading at the very first turn would give
    // three, at 1, 32 and 63 s, so the count also shows that the card waits before it records.
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found[0].first, int(DataFileRecord::Gaug));
    ASSERT_EQ(found[0].second.size(), 13);
    EXPECT_EQ(qFromLittleEndian<quint32>(found[0].second.constData() + 1), (50u << 16) | 700u);
    const float volts = qFromLittleEndian<float>(found[0].second.constData() + 5);
    EXPECT_NEAR(volts, card->adcCountsToVoltageCalibrated(700), 1e-3);
    EXPECT_NEAR(volts, 20.6, 0.1);
    Mnemonic *l1v = fixture.system->mnemonicManager()->findMnemonic(QStringLiteral("L1V"));
    ASSERT_NE(l1v, nullptr);
    EXPECT_FLOAT_EQ(l1v->floatValue(), volts);
    Mnemonic *l1c = fixture.system->mnemonicManager()->findMnemonic(QStringLiteral("L1C"));
    ASSERT_NE(l1c, nullptr);
    // L1C is published as 1000 times the calibrated current, while L1V carries the voltage
    // unscaled.
    EXPECT_NEAR(l1c->floatValue(), card->adcCountsToCurrentCalibrated(50) * 1000.0, 1e-3);

    // The time records of the two readings lie 30 s apart (plus the turn that passes it).
    DataFile reader(QStringLiteral("reader"));
    ASSERT_TRUE(reader.open(UnitPaths::machinePath(file)));
    reader.seekToFirstRecord();
    char buffer[64];
    QList<quint32> times;
    quint32 t = 0;
    for (;;) {
        DataFileRecord::Type id;
        const int length = reader.readRecord(buffer, sizeof buffer, id);
        if (length < 0)
            break;
        // An absolute record sets the running time and the step records add to it. Steps are
        // signed: a step of -10 wraps when made unsigned, and the addition wraps back to t - 10. A
        // reading carries no time of its own and takes the one reached so far.
        if (id == DataFileRecord::AbsoluteTime)
            t = qFromLittleEndian<quint32>(buffer + 1);
        else if (id == DataFileRecord::TimeStep8)
            t += quint32(qint8(buffer[1]));
        else if (id == DataFileRecord::TimeStep16)
            t += quint32(qFromLittleEndian<qint16>(buffer + 1));
        else if (id == DataFileRecord::Gaug)
            times << t;
    }
    ASSERT_EQ(times.size(), 2);
    EXPECT_EQ(times[1] - times[0], 31u);
}

// Loading opens the gauges' files and recreateFiles the card's own, so the card's answers about
// dates cover both.
TEST_F(GaugeFilesTest, CardAndGaugesRollOverTogetherAndReportTheirDates)
{
    ASSERT_TRUE(writeUnitFile(QStringLiteral("/root/config/Default/gauges/slt2_adr33/gauge.xml"),
                              gaugeXml(2, 33, "G", "")));
    card->loadGauges();
    ASSERT_TRUE(card->recreateFiles());
    const QString day1 = today();
    EXPECT_TRUE(card->allFilesAreOnDate(day1));
    EXPECT_TRUE(card->dateStringInUse(day1));
    fixture.clock.advance(24 * 3600 * 1000);
    const QString day2 = today();
    EXPECT_FALSE(card->allFilesAreOnDate(day2));
    // Not a mere question: the files are on the old date before this call and on the new one after
    // it, with nothing else called between.
    EXPECT_TRUE(card->safeForFileRollover(day2));
    EXPECT_TRUE(card->allFilesAreOnDate(day2));
    EXPECT_FALSE(card->dateStringInUse(day1));
    EXPECT_EQ(gauge(0)->currentDateString(), day2);
    EXPECT_EQ(card->currentDateString(), day2);
}

// A gauge of a family whose extended information names an AVA.
class AvaGauge : public HXRGauge
{
public:
    using HXRGauge::HXRGauge;
    // The extended information is the one thing that differs from a plain HXR gauge, so it alone
    // decides about the warning.
    QString extendedInfo() const override { return QStringLiteral("AV2"); }
};

// The card has no valid flash data, yet the warning also needs a gauge that depends on it. A plain
// HXR gauge brings none, and the added AVA gauge brings it.
TEST_F(GaugeFilesTest, AnUncalibratedCardWarnsOnceForAnAvaGauge)
{
    ASSERT_FALSE(card->flashConfig().valid());
    card->notifyIfUncalibrated(); // HXR gauges only: no warning
    card->gaugeManager()->addGauge(new HXRGauge(2, 33, QStringLiteral("plain")));
    card->notifyIfUncalibrated();
    EXPECT_TRUE(fixture.system->notifications().isEmpty());
    card->gaugeManager()->addGauge(new AvaGauge(2, 34, QStringLiteral("ava")));
    card->notifyIfUncalibrated();
    card->notifyIfUncalibrated(); // a second start-up of the card: the same notification
    // Two calls after the AVA gauge was added leave one entry, under the card's own notification
    // id.
    ASSERT_EQ(fixture.system->notifications().size(), 1);
    const Notification &warning = fixture.system->notifications().first();
    EXPECT_EQ(warning.id(), card->uncalibratedNotificationId());
    EXPECT_EQ(warning.text(), QStringLiteral("Card Uncalibrated"));
    EXPECT_TRUE(warning.longText().startsWith(
        QStringLiteral("WARNING: The gauge interface card is not fully calibrated!")));
    EXPECT_EQ(warning.timeout(), -1);
}

TEST(GaugeDriverCardCalibration, DacCountsCrcAndPolynomials)
{
    // 60 V is the full scale of 4095 counts, so 20 V gives 4095 * 20 / 60 = 1365. Values outside
    // the range are held at its ends: 61 V gives 4095 and -1 V gives 0.
    struct Case {
        double volts;
        int counts;
    } volts[] = {{60, 4095}, {61, 4095}, {-1, 0}, {20, 1365}};
    for (const Case &c : volts)
        EXPECT_EQ(GaugeDriverCard::voltageToCounts(c.volts), c.counts) << c.volts;
    // The current scale runs downwards: no current gives the high count and 0.75 the low one, so a
    // larger count means less current.
    EXPECT_EQ(GaugeDriverCard::currentToCounts(0.0), 3890);
    EXPECT_EQ(GaugeDriverCard::currentToCounts(0.75), 8);

    // The CRC starts at 0 and takes in one byte at a time, each call continuing from the last
    // result, so the order of the bytes matters.
    quint8 crc = 0;
    for (quint8 b : {0x02, 0x1C, 0xB8, 0x01, 0x00, 0x00, 0x00})
        crc = ExpansionCard::dowcrc(crc, b);
    EXPECT_EQ(crc, 0xA2);

    GaugeDriverCard::GaugeFlashData block;
    block.setValue(GaugeDriverCard::GaugeFlashData::VoltageOffsetADC, 0.5);
    block.setValue(GaugeDriverCard::GaugeFlashData::VoltageFactorADC, 2.0);
    // A leftover in the cubic term, planted to show that constructPolys clears the higher terms
    // and does not just fill in the first two.
    block.setPoly(GaugeDriverCard::GaugeFlashData::VoltagePoly, 3, 9.0f);
    block.constructPolys();
    // The offset enters with its sign turned and is not multiplied by the factor: the line is 2.0
    // * x - 0.5, so 10 gives 19.5.
    EXPECT_EQ(block.poly(GaugeDriverCard::GaugeFlashData::VoltagePoly, 0), -0.5f);
    EXPECT_EQ(block.poly(GaugeDriverCard::GaugeFlashData::VoltagePoly, 1), 2.0f);
    EXPECT_EQ(block.poly(GaugeDriverCard::GaugeFlashData::VoltagePoly, 3), 0.0f);
    // Nothing was set for the current, and its slope still comes out as 1, which leaves a reading
    // unscaled instead of turning it into 0.
    EXPECT_EQ(block.poly(GaugeDriverCard::GaugeFlashData::CurrentPoly, 1), 1.0f);
}

} // namespace
