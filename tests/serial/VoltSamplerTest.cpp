// voltsampler as scada's child against the DGH module instrument: readings in mA, refused
// checksums, and the scale factor written when it is out of range.
#include "SerialTestSupport.h"

#include <QtEndian>

namespace
{

// Runs voltsampler against a scripted DGH module and checks both sides of the exchange.
// startWith() starts the module with the behaviour a test wants, then the child on the paired
// port. read() sends message 110 and hands back the reply, "cB" with a block of values or "cc" for
// a failure. What the child sent to the module is seen in the module's RX lines, and the check of
// its scale factor in the child's debug lines.
class VoltSamplerTest : public SerialProcessFixture
{
protected:
    void startWith(const QStringList &moduleOptions)
    {
        addPair(QStringLiteral("ttySP2"), QStringLiteral("dgh2"));
        QStringList options{devicePath(QStringLiteral("dgh2"))};
        options << moduleOptions;
        ASSERT_TRUE(startInstrument(module, QStringLiteral("dgh_module.py"), options));
        ASSERT_TRUE(startChild(QStringLiteral("voltsampler"),
                               {QStringLiteral("d2"), QStringLiteral("b9600"), QStringLiteral("M1")}));
    }
    // Sends 110 and returns the reply.
    ReceivedRecord read(int offset)
    {
        Message request;
        // EXPECT is used because ASSERT cannot be used in a function that returns a value. If no
        // reply comes, the caller's own check of the format has to stop the test.
        EXPECT_TRUE(request.construct(110, "c", offset));
        EXPECT_TRUE(sendToChild(request));
        ReceivedRecord found;
        EXPECT_TRUE(reply(110, &found, 15000));
        return found;
    }

    TestProcess module;
};

TEST_F(VoltSamplerTest, ReadingsComeBackAsFourDoublesInMilliamperes)
{
    // The second entry is left empty, and the test expects 0.0 for that channel while the others
    // keep their places.
    startWith({QStringLiteral("--channels"), QStringLiteral("4.0,,12.5,20.0")});
    ASSERT_TRUE(scada.waitForDebugLine(childLabel, "Max scale factor is good (25000.00)", 15000));
    const ReceivedRecord found = read(0);
    ASSERT_STREQ(found.message.formatString(), "cB");
    EXPECT_EQ(found.message.parameterAsInt8(0), 0);
    const QByteArray block = found.message.parameterAsByteArray(1);
    // Four doubles of 8 bytes each, little-endian, with channel i at byte 8 * i.
    ASSERT_EQ(block.size(), 32);
    const double expected[4] = {4.0, 0.0, 12.5, 20.0};
    for (int i = 0; i < 4; ++i)
        EXPECT_DOUBLE_EQ(qFromLittleEndian<double>(block.constData() + 8 * i), expected[i]) << i;
    EXPECT_TRUE(module.waitForOutput("RX #1RB", 1000));
}

TEST_F(VoltSamplerTest, AnAnswerFromAnAddressBeyondTheFourChannelsIsIgnored)
{
    // The stranger's 19.5 differs from all four channel values, so it would be noticed if it
    // landed in the block.
    startWith({QStringLiteral("--channels"), QStringLiteral("4.0,8.0,12.0,16.0"),
               QStringLiteral("--stranger"), QStringLiteral("19.5")});
    ASSERT_TRUE(scada.waitForDebugLine(childLabel, "Max scale factor is good (25000.00)", 15000));
    const ReceivedRecord found = read(0);
    ASSERT_STREQ(found.message.formatString(), "cB");
    const QByteArray block = found.message.parameterAsByteArray(1);
    ASSERT_EQ(block.size(), 32);
    const double expected[4] = {4.0, 8.0, 12.0, 16.0};
    for (int i = 0; i < 4; ++i)
        EXPECT_DOUBLE_EQ(qFromLittleEndian<double>(block.constData() + 8 * i), expected[i]) << i;
    EXPECT_TRUE(scada.waitForDebugLine(childLabel, "ADDRESS NOT OURS, IGNORED", 5000));
}

TEST_F(VoltSamplerTest, ABadChecksumIsAFailedRead)
{
    startWith({QStringLiteral("--bad-checksum")});
    const ReceivedRecord found = read(0);
    // A refused answer gives the short reply with 0 in its second field, and no block of doubtful
    // values.
    ASSERT_STREQ(found.message.formatString(), "cc");
    EXPECT_EQ(found.message.parameterAsInt8(1), 0);
}

TEST_F(VoltSamplerTest, AnOutOfRangeFactorIsWrittenAfterWriteEnable)
{
    // 25010.01 is 10.01 above the 25000.00 that the child reports as good.
    startWith({QStringLiteral("--rmx"), QStringLiteral("25010.01")});
    // The waits follow the order on the line: write enable first, then the new factor, then the
    // module's word that it has stored it.
    ASSERT_TRUE(module.waitForLine("RX #1WE", 15000)) << module.output().constData();
    ASSERT_TRUE(module.waitForLine("RX #1WMX+25000.00", 15000));
    ASSERT_TRUE(module.waitForLine("FACTOR 25000.00", 5000));
    EXPECT_TRUE(scada.waitForDebugLine(childLabel, "Max scale factor is good (25000.00)", 15000));
}

TEST_F(VoltSamplerTest, ASilentModuleLeavesTheProcessAnsweringKeepalives)
{
    startWith({QStringLiteral("--silent")});
    // The check goes on one attempt per pass; keepalives are still answered meanwhile.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(sendKeepalive());
        ReceivedRecord found;
        // The answer to a keepalive has command 0 and carries the child's process id. The 5 s
        // limit bounds how long attempts at the silent module may hold up the loop.
        ASSERT_TRUE(reply(0, &found, 5000));
        EXPECT_EQ(found.message.parameterAsInt32(0), child.pid());
    }
    const ReceivedRecord found = read(0);
    EXPECT_STREQ(found.message.formatString(), "cc");
}

} // namespace
