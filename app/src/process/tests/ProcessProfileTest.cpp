// The per-program table of the process frame.
#include "ProcessProfile.h"

#include <gtest/gtest.h>

namespace
{

// Checks ProcessProfile::forProgram() row by row, without starting any process. Named programs are
// tested on the fields that set them apart, and a name outside the table must yield the common
// row. The tests share no state, so their order does not matter.
TEST(UnitProcessProfileTable, RowsDifferWhereTheProgramsDo)
{
    const ProcessProfile linepoller = ProcessProfile::forProgram(QStringLiteral("linepoller"));
    EXPECT_EQ(linepoller.pidCheck, ProcessProfile::PidIgnore);
    EXPECT_TRUE(linepoller.takesNoKeepaliveLetter);
    EXPECT_EQ(linepoller.loopLine, ProcessProfile::LoopLinePerTicks);

    // keepaliveTimeoutEnabled() in UnitProcess needs a value above 0, so a time-out of 0 means
    // none. The wait of 250000 microseconds is a quarter second, against 1 microsecond in the
    // common row.
    const ProcessProfile tarvix = ProcessProfile::forProgram(QStringLiteral("tarvix"));
    EXPECT_EQ(tarvix.keepaliveTimeoutMs, 0);
    EXPECT_EQ(tarvix.waitMicroseconds, 250000);
    EXPECT_EQ(tarvix.pidCheck, ProcessProfile::PidQuit);

    const ProcessProfile vaultkeeper = ProcessProfile::forProgram(QStringLiteral("vaultkeeper"));
    EXPECT_EQ(vaultkeeper.pidCheck, ProcessProfile::PidNoCheck);
    EXPECT_EQ(vaultkeeper.wantedTokens.size(), 3);
    EXPECT_EQ(vaultkeeper.niceValue, 5);
    EXPECT_EQ(vaultkeeper.childSignalLine, ProcessProfile::ChildLineWithReapLines);

    const ProcessProfile netbridge = ProcessProfile::forProgram(QStringLiteral("netbridge"));
    EXPECT_EQ(netbridge.queueSize, 131072);
    EXPECT_EQ(netbridge.exitLine, QStringLiteral("exiting!"));

    const ProcessProfile voltsampler = ProcessProfile::forProgram(QStringLiteral("voltsampler"));
    EXPECT_FALSE(voltsampler.changeNice);
    EXPECT_FALSE(voltsampler.changeIOPriority);
}

TEST(UnitProcessProfileTable, UnknownProgramsGetTheCommonRowUnderTheirName)
{
    const ProcessProfile plain = ProcessProfile::forProgram(QStringLiteral("somechild"));
    EXPECT_EQ(plain.label, QStringLiteral("somechild"));
    EXPECT_EQ(plain.keepaliveTimeoutMs, 15000);
    EXPECT_EQ(plain.pidCheck, ProcessProfile::PidQuit);
    EXPECT_EQ(plain.queueSize, 65536);
    EXPECT_EQ(plain.waitMicroseconds, 1);
    EXPECT_EQ(plain.passSleepMs, 10);
    // Asking for an unknown name must not add it to the known list. The count of 14 has to change
    // with every row added or removed.
    EXPECT_FALSE(ProcessProfile::knownPrograms().contains(QStringLiteral("somechild")));
    EXPECT_EQ(ProcessProfile::knownPrograms().size(), 14);
}

} // namespace
