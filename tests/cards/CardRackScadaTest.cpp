// scada's card layer in process against the card-rack simulator: detection of the card
// types, register round trips, flash read, program and erase with their guards, and the
// firmware update from a bit file with progress on the display card.
#include "CardRackProcess.h"

#include "System.h"
#include "cards/BitFileParser.h"
#include "cards/CardClasses.h"
#include "cards/DisplayCard.h"
#include "cards/DriverInterface.h"

#include "Message.h"
#include "PubSubInterface.h"
#include "PubSubMessage.h"
#include "UnitTestSupport.h"

#include <gtest/gtest.h>

#include <climits>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace
{

// Slots 0, 2, 6 and 7 are not listed and so stay empty. The tests below depend on these values:
// slot 4 starts at version 0x00010401, so a bit file for 0x00010402 is newer and one for
// 0x00010401 is not.
const char *const rackText = "flash-program-us 1\n"
                             "flash-erase-ms 1\n"
                             "die-temperature 41.5\n"
                             "ambient-temperature 24.0\n"
                             "slot 1 gauge-driver\n"
                             "  fpga 0x00000A05\n"
                             "  stream-rate 0\n"
                             "slot 3 vkd-io\n"
                             "  fpga 0x00010203\n"
                             "slot 4 analog-420-input\n"
                             "  fpga 0x00010401\n"
                             "slot 5 display\n"
                             "  fpga 0x00000301\n";

struct Published {
    QString token;
    Message message;
};

// The simulator in a fresh root, and an in-process System whose driver interface opens
// the simulator's devices. Published records are caught instead of going to a bus.
class CardRack : public ::testing::Test
{
protected:
    // The order matters: the simulator must run before its root can go into SCADA_ROOT, and both
    // environment variables are set before the System is built. The driver opens last, when the
    // simulator's devices exist.
    void SetUp() override
    {
        ASSERT_TRUE(rack.start()) << rack.errorOutput();
        setenv("SCADA_ROOT", rack.root().c_str(), 1);
        // No display process here: the screens go out on "panelkeeper.to".
        realBinDir = qgetenv("UNIT_BIN_DIR");
        // An empty temporary directory stands in for the program directory, so no program can be
        // found there. The old value is kept for TearDown.
        qputenv("UNIT_BIN_DIR", noPrograms.path().toLocal8Bit());
        SystemEnvironment environment;
        environment.startUp = false;
        // The callback decodes the payload at once and keeps it in order of arrival. It returns
        // the payload size as the count sent. It captures the fixture, so the System must not
        // outlive "published".
        environment.publish = [this](const QString &token, const QByteArray &payload) {
            Published record;
            record.token = token;
            record.message.construct(payload);
            published.append(record);
            return int(payload.size());
        };
        system = std::make_unique<System>(environment);
        driver = system->driverInterface();
        // Waits in the driver become no-ops, which keeps the flash and update tests short.
        driver->setDelayFunction([](int) {});
        ASSERT_TRUE(driver->open());
    }

    void TearDown() override
    {
        // The System goes first: its driver has the simulator's devices open, and its publish
        // callback appends to "published", which is declared after "system" and would otherwise be
        // destroyed before it.
        system.reset();
        rack.stop();
        qputenv("UNIT_BIN_DIR", realBinDir);
    }

    // Extra arguments go between the slot and the System pointer: addCard<DisplayCard>(5, type)
    // builds DisplayCard(5, type, system). The card is both appended and entered in the table, as
    // the driver test further down does by hand. Tests use the returned pointer but do not delete
    // it.
    template <typename Card, typename... Args> Card *addCard(int slot, Args... args)
    {
        Card *card = new Card(slot, args..., system.get());
        system->appendCard(card);
        system->enterCardInTable(card);
        return card;
    }

    std::string control(const std::string &command) { return rack.control(command); }

    // Writes a bit file under "/root/firmware"; the machine path.
    QString writeBitFile(const QString &name, const QByteArray &bitstream)
    {
        const QString folder = QString::fromStdString(rack.path("/root/firmware"));
        // mkpath also succeeds when the folder is already there, so a test can write several
        // files.
        QDir().mkpath(folder);
        QFile file(folder + QLatin1Char('/') + name);
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // These header strings are the same for each file, so in these tests the card type and
        // version differ by file name alone: "04200b01_00010402" is type 0x04200B01, version
        // 0x00010402.
        file.write(BitFileParser::build("card_top.ncd;UserID=0xFFFFFFFF", "6slx9tqg144", "2024/03/11",
                                        "10:42:07", bitstream));
        // The QFile destructor closes and flushes the file on return, so the caller can read the
        // path straight away.
        return file.fileName();
    }

    // Keeps the order of publication, which the update test compares screen by screen.
    QList<Published> displayMessages() const
    {
        QList<Published> out;
        for (const Published &record : published)
            if (record.token == DriverInterface::displayProcessToken())
                out.append(record);
        return out;
    }

    CardRackProcess rack{rackText};
    QTemporaryDir noPrograms;
    QByteArray realBinDir;
    std::unique_ptr<System> system;
    DriverInterface *driver = nullptr;
    QList<Published> published;
};

TEST_F(CardRack, CardTypesAreDetectedPerTheRackFile)
{
    // Indexed by slot; the zeros are the slots that the rack text leaves out.
    const quint32 expected[8] = {0, 0x00000B01, 0, 0xDFFF0002, 0x04200B01, 0xD0D00B01, 0, 0};
    for (int slot = 0; slot < 8; ++slot)
        EXPECT_EQ(driver->cardType(slot), expected[slot]) << "slot " << slot;
    // A slot number far outside the rack reads as type 0, the same as an empty slot.
    EXPECT_EQ(driver->cardType(21), 0u);
    EXPECT_EQ(driver->readRegisterSimple(4, 0x7FFE), 0x00010401u);
    EXPECT_EQ(driver->readRegisterSimple(2, 0x7FFF), 0u); // empty slot
    float die = 0, ambient = 0;
    EXPECT_TRUE(driver->readSystemTemperatures(die, ambient));
    EXPECT_FLOAT_EQ(die, 41.5f);
    EXPECT_FLOAT_EQ(ambient, 24.0f);
    EXPECT_TRUE(driver->toggleWatchdog());
}

TEST_F(CardRack, RegisterWritesReadBackAndOutOfRangeSlotsAreRefused)
{
    const quint32 values[3] = {2600, 7, 0xDEADBEEF};
    // A write returns five more than its data bytes, here 5 + 3 * 4 = 17, while the read below
    // returns the 12 data bytes alone.
    EXPECT_EQ(driver->writeRegister(1, 0x203, 3, values), 5 + 12);
    quint32 back[3] = {};
    EXPECT_EQ(driver->readRegister(1, 0x203, 3, back), 12);
    EXPECT_EQ(back[0], 2600u);
    EXPECT_EQ(back[2], 0xDEADBEEFu);
    // Slot 8 is one past the last and -1 is one before the first.
    EXPECT_EQ(driver->writeRegister(8, 0x203, 1, values), -1);
    EXPECT_EQ(driver->readRegister(-1, 0x203, 1, back), -1);
    // The array holds three words, so the call has to refuse on the count before it reads any
    // data.
    EXPECT_EQ(driver->writeRegister(1, 0x203, DriverInterface::MaxWriteWords + 1, values), -1);
}

TEST_F(CardRack, FlashProgramsWithinPagesErasesSectorsAndGuardsItsArguments)
{
    auto *card = addCard<Analog420InputCard>(4);
    QByteArray page(256, '\0');
    // 7 is odd, so the 256 bytes are all different (1, 8, 15 and so on) and a shifted or repeated
    // byte shows in the comparison.
    for (int i = 0; i < page.size(); ++i)
        page[i] = char(i * 7 + 1);
    const quint8 *bytes = reinterpret_cast<const quint8 *>(page.constData());
    // Success is reported differently by each call: erase gives 1, write gives 0 and read gives
    // the byte count. A refusal is -1 from all three.
    ASSERT_EQ(card->eraseFlashSector(0x30000), 1);
    ASSERT_EQ(card->writeFlash(0x30000, 256, bytes), 0);
    ASSERT_EQ(card->writeFlash(0x30100, 3, bytes), 0); // odd tail through the byte register
    QByteArray back(259, '\0');
    ASSERT_EQ(card->readFlash(0x30000, 259, reinterpret_cast<quint8 *>(back.data())), 259);
    EXPECT_EQ(back.left(256), page);
    EXPECT_EQ(back.mid(256), page.left(3));

    // 0x3FFFF is at the far end of the sector that starts at 0x30000. The start reading 0xFF
    // afterwards shows that the address need not be the sector's first.
    ASSERT_EQ(card->eraseFlashSector(0x3FFFF), 1);
    ASSERT_EQ(card->readFlash(0x30000, 16, reinterpret_cast<quint8 *>(back.data())), 16);
    EXPECT_EQ(back.left(16), QByteArray(16, char(0xFF)));

    // Guards refuse before any register is touched: no program reaches the chip.
    const std::string before = control("card 4");
    // The cases cover a negative address or count, 257 bytes where a page holds 256, and ends past
    // the limit. INT_MAX + 1 and INT_MAX - 100 + 200 overflow an int, so a check on the plain sum
    // could wrap negative and let them through. An address of 0x200000 is refused even with
    // nothing to write.
    const struct {
        int address;
        int count;
    } badWrites[] = {{-1, 4},      {0, 257},     {0x1FFFFE, 2}, {0, -1}, {INT_MAX, 1}, {INT_MAX - 100, 200},
                     {INT_MIN, 4}, {0x200000, 0}};
    for (const auto &bad : badWrites)
        EXPECT_EQ(card->writeFlash(bad.address, bad.count, bytes), -1) << bad.address << " " << bad.count;
    EXPECT_EQ(card->eraseFlashSector(0x200000), -1);
    EXPECT_EQ(card->eraseFlashSector(-1), -1);
    // The simulator's whole report on the card is compared, including its count of flash programs.
    EXPECT_EQ(control("card 4"), before);

    // One byte more than the longest read of 1024, so the refused request for 1025 would still fit
    // the buffer.
    QByteArray big(1025, '\0');
    quint8 *out = reinterpret_cast<quint8 *>(big.data());
    EXPECT_EQ(card->readFlash(0, 1025, out), -1);
    // The boundary is on address plus count: a sum of 0x1FFFFF is accepted, and 0x200000 on the
    // next line is refused.
    EXPECT_EQ(card->readFlash(0x1FFFFF - 1024, 1024, out), 1024);
    EXPECT_EQ(card->readFlash(0x1FFFFF - 1023, 1024, out), -1);
    const std::string beforeReads = control("card 4");
    // The last pair adds up to 0x80000000, just one more than an int can hold.
    const int badReads[][2] = {{INT_MAX, 1}, {INT_MAX - 500, 1000}, {INT_MIN, 4}, {0x7FFFFC00, 1024}};
    for (const auto &bad : badReads) {
        EXPECT_EQ(card->readFlash(bad[0], bad[1], out), -1) << bad[0] << " " << bad[1];
        EXPECT_EQ(card->readFlashVerified(bad[0], bad[1], out, 2), -1) << bad[0] << " " << bad[1];
    }
    EXPECT_EQ(control("card 4"), beforeReads);
}

TEST_F(CardRack, VerifiedReadSurvivesOneCorruptedRead)
{
    auto *card = addCard<Analog420InputCard>(4);
    // Puts the block into the simulated flash directly, without going through the card class under
    // test.
    ASSERT_EQ(control("flash-write 4 0xF0000 12AB34BA0102030405060708").substr(0, 2), "ok");
    // Arms a fault for one flash read, so the verified read has to notice the bad data and still
    // deliver the block.
    ASSERT_EQ(control("fault 4 flash-read 1").substr(0, 2), "ok");
    quint8 block[12] = {};
    ASSERT_EQ(card->readFlashVerified(0xF0000, 12, block, 3), 12);
    const quint8 expected[12] = {0x12, 0xAB, 0x34, 0xBA, 1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(block), 12),
              QByteArray(reinterpret_cast<const char *>(expected), 12));
}

TEST_F(CardRack, FirmwareUpdateProgramsTheFlashReconfiguresAndReportsProgress)
{
    addCard<DisplayCard>(5, quint32(0xD0D00B01));
    addCard<Analog420InputCard>(4);
    // This lies just above the image area and must survive the update; it is read back near the
    // end.
    ASSERT_EQ(control("flash-write 4 0xF0000 A1A2A3A4").substr(0, 2), "ok"); // calibration
    // With the 38 leading bytes the image is 3038 bytes, eleven pages of 256 and a rest of 222, so
    // a partly filled page is covered too.
    QByteArray bitstream(3000, '\0');
    for (int i = 0; i < bitstream.size(); ++i)
        bitstream[i] = char((i * 31) ^ 0x5A);
    const QString path = writeBitFile(QStringLiteral("04200b01_00010402_release.bit"), bitstream);
    // An older file of the same card is never looked at.
    writeBitFile(QStringLiteral("04200b01_00010400.bit"), QByteArray(100, 'x'));

    QProcess file;
    // The system's own "file" utility judges the header, independently of BitFileParser, which
    // built it.
    file.start(QStringLiteral("file"), {QStringLiteral("-b"), path});
    ASSERT_TRUE(file.waitForFinished(10000));
    EXPECT_TRUE(file.readAllStandardOutput().contains("Xilinx BIT data"));

    // The update is complete when this returns, so the checks below need no waiting.
    driver->checkForFirmwareUpdates();

    EXPECT_EQ(driver->readRegisterSimple(4, 0x7FFE), 0x00010402u);
    const std::string details = control("card 4");
    EXPECT_NE(details.find("reconfigurations 1\n"), std::string::npos) << details;
    // The image: 38 bytes 0xFF, then the bitstream; the marker names the new version.
    EXPECT_EQ(control("flash-read 4 0x80024 4"),
              "ok\nffff" + QByteArray(bitstream.left(2)).toHex().toStdString() + "\n");
    // Both words are little-endian: 3412bbaa is 0xAABB1234 and 02040100 is version 0x00010402.
    EXPECT_EQ(control("flash-read 4 0xEFFF0 8"), "ok\n3412bbaa02040100\n");
    EXPECT_EQ(control("flash-read 4 0xF0000 4"), "ok\na1a2a3a4\n");

    QStringList texts;
    QList<int> commands;
    for (const Published &record : displayMessages()) {
        // Each command number is recorded, but text is taken from two of them: parameter 2 of
        // command 104 and parameter 0 of command 102.
        commands.append(record.message.command());
        if (record.message.command() == 104)
            texts.append(QString::fromLatin1(record.message.parameterAsString(2)));
        if (record.message.command() == 102)
            texts.append(QString::fromLatin1(record.message.parameterAsString(0)));
    }
    EXPECT_EQ(texts, QStringList({"STATIC_MESSAGE", "DO NOT TURN OFF", "Updating slot 4", "Card ANALOG420",
                                  "v00010401 -> v00010402", "Writing image...", "STATIC_MESSAGE",
                                  "DO NOT TURN OFF", "Updating slot 4", "Card ANALOG420",
                                  "v00010401 -> v00010402", "Verifying image...", "STARTUP"}));
    // Commands 103 and 105 add nothing to the text list, so they are counted: twice each, matching
    // the writing and the verifying sequence.
    EXPECT_EQ(commands.count(103), 2);
    EXPECT_EQ(commands.count(105), 2);
}

// The display process is started and answering before the firmware check, so the
// progress screens of an update reach it. A stand-in answers as "panelkeeper" on the bus
// and logs every screen command it receives.
TEST(CardRackDisplayProcess, ProgressScreensOfAnUpdateReachTheDisplayProcess)
{
    TestUnit unit;
    ASSERT_TRUE(unit.start());
    CardRackProcess rack{rackText};
    ASSERT_TRUE(rack.start()) << rack.errorOutput();
    setenv("SCADA_ROOT", rack.root().c_str(), 1);
    // Must be set before the System is built, so that its bus interface can find this unit's
    // socket.
    setenv("TOPICSVC_SOCKET", unit.socketPath().toLocal8Bit().constData(), 1);
    QTemporaryDir install;
    ASSERT_TRUE(install.isValid());
    const QByteArray realBin = unitBinDir().toLocal8Bit();
    // The directory holds nothing but this link, so "panelkeeper" starts the test child. Its debug
    // lines still come under "testchild", the name watched below.
    ASSERT_EQ(symlink((realBin + "/testchild").constData(),
                      QFile::encodeName(install.filePath(QStringLiteral("panelkeeper"))).constData()),
              0);
    qputenv("UNIT_BIN_DIR", install.path().toLocal8Bit());

    {
        // Built first: scada's own interface is the process's bus instance.
        SystemEnvironment environment;
        environment.startUp = false;
        System system(environment);
        ASSERT_EQ(PubSubInterface::instance(), system.pubSubInterface());
        struct Queue {
            // A static function can be passed as a plain callback; the System travels as the
            // context pointer given to initialize.
            static void record(void *context, PubSubMessage *record)
            {
                static_cast<System *>(context)->handlePubSubMessage(record);
            }
        };
        ASSERT_TRUE(system.pubSubInterface()->initialize(QStringLiteral("scada"), &Queue::record, &system,
                                                         131072, 65536, 0));
        ASSERT_TRUE(system.pubSubInterface()->start());
        TestBusClient watcher;
        // The watcher joins and subscribes before the update begins, so no screen command is
        // missed.
        ASSERT_TRUE(watcher.join(QStringLiteral("displaywatch")));
        ASSERT_TRUE(watcher.watchDebug(QStringLiteral("testchild")));
        DriverInterface *driver = system.driverInterface();
        driver->setDelayFunction([](int) {});
        ASSERT_TRUE(driver->open());
        // The casts give both new cards one pointer type, which the braced list needs.
        for (ExpansionCard *card :
             {static_cast<ExpansionCard *>(new DisplayCard(5, quint32(0xD0D00B01), &system)),
              static_cast<ExpansionCard *>(new Analog420InputCard(4, &system))}) {
            system.appendCard(card);
            system.enterCardInTable(card);
        }
        const QString folder = QString::fromStdString(rack.path("/root/firmware"));
        QDir().mkpath(folder);
        QFile file(folder + QStringLiteral("/04200b01_00010402_release.bit"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(BitFileParser::build("card_top.ncd;UserID=0xFFFFFFFF", "6slx9tqg144", "2024/03/11",
                                        "10:42:07", QByteArray(600, 'b')));
        // The file object is still in scope during the check, so it is closed here to get its data
        // onto disk first.
        file.close();

        driver->checkForFirmwareUpdates();
        EXPECT_EQ(driver->readRegisterSimple(4, 0x7FFE), 0x00010402u);
        // "Writing image..." and "Verifying image..." each come as a 104 screen.
        EXPECT_TRUE(watcher.waitForDebugLine(QStringLiteral("testchild"), "UNKNOWN COMMAND 104", 10000));
        EXPECT_TRUE(watcher.waitForDebugLine(QStringLiteral("testchild"), "UNKNOWN COMMAND 104", 10000));
        // Stops the bus while the System still exists, since the callback uses its address.
        system.pubSubInterface()->stop();
    }
    qputenv("UNIT_BIN_DIR", realBin);
    rack.stop();
}

// Slot 4 gets a file of the version it already runs. Slot 3 gets a newer one, 0x00010299 against
// 0x00010203, so its flash stays untouched because of the card type and not the version.
TEST_F(CardRack, NoUpdateWhenTheFileIsNotNewerAndVKDIOIsSkipped)
{
    addCard<Analog420InputCard>(4);
    addCard<VKDIOCard>(3);
    writeBitFile(QStringLiteral("04200b01_00010401.bit"), QByteArray(64, 'a'));
    writeBitFile(QStringLiteral("dfff0002_00010299.bit"), QByteArray(64, 'b'));
    driver->checkForFirmwareUpdates();
    EXPECT_NE(control("card 4").find("flash-programs 0\n"), std::string::npos);
    EXPECT_NE(control("card 3").find("flash-programs 0\n"), std::string::npos);
    EXPECT_EQ(driver->readRegisterSimple(4, 0x7FFE), 0x00010401u);
    // Without an update no progress screen is sent either.
    EXPECT_TRUE(displayMessages().isEmpty());
}

TEST_F(CardRack, ABitFileLargerThanTheImageAreaIsNotProgrammed)
{
    addCard<Analog420InputCard>(4);
    // The image starts at 0x80000, and 7 * 65536 bytes reach exactly 0xF0000, where calibration
    // data lies. The 38 leading bytes would push the end beyond that.
    writeBitFile(QStringLiteral("04200b01_00010402.bit"), QByteArray(7 * 65536, 'z'));
    driver->checkForFirmwareUpdates();
    // The refusal comes before the first program, so the card keeps its running version.
    EXPECT_NE(control("card 4").find("flash-programs 0\n"), std::string::npos);
    EXPECT_EQ(driver->readRegisterSimple(4, 0x7FFE), 0x00010401u);
}

} // namespace
