// HXR command encoding, read back by the simulator's gauge reader and by minimodem.
#include "HXRCommand.h"
#include "HxrSignal.h"
#include "LineSignal.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

namespace
{

// Checks the command encoder by building commands into sample words and reading them back by
// independent means. The poll goes through pollCommandSamples and service commands through
// special, which sets up the command, sizes the buffer with commandBytes and expects buildCommand
// to fill it exactly. Some tests pin single samples, others pass the samples to the simulator's
// reader or, as a WAV file, to minimodem, so a mistake in the encoder is not hidden by a matching
// mistake in the test.
std::vector<quint32> special(quint8 address, quint8 functionCode, std::vector<unsigned char> data)
{
    HXRCommand command(nullptr, QStringLiteral("hxr"), 0);
    command.setupSpecialCommand(functionCode, data.data(), static_cast<int>(data.size()));
    std::vector<unsigned char> buffer(HXRCommand::commandBytes(static_cast<int>(data.size())));
    const int bytes = command.buildCommand(5.0, buffer.data(), address);
    EXPECT_EQ(bytes, static_cast<int>(buffer.size()));
    std::vector<quint32> samples(static_cast<size_t>(bytes / 4));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = qFromLittleEndian<quint32>(buffer.data() + 4 * i);
    return samples;
}

TEST(HXRCommandTest, StandardPollLayout)
{
    const std::vector<quint32> samples = pollCommandSamples(1);
    // The length adds up as 1 leading zero sample, 68 samples of preamble (17 cells of 4), 8 bytes
    // of 10 cells of 4 samples, which is 320, and 4 closing zeros: 1 + 68 + 320 + 4 = 393.
    ASSERT_EQ(samples.size(), 393u);
    EXPECT_EQ(samples[0], 0u);
    for (int i = 0; i < 68; ++i)
        EXPECT_EQ(samples[1 + i], (i % 4) < 2 ? 341u : 0u) << i;
    for (size_t i = samples.size() - 4; i < samples.size(); ++i)
        EXPECT_EQ(samples[i], 0u);
}

TEST(HXRCommandTest, AddByteOfZero)
{
    unsigned char out[160];
    // One byte takes 10 cells of 4 samples of 4 bytes, 160 in all. The start bit and eight zero
    // bits alternate on and off at each sample; the stop bit is a one, two samples on and two off.
    ASSERT_EQ(HXRCommand::addByte(5.0, out, 0x00), 160);
    auto sample = [&](int i) { return qFromLittleEndian<quint32>(out + 4 * i); };
    for (int cell = 0; cell < 9; ++cell) {
        EXPECT_EQ(sample(4 * cell), 341u);
        EXPECT_EQ(sample(4 * cell + 1), 0u);
        EXPECT_EQ(sample(4 * cell + 2), 341u);
        EXPECT_EQ(sample(4 * cell + 3), 0u);
    }
    EXPECT_EQ(sample(36), 341u);
    EXPECT_EQ(sample(37), 341u);
    EXPECT_EQ(sample(38), 0u);
    EXPECT_EQ(sample(39), 0u);
}

TEST(HXRCommandTest, GaugesReadTheCommands)
{
    struct Case {
        const char *name;
        std::vector<quint32> samples;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"poll", pollCommandSamples(1), {0x01, 0x03, 0x00, 0x11, 0x00, 0x04}},
        {"vibration poll", pollCommandSamples(1, 2), {0x01, 0x03, 0x00, 0x15, 0x00, 0x02}},
        {"poll of 247", pollCommandSamples(247), {247, 0x03, 0x00, 0x11, 0x00, 0x04}},
        {"special", special(33, 0x41, {0x00, 0x22, 0x00, 0x01}), {33, 0x41, 0x00, 0x22, 0x00, 0x01}},
        {"special without data", special(40, 0x11, {}), {40, 0x11}},
    };
    for (const Case &c : cases) {
        const hxr::Command command =
            hxr::decodeCommand(std::vector<uint32_t>(c.samples.begin(), c.samples.end()));
        EXPECT_TRUE(command.valid) << c.name << ": " << command.error;
        // The reader's bytes come without the CRC, so the expected lists hold only address,
        // function code and data.
        EXPECT_EQ(command.bytes, c.bytes) << c.name;
        EXPECT_EQ(command.preambleCells, HXRCommand::PreambleBits) << c.name;
    }
    // The raw bytes on the line carry the CRC low byte first.
    const hxr::Command poll =
        hxr::decodeCommand(std::vector<uint32_t>(cases[0].samples.begin(), cases[0].samples.end()));
    EXPECT_EQ(hxr::withCrc(poll.bytes),
              (std::vector<uint8_t>{0x01, 0x03, 0x00, 0x11, 0x00, 0x04, 0x14, 0x0C}));
}

TEST(HXRCommandTest, SecondSetupReplacesTheFirstAndOversizeIsRefused)
{
    HXRCommand command(nullptr, QStringLiteral("hxr"), 0);
    const unsigned char first[] = {1, 2, 3, 4};
    const unsigned char second[] = {9};
    command.setupSpecialCommand(0x41, first, 4);
    // The second setup is shorter than the first, so a length or byte left over from the first
    // would show below.
    command.setupSpecialCommand(0x42, second, 1);
    EXPECT_TRUE(command.isSpecial());
    EXPECT_EQ(command.functionCode(), 0x42);
    ASSERT_EQ(command.dataLength(), 1);
    EXPECT_EQ(command.data()[0], 9);
    std::vector<unsigned char> big(200), buffer(HXRCommand::commandBytes(200));
    // The buffer has room for 200 data bytes, so a refusal of 127 comes from the length check and
    // a failing test still stays within its memory.
    EXPECT_EQ(command.buildCommand(5.0, buffer.data(), 1, 3, big.data(), 127), 0);
}

// The line code is 8-N-1 two-tone FSK: minimodem (mark 1200 Hz, space 2400 Hz) reads the
// poll from the card's samples held to 48 kHz.
TEST(HXRCommandTest, MinimodemReadsThePoll)
{
    if (!QFile::exists(QStringLiteral(GAUGES_TEST_MINIMODEM)))
        GTEST_SKIP() << "minimodem is not installed (scripts/install-deps.sh)";
    QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("cmd.wav"));
    // Each 4800 Hz sample held for ten 48 kHz samples; on and off levels around zero.
    std::vector<qint16> wide;
    // Ten repeats turn 4800 Hz into 48000 Hz. A one (on, on, off, off) becomes a single cycle of
    // 40 samples, 1200 Hz, and a zero (on, off, on, off) becomes two cycles, 2400 Hz.
    for (quint32 s : pollCommandSamples(0x55))
        for (int r = 0; r < 10; ++r)
            wide.push_back(static_cast<qint16>((s & 0xFFFF) ? 8000 : -8000));
    QFile file(wav);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    QByteArray head(44, '\0');
    const quint32 dataBytes = static_cast<quint32>(wide.size() * 2);
    memcpy(head.data(), "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus the data.
    qToLittleEndian<quint32>(36 + dataBytes, head.data() + 4);
    memcpy(head.data() + 8, "WAVEfmt ", 8);
    qToLittleEndian<quint32>(16, head.data() + 16);
    qToLittleEndian<quint16>(1, head.data() + 20);
    qToLittleEndian<quint16>(1, head.data() + 22);
    qToLittleEndian<quint32>(48000, head.data() + 24);
    qToLittleEndian<quint32>(96000, head.data() + 28);
    qToLittleEndian<quint16>(2, head.data() + 32);
    qToLittleEndian<quint16>(16, head.data() + 34);
    memcpy(head.data() + 36, "data", 4);
    qToLittleEndian<quint32>(dataBytes, head.data() + 40);
    file.write(head);
    file.write(reinterpret_cast<const char *>(wide.data()), static_cast<qint64>(dataBytes));
    // Closing flushes the samples to disk before the other process opens the file.
    file.close();

    QProcess modem;
    modem.start(QStringLiteral(GAUGES_TEST_MINIMODEM),
                {QStringLiteral("--rx"), QStringLiteral("-q"), QStringLiteral("-M"), QStringLiteral("1200"),
                 QStringLiteral("-S"), QStringLiteral("2400"), QStringLiteral("-f"), wav,
                 QStringLiteral("1200")});
    ASSERT_TRUE(modem.waitForFinished(30000));
    EXPECT_EQ(modem.readAllStandardOutput().toHex(), QByteArray("550300110004") + QByteArray("19d8"));
}

} // namespace
