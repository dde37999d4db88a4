// Captures the unit's gauge decoder writes read back through the desktop's reader.
#include "CaptureReader.h"
#include "GaugeManager.h"
#include "hxr/HXRDecoder.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

namespace
{
// Saves a frame of 3000 samples numbered 5000 to 7999 and loads the file again, checking that
// events come back counted from the frame's first sample.
TEST(UnitCapture, SavedFrameReadsBackWithItsEvents)
{
    QTemporaryDir root;
    // Puts the absolute diagnostics path below the temporary folder. It has to be set before the
    // frame is saved.
    qputenv("SCADA_ROOT", root.path().toLocal8Bit());
    GaugeManager manager(nullptr);
    manager.setDiagnosticsFolder(QStringLiteral("/root/data/Default/diagnostics/"));
    HXRDecoder decoder(&manager);
    decoder.initialize();
    decoder.setLastFrameSlotAndAddress(2, 33);

    std::vector<quint32> samples;
    for (quint32 i = 0; i < 3000; ++i)
        samples.push_back((100 + i % 50) << 16 | (2000 + i % 7));
    // Unlike its neighbours, so the check on point 5 can tell a repeated current from the sample's
    // own.
    samples[5] = 0xFFFF0123u;
    const unsigned char transitions[] = {54, 27, 13};
    decoder.addLastFrameSamples(samples.data(), int(samples.size()), 5000);
    decoder.addLastFrameTransitions(transitions, 3);
    // Three events lie within 5000 to 7999. The ones at 4990 and 8000 fall just outside it and
    // must not come back.
    const struct {
        qint32 type, start, end;
        const char *text;
    } events[] = {{DataEvent::FrameStart, 5010, -1, ""},
                  {DataEvent::Bit1, 5020, 5030, ""},
                  {DataEvent::ErrorCRC, 7999, 7999, "crc"},
                  {DataEvent::SyncFound, 4990, -1, "before"},
                  {DataEvent::Message, 8000, -1, "past"}};
    for (const auto &e : events) {
        DataEvent event;
        event.construct(e.type, e.start, e.end, QString::fromLatin1(e.text));
        decoder.emitDataEvent(nullptr, event);
    }
    ASSERT_TRUE(decoder.saveLastFrame());

    QFile file(root.path() + QStringLiteral("/root/data/Default/diagnostics/slt2_adr33_diagnostic-0.rec"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const CaptureLoad load = CaptureReader().load(file.readAll(), false, false);
    qunsetenv("SCADA_ROOT");

    ASSERT_TRUE(load.show);
    EXPECT_TRUE(load.versionedHeader);
    EXPECT_TRUE(load.hasTransitions);
    // The same bytes as 54, 27 and 13 above, in hexadecimal.
    EXPECT_EQ(load.transitions, QByteArray("\x36\x1b\x0d", 3));
    ASSERT_EQ(load.points.size(), 3000);
    EXPECT_FLOAT_EQ(load.points[0].voltage, capturePointFromWord(samples[0]).voltage);
    // Odd points repeat the current before them when the capture has transitions.
    EXPECT_FLOAT_EQ(load.points[5].current, capturePointFromWord(samples[4]).current);
    EXPECT_FLOAT_EQ(load.points[4].current, capturePointFromWord(samples[4]).current);
    ASSERT_EQ(load.events.size(), 3);
    EXPECT_EQ(load.events[0].type(), int(DataEvent::FrameStart));
    // 5010 less the frame's first sample, 5000.
    EXPECT_EQ(load.events[0].start(), 10);
    // An end of -1 means no end and is kept as it is, not shifted with the start.
    EXPECT_EQ(load.events[0].end(), -1);
    EXPECT_EQ(load.events[1].start(), 20);
    EXPECT_EQ(load.events[1].end(), 30);
    // 7999 less 5000, which is the last of the 3000 points.
    EXPECT_EQ(load.events[2].start(), 2999);
    EXPECT_EQ(load.events[2].text(), QStringLiteral("crc"));
}
} // namespace
