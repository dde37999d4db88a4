// updater as a process on the unit's bus: a whole run, and runs killed with SIGKILL at random
// moments while renumbering 99 slots of gauges, after which every gauge file is whole.
#include "TmpfsMount.h"
#include "UnitTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <csignal>
#include <poll.h>

namespace
{

// The tests compare gauge files byte for byte, so this text has to match what the updater writes
// back. For one gauge, before and after differ just in the index element; the serial number
// follows the address, so address 5 gives 55.
QByteArray gaugeXml(int slot, int address, int index, const QByteArray &name)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>\n    <slot>" + QByteArray::number(slot) +
           "</slot>\n    <address>" + QByteArray::number(address) +
           "</address>\n    <gauge-type>3</gauge-type>\n" + "    <enabled>1</enabled>\n    <index>" +
           QByteArray::number(index) + "</index>\n    <name>" + name + "</name>\n    <SN>" +
           QByteArray::number(address * 11) + "</SN>\n    <desc>gauge " + name + "</desc>\n</root>\n";
}

class UpdaterProcess : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(unit.start());
        for (const char *folder : {"/root/config", "/root/data", "/mmc"})
            QDir().mkpath(path(QLatin1String(folder)));
    }
    // Plain concatenation, so the argument has to start with a slash.
    QString path(const QString &unitPath) const { return unit.root() + unitPath; }
    // A missing or unreadable file reads as empty, which differs from any text gaugeXml makes, so
    // a lost gauge file fails the comparison instead of passing unnoticed.
    QByteArray read(const QString &unitPath) const
    {
        QFile file(path(unitPath));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Standard error is captured along with standard output because the tests search the output
    // for the updater's own messages, such as the one for a full disk.
    bool start(TestProcess &process)
    {
        return process.start(unitBinDir() + QStringLiteral("/updater"), {QStringLiteral("ignored")},
                             unit.environment(), -1, TestProcess::Capture::OutputAndErrors);
    }
    TestUnit unit;
};

TEST_F(UpdaterProcess, AWholeRunRenumbersLogsAndWritesTheVersionLast)
{
    ASSERT_TRUE(writeFile(path(QStringLiteral("/root/version.txt")), "v1.5\n"));
    const QString base = QStringLiteral("/root/config/Default/gauges/");
    QDir().mkpath(path(base + QStringLiteral("slt1_adr5")));
    QDir().mkpath(path(base + QStringLiteral("slt1_adr6")));
    QDir().mkpath(path(base + QStringLiteral("slt1_adr7")));
    // The names are picked to tell byte order from alphabetical order: "A" (65) and "C" (67) sort
    // before "b" (98), so b moves from index 0 to 2, A from 1 to 0 and C from 2 to 1. Ignoring
    // case, b would land at 1.
    ASSERT_TRUE(writeFile(path(base + QStringLiteral("slt1_adr5/gauge.xml")), gaugeXml(1, 5, 0, "b")));
    ASSERT_TRUE(writeFile(path(base + QStringLiteral("slt1_adr6/gauge.xml")), gaugeXml(1, 6, 1, "A")));
    ASSERT_TRUE(writeFile(path(base + QStringLiteral("slt1_adr7/gauge.xml")), gaugeXml(1, 7, 2, "C")));
    TestProcess updater;
    ASSERT_TRUE(start(updater));
    EXPECT_EQ(updater.wait(30000), 0);
    EXPECT_EQ(read(base + QStringLiteral("slt1_adr6/gauge.xml")), gaugeXml(1, 6, 0, "A"));
    EXPECT_EQ(read(base + QStringLiteral("slt1_adr7/gauge.xml")), gaugeXml(1, 7, 1, "C"));
    EXPECT_EQ(read(base + QStringLiteral("slt1_adr5/gauge.xml")), gaugeXml(1, 5, 2, "b"));
    // The log is compared whole, so an extra, missing or reordered line fails here. Both update
    // steps run because their versions, 1.60 and 1.75, are above the 1.50 read from the file.
    EXPECT_EQ(read(QStringLiteral("/root/updater.log")),
              QByteArray(78, '-') + "\n"
                                    "Updater running, app version is now v3.27\n"
                                    "Last version string read as 1.5, interpreted to 1.50\n"
                                    "Running update process 200 (1.60 > 1.50)\n"
                                    "Running update process 300 (1.75 > 1.50)\n"
                                    "Updater complete.  Rewriting version file to v3.27\n");
    // The old file had a leading "v"; the new one is written without it, although the log shows
    // the version with one.
    EXPECT_EQ(read(QStringLiteral("/root/version.txt")), QByteArray("3.27\n"));
    EXPECT_TRUE(
        updater.output().contains("Gauge /root/config/Default/gauges/slt1_adr5/gauge.xml index is now 2"))
        << updater.output().constData();
}

// The gauge files on a full disk: every rewrite fails, so the run reports its error, keeps every
// gauge file and leaves the version old for the next start to retry.
TEST_F(UpdaterProcess, OnAFullDiskEveryGaugeFileStaysWholeAndTheVersionStaysOld)
{
    // A file system of 64 KiB that holds nothing but the config folder, so filling it leaves the
    // version file and the log on a disk with room.
    TmpfsMount disk;
    if (!disk.mount(64 * 1024))
        GTEST_SKIP() << disk.reason().toStdString();
    // SetUp made this folder and it is still empty, which rmdir needs. It has to go before a link
    // of the same name can point to the small disk.
    ASSERT_TRUE(QDir().rmdir(path(QStringLiteral("/root/config"))));
    ASSERT_TRUE(QFile::link(disk.path(), path(QStringLiteral("/root/config"))));
    ASSERT_TRUE(writeFile(path(QStringLiteral("/root/version.txt")), "v1.5\n"));
    const QString base = QStringLiteral("/root/config/Default/gauges/");
    // The same three gauges as in the whole run, where each one changes its index, so the updater
    // has a reason to rewrite every file here.
    const QList<QByteArray> before = {gaugeXml(1, 5, 0, "b"), gaugeXml(1, 6, 1, "A"), gaugeXml(1, 7, 2, "C")};
    for (int i = 0; i < before.size(); ++i) {
        ASSERT_TRUE(QDir().mkpath(path(base + QStringLiteral("slt1_adr%1").arg(5 + i))));
        ASSERT_TRUE(writeFile(path(base + QStringLiteral("slt1_adr%1/gauge.xml").arg(5 + i)), before[i]));
    }
    // Filling comes after the gauge files are written, since their own writes would fail on a full
    // disk.
    ASSERT_TRUE(disk.fillLeaving(0));

    TestProcess updater;
    ASSERT_TRUE(start(updater));
    // The exit status is 0 even when the rewrites fail, so the error has to be read from the log
    // and the output below.
    EXPECT_EQ(updater.wait(30000), 0);
    for (int i = 0; i < before.size(); ++i)
        EXPECT_EQ(read(base + QStringLiteral("slt1_adr%1/gauge.xml").arg(5 + i)), before[i]);
    // The leading "v" is still there, which shows that the file was left alone and not rewritten
    // with the old number.
    EXPECT_EQ(read(QStringLiteral("/root/version.txt")), QByteArray("v1.5\n"));
    const QByteArray log = read(QStringLiteral("/root/updater.log"));
    EXPECT_FALSE(log.contains("Updater complete.")) << log.constData();
    EXPECT_TRUE(log.endsWith("Had error.\n")) << log.constData();
    EXPECT_TRUE(updater.output().contains("No space left on device")) << updater.output().constData();
}

TEST_F(UpdaterProcess, KilledAtAnyMomentEveryGaugeFileIsWholeAndTheNextRunFinishes)
{
    // 99 slots of 4 gauges (each rewrite is synced to disk), named against their addresses so
    // that every index changes.
    constexpr int PerSlot = 4;
    const QString base = QStringLiteral("/root/config/Well/gauges/");
    struct Gauge {
        QString file;
        QByteArray before;
        QByteArray after;
    };
    QList<Gauge> gauges;
    for (int slot = 0; slot < 99; ++slot) {
        for (int address = 1; address <= PerSlot; ++address) {
            const QString folder = base + QStringLiteral("slt%1_adr%2").arg(slot).arg(address);
            QDir().mkpath(path(folder));
            // Names run against addresses: address 1 is g13 and address 4 is g10. Starting at 10
            // keeps two digits in each name, so text order and number order agree.
            const QByteArray name = "g" + QByteArray::number(10 + PerSlot - address);
            Gauge gauge;
            gauge.file = folder + QStringLiteral("/gauge.xml");
            gauge.before = gaugeXml(slot, address, address - 1, name);
            // For four gauges the indexes 0, 1, 2, 3 become 3, 2, 1, 0. PerSlot has to stay even:
            // with five, address 3 would keep index 2 and its two texts would be equal.
            gauge.after = gaugeXml(slot, address, PerSlot - address, name);
            ASSERT_TRUE(writeFile(path(gauge.file), gauge.before));
            gauges << gauge;
        }
    }
    ASSERT_TRUE(writeFile(path(QStringLiteral("/root/version.txt")), "1.5\n"));
    // A gauge may hold its old or its new text, but nothing between: a cut, empty or missing file
    // equals neither. The result is the number of files already renumbered, which the callers
    // after the kills ignore.
    auto checkWhole = [&](const char *when) {
        int changed = 0;
        for (const Gauge &gauge : gauges) {
            const QByteArray now = read(gauge.file);
            EXPECT_TRUE(now == gauge.before || now == gauge.after)
                << when << ": " << gauge.file.toStdString();
            changed += now == gauge.after ? 1 : 0;
        }
        // No temporary file is left beside a gauge file.
        for (const Gauge &gauge : gauges)
            EXPECT_EQ(QDir(QFileInfo(path(gauge.file)).absolutePath()).entryList(QDir::Files).size(), 1)
                << when;
        return changed;
    };
    // The fixed seed repeats the same delays on each run; where the updater stands when the kill
    // comes still depends on the machine.
    QRandomGenerator random(20261217);
    bool finishedEarly = false;
    // Files are not reset between rounds, so each round starts from whatever mix of old and new
    // indexes the last kill left.
    for (int round = 0; round < 8 && !finishedEarly; ++round) {
        TestProcess updater;
        ASSERT_TRUE(start(updater));
        // Kill at a random moment while the renumbering is under way.
        const int delayMs = 20 + int(random.bounded(600));
        poll(nullptr, 0, delayMs);
        updater.signal(SIGKILL);
        const int status = updater.wait(10000);
        // Status 0 means the updater ended by itself before the signal. The version is then new,
        // and further rounds would have no renumbering to interrupt.
        finishedEarly = status == 0;
        checkWhole("after a kill");
        if (!finishedEarly) {
            EXPECT_EQ(read(QStringLiteral("/root/version.txt")), QByteArray("1.5\n"));
        }
    }
    TestProcess last;
    ASSERT_TRUE(start(last));
    EXPECT_EQ(last.wait(120000), 0);
    // All 396 gauges (99 slots of 4) must now hold the new text, not just one of the two allowed
    // ones.
    EXPECT_EQ(checkWhole("after the last run"), gauges.size());
    EXPECT_EQ(read(QStringLiteral("/root/version.txt")), QByteArray("3.27\n"));

    // A second run changes nothing.
    ASSERT_TRUE(writeFile(path(QStringLiteral("/root/version.txt")), "1.5\n"));
    TestProcess again;
    ASSERT_TRUE(start(again));
    EXPECT_EQ(again.wait(120000), 0);
    EXPECT_FALSE(again.output().contains("index is now"));
    EXPECT_EQ(checkWhole("after a second run"), gauges.size());
}

} // namespace
