// Buffer pool: sizes, reuse order and ignored pointers.
#include "MemoryCache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <thread>
#include <vector>

namespace
{

// Checks a pool that hands out char buffers with some slack, takes them back into a free list and
// reuses them. A buffer moves between a used and a free list, and the tests follow it by its
// address, its usable size and the two counts. They also cover pointers the pool does not own,
// sizes too large for an int, the scoped lease and use from several threads.
struct SizeCase {
    int request;
    int usable;
};

// Shows the case in test output.
void PrintTo(const SizeCase &c, std::ostream *os)
{
    *os << c.request << " -> " << c.usable;
}

class MemoryCacheNewBufferSize : public ::testing::TestWithParam<SizeCase>
{
};

// The usable size is the request plus a quarter, rounded down, plus one: 1300 + 325 + 1 = 1626. A
// negative request counts as 0 and still gets one byte.
TEST_P(MemoryCacheNewBufferSize, GivesQuarterSlackPlusOne)
{
    MemoryCache cache;
    char *buffer = cache.acquireBuffer(GetParam().request);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(cache.bufferSize(buffer), GetParam().usable);
    std::memset(buffer, 0xA5, size_t(GetParam().usable)); // every usable byte is writable
}

INSTANTIATE_TEST_SUITE_P(Requests, MemoryCacheNewBufferSize,
                         ::testing::Values(SizeCase{1000, 1251}, SizeCase{4096, 5121}, SizeCase{1300, 1626},
                                           SizeCase{0, 1}, SizeCase{-5, 1}, SizeCase{1, 2}));

// The request for 1200 fits the 1251 usable bytes of the first buffer. That buffer is then in use,
// so 1300 needs a new one.
TEST(MemoryCache, ReusesGivenBackBufferThatFitsAndAllocatesOtherwise)
{
    MemoryCache cache;
    char *first = cache.acquireBuffer(1000);
    cache.releaseBuffer(first);
    EXPECT_EQ(cache.acquireBuffer(1200), first);
    char *second = cache.acquireBuffer(1300);
    EXPECT_NE(second, first);
    EXPECT_EQ(cache.bufferSize(second), 1626);
    EXPECT_EQ(cache.usedCount(), 2);
    EXPECT_EQ(cache.freeCount(), 0);
}

// Both free buffers fit 1500. The larger one is chosen because it was given back last; the search
// does not look for the closest size.
TEST(MemoryCache, FirstFitTakesMostRecentlyGivenBack)
{
    MemoryCache cache;
    char *small = cache.acquireBuffer(1600); // 2001 usable
    char *large = cache.acquireBuffer(2400); // 3001 usable
    cache.releaseBuffer(small);
    cache.releaseBuffer(large);
    EXPECT_EQ(cache.acquireBuffer(1500), large);
    EXPECT_EQ(cache.acquireBuffer(1500), small);
}

// After the first release the address is only on the free list, so the second release finds no
// used buffer and adds no duplicate. bufferSize() answers -1 for a buffer that is not in use.
TEST(MemoryCache, ForeignOrTwiceGivenBackPointersChangeNothing)
{
    MemoryCache cache;
    char *buffer = cache.acquireBuffer(100);
    char foreign[16];
    cache.releaseBuffer(foreign);
    cache.releaseBuffer(nullptr);
    EXPECT_EQ(cache.usedCount(), 1);
    cache.releaseBuffer(buffer);
    cache.releaseBuffer(buffer);
    EXPECT_EQ(cache.usedCount(), 0);
    EXPECT_EQ(cache.freeCount(), 1);
    EXPECT_EQ(cache.bufferSize(buffer), -1);
}

TEST(MemoryCache, RefusesSizeThatCannotBeRepresented)
{
    MemoryCache cache;
    // The largest int plus its quarter no longer fits an int; the result is null and no list
    // changes.
    EXPECT_EQ(cache.acquireBuffer(0x7FFFFFFF), nullptr);
    EXPECT_EQ(cache.usedCount(), 0);
}

TEST(MemoryCache, ClearListFreesOnlyThatList)
{
    MemoryCache cache;
    char *kept = cache.acquireBuffer(10);
    cache.releaseBuffer(cache.acquireBuffer(20));
    cache.clearList(MemoryCache::FreeList);
    EXPECT_EQ(cache.freeCount(), 0);
    EXPECT_EQ(cache.bufferSize(kept), 13);
}

TEST(MemoryCache, ScopedBufferGoesBackOnScopeExit)
{
    MemoryCache cache;
    char *seen = nullptr;
    {
        MemoryCacheBuffer lease(cache, 64);
        ASSERT_FALSE(lease.isNull());
        seen = lease.data();
    }
    EXPECT_EQ(cache.freeCount(), 1);
    EXPECT_EQ(cache.acquireBuffer(64), seen);
}

TEST(MemoryCache, LockedPoolSurvivesConcurrentUse)
{
    MemoryCache cache(true);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run. A
        // failed ASSERT leaves only the lambda, not the test.
        threads.emplace_back([&cache, t] {
            for (int i = 0; i < 2000; ++i) {
                char *b = cache.acquireBuffer(64 + (i + t) % 512);
                ASSERT_NE(b, nullptr);
                b[0] = char(i);
                cache.releaseBuffer(b);
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(cache.usedCount(), 0);
    // How many buffers were created depends on how the threads interleaved, so only a lower bound
    // can be checked.
    EXPECT_GE(cache.freeCount(), 1);
}

} // namespace
