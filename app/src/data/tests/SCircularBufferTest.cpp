// Byte ring: capacity, wrap-around, overflow with and without overwriting, refusals.
#include "SCircularBuffer.h"

#include "LogSink.h"

#include <gtest/gtest.h>

#include <ostream>

#include <QStringList>

#include <numeric>
#include <vector>

namespace
{

// Checks a byte ring with a fixed storage size, a write index and a read index. Bytes go in
// through add() and come out in order through remove(), while the peek calls read without moving
// anything. A ring made without overwriting refuses data that does not fit; one made with it
// accepts the data and moves its read index forward. Refusals and overflows are reported to a log
// sink, here one that collects lines, so the tests can also check what was or was not reported.
class RingLog : public LogSink
{
public:
    void log(const QString &label, const QString &text) override
    {
        lines << label + QLatin1String(": ") + text;
    }
    QStringList lines;
};

// Gives count bytes that rise by one from first, so a byte's value shows its position in the
// input.
std::vector<char> sequence(int count, int first = 0)
{
    std::vector<char> bytes(static_cast<size_t>(count));
    std::iota(bytes.begin(), bytes.end(), char(first));
    return bytes;
}

// One byte of storage stays free, so equal indices can mean an empty ring and never a full one.
// Filling all 9 usable bytes is not an overflow and logs nothing.
TEST(SCircularBuffer, NewRingHoldsOneLessThanItsSize)
{
    RingLog log;
    SCircularBuffer ring(10, false, 1, log);
    EXPECT_EQ(ring.dataAvailable(), 0);
    EXPECT_EQ(ring.spaceAvailable(), 9);
    const auto bytes = sequence(9);
    EXPECT_TRUE(ring.add(bytes.data(), 9));
    EXPECT_EQ(ring.dataAvailable(), 9);
    EXPECT_EQ(ring.spaceAvailable(), 0);
    EXPECT_TRUE(log.lines.isEmpty());
}

// Six bytes against five free ones: the add is refused as a whole, not cut to what fits, and
// neither index moves.
TEST(SCircularBuffer, AddThatDoesNotFitIsRefusedAndLeavesRingUntouched)
{
    RingLog log;
    SCircularBuffer ring(10, false, 1, log);
    const auto held = sequence(4, 100);
    ASSERT_TRUE(ring.add(held.data(), 4));
    const auto more = sequence(6);
    EXPECT_FALSE(ring.add(more.data(), 6));
    EXPECT_EQ(ring.dataAvailable(), 4);
    EXPECT_EQ(ring.spaceAvailable(), 5);
    EXPECT_EQ(ring.nextIn(), 4);
    EXPECT_EQ(ring.nextOut(), 0);
    std::vector<char> out(4);
    ASSERT_TRUE(ring.remove(out.data(), 4));
    EXPECT_EQ(out, held);
    EXPECT_EQ(log.lines, QStringList{QStringLiteral("SCircularBuffer: add() wrote too much!")});
}

struct OverflowCase {
    const char *name;
    int size;
    int alignment;
    int firstAdd;
    int secondAdd;
    int expectedHeld;
    int expectedFirstByte; // value of the oldest byte after the overflow
};

// Shows the case by name in test output.
void PrintTo(const OverflowCase &c, std::ostream *os)
{
    *os << c.name;
}

// Runs each overflow case on a ring that allows overwriting.
class SCircularBufferOverwrite : public ::testing::TestWithParam<OverflowCase>
{
};

// Bytes are numbered 0.. across both adds; after an overflow the ring holds the newest
// bytes, read from `alignment` bytes after the write position, and counts follow indices.
TEST_P(SCircularBufferOverwrite, KeepsNewestBytesAfterResyncPoint)
{
    const OverflowCase c = GetParam();
    RingLog log;
    SCircularBuffer ring(c.size, true, c.alignment, log);
    const auto all = sequence(c.firstAdd + c.secondAdd);
    ASSERT_TRUE(ring.add(all.data(), c.firstAdd));
    EXPECT_TRUE(ring.add(all.data() + c.firstAdd, c.secondAdd));
    EXPECT_EQ(ring.dataAvailable(), c.expectedHeld);
    // Also holds after an overflow: held and free bytes add up to one less than the storage size.
    EXPECT_EQ(ring.dataAvailable() + ring.spaceAvailable(), c.size - 1);
    EXPECT_EQ(ring.nextOut(), (ring.nextIn() + c.alignment) % c.size);
    std::vector<char> out(size_t(c.expectedHeld));
    ASSERT_TRUE(ring.remove(out.data(), c.expectedHeld));
    for (int i = 0; i < c.expectedHeld; ++i)
        ASSERT_EQ(out[size_t(i)], char(c.expectedFirstByte + i)) << "byte " << i;
    // The add that overflows succeeds but is still logged, once and not once per lost byte.
    EXPECT_EQ(log.lines.size(), 1);
}

// After an overflow the ring holds size - alignment bytes, the last ones written. For
// AlignmentFour, 20 bytes in 16 leave the write index at 4 and the read index at 8, so 12 bytes
// remain and the oldest is 20 - 12 = 8. For LongerThanStorage, 33 bytes in 8 leave indices 1 and 2
// and bytes 26 to 32. The write index advances by the full length even when the data is longer
// than the storage.
INSTANTIATE_TEST_SUITE_P(Cases, SCircularBufferOverwrite,
                         ::testing::Values(OverflowCase{"OneTooMany", 10, 1, 0, 10, 9, 1},
                                           OverflowCase{"AfterHeldBytes", 10, 1, 5, 7, 9, 3},
                                           OverflowCase{"AlignmentFour", 16, 4, 10, 10, 12, 8},
                                           OverflowCase{"LongerThanStorage", 8, 1, 3, 30, 7, 26},
                                           OverflowCase{"LongerThanStorageAligned", 8, 2, 0, 21, 6, 15}),
                         [](const ::testing::TestParamInfo<OverflowCase> &info) {
                             return std::string(info.param.name);
                         });

// After the skip one byte is held at index 5 and writing goes on at 6. Six more bytes end at (6 +
// 6) % 8 = 4 and fill the ring to its 7 usable bytes.
TEST(SCircularBuffer, BytesAcrossEndOfStorageComeOutInOrder)
{
    RingLog log;
    SCircularBuffer ring(8, false, 1, log);
    const auto first = sequence(6);
    ASSERT_TRUE(ring.add(first.data(), 6));
    ASSERT_TRUE(ring.remove(nullptr, 5)); // a null destination skips
    EXPECT_EQ(ring.nextOut(), 5);
    const auto second = sequence(6, 50);
    ASSERT_TRUE(ring.add(second.data(), 6)); // wraps: 2 bytes at the end, 4 at the start
    EXPECT_EQ(ring.nextIn(), 4);
    std::vector<char> out(7);
    ASSERT_TRUE(ring.remove(out.data(), 7));
    EXPECT_EQ(out, (std::vector<char>{5, 50, 51, 52, 53, 54, 55}));
}

// A negative count is refused like one that is too large, with the same message. The last remove
// shows that the three bytes are still there after both refusals.
TEST(SCircularBuffer, RemoveBeyondHeldIsRefusedWithoutChangingCounters)
{
    RingLog log;
    SCircularBuffer ring(10, false, 1, log);
    const auto bytes = sequence(3);
    ring.add(bytes.data(), 3);
    char out[8] = {};
    EXPECT_FALSE(ring.remove(out, 4));
    EXPECT_FALSE(ring.remove(out, -1));
    EXPECT_EQ(ring.dataAvailable(), 3);
    EXPECT_EQ(ring.spaceAvailable(), 6);
    EXPECT_EQ(ring.nextOut(), 0);
    EXPECT_EQ(log.lines.count(QStringLiteral("SCircularBuffer: remove() removed too much!")), 2);
    EXPECT_TRUE(ring.remove(out, 3));
}

TEST(SCircularBuffer, PeekCopiesWithoutConsumingAndNegativePositionReadsRemovedByte)
{
    RingLog log;
    SCircularBuffer ring(8, false, 1, log);
    const auto bytes = sequence(7, 10);
    ring.add(bytes.data(), 7);
    ring.remove(nullptr, 2); // held: 12..16, last removed: 11
    char out[3] = {};
    // Position 2 plus 3 bytes ends exactly at the fifth and last held byte.
    ASSERT_TRUE(ring.peek(out, 3, 2));
    EXPECT_EQ(std::vector<char>(out, out + 3), (std::vector<char>{14, 15, 16}));
    EXPECT_EQ(ring.dataAvailable(), 5);
    char byte = 0;
    // Position -1 is the byte just before the read index. It is still readable because nothing has
    // been written over it since its removal.
    ASSERT_TRUE(ring.peekByte(byte, -1));
    EXPECT_EQ(byte, 11);
    EXPECT_FALSE(ring.peek(out, 6, 0));
    EXPECT_EQ(log.lines, QStringList{QStringLiteral("SCircularBuffer: peek() not enough data available!")});
}

// Unlike peek(), peekByte() reports a missing byte by its return value alone.
TEST(SCircularBuffer, PeekByteOnEmptyRingFailsSilently)
{
    RingLog log;
    SCircularBuffer ring(4, false, 1, log);
    unsigned char byte = 0;
    EXPECT_FALSE(ring.peekByte(byte, 0));
    EXPECT_TRUE(log.lines.isEmpty());
}

// The overflow leaves the indices at 2 and 3, so clear() has to reset both and not just make them
// equal.
TEST(SCircularBuffer, ClearEmptiesAndRestoresSpace)
{
    RingLog log;
    SCircularBuffer ring(6, true, 1, log);
    const auto bytes = sequence(20);
    ring.add(bytes.data(), 20);
    ring.clear();
    EXPECT_EQ(ring.dataAvailable(), 0);
    EXPECT_EQ(ring.spaceAvailable(), 5);
    EXPECT_EQ(ring.nextIn(), 0);
    EXPECT_EQ(ring.nextOut(), 0);
}

} // namespace
