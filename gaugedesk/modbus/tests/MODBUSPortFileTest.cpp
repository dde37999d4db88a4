// Port settings files as the desktop writes them: what the unit's port process makes of them
// (its own parser), what xmllint says of them, and what the form reads back.
#include "MODBUSPortFile.h"

#include "MODBUSMap.h"
#include "MODBUSMasterSlaveType.h"
#include "modbus/MODBUSProcess.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace
{

// Fills in the fields of the form for a serial port. The expected argument words follow from these
// values: baud index 4 gives "b115200", odd parity "po", address 17 "a17", endian mode 5 "e5" and
// RS232 "M0".
MODBUSPortSettings serialSettings(int type)
{
    MODBUSPortSettings s;
    s.enabled = true;
    s.type = type;
    s.slaveAddress = QStringLiteral("17");
    // Not a number on purpose: the writer turns it into slave id 0, seen as "s0" among the words.
    s.slaveId = QStringLiteral("x");
    s.baudIndex = 4;
    s.parity = MODBUSPortSettings::ParityOdd;
    // Shows up as the last digit of the word "42"; the types with fixed line settings have "40"
    // instead.
    s.rtsMode = 2;
    s.endianMode = 5;
    s.portType = MODBUSPortSettings::RS232;
    return s;
}

} // namespace

// Ports run from -1 for the TCP server over 0 to 4 for the serial ports to 5 for the TCP master.
// The numbers just outside, -2 and 6, give an empty name.
TEST(MODBUSPortFile, FileNames)
{
    EXPECT_EQ(MODBUSPortFile::fileName(-1), QStringLiteral("modbus-port-tcp.xml"));
    EXPECT_EQ(MODBUSPortFile::fileName(0), QStringLiteral("modbus-port-serial0.xml"));
    EXPECT_EQ(MODBUSPortFile::fileName(4), QStringLiteral("modbus-port-serial4.xml"));
    EXPECT_EQ(MODBUSPortFile::fileName(5), QStringLiteral("modbus-port-master-tcp.xml"));
    EXPECT_TRUE(MODBUSPortFile::fileName(6).isEmpty());
    EXPECT_TRUE(MODBUSPortFile::fileName(-2).isEmpty());
}

// Takes each port's settings through writing, saving, xmllint and the unit's parser, so that the
// desktop's writer and the unit's reader cannot drift apart unnoticed.
TEST(MODBUSPortFile, WrittenFilesStartTheUnitsProgramsWithTheirArguments)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The endian mode is left at its default, which appears as 3 in the document and as "e3" among
    // the words.
    MODBUSPortSettings tcp;
    tcp.enabled = true;
    tcp.slaveAddress = QStringLiteral("3");
    tcp.slaveId = QStringLiteral("4");
    MODBUSPortSettings master;
    master.enabled = true;
    // Set only to show that it is left out: the expected document for port 5 has no slave-address
    // element.
    master.slaveAddress = QStringLiteral("9");
    // Differs from the RTU case on port 1 only in being disabled, so the empty word list can have
    // no other cause.
    MODBUSPortSettings off = serialSettings(MODBUSPortSettings::RTU);
    off.enabled = false;

    struct Case {
        int port;
        MODBUSPortSettings settings;
        QStringList words; // empty: nothing starts
        // Compared only for enabled settings.
        int subType;
        // Null where the exact text is not compared and only the resulting words count.
        const char *document;
    } cases[] = {
        {-1,
         tcp,
         {"netresponder", "a3", "s4", "e3"},
         MODBUSProcess::TCPServer,
         "<process>\n    <enabled>1</enabled>\n    <type>TCP</type>\n    <slave-address>3</slave-address>\n"
         "    <slave-id>4</slave-id>\n    <endian-mode>3</endian-mode>\n</process>\n"},
        // Master TCP: only enabled, type and endian mode; the unit needs no port for it.
        {5,
         master,
         {},
         MODBUSProcess::TCPMaster,
         "<process>\n    <enabled>1</enabled>\n    <type>netpoller</type>\n    <endian-mode>3</endian-mode>\n"
         "</process>\n"},
        {1,
         serialSettings(MODBUSPortSettings::RTU),
         {"lineresponder", "mr", "d1", "42", "b115200", "po", "a17", "s0", "e5", "M0"},
         MODBUSProcess::SerialSlaveRTU,
         "<process>\n    <enabled>1</enabled>\n    <type>RTU</type>\n    <port>1</port>\n    "
         "<rs485>2</rs485>\n"
         "    <baud>115200</baud>\n    <parity>o</parity>\n    <slave-address>17</slave-address>\n"
         "    <slave-id>0</slave-id>\n    <endian-mode>5</endian-mode>\n    <port-type>RS232</port-type>\n"
         "</process>\n"},
        {0,
         serialSettings(MODBUSPortSettings::ASCII),
         {"lineresponder", "ma", "d0", "42", "b115200", "po", "a17", "s0", "e5", "M0"},
         MODBUSProcess::SerialSlaveASCII,
         nullptr},
        {2,
         serialSettings(MODBUSPortSettings::ZirUduG6),
         {"sondereader", "d2", "42", "b115200", "po", "a17", "s0", "e5", "x1", "M0"},
         MODBUSProcess::ZirUduPoller,
         nullptr},
        {3,
         serialSettings(MODBUSPortSettings::DGHD5251),
         {"voltsampler", "d3", "42", "b115200", "po", "a17", "s0", "e5", "M0"},
         MODBUSProcess::DGHPoller,
         nullptr},
        // Morningstar and the relay card run at fixed line settings whatever the form holds.
        {4,
         serialSettings(MODBUSPortSettings::MorningstarRD1),
         {"chargewatch", "d4", "40", "b9600", "pn", "a17", "s0", "e5", "M0"},
         MODBUSProcess::MorningstarPoller,
         nullptr},
        {1,
         serialSettings(MODBUSPortSettings::SerialStreamer),
         {"streamrelay", "d1", "42", "b115200", "po", "a17", "s0", "e5", "M0"},
         MODBUSProcess::SerialStreamer,
         nullptr},
        {1,
         serialSettings(MODBUSPortSettings::MasterRTU),
         {"linepoller", "d1", "42", "b115200", "po", "a17", "s0", "e5", "M0"},
         MODBUSProcess::SerialMaster,
         nullptr},
        {1,
         serialSettings(MODBUSPortSettings::WITSLevel0),
         {"witsfeeder", "d1", "42", "b115200", "po", "a17", "s0", "e5", "M0"},
         MODBUSProcess::WITSFeed,
         nullptr},
        {1,
         serialSettings(MODBUSPortSettings::DODGateway),
         {"tarvix", "d1", "42", "b115200", "po", "a17", "s0", "e5", "M0"},
         MODBUSProcess::SensorHub,
         nullptr},
        {1,
         serialSettings(MODBUSPortSettings::RelayCard),
         {"relaydriver", "d1", "40", "pn", "s0", "e5", "M0"},
         MODBUSProcess::VKDRelayDriver,
         nullptr},
        {1, off, {}, MODBUSProcess::NotLaunched, nullptr},
    };
    // Port 1 comes up several times and its file is saved over the earlier one, so a save that
    // appended or left old text behind would fail the comparison of the contents.
    for (const Case &c : cases) {
        const QByteArray document = MODBUSPortFile::write(c.port, c.settings);
        if (c.document) {
            EXPECT_EQ(document, QByteArray(c.document)) << c.port;
        }
        const QString path = dir.filePath(MODBUSPortFile::fileName(c.port));
        QString error;
        // Ends the test on failure because the steps below need the file.
        ASSERT_TRUE(MODBUSPortFile::save(path, c.port, c.settings, &error)) << error.toStdString();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // Saving must put down exactly the bytes that write returns; the parser further down is
        // given those bytes and not the file.
        EXPECT_EQ(file.readAll(), document);

        QProcess lint;
        // With --noout, xmllint prints no document and only reports whether the file is well
        // formed.
        lint.start(QStringLiteral("xmllint"), {QStringLiteral("--noout"), path});
        // Also false when the program could not be started, so the test needs xmllint on the
        // machine that runs it.
        ASSERT_TRUE(lint.waitForFinished(30000));
        EXPECT_EQ(lint.exitCode(), 0) << lint.readAllStandardError().toStdString();

        const MODBUSProcess::PortArguments arguments =
            MODBUSProcess::parsePortFile(QString::fromUtf8(document));
        // Readable and startable are separate answers: the disabled port and the TCP master have
        // readable files, yet neither starts a program.
        EXPECT_TRUE(arguments.readable);
        EXPECT_EQ(arguments.startable(), !c.words.isEmpty()) << document.toStdString();
        if (!c.words.isEmpty()) {
            EXPECT_EQ(arguments.words, c.words) << document.toStdString();
            // The port is compared only where a program starts.
            EXPECT_EQ(arguments.port, c.port);
        }
        if (c.settings.enabled) {
            EXPECT_EQ(arguments.subType, c.subType) << document.toStdString();
        }
    }
}

// Runs through each port with each type, also where the type has no meaning for the port, to show
// which fields survive the file and which fall back to a default.
TEST(MODBUSPortFile, ReadsBackWhatItWrote)
{
    for (int port = -1; port <= 5; ++port) {
        for (int type = 0; type < MODBUSPortSettings::TypeCount; ++type) {
            MODBUSPortSettings written = serialSettings(type);
            // Plain numbers replace the helper's values here, since an id such as "x" would come
            // back as 0.
            written.slaveAddress = QStringLiteral("12");
            written.slaveId = QStringLiteral("200");
            // Starts from the defaults, so a field that the file does not carry keeps its default
            // value.
            MODBUSPortSettings read;
            ASSERT_TRUE(MODBUSPortFile::read(MODBUSPortFile::write(port, written), read));
            EXPECT_EQ(read.enabled, true);
            if (MODBUSPortFile::isSerialPort(port)) {
                // These two types are written with fixed line settings. The form's baud index 4,
                // odd parity and RTS mode 2 therefore come back as 0, none and 0.
                const bool fixed =
                    type == MODBUSPortSettings::MorningstarRD1 || type == MODBUSPortSettings::RelayCard;
                EXPECT_EQ(read.type, type);
                EXPECT_EQ(read.baudIndex, fixed ? 0 : 4);
                EXPECT_EQ(read.parity,
                          fixed ? MODBUSPortSettings::ParityNone : MODBUSPortSettings::ParityOdd);
                EXPECT_EQ(read.rtsMode, fixed ? 0 : 2);
                EXPECT_EQ(read.portType, MODBUSPortSettings::RS232);
            } else {
                // The files for ports -1 and 5 carry the types TCP and netpoller, which are none
                // of the form's serial types, so the reader leaves the default.
                EXPECT_EQ(read.type, MODBUSPortSettings::RTU) << port;
            }
            // The TCP master's file has no slave address, so the field stays empty.
            EXPECT_EQ(read.slaveAddress, port == 5 ? QString() : QStringLiteral("12"));
            EXPECT_EQ(read.endianMode, 5);
        }
    }
}

// Fixes what the reader does with missing, unknown or malformed elements: some values fall back to
// a set value, others leave the field as the caller had it.
TEST(MODBUSPortFile, ReaderRulesOnOddValues)
{
    MODBUSPortSettings initial;
    // Index 2 makes an ignored baud rate visible: 4800 is not in the form's list and leaves 2,
    // while "19200 baud" is read by its number and gives 1.
    initial.baudIndex = 2;
    struct Case {
        const char *document;
        MODBUSPortSettings expected;
    };
    // Builds the expected result from the starting values plus what reading sets even for an empty
    // process element. The case's own change comes last, so it can override both lines, as the
    // disabled cases do.
    auto with = [&](auto change) {
        MODBUSPortSettings s = initial;
        s.portType = MODBUSPortSettings::RS232; // RTS at 0 without a port-type element
        s.enabled = true;                       // the unit runs a file without "enabled"
        change(s);
        return s;
    };
    // Endian modes 9 and x become 0, an unknown or empty parity becomes 1, and RTS mode 7 becomes
    // 3. A nonzero RTS mode implies RS485 unless a port-type element says otherwise. Type names
    // must match in case, and unknown ones are passed over: of "tcp", "Tarvix" and "TCP" only the
    // second counts. For enabled, 2 and " 1 " mean on, "yes" means off.
    const Case cases[] = {
        {"<process/>", with([](MODBUSPortSettings &) {})},
        {"<anything><port>3</port><stop-bits>2</stop-bits><foo>1</foo></anything>",
         with([](MODBUSPortSettings &) {})},
        {"<process><baud>4800</baud></process>", with([](MODBUSPortSettings &) {})},
        {"<process><baud>19200 baud</baud></process>", with([](MODBUSPortSettings &s) { s.baudIndex = 1; })},
        {"<process><endian-mode>9</endian-mode></process>",
         with([](MODBUSPortSettings &s) { s.endianMode = 0; })},
        {"<process><endian-mode>x</endian-mode></process>",
         with([](MODBUSPortSettings &s) { s.endianMode = 0; })},
        {"<process><parity>x</parity></process>", with([](MODBUSPortSettings &s) { s.parity = 1; })},
        {"<process><parity></parity></process>", with([](MODBUSPortSettings &s) { s.parity = 1; })},
        {"<process><parity>odd</parity></process>", with([](MODBUSPortSettings &s) { s.parity = 2; })},
        {"<process><rs485>1</rs485></process>",
         with([](MODBUSPortSettings &s) { s.rtsMode = 1, s.portType = MODBUSPortSettings::RS485; })},
        {"<process><rs485>7</rs485><port-type>rs232</port-type></process>",
         with([](MODBUSPortSettings &s) { s.rtsMode = 3; })},
        {"<process><port-type>rs485/rs422</port-type></process>",
         with([](MODBUSPortSettings &s) { s.portType = MODBUSPortSettings::RS485; })},
        {"<process><type>tcp</type><type>Tarvix</type><type>TCP</type></process>",
         with([](MODBUSPortSettings &s) { s.type = MODBUSPortSettings::DODGateway; })},
        {"<process><type>tarvix</type></process>", with([](MODBUSPortSettings &) {})},
        {"<process><type>netpoller</type><enabled>2</enabled></process>",
         with([](MODBUSPortSettings &s) { s.enabled = true; })},
        {"<process><enabled>yes</enabled><slave-address> 5a </slave-address></process>",
         with([](MODBUSPortSettings &s) { s.enabled = false, s.slaveAddress = QStringLiteral(" 5a "); })},
        {"<process><enabled>0</enabled></process>", with([](MODBUSPortSettings &s) { s.enabled = false; })},
        {"<process><enabled> 1 </enabled></process>", with([](MODBUSPortSettings &) {})},
        // Broken documents keep what was read before the fault (the unit starts none of them).
        {"<process><endian-mode>1</endian-mode><baud>38400</process>",
         with([](MODBUSPortSettings &s) { s.enabled = false, s.endianMode = 1; })},
    };
    for (const Case &c : cases) {
        // A new copy for each case, because reading changes only some of the fields and the rest
        // would carry over.
        MODBUSPortSettings read = initial;
        // True also for the document that breaks off, whose settings come back disabled but with
        // the endian mode read so far.
        EXPECT_TRUE(MODBUSPortFile::read(QByteArray(c.document), read)) << c.document;
        EXPECT_EQ(read, c.expected) << c.document;
    }
    // Without any element to read, the result is false and the settings must stay exactly as they
    // were; even the enabled flag and the port type are not touched.
    MODBUSPortSettings untouched = initial;
    EXPECT_FALSE(MODBUSPortFile::read(QByteArray(), untouched));
    EXPECT_FALSE(MODBUSPortFile::read(QByteArray("plain"), untouched));
    EXPECT_EQ(untouched, initial);
}

TEST(MODBUSPortFile, SaveRefusesUnknownPortsAndUnwritablePaths)
{
    QTemporaryDir dir;
    QString error;
    // The path could be written, so it is the port number 6 alone that makes this fail.
    EXPECT_FALSE(
        MODBUSPortFile::save(dir.filePath(QStringLiteral("x.xml")), 6, MODBUSPortSettings(), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(MODBUSPortFile::save(QString(), 0, MODBUSPortSettings(), &error));
    // The directory in the path does not exist, and saving does not create it.
    EXPECT_FALSE(MODBUSPortFile::save(dir.filePath(QStringLiteral("missing/modbus-port-tcp.xml")), -1,
                                      MODBUSPortSettings(), &error));
    // The refusal for port 6 has to come before the file is opened, or an empty file would be left
    // behind.
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("x.xml"))));
}

// The unit fixture of the MODBUS screens: its slave type's map, the unit's map and the TCP
// server's port file read as the unit reads them.
TEST(MODBUSPortFile, DeskUnitFixtureReadsAsTheUnitReadsIt)
{
    // The macro comes from the build and has to expand to a string literal, since QStringLiteral
    // accepts nothing else.
    const QString config = QStringLiteral(MODBUS_DESK_UNIT) + QStringLiteral("/root/config/");
    MODBUSMasterSlaveType type;
    ASSERT_TRUE(type.load(config + QStringLiteral("slavetypes/bigfloats.xml")));
    EXPECT_EQ(type.name(), QStringLiteral("bigfloats"));
    EXPECT_EQ(type.map().registers().keys(), QList<qint32>({40001, 40003}));

    QFile mapFile(config + QStringLiteral("modbus-map.xml"));
    ASSERT_TRUE(mapFile.open(QIODevice::ReadOnly));
    QXmlStreamReader reader(&mapFile);
    // Moves the reader onto the root element, from which the map is loaded under the name "map".
    reader.readNextStartElement();
    MODBUSMap map;
    ASSERT_TRUE(map.load(reader, QStringLiteral("map")));
    // The same two registers as in the slave type's map above, so both ways of loading must agree.
    EXPECT_EQ(map.registers().keys(), QList<qint32>({40001, 40003}));

    QFile tcp(config + QStringLiteral("modbus-port-tcp.xml"));
    ASSERT_TRUE(tcp.open(QIODevice::ReadOnly));
    const QByteArray text = tcp.readAll();
    const MODBUSProcess::PortArguments arguments = MODBUSProcess::parsePortFile(QString::fromUtf8(text));
    EXPECT_TRUE(arguments.startable());
    EXPECT_EQ(arguments.words.value(0), QStringLiteral("netresponder"));
    MODBUSPortSettings settings;
    ASSERT_TRUE(MODBUSPortFile::read(text, settings));
    // Compares byte for byte, so the fixture has to keep the writer's own element order and
    // indentation; reformatting it by hand would fail here.
    EXPECT_EQ(MODBUSPortFile::write(-1, settings), text);
}

// A port file without "enabled" (the fixture's serial port 1) runs on the unit: read into the
// form and saved unchanged, it still starts the same program with the same line settings.
TEST(MODBUSPortFile, FileWithoutEnabledIsSavedAsTheUnitRunsIt)
{
    QFile serial(QStringLiteral(MODBUS_DESK_UNIT) + QStringLiteral("/root/config/modbus-port-serial0.xml"));
    ASSERT_TRUE(serial.open(QIODevice::ReadOnly));
    const QByteArray original = serial.readAll();
    // Guards the premise: with an enabled element added to the fixture, the rest would no longer
    // test the missing one.
    ASSERT_FALSE(original.contains("<enabled>"));
    const MODBUSProcess::PortArguments before = MODBUSProcess::parsePortFile(QString::fromUtf8(original));
    ASSERT_TRUE(before.startable());

    MODBUSPortSettings settings;
    ASSERT_TRUE(MODBUSPortFile::read(original, settings));
    // A missing element is read as enabled. Were it read as off, saving the form unchanged would
    // stop a port that had been running.
    EXPECT_TRUE(settings.enabled);
    // Port 0 belongs to the file name serial0; the number goes into the document and is compared
    // below.
    const QByteArray saved = MODBUSPortFile::write(0, settings);
    // What was implied before is now written out, so the saved text differs from the original
    // while its effect stays the same.
    EXPECT_TRUE(saved.contains("<enabled>1</enabled>")) << saved.constData();
    const MODBUSProcess::PortArguments after = MODBUSProcess::parsePortFile(QString::fromUtf8(saved));
    EXPECT_TRUE(after.startable()) << saved.constData();
    EXPECT_EQ(after.subType, before.subType);
    EXPECT_EQ(after.port, before.port);
    // The port programs read the parity by its first letter ("even" and "e" alike).
    auto parityByLetter = [](QStringList words) {
        // The list was passed by value, so shortening the words leaves the parsed arguments as
        // they are.
        for (QString &word : words) {
            // Cuts the parity word to its mark and first letter: "peven" and "pe" both become
            // "pe".
            if (word.startsWith(QLatin1Char('p')))
                word.truncate(2);
        }
        return words;
    };
    // Checks one direction only: each word from before must still be there, in whatever position,
    // while the saved file may add words for elements that the original lacked.
    for (const QString &word : parityByLetter(before.words))
        EXPECT_TRUE(parityByLetter(after.words).contains(word)) << word.toStdString() << "\n"
                                                                << saved.constData();
}
