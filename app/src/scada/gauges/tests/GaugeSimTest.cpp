// The gauge simulator: descriptions, noise, board temperature, the simulated gauges that
// follow the line's gauge list, the commands heard on the line (samples and transition
// intervals) and the answers sent back through the card.
#include "DebugText.h"
#include "GaugeCoefficients.h"
#include "GaugeManager.h"
#include "HXRFrame.h"
#include "LineSignal.h"
#include "cards/GaugeSimCard.h"
#include "hxr/HXRCommand.h"
#include "hxr/HXRGauge.h"
#include "sim/GaugeSimDecoderHXR.h"

#include "SimCardLine.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtEndian>
#include <gtest/gtest.h>

#include <cmath>

namespace
{

// Records what the simulator does to the card; the board temperatures are set by the test.
class RecordingIO : public GaugeSimIO
{
public:
    quint32 ticks() override { return now; }
    void readSystemTemperatures(float &a, float &b) override
    {
        a = first;
        b = second;
    }
    int writeRegister(int slot, quint16 reg, quint32 value) override
    {
        registers.push_back({slot, reg, value});
        return 9;
    }
    int writeIO(int slot, const quint32 *words, int count) override
    {
        writes.push_back({slot, std::vector<quint32>(words, words + count)});
        return 4 * count;
    }
    struct Register {
        int slot;
        quint16 reg;
        quint32 value;
    };
    struct Write {
        int slot;
        std::vector<quint32> words;
    };
    quint32 now = 0;
    float first = 41.5f, second = 25.0f;
    std::vector<Register> registers;
    std::vector<Write> writes;
};

class DebugLines
{
public:
    DebugLines()
    {
        lines().clear();
        DebugText::setLocalEcho(true);
        DebugText::setEchoFunction([](const QString &label, const QByteArray &text) {
            lines() << label + QLatin1Char('|') + QString::fromLatin1(text);
        });
    }
    ~DebugLines()
    {
        DebugText::setEchoFunction(nullptr);
        DebugText::setLocalEcho(false);
    }
    static QStringList &lines()
    {
        static QStringList collected;
        return collected;
    }
    static bool contains(const QString &line) { return lines().contains(line); }
};

// A scratch unit root so the noise table's file lands in a temporary folder.
class SimulatorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        qputenv("SCADA_ROOT", root.path().toLocal8Bit());
    }
    void TearDown() override { qunsetenv("SCADA_ROOT"); }

    // A manager with HXR gauges at the addresses, each described "name:P:T".
    GaugeManager *lineWith(const std::vector<std::pair<int, QString>> &gauges)
    {
        auto *manager = new GaugeManager(nullptr);
        manager->setSimulatedGaugesFlag();
        managers.emplace_back(manager);
        for (const auto &[address, desc] : gauges) {
            auto *gauge = new HXRGauge(4, address, QStringLiteral("g%1").arg(address));
            gauge->setDesc(desc);
            gauge->setSimulated();
            manager->addGauge(gauge);
        }
        return manager;
    }

    std::unique_ptr<GaugeSimDecoderHXR> decoderFor(GaugeManager *manager)
    {
        auto decoder = std::make_unique<GaugeSimDecoderHXR>(nullptr, manager);
        decoder->setIO(&io);
        decoder->checkGauges();
        return decoder;
    }

    QTemporaryDir root;
    RecordingIO io;
    std::vector<std::unique_ptr<GaugeManager>> managers;
};

// The command samples (4800/s, 0 or the on level) as the simulator card hears them at
// 10,000 samples/s in the current half: on above the idle current, off below it.
std::vector<quint32> heard(const std::vector<quint32> &command, int idleBefore = 400, int idleAfter = 400)
{
    constexpr quint32 Idle = 1000, Swing = 300, Voltage = 2000;
    std::vector<quint32> words(size_t(idleBefore), (Idle << 16) | Voltage);
    const int samples = int(std::ceil(double(command.size()) * 10000.0 / 4800.0));
    for (int i = 0; i < samples; ++i) {
        const size_t index = std::min(command.size() - 1, size_t(double(i) * 4800.0 / 10000.0));
        const quint32 current = command[index] ? Idle + Swing : Idle - Swing;
        words.push_back((current << 16) | Voltage);
    }
    words.insert(words.end(), size_t(idleAfter), (Idle << 16) | Voltage);
    return words;
}

std::vector<quint32> commandSamples(quint8 address, quint8 function, std::vector<unsigned char> data,
                                    bool spoilCRC = false)
{
    std::vector<unsigned char> bytes{address, function};
    bytes.insert(bytes.end(), data.begin(), data.end());
    quint16 crc = HXRFrame::calcCRC(bytes.data(), quint8(bytes.size()));
    if (spoilCRC)
        crc ^= 0x0101;
    bytes.push_back(quint8(crc & 0xFF));
    bytes.push_back(quint8(crc >> 8));
    std::vector<quint32> samples{0};
    unsigned char cell[160];
    for (int i = 0; i < 17; ++i) {
        HXRCommand::addBit(5.0, cell, 1);
        for (int k = 0; k < 4; ++k)
            samples.push_back(qFromLittleEndian<quint32>(cell + 4 * k));
    }
    for (unsigned char byte : bytes) {
        HXRCommand::addByte(5.0, cell, byte);
        for (int k = 0; k < 40; ++k)
            samples.push_back(qFromLittleEndian<quint32>(cell + 4 * k));
    }
    samples.insert(samples.end(), 4, 0u);
    return samples;
}

// Feeds words in blocks of the given size.
void feed(GaugeSimDecoderHXR &decoder, std::vector<quint32> words, int block = 250)
{
    quint32 sequence = 0;
    for (size_t start = 0; start < words.size(); start += size_t(block)) {
        const int count = int(std::min(words.size() - start, size_t(block)));
        decoder.addData(words.data() + start, count, sequence);
        sequence += quint32(count);
    }
}

// The answer's 132 words read back as 12 characters (start 0, 8 data bits, ninth, stop 1).
struct Answer {
    QByteArray bytes;
    std::vector<int> ninth;
    bool framed = true;
};
Answer readAnswer(const std::vector<quint32> &words)
{
    Answer answer;
    for (size_t c = 0; c + 11 <= words.size(); c += 11) {
        if (words[c] != 0 || words[c + 10] != 0xFFF)
            answer.framed = false;
        quint8 byte = 0;
        for (int b = 0; b < 8; ++b)
            byte |= quint8((words[c + 1 + size_t(b)] == 0xFFF ? 1 : 0) << b);
        answer.bytes.append(char(byte));
        answer.ninth.push_back(words[c + 9] == 0xFFF ? 1 : 0);
    }
    return answer;
}

TEST_F(SimulatorTest, DescriptionsGiveBaseValues)
{
    struct Case {
        QString desc;
        float pressure, temperature;
    };
    const Case cases[] = {
        {QStringLiteral("tolvar43:14.0:25.0"), 14.0f, 25.0f},
        {QStringLiteral("tolvar43"), 14.695949f, 25.0f},
        {QStringLiteral("tolvar43::"), 0.0f, 0.0f},
        {QStringLiteral("a:100.5:80:x"), 100.5f, 80.0f},
        {QStringLiteral("sim33:1000:80"), 1000.0f, 80.0f},
        {QStringLiteral("n:abc:-5"), 0.0f, -5.0f},
        {QString(), 14.695949f, 25.0f},
    };
    GaugeManager *manager = lineWith({{3, QString()}});
    auto decoder = decoderFor(manager);
    ASSERT_EQ(decoder->simulatedGauges().size(), 1);
    GaugeSimGauge *simulated = decoder->simulatedGauges().first();
    for (const Case &c : cases) {
        simulated->setDesc(c.desc);
        EXPECT_FLOAT_EQ(simulated->basePressure(), c.pressure) << c.desc.toStdString();
        EXPECT_FLOAT_EQ(simulated->baseTemperature(), c.temperature) << c.desc.toStdString();
    }
}

TEST_F(SimulatorTest, NoiseTableAndItsFile)
{
    SimNoiseSource noise;
    EXPECT_FLOAT_EQ(noise.entry(0), -1.0f);
    EXPECT_NEAR(noise.entry(4999), -0.04393694, 1e-7);
    EXPECT_NEAR(noise.entry(5000), 0.04393693, 1e-7);
    EXPECT_NEAR(noise.entry(9999), 0.99875110, 1e-6);
    for (int i = 1; i < SimNoiseSource::TableSize; ++i)
        ASSERT_GT(noise.entry(i), noise.entry(i - 1)) << i;

    // The decoder writes the table under the unit root.
    GaugeSimDecoderHXR decoder(nullptr, lineWith({}));
    QFile file(root.path() + QStringLiteral("/root/data/random.dist"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    ASSERT_EQ(lines.size(), 10001); // the last line feed leaves an empty tail
    EXPECT_EQ(lines.at(0), QByteArray("-1.00000000"));
    EXPECT_EQ(lines.at(5000), QByteArray("0.04393693"));
    EXPECT_TRUE(lines.last().isEmpty());

    // Draws are table entries; the same seed gives the same draws, another seed others.
    SimNoiseSource a(7), b(7), c(8);
    bool differs = false;
    int small = 0;
    for (int i = 0; i < 2000; ++i) {
        const float x = a.draw();
        EXPECT_EQ(x, b.draw());
        differs = differs || x != c.draw();
        EXPECT_GE(std::fabs(x), 0.0439f);
        EXPECT_LE(std::fabs(x), 1.0f);
        small += std::fabs(x) < 0.1f ? 1 : 0;
    }
    EXPECT_TRUE(differs);
    EXPECT_GT(small, 700); // about half the draws are small
}

TEST_F(SimulatorTest, BoardTemperatureFromTheSensors)
{
    struct Case {
        float first, second;
        float expected;
        bool firstSensor;
    };
    const Case cases[] = {
        {52.0f, -45.0f, 37.0f, true}, // no second sensor: the first, less 15 degrees
        {52.0f, 24.0f, 24.0f, false},
        {30.0f, 35.0f, 35.0f, false},
        {41.5f, -40.0f, -39.9f, false}, // -40 itself is a reading (tenths truncated toward zero)
    };
    for (const Case &c : cases) {
        io.first = c.first;
        io.second = c.second;
        GaugeSimDecoderHXR decoder(nullptr, lineWith({}));
        decoder.setIO(&io);
        decoder.updateTemperatureHistory();
        EXPECT_FLOAT_EQ(decoder.latestTemperature(), c.expected) << c.first << " " << c.second;
        EXPECT_EQ(decoder.usesFirstSensor(), c.firstSensor);
        if (c.firstSensor) {
            // Later readings also come from the first sensor: one reading of 67 moves the
            // mean of 1440 by (520 - 370) / 14400.
            io.first = 67.0f;
            io.second = 30.0f;
            decoder.updateTemperatureHistory();
            EXPECT_NEAR(decoder.latestTemperature(), 37.0f + 150.0f / 14400.0f, 1e-4);
        }
    }
}

TEST_F(SimulatorTest, TemperatureIsReadEverySecondPass)
{
    GaugeSimDecoderHXR decoder(nullptr, lineWith({}));
    decoder.setIO(&io);
    io.second = 30.0f;
    io.now = 100;
    decoder.runSlice(); // first pass reads: history filled with 300
    EXPECT_FLOAT_EQ(decoder.latestTemperature(), 30.0f);
    io.second = 174.0f;
    io.now = 150; // within 62 ms: nothing
    decoder.runSlice();
    io.now = 200; // second pass: no reading
    decoder.runSlice();
    EXPECT_FLOAT_EQ(decoder.latestTemperature(), 30.0f);
    io.now = 300; // third pass reads one entry of 1740
    decoder.runSlice();
    EXPECT_NEAR(decoder.latestTemperature(), 30.0f + 1440.0f / 14400.0f, 1e-4);
}

TEST_F(SimulatorTest, SimulatedGaugesFollowTheLine)
{
    GaugeManager *manager = lineWith({{1, QStringLiteral("a:1:2")},
                                      {2, QStringLiteral("b:3:4")},
                                      {3, QStringLiteral("c:5:6")},
                                      {4, QStringLiteral("d:7:8")}});
    auto decoder = decoderFor(manager);
    ASSERT_EQ(decoder->simulatedGauges().size(), 4);

    // Two removed from the middle: one check deletes both simulated gauges.
    manager->removeGauge(manager->gaugeAtAddress(2));
    manager->removeGauge(manager->gaugeAtAddress(3));
    decoder->checkGauges();
    ASSERT_EQ(decoder->simulatedGauges().size(), 2);
    EXPECT_EQ(decoder->simulatedGauges().at(0)->address(), 1);
    EXPECT_EQ(decoder->simulatedGauges().at(1)->address(), 4);

    // A desktop edit of the description takes effect at the next check.
    manager->gaugeAtAddress(4)->setDesc(QStringLiteral("d:700:80"));
    decoder->checkGauges();
    EXPECT_FLOAT_EQ(decoder->simulatedGauges().at(1)->basePressure(), 700.0f);

    // The last gauge removed; a new one appended.
    manager->removeGauge(manager->gaugeAtAddress(4));
    auto *added = new HXRGauge(4, 9, QStringLiteral("g9"));
    manager->addGauge(added);
    decoder->checkGauges();
    ASSERT_EQ(decoder->simulatedGauges().size(), 2);
    EXPECT_EQ(decoder->simulatedGauges().at(0)->address(), 1);
    EXPECT_EQ(decoder->simulatedGauges().at(1)->address(), 9);
    EXPECT_FLOAT_EQ(decoder->simulatedGauges().at(1)->basePressure(), 14.695949f);

    // A gauge of a family without simulator gets none.
    manager->addGauge(new Gauge(4, 10, QStringLiteral("plain")));
    decoder->checkGauges();
    EXPECT_EQ(decoder->simulatedGauges().size(), 2);
    EXPECT_TRUE(manager->simulatedGauges());
}

TEST_F(SimulatorTest, MessagesReachTheAddressedGaugeOnly)
{
    DebugLines lines;
    GaugeManager *manager = lineWith({{3, QStringLiteral("s3:1000:80")}, {4, QStringLiteral("s4:2000:90")}});
    auto decoder = decoderFor(manager);
    decoder->updateTemperatureHistory();
    GaugeSimGauge *three = decoder->simulatedGauges().at(0);
    GaugeSimGauge *four = decoder->simulatedGauges().at(1);

    struct Case {
        quint32 message;
        size_t writes;
        bool invalid2;
    };
    const Case cases[] = {{0x0301, 1, false}, {0x0302, 0, true}, {0x0501, 0, false}};
    for (const Case &c : cases) {
        io.writes.clear();
        io.registers.clear();
        DebugLines::lines().clear();
        three->handleMessage(c.message);
        four->handleMessage(c.message);
        ASSERT_EQ(io.writes.size(), c.writes) << std::hex << c.message;
        EXPECT_EQ(DebugLines::contains(QStringLiteral("GaugeSimGaugeHXR|INVALID command 2")), c.invalid2);
        if (c.writes) {
            EXPECT_EQ(io.writes[0].words.size(), 132u);
            ASSERT_EQ(io.registers.size(), 1u);
            EXPECT_EQ(io.registers[0].reg, 0x310);
            EXPECT_EQ(io.registers[0].value, 1u);
            EXPECT_EQ(readAnswer(io.writes[0].words).bytes.at(2), char(3));
        }
    }
}

TEST_F(SimulatorTest, AnswerCarriesTheShiftedValues)
{
    io.second = 35.0f; // the board at 35 degrees C
    GaugeManager *manager = lineWith({{5, QStringLiteral("sim:1000:80")}});
    auto decoder = decoderFor(manager);
    decoder->updateTemperatureHistory();
    auto *gauge = static_cast<GaugeSimGaugeHXR *>(decoder->simulatedGauges().first());
    for (int round = 0; round < 20; ++round) {
        io.writes.clear();
        gauge->handleMessage(0x0501);
        ASSERT_EQ(io.writes.size(), 1u);
        const std::vector<quint32> &words = io.writes[0].words;
        ASSERT_EQ(words.size(), 132u);
        for (quint32 word : words)
            ASSERT_TRUE(word == 0 || word == 0xFFF);
        const Answer answer = readAnswer(words);
        ASSERT_TRUE(answer.framed);
        ASSERT_EQ(answer.bytes.size(), 12);
        EXPECT_EQ(answer.ninth, (std::vector<int>{0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
        EXPECT_EQ(quint8(answer.bytes[0]), 0x01);
        EXPECT_EQ(quint8(answer.bytes[1]), 0xAA);
        EXPECT_EQ(quint8(answer.bytes[2]), 5);
        const auto *b = reinterpret_cast<const unsigned char *>(answer.bytes.constData());
        const quint32 rawTemperature = qFromLittleEndian<quint32>(b + 3);
        const quint32 rawPressure = qFromLittleEndian<quint32>(b + 7);
        // The CRC of address, 03, 08 and the eight value bytes; its low byte is sent.
        QByteArray covered;
        covered.append(char(5)).append(char(3)).append(char(8)).append(answer.bytes.mid(3, 8));
        const quint16 crc =
            HXRFrame::calcCRC(reinterpret_cast<const unsigned char *>(covered.constData()), 11);
        EXPECT_EQ(quint8(answer.bytes[11]), quint8(crc & 0xFF));
        // 1000 psi + 0.1 x (35 - 25) and 80 + (35 - 25), with noise of 0.05 psi and 0.001 degrees.
        const float psi = HXRCoefficients::calibratePressure(rawPressure);
        const float celsius = HXRCoefficients::calibrateTemperature(rawTemperature);
        EXPECT_NEAR(psi, 1001.0, 0.0505);
        EXPECT_NEAR(celsius, 90.0, 0.0015);
        EXPECT_GT(std::fabs(psi - 1001.0f), 0.0001f); // never exactly the base: noise is never 0
    }
}

TEST_F(SimulatorTest, SigrokAndCrcmodReadTheAnswer)
{
    if (!QFile::exists(QStringLiteral("/usr/bin/sigrok-cli")))
        GTEST_FAIL() << "sigrok-cli is missing (scripts/install-deps.sh installs it)";
    auto decoder = decoderFor(lineWith({{33, QStringLiteral("sim33:1000:80")}}));
    decoder->updateTemperatureHistory();
    decoder->simulatedGauges().first()->handleMessage(0x2101);
    ASSERT_EQ(io.writes.size(), 1u);
    const std::vector<quint32> &words = io.writes[0].words;
    ASSERT_EQ(words.size(), 132u);
    const QByteArray sent =
        static_cast<GaugeSimGaugeHXR *>(decoder->simulatedGauges().first())->answerBytes();

    // The 132 bit words as a logic trace: ten samples a bit at 24 kHz, the line idle high
    // around them.
    QByteArray trace(60, '\x01');
    for (quint32 word : words)
        trace.append(QByteArray(10, word ? '\x01' : '\x00'));
    trace.append(QByteArray(60, '\x01'));
    const QString path = root.path() + QStringLiteral("/answer.bin");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(trace);
    file.close();
    QProcess sigrok;
    sigrok.start(QStringLiteral("/usr/bin/sigrok-cli"),
                 {QStringLiteral("-I"), QStringLiteral("binary:numchannels=1:samplerate=24000"),
                  QStringLiteral("-i"), path, QStringLiteral("-P"),
                  QStringLiteral("uart:rx=0:baudrate=2400:data_bits=9:parity=none"), QStringLiteral("-A"),
                  QStringLiteral("uart=rx-data")});
    ASSERT_TRUE(sigrok.waitForFinished(60000));
    QList<int> values;
    for (const QByteArray &line : sigrok.readAllStandardOutput().split('\n')) {
        if (line.startsWith("uart-1: "))
            values.append(line.mid(8).trimmed().toInt(nullptr, 16));
    }
    ASSERT_EQ(values.size(), 12) << sigrok.readAllStandardError().constData();
    EXPECT_EQ(values.at(0), 0x001);
    EXPECT_EQ(values.at(1), 0x0AA);
    EXPECT_EQ(values.at(2), 0x121); // the address with its ninth bit
    for (int k = 0; k < 12; ++k)
        EXPECT_EQ(values.at(k) & 0xFF, quint8(sent.at(k))) << k;

    // crcmod's MODBUS CRC of address, 03, 08 and the eight value bytes: its low byte ends
    // the answer.
    QByteArray covered;
    covered.append(char(33)).append(char(3)).append(char(8)).append(sent.mid(3, 8));
    QProcess crcmod;
    crcmod.start(QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                   : QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import crcmod.predefined,sys; "
                                 "print(crcmod.predefined.mkCrcFun('modbus')(bytes.fromhex(sys.argv[1])))"),
                  QString::fromLatin1(covered.toHex())});
    ASSERT_TRUE(crcmod.waitForFinished(30000));
    bool ok = false;
    const int crc = crcmod.readAllStandardOutput().trimmed().toInt(&ok);
    ASSERT_TRUE(ok) << crcmod.readAllStandardError().constData();
    EXPECT_EQ(values.at(11), crc & 0xFF);
}

TEST_F(SimulatorTest, CommandsHeardOnTheLine)
{
    DebugLines lines;
    const std::vector<unsigned char> poll{0x00, 0x11, 0x00, 0x04};
    struct Case {
        const char *name;
        std::vector<quint32> command;
        int decoded;
        quint8 status;
        bool answered;
        bool invalid;
    };
    const Case cases[] = {
        {"poll of 33", commandSamples(33, 3, poll), 1, 0, true, false},
        {"poll of 34", commandSamples(34, 3, poll), 1, 0, false, false},
        {"vibration poll of 33", commandSamples(33, 3, {0x00, 0x15, 0x00, 0x02}), 1, 0, true, false},
        {"bad CRC", commandSamples(33, 3, poll, true), 1, 201, false, false},
        {"search command", commandSamples(33, 0x41, {0x01, 0x02, 0x03, 0x04}), 1, 0, false, true},
        {"function 1 that is no poll", commandSamples(33, 1, {0x00, 0x11, 0x00, 0x04}), 1, 0, false, true},
    };
    for (const Case &c : cases) {
        for (int block : {37, 250, 1000}) {
            io.writes.clear();
            DebugLines::lines().clear();
            auto decoder = decoderFor(lineWith({{33, QStringLiteral("sim33:1000:80")}}));
            feed(*decoder, heard(c.command), block);
            ASSERT_EQ(int(decoder->commandsDecoded()), c.decoded) << c.name << " block " << block;
            const HXRFrame &command = decoder->decodedCommand();
            EXPECT_EQ(command._slaveAddress, c.command == commandSamples(34, 3, poll) ? 34 : 33) << c.name;
            EXPECT_EQ(command._status, c.status) << c.name;
            EXPECT_EQ(io.writes.size(), c.answered ? 1u : 0u) << c.name << " block " << block;
            bool invalid = false;
            for (const QString &line : DebugLines::lines())
                invalid = invalid || line.startsWith(QStringLiteral("GaugeSimGaugeHXR|INVALID command"));
            EXPECT_EQ(invalid, c.invalid) << c.name;
        }
    }
    // The card's transmit divider is set once, at the decoder's start: 26 MHz / 2400 - 1.
    ASSERT_FALSE(io.registers.empty());
    EXPECT_EQ(io.registers.front().reg, 0x303);
    EXPECT_EQ(io.registers.front().value, 10832u);
}

TEST_F(SimulatorTest, SeveralCommandsInOneStream)
{
    auto decoder = decoderFor(lineWith({{33, QStringLiteral("sim33:1000:80")}}));
    const std::vector<unsigned char> poll{0x00, 0x11, 0x00, 0x04};
    std::vector<quint32> words;
    for (int address : {33, 34, 33, 34, 33}) {
        const std::vector<quint32> one = heard(commandSamples(quint8(address), 3, poll), 300, 700);
        words.insert(words.end(), one.begin(), one.end());
    }
    feed(*decoder, words, 512);
    EXPECT_EQ(decoder->commandsDecoded(), 5u);
    EXPECT_EQ(io.writes.size(), 3u);
}

TEST_F(SimulatorTest, OwnAnswerIsNeverTakenForACommand)
{
    auto decoder = decoderFor(lineWith({{33, QStringLiteral("sim33:1000:80")}}));
    decoder->updateTemperatureHistory();
    decoder->simulatedGauges().first()->handleMessage(0x2101);
    ASSERT_EQ(io.writes.size(), 1u);
    const std::vector<quint32> bits = io.writes[0].words;
    // The answer as it appears on the card's own line: 2400 bit/s at 10,000 samples/s.
    std::vector<quint32> words(600, (1000u << 16) | 2000u);
    for (int repeat = 0; repeat < 5; ++repeat) {
        for (int i = 0; i < int(bits.size() * 10000 / 2400); ++i) {
            const quint32 bit = bits[size_t(double(i) * 2400.0 / 10000.0)];
            words.push_back(((bit ? 1300u : 700u) << 16) | 2000u);
        }
        words.insert(words.end(), 500, (1000u << 16) | 2000u);
    }
    // A poll heard right after the answers is still read: the answers left the decoder
    // ready for the next command.
    const std::vector<quint32> poll = heard(commandSamples(33, 3, {0x00, 0x11, 0x00, 0x04}), 0, 400);
    words.insert(words.end(), poll.begin(), poll.end());
    feed(*decoder, words);
    EXPECT_EQ(decoder->commandsDecoded(), 1u);
    EXPECT_EQ(decoder->decodedCommand()._slaveAddress, 33);
    EXPECT_EQ(io.writes.size(), 2u);
}

// Transition-mode bytes: each a line interval in thirteenths of a sample; 0xFF idle.
std::vector<quint32> packBytes(const std::vector<int> &bytes)
{
    std::vector<quint32> words((bytes.size() + 3) / 4, 0xFFFFFFFFu);
    for (size_t i = 0; i < bytes.size(); ++i) {
        words[i / 4] &= ~(0xFFu << (8 * (i % 4)));
        words[i / 4] |= quint32(bytes[i] & 0xFF) << (8 * (i % 4));
    }
    return words;
}

TEST_F(SimulatorTest, SyncNeedsTenLongOfEleven)
{
    // 0xFF resets; two intervals, then eleven of which the given number are long (5
    // samples, byte 65) and the rest short (2 samples, byte 26).
    for (int longs : {11, 10, 9, 5}) {
        auto decoder = decoderFor(lineWith({}));
        std::vector<int> bytes{0xFF, 0xFF, 0xFF, 130, 130}; // a whole number of words
        for (int i = 0; i < 11; ++i)
            bytes.push_back(i < longs ? 65 : 26);
        const std::vector<quint32> words = packBytes(bytes);
        decoder->addDataTR(words.data(), int(words.size()));
        EXPECT_EQ(decoder->state(), longs >= 10 ? GaugeSimDecoderHXR::LookingForFrameStart
                                                : GaugeSimDecoderHXR::SearchingForSync)
            << longs;
    }
}

TEST_F(SimulatorTest, TransitionIntervalLengths)
{
    // A byte of 12 is an interval of 0 samples, 26 of 2: neither of those with 0 in a sync
    // run counts as long; 52 to 90 (4 to 6 samples) do.
    struct Case {
        int byte;
        bool syncs;
    };
    const Case cases[] = {{12, false}, {26, false}, {51, false}, {52, true}, {90, true}, {91, false}};
    for (const Case &c : cases) {
        auto decoder = decoderFor(lineWith({}));
        std::vector<int> bytes{0xFF, 0xFF, 0xFF}; // a whole number of words
        for (int i = 0; i < 13; ++i)
            bytes.push_back(c.byte);
        const std::vector<quint32> words = packBytes(bytes);
        decoder->addDataTR(words.data(), int(words.size()));
        EXPECT_EQ(decoder->state() == GaugeSimDecoderHXR::LookingForFrameStart, c.syncs) << c.byte;
    }
}

TEST_F(SimulatorTest, CommandInTransitionMode)
{
    auto decoder =
        decoderFor(lineWith({{33, QStringLiteral("sim33:1000:80")}, {34, QStringLiteral("sim34:9:9")}}));
    // The command's samples as zero-crossing intervals at 10,000 samples/s.
    const std::vector<quint32> command = commandSamples(33, 3, {0x00, 0x11, 0x00, 0x04});
    std::vector<int> bytes{0xFF, 0xFF};
    size_t i = 1; // after the leading zero sample
    while (i < command.size()) {
        size_t j = i;
        while (j < command.size() && (command[j] != 0) == (command[i] != 0))
            ++j;
        if (j == command.size())
            break; // the trailing quiet part
        bytes.push_back(int(std::lround(double(j - i) * 10000.0 / 4800.0 * 13.0)));
        i = j;
    }
    bytes.push_back(0xFF);
    const std::vector<quint32> words = packBytes(bytes);
    decoder->addDataTR(words.data(), int(words.size()));
    EXPECT_TRUE(decoder->transitionMode());
    EXPECT_EQ(decoder->commandsDecoded(), 1u);
    EXPECT_EQ(decoder->decodedCommand()._slaveAddress, 33);
    EXPECT_EQ(decoder->decodedCommand()._status, 0);
    ASSERT_EQ(io.writes.size(), 1u);
    EXPECT_EQ(readAnswer(io.writes[0].words).bytes.at(2), char(33));

    // A sample block more than 5 s after the last transition block leaves the mode.
    io.now += 5001;
    std::vector<quint32> quiet(10, (1000u << 16) | 2000u);
    decoder->addData(quiet.data(), int(quiet.size()), 0);
    EXPECT_FALSE(decoder->transitionMode());
}

TEST_F(SimulatorTest, TransitionModeCardLineCarriesHeardPollsToTheDecoder)
{
    auto decoder = decoderFor(lineWith({{33, QStringLiteral("sim33:1000:80")}}));
    decoder->updateTemperatureHistory();
    // The rack's line of a transition-mode simulator card: polls of 34 and 33 heard from
    // the slot it listens to; its intervals go to the decoder, its answers back onto it.
    std::map<uint16_t, uint32_t> registers{{0x303, GaugeSimDecoderHXR::TransmitDivider}};
    SimCardLine line(&registers, 0x08000800u, 10000, 2);
    line.setTransitionMode(true);
    line.hear(SimCardLine::hxrCommandSamples({34, 3, 0x00, 0x11, 0x00, 0x04}), 4800.0);
    line.hear(SimCardLine::hxrCommandSamples({33, 3, 0x00, 0x11, 0x00, 0x04}), 4800.0);
    std::vector<uint32_t> samples(250);
    std::vector<uint32_t> transitions;
    size_t sent = 0;
    size_t idleWords = 0;
    for (int step = 0; step < 80; ++step) {
        line.idleSamples(0, samples.data(), samples.size());
        transitions.clear();
        line.transitionWords(0.025, transitions);
        for (uint32_t word : transitions)
            idleWords += word == 0xFFFFFFFFu ? 1 : 0;
        if (!transitions.empty())
            decoder->addDataTR(transitions.data(), int(transitions.size()));
        for (; sent < io.writes.size(); ++sent) {
            std::vector<uint32_t> answer(io.writes[sent].words.begin(), io.writes[sent].words.end());
            std::vector<uint32_t> stream;
            line.transmit(answer, 0x310, {1}, stream);
        }
        io.now += 25;
    }
    EXPECT_TRUE(decoder->transitionMode());
    // Both polls read, only 33 has a simulated gauge; the answer that followed on the same
    // line is no command.
    EXPECT_EQ(decoder->commandsDecoded(), 2u);
    ASSERT_EQ(io.writes.size(), 1u);
    EXPECT_EQ(readAnswer(io.writes[0].words).bytes.at(2), char(33));
    EXPECT_EQ(line.answerCount(), 1u);
    // Two seconds of 500 words a second, mostly idle.
    EXPECT_GT(idleWords, 900u);

    // The intervals of a poll: long ones of a 1 (two samples at 4800/s, 54 ticks) and short
    // ones of a 0 (one sample, 27 ticks), every one of them read as the decoder's ranges.
    const std::vector<uint8_t> intervals = SimCardLine::edgeIntervals(
        SimCardLine::hxrCommandSamples({33, 3, 0x00, 0x11, 0x00, 0x04}), 4800.0, false);
    ASSERT_GT(intervals.size(), 200u);
    for (uint8_t interval : intervals)
        EXPECT_TRUE((interval >= 26 && interval <= 28) || (interval >= 53 && interval <= 55))
            << int(interval);
}

TEST_F(SimulatorTest, MarkerWordIsReplacedByThePreviousSample)
{
    DebugLines lines;
    auto decoder = decoderFor(lineWith({}));
    std::vector<quint32> block{0x03E807D0u, 0x03E907D1u, 0xFFFF0189u, 0x03EA07D2u};
    decoder->addData(block.data(), int(block.size()), 500);
    EXPECT_EQ(block[2], 0x03E907D1u);
    EXPECT_TRUE(DebugLines::contains(QStringLiteral(
        "GaugeSimDecoder|addData() FOUND MARKER at sequence number 502 (393 commandSamples)")));
}

TEST_F(SimulatorTest, OneSampleAboveTheAverageIsNoEdge)
{
    // Average 0 at the start: a lone high sample between low ones makes no interval; two
    // in a row do.
    auto decoder = decoderFor(lineWith({}));
    decoder->initialize();
    std::vector<quint32> lone(167, 0u);
    lone[100] = 500u << 16;
    decoder->addData(lone.data(), int(lone.size()), 0);
    EXPECT_EQ(decoder->intervalCount(), 0);
    std::vector<quint32> pair(167, 0u);
    pair[100] = pair[101] = 500u << 16;
    decoder->addData(pair.data(), int(pair.size()), 167);
    EXPECT_EQ(decoder->intervalCount(), 2); // up at 101, down at 103
}

TEST(GaugeSimCardTest, CountConversions)
{
    struct Case {
        float value;
        int voltageCounts, currentCounts;
    };
    const Case cases[] = {{0.0f, 0, 3890}, {12.0f, 819, 0},  {60.0f, 4095, 0}, {0.75f, 51, 8},
                          {0.76f, 52, 0},  {-1.0f, 0, 4095}, {70.0f, 4095, 0}};
    for (const Case &c : cases) {
        EXPECT_EQ(GaugeSimCard::voltageToCounts(c.value), c.voltageCounts) << c.value;
        EXPECT_EQ(GaugeSimCard::currentToCounts(c.value), c.currentCounts) << c.value;
    }
    EXPECT_NEAR(GaugeSimCard::countsToVoltage(819), 12.0, 0.01);
    EXPECT_NEAR(GaugeSimCard::countsToCurrent(3890), 0.0, 0.001);
    EXPECT_NEAR(GaugeSimCard::countsToCurrent(8), 0.75, 0.001);
}

TEST(GaugeSimCardTest, ConfigurationElements)
{
    DebugLines lines;
    struct Case {
        const char *xml;
        bool loads;
        std::vector<const char *> applied;
    };
    const Case cases[] = {
        {"<expansionCard slot='4' type='gaugesimcard'><voltage value='60'/><current-limit "
         "value='0.75'/></expansionCard>",
         true,
         {"setVoltage(60.000000)", "setCurrentLimit(0.750000)"}},
        {"<expansionCard><voltage value='60.5'/><voltage value='-0.1'/><current-limit "
         "value='0.76'/></expansionCard>",
         true,
         {}},
        {"<expansionCard><gauge><voltage value='24'/></gauge></expansionCard>",
         true,
         {"setVoltage(24.000000)"}},
        {"<expansionCard><gauge><colour value='1'/></gauge></expansionCard>", false, {}},
        {"<expansionCard><voltage value='x'/></expansionCard>", true, {}},
    };
    for (const Case &c : cases) {
        DebugLines::lines().clear();
        GaugeSimCard card(4, nullptr);
        QXmlStreamReader reader(QByteArray(c.xml));
        reader.readNextStartElement();
        EXPECT_EQ(card.load(reader), c.loads) << c.xml;
        QStringList applied;
        for (const QString &line : DebugLines::lines()) {
            if (line.startsWith(QStringLiteral("GaugeSimCard|set")))
                applied << line.mid(int(strlen("GaugeSimCard|")));
        }
        QStringList expected;
        for (const char *text : c.applied)
            expected << QString::fromLatin1(text);
        EXPECT_EQ(applied, expected) << c.xml;
        // Without a board the card has no file, gauges or tokens.
        EXPECT_FALSE(card.wantsLineData());
        EXPECT_EQ(card.decoder(), nullptr);
    }
}

} // namespace
