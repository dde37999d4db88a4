// The serial device processes against a device that never lets the line fall silent (a
// byte more often than the process's quiet time): each request still ends at its answer
// deadline with a failed reply.
#include "SerialTestSupport.h"

#include <functional>

namespace
{

struct BabbleCase {
    const char *program;
    const char *port;
    QStringList arguments;
    const char *periodMs;                   // between two babbled bytes: shorter than the device's quiet time
    std::function<bool(Message &)> request; // builds command 110
    qint8 failedTag;                        // first parameter of the failed reply
};

class BabblingDevice : public SerialProcessFixture, public ::testing::WithParamInterface<BabbleCase>
{
protected:
    TestProcess babbler;
};

TEST_P(BabblingDevice, EachRequestEndsAtItsDeadlineWithAFailedReply)
{
    const BabbleCase &c = GetParam();
    addPair(QLatin1String(c.port), QStringLiteral("babbling"));
    ASSERT_TRUE(startInstrument(babbler, QStringLiteral("babbler.py"),
                                {devicePath(QStringLiteral("babbling")), QLatin1String(c.periodMs)}));
    ASSERT_TRUE(startChild(QLatin1String(c.program), c.arguments));
    Message request;
    ASSERT_TRUE(c.request(request));
    ASSERT_TRUE(sendToChild(request));
    ReceivedRecord found;
    ASSERT_TRUE(reply(110, &found, 20000)) << c.program;
    EXPECT_STREQ(found.message.formatString(), "cc") << c.program;
    EXPECT_EQ(found.message.parameterAsInt8(0), c.failedTag) << c.program;
    EXPECT_EQ(found.message.parameterAsInt8(1), 0) << c.program;
}

INSTANTIATE_TEST_SUITE_P(
    EveryDevice, BabblingDevice,
    ::testing::Values(BabbleCase{"chargewatch",
                                 "ttySP3",
                                 {QStringLiteral("d3"), QStringLiteral("a1"), QStringLiteral("41")},
                                 "30",
                                 [](Message &m) { return m.construct(110, "ccss", 0x5A, 3, 0, 12); },
                                 0x5A},
                      BabbleCase{"sondereader",
                                 "ttySP5",
                                 {QStringLiteral("d5"), QStringLiteral("a1")},
                                 "0",
                                 [](Message &m) { return m.construct(110, "ccss", 1, 3, 0, 2); },
                                 1},
                      BabbleCase{"voltsampler",
                                 "ttySP2",
                                 {QStringLiteral("d2"), QStringLiteral("M1")},
                                 "30",
                                 [](Message &m) { return m.construct(110, "c", 0); },
                                 0}),
    [](const ::testing::TestParamInfo<BabbleCase> &info) { return std::string(info.param.program); });

} // namespace
