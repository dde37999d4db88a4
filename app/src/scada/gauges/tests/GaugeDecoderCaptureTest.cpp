// The decoder's diagnostic capture and its ".rec" files, read back by an independent reader.
#include "Clock.h"
#include "GaugeManager.h"
#include "Message.h"
#include "hxr/HXRDecoder.h"
#include "hxr/HXRGauge.h"

#include <QDateTime>
#include <QDir>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace
{

// Gives each test its own decoder, with the unit's paths redirected into a temporary folder.
class CaptureTest : public ::testing::Test
{
protected:
    CaptureTest() : manager(nullptr)
    {
        qputenv("SCADA_ROOT", root.path().toLocal8Bit());
        manager.setDiagnosticsFolder(QStringLiteral("/root/data/Default/diagnostics/"));
        decoder = new HXRDecoder(&manager);
        decoder->initialize();
        decoder->setLastFrameSlotAndAddress(2, 33);
    }
    // The decoder was built on the manager, so it goes first; the manager and the folder are
    // members and are destroyed after this body.
    ~CaptureTest() override
    {
        delete decoder;
        qunsetenv("SCADA_ROOT");
    }
    // The double slash is deliberate: the diagnostics folder is set with a trailing slash and the
    // capture's path adds another, as the file name sent to the desktops shows.
    QString machinePath(const QString &name) const
    {
        return root.path() + QStringLiteral("/root/data/Default/diagnostics//") + name;
    }
    QTemporaryDir root;
    GaugeManager manager;
    HXRDecoder *decoder;
};

TEST_F(CaptureTest, CaptureKeepsTheFirstHundredThousandSamples)
{
    std::vector<quint32> block(60000, 0x00100200u);
    // Two blocks of 60,000 make 120,000 samples, so the limit falls inside the second block and
    // only its first 40,000 are kept.
    decoder->addLastFrameSamples(block.data(), 60000, 500);
    decoder->addLastFrameSamples(block.data(), 60000, 60500);
    EXPECT_EQ(decoder->capturedSampleCount(), 100000);
}

TEST_F(CaptureTest, TooManyEventsEmptyTheListButStillSignal)
{
    int signalled = 0;
    QObject::connect(decoder, &GaugeDecoder::dataEvent, [&](Gauge *, const DataEvent &) { ++signalled; });
    DataEvent event;
    event.construct(DataEvent::Bit1, 1, 2, QString());
    for (int i = 0; i < 4097; ++i)
        decoder->emitDataEvent(nullptr, event);
    // A count of 0 straight after the last event means that event emptied the list and was not
    // kept itself, while the signal went out for all 4097.
    EXPECT_EQ(decoder->capturedEventCount(), 0);
    EXPECT_EQ(signalled, 4097);
}

TEST_F(CaptureTest, RecFilesRotateAndReadBack)
{
    // The middle sample has 0xFFFF as its current and must reach the file unchanged, like any
    // other word.
    const quint32 samples[] = {0x00200300u, 0xFFFF0300u, 0x00210301u};
    const unsigned char transitions[] = {54, 27};
    decoder->addLastFrameSamples(samples, 3, 77);
    decoder->addLastFrameTransitions(transitions, 2);
    DataEvent event;
    event.construct(DataEvent::ErrorCRC, 77, 79, QStringLiteral("x"));
    decoder->emitDataEvent(nullptr, event);
    ASSERT_TRUE(decoder->saveLastFrame());
    // Saving empties the capture and its count of good frames, so the next file starts afresh.
    EXPECT_EQ(decoder->capturedSampleCount(), 0);
    EXPECT_EQ(decoder->lastFrameGoodFrames(), 0);

    const QString rec = machinePath(QStringLiteral("slt2_adr33_diagnostic-0.rec"));
    // The layout is spelled out here apart from the decoder's own code: a header of 20 bytes, the
    // samples, the transitions, then a 16-byte event header and its text. For this capture that is
    // 20 + 3 * 4 + 2 + 16 + 1 = 51 bytes, the last number printed.
    const QString script =
        QStringLiteral("import struct, sys\n"
                       "d = open(sys.argv[1], 'rb').read()\n"
                       "mark, version, s, t, first = struct.unpack_from('<iiiiI', d, 0)\n"
                       "words = struct.unpack_from('<%dI' % s, d, 20)\n"
                       "trans = list(d[20 + 4 * s:20 + 4 * s + t])\n"
                       "etype, start, end, n = struct.unpack_from('<iiii', d, 20 + 4 * s + t)\n"
                       "text = d[36 + 4 * s + t:36 + 4 * s + t + n].decode('latin-1')\n"
                       "print(mark, version, s, t, first, ' '.join('%08x' % w for w in words), trans, etype, "
                       "start, end, text, len(d))\n");
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, rec});
    ASSERT_TRUE(python.waitForFinished(30000));
    EXPECT_EQ(python.readAllStandardOutput().trimmed(),
              QByteArray("-1 1 3 2 77 00200300 ffff0300 00210301 [54, 27] 201 77 79 x 51"))
        << python.readAllStandardError().constData();

    QFile index(machinePath(QStringLiteral("slt2_adr33_nextDiagnostic.txt")));
    ASSERT_TRUE(index.open(QIODevice::ReadOnly));
    // The index file holds the number of the next capture: file 0 was just written, so it reads 1.
    EXPECT_EQ(index.readAll(), QByteArray("1"));
    index.close();
    ASSERT_TRUE(index.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Setting the index to 9 reaches the end of the rotation without ten saves. The next capture
    // takes number 9 and the index returns to 0. That save also shows that an empty capture can be
    // written.
    index.write("9");
    index.close();
    ASSERT_TRUE(decoder->saveLastFrame());
    EXPECT_TRUE(QFile::exists(machinePath(QStringLiteral("slt2_adr33_diagnostic-9.rec"))));
    ASSERT_TRUE(index.open(QIODevice::ReadOnly));
    EXPECT_EQ(index.readAll(), QByteArray("0"));
}

// A line that keeps what it sends to the desktops.
class CapturingManager : public GaugeManager
{
public:
    CapturingManager() : GaugeManager(nullptr) {}
    // Keeps the message in a list, so the test can check what would have gone out.
    void sendToDesktop(int connectionId, const Message &message) override
    {
        sent.append({connectionId, message});
    }
    int slot() const override { return 2; }
    QList<QPair<int, Message>> sent;
};

// Unasked, a failing gauge leaves one capture per 10 minutes; asked for (capture mode), every
// exchange is kept and its file named to the desktops.
TEST(CaptureRate, OneUnaskedCapturePerTenMinutesAndEveryAskedOne)
{
    QTemporaryDir root;
    qputenv("SCADA_ROOT", root.path().toLocal8Bit());
    // Declared before the manager, which holds a pointer to it, so that it is destroyed after the
    // manager.
    ManualClock clock(QDateTime::fromSecsSinceEpoch(1767225600), 1000);
    CapturingManager manager;
    manager.setClock(&clock);
    manager.setDiagnosticsFolder(QStringLiteral("/root/data/Default/diagnostics/"));
    auto *gauge = new HXRGauge(2, 34, QStringLiteral("G34"));
    ASSERT_TRUE(manager.addGauge(gauge));
    auto *decoder = qobject_cast<HXRDecoder *>(manager.decoderForGauge(gauge));
    ASSERT_NE(decoder, nullptr);
    const QDir folder(root.path() + QStringLiteral("/root/data/Default/diagnostics"));
    // Counts the files on disk. The test makes four, fewer than the ten numbers of the rotation,
    // so none is overwritten and each save adds one.
    const auto captures = [&] { return folder.entryList({QStringLiteral("*.rec")}, QDir::Files).size(); };
    // A silent exchange: some line samples, no good frame.
    const auto silentExchange = [&] {
        decoder->setCurrentGauge(gauge);
        decoder->setLastFrameSlotAndAddress(2, 34);
        // A flat line, 500 times current 58 and voltage 678, has no edges and so can't hold a
        // frame.
        std::vector<quint32> line(500, 58u << 16 | 678u);
        decoder->addData(line.data(), int(line.size()), 1);
        decoder->clearPartialFrame();
    };
    // A new decoder counts as having had good frames: its first clear saves nothing.
    silentExchange();
    EXPECT_EQ(captures(), 0);
    clock.advance(1000);
    silentExchange();
    EXPECT_EQ(captures(), 1);
    // Five exchanges a minute apart reach 300 s after the first capture, and none of them may
    // save. The 300 s added below make exactly 600 s, which is already enough for the next one.
    for (int i = 0; i < 5; ++i) {
        clock.advance(60 * 1000);
        silentExchange();
    }
    EXPECT_EQ(captures(), 1) << "five minutes later";
    clock.advance(300 * 1000);
    silentExchange();
    EXPECT_EQ(captures(), 2) << "ten minutes after the first";
    EXPECT_TRUE(manager.sent.isEmpty());

    // The clock stands still from here on, so both captures come from the capture mode and not
    // from the ten minutes running out.
    decoder->setDebugCaptureMode(true);
    silentExchange();
    silentExchange();
    EXPECT_EQ(captures(), 4);
    ASSERT_EQ(manager.sent.size(), 2);
    const Message &saved = manager.sent.last().second;
    // The message goes out with connection -1 and names the slot and the file. The path is the
    // unit's own, without the temporary folder in front, and number 3 belongs to the fourth
    // capture because numbering starts at 0.
    EXPECT_EQ(manager.sent.last().first, -1);
    EXPECT_EQ(saved.command(), 0x2141);
    EXPECT_STREQ(saved.formatString(), "cS");
    EXPECT_EQ(saved.parameterAsInt8(0), 2);
    EXPECT_STREQ(saved.parameterAsString(1), "/root/data/Default/diagnostics//slt2_adr34_diagnostic-3.rec");
    qunsetenv("SCADA_ROOT");
}

} // namespace
