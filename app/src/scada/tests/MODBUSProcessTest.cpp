// Port files become argument vectors; a launched port program gets its arguments and a
// trimmed environment, is fed the register definitions after its first keepalive answer,
// and its records reach the card of its slot.
#include "ScadaTestSupport.h"

#include "modbus/MODBUSManager.h"
#include "modbus/MODBUSProcess.h"
#include "process/ProcessCommandLine.h"

#include "Message.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>
#include <QtEndian>

#include <gtest/gtest.h>

namespace
{

// Wraps the elements in the root element that a port file needs, so the tests can list just the
// part that matters.
QString portFile(const QString &elements)
{
    return QStringLiteral("<process>%1</process>").arg(elements);
}

} // namespace

TEST(MODBUSPortFile, ElementsBecomeArgumentsInFileOrder)
{
    struct Case {
        // The order of the elements counts, because the words follow it. A disabling element ends
        // the reading: enabled 0 before the type leaves lineresponder and -1, while after the type
        // it leaves netresponder and 2.
        const char *elements;
        // The first word is the program, lineresponder unless a type selects another. Each further
        // word is a letter or digit joined to the value, so baud 9600 gives b9600. A value is
        // never split at spaces, which is why the odd parity text in the last row stays one word.
        QStringList words;
        // Stays -1 when no type was read. Upper and lower case matter for ascii alone: ASCII gives
        // ma and 0, but ascii gives mr and 1, the same as rtu.
        int subType;
        // An enabled TCP file without a port element gives -1 and can still start, whereas
        // netpoller gives -2 and cannot. A port that is not a number becomes 0.
        int port;
        bool startable;
    } cases[] = {
        {"<type>tcp</type>", {"netresponder"}, 2, -1, true},
        {"<type>TCP</type><port>5</port>", {"netresponder", "d5"}, 2, 5, true},
        {"<type>ascii</type><port>1</port>", {"lineresponder", "mr", "d1"}, 1, 1, true},
        {"<type>ASCII</type><port>1</port>", {"lineresponder", "ma", "d1"}, 0, 1, true},
        {"<type>rtu</type><port>3</port>", {"lineresponder", "mr", "d3"}, 1, 3, true},
        {"<port>2</port><baud>9600</baud><parity>n</parity>",
         {"lineresponder", "d2", "b9600", "pn"},
         -1,
         2,
         true},
        {"<type>LinePoller</type><port>0</port><port-type>rs485/rs422</port-type><rs485>2</"
         "rs485><baud>19200</baud>"
         "<parity>e</parity><endian-mode>3</endian-mode><slave-address>7</slave-address><slave-id>9</"
         "slave-id>"
         "<stop-bits>2</stop-bits><unknown>x</unknown>",
         {"linepoller", "d0", "M1", "42", "b19200", "pe", "e3", "a7", "s9", "x2"},
         7,
         0,
         true},
        {"<type>netpoller</type>", {"netpoller"}, 11, -2, false},
        {"<type>vkd-relay</type><port>1</port><port-type>RS232</port-type>",
         {"relaydriver", "d1", "M0"},
         10,
         1,
         true},
        {"<baud>9600</baud><type>VKD-relay</type><port>1</port><slave-address>5</slave-address><parity>n</"
         "parity>",
         {"relaydriver", "d1", "pn"},
         10,
         1,
         true},
        {"<type>Tarvix</type><port>4</port>", {"tarvix", "d4"}, 9, 4, true},
        {"<type>witsfeeder-l0</type><port>2</port>", {"witsfeeder", "d2"}, 8, 2, true},
        {"<type>voltsampler</type><port>2</port>", {"voltsampler", "d2"}, 4, 2, true},
        {"<type>chargewatch</type><port>2</port>", {"chargewatch", "d2"}, 5, 2, true},
        {"<type>sondereader</type><port>2</port>", {"sondereader", "d2"}, 3, 2, true},
        {"<type>streamrelay</type><port>2</port>", {"streamrelay", "d2"}, 6, 2, true},
        {"<enabled>0</enabled><type>TCP</type>", {"lineresponder"}, -1, -2, false},
        {"<type>TCP</type><enabled>no</enabled>", {"netresponder"}, 2, -2, false},
        {"<enabled>1</enabled><type>TCP</type>", {"netresponder"}, 2, -1, true},
        {"<port>x</port><parity>n; rm -rf /</parity>", {"lineresponder", "d0", "pn; rm -rf /"}, -1, 0, true},
    };
    for (const Case &c : cases) {
        const MODBUSProcess::PortArguments arguments =
            MODBUSProcess::parsePortFile(portFile(QString::fromLatin1(c.elements)));
        // The elements are added to the message because the rows have no names, and a failure
        // could not be traced to its row otherwise.
        EXPECT_EQ(arguments.words, c.words) << c.elements;
        EXPECT_EQ(arguments.subType, c.subType) << c.elements;
        // The port of a disabled file is not compared, so the number in such a row has no meaning.
        if (!arguments.disabled) {
            EXPECT_EQ(arguments.port, c.port) << c.elements;
        }
        EXPECT_EQ(arguments.startable(), c.startable) << c.elements;
    }
}

TEST(MODBUSPortFile, HostileFilesStartNothingOrStayBounded)
{
    EXPECT_FALSE(MODBUSProcess::parsePortFile(QString()).startable());
    // A valid port stands before the error in this text and the next one. A file that is not well
    // formed is refused as a whole, even if the part before the error could be used.
    EXPECT_FALSE(MODBUSProcess::parsePortFile(QStringLiteral("<process><port>1</port>")).startable());
    EXPECT_FALSE(
        MODBUSProcess::parsePortFile(QStringLiteral("<process><port>1</baud></process>")).startable());
    EXPECT_FALSE(MODBUSProcess::parsePortFile(QStringLiteral("plain text")).readable);

    QString many = QStringLiteral("<port>1</port>");
    for (int i = 0; i < 100; ++i)
        many += QStringLiteral("<baud>%1</baud>").arg(i);
    const MODBUSProcess::PortArguments arguments = MODBUSProcess::parsePortFile(portFile(many));
    // The limit covers the arguments without the program word, hence the 1. The first ones are
    // kept: d1 takes one place and b0 to b60 take 61, which makes 62, and the rest is dropped.
    EXPECT_EQ(arguments.words.size(), 1 + MODBUSProcess::MaxArguments);
    EXPECT_EQ(arguments.words.last(), QStringLiteral("b60"));
}

TEST(MODBUSPortFile, APortFileWithoutEnabledCountsAsEnabledForRelaunches)
{
    SystemFixture f;
    MODBUSManager manager(nullptr);
    MODBUSProcess withoutElement(1, &manager);
    // Only prepare() is called in this test, and that is enough to set the enabled state, the type
    // and the port.
    withoutElement.prepare(portFile(QStringLiteral("<type>TCP</type>")));
    EXPECT_TRUE(withoutElement.enabled());
    MODBUSProcess off(2, &manager);
    off.prepare(portFile(QStringLiteral("<type>TCP</type><enabled>0</enabled>")));
    EXPECT_FALSE(off.enabled());
    MODBUSProcess on(3, &manager);
    on.prepare(portFile(QStringLiteral("<enabled>1</enabled><type>TCP</type>")));
    EXPECT_TRUE(on.enabled());
    EXPECT_EQ(on.subType(), MODBUSProcess::TCPServer);
    EXPECT_EQ(on.port(), -1);
    // Without prepare() there is no port file to go by, and such a process counts as disabled.
    MODBUSProcess empty(4, &manager);
    EXPECT_FALSE(empty.enabled());
}

// A port program stand-in in its own install folder: records its arguments and environment,
// then waits to be ended.
class PortProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bin.isValid());
        // Program words are looked up in this folder, so a launch finds the scripts written below.
        // It has to be set before a test adds a process.
        qputenv("UNIT_BIN_DIR", bin.path().toLocal8Bit());
        qputenv("MODBUS_TCP_PORT", "15020");
        // Set only to show that it does not reach the child. MODBUS_TCP_PORT, by contrast, has to
        // be passed on.
        qputenv("SCADA_PRIVATE_SETTING", "not for children");
        for (const char *name : {"netresponder", "lineresponder"}) {
            QFile script(bin.path() + QLatin1Char('/') + QLatin1String(name));
            ASSERT_TRUE(script.open(QIODevice::WriteOnly));
            // Each argument goes on a line of its own. With exec the sleep takes over the shell's
            // process, so the pid known to the manager stays right and ending it leaves no child
            // behind. The %s is left alone because arg() replaces only a percent sign followed by
            // digits.
            script.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > %1/%2.args\n"
                                        "env > %1/%2.env\nexec sleep 60\n")
                             .arg(bin.path(), QLatin1String(name))
                             .toLocal8Bit());
            // Closing writes out the text and ends the write access before the file is run.
            script.close();
            script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
    }
    void TearDown() override
    {
        // The environment belongs to the whole test program, so later tests would see these values
        // if they stayed.
        qunsetenv("UNIT_BIN_DIR");
        qunsetenv("MODBUS_TCP_PORT");
        qunsetenv("SCADA_PRIVATE_SETTING");
    }
    // The lines of a file the stand-in writes, once it is complete.
    QStringList waitForLines(const QString &name)
    {
        // Bounds the wait, so a program that never starts makes the test fail instead of hang.
        QDeadlineTimer deadline(20000);
        while (!deadline.hasExpired()) {
            QFile file(bin.path() + QLatin1Char('/') + name);
            if (file.open(QIODevice::ReadOnly)) {
                const QByteArray text = file.readAll();
                // The shell creates the file before it writes to it, so an empty one can be seen
                // here. It does not end in a line break and is read again after the pause.
                if (text.endsWith('\n'))
                    return QString::fromLocal8Bit(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            }
            QThread::msleep(10);
        }
        // An empty list fails the caller's comparison, and value(0) on it gives an empty string.
        return {};
    }
    // Goes through everything published for this pid so far, so the counts in the tests add up
    // from slice to slice. Payloads that cannot be decoded are skipped.
    QList<Message> sentTo(qint32 pid, int command)
    {
        QList<Message> found;
        for (const PublishedRecord &record :
             fixture.publishedOn(QStringLiteral("Message.ExtProc.to.%1").arg(pid))) {
            Message message;
            if (message.construct(record.payload) && message.command() == command)
                found.append(message);
        }
        return found;
    }

    // Declared before the fixture and therefore destroyed after it, so the folder with the
    // programs outlives the system that runs them.
    QTemporaryDir bin;
    SystemFixture fixture;
};

TEST_F(PortProgramTest, TheServerStartsWithItsArgumentsAndOnlyTheRootedRunsEnvironment)
{
    MODBUSManager &manager = *fixture.system->modbusManager();
    // Has to come before the process is added: from here on addProcess() launches at once, as the
    // check of active() shows.
    manager.launchDelayedProcesses();
    ASSERT_TRUE(
        manager.addProcess(QStringLiteral("modbus-port-serial2.xml"),
                           portFile(QStringLiteral("<type>RTU</type><port>2</port><baud>9600</baud>"
                                                   "<parity>e</parity><slave-address>17</slave-address>"))));
    MODBUSProcess *process = manager.processes().last();
    // Stops the test here, since waiting for the files of a program that did not start would take
    // the full 20 seconds.
    ASSERT_TRUE(process->active());
    EXPECT_GT(process->pid(), 0);
    // The stand-in is a script: its first word is the path the program word resolved to.
    const QStringList arguments = waitForLines(QStringLiteral("lineresponder.args"));
    EXPECT_EQ(arguments.value(0), bin.path() + QStringLiteral("/lineresponder"));
    EXPECT_EQ(arguments.mid(1),
              (QStringList{QStringLiteral("mr"), QStringLiteral("d2"), QStringLiteral("b9600"),
                           QStringLiteral("pe"), QStringLiteral("a17")}));
    QStringList environment = waitForLines(QStringLiteral("lineresponder.env"));
    // The shell that runs the script sets these three itself, so they say nothing about what the
    // launch passed on.
    environment.removeIf([](const QString &line) {
        return line.startsWith(QLatin1String("PWD=")) || line.startsWith(QLatin1String("SHLVL=")) ||
               line.startsWith(QLatin1String("_="));
    });
    // The order in which env prints is not fixed.
    environment.sort();
    // The list is compared in full, so it also shows that SCADA_PRIVATE_SETTING and UNIT_BIN_DIR
    // were left out.
    EXPECT_EQ(environment, (QStringList{QStringLiteral("LD_LIBRARY_PATH=/usr/local/lib"),
                                        QStringLiteral("MODBUS_TCP_PORT=15020"),
                                        QStringLiteral("SCADA_ROOT=") + fixture.root.path()}));
    process->close();
    EXPECT_FALSE(process->active());
}

TEST_F(PortProgramTest, TheFirstKeepaliveAnswerStartsTheDefinitionWalkFiftyASlice)
{
    MODBUSManager &manager = *fixture.system->modbusManager();
    for (int i = 0; i < 120; ++i) {
        auto *reg = new MODBUSRegister;
        reg->name = QStringLiteral("r%1").arg(i);
        reg->regClass = 1;
        reg->start = 40001 + 2 * i;
        reg->end = reg->start + 1;
        reg->type = i == 7 ? MODBUSRegister::Text : MODBUSRegister::Int32;
        // The text register spans four registers, 40015 to 40018, where the others have two. Its
        // definition is expected to carry this count in place of a value.
        reg->end = i == 7 ? reg->start + 3 : reg->end;
        // Values of -i differ from register to register and are negative, so a mixed-up record or
        // a lost sign would show.
        reg->setIntval(i == 7 ? 8 : -i);
        manager.map().addRegister(reg);
    }
    manager.launchDelayedProcesses();
    ASSERT_TRUE(manager.addProcess(QStringLiteral("modbus-port-tcp.xml"),
                                   portFile(QStringLiteral("<type>TCP</type>"))));
    MODBUSProcess *process = manager.processes().last();
    ASSERT_TRUE(process->active());
    const qint32 pid = process->pid();
    // Without a port or other elements the program gets no arguments, so its own path is the only
    // line.
    EXPECT_EQ(waitForLines(QStringLiteral("netresponder.args")),
              QStringList{bin.path() + QStringLiteral("/netresponder")});

    manager.runSlice();
    EXPECT_TRUE(sentTo(pid, 12).isEmpty()); // nothing before the program answered

    Message keepalive;
    ASSERT_TRUE(keepalive.construct(0, "i", pid));
    EXPECT_TRUE(manager.handleMessage(pid, keepalive));
    EXPECT_FALSE(process->definitionsPending());
    manager.runSlice();
    // Fifty registers a slice at ten per command make five commands. The 120 registers therefore
    // take 5, 5 and 2 commands, and the fourth slice adds none.
    EXPECT_EQ(sentTo(pid, 12).size(), 5);
    manager.runSlice();
    EXPECT_EQ(sentTo(pid, 12).size(), 10);
    manager.runSlice();
    const QList<Message> definitions = sentTo(pid, 12);
    ASSERT_EQ(definitions.size(), 12);
    manager.runSlice();
    EXPECT_EQ(sentTo(pid, 12).size(), 12);

    // Records in address order, ten per command, four little-endian words each.
    QList<qint32> words;
    for (const Message &m : definitions) {
        EXPECT_STREQ(m.formatString(), "cB");
        const QByteArray block = m.parameterAsByteArray(1);
        // Parameter 0 is the number of records in the block. Each takes four words of four bytes,
        // so a full command carries 160 bytes.
        EXPECT_EQ(block.size(), 16 * m.parameterAsInt8(0));
        for (int at = 0; at + 4 <= block.size(); at += 4)
            words << qFromLittleEndian<qint32>(block.constData() + at);
    }
    ASSERT_EQ(words.size(), 480);
    // The four words are class, first address, type and value.
    EXPECT_EQ(words.mid(0, 4), (QList<qint32>{1, 40001, 2, 0}));
    EXPECT_EQ(words.mid(4, 4), (QList<qint32>{1, 40003, 2, -1}));
    // The eighth record starts at word 28, which is 7 times 4.
    EXPECT_EQ(words.mid(28, 4), (QList<qint32>{1, 40015, 4, 4})); // text: its register count
    // The last register, i = 119, starts at 40001 + 238 = 40239 and closes the list at word 476.
    EXPECT_EQ(words.mid(476, 4), (QList<qint32>{1, 40239, 2, -119}));

    // A second answer starts nothing; values that change reach the server as command 10.
    EXPECT_TRUE(manager.handleMessage(pid, keepalive));
    manager.runSlice();
    EXPECT_EQ(sentTo(pid, 12).size(), 12);
    // The change is published within this call, with no slice needed in between.
    manager.map().setRegister(QStringLiteral("r3"), 77);
    const QList<Message> values = sentTo(pid, 10);
    ASSERT_EQ(values.size(), 1);
    EXPECT_STREQ(values[0].formatString(), "cssB");
    // r3 starts at 40001 + 6 = 40007. That is above 32767, so the signed 16-bit parameter is
    // negative until it is cast.
    EXPECT_EQ(quint16(values[0].parameterAsInt16(1)), 40007);
    // 77 is 0x4d, sent as four little-endian bytes.
    EXPECT_EQ(values[0].parameterAsByteArray(3), QByteArray::fromHex("4d000000"));

    // A process that does not know the record refuses it; serial traffic goes to the supervisor.
    Message traffic;
    ASSERT_TRUE(traffic.construct(900, "ciccB", -1, 0, 0, 15, QByteArray("x")));
    EXPECT_FALSE(manager.handleMessage(pid, traffic));
    Message other;
    ASSERT_TRUE(other.construct(55, "c", 1));
    EXPECT_FALSE(manager.handleMessage(pid, other));
    // Even a valid keepalive is refused when no process has the given pid.
    EXPECT_FALSE(manager.handleMessage(pid + 100000, keepalive));
    process->close();
}
