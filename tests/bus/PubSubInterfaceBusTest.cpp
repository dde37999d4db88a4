// libtopicbus through a real topicsvcd: exchange between processes, both delivery modes,
// descriptors, token caching, sending after fork, and a clean end of the reader thread.
#include "UnitTestSupport.h"

#include "DebugText.h"
#include "LogSink.h"
#include "Message.h"
#include "PubSubInterface.h"

#include "topicsvc_client.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <future>
#include <mutex>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The ThreadSanitizer build runs the same tests under its own suite name.
#ifndef TOPICBUS_BUS_SUITE
#define TOPICBUS_BUS_SUITE TopicbusBus
#endif

namespace
{

// Shared upper bound for waits that should succeed. They end as soon as the awaited thing happens,
// so a generous value costs time only when a test fails.
constexpr int deadlineMs = 20000;

// Collects what a callback receives.
struct Inbox {
    // One record as the callback saw it. The thread tells whether the reader thread or the
    // caller's thread delivered it, and the name stays empty unless the inbox has a bus.
    struct Item {
        int tokenID;
        QByteArray payload;
        std::thread::id thread;
        QString name;
    };

    PubSubInterface *bus = nullptr; // when set, each record's token is named in the callback
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<Item> items;

    static void callback(void *context, PubSubMessage *record)
    {
        Inbox *self = static_cast<Inbox *>(context);
        // Built before the lock is taken, so the name lookup on the bus runs without holding the
        // inbox mutex. The payload is copied, because tests read it long after the callback has
        // returned.
        Item item{record->tokenID, QByteArray(record->data(), record->dataLength()),
                  std::this_thread::get_id(), self->bus ? self->bus->tokenName(record->tokenID) : QString()};
        std::lock_guard<std::mutex> lock(self->mutex);
        self->items.push_back(item);
        self->arrived.notify_all();
    }

    size_t count()
    {
        // In thread mode the callback may be appending at this moment. Tests read items without
        // the lock only after the records they sent have all arrived.
        std::lock_guard<std::mutex> lock(mutex);
        return items.size();
    }

    // Thread mode: waits until n records came.
    bool waitFor(size_t n, int timeoutMs = deadlineMs)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The condition is tested before the first wait, so records that came earlier count too. n
        // is the total since the inbox was made: after 50 records, the next one is awaited with
        // 51.
        return arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                [&] { return items.size() >= n; });
    }

    // Caller's-thread mode: pumps the bus until n records came.
    bool pump(PubSubInterface &from, size_t n, int timeoutMs = deadlineMs)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (count() < n) {
            // The deadline is looked at between rounds of at most 100000 microseconds, so the pump
            // may overrun it by about a tenth of a second.
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            // A negative result means that the bus failed, so the pump gives up at once instead of
            // using up the deadline.
            if (from.readWaitingMessages(100000) < 0)
                return false;
        }
        return true;
    }
};

// Collects the library's log lines for one test.
class SinkScope
{
public:
    struct Sink : LogSink {
        void log(const QString &label, const QString &text) override
        {
            lines << label + QStringLiteral(": ") + text;
        }
        QStringList lines;
    };
    // The sink is set for the whole library, so two scopes must not overlap. The destructor takes
    // it back before the member is destroyed, which keeps the library from logging into a dead
    // object.
    SinkScope() { PubSubInterface::setLogSink(&sink); }
    ~SinkScope() { PubSubInterface::setLogSink(nullptr); }
    Sink sink;
};

// The length grows with the number: "record 1" has 8 bytes and "record 10" has 9. Expected sizes
// are therefore computed from the payload.
QByteArray numbered(int n)
{
    return "record " + QByteArray::number(n);
}

// Gives each test a bus daemon of its own, so tokens and queued records cannot leak from one test
// into the next. Buses are locals of the test bodies and are therefore gone before the daemon
// member is destroyed.
class TOPICBUS_BUS_SUITE : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp() makes the framework skip the test body, so no test runs
        // without its daemon.
        ASSERT_FALSE(unitBinDir().isEmpty()) << "UNIT_BIN_DIR not set";
        ASSERT_TRUE(daemon.start()) << "topicsvcd did not come up";
        daemon.enterEnvironment();
    }

    void TearDown() override
    {
        // Otherwise the next test would start with the socket path and root of a daemon that is
        // gone.
        unsetenv("TOPICSVC_SOCKET");
        unsetenv("SCADA_ROOT");
    }

    // Without an inbox there is no callback, which suits buses that only send. The 131072 is the
    // queue size that the stalled reader test makes small, and the last 0 asks for no shared area.
    bool join(PubSubInterface &bus, Inbox *inbox, const char *label, int maxRecordSize = 0)
    {
        return bus.initialize(QString::fromLatin1(label), inbox ? &Inbox::callback : nullptr, inbox, 131072,
                              maxRecordSize, 0);
    }

    TestUnit daemon;
};

} // namespace

TEST_F(TOPICBUS_BUS_SUITE, SubscriberProgramReceivesOurRecordsInOrder)
{
    TestProcess subscriber;
    ASSERT_TRUE(subscriber.start(unitBinDir() + QStringLiteral("/topicbus-sub"),
                                 {"--count", "5", "--timeout-ms", "20000", "Bus.ToProgram"},
                                 daemon.environment(), -1, TestProcess::Capture::OutputOnly));
    // The program must have its subscription before the first send, otherwise the early records
    // could pass it by and the count of five would not be reached.
    ASSERT_TRUE(subscriber.waitForLine("topicbus-sub: ready", deadlineMs));

    PubSubInterface bus;
    ASSERT_TRUE(join(bus, nullptr, "bus-test"));
    for (int n = 1; n <= 5; ++n) {
        QByteArray payload = numbered(n);
        // The result counts eight bytes more than the payload: "record 1" gives 8 + 8 = 16.
        EXPECT_EQ(bus.sendToken("Bus.ToProgram", payload.constData(), int(payload.size())),
                  payload.size() + 8);
    }
    for (int n = 1; n <= 5; ++n) {
        QByteArray line;
        ASSERT_TRUE(subscriber.readLine(&line, deadlineMs));
        std::string payload = numbered(n).toStdString();
        EXPECT_EQ(line.toStdString(), "topicbus-sub: Bus.ToProgram [" + std::to_string(payload.size()) +
                                          " bytes] \"" + payload + "\"");
    }
    // The program ends by itself after its fifth record. Exit status 0 shows that it did not run
    // into its own timeout or get killed.
    EXPECT_EQ(subscriber.wait(deadlineMs), 0);
}

TEST_F(TOPICBUS_BUS_SUITE, PublisherProgramMessagesReachOurCallbackInOrder)
{
    PubSubInterface bus;
    Inbox inbox;
    ASSERT_TRUE(join(bus, &inbox, "bus-test"));
    // Subscribed before the publisher starts. The messages then wait in the queue until pump()
    // reads them, however fast the program sends.
    ASSERT_TRUE(bus.addWantedToken(QStringLiteral("Bus.FromProgram")));

    TestProcess publisher;
    ASSERT_TRUE(publisher.start(unitBinDir() + QStringLiteral("/topicbus-pub"),
                                {"--count", "20", "--message", "Bus.FromProgram", "hello"},
                                daemon.environment(), -1, TestProcess::Capture::OutputOnly));
    ASSERT_TRUE(inbox.pump(bus, 20));
    EXPECT_EQ(publisher.wait(deadlineMs), 0);

    const int tokenID = bus.findToken(QStringLiteral("Bus.FromProgram"));
    for (int n = 0; n < 20; ++n) {
        // No lock is needed here, because in this mode the callbacks run inside pump() on this
        // same thread.
        const Inbox::Item &item = inbox.items[size_t(n)];
        EXPECT_EQ(item.tokenID, tokenID);
        Message message;
        // Each payload is itself a packed message: command 1 with a counter that starts at 1 and
        // the text from the command line. The counter proves both the order and that none is
        // missing.
        ASSERT_TRUE(message.construct(item.payload.constData(), int(item.payload.size())));
        EXPECT_EQ(message.command(), 1);
        EXPECT_STREQ(message.formatString(), "iS");
        EXPECT_EQ(message.parameterAsInt32(0), n + 1);
        EXPECT_STREQ(message.parameterAsString(1), "hello");
    }
}

TEST_F(TOPICBUS_BUS_SUITE, ThreadModeCallsBackOnTheReaderThreadInOrder)
{
    PubSubInterface receiver, sender;
    Inbox inbox;
    ASSERT_TRUE(join(receiver, &inbox, "receiver"));
    ASSERT_TRUE(join(sender, nullptr, "sender"));
    ASSERT_TRUE(receiver.addWantedToken(QStringLiteral("Bus.Thread")));
    ASSERT_TRUE(receiver.start());
    EXPECT_TRUE(receiver.isRunning());
    // A second start while the thread runs is refused and leaves the running thread alone.
    EXPECT_FALSE(receiver.start());

    for (int n = 0; n < 50; ++n) {
        QByteArray payload = numbered(n);
        ASSERT_GT(sender.sendToken("Bus.Thread", payload.constData(), int(payload.size())), 0);
    }
    // All 50 must be in before the loop reads items without the lock; nothing more is sent until
    // the loop is done, so the vector cannot move underneath it.
    ASSERT_TRUE(inbox.waitFor(50));
    for (int n = 0; n < 50; ++n) {
        EXPECT_EQ(inbox.items[size_t(n)].payload, numbered(n));
        EXPECT_NE(inbox.items[size_t(n)].thread, std::this_thread::get_id());
    }

    // A delivery is reported (after its callback) to one wait; then the waits come back empty.
    while (receiver.waitForMessage(100)) {
    }
    // With the earlier reports used up, exactly one delivery is outstanding. The first wait below
    // takes its report and the second, with no time to wait, finds none.
    ASSERT_GT(sender.sendToken("Bus.Thread", "one", 3), 0);
    ASSERT_TRUE(inbox.waitFor(51));
    EXPECT_TRUE(receiver.waitForMessage(deadlineMs));
    EXPECT_FALSE(receiver.waitForMessage(0));

    // A record arriving during the wait ends it.
    std::thread late([&] { sender.sendToken("Bus.Thread", "late", 4); });
    // It does not matter whether the record comes before or during this wait, since a delivery
    // that no wait has reported yet still ends the next one.
    EXPECT_TRUE(receiver.waitForMessage(deadlineMs));
    // The thread uses sender, so it has to be finished before the test goes on to its end, and a
    // joinable std::thread must not be destroyed.
    late.join();
    receiver.stop();
    EXPECT_FALSE(receiver.isRunning());
}

TEST_F(TOPICBUS_BUS_SUITE, ReadWaitingMessagesCallsBackOnTheCallersThread)
{
    PubSubInterface receiver, sender;
    Inbox inbox;
    ASSERT_TRUE(join(receiver, &inbox, "receiver"));
    ASSERT_TRUE(join(sender, nullptr, "sender"));
    ASSERT_TRUE(receiver.addWantedToken(QStringLiteral("Bus.Caller")));

    // With nothing queued the read returns 0, which is a count of records and not an error.
    EXPECT_EQ(receiver.readWaitingMessages(1), 0);
    for (int n = 0; n < 10; ++n) {
        QByteArray payload = numbered(n);
        ASSERT_GT(sender.sendToken("Bus.Caller", payload.constData(), int(payload.size())), 0);
    }
    // An empty payload is a record too.
    ASSERT_EQ(sender.sendToken("Bus.Caller", nullptr, 0), 8);
    // Ten numbered records and the empty one make 11. If empty payloads were swallowed, the pump
    // would run into its deadline.
    ASSERT_TRUE(inbox.pump(receiver, 11));
    for (int n = 0; n < 10; ++n) {
        EXPECT_EQ(inbox.items[size_t(n)].payload, numbered(n));
        // No reader thread was started, so the callbacks must have run inside the pump on the
        // test's own thread.
        EXPECT_EQ(inbox.items[size_t(n)].thread, std::this_thread::get_id());
    }
    EXPECT_TRUE(inbox.items[10].payload.isEmpty());
}

TEST_F(TOPICBUS_BUS_SUITE, FdIsReadableExactlyWhileARecordWaits)
{
    PubSubInterface receiver, sender;
    Inbox inbox;
    ASSERT_TRUE(join(receiver, &inbox, "receiver"));
    ASSERT_TRUE(join(sender, nullptr, "sender"));
    ASSERT_TRUE(receiver.addWantedToken(QStringLiteral("Bus.Fd")));
    ASSERT_GE(receiver.fd(), 0);

    pollfd pfd{receiver.fd(), POLLIN, 0};
    // A timeout of 0 only looks: the result 0 says that the descriptor is not readable before
    // anything was sent.
    EXPECT_EQ(poll(&pfd, 1, 0), 0);
    ASSERT_GT(sender.sendToken("Bus.Fd", "x", 1), 0);
    pfd.revents = 0;
    ASSERT_EQ(poll(&pfd, 1, deadlineMs), 1);
    EXPECT_TRUE(pfd.revents & POLLIN);
    // In this mode the wait only reports the record and does not take it. The read after it still
    // finds that one record, and only then does the descriptor go quiet.
    EXPECT_TRUE(receiver.waitForMessage(0));
    EXPECT_EQ(receiver.readWaitingMessages(0), 1);
    pfd.revents = 0;
    EXPECT_EQ(poll(&pfd, 1, 0), 0);
    EXPECT_FALSE(receiver.waitForMessage(0));
}

TEST_F(TOPICBUS_BUS_SUITE, ExtraDescriptorEndsTheWait)
{
    PubSubInterface bus;
    ASSERT_TRUE(join(bus, nullptr, "bus-test"));
    int pipeFDs[2];
    ASSERT_EQ(pipe(pipeFDs), 0);
    ASSERT_TRUE(bus.addExtraFD(pipeFDs[0]));
    // A descriptor can be added only once, and after one removal it is gone, as the second
    // removeExtraFD() below shows.
    EXPECT_FALSE(bus.addExtraFD(pipeFDs[0]));
    // The byte is in the pipe before the wait begins, so the descriptor is readable from the start
    // and no second thread is needed.
    ASSERT_EQ(write(pipeFDs[1], "!", 1), 1);

    // A minute-long wait that only the descriptor can cut short.
    auto started = std::chrono::steady_clock::now();
    // The result is 0 because no record was delivered, even though the wait ended early. The
    // elapsed time is what shows that the descriptor ended it.
    EXPECT_EQ(bus.readWaitingMessages(60 * 1000 * 1000), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));

    // Removed before it is closed, so that the bus does not go on watching a number that the
    // system may give to another file.
    EXPECT_TRUE(bus.removeExtraFD(pipeFDs[0]));
    EXPECT_FALSE(bus.removeExtraFD(pipeFDs[0]));
    close(pipeFDs[0]);
    close(pipeFDs[1]);
}

TEST_F(TOPICBUS_BUS_SUITE, RecordsLargerThanTheReadBufferStillArriveWhole)
{
    PubSubInterface receiver, sender;
    Inbox inbox;
    // The 64 asks for a read buffer far smaller than the record to come, so the receiver has to
    // cope with a record that does not fit at first.
    ASSERT_TRUE(join(receiver, &inbox, "receiver", 64));
    ASSERT_TRUE(join(sender, nullptr, "sender"));
    ASSERT_TRUE(receiver.addWantedToken(QStringLiteral("Bus.Large")));
    QByteArray payload(20000, 'L');
    // A different last byte makes a cut or repeated tail visible, which 20000 equal letters would
    // hide.
    payload[19999] = 'E';
    ASSERT_EQ(sender.sendToken("Bus.Large", payload.constData(), int(payload.size())), 20008);
    // The small record behind the large one shows that reading continues at the right place: it
    // must arrive on its own and unharmed.
    ASSERT_EQ(sender.sendToken("Bus.Large", "small", 5), 13);
    ASSERT_TRUE(inbox.pump(receiver, 2));
    EXPECT_EQ(inbox.items[0].payload, payload);
    EXPECT_EQ(inbox.items[1].payload, QByteArray("small"));
}

TEST_F(TOPICBUS_BUS_SUITE, TokenNamesAreCachedWithoutAControlCallPerRecord)
{
    // The daemon's trace shows every control command; nobody else reads it here.
    tsv_endpoint *trace =
        tsv_open_socket(daemon.socketPath().toLocal8Bit().constData(), TSV_MINOR_DEBUG, TSV_OPEN_NONBLOCK);
    ASSERT_NE(trace, nullptr);
    auto readTraceUntil = [&](const std::string &marker) {
        std::string text;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
        // Returns on the marker or at the deadline. Without the marker the text is handed back as
        // it is, and the checks on it fail instead of the test hanging.
        while (text.find(marker) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd pfd{tsv_poll_fd(trace), POLLIN, 0};
            // Waits at most 100 ms at a time so that the deadline is looked at again; the inner
            // loop then takes all that is waiting.
            poll(&pfd, 1, 100);
            char buffer[4096];
            long count;
            while ((count = tsv_read(trace, buffer, sizeof(buffer))) > 0)
                text.append(buffer, size_t(count));
        }
        return text;
    };

    PubSubInterface receiver, sender, other;
    Inbox inbox;
    inbox.bus = &receiver;
    ASSERT_TRUE(join(receiver, &inbox, "receiver"));
    ASSERT_TRUE(join(sender, nullptr, "sender"));
    ASSERT_TRUE(join(other, nullptr, "other"));
    ASSERT_TRUE(receiver.addWantedToken(QStringLiteral("Bus.Cached")));
    ASSERT_GT(sender.sendToken("Bus.Cached", "first", 5), 0);
    ASSERT_TRUE(inbox.pump(receiver, 1));
    // An unknown name cannot come from the cache, so this lookup has to ask the daemon and leaves
    // a line in the trace. Reading up to it clears away the setup commands.
    EXPECT_EQ(receiver.findToken(QStringLiteral("Bus.Marker.One")), -1);
    readTraceUntil("TOKEN_LOOKUP");

    // Taken after the first record has gone through, when both sides have already learned the
    // token. From here on 100 more records must not raise either counter.
    const quint64 receiverCalls = receiver.controlCallCount();
    const quint64 senderCalls = sender.controlCallCount();
    for (int n = 0; n < 100; ++n)
        ASSERT_GT(sender.sendToken("Bus.Cached", "again", 5), 0);
    ASSERT_TRUE(inbox.pump(receiver, 101));
    // A lookup by name of a known token is answered from the cache as well, which is why it stands
    // before the counters are compared.
    EXPECT_EQ(receiver.findToken(QStringLiteral("Bus.Cached")), inbox.items[0].tokenID);
    EXPECT_EQ(receiver.controlCallCount(), receiverCalls);
    EXPECT_EQ(sender.controlCallCount(), senderCalls);
    for (const Inbox::Item &item : inbox.items)
        EXPECT_EQ(item.name, QStringLiteral("Bus.Cached"));

    // The marker is looked up on a third bus, so it appears in the trace without touching the
    // counters of the receiver or the sender.
    EXPECT_EQ(other.findToken(QStringLiteral("Bus.Marker.Two")), -1);
    std::string traced = readTraceUntil("TOKEN_LOOKUP");
    // Only the marker's lookup was a control command while 100 records went by.
    int commandLines = 0;
    size_t start = 0;
    while (start < traced.size()) {
        size_t end = traced.find('\n', start);
        std::string line = traced.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Other trace lines, such as those for the records themselves, are passed over. Each
        // control line must be the marker's lookup.
        if (line.find("ioctl") != std::string::npos) {
            ++commandLines;
            EXPECT_NE(line.find("TOKEN_LOOKUP"), std::string::npos) << line;
        }
        // A last line without a line feed ends the loop; otherwise the search goes on behind the
        // line feed.
        start = end == std::string::npos ? traced.size() : end + 1;
    }
    EXPECT_EQ(commandLines, 1);

    // A token of another process: one listing, then cached; unknown identifiers too.
    const int otherID = other.registerToken(QStringLiteral("Bus.Other"));
    ASSERT_GT(otherID, 0);
    const quint64 beforeListing = receiver.controlCallCount();
    EXPECT_EQ(receiver.tokenName(otherID), QStringLiteral("Bus.Other"));
    const quint64 afterListing = receiver.controlCallCount();
    // The receiver has neither registered nor looked up this name, so the first question must cost
    // at least one control call. The number of calls is left open.
    EXPECT_GT(afterListing, beforeListing);
    EXPECT_EQ(receiver.tokenName(otherID), QStringLiteral("Bus.Other"));
    // An unknown identifier yields an empty name. That answer is remembered too, so asking again
    // leaves the counter where it is, and known names survive the listing.
    EXPECT_EQ(receiver.tokenName(999999), QString());
    const quint64 afterUnknown = receiver.controlCallCount();
    EXPECT_EQ(receiver.tokenName(999999), QString());
    EXPECT_EQ(receiver.tokenName(otherID), QStringLiteral("Bus.Other"));
    EXPECT_EQ(receiver.controlCallCount(), afterUnknown);
    tsv_close(trace);
}

TEST_F(TOPICBUS_BUS_SUITE, ForkedChildSendsWhileTheParentKeepsReceiving)
{
    PubSubInterface parent; // the process's instance
    PubSubInterface receiver;
    Inbox parentInbox, inbox;
    ASSERT_TRUE(join(parent, &parentInbox, "parent"));
    ASSERT_TRUE(join(receiver, &inbox, "receiver"));
    // The child reaches its bus through instance(), so the test first makes sure that this is
    // parent and not receiver.
    ASSERT_EQ(PubSubInterface::instance(), &parent);
    // Registered before the fork so that the child inherits the identifier and can send its first
    // record without a control call.
    ASSERT_GT(parent.registerToken(QStringLiteral("Bus.FromChild")), 0);
    ASSERT_TRUE(parent.addWantedToken(QStringLiteral("Bus.ToParent")));
    ASSERT_TRUE(receiver.addWantedToken(QStringLiteral("Bus.FromChild")));
    ASSERT_TRUE(receiver.start());
    ASSERT_TRUE(parent.start()); // a reader thread is running across the fork

    const quint64 callsBeforeFork = parent.controlCallCount();
    // Entered while the reader thread runs. fork() copies only the calling thread, so a lock held
    // by another thread at that moment would stay locked in the child for good.
    parent.enterSafeToFork();
    pid_t pid = fork();
    // The child reports only through its exit status: 1 for a failed first send, 2 for an extra
    // control call, 3 for a failed send on a new token. It leaves with _exit(), so no destructors
    // or exit handlers of the test program run twice.
    if (pid == 0) {
        // The child sends through the process's instance without leaving the bracket.
        PubSubInterface *bus = PubSubInterface::instance();
        // Ten payload bytes and eight more give the 18 checked next; for "own" it is 3 + 8 = 11.
        int sent = bus->sendToken("Bus.FromChild", "from child", 10);
        if (sent != 18)
            _exit(1);
        if (bus->controlCallCount() != callsBeforeFork)
            _exit(2); // the parent's identifier was not reused
        // A new token is registered on the child's own connection.
        _exit(bus->sendToken("Bus.ChildOwn", "own", 3) == 11 ? 0 : 3);
    }
    // Left before the result of fork() is checked, because a failed ASSERT returns from the test
    // and would leave the bracket closed.
    parent.leaveSafeToFork();
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // The child has ended by now, so its record must have reached the bus without any help from a
    // process that still runs.
    ASSERT_TRUE(inbox.waitFor(1));
    EXPECT_EQ(inbox.items[0].payload, QByteArray("from child"));

    // The parent's own connection and reader thread carry on.
    ASSERT_GT(receiver.sendToken("Bus.ToParent", "to parent", 9), 0);
    ASSERT_TRUE(parentInbox.waitFor(1));
    EXPECT_EQ(parentInbox.items[0].payload, QByteArray("to parent"));
    // A send from the parent after the fork shows that the child's use of the same instance did
    // not disturb the parent's sending side.
    ASSERT_GT(parent.sendToken("Bus.FromChild", "from parent", 11), 0);
    ASSERT_TRUE(inbox.waitFor(2));
    EXPECT_EQ(inbox.items[1].payload, QByteArray("from parent"));
}

TEST_F(TOPICBUS_BUS_SUITE, TheForkingThreadCanStillSendInsideTheBracket)
{
    PubSubInterface bus;
    PubSubInterface receiver;
    Inbox ignored, inbox;
    ASSERT_TRUE(join(bus, &ignored, "forker"));
    ASSERT_TRUE(join(receiver, &inbox, "receiver"));
    ASSERT_TRUE(receiver.addWantedToken(QStringLiteral("Bus.Bracket")));
    ASSERT_TRUE(receiver.start());

    // A launcher logs between entering the bracket and forking: that must not deadlock.
    bus.enterSafeToFork();
    // The result is kept and compared after the bracket, which is held no longer than needed. Six
    // bytes and eight more make 14.
    const int sent = bus.sendToken("Bus.Bracket", "inside", 6);
    // Looking up names must work inside the bracket as well, not only sending.
    EXPECT_EQ(bus.tokenName(bus.findToken(QStringLiteral("Bus.Bracket"))), QStringLiteral("Bus.Bracket"));
    bus.leaveSafeToFork();
    EXPECT_EQ(sent, 14);
    ASSERT_TRUE(inbox.waitFor(1));
    EXPECT_EQ(inbox.items[0].payload, QByteArray("inside"));
}

TEST_F(TOPICBUS_BUS_SUITE, ReaderThreadBlockedInItsWaitStopsAndRestarts)
{
    PubSubInterface receiver, sender;
    Inbox inbox;
    ASSERT_TRUE(join(receiver, &inbox, "receiver"));
    ASSERT_TRUE(join(sender, nullptr, "sender"));
    ASSERT_TRUE(receiver.addWantedToken(QStringLiteral("Bus.Stop")));
    ASSERT_TRUE(receiver.start());
    // Nothing was sent, so this returns false after 10 ms and gives the thread time to enter its
    // wait, the state from which stop() has to get it out.
    EXPECT_FALSE(receiver.waitForMessage(10)); // the thread sits in its wait
    receiver.stop();
    EXPECT_FALSE(receiver.isRunning());
    receiver.stop(); // a second stop does nothing

    // Stopped: records wait for the caller's thread.
    ASSERT_GT(sender.sendToken("Bus.Stop", "one", 3), 0);
    // The subscription outlives the reader thread: the record is queued while no thread runs, and
    // the pump delivers it on this thread.
    ASSERT_TRUE(inbox.pump(receiver, 1));
    EXPECT_EQ(inbox.items[0].thread, std::this_thread::get_id());

    ASSERT_TRUE(receiver.start());
    ASSERT_GT(sender.sendToken("Bus.Stop", "two", 3), 0);
    // The inbox still holds "one", so the record after the restart is the second.
    ASSERT_TRUE(inbox.waitFor(2));
    EXPECT_NE(inbox.items[1].thread, std::this_thread::get_id());
    // The destructor stops the running thread too.
}

TEST_F(TOPICBUS_BUS_SUITE, DebugTextsAndMessagesReachWatchersOfTheirLabel)
{
    PubSubInterface bus; // the instance DebugText sends through
    PubSubInterface watcher;
    Inbox inbox;
    inbox.bus = &watcher;
    ASSERT_TRUE(join(bus, nullptr, "bus-test"));
    ASSERT_TRUE(join(watcher, &inbox, "watcher"));
    ASSERT_TRUE(watcher.addWantedDebugText(QStringLiteral("BusLabel")));
    ASSERT_TRUE(watcher.addWantedDebugMessage(QStringLiteral("BusLabel")));
    ASSERT_TRUE(watcher.addWantedToken(QStringLiteral("Bus.Marker")));

    DebugText::send("BusLabel", "n=%d %s", 3, "three");
    DebugTextTarget target(QStringLiteral("BusLabel"));
    // Longer than a debug text may be. The check below expects it cut to maxTextLength characters,
    // with the terminator following on top.
    QByteArray longText(5000, 'x');
    DebugText::send(target, "%s", longText.constData());
    DebugMessageTarget messages(QStringLiteral("BusLabel"));
    // A debug message is sent as raw bytes without a terminator, so two bytes give 2 + 8 = 10.
    EXPECT_EQ(messages.send("\x01\x02", 2), 10);
    ASSERT_TRUE(inbox.pump(watcher, 3));
    EXPECT_EQ(inbox.items[0].name, QStringLiteral("DTT_BusLabel"));
    // The literal has nine characters; the length of 10 takes in its terminator, which is part of
    // the payload.
    EXPECT_EQ(inbox.items[0].payload, QByteArray("n=3 three", 10)); // with its terminator
    EXPECT_EQ(inbox.items[1].payload, QByteArray(DebugText::maxTextLength, 'x') + QByteArray(1, '\0'));
    EXPECT_EQ(inbox.items[2].name, QStringLiteral("DMT_BusLabel"));
    EXPECT_EQ(inbox.items[2].payload, QByteArray("\x01\x02"));

    // Unwatched lines no longer arrive; the marker behind them does.
    ASSERT_TRUE(watcher.removeWantedDebugText(QStringLiteral("BusLabel")));
    ASSERT_TRUE(watcher.removeWantedDebugMessage(QStringLiteral("BusLabel")));
    // The single subscription is already gone, so a second removal has nothing to remove and says
    // so.
    EXPECT_FALSE(watcher.removeWantedDebugText(QStringLiteral("BusLabel")));
    DebugText::send(target, "unwatched");
    messages.send("u", 1);
    // Sent last on the same bus. Records arrive in sending order, so a text or message still being
    // watched would have come before the marker and taken its place as the fourth item.
    ASSERT_GT(bus.sendToken("Bus.Marker", "marker", 6), 0);
    ASSERT_TRUE(inbox.pump(watcher, 4));
    EXPECT_EQ(inbox.items[3].name, QStringLiteral("Bus.Marker"));
    EXPECT_EQ(inbox.count(), 4u);
}

TEST_F(TOPICBUS_BUS_SUITE, DebugTextOfRawBytesCarriesOnlyThoseBytes)
{
    PubSubInterface bus;
    PubSubInterface watcher;
    Inbox inbox;
    ASSERT_TRUE(join(bus, nullptr, "bus-test"));
    ASSERT_TRUE(join(watcher, &inbox, "watcher"));
    ASSERT_TRUE(watcher.addWantedDebugText(QStringLiteral("RawLabel")));
    // The caller's three bytes are followed by one that is not theirs.
    const char bytes[] = {'a', 'b', 'c', 'X'};
    DebugTextTarget target(QStringLiteral("RawLabel"));
    // fromRawData() neither copies the bytes nor adds a terminator. Code that trusted a zero at
    // the end would pick up the X.
    target.sendText(QByteArray::fromRawData(bytes, 3));
    ASSERT_TRUE(inbox.pump(watcher, 1));
    // A length of 4 includes the literal's terminator, so the library has to send "abc" with a
    // zero of its own and not the fourth byte of the array.
    EXPECT_EQ(inbox.items[0].payload, QByteArray("abc", 4));
}

TEST_F(TOPICBUS_BUS_SUITE, UnRegisterAllTokensEndsDelivery)
{
    PubSubInterface receiver, sender;
    Inbox inbox;
    inbox.bus = &receiver;
    ASSERT_TRUE(join(receiver, &inbox, "receiver"));
    ASSERT_TRUE(join(sender, nullptr, "sender"));
    ASSERT_TRUE(receiver.addWantedToken(QStringLiteral("Bus.A")));
    ASSERT_TRUE(receiver.addWantedToken(QStringLiteral("Bus.A"))); // counted twice
    // Two requests and one removal leave one, so the token is still wanted and the next record
    // must arrive.
    ASSERT_TRUE(receiver.removeWantedToken(QStringLiteral("Bus.A")));
    ASSERT_GT(sender.sendToken("Bus.A", "still wanted", 12), 0);
    ASSERT_TRUE(inbox.pump(receiver, 1));

    // Drops the tokens whatever their count. The removal after it returns false because nothing is
    // left to count down.
    receiver.unRegisterAllTokens();
    EXPECT_FALSE(receiver.removeWantedToken(QStringLiteral("Bus.A")));
    ASSERT_TRUE(receiver.addWantedToken(QStringLiteral("Bus.B")));
    ASSERT_GT(sender.sendToken("Bus.A", "unwanted", 8), 0);
    // Bus.B goes out behind the unwanted record, so once it is in, the missing Bus.A record is
    // proven absent and not just late.
    ASSERT_GT(sender.sendToken("Bus.B", "wanted", 6), 0);
    ASSERT_TRUE(inbox.pump(receiver, 2));
    EXPECT_EQ(inbox.items[1].name, QStringLiteral("Bus.B"));
    EXPECT_EQ(inbox.count(), 2u);
}

TEST_F(TOPICBUS_BUS_SUITE, RefusesTokenNamesTheBusCannotHold)
{
    PubSubInterface bus;
    ASSERT_TRUE(join(bus, nullptr, "bus-test"));
    // 64 characters are the longest name accepted; with one more, registration returns -EINVAL.
    const QString longest(64, QLatin1Char('n'));
    EXPECT_GT(bus.registerToken(longest), 0);
    EXPECT_EQ(bus.registerToken(longest + QLatin1Char('n')), -EINVAL);
    EXPECT_EQ(bus.registerToken(QString()), -EINVAL);
    EXPECT_EQ(bus.sendToken("", "x", 1), -EINVAL);
    // A null pointer is refused only together with a length: the test of the caller's thread sends
    // null with length 0 as an empty record.
    EXPECT_EQ(bus.sendToken("Bus.Bad", nullptr, 4), -EINVAL);
    // A lookup answers -1 for a name that is too long, the same as for one nobody has registered,
    // and not -EINVAL.
    EXPECT_EQ(bus.findToken(longest + QLatin1Char('n')), -1);
}

TEST_F(TOPICBUS_BUS_SUITE, LostBusIsReportedAndTheReaderThreadStillStops)
{
    PubSubInterface polled, threaded;
    Inbox inbox;
    ASSERT_TRUE(join(polled, &inbox, "polled"));
    ASSERT_TRUE(join(threaded, &inbox, "threaded"));
    ASSERT_TRUE(polled.addWantedToken(QStringLiteral("Bus.Gone")));
    ASSERT_TRUE(threaded.start());
    // The daemon goes away while one bus is idle and the other has its thread waiting, so both
    // ways of receiving meet the loss.
    daemon.stop();

    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
    int result = 0;
    // The loss may not show in the first read, so the loop goes on until a read fails. The
    // deadline ends it if none does, and the next check then reports the last result.
    while (result >= 0 && std::chrono::steady_clock::now() < deadline)
        result = polled.readWaitingMessages(100000);
    EXPECT_EQ(result, -EPIPE);
    // The loss is permanent for this bus: a later read without any waiting gives the same error.
    EXPECT_EQ(polled.readWaitingMessages(0), -EPIPE);
    EXPECT_LT(polled.sendToken("Bus.Gone", "x", 1), 0);
    // Returning from this call is the main point: the thread must end although its bus is gone.
    threaded.stop();
    EXPECT_FALSE(threaded.isRunning());
}

TEST_F(TOPICBUS_BUS_SUITE, SharedAreaIsCreatedAndMappedOnRequest)
{
    PubSubInterface bus, plain;
    // The last argument asks for a shared area of 5000 bytes. The size reported is the one
    // requested and not one rounded up to whole pages.
    ASSERT_TRUE(bus.initialize(QStringLiteral("area"), nullptr, nullptr, 0, 0, 5000));
    ASSERT_NE(bus.sharedArea(), nullptr);
    EXPECT_EQ(bus.sharedAreaSize(), 5000);
    char *area = static_cast<char *>(bus.sharedArea());
    area[0] = 'a';
    // Byte 4999 is the last one, so writing it shows that the area is mapped to its full length.
    area[4999] = 'z';
    EXPECT_EQ(area[0] + area[4999], 'a' + 'z');

    ASSERT_TRUE(join(plain, nullptr, "plain"));
    // A bus that did not ask for an area gets a null pointer and size 0, and joining still
    // succeeds.
    EXPECT_EQ(plain.sharedArea(), nullptr);
    EXPECT_EQ(plain.sharedAreaSize(), 0);
}

// A burst of sends that do not wait for the bus reaches a reader in another process
// complete and in order.
TEST_F(TOPICBUS_BUS_SUITE, BurstOfSendsReachesAnotherProcessCompleteAndInOrder)
{
    constexpr int records = 2000;
    TestProcess subscriber;
    ASSERT_TRUE(subscriber.start(unitBinDir() + QStringLiteral("/topicbus-sub"),
                                 {"--count", QString::number(records), "--timeout-ms", "20000", "Bus.Burst"},
                                 daemon.environment(), -1, TestProcess::Capture::OutputOnly));
    ASSERT_TRUE(subscriber.waitForLine("topicbus-sub: ready", deadlineMs));

    PubSubInterface bus;
    ASSERT_TRUE(join(bus, nullptr, "burst"));
    // Makes sure that the bus is in the mode under test, where a send does not wait for the
    // daemon.
    EXPECT_FALSE(bus.exactWrites());
    for (int n = 1; n <= records; ++n) {
        QByteArray payload = numbered(n);
        ASSERT_EQ(bus.sendToken("Bus.Burst", payload.constData(), int(payload.size())), payload.size() + 8);
    }
    for (int n = 1; n <= records; ++n) {
        QByteArray line;
        // A fatal check with the record's number stops at the first gap, instead of waiting out
        // the deadline for each record behind it.
        ASSERT_TRUE(subscriber.readLine(&line, deadlineMs)) << "record " << n;
        std::string payload = numbered(n).toStdString();
        ASSERT_EQ(line.toStdString(), "topicbus-sub: Bus.Burst [" + std::to_string(payload.size()) +
                                          " bytes] \"" + payload + "\"");
    }
    EXPECT_EQ(subscriber.wait(deadlineMs), 0);
    // Reports whether any of the sends failed after it had returned; 0 means that none did.
    EXPECT_EQ(bus.flush(), 0);
}

// What the library can check itself is answered at once, with a log line, and sends
// nothing.
struct RefusedSend {
    const char *what;
    QByteArray name;
    int length;
    // When set, the send gets a null pointer in place of the bytes, while the length stays as
    // given.
    bool nullBytes;
    int result;
    // Null where the case does not check for a log line.
    const char *logged;
};

TEST_F(TOPICBUS_BUS_SUITE, SendsTheLibraryCanCheckFailAtOnce)
{
    // The last case is one byte over the limit: 4 MiB - 7 payload bytes and eight more make 4 MiB
    // + 1.
    const RefusedSend cases[] = {
        {"empty name", QByteArray(), 1, false, -EINVAL, "refused token name"},
        {"name over 64 bytes", QByteArray(65, 'n'), 1, false, -EINVAL, "refused token name"},
        {"no bytes", "Bus.Refused", 4, true, -EINVAL, nullptr},
        {"record over 4 MiB", "Bus.Refused", 4 * 1024 * 1024 - 7, false, -EMSGSIZE, "a record holds at most"},
    };
    // Declared before the buses, so it is destroyed after them and lines logged while they shut
    // down still find the sink.
    SinkScope scope;
    PubSubInterface receiver, sender;
    Inbox inbox;
    ASSERT_TRUE(join(receiver, &inbox, "receiver"));
    ASSERT_TRUE(join(sender, nullptr, "sender"));
    ASSERT_TRUE(receiver.addWantedToken(QStringLiteral("Bus.Refused")));
    // At least as long as the longest length in the table, so the library never gets a length
    // beyond the buffer.
    QByteArray big(4 * 1024 * 1024, 'b');
    for (const RefusedSend &refused : cases) {
        // Emptied for each case, so that a line logged by an earlier one cannot satisfy the check.
        scope.sink.lines.clear();
        EXPECT_EQ(sender.sendToken(refused.name.constData(), refused.nullBytes ? nullptr : big.constData(),
                                   refused.length),
                  refused.result)
            << refused.what;
        if (refused.logged) {
            EXPECT_TRUE(scope.sink.lines.join('\n').contains(QLatin1String(refused.logged)))
                << refused.what << ": " << scope.sink.lines.join('\n').toStdString();
        }
    }
    // The largest record that fits is still sent.
    ASSERT_EQ(sender.sendToken("Bus.Refused", "last", 4), 12);
    ASSERT_TRUE(inbox.pump(receiver, 1));
    EXPECT_EQ(sender.flush(), 0);
    // One more read without waiting picks up anything left behind "last"; the count of 1 then
    // shows that no refused send reached the bus.
    receiver.readWaitingMessages(0);
    ASSERT_EQ(inbox.count(), 1u);
    EXPECT_EQ(inbox.items[0].payload, QByteArray("last"));
}

// A daemon that goes away: the very next call fails at once, whichever it is.
TEST_F(TOPICBUS_BUS_SUITE, DaemonGoneMakesTheNextSendOrFlushFail)
{
    // Two buses, because only the first call after the loss is of interest: one makes it a send
    // and the other a flush.
    PubSubInterface sender, flusher;
    ASSERT_TRUE(join(sender, nullptr, "sender"));
    ASSERT_TRUE(join(flusher, nullptr, "flusher"));
    // Both sends succeed while the daemon runs, so the failures below can only come from its end.
    ASSERT_EQ(sender.sendToken("Bus.Gone", "x", 1), 9);
    ASSERT_EQ(flusher.sendToken("Bus.Gone", "y", 1), 9);
    daemon.stop();
    // Only the sign is checked, so the test does not tie the library to one error number.
    EXPECT_LT(sender.sendToken("Bus.Gone", "x", 1), 0);
    EXPECT_LT(flusher.flush(), 0);
}

// Reads never wait for this process's own sends: with the daemon stopped, sends still
// return at once and a read finds nothing instead of waiting; once the daemon runs again
// every record arrives in order.
TEST_F(TOPICBUS_BUS_SUITE, ReadsNeverWaitForThisProcesssOwnSends)
{
    PubSubInterface bus;
    Inbox inbox;
    ASSERT_TRUE(join(bus, &inbox, "own"));
    ASSERT_TRUE(bus.addWantedToken(QStringLiteral("Bus.Own")));
    // Lets the bus learn the token while the daemon can still answer. The sends below then need no
    // control call, which a stopped daemon would leave hanging.
    ASSERT_EQ(bus.sendToken("Bus.Own", "warm", 4), 12);
    ASSERT_TRUE(inbox.pump(bus, 1));

    ::kill(daemon.daemon().pid(), SIGSTOP);
    // Runs on a thread of its own, so that a call that hangs can be timed out and the daemon woken
    // again.
    auto readWhileStopped = std::async(std::launch::async, [&] {
        for (int n = 1; n <= 3; ++n) {
            QByteArray payload = numbered(n);
            if (bus.sendToken("Bus.Own", payload.constData(), int(payload.size())) != payload.size() + 8)
                return -1;
        }
        return bus.readWaitingMessages(0);
    });
    // The deadline only bounds the failure case: a read that waits for the stopped daemon.
    bool returned = readWhileStopped.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    ::kill(daemon.daemon().pid(), SIGCONT);
    // Checked only after the daemon runs again: the destructor of a future from std::async waits
    // for its thread, which might otherwise never finish.
    ASSERT_TRUE(returned) << "a read waited for the daemon to confirm this process's sends";
    // A count of records, which may be 0, passes. Negative values stand for a failed send or a
    // failed read.
    EXPECT_GE(readWhileStopped.get(), 0);
    ASSERT_TRUE(inbox.pump(bus, 4));
    // Item 0 is the "warm" record, so the numbered ones sit at 1 to 3.
    for (int n = 1; n <= 3; ++n)
        EXPECT_EQ(inbox.items[size_t(n)].payload, numbered(n));
}

// A reader that stalls loses records exactly when its queue is full, one trace line each,
// while the sender never waits for it.
TEST_F(TOPICBUS_BUS_SUITE, StalledReaderLosesRecordsExactlyWhenItsQueueIsFull)
{
    constexpr int queueSize = 8192;
    constexpr int recordSize = 100; // 92 payload bytes
    // 8192 / 100 = 81 whole records, and 81 * 100 = 8100 leaves 92 bytes free. Of the 121 records
    // sent, 40 must be lost.
    constexpr int fits = queueSize / recordSize;
    constexpr int sent = fits + 40;
    tsv_endpoint *trace = tsv_open(TSV_MINOR_DEBUG, 0);
    ASSERT_NE(trace, nullptr);
    PubSubInterface stalled, sender;
    Inbox inbox;
    ASSERT_TRUE(stalled.initialize(QStringLiteral("stalled"), &Inbox::callback, &inbox, queueSize, 0, 0));
    ASSERT_TRUE(join(sender, nullptr, "sender"));
    ASSERT_TRUE(stalled.addWantedToken(QStringLiteral("Bus.Stalled")));
    for (int n = 0; n < sent; ++n) {
        // Padded to 92 bytes, so each record takes the same 100 bytes and the number that fits can
        // be computed exactly.
        QByteArray payload = numbered(n).leftJustified(recordSize - 8, '.');
        // The full size is returned even for records the stalled reader loses, so the sender does
        // not notice the loss.
        ASSERT_EQ(sender.sendToken("Bus.Stalled", payload.constData(), int(payload.size())), recordSize);
    }
    // The sends do not wait for the daemon, so the trace is read only after the flush, when all of
    // them have been dealt with.
    ASSERT_EQ(sender.flush(), 0);

    std::string text;
    char buffer[4096];
    // Without this the last tsv_read() would wait for more trace text instead of ending the loop.
    tsv_set_nonblocking(trace, 1);
    long length;
    while ((length = tsv_read(trace, buffer, sizeof(buffer))) > 0)
        text.append(buffer, size_t(length));
    tsv_close(trace);
    // The 92 is the free space left after 81 records. It stays the same for each loss, because
    // nothing is read in the meantime.
    const std::string line = " kfifo_in NO SPACE FOR MESSAGE got 92, needed 100\n";
    int losses = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
        losses++;
    EXPECT_EQ(losses, sent - fits) << text;

    ASSERT_TRUE(inbox.pump(stalled, fits));
    // Looks for records beyond the 81 expected; the exact count after it would show them.
    stalled.readWaitingMessages(0);
    ASSERT_EQ(inbox.count(), size_t(fits));
    // The first 81 must be the ones kept, since a full queue turns away new records and not old
    // ones. The dot behind the number keeps "record 1" from matching "record 10".
    for (int n = 0; n < fits; ++n)
        EXPECT_TRUE(inbox.items[size_t(n)].payload.startsWith(numbered(n) + '.')) << n;
}
