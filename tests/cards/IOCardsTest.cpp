// The VKD analog I/O card and the 4-20 mA input card in an in-process System on a
// manual clock, against the card-rack simulator: calibration blocks in flash, counts to
// currents, scaled values and input mnemonics, day-file records, desktop values and the
// outputs' DAC counts as the simulated card sees them.
#include "CardRackProcess.h"

#include "MessagesLog.h"
#include "StorageManager.h"
#include "System.h"
#include "UnitPaths.h"
#include "cards/Analog420InputCard.h"
#include "cards/CardProcessLink.h"
#include "cards/DriverInterface.h"
#include "cards/VKDIOCard.h"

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

#include <cmath>
#include <cstdlib>
#include <memory>

namespace
{

// Debug lines echoed by the cards under test ("label|text").
QStringList debugLines;

// Only slots 3 and 4 are filled. The test for absent cards uses slots 5 and 6, so a card added
// there later would break it.
const char *const ioCardsRackText = "flash-program-us 1\n"
                                    "flash-erase-ms 1\n"
                                    "slot 3 vkd-io\n"
                                    "  fpga 0x00010203\n"
                                    "slot 4 analog-420-input\n"
                                    "  fpga 0x00010401\n";

// CRC-8, reflected 0x8C, bit by bit (independent of the unit's table).
quint8 crc8(const QByteArray &bytes)
{
    // Starting from 0 means leading zero bytes do not change the result, and a block of zeros has
    // CRC 0. The single byte 0x01 gives 0x5E.
    quint8 crc = 0;
    for (char c : bytes) {
        crc ^= quint8(c);
        // The low bit is tested and the register shifts right, because the polynomial is in its
        // reflected form. A left shift with 0x8C would give a different CRC.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? quint8((crc >> 1) ^ 0x8C) : quint8(crc >> 1);
    }
    return crc;
}

// Turns a simulator reply into bytes. Any reply that does not begin with "ok" gives an empty
// array, so a refused read shows up in the callers as a wrong size or a failed comparison.
QByteArray fromHexReply(const std::string &reply)
{
    // "ok\n<hex>\n"
    if (reply.rfind("ok\n", 0) != 0)
        return QByteArray();
    return QByteArray::fromHex(QByteArray::fromStdString(reply.substr(3)).trimmed());
}

// Each test gets its own simulated rack, System and manual clock, so flash contents, day files and
// mnemonics start afresh. Time moves only when a test moves the clock, and the cards work only
// when a test calls them or runs a slice. The tests then compare what the card reports with what
// the simulator, the day file, the mnemonics and the captured desktop messages show.
class IOCards : public ::testing::Test
{
protected:
    // The rack must be running first, because its root directory goes into the environment before
    // the System is built, and the driver is opened against it at the end. A failed ASSERT here
    // ends SetUp, and the test body is not run.
    void SetUp() override
    {
        ASSERT_TRUE(rack.start()) << rack.errorOutput();
        setenv("SCADA_ROOT", rack.root().c_str(), 1);
        // The old value is kept so that TearDown can put it back. Until then the variable names an
        // empty temporary directory, so no program can be found through it.
        realBinDir = qgetenv("UNIT_BIN_DIR");
        qputenv("UNIT_BIN_DIR", noPrograms.path().toLocal8Bit());
        DebugText::setLocalEcho(true);
        // The list has file scope and outlives the fixture, so lines from an earlier test would
        // satisfy logged() if they were not dropped here.
        debugLines.clear();
        DebugText::setEchoFunction([](const QString &label, const QByteArray &text) {
            debugLines << label + QLatin1Char('|') + QString::fromLatin1(text);
        });
        SystemEnvironment environment;
        environment.startUp = false;
        environment.clock = &clock;
        // Reports every payload as sent in full, so publishing needs no broker and does not fail.
        environment.publish = [](const QString &, const QByteArray &payload) { return int(payload.size()); };
        // The environment carries a pointer to the fixture's clock, not a copy, so a later advance
        // or setNow is seen by the running System.
        system = std::make_unique<System>(environment);
        system->adoptStorageManager(new StorageManager([] { return QStringLiteral("Job"); }, clock));
        driver = system->driverInterface();
        // Waits requested by the driver return at once, which keeps the tests independent of real
        // time.
        driver->setDelayFunction([](int) {});
        ASSERT_TRUE(driver->open());
        // The callback captures this fixture, so it has to be removed before the fixture goes
        // away. TearDown does that first.
        CardProcessLink::setDesktopSender([this](const Message &message) {
            toDesktops.push_back(message);
            return 1;
        });
    }

    void TearDown() override
    {
        CardProcessLink::setDesktopSender(nullptr);
        // The System goes while the rack is still running and the debug echo is still set, so
        // anything the cards do or log as they are destroyed still has its counterpart. Stopping
        // the rack first would take the simulator from under them.
        system.reset();
        DebugText::setEchoFunction(nullptr);
        rack.stop();
        qputenv("UNIT_BIN_DIR", realBinDir);
    }

    // Creates the card and registers it with the System, so that runSlice() reaches it. The test
    // keeps a plain pointer and must not delete it. Cards built on the stack in some tests skip
    // this step and are exercised by direct calls alone.
    template <typename Card> Card *addCard(int slot)
    {
        Card *card = new Card(slot, system.get());
        system->appendCard(card);
        system->enterCardInTable(card);
        return card;
    }

    std::string control(const std::string &command) { return rack.control(command); }

    // One main-loop turn a second later.
    void turn(qint64 milliseconds = 1000)
    {
        // The clock moves before the slice, since a card decides from the current time whether a
        // sample is due. One second is also the shortest interval the tests set, so a default turn
        // is enough for one sample.
        clock.advance(milliseconds);
        system->runSlice();
    }

    // Returns the first line of the simulator's card description that begins with the given text,
    // without its newline, or an empty string. Callers end the text with a space, so that "input 0
    // " cannot match a longer word or number.
    std::string modelLine(int slot, const std::string &start)
    {
        const std::string details = control("card " + std::to_string(slot));
        // The newline in front ties the match to the start of a line. As a result the very first
        // line of the reply cannot be found.
        const size_t at = details.find("\n" + start);
        if (at == std::string::npos)
            return std::string();
        const size_t end = details.find('\n', at + 1);
        // If the last line has no newline, end is npos and the length becomes very large. substr()
        // cuts it to the rest of the text, so that case works too.
        return details.substr(at + 1, end - at - 1);
    }

    int flashPrograms(int slot)
    {
        const std::string line = modelLine(slot, "flash-programs ");
        // 15 is the length of "flash-programs ", so atoi starts at the number. A missing line
        // gives -1, which keeps it apart from a card with zero programs.
        return line.empty() ? -1 : std::atoi(line.c_str() + 15);
    }

    // Reads the calibration sector through the simulator's control channel, not through the card
    // object, so the result does not depend on the code under test. The block is 252 bytes of
    // content and one CRC byte.
    QByteArray vkdBlock() { return fromHexReply(control("flash-read 3 0x100000 253")); }

    bool logged(const QString &text) const
    {
        // Matches part of a line anywhere in what was echoed since debugLines was last cleared.
        // Clear the list before the step being checked, or an older line may match.
        for (const QString &line : debugLines)
            if (line.contains(text))
                return true;
        return false;
    }

    // The records of the slot's input day file, time records left out.
    QList<QByteArray> inputRecords(int slot)
    {
        // The file is read anew on each call and holds everything recorded so far, so tests
        // compare sizes before and after a turn or look for the newest matching record.
        return dayFileRecords(system->storageManager()->filePrefixForInputCard(slot) +
                              QStringLiteral("rawData.gdf"));
    }

    QList<Message> sent(int command) const
    {
        // Returns the matching messages in the order they were sent since toDesktops was last
        // cleared. Tests that expect an exact number clear it before the turn.
        QList<Message> found;
        for (const Message &m : toDesktops)
            if (m.command() == command)
                found << m;
        return found;
    }

    MnemonicManager &mnemonics() { return *system->mnemonicManager(); }

    CardRackProcess rack{ioCardsRackText};
    QTemporaryDir noPrograms;
    QByteArray realBinDir;
    // Noon leaves room on both sides: the tests step back by up to an hour and forward by seconds
    // without leaving the day, so the counted records are not split by a change of date.
    ManualClock clock{QDateTime(QDate(2026, 3, 5), QTime(12, 0, 0), Qt::UTC)};
    // Declared after the clock and the rack, so it would be destroyed before them even without the
    // reset in TearDown.
    std::unique_ptr<System> system;
    DriverInterface *driver = nullptr;
    std::vector<Message> toDesktops;
};

// ---- VKD I/O: the calibration block --------------------------------------------------------

TEST_F(IOCards, VkdWritesADefaultBlockOnlyIntoAnErasedSector)
{
    QByteArray bad = QByteArray(253, '\0');
    qToLittleEndian<quint32>(0x12AB34BE, bad.data());
    // Sets the low byte of the 16-bit size at offset 8. The high byte is already zero, so the size
    // reads 253 and only the CRC is wrong.
    bad[8] = char(253);
    // XOR with a non-zero value guarantees a CRC that differs from the right one, whatever the
    // content.
    bad[252] = char(crc8(bad.left(252)) ^ 0x33); // a valid magic with a bad CRC
    QByteArray foreign(253, char(0x5A));         // neither erased nor ours
    struct Case {
        const char *what;
        QByteArray before; // empty: erased sector
        const char *fault; // flash-read fault during the start-up, or null
        bool written;
        const char *logText;
    } cases[] = {
        {"erased", QByteArray(), nullptr, true, "Writing FLASH configuration (253 bytes)"},
        {"bad CRC", bad, nullptr, false, "VKD IO Flash config CRC is bad!  Stored"},
        {"foreign magic", foreign, nullptr, false, "is not ours"},
        // Reads corrupted the same way twice: neither erased nor ours, so left alone.
        {"corrupted reads", QByteArray(), "on", false, "is not ours"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an erased sector, so the block left by the case before it has no
        // influence and the cases can be reordered.
        ASSERT_EQ(control("flash-erase 3 0x100000").substr(0, 2), "ok");
        if (!c.before.isEmpty()) {
            ASSERT_EQ(control("flash-write 3 0x100000 " + c.before.toHex().toStdString()).substr(0, 2), "ok");
        }
        if (c.fault) {
            ASSERT_EQ(control(std::string("fault 3 flash-read ") + c.fault).substr(0, 2), "ok");
        }
        // The counter is cumulative. Taking it after the sector has been prepared leaves the
        // test's own flash commands out of the comparison.
        const int programsBefore = flashPrograms(3);
        debugLines.clear();
        VKDIOCard card(3, system.get());
        ASSERT_TRUE(card.defaultSettings());
        if (c.fault) {
            // The fault covers just the card's start-up. It is removed before the sector is read
            // back for comparison.
            ASSERT_EQ(control("fault 3 flash-read off").substr(0, 2), "ok");
        }
        EXPECT_TRUE(logged(QString::fromLatin1(c.logText)))
            << debugLines.join(QLatin1Char('\n')).toStdString();
        const QByteArray after = vkdBlock();
        if (!c.written) {
            // An unchanged counter is stronger than equal contents: it also rules out rewriting
            // the same bytes.
            EXPECT_EQ(flashPrograms(3), programsBefore);
            // Erased flash reads as 0xFF. In the corrupted-reads case the sector really is erased,
            // and it must still be so afterwards, although the card could not recognise it.
            EXPECT_EQ(after, c.before.isEmpty() ? QByteArray(253, char(0xFF)) : c.before);
            EXPECT_FALSE(card.flashConfigIsValid());
            // Runs on the working calibration with every line accepted.
            EXPECT_TRUE(card.setInputSettings(2, 0, 100));
            EXPECT_TRUE(card.setOutputValue(1, 12));
            continue;
        }
        // Layout checked here: magic at 0, a 32-bit 1 at 4, the size at 8, line counts at 10 and
        // 11, then four arrays of 15 floats at 12, 72, 132 and 192, and the CRC at 252. The arrays
        // are the input counts at 4 and 20 mA, then the output counts at 4 and 20 mA.
        ASSERT_EQ(after.size(), 253);
        EXPECT_EQ(qFromLittleEndian<quint32>(after.constData()), 0x12AB34BEu);
        EXPECT_EQ(qFromLittleEndian<quint32>(after.constData() + 4), 1u);
        EXPECT_EQ(qFromLittleEndian<quint16>(after.constData() + 8), 253);
        EXPECT_EQ(int(after[10]), 3); // three inputs
        EXPECT_EQ(int(after[11]), 2); // two outputs
        EXPECT_EQ(qFromLittleEndian<float>(after.constData() + 12), 278770.0f);
        // The last entry, at 72 + 56 = 128, shows that the array is filled to its end and not just
        // for the three lines the card has.
        EXPECT_EQ(qFromLittleEndian<float>(after.constData() + 72 + 4 * 14), 1383060.0f);
        EXPECT_EQ(qFromLittleEndian<float>(after.constData() + 132), 10805.0f);
        EXPECT_EQ(qFromLittleEndian<float>(after.constData() + 192 + 4), 54500.0f);
        EXPECT_EQ(quint8(after[252]), crc8(after.left(252)));
        EXPECT_TRUE(card.flashConfigIsValid());
        EXPECT_TRUE(card.inputValid(2));
    }
}

TEST_F(IOCards, VkdValidBlockSetsTheCalibrationAndGatesTheLines)
{
    QByteArray block(253, '\0');
    qToLittleEndian<quint32>(0x12AB34BE, block.data());
    qToLittleEndian<quint32>(1, block.data() + 4);
    qToLittleEndian<quint16>(253, block.data() + 8);
    block[10] = 0; // no inputs
    block[11] = 1; // one output
    for (int i = 0; i < 15; ++i) {
        qToLittleEndian<float>(278770.0f, block.data() + 12 + 4 * i);
        qToLittleEndian<float>(1383060.0f, block.data() + 72 + 4 * i);
        // These output counts differ from the defaults of 10805 and 54500, so the DAC value
        // checked below can come only from this block.
        qToLittleEndian<float>(20000.0f, block.data() + 132 + 4 * i);
        qToLittleEndian<float>(40000.0f, block.data() + 192 + 4 * i);
    }
    block[252] = char(crc8(block.left(252)));
    ASSERT_EQ(control("flash-erase 3 0x100000").substr(0, 2), "ok");
    ASSERT_EQ(control("flash-write 3 0x100000 " + block.toHex().toStdString()).substr(0, 2), "ok");
    const int programsBefore = flashPrograms(3);
    auto *card = addCard<VKDIOCard>(3);
    ASSERT_TRUE(card->defaultSettings());
    // A block that is already valid must be left as it is, without a single flash program.
    EXPECT_EQ(flashPrograms(3), programsBefore);
    ASSERT_TRUE(card->flashConfigIsValid());
    for (int line = 0; line < 3; ++line) {
        float a = 0, b = 0;
        EXPECT_FALSE(card->setInputSettings(line, 0, 1));
        EXPECT_FALSE(card->getInputSettings(line, a, b));
        EXPECT_FALSE(card->inputValid(line));
    }
    EXPECT_FALSE(card->setOutputValue(1, 10));
    ASSERT_TRUE(card->setOutputValue(0, 12));
    // 12 mA halfway between the block's 20000 and 40000 counts.
    EXPECT_EQ(modelLine(3, "output 0 "), "output 0 30000 writes 1");
    EXPECT_EQ(modelLine(3, "output 1 "), "output 1 0 writes 0");

    // The inputs are still sampled, published and recorded.
    ASSERT_EQ(control("set 3 input 0 830915").substr(0, 2), "ok");
    turn();
    // 830915 is the midpoint of 278770 and 1383060, which makes it 12 mA. The value is published
    // even though inputValid() is false for this line.
    EXPECT_NEAR(mnemonics().mnemonicValueAsFloat(QStringLiteral("I1F")), 12.0f, 1e-3);
    EXPECT_EQ(inputRecords(3).size(), 1);
}

// ---- VKD I/O: inputs ------------------------------------------------------------------------

TEST_F(IOCards, VkdInputsTurnCountsIntoCurrentsScaledValuesMnemonicsAndRecords)
{
    ASSERT_EQ(control("flash-erase 3 0x100000").substr(0, 2), "ok");
    auto *card = addCard<VKDIOCard>(3);
    ASSERT_TRUE(card->defaultSettings());
    ASSERT_TRUE(card->setInputSettings(1, 100, 200));
    // The integer mnemonic puts 25 mA at 65535: 12 mA gives 12 / 25 * 65535 = 31457, and values
    // outside are clamped. The word 0xFFFFFF counts as 4194303, its low 22 bits, or about 60.7 mA,
    // hence 65535. Word 1 lies slightly below 0 mA and gives 0. The record instead keeps the low
    // 16 bits of the counts, so 278770 is stored as 16626.
    struct Case {
        int line;
        quint32 word;
        float milliamps;
        float scaled;
        int countI;
        int countIuser;
        quint16 recordCounts;
    } cases[] = {
        {0, 278770, 4.0f, 0.0f, 10486, 0, quint16(278770 & 0xFFFF)},
        {0, 830915, 12.0f, 5000.0f, 31457, 5000, quint16(830915 & 0xFFFF)},
        {0, 1383060, 20.0f, 10000.0f, 52428, 10000, quint16(1383060 & 0xFFFF)},
        {0, 0xFFFFFF, (4194303.0f - 278770.0f) * 16.0f / (1383060.0f - 278770.0f) + 4.0f, 0, 65535, 65535,
         65535},
        {1, 830915, 12.0f, 150.0f, 31457, 150, quint16(830915 & 0xFFFF)}, // v4 + (i-4)(v20-v4)/16
        {2, 1, (1.0f - 278770.0f) * 16.0f / (1383060.0f - 278770.0f) + 4.0f, 0, 0, 0, 1},
    };
    int records = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.word);
        toDesktops.clear();
        ASSERT_EQ(
            control("set 3 input " + std::to_string(c.line) + " " + std::to_string(c.word)).substr(0, 2),
            "ok");
        turn();
        const QString n = QString::number(c.line + 1);
        const float expectedScaled =
            c.line == 1 ? c.scaled : float(10000.0 * (double(c.milliamps) - 4.0) / 16.0);
        EXPECT_NEAR(card->currentInputCurrent(c.line), c.milliamps, 1e-4);
        EXPECT_NEAR(mnemonics().mnemonicValueAsFloat(QStringLiteral("I%1F").arg(n)), c.milliamps, 1e-4);
        EXPECT_NEAR(mnemonics().mnemonicValueAsFloat(QStringLiteral("I%1Fuser").arg(n)), expectedScaled,
                    0.02);
        EXPECT_EQ(mnemonics().mnemonicValueAsInt(QStringLiteral("I%1I").arg(n)), c.countI);
        if (c.line != 2) {
            EXPECT_EQ(mnemonics().mnemonicValueAsInt(QStringLiteral("I%1Iuser").arg(n)),
                      c.line == 1 ? c.countIuser : qBound(0, int(std::trunc(expectedScaled + 0.5)), 65535));
        }
        EXPECT_EQ(mnemonics().mnemonicValueAsString(QStringLiteral("I%1name").arg(n)),
                  QStringLiteral("s3l%1").arg(n));
        EXPECT_EQ(mnemonics().mnemonicValueAsInt(QStringLiteral("I%1bitmask").arg(n)), 0);
        // Every valid line is recorded each sample; the newest record of this line:
        const QList<QByteArray> all = inputRecords(3);
        // The file must have grown in this turn. Otherwise the search below could pick up a record
        // from an earlier case.
        ASSERT_GT(all.size(), records);
        records = all.size();
        QByteArray mine;
        // Records are in file order, so the last match is the newest. Byte 0 is 100, byte 1 the
        // line, bytes 2 and 3 the counts and bytes 4 to 7 the current.
        for (const QByteArray &r : all)
            if (r.size() == 12 && quint8(r[1]) == c.line)
                mine = r;
        ASSERT_EQ(mine.size(), 12);
        EXPECT_EQ(quint8(mine[0]), 100);
        EXPECT_EQ(qFromLittleEndian<quint16>(mine.constData() + 2), c.recordCounts);
        EXPECT_NEAR(qFromLittleEndian<float>(mine.constData() + 4), c.milliamps, 1e-4);
        // The fresh sample went to the desktops.
        const QList<Message> values = sent(0x2330);
        ASSERT_EQ(values.size(), 1);
        EXPECT_STREQ(values[0].formatString(), "cffffff");
        EXPECT_EQ(values[0].parameterAsInt8(0), 3);
        EXPECT_NEAR(values[0].parameterAsFloat(1 + c.line), c.milliamps, 1e-4);
    }

    // A fault bit makes the line invalid: nothing published or recorded for it.
    ASSERT_EQ(control("set 3 input-fault 0 1").substr(0, 2), "ok");
    // These counts would read 12 mA on a working line, so the -1 set next is overwritten if the
    // fault bit is ignored.
    ASSERT_EQ(control("set 3 input 0 830915").substr(0, 2), "ok");
    mnemonics().setMnemonicValue(QStringLiteral("I1F"), -1.0f);
    const int before = inputRecords(3).size();
    turn();
    EXPECT_FALSE(card->inputValid(0));
    EXPECT_EQ(mnemonics().mnemonicValueAsFloat(QStringLiteral("I1F")), -1.0f);
    int line0 = 0;
    const QList<QByteArray> after = inputRecords(3);
    for (int i = before; i < after.size(); ++i)
        line0 += quint8(after[i][1]) == 0 ? 1 : 0;
    EXPECT_EQ(line0, 0);
}

TEST_F(IOCards, VkdSamplesOncePerIntervalAndAtOnceAfterTheClockWentBack)
{
    auto samples = [this] {
        int count = 0;
        for (const QByteArray &r : inputRecords(3))
            count += quint8(r[1]) == 0 ? 1 : 0;
        return count;
    };
    ASSERT_EQ(control("flash-erase 3 0x100000").substr(0, 2), "ok");
    auto *card = addCard<VKDIOCard>(3);
    ASSERT_TRUE(card->defaultSettings());
    card->setSampleRate(10);
    ASSERT_EQ(control("set 3 input 0 830915").substr(0, 2), "ok");
    turn();
    // The first sample comes on the first turn although just one second of the ten has passed,
    // because there is no earlier sample to wait for.
    const int first = samples();
    EXPECT_EQ(first, 1);
    turn(5000);
    EXPECT_EQ(samples(), first);
    // The slice is run directly, since turn() would also move the clock forward. After the step
    // back the last sample lies in the future. Waiting for it would stop sampling for an hour, so
    // the card samples at once and counts the next ten seconds from there.
    clock.setNow(clock.now().addSecs(-3600));
    system->runSlice();
    EXPECT_EQ(samples(), first + 1);
    turn(5000);
    EXPECT_EQ(samples(), first + 1);
    turn(5000);
    EXPECT_EQ(samples(), first + 2);
}

// ---- VKD I/O: outputs ------------------------------------------------------------------------

TEST_F(IOCards, VkdOutputsDriveTheDacFromManualCurrentsAndGaugeValues)
{
    ASSERT_EQ(control("flash-erase 3 0x100000").substr(0, 2), "ok");
    auto *card = addCard<VKDIOCard>(3);
    ASSERT_TRUE(card->defaultSettings());
    // Default settings (manual, 0 mA) write nothing.
    EXPECT_EQ(modelLine(3, "output 0 "), "output 0 0 writes 0");

    // Gauge pressure over 0..10000 with the default calibration (10805..54500 counts).
    ASSERT_TRUE(card->setOutputSettings(0, 1, 0, 0, 10000, 0));
    // The gauge maps linearly to 4 to 20 mA: 5000 gives 12 mA, and 10805 + 43695 / 2 = 32652.5 is
    // written as 32653. Outside the range the reported current is not limited, so 12000 reads 23.2
    // mA and -100 reads 3.84 mA, but the DAC counts stop at 54500 and 10805.
    struct Case {
        float gauge;
        float milliamps;
        const char *dac;
    } cases[] = {{5000, 12.0f, "32653"}, {12000, 23.2f, "54500"}, {-100, 3.84f, "10805"}, {0, 4.0f, "10805"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.gauge);
        toDesktops.clear();
        mnemonics().setMnemonicValue(QStringLiteral("G1P"), c.gauge);
        turn();
        // Compares the line up to the DAC value. The write count after it depends on earlier cases
        // and is left out.
        EXPECT_EQ(modelLine(3, "output 0 ").substr(0, 9 + strlen(c.dac)), std::string("output 0 ") + c.dac);
        float value = 0, milliamps = 0;
        ASSERT_TRUE(card->getOutputValue(0, value, milliamps));
        EXPECT_EQ(value, c.gauge);
        EXPECT_NEAR(milliamps, c.milliamps, 1e-4);
        const QList<Message> reports = sent(0x2343);
        ASSERT_EQ(reports.size(), 2); // both lines, every sample
        EXPECT_STREQ(reports[0].formatString(), "ccff");
        EXPECT_NEAR(reports[0].parameterAsFloat(3), c.milliamps, 1e-4);
    }
    // An unchanged gauge value writes nothing more.
    const std::string steady = modelLine(3, "output 0 ");
    turn();
    // This compares the whole line, including the number of writes, so writing the same value
    // again would fail.
    EXPECT_EQ(modelLine(3, "output 0 "), steady);

    // Manual values are clamped to 4..20 mA; a current written from MODBUS on a manual
    // line gives way to the manual value at the next sample.
    struct Manual {
        float asked;
        const char *dac;
    } manual[] = {{25.0f, "54500"}, {2.0f, "10805"}, {12.0f, "32653"}};
    for (const Manual &m : manual) {
        ASSERT_TRUE(card->setOutputValue(1, m.asked));
        EXPECT_EQ(modelLine(3, "output 1 ").substr(0, 9 + strlen(m.dac)), std::string("output 1 ") + m.dac);
    }
    card->setOutputMA(1, 20.0f);
    EXPECT_EQ(modelLine(3, "output 1 ").substr(0, 14), "output 1 54500");
    turn();
    EXPECT_EQ(modelLine(3, "output 1 ").substr(0, 14), "output 1 32653");

    // Refusals: line, source type, gauge index, empty range.
    EXPECT_FALSE(card->setOutputSettings(2, 0, 0, 0, 1, 0));
    EXPECT_FALSE(card->setOutputSettings(0, 3, 0, 0, 1, 0));
    EXPECT_FALSE(card->setOutputSettings(0, 1, 50, 0, 1, 0));
    EXPECT_FALSE(card->setOutputSettings(0, 1, 0, 5, 5, 0));
    // The accepted limits: source type 2 and gauge index 49 are the highest, and the range may
    // begin below zero.
    EXPECT_TRUE(card->setOutputSettings(0, 2, 49, -5, 5, 0));
    card->setOutputMA(7, 5.0f);
    EXPECT_TRUE(logged(QStringLiteral("setOutputMA bad line 7")));
}

// Loading is more tolerant than the setters: a sample rate of 0 becomes 1, a line number outside
// the card is passed over, and an output range with equal ends is kept, though setOutputSettings()
// refuses it.
TEST_F(IOCards, VkdSettingsRoundTripAndAnEmptyLoadedRangeDrivesFourMilliamps)
{
    ASSERT_EQ(control("flash-erase 3 0x100000").substr(0, 2), "ok");
    const char *xml = "<expansionCard slot=\"3\" type=\"vkd-io\">"
                      "<sample-rate value=\"0\"/>"
                      "<input-counts-4ma line=\"1\" value=\"278771\"/>"
                      "<input-settings line=\"2\" scaled_4ma=\"-12.5\" scaled_20ma=\"1234.5678\"/>"
                      "<input-settings scaled_4ma=\"7\" scaled_20ma=\"8\"/>"
                      "<input-4ma line=\"9\" value=\"1\"/>"
                      "<valid-inputs value=\"3\"/>"
                      "<output-settings line=\"1\" source_type=\"1\" gauge_index=\"0\" min_value=\"50\" "
                      "max_value=\"50\" manual_value=\"0\"/>"
                      "</expansionCard>";
    QXmlStreamReader reader{QByteArray(xml)};
    ASSERT_TRUE(reader.readNextStartElement());
    auto *card = addCard<VKDIOCard>(3);
    ASSERT_TRUE(card->load(reader));
    EXPECT_EQ(card->sampleRate(), 1);
    float a = 0, b = 0;
    ASSERT_TRUE(card->getInputSettings(0, a, b));
    EXPECT_EQ(a, 7.0f); // no line attribute: line 0
    // The loaded empty range drives 4 mA once the gauge moves.
    mnemonics().setMnemonicValue(QStringLiteral("G1P"), 70.0f);
    turn();
    // With both ends at 50 the scaling would divide by zero. The card gives 4 mA instead, which is
    // 10805 counts.
    EXPECT_EQ(modelLine(3, "output 1 ").substr(0, 14), "output 1 10805");

    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QXmlStreamWriter writer(&buffer);
    ASSERT_TRUE(card->save(writer));
    const QByteArray saved = buffer.data();
    EXPECT_TRUE(saved.contains("<input-counts-4ma line=\"1\" value=\"278771\"/>")) << saved.constData();
    // Counts are saved with six significant digits, which is still exact for this value. The
    // scaled limits need more digits, as the next check shows.
    EXPECT_TRUE(saved.contains("<input-counts-20ma line=\"0\" value=\"1.38306e+06\"/>")) << saved.constData();
    EXPECT_TRUE(
        saved.contains("<input-settings line=\"2\" scaled_4ma=\"-12.5\" scaled_20ma=\"1234.567749023438\"/>"))
        << saved.constData();
    EXPECT_TRUE(
        saved.contains("<output-settings line=\"1\" source_type=\"1\" gauge_index=\"0\" min_value=\"50\" "
                       "max_value=\"50\" manual_value=\"0\"/>"))
        << saved.constData();

    VKDIOCard again(3, system.get());
    QXmlStreamReader back(saved);
    ASSERT_TRUE(back.readNextStartElement());
    ASSERT_TRUE(again.load(back));
    ASSERT_TRUE(again.getInputSettings(2, a, b));
    EXPECT_EQ(a, -12.5f);
    // Exact equality is intended: the saved digits must bring back the same float.
    EXPECT_EQ(b, 1234.5678f);

    QXmlStreamReader unknown(
        QByteArray("<expansionCard slot=\"3\" type=\"vkd-io\"><colour value=\"1\"/></expansionCard>"));
    ASSERT_TRUE(unknown.readNextStartElement());
    VKDIOCard refused(3, system.get());
    // An unknown element makes the whole load fail, unlike a line number outside the card.
    EXPECT_FALSE(refused.load(unknown));
}

// ---- 4-20 mA input card -----------------------------------------------------------------

TEST_F(IOCards, Analog420CountsBecomeCalibratedScaledValuesOfThePoweredLines)
{
    const char *xml = "<expansionCard slot=\"4\" type=\"analog-420-input\">"
                      "<sample-rate value=\"5000\"/>"
                      "<enabled line=\"0\" value=\"1\"/><enabled line=\"1\" value=\"7\"/>"
                      "<enabled line=\"4\" value=\"1\"/><enabled line=\"3\" value=\"1\"/>"
                      "<output-4ma line=\"1\" value=\"100\"/><output-20ma line=\"1\" value=\"200\"/>"
                      "<current-offset line=\"3\" value=\"0.5\"/><current-factor line=\"3\" value=\"2\"/>"
                      "</expansionCard>";
    QXmlStreamReader reader{QByteArray(xml)};
    ASSERT_TRUE(reader.readNextStartElement());
    auto *card = addCard<Analog420InputCard>(4);
    ASSERT_TRUE(card->load(reader));
    EXPECT_EQ(card->sampleRate(), 3600);
    // Back to one second, so that each turn below takes a sample.
    card->setSampleRate(1);
    // Start-up switched the loop supplies and ran one whole reconfiguration (1 then 0).
    EXPECT_EQ(modelLine(4, "input 0 "), "input 0 0 powered");
    EXPECT_EQ(modelLine(4, "input 2 "), "input 2 0 off");
    EXPECT_EQ(modelLine(4, "adc-reconfigurations "), "adc-reconfigurations 1");
    EXPECT_EQ(modelLine(4, "adc-reconfigure "), "adc-reconfigure closed");

    struct Case {
        int line;
        quint32 word;
        int counts;
        float milliamps; // after calibration
        float scaled;
        int countI, countIuser;
    } cases[] = {
        {0, 15968, 15968, 20.0006f, 10000.4f, 52430, 10000},
        {0, 40000, 32767, 41.0421f, 23151.3f, 65535, 23151},
        {0, 0x80000010u, 0, 0.0f, -2500.0f, 0, 0},
        {0, 0x00018000u, 32767, 41.0421f, 23151.3f, 65535, 23151}, // beyond 15 bits
        {1, 3194, 3194, 4.00062f, 100.004f, 10487, 100},           // v4 back in: 100 at 4 mA
        {1, 15968, 15968, 20.0006f, 200.004f, 52430, 200},
        {3, 15968, 15968, 39.0012f, 21875.7f, 65535, 21876}, // (i - 0.5) * 2
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.word);
        toDesktops.clear();
        ASSERT_EQ(
            control("set 4 input " + std::to_string(c.line) + " " + std::to_string(c.word)).substr(0, 2),
            "ok");
        turn();
        const QString n = QString::number(c.line + 1);
        EXPECT_NEAR(card->current(c.line), c.milliamps, 1e-3);
        EXPECT_NEAR(mnemonics().mnemonicValueAsFloat(QStringLiteral("I%1F").arg(n)), c.milliamps, 1e-3);
        EXPECT_NEAR(mnemonics().mnemonicValueAsFloat(QStringLiteral("I%1Fuser").arg(n)), c.scaled, 0.1);
        EXPECT_EQ(mnemonics().mnemonicValueAsInt(QStringLiteral("I%1I").arg(n)), c.countI);
        EXPECT_EQ(mnemonics().mnemonicValueAsInt(QStringLiteral("I%1Iuser").arg(n)), c.countIuser);
        const QList<QByteArray> records = inputRecords(4);
        QByteArray mine;
        for (const QByteArray &r : records)
            if (quint8(r[1]) == c.line)
                mine = r;
        ASSERT_EQ(mine.size(), 12);
        EXPECT_EQ(int(qFromLittleEndian<quint16>(mine.constData() + 2)), c.counts);
        const QList<Message> values = sent(0x2300);
        ASSERT_EQ(values.size(), 1);
        // The slot comes first, then four on/off flags, then eight floats of which the first four
        // are the currents. That is why the current of a line is at 5 + line.
        EXPECT_STREQ(values[0].formatString(), "cccccffffffff");
        EXPECT_EQ(values[0].parameterAsInt8(0), 4);
        EXPECT_EQ(values[0].parameterAsInt8(1), 1);
        EXPECT_EQ(values[0].parameterAsInt8(3), 0); // line 2 off
        EXPECT_NEAR(values[0].parameterAsFloat(5 + c.line), c.milliamps, 1e-3);
    }
    // The unpowered line 2: no mnemonics, no records.
    EXPECT_EQ(mnemonics().findMnemonic(QStringLiteral("I3F")), nullptr);
    for (const QByteArray &r : inputRecords(4))
        EXPECT_NE(quint8(r[1]), 2);

    // Save leaves out the neutral calibration and keeps the rest.
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QXmlStreamWriter writer(&buffer);
    ASSERT_TRUE(card->save(writer));
    const QByteArray saved = buffer.data();
    // An offset of 0 and a factor of 1 change nothing and are left out, so a reader has to assume
    // them when the elements are missing.
    EXPECT_FALSE(saved.contains("<current-offset line=\"0\"")) << saved.constData();
    EXPECT_FALSE(saved.contains("<current-factor line=\"0\"")) << saved.constData();
    EXPECT_TRUE(
        saved.contains("<current-offset line=\"3\" value=\"0.5\"/><current-factor line=\"3\" value=\"2\"/>"))
        << saved.constData();
    // Loaded as 7 and saved as 1: the flag is kept as on or off, not as the number given.
    EXPECT_TRUE(saved.contains("<enabled line=\"1\" value=\"1\"/>")) << saved.constData();
    EXPECT_TRUE(saved.contains("<enabled line=\"2\" value=\"0\"/>")) << saved.constData();
}

TEST_F(IOCards, Analog420LinesAreNumberedAfterEarlierCardsAndAClockSetBackSamplesAtOnce)
{
    auto *card = addCard<Analog420InputCard>(4);
    ASSERT_TRUE(card->defaultSettings());
    // One powered line means one record per sample, so the size of the record list can serve as a
    // sample count.
    card->setPower(2, true);
    card->setSampleRate(30);
    ASSERT_EQ(control("set 4 input 2 15968").substr(0, 2), "ok");
    turn();
    const int offset = system->getAnalog420LineOffsetForSlot(4);
    const QString n = QString::number(offset + 3);
    EXPECT_EQ(mnemonics().mnemonicValueAsString(QStringLiteral("I%1name").arg(n)), QStringLiteral("s4l3"));
    EXPECT_EQ(inputRecords(4).size(), 1);
    turn(10000);
    EXPECT_EQ(inputRecords(4).size(), 1);
    clock.setNow(clock.now().addSecs(-600));
    system->runSlice();
    EXPECT_EQ(inputRecords(4).size(), 2);
    // 29 seconds after the sample forced by the step back is still too early. One more second
    // makes exactly 30, which is enough.
    turn(29000);
    EXPECT_EQ(inputRecords(4).size(), 2);
    turn(1000);
    EXPECT_EQ(inputRecords(4).size(), 3);
}

TEST_F(IOCards, AbsentCardsStartWithoutFilesOrRegisterWrites)
{
    for (int slot : {5, 6}) {
        ExpansionCard *card = slot == 5
                                  ? static_cast<ExpansionCard *>(new VKDIOCard(slot, system.get()))
                                  : static_cast<ExpansionCard *>(new Analog420InputCard(slot, system.get()));
        // Cleared for each card, so the message from the first one cannot stand in for the second.
        debugLines.clear();
        EXPECT_TRUE(card->defaultSettings());
        EXPECT_TRUE(logged(QStringLiteral("Card doesn't appear to be present")));
        EXPECT_FALSE(QFile::exists(UnitPaths::machinePath(
            system->storageManager()->filePrefixForInputCard(slot) + QStringLiteral("rawData.gdf"))));
        // These cards were not handed to the System, so the test has to delete them itself.
        delete card;
    }
}

} // namespace

namespace
{

// A VKD card does not shift the numbering of the analog lines, so the first line of each card
// publishes as I1F. The clash is expected in the messages log, with both slots named.
TEST_F(IOCards, AVkdCardAndTheFirstAnalogCardSharingInputNamesAreLogged)
{
    ASSERT_EQ(control("flash-erase 3 0x100000").substr(0, 2), "ok");
    ASSERT_TRUE(addCard<VKDIOCard>(3)->defaultSettings());
    ASSERT_TRUE(addCard<Analog420InputCard>(4)->defaultSettings());
    QFile log(UnitPaths::machinePath(MessagesLog::unitPath()));
    // The file is read while the System is still alive, so the entry must have reached the disk by
    // the time defaultSettings() returns.
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("Input cards in slots 3 and 4 both publish I1F"));
}

} // namespace
