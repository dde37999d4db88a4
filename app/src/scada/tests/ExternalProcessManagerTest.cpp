// The external process manager without a bus: command lines, the configuration section,
// handles, and the routing of shell requests and serial-log entries.
#include "RecordingClientLink.h"

#include "process/ExternalProcess.h"
#include "process/ExternalProcessManager.h"
#include "process/InteractiveProcess.h"
#include "process/ProcessCommandLine.h"

#include "Message.h"
#include "PubSubMessage.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <cstring>
#include <vector>

namespace
{

// Checks command-line splitting and refusal on their own, then a manager built on a null argument
// whose messages to the PC land in a recording link. Each fixture test gets a fresh temporary
// root, exported through SCADA_ROOT before the manager is constructed. The load and save helpers
// pass the XML section through Qt stream classes, so configuration is compared byte for byte.
// Handles tie the rest together: the one returned by addProcess, or carried in parameter 0 of a
// launch reply, is what later lookups and close requests use.
struct SplitCase {
    const char *line;
    QStringList words;
};

TEST(ProcessCommandLineSplit, SplitsAtEveryBlank)
{
    // A blank is a separator by itself, not part of a run: two blanks in a row leave an empty word
    // between them, and an empty line still gives one empty word.
    const SplitCase cases[] = {
        {"netbridge", {"netbridge"}},
        {"testchild a1 b2", {"testchild", "a1", "b2"}},
        {"testchild  b2", {"testchild", "", "b2"}},
        {"", {""}},
    };
    for (const SplitCase &c : cases)
        EXPECT_EQ(ProcessCommandLine::split(QString::fromLatin1(c.line)), c.words) << c.line;
    // The program and its 70 arguments make 71 words, but the split stops at 64: the program plus
    // a0 to a62. The remaining words are dropped, not joined to the last one.
    QString many = QStringLiteral("p");
    for (int i = 0; i < 70; ++i)
        many += QStringLiteral(" a%1").arg(i);
    const QStringList words = ProcessCommandLine::split(many);
    ASSERT_EQ(words.size(), 64);
    EXPECT_EQ(words.last(), QStringLiteral("a62"));
}

TEST(ProcessCommandLineChecks, RefusesPathsAndShellSyntax)
{
    for (const char *plain : {"vaultkeeper", "testchild", "snmp-bridge_2"})
        EXPECT_TRUE(ProcessCommandLine::isPlainProgramName(QString::fromLatin1(plain))) << plain;
    // A hyphen is accepted inside a name but not at its start, where a dot is refused too. A slash
    // anywhere makes it a path, and an empty name is no name.
    for (const char *notPlain : {"/bin/sh", "../testchild", "bin/sh", ".hidden", "-x", ""})
        EXPECT_FALSE(ProcessCommandLine::isPlainProgramName(QString::fromLatin1(notPlain))) << notPlain;
    // One metacharacter is enough for a refusal, and quotes and a line break count as well, while
    // blanks between ordinary arguments do not.
    for (const char *shell : {"a; reboot", "a | b", "a && b", "a $(x)", "a `x`", "a > f", "a\nb", "a 'q'"})
        EXPECT_TRUE(ProcessCommandLine::hasShellSyntax(QString::fromLatin1(shell))) << shell;
    EXPECT_FALSE(ProcessCommandLine::hasShellSyntax(QStringLiteral("linepoller d2 b9600 pn")));
}

class ExternalProcessManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        // The root is exported before the manager exists, so it is in place for anything that
        // construction or a later launch reads from it.
        qputenv("SCADA_ROOT", root.path().toLocal8Bit());
        manager = std::make_unique<ExternalProcessManager>(nullptr);
        manager->setClientLink(&link);
    }
    void TearDown() override
    {
        // The manager goes first, while the link it points to and the exported root still exist.
        // Removing the variable then keeps this test's folder from reaching later tests in the
        // same program.
        manager.reset();
        qunsetenv("SCADA_ROOT");
    }

    bool load(const QByteArray &xml)
    {
        QXmlStreamReader reader(xml);
        // Moves the reader onto the section's own start element, which is where load compares the
        // name.
        reader.readNextStartElement();
        return manager->load(reader, QStringLiteral("ExternalProcessManager"));
    }
    QByteArray save()
    {
        QByteArray xml;
        QXmlStreamWriter writer(&xml);
        manager->save(writer, QStringLiteral("ExternalProcessManager"));
        return xml;
    }
    static Message message(int command, qint32 handle)
    {
        Message m;
        m.construct(command, "i", handle);
        return m;
    }

    QTemporaryDir root;
    RecordingClientLink link;
    std::unique_ptr<ExternalProcessManager> manager;
};

TEST_F(ExternalProcessManagerTest, ConfiguredLinesRunOnlyUnitProgramsAndAllSurviveSave)
{
    ASSERT_TRUE(load("<ExternalProcessManager>"
                     "<process>testchild X</process>"
                     "<process>/bin/sh</process>"
                     "<process>testchild; reboot</process>"
                     "<process>nosuchprogram</process>"
                     "</ExternalProcessManager>"));
    // The path and the shell line are refused for good; the missing program is kept for
    // its relaunch.
    ASSERT_EQ(manager->processes().size(), 2);
    // A configured line makes a lasting process, in contrast to the temporary ones the other tests
    // add. A process id of 0 marks an entry that is in the list but not running.
    EXPECT_FALSE(manager->processes()[0]->isTemporary());
    EXPECT_GT(manager->processes()[0]->pid(), 0);
    EXPECT_EQ(manager->processes()[1]->configuration(), QStringLiteral("nosuchprogram"));
    EXPECT_EQ(manager->processes()[1]->pid(), 0);
    // Lines of processes in the list come first, then the refused ones.
    EXPECT_EQ(save(), QByteArray("<ExternalProcessManager>"
                                 "<process>testchild X</process>"
                                 "<process>nosuchprogram</process>"
                                 "<process>/bin/sh</process>"
                                 "<process>testchild; reboot</process>"
                                 "</ExternalProcessManager>"));
}

TEST_F(ExternalProcessManagerTest, TemporaryProcessesAreNotSavedAndLoadNeedsItsElement)
{
    // The process is accepted and gets a handle, yet the saved section stays empty because the
    // second argument marks it as temporary.
    EXPECT_GE(manager->addProcess(QStringLiteral("testchild X"), true, 0), 1);
    EXPECT_EQ(save(), QByteArray("<ExternalProcessManager/>"));
    QXmlStreamReader reader(QByteArray("<Other/>"));
    reader.readNextStartElement();
    EXPECT_FALSE(manager->load(reader, QStringLiteral("ExternalProcessManager")));
}

TEST_F(ExternalProcessManagerTest, HandlesStartAtOneAndRemoveMatchesIgnoringCase)
{
    const int first = manager->addProcess(QStringLiteral("testchild X"), true, 0);
    const int second = manager->addProcess(QStringLiteral("testchild X"), true, 0);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
    EXPECT_EQ(manager->addProcess(QStringLiteral("nosuchprogram"), true, 0), 3) << "kept for its relaunch";
    // A refused line gives -1 and no entry, unlike the missing program above, which gets a real
    // handle.
    EXPECT_EQ(manager->addProcess(QStringLiteral("/bin/sh"), true, 0), -1);
    // The list holds handles 1 to 3, yet the next number is 5. Handles may have gaps, so they must
    // not be worked out from the size of the list.
    EXPECT_EQ(manager->getNextProcessHandle(), 5);
    EXPECT_TRUE(manager->removeProcess(QStringLiteral("nosuchprogram")));
    ExternalProcess *process = manager->findProcess(first);
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(manager->addProcess(process), first) << "an added process is not launched again";
    // One call removes both processes, since they share the same command line and its case does
    // not matter. The second call below then finds nothing and returns false.
    EXPECT_TRUE(manager->removeProcess(QStringLiteral("TESTCHILD x")));
    EXPECT_TRUE(manager->processes().isEmpty());
    EXPECT_FALSE(manager->removeProcess(QStringLiteral("testchild X")));
}

TEST_F(ExternalProcessManagerTest, ShellRequestsOfAnotherConnectionLeaveTheShellRunning)
{
    Message launch;
    ASSERT_TRUE(launch.construct(MESSAGE_INTERACTIVE_LAUNCH, "S", "/bin/sh"));
    // The connection that launches a shell becomes its owner; here that is connection 1.
    EXPECT_TRUE(manager->handleMessage(1, launch));
    const QList<Message> replies = link.withCommand(MESSAGE_INTERACTIVE_LAUNCH);
    ASSERT_EQ(replies.size(), 1);
    const qint32 handle = replies[0].parameterAsInt32(0);
    ASSERT_GT(handle, 0);

    // Another connection's close counts as handled although the shell stays, while its resize is
    // reported as not handled. Code that looks at the return value must not take true to mean that
    // the shell was closed.
    EXPECT_TRUE(manager->handleMessage(2, message(MESSAGE_INTERACTIVE_CLOSE, handle)));
    EXPECT_FALSE(manager->handleMessage(2, message(MESSAGE_INTERACTIVE_RESIZE, handle)));
    ASSERT_NE(manager->findProcess(handle), nullptr);

    // The owner's close takes effect inside the call, without a slice. The single close message
    // below also shows that the other connection's attempt got no answer.
    EXPECT_TRUE(manager->handleMessage(1, message(MESSAGE_INTERACTIVE_CLOSE, handle)));
    EXPECT_EQ(manager->findProcess(handle), nullptr);
    const QList<Message> closed = link.withCommand(MESSAGE_INTERACTIVE_CLOSE);
    ASSERT_EQ(closed.size(), 1);
    EXPECT_EQ(closed[0].parameterAsInt32(0), handle);
}

TEST_F(ExternalProcessManagerTest, CloseRequestForAPlainProcessIsIgnored)
{
    const int handle = manager->addProcess(QStringLiteral("testchild X"), true, 0);
    // The handle is valid but belongs to a process that is no interactive shell, so the request is
    // consumed without ending it.
    EXPECT_TRUE(manager->handleMessage(1, message(MESSAGE_INTERACTIVE_CLOSE, handle)));
    EXPECT_NE(manager->findProcess(handle), nullptr);
}

TEST_F(ExternalProcessManagerTest, ShellThatCannotStartAnswersMinusOne)
{
    Message launch;
    ASSERT_TRUE(launch.construct(MESSAGE_INTERACTIVE_LAUNCH, "S", "/no/such/shell"));
    EXPECT_TRUE(manager->handleMessage(1, launch));
    const QList<Message> replies = link.withCommand(MESSAGE_INTERACTIVE_LAUNCH);
    ASSERT_EQ(replies.size(), 1);
    // A failed launch is still answered, so the PC learns that there is no shell. Nothing stays in
    // the list either, unlike a missing plain program, which is kept.
    EXPECT_EQ(replies[0].parameterAsInt32(0), -1);
    EXPECT_TRUE(manager->processes().isEmpty());
}

TEST_F(ExternalProcessManagerTest, SerialLogEntryOfAnyChildReachesThePCsWatchingItsPort)
{
    Message entry;
    // The byte array is given its length of 3 because its last byte is zero; without the length
    // the text would end before it.
    ASSERT_TRUE(entry.construct(900, "ciccB", qint8(3), qint32(1700000000), qint8(1), qint8(2),
                                QByteArray("\x01\x03\x00", 3)));
    std::vector<char> bytes(size_t(PubSubMessage::headerSize + entry.length()));
    auto *record = reinterpret_cast<PubSubMessage *>(bytes.data());
    // The record's length counts its header as well as the message behind it, so it equals the
    // size of the whole buffer.
    record->length = qint32(bytes.size());
    record->tokenID = 1;
    std::memcpy(record->data(), entry.buffer(), size_t(entry.length()));

    // No process has been added, so 99999 matches none in the list, and the entry is forwarded all
    // the same.
    EXPECT_TRUE(manager->handleMessage(99999, record));
    const QList<Message> forwarded = link.withCommand(MESSAGE_SERIAL_LOG_DATA);
    ASSERT_EQ(forwarded.size(), 1);
    EXPECT_STREQ(forwarded[0].formatString(), "ciccB");
    EXPECT_EQ(forwarded[0].parameterAsInt32(1), 1700000000);
    EXPECT_EQ(forwarded[0].parameterAsByteArray(4), QByteArray("\x01\x03\x00", 3));
    // The port used to pick the watching PCs comes from parameter 0 of the entry, which is 3 here.
    ASSERT_EQ(link.serialLogPorts.size(), 1);
    EXPECT_EQ(link.serialLogPorts[0], 3);
}

} // namespace
