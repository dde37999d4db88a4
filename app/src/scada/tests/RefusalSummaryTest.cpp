// The summary of recent refusals: an address noted is found for ten minutes at least and
// eleven at most, whatever else was noted meanwhile, also across the wrap of the ticks; an
// address never noted is not found.
#include "link/RefusalSummary.h"

#include <gtest/gtest.h>

namespace
{

constexpr quint32 Minute = RefusalSummary::MinuteMs;

QString address(int n)
{
    return QStringLiteral("10.%1.%2.%3").arg(n / 65536).arg(n / 256 % 256).arg(n % 256);
}

TEST(RefusalSummary, ANotedAddressIsFoundForTenMinutesAndGoneAfterEleven)
{
    const struct {
        const char *name;
        quint32 noted; // tick of the refusal
        quint32 now;   // tick it is noted at
    } cases[] = {
        {"noted at once", 5 * Minute + 123, 5 * Minute + 123},
        {"noted nine minutes late", 7 * Minute + 59999, 16 * Minute + 1},
        {"across the wrap of the ticks", 0xFFFFFFFFu - 30000, 0xFFFFFFFFu - 30000},
        {"just before the wrap, noted after it", 0xFFFFFFFFu - 1000, 20000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RefusalSummary summary(QByteArray(32, 'k'));
        summary.note(QStringLiteral("192.168.1.1"), c.noted, c.now);
        // Each minute that follows, many others are noted; the address is still found.
        int others = 0;
        for (quint32 now = c.now; quint32(now - c.noted) <= RefusalSummary::KeptMs; now += Minute) {
            for (int n = 0; n < 500; ++n)
                summary.note(address(others++), now, now);
            EXPECT_TRUE(summary.contains(QStringLiteral("192.168.1.1"), now)) << quint32(now - c.noted);
            EXPECT_FALSE(summary.contains(QStringLiteral("192.168.1.2"), now));
        }
        EXPECT_TRUE(summary.contains(QStringLiteral("192.168.1.1"), c.noted + RefusalSummary::KeptMs));
        EXPECT_FALSE(
            summary.contains(QStringLiteral("192.168.1.1"), c.noted + RefusalSummary::KeptMs + 2 * Minute));
    }
}

TEST(RefusalSummary, ARefusalOlderThanTenMinutesIsNotNoted)
{
    RefusalSummary summary;
    summary.note(QStringLiteral("192.168.1.1"), 0, RefusalSummary::KeptMs + 1);
    EXPECT_FALSE(summary.contains(QStringLiteral("192.168.1.1"), RefusalSummary::KeptMs + 1));
    EXPECT_EQ(summary.noted(RefusalSummary::KeptMs + 1), 0);
}

// Five thousand addresses in one minute: none of a thousand others is taken for one of them
// (about 1.3e-4 expected; a fixed key makes the outcome the same on every run).
TEST(RefusalSummary, AddressesNeverNotedAreNotFound)
{
    RefusalSummary summary(QByteArray(32, 'k'));
    for (int n = 0; n < 5000; ++n)
        summary.note(address(n), Minute, Minute);
    EXPECT_EQ(summary.noted(Minute), 5000);
    int found = 0;
    for (int n = 0; n < 1000; ++n)
        found += summary.contains(QStringLiteral("172.16.%1.%2").arg(n / 256).arg(n % 256), Minute) ? 1 : 0;
    EXPECT_EQ(found, 0);
    for (int n = 0; n < 5000; n += 97)
        EXPECT_TRUE(summary.contains(address(n), Minute)) << n;
}

} // namespace
