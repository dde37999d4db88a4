// libtopicbus without a bus: record view, debug formatting, refusals, ticks, priorities.
#include "DebugText.h"
#include "LogSink.h"
#include "PubSubInterface.h"

#include "Clock.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <cerrno>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

// Checks the parts of the library that work with no bus running: the record view, debug text,
// refused set-ups, the tick count and priorities. Tests that expect failure reports put a
// SinkScope around the calls, so the lines reach this sink and can be counted or read. Tests that
// change process-wide priorities run their body through inChild, and the exit status carries the
// verdict back.
class CollectingSink : public LogSink
{
public:
    void log(const QString &label, const QString &text) override
    {
        lines << label + QStringLiteral(": ") + text;
    }
    QStringList lines;
};

// Installs a collecting sink for one test.
class SinkScope
{
public:
    SinkScope() { PubSubInterface::setLogSink(&sink); }
    // Runs before the sink member is destroyed, so the library is never left pointing at a dead
    // sink.
    ~SinkScope() { PubSubInterface::setLogSink(nullptr); }
    CollectingSink sink;
};

// Runs body in a forked child and returns its exit status (body returns the status).
template <typename Body> int inChild(Body body)
{
    pid_t pid = fork();
    // _exit skips the exit handlers and buffers inherited from the test runner; only the status
    // goes back to the parent.
    if (pid == 0)
        _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal yields 128, which none of the bodies return.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// DebugText::format takes a va_list, so this wrapper turns an ordinary argument list into one.
QByteArray vformat(const char *format, ...)
{
    va_list values;
    va_start(values, format);
    QByteArray text = DebugText::format(format, values);
    va_end(values);
    return text;
}

} // namespace

TEST(TopicbusUnitRecord, ViewsHeaderAndPayloadOfTheRecordBytes)
{
    // Aligned for the cast to PubSubMessage. The length 13 is the 8 header bytes plus 5 of
    // payload, with the low byte first as on a little-endian machine.
    alignas(8) char bytes[8 + 5] = {13, 0, 0, 0, 7, 0, 0, 0, 'h', 'e', 'l', 'l', 'o'};
    const PubSubMessage *record = reinterpret_cast<const PubSubMessage *>(bytes);
    EXPECT_EQ(record->length, 13);
    EXPECT_EQ(record->tokenID, 7);
    EXPECT_EQ(record->dataLength(), 5);
    EXPECT_EQ(QByteArray(record->data(), record->dataLength()), QByteArray("hello"));
}

TEST(TopicbusUnitDebugText, FormatsPrintfStyleAndCutsLongLines)
{
    EXPECT_EQ(vformat("x=%d s=%s", 42, "abc"), QByteArray("x=42 s=abc"));
    QByteArray longText(10000, 'a');
    QByteArray cut = vformat("%s", longText.constData());
    EXPECT_EQ(cut.size(), DebugText::maxTextLength);
    EXPECT_EQ(vformat("%s", ""), QByteArray());
}

TEST(TopicbusUnitDebugText, LinesWithoutABusAreDroppedButStillEchoed)
{
    // Static because a lambda without captures can still reach it; cleared since it would keep its
    // lines if the test were repeated.
    static QStringList echoed;
    echoed.clear();
    DebugText::setEchoFunction([](const QString &label, const QByteArray &text) {
        echoed << label + QStringLiteral("|") + QString::fromLatin1(text);
    });
    DebugTextTarget target(QStringLiteral("Echoing"));
    target.setLocalEcho(true);
    DebugText::send(target, "value %d", 7);
    DebugTextTarget quiet(QStringLiteral("Quiet"));
    DebugText::send(&quiet, "not echoed");
    DebugText::send(static_cast<DebugTextTarget *>(nullptr), "dropped");
    DebugText::send("Label", "bare label, echo off by default");
    DebugText::setEchoFunction(nullptr);
    // Of the four sends only the target with local echo switched on may leave a line; the null
    // target must simply be survived.
    EXPECT_EQ(echoed, QStringList{QStringLiteral("Echoing|value 7")});
    EXPECT_EQ(DebugMessageTarget(QStringLiteral("M")).send("x", 1), -ENOTCONN);
}

TEST(TopicbusUnitInterface, InstanceIsTheFirstLiveInterface)
{
    EXPECT_EQ(PubSubInterface::instance(), nullptr);
    {
        PubSubInterface first;
        PubSubInterface second;
        EXPECT_EQ(PubSubInterface::instance(), &first);
    }
    // Both interfaces have ended with the block, second before first, so no instance may remain.
    EXPECT_EQ(PubSubInterface::instance(), nullptr);
}

TEST(TopicbusUnitInterface, InitializeFailsWithoutABusAndSaysWhy)
{
    SinkScope scope;
    char folder[] = "/tmp/topicbus-test-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    // A name inside a directory just created, so nothing can be listening there.
    const QByteArray missing = QByteArray(folder) + "/no-such.sock";
    setenv("TOPICSVC_SOCKET", missing.constData(), 1);
    // Declared after the sink scope and therefore destroyed first, while the sink is still
    // installed.
    PubSubInterface bus;
    EXPECT_FALSE(bus.initialize(QStringLiteral("test"), nullptr, nullptr, 0, 0, 0));
    unsetenv("TOPICSVC_SOCKET");
    rmdir(folder);
    EXPECT_FALSE(bus.isInitialized());
    EXPECT_EQ(bus.fd(), -1);
    EXPECT_EQ(bus.sendToken("Token", "x", 1), -ENOTCONN);
    EXPECT_EQ(bus.readWaitingMessages(1), -ENOTCONN);
    EXPECT_FALSE(bus.start());
    EXPECT_EQ(bus.tokenName(2), QString());
    // Asserted rather than expected, because first() must not be called on an empty list.
    ASSERT_FALSE(scope.sink.lines.isEmpty());
    EXPECT_TRUE(scope.sink.lines.first().startsWith(
        QStringLiteral("PubSubInterface: initialize: cannot reach the bus")));
}

TEST(TopicbusUnitInterface, RefusesSizesOutsideTheBusLimits)
{
    SinkScope scope;
    PubSubInterface bus;
    EXPECT_FALSE(bus.initialize(QStringLiteral("test"), nullptr, nullptr, 8 * 1024 * 1024, 0, 0));
    EXPECT_FALSE(bus.initialize(QStringLiteral("test"), nullptr, nullptr, 0, 0, -1));
    // Exactly one line per refusal: 8 MiB is above the 4 MiB queue limit, and a shared area of -1
    // bytes is negative.
    EXPECT_EQ(scope.sink.lines.size(), 2);
}

TEST(TopicbusUnitTime, SystemTicksFollowTheMonotonicClock)
{
    quint32 before = quint32(Clock::system().ticks());
    quint32 ticks = PubSubInterface::getSystemTicks();
    quint32 after = quint32(Clock::system().ticks());
    // Unsigned differences stay right across the wrap at 2^32: with before 4294967290, ticks 4 and
    // after 6 this compares 10 with 12, where comparing the raw values would fail.
    EXPECT_LE(quint32(ticks - before), quint32(after - before));
}

TEST(TopicbusUnitPriority, LowersProcessAndThreadPriorities)
{
    // In a child, because an unprivileged process cannot take back a raised nice value and later
    // tests would inherit it. Each step has its own status, so a failure shows which one broke.
    EXPECT_EQ(inChild([] {
                  if (!PubSubInterface::setProcessPriority(15))
                      return 1;
                  if (getpriority(PRIO_PROCESS, 0) != 15)
                      return 2;
                  if (!PubSubInterface::setThreadIOPriority(IOPriorityIdle))
                      return 3;
                  long value = syscall(SYS_ioprio_get, 1, 0);
                  // The class sits above 13 bits of priority data: idle reads as 3 << 13 = 24576,
                  // and shifting gives 3. A failed call returns -1, which stays -1 and ends in
                  // status 4.
                  return (value >> 13) == IOPriorityIdle ? 0 : 4;
              }),
              0);
}

TEST(TopicbusUnitPriority, RefusalIsLoggedNotFatal)
{
    // Root gives up its rights for good here, so this too must happen in a child; status 10 marks
    // a failure of that preparation, not of the library.
    EXPECT_EQ(inChild([] {
                  SinkScope scope;
                  // Without privileges a higher priority is refused.
                  if (geteuid() == 0 && setuid(65534) != 0)
                      return 10;
                  if (PubSubInterface::setProcessPriority(-15))
                      return 1;
                  if (PubSubInterface::setThreadIOPriority(42))
                      return 2;
                  return scope.sink.lines.size() == 2 ? 0 : 3;
              }),
              0);
}
