// The bottom wireless board in an in-process System on a manual clock, against the
// card-rack simulator: its flash block, the serial clock divisor on register 3, the
// link processes it keeps, and the link processes' reports as mnemonics, "WR" records
// and desktop messages.
#include "CardRackProcess.h"

#include "StorageManager.h"
#include "System.h"
#include "UnitPaths.h"
#include "cards/BottomWirelessBoard.h"
#include "cards/CardProcessLink.h"
#include "cards/DriverInterface.h"
#include "process/ExternalProcess.h"
#include "process/ExternalProcessManager.h"

#include "Clock.h"
#include "DayFileRecords.h"
#include "DebugText.h"
#include "Message.h"
#include "MnemonicManager.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <QtEndian>

#include <cstdlib>
#include <memory>

namespace
{

// Debug lines echoed by the cards under test ("label|text").
QStringList wirelessDebugLines;

// One state of the board's flash block, named by the word that follows cal-block in the rack text,
// with what the board must report after loading enabledXml. That XML asks for modem type 5 and
// divisor 5, so other values show what the flash block or the lower limit of 10 changed.
struct RackCase {
    const char *block;
    int modemType;   // after start-up
    int baudDivisor; // after start-up
    const char *logText;
};

class WirelessFixture : public ::testing::Test
{
protected:
    // Builds the chain from the bottom up: the simulator first, then the environment that leads to
    // its root, then System on the manual clock, and last the driver interface, which opens the
    // simulated rack. It is a separate call and not SetUp() because each test picks its own flash
    // block.
    void start(const std::string &block)
    {
        rack = std::make_unique<CardRackProcess>(
            "flash-program-us 1\nflash-erase-ms 1\nslot 6 bottom-wireless-board\n"
            "  fpga 0x00010101\n  cal-block " +
            block + "\n");
        ASSERT_TRUE(rack->start()) << rack->errorOutput();
        setenv("SCADA_ROOT", rack->root().c_str(), 1);
        realBinDir = qgetenv("UNIT_BIN_DIR");
        // The program folder becomes an empty temporary one, so no real link program is found
        // there. The process manager still keeps the entries with their configurations, and those
        // are what the tests read. TearDown() restores the value saved above.
        qputenv("UNIT_BIN_DIR", noPrograms.path().toLocal8Bit());
        DebugText::setLocalEcho(true);
        // The list is a global that outlives the fixture, so lines of an earlier test must go
        // before logged() searches it.
        wirelessDebugLines.clear();
        DebugText::setEchoFunction([](const QString &label, const QByteArray &text) {
            wirelessDebugLines << label + QLatin1Char('|') + QString::fromLatin1(text);
        });
        SystemEnvironment environment;
        environment.startUp = false;
        environment.clock = &clock;
        // Publishing goes nowhere, but the returned payload size tells the caller that the whole
        // record went out.
        environment.publish = [](const QString &, const QByteArray &payload) { return int(payload.size()); };
        system = std::make_unique<System>(environment);
        system->adoptStorageManager(new StorageManager([] { return QStringLiteral("Job"); }, clock));
        // The driver's delays do nothing here, so the test does not sit through hardware waits.
        system->driverInterface()->setDelayFunction([](int) {});
        ASSERT_TRUE(system->driverInterface()->open());
        // Messages for the desktops are kept in order of sending instead of going out. The lambda
        // holds this, so TearDown() has to take it out again before the fixture dies.
        CardProcessLink::setDesktopSender([this](const Message &message) {
            toDesktops.push_back(message);
            return 1;
        });
    }

    // The sender goes first because it points into this fixture. System is destroyed while the
    // simulator still runs, so that closing the cards and the driver has a rack to talk to, and
    // the echo stays in place until then. rack may be null if start() was not reached.
    void TearDown() override
    {
        CardProcessLink::setDesktopSender(nullptr);
        system.reset();
        DebugText::setEchoFunction(nullptr);
        if (rack)
            rack->stop();
        qputenv("UNIT_BIN_DIR", realBinDir);
    }

    // The board enters both the card list and the slot table before it loads its settings, as
    // loading already reads the flash block and starts processes through the system. The result of
    // load() goes to the member loaded, since the return value is the board; callers assert loaded
    // before using it. The test does not delete the board.
    BottomWirelessBoard *addBoard(const char *xml)
    {
        auto *board = new BottomWirelessBoard(6, system.get());
        system->appendCard(board);
        system->enterCardInTable(board);
        QXmlStreamReader reader{QByteArray(xml)};
        reader.readNextStartElement();
        loaded = board->load(reader);
        return board;
    }

    bool logged(const QString &text) const
    {
        for (const QString &line : wirelessDebugLines)
            if (line.contains(text))
                return true;
        return false;
    }

    // The manager is probed by handle, since the test wants the entries whatever their numbers
    // are. Handles without a process are skipped; only 1 to 19 are looked at, so a test that
    // starts more processes must raise the limit.
    QStringList processLines() const
    {
        QStringList lines;
        for (int handle = 1; handle < 20; ++handle)
            if (ExternalProcess *p = system->processManager()->findProcess(handle))
                lines << p->configuration();
        return lines;
    }

    // The records are read back from the day file that the storage manager assigns to slot 6, so
    // they show what was really written and not what the board holds in memory.
    QList<QByteArray> records()
    {
        return dayFileRecords(system->storageManager()->filePrefixForWirelessCard(6) +
                              QStringLiteral("rawData.gdf"));
    }

    std::unique_ptr<CardRackProcess> rack;
    QTemporaryDir noPrograms;
    QByteArray realBinDir;
    ManualClock clock{QDateTime(QDate(2026, 3, 5), QTime(12, 0, 0), Qt::UTC)};
    std::unique_ptr<System> system;
    std::vector<Message> toDesktops;
    bool loaded = false;
};

class WirelessBoard : public WirelessFixture, public ::testing::WithParamInterface<RackCase>
{
};

// The divisor of 5 lies below the lower limit of 10 on purpose, and the Wi-Fi is off, so that
// loading starts the modem's process alone.
const char *const enabledXml =
    "<expansionCard slot=\"6\" type=\"bottom-wireless-board\">"
    "<modem-enabled value=\"1\"/><modem-type value=\"5\"/><baud-divisor value=\"5\"/>"
    "<wifi-enabled value=\"0\"/><wifi-channel value=\"6\"/></expansionCard>";

TEST_P(WirelessBoard, FlashBlockDecidesModemTypeAndDivisor)
{
    const RackCase &c = GetParam();
    start(c.block);
    BottomWirelessBoard *board = addBoard(enabledXml);
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(logged(QString::fromLatin1(c.logText)))
        << wirelessDebugLines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(board->modemType(), c.modemType);
    EXPECT_EQ(board->baudDivisor(), c.baudDivisor);
    // The divisor reaches register 3 clamped to 10..65535, and the modem process is kept
    // under its configuration.
    EXPECT_NE(rack->control("card 6").find("baud-divisor " + std::to_string(qMax(10, c.baudDivisor)) + "\n"),
              std::string::npos)
        << rack->control("card 6");
    // The whole list is compared, which also proves that the switched-off Wi-Fi has no process.
    // With the valid block the entry is "linkwarden om t2", with the others "linkwarden om t5".
    EXPECT_EQ(processLines(), QStringList{QStringLiteral("linkwarden om t%1").arg(c.modemType)});
    EXPECT_NE(board->modemProcessHandle(), -1);
}

// The valid block overrides the XML: type 2 and divisor 42, and 42 reaches register 3 unchanged.
// The three unusable blocks leave the XML's type 5, and the divisor ends at 10.
INSTANTIATE_TEST_SUITE_P(Blocks, WirelessBoard,
                         ::testing::Values(RackCase{"valid", 2, 42, "VALID! modemType = 2, baudDivisor = 42"},
                                           RackCase{"bad-crc", 5, 10, "bad CRC in configuration data"},
                                           RackCase{"bad-magic", 5, 10, "no valid configuration found"},
                                           RackCase{"erased", 5, 10, "no valid configuration found"}));

class WirelessReports : public WirelessFixture
{
};

TEST_F(WirelessReports, ReportsBecomeMnemonicsRecordsAndDesktopMessages)
{
    start("valid");
    BottomWirelessBoard *board = addBoard(enabledXml);
    ASSERT_TRUE(loaded);
    // Loading may already have sent messages. They are dropped so that the list of commands
    // compared further down starts with the first report.
    toDesktops.clear();
    // Builds a message as a link process would send it: the format string has one letter for each
    // value, and the board checks that string before it reads the values.
    auto message = [](int command, const char *format, auto... values) {
        Message m;
        m.construct(command, format, values...);
        return m;
    };
    EXPECT_TRUE(board->handleProcessMessage(
        message(102, "cSSS", 1, "356938035643809", "8944500102198304826", "10.1.2.3")));
    MnemonicManager &mn = *system->mnemonicManager();
    EXPECT_EQ(mn.mnemonicValueAsString(QStringLiteral("SmdmIMEI")), QStringLiteral("356938035643809"));
    EXPECT_EQ(mn.mnemonicValueAsString(QStringLiteral("SmdmICCID")), QStringLiteral("8944500102198304826"));
    EXPECT_EQ(mn.mnemonicValueAsInt(QStringLiteral("SmdmIPint")), 0x0302010A);
    clock.advance(5000);
    system->runSlice();
    EXPECT_TRUE(
        board->handleProcessMessage(message(103, "ccsiii", -80, 2, qint16(0x1A2B), 0x01020304, 1000, 2000)));
    EXPECT_EQ(mn.mnemonicValueAsInt(QStringLiteral("SmdmRSSI")), -80);
    EXPECT_EQ(mn.mnemonicValueAsInt(QStringLiteral("SmdmTAC")), 0x1A2B);
    EXPECT_EQ(mn.mnemonicValueAsInt(QStringLiteral("SmdmRXcount")), 2000);
    const QList<QByteArray> written = records();
    ASSERT_EQ(written.size(), 1);
    // The record is type 20 (0x14), the signal -80 as one signed byte (0xB0), status 2, then
    // 0x1A2B and 0x01020304 with their low bytes first. The two counters are not stored in it.
    EXPECT_EQ(written[0], QByteArray::fromHex("14b0022b1a04030201"));

    // Formats other than the link process's are logged and dropped.
    struct Bad {
        // Each entry has a command the board knows with a format it does not accept; the first,
        // for example, carries five 32-bit values where a 16-bit one and three 32-bit ones belong.
        int command;
        Message m;
    } bad[] = {{103, message(103, "cciiii", -70, 1, 5, 6, 7, 8)},
               {102, message(102, "SSS", "a", "b", "c")},
               {121, message(121, "cSS", 1, "x", "y")},
               {122, message(122, "ci", 1, 2)},
               {110, message(110, "S", "text")}};
    for (const Bad &b : bad) {
        // The result says whether the command belongs to the board, not whether its content was
        // used. A known command with a bad format therefore gives true, while 130 below, which the
        // board does not know, gives false.
        EXPECT_TRUE(board->handleProcessMessage(b.m)) << b.command;
    }
    EXPECT_EQ(records().size(), 1);
    // The rejected report carried -70, so a value still at -80 shows that it was dropped before
    // anything was stored.
    EXPECT_EQ(mn.mnemonicValueAsInt(QStringLiteral("SmdmRSSI")), -80);
    EXPECT_FALSE(board->handleProcessMessage(message(130, "")));

    EXPECT_TRUE(board->handleProcessMessage(
        message(121, "ccSSS", 1, 6, "unit-ap", "00:11:22:33:44:55", "192.168.4.1")));
    ASSERT_FALSE(toDesktops.empty());
    // The Wi-Fi is off: its information goes out cleared.
    EXPECT_EQ(toDesktops.back().command(), 0x2A81);
    EXPECT_EQ(QByteArray(toDesktops.back().parameterAsString(2)), QByteArray());

    QList<int> commands;
    for (const Message &m : toDesktops)
        commands << m.command();
    // One message for each accepted report, 102, 103 and 121 in that order. The rejected ones in
    // between must not have sent any.
    EXPECT_EQ(commands, (QList<int>{0x2A01, 0x2A02, 0x2A81}));
    // The manual clock has not moved since the status report, so the time inside the message can
    // be compared exactly.
    EXPECT_EQ(toDesktops[1].parameterAsInt32(6), system->currentTime());

    // Switching the modem off stops its process and clears the reports.
    ASSERT_TRUE(board->modemEnable(false));
    EXPECT_EQ(board->modemProcessHandle(), -1);
    EXPECT_TRUE(processLines().isEmpty());
    board->sendModemStatus();
    // The last report had a signal of -80; -1 here shows that the stop cleared it instead of
    // repeating stale values.
    EXPECT_EQ(toDesktops.back().parameterAsInt8(0), -1);
    EXPECT_EQ(toDesktops.back().parameterAsInt32(4), 0);
    // Wi-Fi on channel 11 starts its process with that channel.
    ASSERT_TRUE(board->wifiEnable(true, 11));
    EXPECT_EQ(processLines(), QStringList{QStringLiteral("linkwarden ow c11")});
    ASSERT_TRUE(board->wifiEnable(true, 6));
    // The list holds one entry again: a channel change replaces the Wi-Fi process and does not add
    // a second one beside channel 11.
    EXPECT_EQ(processLines(), QStringList{QStringLiteral("linkwarden ow c6")});

    EXPECT_EQ(BottomWirelessBoard::toIPint(QStringLiteral("192.168.1.200")), qint32(0xC801A8C0));
    EXPECT_EQ(BottomWirelessBoard::toIPint(QStringLiteral("1.2.3")), 0);
    EXPECT_EQ(BottomWirelessBoard::toIPint(QString()), 0);

    // Settings round trip.
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QXmlStreamWriter writer(&buffer);
    ASSERT_TRUE(board->save(writer));
    // Modem type 2 and divisor 42 are the flash block's values and not the XML's 5 and 5. The
    // modem's identity fields are empty because switching it off cleared the reports, and the
    // Wi-Fi shows its last setting, on with channel 6.
    EXPECT_EQ(
        buffer.data(),
        QByteArray("<expansionCard slot=\"6\" type=\"bottom-wireless-board\"><modem-enabled value=\"0\"/>"
                   "<modem-type value=\"2\"/><baud-divisor value=\"42\"/><sim-activated value=\"0\"/>"
                   "<modem-imei value=\"\"/><modem-simid value=\"\"/><wifi-enabled value=\"1\"/>"
                   "<wifi-channel value=\"6\"/></expansionCard>"));
}

} // namespace
