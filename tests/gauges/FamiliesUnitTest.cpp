// A unit with the further gauge families on its lines, end to end: topicsvcd, the card-rack
// simulator playing families.rack, scada loading the families-unit fixture with the
// iokeeper and netbridge it starts. Zenith gauge 1 on the transition-mode card in slot 1
// reads the played requests and replies on its transition device; its frames become
// mnemonics and day files, its faults error records, and desktop commands start its
// custom sequences and create Zenith gauges from coefficient files. The gauge simulator
// card in slot 4 hears slot 2's HXR polls and answers those of its simulated gauge 33. The
// serial MODBUS master of port 0 (slot 8) reads a generic gauge from a libmodbus RTU server
// on a socat pty: two big-endian floats in holding registers 0-3.
#include "GaugeUnitSupport.h"
#include "LinkTestSupport.h"

#include "CliHarness.h"
#include "LinkCommandTable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace
{

using namespace gaugeunit;

// CRC-16/MODBUS, bit by bit.
quint16 crc16Modbus(const QByteArray &bytes)
{
    quint16 crc = 0xFFFF;
    for (char c : bytes) {
        crc ^= quint8(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
    }
    return crc;
}

// The simulator card's answer read back from its bit words: 12 characters of 11 bits (start
// 0, eight data bits least significant first, a ninth bit, stop 1).
struct SimAnswer {
    bool framed = false;
    QByteArray bytes;
    QList<int> ninthBits;
};

SimAnswer decodeSimAnswer(const QList<quint32> &words)
{
    SimAnswer answer;
    if (words.size() != 132)
        return answer;
    answer.framed = true;
    for (int c = 0; c < 12; ++c) {
        const auto bit = [&](int k) { return words[c * 11 + k] != 0 ? 1 : 0; };
        answer.framed = answer.framed && bit(0) == 0 && bit(10) == 1;
        int value = 0;
        for (int k = 0; k < 8; ++k)
            value |= bit(1 + k) << k;
        answer.bytes.append(char(value));
        answer.ninthBits << bit(9);
    }
    return answer;
}

// "key v1 v2 ..." of a "card N" listing.
QStringList cardField(const std::string &card, const char *key)
{
    for (const QString &line : QString::fromStdString(card).split(QLatin1Char('\n'))) {
        QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (!words.isEmpty() && words.first() == QLatin1String(key)) {
            words.removeFirst();
            return words;
        }
    }
    return {};
}

// How often the card heard commands for an address ("heard-addresses 33:5 34:4").
int heardFor(const std::string &card, int address)
{
    for (const QString &entry : cardField(card, "heard-addresses")) {
        const QStringList parts = entry.split(QLatin1Char(':'));
        if (parts.size() == 2 && parts[0].toInt() == address)
            return parts[1].toInt();
    }
    return 0;
}

// The registers of a float, high word first.
std::pair<quint16, quint16> bigEndianRegisters(float value)
{
    quint32 bits;
    std::memcpy(&bits, &value, 4);
    return {quint16(bits >> 16), quint16(bits & 0xFFFF)};
}

constexpr float DevicePressure = 3012.75f;
constexpr float DeviceTemperature = 91.125f;

class FamiliesUnit : public GaugeUnitTest
{
protected:
    void startFamilies() { startUnit("families.rack", FAMILIES_FIXTURE); }
    // The device behind serial port 0: slave 1 at 19200 bit/s, even parity, its registers
    // changed through a control pipe.
    void beforeScada() override
    {
        ASSERT_TRUE(device.start(unit.root(), QStringLiteral("ttySP0"), QStringLiteral("device0")));
        deviceControl = unit.root() + QStringLiteral("/run/device0.ctl");
        ASSERT_EQ(::mkfifo(deviceControl.toLocal8Bit().constData(), 0600), 0) << std::strerror(errno);
        QStringList arguments{device.peerPath(),
                              QStringLiteral("--slave"),
                              QStringLiteral("1"),
                              QStringLiteral("--baud"),
                              QStringLiteral("19200"),
                              QStringLiteral("--parity"),
                              QStringLiteral("E"),
                              QStringLiteral("--registers"),
                              QStringLiteral("8"),
                              QStringLiteral("--control"),
                              deviceControl};
        const auto p = bigEndianRegisters(DevicePressure);
        const auto t = bigEndianRegisters(DeviceTemperature);
        const quint16 registers[] = {p.first, p.second, t.first, t.second};
        for (int i = 0; i < 4; ++i)
            arguments << QStringLiteral("--set") << QStringLiteral("%1=%2").arg(i).arg(registers[i]);
        ASSERT_TRUE(deviceServer.start(QStringLiteral(RTU_SERVER_PATH), arguments, {}, -1,
                                       TestProcess::Capture::OutputOnly));
        ASSERT_TRUE(deviceServer.waitForLine("ready", 10000));
    }
    // New readings in the device's registers (one write: the server takes them together).
    bool setDeviceReadings(float pressure, float temperature)
    {
        const auto p = bigEndianRegisters(pressure);
        const auto t = bigEndianRegisters(temperature);
        const QByteArray lines = QStringLiteral("set 0 %1\nset 1 %2\nset 2 %3\nset 3 %4\n")
                                     .arg(p.first)
                                     .arg(p.second)
                                     .arg(t.first)
                                     .arg(t.second)
                                     .toLatin1();
        const int fd = ::open(deviceControl.toLocal8Bit().constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return false;
        const bool written = ::write(fd, lines.constData(), size_t(lines.size())) == lines.size();
        ::close(fd);
        return written;
    }
    // A desktop connection once the unit answers on its link port.
    bool connectLink(RawLink &link, int timeoutMs)
    {
        return link.connectWhenReady(unit.linkPort(), timeoutMs, [this] { bus.poll(100000); });
    }
    int occurrences(const QString &path, const QByteArray &text) const
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? int(file.readAll().count(text)) : 0;
    }
    // Waits until the file grows past its present size.
    bool waitForGrowth(const QString &path, int timeoutMs)
    {
        const qint64 before = QFileInfo(path).size();
        const long long deadline = testNowMs() + timeoutMs;
        while (testNowMs() < deadline) {
            if (QFileInfo(path).size() > before)
                return true;
            bus.poll(200000);
        }
        return false;
    }
    // The next message of a command whose text parameter (index 2) is the text.
    bool waitForText(RawLink &link, int command, const QByteArray &text, int timeoutMs)
    {
        const long long deadline = testNowMs() + timeoutMs;
        Message message;
        while (testNowMs() < deadline) {
            if (link.receive(command, &message, int(qMax(1LL, deadline - testNowMs()))) &&
                QByteArray(message.parameterAsString(2)) == text)
                return true;
        }
        return false;
    }

    SocatPair device;
    TestProcess deviceServer;
    QString deviceControl;
};

TEST_F(FamiliesUnit, ZenithGaugeRepliesBecomeFramesRecordsAndErrors)
{
    startFamilies();
    const QString folder = dayFolder(QStringLiteral("gauges"), QStringLiteral("slt1_adr1"));
    // The first frames: the replies after the two the decoder ignores once powered.
    ASSERT_TRUE(waitForValue("G1P", 1500.25f, 0.001f, 90000)) << control("card 1");
    ASSERT_TRUE(waitForValue("G1T", 75.5f, 0.001f, 20000));
    ASSERT_TRUE(waitForValue("G1PH000", 1500.25f, 0.001f, 20000));
    EXPECT_GE(occurrences(folder + QStringLiteral("errData.gdf"), "No response from gauge"), 2);
    // The simulator's value reaches the mnemonic and the minute history.
    ASSERT_EQ(control("gauge 1 1 pressure 1555.5").substr(0, 2), "ok");
    ASSERT_TRUE(waitForValue("G1P", 1555.5f, 0.001f, 20000)) << control("card 1");
    // Raw and calc day files grow and read back independently.
    const QString raw = folder + QStringLiteral("rawData.gdf");
    const QString calc = folder + QStringLiteral("calcData.gdf");
    ASSERT_TRUE(waitForGrowth(raw, 30000));
    ASSERT_TRUE(waitForGrowth(calc, 30000));
    const QList<FileRecord> rawRecords = readBack(raw);
    ASSERT_FALSE(rawRecords.isEmpty());
    ASSERT_EQ(rawRecords.last().id, 195);
    ASSERT_EQ(rawRecords.last().bytes.size(), 32);
    EXPECT_FLOAT_EQ(qFromLittleEndian<float>(rawRecords.last().bytes.constData()), 1555.5f);
    EXPECT_FLOAT_EQ(qFromLittleEndian<float>(rawRecords.last().bytes.constData() + 4), 75.5f);
    EXPECT_EQ(quint8(rawRecords.last().bytes.at(31)), 0);
    const QList<FileRecord> calcRecords = readBack(calc);
    ASSERT_FALSE(calcRecords.isEmpty());
    ASSERT_EQ(calcRecords.last().id, 5);
    ASSERT_EQ(calcRecords.last().bytes.size(), 9);
    EXPECT_FLOAT_EQ(qFromLittleEndian<float>(calcRecords.last().bytes.constData()), 1555.5f);

    // A reply with its CRC bytes exchanged: error 400, and the capture of that exchange
    // holds the CRC event (201).
    const QString err = folder + QStringLiteral("errData.gdf");
    ASSERT_EQ(control("gauge 1 1 fault swapped-crc 1").substr(0, 2), "ok");
    ASSERT_TRUE(waitForFileText(err, "BadCRC: got ", 30000)) << control("card 1");
    bus.records().clear();
    ASSERT_TRUE(waitForValue("G1P", 1555.5f, 0.001f, 20000));
    int badCaptures = 0;
    const auto captures = readCaptures(1, &badCaptures, 1);
    ASSERT_EQ(captures.size(), 1);
    EXPECT_EQ(badCaptures, 0);
    EXPECT_TRUE(captures.first().second.contains("\nevent 201 ")) << captures.first().second.constData();

    // A silent gauge: "No response from gauge"; frames again once it speaks.
    const int silentBefore = occurrences(err, "No response from gauge");
    ASSERT_EQ(control("gauge 1 1 fault silence 1").substr(0, 2), "ok");
    const long long deadline = testNowMs() + 30000;
    while (occurrences(err, "No response from gauge") <= silentBefore && testNowMs() < deadline)
        bus.poll(200000);
    EXPECT_GT(occurrences(err, "No response from gauge"), silentBefore) << control("card 1");
    ASSERT_EQ(control("gauge 1 1 pressure 1500.25").substr(0, 2), "ok");
    bus.records().clear();
    ASSERT_TRUE(waitForValue("G1P", 1500.25f, 0.001f, 30000)) << control("card 1");
}

TEST_F(FamiliesUnit, DesktopCommandsReachTheZenithFamily)
{
    startFamilies();
    ASSERT_TRUE(waitForValue("G1P", 1500.25f, 0.001f, 90000)) << control("card 1");
    // (a desktop that says nothing for 30 s is dropped: connect once the gauge answers)
    RawLink link;
    ASSERT_TRUE(connectLink(link, 60000)) << "the unit did not answer on its link port";

    // A custom command with the report flag: its status and log lines.
    Message reply;
    ASSERT_TRUE(link.request(&reply, 10000, 0x2126, "csS", 1, 1, "CMD:3R NUM:12"));
    EXPECT_EQ(reply.parameterAsInt8(2), 1);
    EXPECT_TRUE(waitForText(link, 0x2887, "Sending 150A command: Unknown(3)(3) num 12", 30000));
    EXPECT_TRUE(waitForText(link, 0x2123, "Waiting for response: Unknown(3) (num=12)|Waiting", 30000));
    // A text that is not a command is refused.
    ASSERT_TRUE(link.request(&reply, 10000, 0x2126, "csS", 1, 1, "RUN:3"));
    EXPECT_EQ(reply.parameterAsInt8(2), 0);

    // A Zenith coefficient file for a free address creates a Zenith gauge named by its model.
    const QByteArray coe("Zenith\r\nZ150A\r\n2\r\n1\r\n1\r\n0\r\n0\r\n");
    ASSERT_TRUE(link.request(&reply, 20000, 0x2113, "csSB", 1, 2, "Zenith_second.coe", coe));
    EXPECT_EQ(reply.parameterAsInt8(2), 1);
    const QString settings = unit.root() + QStringLiteral("/root/config/Default/gauges/slt1_adr2/gauge.xml");
    EXPECT_TRUE(waitForFileText(settings, "<name>Zenith_Z150A</name>", 10000));
    EXPECT_TRUE(waitForFileText(settings, "<gauge-type>zenith</gauge-type>", 1000));
    ASSERT_TRUE(link.request(&reply, 10000, 0x2100, "c", 1));
    int count = 0;
    const qint32 *addresses = reply.parameterAsInt32Array(1, &count);
    QList<int> listed;
    for (int i = 0; i < count; ++i)
        listed << addresses[i];
    // The fixture's gauge and the new one; the unit adds no default gauge to a known card and job.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (QList<int>{1, 2})) << QString::number(count).toStdString();
    // Bytes no reader accepts create nothing.
    ASSERT_TRUE(link.request(&reply, 10000, 0x2113, "csSB", 1, 3, "junk.coe", QByteArray("zenith\nM\n")));
    EXPECT_EQ(reply.parameterCount(), 0);
    EXPECT_FALSE(
        QFile::exists(unit.root() + QStringLiteral("/root/config/Default/gauges/slt1_adr3/gauge.xml")));
}

TEST_F(FamiliesUnit, SimulatorCardAnswersThePollsOfItsGaugeThatItHears)
{
    startFamilies();
    ASSERT_TRUE(bus.watchDebug(QStringLiteral("iokeeper")));
    // The card hears slot 2's polls of 33, 34 and 35 and answers as gauge 33 only.
    auto answers = [](const std::string &card) { return cardField(card, "answers").value(0).toInt(); };
    std::string card;
    long long deadline = testNowMs() + 120000;
    while (testNowMs() < deadline && answers(card = control("card 4")) < 3)
        bus.poll(200000);
    ASSERT_GE(answers(card), 3) << card;
    EXPECT_GT(heardFor(card, 34), 0) << card;

    // From here each poll of 33 it hears gets one answer, those of 34 none. The listings
    // are taken just after an answer, when no poll of 33 waits for one (the line polls
    // 33, 34 and 35 in turn).
    auto afterNextAnswer = [&](int seen) {
        std::string listing;
        const long long until = testNowMs() + 30000;
        while (testNowMs() < until && answers(listing = control("card 4")) <= seen)
            bus.poll(20000);
        return listing;
    };
    card = afterNextAnswer(answers(card));
    const int unanswered = heardFor(card, 33) - answers(card);
    const int heard33 = heardFor(card, 33);
    const int heard34 = heardFor(card, 34);
    for (int i = 0; i < 3; ++i)
        card = afterNextAnswer(answers(card));
    EXPECT_GE(heardFor(card, 33), heard33 + 3) << card;
    EXPECT_EQ(heardFor(card, 33) - answers(card), unanswered) << card;
    EXPECT_GT(heardFor(card, 34), heard34) << card;

    // The answer, read by our own decoder: 01 AA, the address with its ninth bit, the raw
    // temperature and pressure, the low CRC byte. The values are the description's 1000 psi
    // and 80 C moved by the board's ambient 24.0 C (1 C and 0.1 psi per C above 25).
    QList<quint32> words;
    for (const QString &word : cardField(card, "last-answer"))
        words << word.toUInt();
    const SimAnswer answer = decodeSimAnswer(words);
    ASSERT_TRUE(answer.framed) << card;
    EXPECT_EQ(quint8(answer.bytes[0]), 0x01);
    EXPECT_EQ(quint8(answer.bytes[1]), 0xAA);
    EXPECT_EQ(quint8(answer.bytes[2]), 33);
    EXPECT_EQ(answer.ninthBits, (QList<int>{0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    const quint32 rawTemperature = qFromLittleEndian<quint32>(answer.bytes.constData() + 3);
    const quint32 rawPressure = qFromLittleEndian<quint32>(answer.bytes.constData() + 7);
    const QByteArray covered = QByteArray("\x21\x03\x08", 3) + answer.bytes.mid(3, 8);
    EXPECT_EQ(quint8(answer.bytes[11]), quint8(crc16Modbus(covered) & 0xFF));
    const double celsius = (double(rawTemperature) / 1000.0 - 32.0) / 1.8;
    EXPECT_NEAR(celsius, 80.0 + (24.0 - 25.0), 0.01);
    EXPECT_NEAR(double(rawPressure) / 1000.0, 1000.0 + 0.1 * (24.0 - 25.0), 0.06);

    // The card takes its line's blocks all along: iokeeper never stalls on them.
    for (int round = 0; round < 5; ++round)
        bus.poll(50000);
    for (const ReceivedRecord &record : bus.records())
        EXPECT_FALSE(record.token == QStringLiteral("DTT_iokeeper") && record.payload.contains("overrun"))
            << record.payload.constData();
}

// The generic gauge behind slave 1 (gauge index 0: address 1) of the serial master in slot 8.
TEST_F(FamiliesUnit, GenericGaugeFollowsItsDeviceAndReportsItsSilence)
{
    startFamilies();
    RawLink link;
    ASSERT_TRUE(connectLink(link, 60000)) << "the unit did not answer on its link port";
    constexpr int Slot = 8;
    constexpr int Address = 1;
    // Asks for the gauge's last frame once a second (which also keeps the desktop connection
    // alive) and looks at everything that arrives until the check is met.
    QList<Message> seen;
    auto waitFor = [&](const std::function<bool(const Message &)> &check, int timeoutMs) {
        const long long deadline = testNowMs() + timeoutMs;
        long long nextAsk = 0;
        while (testNowMs() < deadline) {
            if (testNowMs() >= nextAsk) {
                link.send(0x2143, "cs", Slot, qint16(Address));
                nextAsk = testNowMs() + 1000;
            }
            Message message;
            if (!link.receiveAny(&message, 200))
                continue;
            if (quint8(message.parameterAsInt8(0)) == Slot && quint16(message.parameterAsInt16(1)) == Address)
                seen << message;
            if (check(message))
                return true;
        }
        return false;
    };
    auto frameOf = [&](float pressure, float temperature) {
        return [=](const Message &m) {
            return m.command() == MESSAGE_GAUGE_FRAME && QByteArray(m.formatString()) == "csiffii" &&
                   quint8(m.parameterAsInt8(0)) == Slot && quint16(m.parameterAsInt16(1)) == Address &&
                   m.parameterAsFloat(3) == pressure && m.parameterAsFloat(4) == temperature;
        };
    };
    ASSERT_TRUE(waitFor(frameOf(DevicePressure, DeviceTemperature), 90000));

    // Calibration requests name the slave by its address or by a gauge address ("cs", the
    // slave in the low byte): never answered. Other shapes and cards: the empty reply.
    struct CalibrationRow {
        const char *what;
        Message request;
        bool emptyReply;
    };
    auto m = [](int command, const char *format, auto... values) {
        Message message;
        message.construct(command, format, values...);
        return message;
    };
    const CalibrationRow calibrationRows[] = {
        {"read, slave address", m(0x2410, "cc", Slot, Address), false},
        {"read, gauge address", m(0x2410, "cs", Slot, qint16(0x0100 | Address)), false},
        {"write, slave address", m(0x2411, "ccSS", Slot, Address, "a.cal", "b.cal"), false},
        {"write, gauge address", m(0x2411, "csSS", Slot, qint16(Address), "a.cal", "b.cal"), false},
        {"read, no master in the slot", m(0x2410, "cs", 2, qint16(Address)), true},
        {"read, wrong shape", m(0x2410, "ci", Slot, Address), true},
        {"write, one text", m(0x2411, "csS", Slot, qint16(Address), "a.cal"), true},
    };
    for (const CalibrationRow &row : calibrationRows) {
        ASSERT_TRUE(row.request.isValid()) << row.what;
        ASSERT_TRUE(link.sendRaw(QByteArray(row.request.buffer(), row.request.length()))) << row.what;
        ASSERT_TRUE(link.send(MESSAGE_GET_SYSTEM_TIME, ""));
        bool answered = false;
        for (;;) {
            Message message;
            ASSERT_TRUE(link.receiveAny(&message, 10000)) << row.what;
            if (message.command() == MESSAGE_GET_SYSTEM_TIME)
                break;
            if (message.command() == row.request.command()) {
                answered = true;
                EXPECT_STREQ(message.formatString(), "") << row.what;
            }
        }
        EXPECT_EQ(answered, row.emptyReply) << row.what;
    }

    // gaugedesk-cli's live values: every gauge of the line cards reads, so the run ends cleanly
    // with their CSV; the MODBUS gauge's frames print as lines of their own.
    {
        CliWorkspace space;
        const CliResult r =
            space.run({QStringLiteral("-liveonly"), QStringLiteral("-cto"), QStringLiteral("20"),
                       QStringLiteral("-P"), QString::number(unit.linkPort()), QStringLiteral("-D"),
                       QStringLiteral("data"), QStringLiteral("127.0.0.1")},
                      QStringLiteral("UTC"), 120000);
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.status, 0) << r.out.constData() << r.err.constData();
        EXPECT_NE(
            r.out.indexOf("DATETIME,ZN1_PRESS,ZN1_TEMP,HXR33_PRESS,HXR33_TEMP,HXR34_PRESS,HXR34_TEMP\n"), -1)
            << r.out.constData();
        EXPECT_NE(r.err.indexOf("\"MODBUS-1-1\" p:3012.750000 t:91.125000"), -1) << r.err.constData();
    }

    // The gauge follows the device.
    ASSERT_TRUE(setDeviceReadings(1999.5f, 66.75f));
    ASSERT_TRUE(waitFor(frameOf(1999.5f, 66.75f), 30000));
    const QString folder =
        dayFolder(QStringLiteral("gauges"), QStringLiteral("slt%1_adr%2").arg(Slot).arg(Address));
    const QString calc = folder + QStringLiteral("calcData.gdf");
    QList<FileRecord> records;
    const long long deadline = testNowMs() + 30000;
    do {
        records = readBack(calc);
    } while ((records.isEmpty() || records.last().id != 5 ||
              qFromLittleEndian<float>(records.last().bytes.constData()) != 1999.5f) &&
             testNowMs() < deadline && waitForGrowth(calc, 5000));
    ASSERT_FALSE(records.isEmpty());
    EXPECT_EQ(records.last().id, 5);
    EXPECT_EQ(qFromLittleEndian<float>(records.last().bytes.constData()), 1999.5f);
    EXPECT_EQ(qFromLittleEndian<float>(records.last().bytes.constData() + 4), 66.75f);
    const QList<FileRecord> raw = readBack(folder + QStringLiteral("rawData.gdf"));
    ASSERT_FALSE(raw.isEmpty());
    EXPECT_EQ(raw.last().id, 240);

    // The device stops answering: error 100 and the time-out message over the link.
    deviceServer.signal(SIGTERM);
    ASSERT_GE(deviceServer.wait(10000), 0);
    ASSERT_TRUE(waitFor(
        [](const Message &m) {
            return m.command() == MESSAGE_GAUGE_TIMEOUT && quint8(m.parameterAsInt8(0)) == Slot &&
                   quint16(m.parameterAsInt16(1)) == Address;
        },
        60000));
    const Message timeout = seen.last();
    EXPECT_STREQ(timeout.formatString(), "cs");
    bool errorSeen = false;
    for (const Message &m : seen)
        errorSeen =
            errorSeen || (m.command() == MESSAGE_GAUGE_ERROR_MESSAGE && m.parameterAsInt32(2) == 100 &&
                          QByteArray(m.parameterAsString(3)) == "No response from gauge");
    EXPECT_TRUE(errorSeen);
    EXPECT_TRUE(waitForFileText(folder + QStringLiteral("errData.gdf"), "No response from gauge", 10000));
}

} // namespace
