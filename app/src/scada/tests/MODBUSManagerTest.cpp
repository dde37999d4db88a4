// The MODBUS manager: configuration from the port files, client writes to outputs, units
// and the historical-data request, the register feed's value encoding.
#include "ScadaTestSupport.h"

#include "cards/CardClasses.h"
#include "cards/CardProcessLink.h"
#include "modbus/MODBUSManager.h"
#include "modbus/MODBUSProcess.h"

#include "Message.h"
#include "MnemonicManager.h"

#include <QDir>
#include <QFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <gtest/gtest.h>

#include <cstring>

namespace
{

// Tests the manager that SystemFixture creates, together with its cards, mnemonics, options and
// recorded bus traffic. Configuration files go into the fixture's temporary root before
// loadManager runs, since loading is what reads them. Client writes enter through
// handleMODBUSWrite as a register number and a 32-bit word; card outputs and lookups react at
// once, while rescaled registers wait in a queue for runSlice. The feed test needs no system and
// encodes registers it fills in by hand.
void writeConfigFile(const QString &root, const QString &name, const QByteArray &text)
{
    const QString folder = root + QStringLiteral("/root/config");
    QDir().mkpath(folder);
    QFile file(folder + QLatin1Char('/') + name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// The port named in the default section has no file. Processes are made from the port files found
// in the configuration folder, so the listed name has no effect.
bool loadManager(MODBUSManager &manager,
                 const QByteArray &section = "<MODBUSManager><port>ignored.xml</port></MODBUSManager>")
{
    QXmlStreamReader reader(section);
    reader.readNextStartElement();
    return manager.load(reader, QStringLiteral("MODBUSManager"));
}

// Gives the float's bit pattern, not its rounded value: 1.0f becomes 0x3F800000. Copying the bytes
// avoids reading a float through an integer pointer, which the language does not allow.
quint32 bits(float value)
{
    quint32 b;
    std::memcpy(&b, &value, 4);
    return b;
}

template <typename Card> Card *addCard(System &system, Card *card)
{
    card->setEnabled(true);
    system.appendCard(card);
    system.enterCardInTable(card);
    return card;
}

MODBUSRegister *addRegister(MODBUSMap &map, const QString &name, int start, int type, const QString &mnemonic)
{
    auto *reg = new MODBUSRegister;
    reg->name = name;
    reg->regClass = 1;
    reg->start = start;
    // A register of type 1 takes one number and the others made here take two, so a type 3 value
    // starting at 40001 ends at 40002.
    reg->end = start + (type == 1 ? 0 : 1);
    reg->type = type;
    reg->mnemonic = mnemonic;
    map.addRegister(reg);
    return reg;
}

} // namespace

TEST(MODBUSManagerConfig, PortFilesMakePreparedProcessesAndTheMapLoads)
{
    SystemFixture f;
    writeConfigFile(f.root.path(), QStringLiteral("modbus-port-tcp.xml"),
                    "<process><type>TCP</type></process>");
    writeConfigFile(f.root.path(), QStringLiteral("modbus-port-serial1.xml"),
                    "<process><type>linepoller</type><port>1</port></process>");
    writeConfigFile(f.root.path(), QStringLiteral("modbus-port-serial0.xml"),
                    "<process><type>vkd-relay</type><port>0</port></process>");
    writeConfigFile(
        f.root.path(), QStringLiteral("modbus-map.xml"),
        "<map><reg><name>P</name><class>1</class><start>40001</start><end>40002</end><type>3</type>"
        "<mnemonic>G1P</mnemonic></reg></map>");
    MODBUSManager &manager = *f.system->modbusManager();
    EXPECT_FALSE(loadManager(manager, "<Other/>"));
    ASSERT_TRUE(loadManager(manager));
    // The files were written as tcp, serial1, serial0, but the processes come in file name order:
    // serial0, serial1, tcp. The indexes below depend on that.
    ASSERT_EQ(manager.processes().size(), 3);
    int port = 0;
    EXPECT_EQ(manager.getSubType(0, port), MODBUSProcess::VKDRelayDriver);
    EXPECT_EQ(port, 0);
    EXPECT_EQ(manager.getSubType(1, port), MODBUSProcess::SerialMaster);
    EXPECT_EQ(port, 1);
    EXPECT_EQ(manager.getSubType(2, port), MODBUSProcess::TCPServer);
    // The port is handed back through the second argument. A TCP process has none, so the 1 left
    // from the previous call is replaced by -1.
    EXPECT_EQ(port, -1);
    // There are three processes, so index 3 is past the end and gives -2 rather than a subtype.
    EXPECT_EQ(manager.getSubType(3, port), -2);
    EXPECT_TRUE(manager.verifyValidSetup());
    EXPECT_FALSE(manager.processes().first()->active()); // launches wait for start-up
    EXPECT_EQ(manager.map().registers().size(), 1);
    EXPECT_TRUE(manager.isPortEnabled(1));
    // A port counts as enabled when a loaded process uses it; no file names port 3.
    EXPECT_FALSE(manager.isPortEnabled(3));

    QByteArray written;
    {
        QXmlStreamWriter writer(&written);
        manager.save(writer, QStringLiteral("MODBUSManager"));
    }
    // Saving lists the port files that were found, in process order, together with the map's file
    // name. The name given in the loaded section does not come back.
    EXPECT_EQ(written,
              QByteArray("<MODBUSManager><map>modbus-map.xml</map><port>modbus-port-serial0.xml</port>"
                         "<port>modbus-port-serial1.xml</port><port>modbus-port-tcp.xml</port>"
                         "</MODBUSManager>"));

    // Loading again replaces what the first load made.
    ASSERT_TRUE(loadManager(manager));
    // Three and not six: a load clears the earlier processes before it adds its own.
    EXPECT_EQ(manager.processes().size(), 3);
}

TEST(MODBUSManagerConfig, WithoutPortFilesThereIsNoProcessAndNoValidSetup)
{
    SystemFixture f;
    MODBUSManager &manager = *f.system->modbusManager();
    ASSERT_TRUE(loadManager(manager));
    int port = 0;
    EXPECT_EQ(manager.getSubType(0, port), -2);
    // A failed lookup also overwrites the port, here the 0 set above, so a caller cannot mistake
    // an old value for a result.
    EXPECT_EQ(port, -1);
    EXPECT_FALSE(manager.verifyValidSetup());
    Message m;
    ASSERT_TRUE(m.construct(1, ""));
    // With no process to take the message, the result is 0.
    EXPECT_EQ(manager.sendProcessMessage(2, m), 0);
}

TEST(MODBUSManagerWrites, OutputRegistersDriveEveryVKDCard)
{
    SystemFixture f;
    auto *io = addCard(*f.system, new VKDIOCard(2, f.system.get()));
    auto *io2 = addCard(*f.system, new VKDIOCard(5, f.system.get()));
    auto *relay = addCard(*f.system, new VKDRelay_Card(9, f.system.get()));
    CardProcessLink::setPortSender([](int, const Message &) { return 1; });
    MODBUSManager &manager = *f.system->modbusManager();
    // Three encodings lead to the same current. At 46001 the value is in thousandths, so 2000
    // gives 2 mA. From 46051 on, 0 to 65535 spans 4 to 20 mA, as value * 16 / 65535 + 4. From
    // 46101 on, the word is a float and two registers share a line: (46103 - 46101) / 2 = 1 and
    // (46200 - 46101) / 2 = 49.
    struct Case {
        int reg;
        quint32 value;
        int line;
        float milliamps;
    } cases[] = {
        {46001, 2000, 0, 2.0f},       {46051, 65535, 0, 20.0f},
        {46051, 0, 0, 4.0f},          {46100, 32767, 49, 32767.0f * 16.0f / 65535.0f + 4.0f},
        {46101, bits(7.5f), 0, 7.5f}, {46102, bits(8.5f), 0, 8.5f},
        {46103, bits(9.5f), 1, 9.5f}, {46200, bits(1.5f), 49, 1.5f},
    };
    for (const Case &c : cases) {
        manager.handleMODBUSWrite(c.reg, int(c.value));
        // The cards have two outputs: registers of further lines reach no output.
        const float expected = c.line < VKDIOCard::Outputs ? c.milliamps : 0.0f;
        // Both cards must show the same value, as a write goes to each VKD I/O card and not just
        // the first slot.
        EXPECT_EQ(io->outputMA(c.line), expected) << c.reg;
        EXPECT_EQ(io2->outputMA(c.line), expected) << c.reg;
    }
    // This register sets the value that output returns, apart from the current read through
    // outputMA, and 46203 reaches the second output.
    manager.handleMODBUSWrite(46203, int(bits(12.25f)));
    EXPECT_EQ(io->output(1), 12.25f);

    // Any value other than zero should switch the relay on, so 5 is used instead of 1. Register
    // 46302 belongs to relay 1, counted from 0, and relay 0 must stay off.
    manager.handleMODBUSWrite(46302, 5);
    EXPECT_TRUE(relay->relay(1).value);
    EXPECT_FALSE(relay->relay(0).value);
    manager.handleMODBUSWrite(46302, 0);
    EXPECT_FALSE(relay->relay(1).value);
    CardProcessLink::setPortSender(nullptr);
}

TEST(MODBUSManagerWrites, PressureUnitsRescaleLivePressureRegistersFiveASlice)
{
    SystemFixture f;
    MODBUSManager &manager = *f.system->modbusManager();
    MnemonicManager &mnemonics = *f.system->mnemonicManager();
    QList<MODBUSRegister *> registers;
    for (int i = 0; i < 7; ++i) {
        const QString mnemonic = QStringLiteral("G1PH%1").arg(i, 3, 10, QLatin1Char('0'));
        // Each float fills two register numbers, so the starts are two apart: 40001, 40003 and so
        // on up to 40013.
        registers << addRegister(manager.map(), mnemonic, 40001 + 2 * i, 3, mnemonic);
        mnemonics.setMnemonicValue(mnemonic, 100.0f + float(i));
    }
    MODBUSRegister *temperature =
        addRegister(manager.map(), QStringLiteral("t"), 40101, 3, QStringLiteral("G1TH000"));
    mnemonics.setMnemonicValue(QStringLiteral("G1TH000"), 50.0f);
    // Setting a mnemonic reaches the register mapped to it at once; no slice is needed as long as
    // the units stay the same.
    EXPECT_EQ(registers[0]->floatval(), 100.0f);

    manager.handleMODBUSWrite(49971, 1);
    EXPECT_EQ(mnemonics.mnemonicValueAsInt(QStringLiteral("HDPressureUnits")), 1);
    EXPECT_EQ(f.system->option(QStringLiteral("MODBUS.PressureUnits")), QStringLiteral("1"));
    // The seven pressure registers are queued and the temperature register is not, so a change of
    // one unit leaves the other kind of value alone.
    EXPECT_EQ(manager.pendingUpdates().size(), 7);
    manager.runSlice();
    // A slice converts five registers, indexes 0 to 4. Index 4 becomes 104 * 6.895, about 717.08,
    // while index 5 still shows its old 105 until the next slice.
    EXPECT_EQ(registers[4]->floatval(), 104.0f * 6.895f);
    EXPECT_EQ(registers[5]->floatval(), 105.0f); // the next slice's
    manager.runSlice();
    EXPECT_EQ(registers[6]->floatval(), 106.0f * 6.895f);
    EXPECT_EQ(temperature->floatval(), 50.0f);

    manager.handleMODBUSWrite(49972, 0);
    EXPECT_EQ(mnemonics.mnemonicValueAsInt(QStringLiteral("HDTempUnits")), 0);
    manager.runSlice();
    // Unit 0 turns 50 into 122, which is 50 * 1.8 + 32. One register is waiting, so one slice is
    // enough.
    EXPECT_EQ(temperature->floatval(), 122.0f);

    // The units survive a restart through the options; the lookup command is not replayed.
    f.system->setOption(QStringLiteral("MODBUS.HistoricalDataCommand"), QStringLiteral("1"));
    MODBUSManager &again = manager;
    // Earlier traffic is removed so that the check below sees just what loading publishes. The
    // stored command is 1, and replaying it would start a lookup nobody asked for.
    f.published.clear();
    ASSERT_TRUE(loadManager(again));
    EXPECT_EQ(mnemonics.mnemonicValueAsInt(QStringLiteral("HDPressureUnits")), 1);
    EXPECT_TRUE(f.publishedOn(QStringLiteral("StorageManager.to")).isEmpty());
}

TEST(MODBUSManagerWrites, TheLookupGoesToStorageOnlyWithAValidStart)
{
    SystemFixture f;
    MODBUSManager &manager = *f.system->modbusManager();
    // The last six writes give the start as year, month, day, hour, minute and second. 30 February
    // does not exist, so the date fails as a whole although each number is possible by itself.
    const int invalid[][2] = {{49973, 1},  {49974, 2}, {49975, 2024}, {49976, 2},
                              {49977, 30}, {49978, 1}, {49979, 2},    {49980, 3}};
    for (const auto &w : invalid)
        manager.handleMODBUSWrite(w[0], w[1]);
    // The impossible day is stored like any other. Validity is judged when the command register
    // 49981 is written, since the parts arrive one at a time and in any order.
    EXPECT_EQ(f.system->option(QStringLiteral("MODBUS.HistoricalDataStartDay")), QStringLiteral("30"));
    manager.handleMODBUSWrite(49981, 1);
    EXPECT_TRUE(f.publishedOn(QStringLiteral("StorageManager.to")).isEmpty());
    EXPECT_EQ(f.system->mnemonicManager()->mnemonicValueAsInt(QStringLiteral("HDCommand")), 0);

    // Correcting the day is enough, as the other parts are remembered. 2024 is a leap year, so the
    // 29th is valid.
    manager.handleMODBUSWrite(49977, 29);
    manager.handleMODBUSWrite(49981, 1);
    const QList<PublishedRecord> sent = f.publishedOn(QStringLiteral("StorageManager.to"));
    ASSERT_EQ(sent.size(), 1);
    Message request;
    ASSERT_TRUE(request.construct(sent[0].payload));
    EXPECT_EQ(request.command(), 230);
    EXPECT_STREQ(request.formatString(), "SiiSSS");
    EXPECT_STREQ(request.parameterAsString(0), "Default");
    EXPECT_EQ(request.parameterAsInt32(1), 1);
    EXPECT_EQ(request.parameterAsInt32(2), 2);
    // The separate numbers are padded with zeros into fixed-width texts: month 2 becomes 02, and
    // 1, 2, 3 become 01:02:03.
    EXPECT_STREQ(request.parameterAsString(3), "2024-02-29");
    EXPECT_STREQ(request.parameterAsString(4), "01:02:03");

    manager.handleHistoricalDataComplete(1, 2, 1709168523); // 2024-02-29 01:02:03 UTC
    MnemonicManager &m = *f.system->mnemonicManager();
    // The time is split back into its parts in UTC; a local time zone would shift the hour and
    // could shift the day.
    EXPECT_EQ(m.mnemonicValueAsInt(QStringLiteral("HDStartYear")), 2024);
    EXPECT_EQ(m.mnemonicValueAsInt(QStringLiteral("HDStartDay")), 29);
    EXPECT_EQ(m.mnemonicValueAsInt(QStringLiteral("HDStartSecond")), 3);
    // This was 0 after the refused lookup and reads 1 once completion has been reported.
    EXPECT_EQ(m.mnemonicValueAsInt(QStringLiteral("HDCommand")), 1);
    EXPECT_EQ(m.mnemonicValueAsInt(QStringLiteral("HDUnits")), 2);

    DebugLineCollector::lines().clear();
    manager.handleMODBUSWrite(40001, 5);
    EXPECT_TRUE(DebugLineCollector::lines().contains(QStringLiteral("MODBUSManager|TODO TODO TODO")));
}

TEST(MODBUSManagerFeed, RegisterValuesTravelInTheirTypesWidth)
{
    // Numbers travel low byte first. Types 1 and 9 send the low 16 bits, so 0xFFFF8301 becomes 01
    // 83; types 2 and 3 send all four bytes. For text, type 4, the word is the size of the block,
    // whose last byte is zero: 6 with ABCDEFGH sends ABCDE and a zero, and 4 with AB fills up with
    // two zeros. A size of 0 still sends one zero byte.
    struct Case {
        int type;
        quint32 word;
        const char *text;
        int end;
        const char *block;
    } cases[] = {
        {1, 0xFFFF8301, "", 40001, "0183"},
        {2, 0x12345678, "", 40002, "78563412"},
        {3, bits(1.0f), "", 40002, "0000803f"},
        {9, 0x00010203, "", 40001, "0302"},
        {4, 6, "ABCDEFGH", 40003, "414243444500"},
        {4, 4, "AB", 40002, "41420000"},
        {4, 0, "xyz", 40001, "00"},
        {4, 100000, "z", 40001, ""},
    };
    for (const Case &c : cases) {
        MODBUSRegister reg;
        reg.regClass = 1;
        reg.start = 40001;
        reg.end = c.end;
        reg.type = c.type;
        reg.valueWord = c.word;
        reg.stringValue = QString::fromLatin1(c.text);
        Message m;
        ASSERT_TRUE(MODBUSManager::buildRegisterValueMessage(reg, m)) << c.type;
        EXPECT_EQ(m.command(), 10);
        EXPECT_EQ(m.parameterAsInt8(0), 1);
        // 40001 does not fit a signed 16-bit number and reads back as -25535; the cast restores
        // it.
        EXPECT_EQ(quint16(m.parameterAsInt16(1)), 40001);
        // The count includes both ends: 40001 to 40003 is three registers, and 40003 - 40000 gives
        // the same.
        EXPECT_EQ(m.parameterAsInt16(2), c.end - 40000);
        // A text block is capped at 256 bytes, however large the word. For that case the size is
        // checked instead of the content.
        if (c.type == 4 && c.word > 256)
            EXPECT_EQ(m.parameterAsByteArray(3).size(), 256);
        else
            EXPECT_EQ(m.parameterAsByteArray(3).toHex(), QByteArray(c.block)) << c.type << " " << c.text;
    }
    // The end lies before the start, which would make the count 40001 - 40010 + 1 = -8. No message
    // is built, and the caller sees false.
    MODBUSRegister backwards;
    backwards.start = 40010;
    backwards.end = 40001;
    Message m;
    EXPECT_FALSE(MODBUSManager::buildRegisterValueMessage(backwards, m));
}
