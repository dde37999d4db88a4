// TestProcess: a program started again through the same object is a new program of its own.
#include "UnitTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <sys/types.h>

namespace
{

bool gone(pid_t pid)
{
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

TEST(TestProcess, AProgramStartedAgainIsSignalledWaitedForAndEnded)
{
    TestProcess process;
    ASSERT_TRUE(process.start(QStringLiteral("/bin/sh"),
                              {QStringLiteral("-c"), QStringLiteral("echo first; exit 3")}));
    ASSERT_EQ(process.wait(10000), 3);
    EXPECT_FALSE(process.running());

    // The second run is signalled and waited for, not taken for the first.
    ASSERT_TRUE(process.start(QStringLiteral("/bin/sh"),
                              {QStringLiteral("-c"), QStringLiteral("echo second; exec sleep 300")}));
    ASSERT_TRUE(process.waitForOutput("second", 10000));
    EXPECT_FALSE(process.output().contains("first"));
    EXPECT_TRUE(process.running());
    process.signal(SIGTERM);
    EXPECT_EQ(process.wait(10000), 128 + SIGTERM);

    // A run still going when the object starts another is ended first.
    ASSERT_TRUE(process.start(QStringLiteral("/bin/sleep"), {QStringLiteral("300")}));
    const pid_t third = process.pid();
    ASSERT_TRUE(
        process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("echo fourth")}));
    EXPECT_TRUE(gone(third));
    EXPECT_EQ(process.wait(10000), 0);
    QByteArray line;
    ASSERT_TRUE(process.readLine(&line, 10000));
    EXPECT_EQ(line, QByteArray("fourth"));

    // And the object's end ends the run it holds.
    pid_t last = -1;
    {
        TestProcess held;
        ASSERT_TRUE(held.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exit 0")}));
        ASSERT_EQ(held.wait(10000), 0);
        ASSERT_TRUE(held.start(QStringLiteral("/bin/sleep"), {QStringLiteral("300")}));
        last = held.pid();
    }
    EXPECT_TRUE(gone(last));
}

} // namespace
