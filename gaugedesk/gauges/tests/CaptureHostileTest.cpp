// Hostile captures: damaged, cut, huge or nested counts load nothing they should not, and
// never read past the file.
#include "CaptureReader.h"

#include <QtCore/QtEndian>

#include <gtest/gtest.h>

#include <climits>

namespace
{
QByteArray le32(qint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    return QByteArray(bytes, 4);
}

QByteArray samples(int count)
{
    QByteArray out;
    for (int i = 0; i < count; ++i)
        out += le32(0x00200020 + i);
    return out;
}

// The length field is passed apart from the text, so a case can claim more bytes than follow, or a
// negative number of them.
QByteArray event(qint32 type, qint32 start, qint32 end, qint32 textLength, const QByteArray &text)
{
    return le32(type) + le32(start) + le32(end) + le32(textLength) + text;
}

QByteArray blocks(const QByteArray &body)
{
    return le32(qint32(CaptureReader::BlockMagic)) + body;
}

// One damaged file and what loading it must give. show and parseError are independent: a block
// capture that breaks off midway is expected with both set, and points then counts what was read
// before the break.
struct Hostile {
    const char *name;
    QByteArray bytes;
    bool compressed;
    bool show;
    bool parseError;
    int points;
    int events;
};

// GoogleTest calls this to describe a case; without it the struct would be printed as raw bytes.
void PrintTo(const Hostile &h, std::ostream *out)
{
    *out << h.name;
}

class HostileCapture : public ::testing::TestWithParam<Hostile>
{
};

TEST_P(HostileCapture, LoadsOnlyWhatIsThere)
{
    const Hostile h = GetParam();
    CaptureReader reader;
    const CaptureLoad load = reader.load(h.bytes, h.compressed, false);
    EXPECT_EQ(load.show, h.show);
    EXPECT_EQ(load.parseError, h.parseError);
    EXPECT_EQ(load.points.size(), h.points);
    EXPECT_EQ(load.events.size(), h.events);
    // A capture that is not shown has to say why. The second condition asks for the same text
    // after a wrong point count, which the expectation above has already reported.
    if (!load.show || load.points.size() != h.points) {
        EXPECT_FALSE(load.problem.isEmpty());
    }
}

// The quartz test in CaptureReaderTest.cpp expands one 0xff byte into 1024 four-byte words. At
// that rate these 20000 bytes would grow to 81,920,000, so a small file can ask for a very large
// result.
const QByteArray gaps(20000, '\xff');

// A leading -1 marks the versioned header: version, sample count, transition count, first sequence
// number. Without it the file starts with sample count and sequence number. Counts that are too
// large are cut to the samples present, negative ones reject the file. SequenceAtTheLowestInt has
// INT_MAX minus INT_MIN as its event start, which does not fit an int, so the event must be
// dropped. BlockHeadCut keeps its first block: four 10s smooth to 2, 7, 10 and 10, which makes 29
// points.
INSTANTIATE_TEST_SUITE_P(
    Files, HostileCapture,
    ::testing::Values(
        Hostile{"Empty", QByteArray(), false, false, false, 0, 0},
        Hostile{"ThreeBytes", QByteArray("\x01\x02\x03", 3), false, false, false, 0, 0},
        Hostile{"VersionedHeaderCut", le32(-1) + le32(1) + le32(2), false, false, false, 0, 0},
        Hostile{"NegativeSampleCount", le32(-1) + le32(1) + le32(-5) + le32(0) + le32(0) + samples(4), false,
                false, false, 0, 0},
        Hostile{"NegativeTransitionCount", le32(-1) + le32(1) + le32(2) + le32(-1) + le32(0) + samples(2),
                false, false, false, 0, 0},
        Hostile{"HugeSampleCount", le32(INT_MAX) + le32(0) + samples(3) + QByteArray("\x01", 1), false, true,
                false, 3, 0},
        Hostile{"HugeTransitionCount", le32(-1) + le32(1) + le32(2) + le32(INT_MAX) + le32(0) + samples(2),
                false, true, false, 2, 0},
        Hostile{"EventTextPastTheEnd", le32(4) + le32(0) + samples(4) + event(1, 1, -1, INT_MAX, "abc"),
                false, true, false, 4, 0},
        Hostile{"EventTextNegative", le32(4) + le32(0) + samples(4) + event(1, 1, -1, -3, ""), false, true,
                false, 4, 0},
        Hostile{"EventHeadCut",
                le32(4) + le32(0) + samples(4) + event(1, 1, -1, 0, "") + QByteArray(7, '\x01'), false, true,
                false, 4, 1},
        Hostile{"SequenceAtTheLowestInt", le32(4) + le32(INT_MIN) + samples(4) + event(1, INT_MAX, -1, 0, ""),
                false, true, false, 4, 0},
        Hostile{"BlockCountNegative", blocks(QByteArray(1, '\0') + le32(-1) + samples(2)), false, true, true,
                0, 0},
        Hostile{"BlockCountPastTheEnd", blocks(QByteArray(1, '\1') + le32(INT_MAX) + samples(2)), false, true,
                true, 0, 0},
        Hostile{"TransitionBlockOfZero", blocks(QByteArray(1, '\2') + le32(0)), false, true, true, 0, 0},
        Hostile{
            "BlockHeadCut",
            blocks(QByteArray(1, '\1') + le32(1) + QByteArray("\x0a\x0a\x0a\x0a", 4) + QByteArray(3, '\1')),
            false, true, true, 29, 0},
        Hostile{"GapsExpandPastTheLimit", blocks(QByteArray(1, '\1') + le32(gaps.size() / 4) + gaps), false,
                true, true, 0, 0},
        Hostile{"NotBzip2", QByteArray("BZh9 not really a stream"), true, false, false, 0, 0},
        Hostile{"Bzip2Truncated", QByteArray::fromHex("425a683931415926535900000000000000"), true, false,
                false, 0, 0}),
    [](const auto &info) { return std::string(info.param.name); });
} // namespace
