// Debug lines: one line each, bounded, and thinned where they are only a debug log.
#include "DeskLog.h"

#include <QtCore/QStringList>

#include <gtest/gtest.h>

namespace
{
class DeskLogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The handler holds this fixture's address, so TearDown() has to put the previous one back
        // before the fixture goes.
        previous = DeskLog::setHandler([this](const QString &line) { lines << line; });
        // Time moves only when a test changes `now`, so the refill amounts are exact.
        DeskLog::setClock([this] { return now; });
    }
    void TearDown() override
    {
        DeskLog::setThinned(false);
        DeskLog::setClock({});
        DeskLog::setHandler(previous);
    }
    QStringList lines;
    qint64 now = 1000;
    DeskLog::Handler previous;
};

TEST_F(DeskLogTest, ALineStaysOneBoundedLine)
{
    // The line break and the escape character are written out; the printable "[2Jx" after them
    // stays as it is.
    DeskLog::line(QStringLiteral("scadaVersion: v3\n\x1b[2Jx"));
    DeskLog::linef("%s", QByteArray(20000, 'A').constData());
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines.at(0), QStringLiteral("scadaVersion: v3\\x0a\\x1b[2Jx"));
    // 600 characters stay and the note names the other 19400.
    EXPECT_EQ(lines.at(1),
              QString(DeskLog::MaxLineCharacters, QLatin1Char('A')) +
                  QStringLiteral("... (%1 more characters)").arg(20000 - DeskLog::MaxLineCharacters));
}

TEST_F(DeskLogTest, EveryLinePassesUnlessThinned)
{
    // 2000 lines with the clock standing still: had thinning been on, 400 would have passed.
    for (int i = 0; i < 5 * DeskLog::BurstLines; ++i)
        DeskLog::line(QStringLiteral("line %1").arg(i));
    EXPECT_EQ(lines.size(), 5 * DeskLog::BurstLines);
}

TEST_F(DeskLogTest, AFloodIsThinnedToTheBurstAndTheRateAndTheLeftOutAreCounted)
{
    DeskLog::setThinned(true);
    const int flood = 10 * DeskLog::BurstLines;
    for (int i = 0; i < flood; ++i)
        DeskLog::line(QStringLiteral("BAD RETURN %1").arg(i));
    // Of 4000 lines in the same millisecond the first 400 pass and 3600 are counted.
    ASSERT_EQ(lines.size(), DeskLog::BurstLines);
    EXPECT_EQ(lines.last(), QStringLiteral("BAD RETURN %1").arg(DeskLog::BurstLines - 1));

    // A second later a second's worth passes, the first of them after the count.
    now += 1000;
    lines.clear();
    for (int i = 0; i < flood; ++i)
        DeskLog::line(QStringLiteral("again %1").arg(i));
    // 1000 ms refill 100 lines; the notice is the extra one, as it costs no budget.
    ASSERT_EQ(lines.size(), DeskLog::LinesPerSecond + 1);
    EXPECT_EQ(lines.first(), QStringLiteral("%1 debug lines left out").arg(flood - DeskLog::BurstLines));
    EXPECT_EQ(lines.at(1), QStringLiteral("again 0"));

    // Quiet for long enough, the whole burst is back.
    now += 60000;
    lines.clear();
    for (int i = 0; i < DeskLog::BurstLines; ++i)
        DeskLog::line(QStringLiteral("calm %1").arg(i));
    // 60 seconds would refill 6000 lines, but the budget stops at 400. The notice reports the 3900
    // left out of the second flood.
    EXPECT_EQ(lines.size(), DeskLog::BurstLines + 1);
    EXPECT_EQ(lines.first(), QStringLiteral("%1 debug lines left out").arg(flood - DeskLog::LinesPerSecond));
}
} // namespace
