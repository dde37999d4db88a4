// A unit with one HXR gauge line, end to end: topicsvcd, the card-rack simulator playing
// the gauges 33 and 34 and the vibration node 35 in slot 2, scada loading the fixture's
// card and gauges, and the iokeeper it starts. Frames become mnemonics, histories, day
// files and the desktop's data-item stream; a silent gauge, a power cycle and a line sag
// show in the records, the diagnostic captures, notifications and the simulator's card.
#include "UnitTestSupport.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QtEndian>

#include <cmath>
#include <csignal>

namespace {

// Copies a folder tree.
bool copyTree(const QString &from, const QString &to)
{
    QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QString target = to + source.mid(from.size());
        QDir().mkpath(QFileInfo(target).path());
        if (!QFile::copy(source, target))
            return false;
    }
    return true;
}

// The value of a "MnemonicChanged.float" record for the name, or NaN.
float floatOf(const ReceivedRecord &record, const char *name)
{
    if (record.token != QLatin1String("MnemonicChanged.float"))
        return NAN;
    const QByteArray wanted(name);
    if (record.payload.size() != wanted.size() + 4 || !record.payload.startsWith(wanted))
        return NAN;
    return qFromLittleEndian<float>(record.payload.constData() + wanted.size());
}

// The "record TIME ID HEX" lines read_gdf.py prints for a data file: (time, id, bytes).
struct FileRecord {
    quint32 time;
    int id;
    QByteArray bytes;
};

QList<FileRecord> readBack(const QString &path)
{
    QList<FileRecord> records;
    QProcess reader;
    reader.start(QStringLiteral("python3"), {QStringLiteral(READ_GDF_SCRIPT), QStringLiteral("--file"), path});
    if (!reader.waitForFinished(30000) || reader.exitCode() != 0)
        return records;
    for (const QByteArray &line : reader.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        if (words.size() == 4 && words[0] == "record")
            records.append({words[1].toUInt(), words[2].toInt(), QByteArray::fromHex(words[3])});
    }
    return records;
}

class HxrUnit : public ::testing::Test
{
protected:
    void startUnit(const char *rackFile)
    {
        ASSERT_TRUE(unit.start());
        unit.enterEnvironment();
        ASSERT_TRUE(copyTree(QStringLiteral(HXR_FIXTURE), unit.root() + QStringLiteral("/root")));
        QDir().mkpath(unit.root() + QStringLiteral("/sys/fsl_otp"));
        ASSERT_TRUE(writeFile(unit.root() + QStringLiteral("/sys/fsl_otp/HW_OCOTP_CUST1"), "0x00000064\n"));
        QDir().mkpath(unit.root() + QStringLiteral("/root/data"));
        ASSERT_TRUE(rack.start(unitBinDir() + QStringLiteral("/cardrack-sim"),
                               {QStringLiteral("--rack"), QStringLiteral(HXR_RACKS "/") + QLatin1String(rackFile),
                                QStringLiteral("--quiet")},
                               unit.environment(), -1, TestProcess::Capture::Nothing));
        ASSERT_EQ(rackControlWait(), true) << "the simulator did not come up";
        ASSERT_TRUE(bus.join(QStringLiteral("hxrunit")));
        ASSERT_TRUE(bus.want(QStringLiteral("MnemonicChanged.float")));
        ASSERT_TRUE(bus.watchDebug(QStringLiteral("System")));
        ASSERT_TRUE(scada.start(unitBinDir() + QStringLiteral("/scada"), {}, unit.environment(), -1,
                                TestProcess::Capture::Nothing));
    }
    void TearDown() override
    {
        if (scada.pid() > 0) {
            scada.signal(SIGTERM);
            scada.wait(15000);
        }
    }
    bool rackControlWait()
    {
        const long long deadline = testNowMs() + 15000;
        while (testNowMs() < deadline) {
            if (rackControl(unit.root(), "status").rfind("ok", 0) == 0)
                return true;
            bus.poll(50000);
        }
        return false;
    }
    std::string control(const std::string &command) { return rackControl(unit.root(), command); }
    // Waits for a published value of the mnemonic within tolerance of the wanted one.
    bool waitForValue(const char *name, float wanted, float tolerance, int timeoutMs)
    {
        return bus.waitFor(
            [&](const ReceivedRecord &r) {
                const float v = floatOf(r, name);
                return !std::isnan(v) && std::fabs(v - wanted) <= tolerance;
            },
            timeoutMs);
    }
    QString dayFolder(const QString &kind, const QString &source) const
    {
        return QStringLiteral("%1/root/data/Default/%2/%3/%4/")
            .arg(unit.root(), kind, QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")), source);
    }
    // Waits until the file holds the bytes.
    bool waitForFileText(const QString &path, const QByteArray &text, int timeoutMs)
    {
        const long long deadline = testNowMs() + timeoutMs;
        while (testNowMs() < deadline) {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly) && file.readAll().contains(text))
                return true;
            bus.poll(200000);
        }
        return false;
    }

    // Starts a desktop-link watcher for the data items (0x220A) of the gauge address.
    void watchFrameItems(int address)
    {
        const QString python = QFile::exists(QStringLiteral("/usr/bin/python3"))
                                   ? QStringLiteral("/usr/bin/python3")
                                   : QStandardPaths::findExecutable(QStringLiteral("python3"));
        ASSERT_TRUE(itemsWatch.start(python,
                                     {QStringLiteral(FRAME_ITEMS_WATCH), QStringLiteral("--port"),
                                      QString::number(unit.linkPort()), QStringLiteral("--address"),
                                      QString::number(address), QStringLiteral("--seconds"), QStringLiteral("120")},
                                     unit.environment(), -1, TestProcess::Capture::OutputAndErrors));
    }
    // The diagnostic captures of one gauge, read back by the struct reader: (file, output).
    QList<QPair<QString, QByteArray>> readCaptures(int address, int *failures)
    {
        QList<QPair<QString, QByteArray>> found;
        *failures = 0;
        const QDir folder(unit.root() + QStringLiteral("/root/data/Default/diagnostics"));
        for (const QString &name :
             folder.entryList({QStringLiteral("slt2_adr%1_diagnostic-*.rec").arg(address)}, QDir::Files, QDir::Name)) {
            QProcess reader;
            reader.start(QStringLiteral("python3"), {QStringLiteral(READ_REC_SCRIPT), folder.filePath(name)});
            if (!reader.waitForFinished(30000) || reader.exitCode() != 0)
                ++*failures;
            found.append({name, reader.readAllStandardOutput()});
        }
        return found;
    }

    TestUnit unit;
    TestProcess rack;
    TestProcess itemsWatch;
    TestBusClient bus;
    TestProcess scada;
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
    EXPECT_TRUE(waitForFileText(unit.root() + QStringLiteral("/root/config/Default/gauges/slt2_adr35/gauge.xml"),
                                "<name>VIB00035</name>", 10000));
    // A control change reaches the mnemonic.
    ASSERT_EQ(control("gauge 2 33 pressure 2600").substr(0, 2), "ok");
    ASSERT_TRUE(waitForValue("G1P", 2600.0f, 0.01f, 20000));
    // The line voltage: about the configured 20 V.
    ASSERT_TRUE(waitForValue("L1V", 20.0f, 1.5f, 40000));

    // The calc file grows and reads back independently with the new pressure.
    const QString calc = dayFolder(QStringLiteral("gauges"), QStringLiteral("slt2_adr33")) + QStringLiteral("calcData.gdf");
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
    const QString err34 = dayFolder(QStringLiteral("gauges"), QStringLiteral("slt2_adr34")) + QStringLiteral("errData.gdf");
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
    EXPECT_TRUE(QFile::exists(unit.root() + QStringLiteral("/root/data/Default/diagnostics/slt2_adr34_nextDiagnostic.txt")));

    // A sag below the tools' voltage stops the line with its notification; frames follow
    // its removal.
    ASSERT_EQ(control("line 2 sag 9").substr(0, 2), "ok");
    ASSERT_TRUE(bus.waitForDebugLine(QStringLiteral("System"), "Line 1 voltage is too low to communicate to tools", 30000));
    ASSERT_EQ(control("line 2 sag off").substr(0, 2), "ok");
    bus.records().clear();
    ASSERT_TRUE(waitForValue("G1P", 2600.0f, 0.01f, 60000)) << control("card 2");

    // The card's line readings: "Gaug" records 30 s apart.
    const QString raw = dayFolder(QStringLiteral("gaugecards"), QStringLiteral("slt2")) + QStringLiteral("rawData.gdf");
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

TEST_F(HxrUnit, TransitionModeCardGivesFrames)
{
    startUnit("hxr-line-tr.rack");
    ASSERT_TRUE(waitForValue("G1P", 2500.0f, 0.5f, 60000)) << control("card 2");
    ASSERT_TRUE(waitForValue("G2P", 1000.0f, 0.01f, 30000)) << control("card 2");
    ASSERT_TRUE(waitForValue("G3VX", 1.234f, 0.0005f, 30000)) << control("card 2");
}

} // namespace
