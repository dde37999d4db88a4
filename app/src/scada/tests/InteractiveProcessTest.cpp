// The interactive shell on a real pseudo-terminal: output to the PC, input with its ring
// and reply, resize, back-pressure, exit and a dropped connection.
#include "RecordingClientLink.h"

#include "process/ExternalProcessManager.h"
#include "process/InteractiveProcess.h"

#include "Message.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <functional>
#include <time.h>

namespace
{

// Plays a PC on connection 1 that works with a real /bin/sh through the manager. SetUp launches
// the shell and keeps the handle from the reply, which the input and resize requests must carry.
// Typed bytes wait in the shell's ring until runSlice is called, so runUntil alternates slices
// with short pauses until the expected output or state appears. What the shell prints is collected
// by joining the output messages recorded in the link.
class InteractiveProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        // The shell starts in this folder and has it as its home, so it must exist before the
        // launch.
        ASSERT_TRUE(QDir().mkpath(root.filePath(QStringLiteral("root"))));
        qputenv("SCADA_ROOT", root.path().toLocal8Bit());
        manager = std::make_unique<ExternalProcessManager>(nullptr);
        manager->setClientLink(&link);
        Message launch;
        ASSERT_TRUE(launch.construct(MESSAGE_INTERACTIVE_LAUNCH, "S", "/bin/sh"));
        manager->handleMessage(1, launch);
        const QList<Message> replies = link.withCommand(MESSAGE_INTERACTIVE_LAUNCH);
        ASSERT_EQ(replies.size(), 1);
        handle = replies[0].parameterAsInt32(0);
        ASSERT_GT(handle, 0);
    }
    void TearDown() override
    {
        manager.reset();
        qunsetenv("SCADA_ROOT");
    }

    void type(const QByteArray &bytes)
    {
        Message input;
        ASSERT_TRUE(input.construct(MESSAGE_INTERACTIVE_INPUT, "iB", handle, bytes));
        EXPECT_TRUE(manager->handleMessage(1, input));
    }

    // Everything the shell printed so far.
    QByteArray output() const
    {
        QByteArray all;
        for (const Message &out : link.withCommand(MESSAGE_INTERACTIVE_OUTPUT)) {
            // Parameter 1 carries the terminal's output. Parameter 2 has to stay empty, since a
            // terminal merges normal and error output into one stream.
            all += out.parameterAsByteArray(1);
            EXPECT_TRUE(out.parameterAsByteArray(2).isEmpty()) << "one stream on a terminal";
        }
        return all;
    }

    // Runs slices until the condition holds; false at the deadline.
    bool runUntil(const std::function<bool()> &condition, int deadlineMs = 10000)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < deadlineMs) {
            manager->runSlice();
            if (condition())
                return true;
            // A pause of 2 ms gives the shell time to run and keeps the loop from spinning until
            // the deadline.
            const timespec pause{0, 2 * 1000 * 1000};
            nanosleep(&pause, nullptr);
        }
        return false;
    }

    QTemporaryDir root;
    RecordingClientLink link;
    std::unique_ptr<ExternalProcessManager> manager;
    qint32 handle = -1;
};

TEST_F(InteractiveProcessTest, CommandOutputArrivesAsOutputMessages)
{
    // The terminal echoes what is typed, so the text looked for must not be in the command itself.
    // Only the shell's arithmetic turns 6*7 into the 42 of the expected word.
    type("echo shell-$((6*7))-ok\n");
    EXPECT_TRUE(runUntil([&] { return output().contains("shell-42-ok"); })) << output().constData();
    const QList<Message> replies = link.withCommand(MESSAGE_INTERACTIVE_INPUT);
    ASSERT_EQ(replies.size(), 1);
    EXPECT_EQ(replies[0].parameterAsInt32(0), handle);
    // The reply counts the bytes accepted: 22 characters and the line break.
    EXPECT_EQ(replies[0].parameterAsInt32(1), 23);
}

TEST_F(InteractiveProcessTest, ShellRunsInTheUnitRoot)
{
    type("echo \"at:$(pwd):home:$HOME:\"\n");
    const QByteArray expected =
        "at:" + root.filePath("root").toLocal8Bit() + ":home:" + root.filePath("root").toLocal8Bit() + ":";
    EXPECT_TRUE(runUntil([&] { return output().contains(expected); })) << output().constData();
}

TEST_F(InteractiveProcessTest, ResizeIsVisibleToTheChild)
{
    type("stty size\n");
    // stty prints rows before columns, so a new shell has 25 rows and 80 columns. The resize
    // request has the opposite order: 132 columns and 43 rows must show up as 43 132.
    EXPECT_TRUE(runUntil([&] { return output().contains("25 80"); })) << output().constData();
    Message resize;
    ASSERT_TRUE(resize.construct(MESSAGE_INTERACTIVE_RESIZE, "iii", handle, 132, 43));
    EXPECT_TRUE(manager->handleMessage(1, resize));
    EXPECT_TRUE(link.withCommand(MESSAGE_INTERACTIVE_RESIZE).isEmpty()) << "no reply to a resize";
    type("stty size\n");
    EXPECT_TRUE(runUntil([&] { return output().contains("43 132"); })) << output().constData();
}

TEST_F(InteractiveProcessTest, ExitClosesTheShellAndTellsThePC)
{
    type("exit\n");
    // The shell ends by itself here, and a slice notices it and drops the process. The PC is told
    // with the same message that answers a close request.
    EXPECT_TRUE(runUntil([&] { return manager->processes().isEmpty(); }));
    const QList<Message> closed = link.withCommand(MESSAGE_INTERACTIVE_CLOSE);
    ASSERT_EQ(closed.size(), 1);
    EXPECT_EQ(closed[0].parameterAsInt32(0), handle);
}

TEST_F(InteractiveProcessTest, InputBeyondTheRingIsCutAndTheReplySaysHowMuch)
{
    // No slice runs between the two requests, so the ring still holds the first.
    auto *shell = static_cast<InteractiveProcess *>(manager->findProcess(handle));
    type(QByteArray(60000, 'a'));
    type(QByteArray(10000, 'b'));
    const QList<Message> replies = link.withCommand(MESSAGE_INTERACTIVE_INPUT);
    ASSERT_EQ(replies.size(), 2);
    EXPECT_EQ(replies[0].parameterAsInt32(1), 60000);
    // The ring holds at most 65535 bytes. With 60000 waiting, 65535 - 60000 = 5535 of the second
    // request fit, and the sender has to offer the rest again.
    EXPECT_EQ(replies[1].parameterAsInt32(1), 5535);
    EXPECT_EQ(shell->inputBuffered(), 65535);
}

TEST_F(InteractiveProcessTest, OutputWaitsWhileThePCIsBehind)
{
    // One above the limit makes the shell's output wait. Once the count is back at 0 the held text
    // arrives, so it was delayed and not lost.
    link.pending = InteractiveProcess::PendingWriteLimit + 1;
    type("echo held-$((1+1))\n");
    for (int i = 0; i < 200; ++i)
        manager->runSlice();
    EXPECT_FALSE(output().contains("held-2"));
    link.pending = 0;
    EXPECT_TRUE(runUntil([&] { return output().contains("held-2"); })) << output().constData();
}

TEST_F(InteractiveProcessTest, DroppedConnectionEndsTheShell)
{
    // No close request is sent: a slice finds the owner's connection gone and ends its shell.
    link.openConnections.remove(1);
    EXPECT_TRUE(runUntil([&] { return manager->processes().isEmpty(); }));
}

} // namespace
