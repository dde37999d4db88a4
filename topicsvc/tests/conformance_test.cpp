// The device contract, run against every bus host: in-process, topicsvcd and (when
// TOPICSVC_CONFORMANCE_DEVICE names a node) the kernel module.
#include "daemon_process.h"
#include "topicsvc_client.h"
#include "topicsvc_inproc.h"
#include "topicsvc_ioctl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <linux/userfaultfd.h>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

using Endpoint = std::unique_ptr<tsv_endpoint, decltype(&tsv_close)>;

// The tests ask these predicates what a host can do and do not look at its name, so a
// host-specific expectation is written once as a capability. The defaults describe a fresh, shared
// registry with known client ids; a subclass overrides only where it differs.
class Host
{
public:
    virtual ~Host() = default;
    // Returns a raw endpoint that the caller must release with tsv_close; Conformance::open does
    // that by wrapping it in Endpoint. A null result is reported with errno.
    virtual tsv_endpoint *open(int minor, int flags) = 0;
    virtual bool ready() const { return true; }
    // A fresh registry: identifiers start at 2.
    virtual bool fresh() const { return true; }
    // A read into a bad buffer leaves the record queued.
    virtual bool keepsRecordOnFault() const { return true; }
    // A forked child reaches the same registry.
    virtual bool sharedAcrossFork() const { return true; }
    // tsv_client_id reports the host's client identifier.
    virtual bool knowsClientIds() const { return true; }
};

// Each instance creates its own registry, so identifiers start over in each test. The registry
// lives in this process's memory, and a forked child would only write to its own copy of it, hence
// sharedAcrossFork is false.
class InprocHost : public Host
{
public:
    InprocHost() : host_(tsv_inproc_host_create()) {}
    ~InprocHost() override { tsv_inproc_host_destroy(host_); }
    tsv_endpoint *open(int minor, int flags) override { return tsv_open_inproc(host_, minor, flags); }
    bool sharedAcrossFork() const override { return false; }

private:
    // Owned here and destroyed with the host. Endpoints opened on it must be closed first, which
    // holds because tests keep them as locals and the fixture outlives the test body.
    tsv_inproc_host *host_;
};

// Holds one daemon process per instance, so the registry is as new as the host. Startup can fail,
// which SetUp learns through ready before a test opens anything.
class DaemonHost : public Host
{
public:
    tsv_endpoint *open(int minor, int flags) override
    {
        return tsv_open_socket(daemon_.socketPath().c_str(), minor, flags);
    }
    bool ready() const override { return daemon_.started(); }
    // The record travels in the reply packet, which a faulting receive discards.
    bool keepsRecordOnFault() const override { return false; }

private:
    DaemonProcess daemon_;
};

// The node outlives a single test, and other users may have registered tokens on it. Expectations
// on exact identifiers or counts are therefore switched off through fresh, and those naming a
// client id through knowsClientIds.
class DeviceHost : public Host
{
public:
    tsv_endpoint *open(int minor, int flags) override
    {
        const char *node = std::getenv("TOPICSVC_CONFORMANCE_DEVICE");
        if (!node)
            node = "/dev/topicsvc";
        // The debug minor has a node of its own. Unless its variable is set, the path is derived
        // from the main node: "/dev/topicsvc" gives "/dev/topicsvc_debug".
        std::string debugNode = std::getenv("TOPICSVC_CONFORMANCE_DEBUG_DEVICE")
                                    ? std::getenv("TOPICSVC_CONFORMANCE_DEBUG_DEVICE")
                                    : std::string(node) + "_debug";
        return tsv_open_device(minor == TSV_MINOR_DEBUG ? debugNode.c_str() : node, minor, flags);
    }
    bool fresh() const override { return false; }
    bool knowsClientIds() const override { return false; }
};

// A name other than "inproc" or "daemon" falls through to the device host, so a new host needs a
// branch here as well as an entry in hostNames.
std::unique_ptr<Host> makeHost(const std::string &name)
{
    if (name == "inproc")
        return std::make_unique<InprocHost>();
    if (name == "daemon")
        return std::make_unique<DaemonHost>();
    return std::make_unique<DeviceHost>();
}

// Supplies the parameter values for the suite, so the environment is read when the tests are
// registered and not while they run. Without the variable the device is left out altogether and
// does not show up as failing.
std::vector<std::string> hostNames()
{
#ifdef TOPICSVC_CONFORMANCE_DEVICE_ONLY
    // The static build runs on a booted kernel: only the module's device node.
    return {"device"};
#endif
    std::vector<std::string> names = {"inproc", "daemon"};
    if (std::getenv("TOPICSVC_CONFORMANCE_DEVICE"))
        names.push_back("device");
    return names;
}

// Name argument in the fixed-size form the token commands take. Shorter names are padded with
// zeros; a name that fills the block has no terminator, and anything longer is cut at the block
// size.
struct NameBlock {
    char bytes[TOPICSVC_NAME_BLOCK_SIZE];
    explicit NameBlock(const std::string &name)
    {
        std::memset(bytes, 0, sizeof(bytes));
        std::memcpy(bytes, name.data(), std::min(name.size(), sizeof(bytes)));
    }
};

// Builds a record that can be checked byte by byte: length at offset 0, token at 4, sequence at 8,
// and the rest filled with the low byte of the sequence. A 40-byte record with sequence 3 thus
// ends in 28 bytes of 0x03. The size must be at least 4; below 12 the sequence is not stored as a
// number and shows only in the fill bytes, if there are any.
std::vector<unsigned char> makeRecord(int token, size_t size, unsigned sequence = 0)
{
    std::vector<unsigned char> record(size, static_cast<unsigned char>(sequence));
    int32_t length = static_cast<int32_t>(size);
    std::memcpy(record.data(), &length, 4);
    if (size >= 8)
        std::memcpy(record.data() + 4, &token, 4);
    if (size >= 12)
        std::memcpy(record.data() + 8, &sequence, 4);
    return record;
}

// Runs each test once per host name. SetUp builds a new host for each test, so in-process and
// daemon tests share no tokens or clients, while device tests share whatever the module holds.
class Conformance : public ::testing::TestWithParam<std::string>
{
protected:
    void SetUp() override
    {
        host_ = makeHost(GetParam());
        ASSERT_TRUE(host_->ready()) << "host did not start";
    }

    // A failed open is recorded but does not stop the test, so the returned Endpoint can be null.
    // The deleter is not run for a null pointer.
    Endpoint open(int minor = TSV_MINOR_CLIENT, int flags = 0)
    {
        tsv_endpoint *endpoint = host_->open(minor, flags);
        EXPECT_NE(endpoint, nullptr) << std::strerror(errno);
        return Endpoint(endpoint, &tsv_close);
    }

    // Gives the token identifier when positive, or a negative errno value. Each successful call
    // also adds a reference for this endpoint, so repeating it is not free of effect.
    static long registerToken(tsv_endpoint *endpoint, const std::string &name)
    {
        NameBlock block(name);
        return tsv_ioctl(endpoint, TOPICSVC_TOKEN_REGISTER, block.bytes);
    }
    static long lookup(tsv_endpoint *endpoint, const std::string &name)
    {
        NameBlock block(name);
        return tsv_ioctl(endpoint, TOPICSVC_TOKEN_LOOKUP, block.bytes);
    }
    // Passes the address of a local copy, so anything the command writes back is lost. Commands
    // with an output value, such as TOPICSVC_GET_MMAP_AREA, have to be called through tsv_ioctl
    // directly.
    static long intCommand(tsv_endpoint *endpoint, unsigned long command, int32_t value)
    {
        return tsv_ioctl(endpoint, command, &value);
    }
    // The result is this endpoint's reference count for the token, so the first call gives 1 and a
    // repeated call gives 2.
    static long want(tsv_endpoint *endpoint, int token)
    {
        return intCommand(endpoint, TOPICSVC_TOKEN_ADD_WANTED, token);
    }
    // The result says only that the record was accepted. It is the full size even when no client
    // wants the token or a reader's queue had no room.
    static long send(tsv_endpoint *endpoint, int token, size_t size, unsigned sequence = 0)
    {
        auto record = makeRecord(token, size, sequence);
        return tsv_write(endpoint, record.data(), record.size());
    }
    // Non-blocking read of one record: its length or the error.
    static long take(tsv_endpoint *endpoint, std::vector<unsigned char> *record = nullptr)
    {
        // Larger than the records the tests send, so a take is not refused for a short buffer.
        std::vector<unsigned char> buffer(65536);
        tsv_set_nonblocking(endpoint, 1);
        long result = tsv_read(endpoint, buffer.data(), buffer.size());
        // The endpoint is left in blocking mode whatever it was before. A test that reads directly
        // after a take must set non-blocking again, or an empty queue would make it hang.
        tsv_set_nonblocking(endpoint, 0);
        // On an error or an empty result the caller's vector keeps its old contents, so the
        // returned length has to be checked before the record is compared.
        if (record && result > 0)
            record->assign(buffer.begin(), buffer.begin() + result);
        return result;
    }
    // A zero timeout makes this a snapshot: it reports whether the descriptor is readable now and
    // does not wait for a record to arrive.
    static bool readable(tsv_endpoint *endpoint)
    {
        pollfd item = {tsv_poll_fd(endpoint), POLLIN, 0};
        return poll(&item, 1, 0) == 1 && (item.revents & POLLIN);
    }
    // Reads until the first error or empty read, normally -EAGAIN. It serves both to collect text
    // and to throw away old text before a step whose trace is examined. The endpoint stays
    // non-blocking afterwards.
    static std::string drainTrace(tsv_endpoint *trace)
    {
        std::string text;
        char buffer[4096];
        tsv_set_nonblocking(trace, 1);
        for (;;) {
            long result = tsv_read(trace, buffer, sizeof(buffer));
            if (result <= 0)
                break;
            text.append(buffer, static_cast<size_t>(result));
        }
        return text;
    }
    // Moves on by one character after a hit, so overlapping matches count separately. The trace
    // lines searched for do not overlap themselves.
    static int countOf(const std::string &text, const std::string &needle)
    {
        int count = 0;
        for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
            count++;
        return count;
    }

    // Released after the test body has returned, by which time the endpoints held in its locals
    // are closed.
    std::unique_ptr<Host> host_;
};

TEST_P(Conformance, ClientIdentifiersAreUniqueAndStartAtTwo)
{
    Endpoint first = open();
    Endpoint second = open();
    Endpoint trace = open(TSV_MINOR_DEBUG);
    ASSERT_TRUE(first && second && trace);
    // The exact values hold only in a new registry, where the first two opens get 2 and 3. On the
    // others that know client ids, only the difference between the two is required.
    if (host_->fresh()) {
        EXPECT_EQ(tsv_client_id(first.get()), 2);
        EXPECT_EQ(tsv_client_id(second.get()), 3);
    }
    if (host_->knowsClientIds()) {
        EXPECT_NE(tsv_client_id(first.get()), tsv_client_id(second.get()));
    }
    // The null argument is deliberate: CONNECT has to succeed without one.
    EXPECT_EQ(tsv_ioctl(first.get(), TOPICSVC_CONNECT, nullptr), 0);
}

TEST_P(Conformance, RegisterFindsOrCreatesAndLookupNeverCreates)
{
    Endpoint a = open();
    Endpoint b = open();
    long idA = registerToken(a.get(), "A");
    long idB = registerToken(a.get(), "B");
    ASSERT_GT(idA, 0);
    if (host_->fresh()) {
        EXPECT_EQ(idA, 2);
        EXPECT_EQ(idB, 3);
    }
    // A second client registering the same name gets the existing identifier, which is what lets
    // separate clients agree on a token by name alone.
    EXPECT_EQ(registerToken(b.get(), "A"), idA);
    EXPECT_EQ(registerToken(a.get(), "Test"), registerToken(a.get(), "Test"));
    EXPECT_EQ(lookup(a.get(), "Test"), registerToken(a.get(), "Test"));
    // Names are compared with case, and a failed lookup must not leave a token behind; otherwise
    // the lookup would return an identifier here.
    EXPECT_EQ(lookup(a.get(), "test"), -ENOENT);
    EXPECT_EQ(lookup(a.get(), "NeverRegistered"), -ENOENT);
    // "ab" and "ba" share a bucket and are still told apart.
    long ab = registerToken(a.get(), "ab");
    // The name hash is an XOR of the characters, so their order does not matter: 0x61 ^ 0x62 is 3
    // for both spellings. Only the full name comparison separates the two.
    long ba = registerToken(a.get(), "ba");
    EXPECT_NE(ab, ba);
    EXPECT_EQ(lookup(b.get(), "ab"), ab);
    EXPECT_EQ(lookup(b.get(), "ba"), ba);
}

// Follows one token through its references: two from registering, one given back, then three
// wanted references from another client. It must vanish only when the last holder goes.
TEST_P(Conformance, TokenLivesWhileReferencedAndComesBackWithANewIdentifier)
{
    Endpoint a = open();
    Endpoint b = open();
    long id = registerToken(a.get(), "Shared");
    ASSERT_EQ(registerToken(a.get(), "Shared"), id);
    EXPECT_EQ(intCommand(a.get(), TOPICSVC_TOKEN_UNREGISTER, static_cast<int32_t>(id)), 0);
    EXPECT_EQ(lookup(b.get(), "Shared"), id); // one of two references left
    ASSERT_EQ(want(b.get(), static_cast<int>(id)), 1);
    ASSERT_EQ(want(b.get(), static_cast<int>(id)), 2);
    ASSERT_EQ(want(b.get(), static_cast<int>(id)), 3);
    // Closing drops the one registration reference a still held, without an explicit unregister.
    // From here on only b keeps the token alive.
    a.reset();
    EXPECT_EQ(lookup(b.get(), "Shared"), id); // b's wanted entry holds it
    // One close has to release all three of b's wanted references. If it released only one, the
    // lookup below would still find the token.
    b.reset();
    Endpoint c = open();
    EXPECT_EQ(lookup(c.get(), "Shared"), -ENOENT);
    long again = registerToken(c.get(), "Shared");
    // Identifiers are not handed out again, so a client still holding the old number cannot end up
    // addressing the new token.
    EXPECT_GT(again, id);
    EXPECT_EQ(intCommand(c.get(), TOPICSVC_TOKEN_UNREGISTER, 999999), -ENOENT);
}

// Pairs the add and remove commands of one list, so both lists are put through the same steps.
struct ListCase {
    const char *name;
    unsigned long add;
    unsigned long remove;
};

TEST_P(Conformance, WantedAndProvidedListsCountReferences)
{
    const ListCase cases[] = {
        {"wanted", TOPICSVC_TOKEN_ADD_WANTED, TOPICSVC_TOKEN_REM_WANTED},
        {"provided", TOPICSVC_TOKEN_ADD_PROVIDED, TOPICSVC_TOKEN_REM_PROVIDED},
    };
    Endpoint a = open();
    long id = registerToken(a.get(), "Listed");
    // Adding returns the new count but removing returns 0, not the count left. Two adds therefore
    // allow two removes, and the third finds no entry and gives -ENOENT.
    for (const ListCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(intCommand(a.get(), c.add, 9999), -ENOENT);
        EXPECT_EQ(intCommand(a.get(), c.remove, static_cast<int32_t>(id)), -ENOENT); // never added
        EXPECT_EQ(intCommand(a.get(), c.add, static_cast<int32_t>(id)), 1);
        EXPECT_EQ(intCommand(a.get(), c.add, static_cast<int32_t>(id)), 2);
        EXPECT_EQ(intCommand(a.get(), c.remove, static_cast<int32_t>(id)), 0);
        EXPECT_EQ(intCommand(a.get(), c.remove, static_cast<int32_t>(id)), 0);
        EXPECT_EQ(intCommand(a.get(), c.remove, static_cast<int32_t>(id)), -ENOENT);
    }
}

// A client with several wanted references gets one copy of a record, and keeps getting records
// until the last reference is gone. The final -EAGAIN covers both: neither a duplicate of the
// first record nor the second record may be queued.
TEST_P(Conformance, WantedReferencesControlDelivery)
{
    Endpoint writer = open();
    Endpoint reader = open();
    int id = static_cast<int>(registerToken(writer.get(), "Delivery"));
    ASSERT_EQ(want(reader.get(), id), 1);
    ASSERT_EQ(want(reader.get(), id), 2);
    ASSERT_EQ(intCommand(reader.get(), TOPICSVC_TOKEN_REM_WANTED, id), 0);
    ASSERT_EQ(send(writer.get(), id, 16), 16);
    EXPECT_EQ(take(reader.get()), 16);
    ASSERT_EQ(intCommand(reader.get(), TOPICSVC_TOKEN_REM_WANTED, id), 0);
    ASSERT_EQ(send(writer.get(), id, 16), 16);
    EXPECT_EQ(take(reader.get()), -EAGAIN);
}

TEST_P(Conformance, WriteFansOutToEveryWantingClientIncludingTheWriter)
{
    Endpoint writer = open();
    Endpoint b = open();
    Endpoint c = open();
    // Opened but never asks for the token, so it must end the test with nothing queued.
    Endpoint bystander = open();
    int id = static_cast<int>(registerToken(writer.get(), "FanOut"));
    int nobody = static_cast<int>(registerToken(writer.get(), "Nobody"));
    ASSERT_EQ(want(writer.get(), id), 1);
    ASSERT_EQ(want(b.get(), id), 1);
    ASSERT_EQ(want(c.get(), id), 1);
    for (unsigned sequence = 0; sequence < 5; sequence++)
        ASSERT_EQ(send(writer.get(), id, 40, sequence), 40);
    EXPECT_EQ(send(writer.get(), nobody, 40), 40); // accepted, reaches nobody
    // Each client must hold its own full set of five in the order sent, so taking them from one
    // endpoint must not use them up for the next.
    for (tsv_endpoint *endpoint : {writer.get(), b.get(), c.get()}) {
        for (unsigned sequence = 0; sequence < 5; sequence++) {
            std::vector<unsigned char> record;
            ASSERT_EQ(take(endpoint, &record), 40);
            EXPECT_EQ(record, makeRecord(id, 40, sequence));
        }
        EXPECT_EQ(take(endpoint), -EAGAIN);
    }
    EXPECT_EQ(take(bystander.get()), -EAGAIN);
}

// One write of the given number of bytes, with the record's length field set apart from it, so the
// two can disagree.
struct WriteCase {
    const char *name;
    size_t bytes;
    int32_t lengthField;
    long result;
    bool delivered;
};

// The length field has to equal the byte count of the write exactly. A write too short for the
// header returns 0 and not an error, and a record of just the header is valid.
TEST_P(Conformance, WriteChecksTheLengthField)
{
    const WriteCase cases[] = {
        {"shorter than a header", 7, 7, 0, false},
        {"empty record", 8, 8, 8, true},
        {"length says 20, 24 bytes", 24, 20, -EINVAL, false},
        {"length says 30, 24 bytes", 24, 30, -EINVAL, false},
        {"negative length", 24, -24, -EINVAL, false},
        {"two records in one write", 32, 16, -EINVAL, false},
    };
    Endpoint endpoint = open();
    int id = static_cast<int>(registerToken(endpoint.get(), "Lengths"));
    ASSERT_EQ(want(endpoint.get(), id), 1);
    for (const WriteCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The buffer has at least 8 bytes so the token field can be filled even in the 7-byte
        // case. The write below is still given the case's own count.
        auto record = makeRecord(id, std::max<size_t>(c.bytes, 8));
        std::memcpy(record.data(), &c.lengthField, 4);
        EXPECT_EQ(tsv_write(endpoint.get(), record.data(), c.bytes), c.result);
        // Taking after each case also empties the queue, so a record accepted in one case cannot
        // be mistaken for the result of the next.
        EXPECT_EQ(take(endpoint.get()), c.delivered ? static_cast<long>(c.bytes) : -EAGAIN);
    }
}

// The reads go through one queue of 300 and 20 bytes. A read of 0 bytes and one of 299 must both
// leave the first record in place, and a 1000-byte read must return 300, not both records joined
// to 320.
TEST_P(Conformance, ReadReturnsOneWholeRecordAndKeepsOneThatDoesNotFit)
{
    Endpoint endpoint = open();
    int id = static_cast<int>(registerToken(endpoint.get(), "Reads"));
    ASSERT_EQ(want(endpoint.get(), id), 1);
    ASSERT_EQ(send(endpoint.get(), id, 300, 1), 300);
    ASSERT_EQ(send(endpoint.get(), id, 20, 2), 20);
    std::vector<unsigned char> buffer(1000);
    tsv_set_nonblocking(endpoint.get(), 1);
    EXPECT_EQ(tsv_read(endpoint.get(), buffer.data(), 0), 0);
    EXPECT_EQ(tsv_read(endpoint.get(), buffer.data(), 299), -E2BIG);
    EXPECT_EQ(tsv_read(endpoint.get(), buffer.data(), 1000), 300);
    // The expected record is a temporary that lives until the end of the full expression, so its
    // iterator stays valid during the comparison.
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 300, makeRecord(id, 300, 1).begin()));
    EXPECT_EQ(tsv_read(endpoint.get(), buffer.data(), 1000), 20);
    EXPECT_EQ(tsv_read(endpoint.get(), buffer.data(), 1000), -EAGAIN);
}

// Two records are queued so that taking the first shows readiness tied to what remains. An
// implementation that cleared it on each read would fail at the middle check.
TEST_P(Conformance, PollIsReadableExactlyWhileARecordWaits)
{
    Endpoint endpoint = open();
    int id = static_cast<int>(registerToken(endpoint.get(), "Poll"));
    ASSERT_EQ(want(endpoint.get(), id), 1);
    EXPECT_FALSE(readable(endpoint.get()));
    ASSERT_EQ(send(endpoint.get(), id, 12), 12);
    ASSERT_EQ(send(endpoint.get(), id, 12), 12);
    EXPECT_TRUE(readable(endpoint.get()));
    EXPECT_EQ(take(endpoint.get()), 12);
    EXPECT_TRUE(readable(endpoint.get()));
    EXPECT_EQ(take(endpoint.get()), 12);
    EXPECT_FALSE(readable(endpoint.get()));
}

// Two threads read from one endpoint and two records are sent. The order of sleeping and sending
// is left open, since a read must succeed whether the record is there already or arrives later. A
// lost wake-up shows as a join that does not return.
TEST_P(Conformance, BlockingReadsWakeAndExactlyOneReaderGetsEachRecord)
{
    Endpoint writer = open();
    Endpoint reader = open();
    int id = static_cast<int>(registerToken(writer.get(), "Blocking"));
    ASSERT_EQ(want(reader.get(), id), 1);
    std::atomic<int> received{0};
    // The endpoint is in its default blocking mode, so each read waits for a record. Only a read
    // of exactly 24 bytes counts; an error leaves the total short.
    auto readOne = [&] {
        std::vector<unsigned char> buffer(100);
        if (tsv_read(reader.get(), buffer.data(), buffer.size()) == 24)
            received++;
    };
    std::thread first(readOne);
    std::thread second(readOne);
    ASSERT_EQ(send(writer.get(), id, 24), 24);
    ASSERT_EQ(send(writer.get(), id, 24), 24);
    first.join();
    second.join();
    EXPECT_EQ(received.load(), 2);
    // Done after both joins because take switches the shared endpoint to non-blocking, which would
    // change the mode under the waiting readers. An empty queue shows that neither record was
    // delivered twice.
    EXPECT_EQ(take(reader.get()), -EAGAIN);
}

// Eight records of 1000 bytes leave 192 of the 8192 free. The ninth is dropped for want of room,
// yet the 100-byte record after it still fits, so a drop must not block later, smaller records.
TEST_P(Conformance, FullQueueDropsARecordWithOneTraceLineAndSmallerOnesStillFit)
{
    Endpoint trace = open(TSV_MINOR_DEBUG);
    Endpoint writer = open();
    Endpoint stalled = open();
    int id = static_cast<int>(registerToken(writer.get(), "Full"));
    ASSERT_EQ(want(stalled.get(), id), 1);
    drainTrace(trace.get());
    for (unsigned i = 0; i < 8; i++)
        ASSERT_EQ(send(writer.get(), id, 1000, i), 1000);
    EXPECT_EQ(send(writer.get(), id, 1000, 8), 1000); // the writer is never told
    EXPECT_EQ(send(writer.get(), id, 100, 9), 100);
    std::string text = drainTrace(trace.get());
    // The full line can be built only where the client id is known. Otherwise the text starts
    // after the id, so the same count works on the device.
    std::string line = host_->knowsClientIds()
                           ? "topicsvc client_write client id " +
                                 std::to_string(tsv_client_id(stalled.get())) +
                                 " kfifo_in NO SPACE FOR MESSAGE got 192, needed 1000\n"
                           : std::string(" kfifo_in NO SPACE FOR MESSAGE got 192, needed 1000\n");
    EXPECT_EQ(countOf(text, line), 1) << text;
    EXPECT_EQ(countOf(text, "NO SPACE"), 1);
    for (unsigned i = 0; i < 8; i++) {
        std::vector<unsigned char> record;
        ASSERT_EQ(take(stalled.get(), &record), 1000);
        EXPECT_EQ(record, makeRecord(id, 1000, i));
    }
    std::vector<unsigned char> record;
    EXPECT_EQ(take(stalled.get(), &record), 100);
    EXPECT_EQ(record, makeRecord(id, 100, 9));
    stalled.reset();
    // The mark is written when the reader closes and is the peak, not the present level: 8 x 1000
    // + 100 = 8100, although the queue has been emptied by then.
    EXPECT_NE(drainTrace(trace.get()).find("fifo high water mark 8100 out of 8192\n"), std::string::npos);
}

// One requested capacity and the result the command must give.
struct ResizeCase {
    const char *name;
    int32_t size;
    long result;
};

// The cases run in order on one queue that holds 6 x 200 = 1200 bytes. That is why 512 is refused
// as busy while 4096 is accepted. The last case must stay last, because the drop check at the end
// relies on its capacity.
TEST_P(Conformance, QueueResizeKeepsRecordsAndRefusesBadSizes)
{
    const ResizeCase cases[] = {
        {"present capacity", 8192, 0},
        {"zero", 0, -EINVAL},
        {"negative", -4096, -EINVAL},
        {"over the cap", TOPICSVC_QUEUE_SIZE_MAX + 1, -EINVAL},
        {"below the bytes held", 512, -EBUSY},
        {"larger", 20000, 0},
        {"the cap", TOPICSVC_QUEUE_SIZE_MAX, 0},
        {"back to a small size", 4096, 0},
    };
    Endpoint endpoint = open();
    int id = static_cast<int>(registerToken(endpoint.get(), "Resize"));
    ASSERT_EQ(want(endpoint.get(), id), 1);
    for (unsigned i = 0; i < 6; i++)
        ASSERT_EQ(send(endpoint.get(), id, 200, i), 200);
    for (const ResizeCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(intCommand(endpoint.get(), TOPICSVC_SET_BUFFER_SIZE, c.size), c.result);
    }
    // The records have been through four accepted and four refused resizes by now, and must come
    // out unchanged and in order.
    for (unsigned i = 0; i < 6; i++) {
        std::vector<unsigned char> record;
        ASSERT_EQ(take(endpoint.get(), &record), 200);
        EXPECT_EQ(record, makeRecord(id, 200, i));
    }
    // The 4096-byte queue (rounded capacity) now drops the 21st 200-byte record.
    for (unsigned i = 0; i < 21; i++)
        ASSERT_EQ(send(endpoint.get(), id, 200, i), 200);
    // 20 records take 4000 bytes, which leaves 96 free, too few for another 200. The writer got
    // 200 back for the dropped one as well, so only counting what arrives reveals it.
    int kept = 0;
    while (take(endpoint.get()) == 200)
        kept++;
    EXPECT_EQ(kept, 20);
}

// Ties one command and its argument to both its result and the line it must leave in the trace.
struct CommandCase {
    const char *name;
    unsigned long command;
    int32_t value;
    long result;
    const char *traceLine;
};

TEST_P(Conformance, ControlCommandsReturnTheirResultsAndTraceLines)
{
    const CommandCase cases[] = {
        {"connect", TOPICSVC_CONNECT, 0, 0, "topicsvc ioctl CONNECT arg 0\n"},
        {"wake plain", TOPICSVC_SET_WAKE_USE_SYNC, 0, 0, "topicsvc ioctl SET_WAKE_USE_SYNC set to 0\n"},
        {"wake sync", TOPICSVC_SET_WAKE_USE_SYNC, 1, 0, "topicsvc ioctl SET_WAKE_USE_SYNC set to 1\n"},
        {"direct writes", TOPICSVC_USE_DIRECT_WRITES, 1, 0, "topicsvc ioctl USE_DIRECT_WRITES set to 1\n"},
        {"buffer size", TOPICSVC_SET_BUFFER_SIZE, 16384, 0, "topicsvc ioctl SET_BUFFER_SIZE size 16384\n"},
        {"unknown command 2", 0x40043202u, 0, -EINVAL, "topicsvc ioctl unknown req 1074016770 arg 0\n"},
        {"unknown number", 0x1234u, 0, -EINVAL, "topicsvc ioctl unknown req 4660 arg 0\n"},
        {"add wanted of no token", TOPICSVC_TOKEN_ADD_WANTED, 9999, -ENOENT,
         "topicsvc ioctl add wanted token FAILED TO FIND TOKEN ID 9999\n"},
        {"remove provided of no token", TOPICSVC_TOKEN_REM_PROVIDED, 9999, -ENOENT,
         "topicsvc ioctl remove provided token FAILED TO FIND TOKEN ID 9999\n"},
    };
    Endpoint trace = open(TSV_MINOR_DEBUG);
    Endpoint endpoint = open();
    for (const CommandCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied before each case, so a line found afterwards was written by this command and not
        // by an earlier one.
        drainTrace(trace.get());
        // The command takes a pointer it may write through, and the table is const, so it gets a
        // copy.
        int32_t value = c.value;
        EXPECT_EQ(tsv_ioctl(endpoint.get(), c.command, &value), c.result);
        std::string text = drainTrace(trace.get());
        EXPECT_NE(text.find(c.traceLine), std::string::npos) << text;
    }
}

// An application name is cut to 63 characters, while a token name may use the whole block. Both
// are sent without a terminator, so a host that looked for one would run past the 64 bytes.
TEST_P(Conformance, NamesAreCutAndTracedAsTheDeviceDoes)
{
    Endpoint trace = open(TSV_MINOR_DEBUG);
    Endpoint endpoint = open();
    drainTrace(trace.get());
    char block[64];
    std::memset(block, 'n', sizeof(block)); // no terminator
    ASSERT_EQ(tsv_ioctl(endpoint.get(), TOPICSVC_SET_APP_NAME, block), 0);
    // With a known id the search text includes it between spaces. On the device only the space
    // before "name is" is checked.
    std::string id =
        host_->knowsClientIds() ? " " + std::to_string(tsv_client_id(endpoint.get())) + " " : " ";
    std::string text = drainTrace(trace.get());
    EXPECT_NE(text.find("topicsvc ioctl SET_APP_NAME arg 0\n"), std::string::npos) << text;
    EXPECT_NE(text.find(id + "name is \"" + std::string(63, 'n') + "\"\n"), std::string::npos) << text;

    // A token name uses all 64 bytes.
    std::memset(block, 't', sizeof(block));
    long token = tsv_ioctl(endpoint.get(), TOPICSVC_TOKEN_REGISTER, block);
    ASSERT_GT(token, 0);
    text = drainTrace(trace.get());
    EXPECT_NE(text.find("topicsvc ioctl register token \"" + std::string(64, 't') + "\" token id " +
                        std::to_string(token) + "\n"),
              std::string::npos)
        << text;
    if (host_->fresh()) {
        // 't' XORed 64 times is 0; identifier 2 hashes to 2.
        EXPECT_NE(
            text.find("topicsvc token_add \"" + std::string(64, 't') + "\" as token id 2 (hashes 2 and 0)\n"),
            std::string::npos);
    }
    // This was the only reference to the token, so unregistering must delete it as well, which the
    // token_del line shows.
    ASSERT_EQ(intCommand(endpoint.get(), TOPICSVC_TOKEN_UNREGISTER, static_cast<int32_t>(token)), 0);
    text = drainTrace(trace.get());
    EXPECT_NE(
        text.find("topicsvc token_del \"" + std::string(64, 't') + "\" token id " + std::to_string(token)),
        std::string::npos)
        << text;
}

TEST_P(Conformance, TokenListWritesAtMostRoomEntries)
{
    Endpoint endpoint = open();
    std::vector<long> ids;
    for (const char *name : {"L1", "L2", "L3", "L4", "L5"})
        ids.push_back(registerToken(endpoint.get(), name));
    long count = tsv_ioctl(endpoint.get(), IOCTL_PS_TOKEN_LIST_COUNT, nullptr);
    // Five is only a lower limit on the device, where other clients may have tokens of their own.
    ASSERT_GE(count, 5);
    if (host_->fresh()) {
        EXPECT_EQ(count, 5);
    }

    // The caller's array follows the room field directly. It has space for eight entries, more
    // than the room offered, so writing too many would land in memory the test can inspect.
    struct Request {
        int32_t room;
        IOCTL_PS_TOKEN_LIST_entry entries[8];
    } request;
    // The fill pattern makes untouched bytes recognisable. It also gives meaning to the zero
    // checks on the name's last byte and the reserved field, since these pass only if the host
    // wrote them.
    std::memset(&request, 0xAB, sizeof(request));
    request.room = 2;
    // The result is the number of entries written, here 2 although five or more exist, so a caller
    // has to get the total from the count command.
    ASSERT_EQ(tsv_ioctl(endpoint.get(), IOCTL_PS_TOKEN_LIST, &request), 2);
    // Only a new registry is sure to list this test's tokens first, in the order they were
    // registered.
    if (host_->fresh()) {
        EXPECT_EQ(request.entries[0].tokenID, ids[0]);
        EXPECT_STREQ(request.entries[0].tokenName, "L1");
        EXPECT_EQ(request.entries[1].tokenID, ids[1]);
        EXPECT_STREQ(request.entries[1].tokenName, "L2");
        EXPECT_EQ(request.entries[1].tokenName[64], 0);
        EXPECT_EQ(request.entries[1].reserved[2], 0);
    }
    const unsigned char *after = reinterpret_cast<const unsigned char *>(&request.entries[2]);
    for (size_t i = 0; i < sizeof(IOCTL_PS_TOKEN_LIST_entry) * 6; i++)
        ASSERT_EQ(after[i], 0xAB) << "byte " << i << " after the second entry";

    // Zero and negative room both give 0 entries and no error; a negative value must not be taken
    // for a huge unsigned one.
    request.room = 0;
    EXPECT_EQ(tsv_ioctl(endpoint.get(), IOCTL_PS_TOKEN_LIST, &request), 0);
    request.room = -3;
    EXPECT_EQ(tsv_ioctl(endpoint.get(), IOCTL_PS_TOKEN_LIST, &request), 0);
}

// Trace text goes to one debug endpoint: the one opened while no other was open. Later ones stay
// silent, even after that reader has closed, as long as some debug endpoint remains open.
TEST_P(Conformance, TraceReaderGetsTextOnlyWhileItIsTheFirstReader)
{
    {
        // Opened and closed again while nobody reads the trace, so its open and close lines must
        // not turn up later.
        Endpoint early = open();
    }
    Endpoint trace = open(TSV_MINOR_DEBUG);
    char buffer[64];
    tsv_set_nonblocking(trace.get(), 1);
    std::string before = drainTrace(trace.get());
    EXPECT_EQ(before.find("device 0 closed"), std::string::npos) << "text from before the reader opened";
    EXPECT_EQ(tsv_read(trace.get(), buffer, sizeof(buffer)), -EAGAIN);
    EXPECT_FALSE(readable(trace.get()));

    Endpoint client = open();
    EXPECT_TRUE(readable(trace.get()));
    // A short read cuts the line; the next read continues it.
    tsv_set_nonblocking(trace.get(), 1);
    // The trace is a byte stream, unlike the record queue: a short buffer gets the part that fits
    // instead of -E2BIG. Ten bytes end after "topicsvc d", so the next read must begin with
    // "evice".
    ASSERT_EQ(tsv_read(trace.get(), buffer, 10), 10);
    EXPECT_EQ(std::string(buffer, 10), "topicsvc d");
    std::string rest = drainTrace(trace.get());
    EXPECT_EQ(rest.substr(0, 16), "evice 0 opened.\n");
    EXPECT_FALSE(readable(trace.get()));

    Endpoint second = open(TSV_MINOR_DEBUG);
    tsv_set_nonblocking(second.get(), 1);
    // Its only use is to produce an open line while two debug endpoints exist, so it can be seen
    // which of them receives it.
    Endpoint another = open();
    EXPECT_EQ(tsv_read(second.get(), buffer, sizeof(buffer)), -EAGAIN);
    EXPECT_NE(drainTrace(trace.get()).find("topicsvc device 0 opened.\n"), std::string::npos);
    // Minor 1 accepts no records.
    auto record = makeRecord(2, 16);
    EXPECT_EQ(tsv_write(second.get(), record.data(), record.size()), 0);

    // Closing the active reader promotes neither the waiting one nor a newcomer, since the second
    // endpoint is still open when the third arrives.
    trace.reset();
    Endpoint third = open(TSV_MINOR_DEBUG);
    Endpoint yetAnother = open();
    tsv_set_nonblocking(third.get(), 1);
    EXPECT_EQ(tsv_read(third.get(), buffer, sizeof(buffer)), -EAGAIN); // second is still open
}

// 600 lines of 42 bytes make 25200 bytes, more than the trace keeps for a reader that does not
// read. The oldest text must give way, and the last line has to survive whole.
TEST_P(Conformance, TraceOverrunKeepsOnlyTheNewestText)
{
    Endpoint trace = open(TSV_MINOR_DEBUG);
    Endpoint endpoint = open();
    drainTrace(trace.get());
    for (int i = 0; i < 600; i++)
        intCommand(endpoint.get(), TOPICSVC_SET_WAKE_USE_SYNC, 1); // 42 bytes of trace each
    std::string text = drainTrace(trace.get());
    EXPECT_LT(text.size(), 16384u);
    EXPECT_GT(text.size(), 0u);
    EXPECT_EQ(text.substr(text.size() - 42), "topicsvc ioctl SET_WAKE_USE_SYNC set to 1\n");
}

TEST_P(Conformance, SharedAreaIsCreatedMappedAndFreed)
{
    Endpoint endpoint = open();
    // Starts at -1 so that a 0 afterwards proves the command wrote the answer.
    int32_t area = -1;
    ASSERT_EQ(tsv_ioctl(endpoint.get(), TOPICSVC_GET_MMAP_AREA, &area), 0);
    EXPECT_EQ(area, 0);
    EXPECT_EQ(tsv_mmap(endpoint.get(), 4096), nullptr);
    EXPECT_EQ(errno, ENXIO);

    EXPECT_EQ(intCommand(endpoint.get(), TOPICSVC_INIT_MMAP, 0), -EINVAL);
    EXPECT_EQ(intCommand(endpoint.get(), TOPICSVC_INIT_MMAP, -1), -EINVAL);
    EXPECT_EQ(intCommand(endpoint.get(), TOPICSVC_INIT_MMAP, TOPICSVC_AREA_SIZE_MAX + 1), -EINVAL);
    // With 4096-byte pages, 5000 bytes become two pages, 8192 bytes. That is why a mapping of 8192
    // works below and one of 8193 is refused.
    ASSERT_EQ(intCommand(endpoint.get(), TOPICSVC_INIT_MMAP, 5000), 0);
    // An endpoint has one area at a time; it must be freed before another can be made.
    EXPECT_EQ(intCommand(endpoint.get(), TOPICSVC_INIT_MMAP, 5000), -EBUSY);
    ASSERT_EQ(tsv_ioctl(endpoint.get(), TOPICSVC_GET_MMAP_AREA, &area), 0);
    EXPECT_NE(area, 0);

    struct MapCase {
        const char *name;
        size_t length;
        int prot;
        int flags;
        long offset;
        int error;
    };
    // Each request breaks one rule. The offset case would still end inside the 8192 bytes, so it
    // is the offset itself that is refused, not the range.
    const MapCase refused[] = {
        {"longer than the area", 8193, PROT_READ | PROT_WRITE, MAP_SHARED, 0, ENXIO},
        {"writable and private", 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE, 0, EINVAL},
        {"non-zero offset", 4096, PROT_READ | PROT_WRITE, MAP_SHARED, 4096, ENXIO},
    };
    for (const MapCase &c : refused) {
        SCOPED_TRACE(c.name);
        // Cleared so that an error left by the previous case cannot satisfy the check.
        errno = 0;
        EXPECT_EQ(tsv_mmap_region(endpoint.get(), c.length, c.prot, c.flags, c.offset), nullptr);
        EXPECT_EQ(errno, c.error);
    }

    auto *first = static_cast<unsigned char *>(tsv_mmap(endpoint.get(), 8192));
    ASSERT_NE(first, nullptr) << std::strerror(errno);
    auto *second = static_cast<unsigned char *>(tsv_mmap(endpoint.get(), 8192));
    ASSERT_NE(second, nullptr);
    // The first and last bytes are used so that both pages are shown to be shared, not just the
    // first.
    first[0] = 0x5A;
    first[8191] = 0xA5;
    EXPECT_EQ(second[0], 0x5A); // one block behind both mappings
    EXPECT_EQ(second[8191], 0xA5);

    // Freeing while mapped leaves the mapped pages valid.
    EXPECT_EQ(tsv_ioctl(endpoint.get(), TOPICSVC_FREE_MMAP, nullptr), 0);
    // Freeing again with no area in place is not an error.
    EXPECT_EQ(tsv_ioctl(endpoint.get(), TOPICSVC_FREE_MMAP, nullptr), 0);
    first[100] = 7;
    EXPECT_EQ(second[100], 7);
    EXPECT_EQ(tsv_mmap(endpoint.get(), 4096), nullptr);
    EXPECT_EQ(errno, ENXIO);
    ASSERT_EQ(tsv_ioctl(endpoint.get(), TOPICSVC_GET_MMAP_AREA, &area), 0);
    EXPECT_EQ(area, 0);
    EXPECT_EQ(tsv_munmap(endpoint.get(), first, 8192), 0);
    EXPECT_EQ(tsv_munmap(endpoint.get(), second, 8192), 0);

    // A new area after the free; closing with it in place frees it.
    EXPECT_EQ(intCommand(endpoint.get(), TOPICSVC_INIT_MMAP, 1), 0);
}

TEST_P(Conformance, BadCallerAddressesFailWithEfault)
{
    Endpoint endpoint = open();
    // An address in the lowest page, which is normally not mapped. The call has to report it as
    // -EFAULT; a crash with a signal would end the whole test run.
    void *bad = reinterpret_cast<void *>(16);
    int id = static_cast<int>(registerToken(endpoint.get(), "Faults"));
    ASSERT_EQ(want(endpoint.get(), id), 1);
    EXPECT_EQ(tsv_write(endpoint.get(), bad, 16), -EFAULT);
    EXPECT_EQ(tsv_ioctl(endpoint.get(), TOPICSVC_TOKEN_REGISTER, bad), -EFAULT);
    EXPECT_EQ(tsv_ioctl(endpoint.get(), TOPICSVC_SET_APP_NAME, bad), -EFAULT);
    EXPECT_EQ(tsv_ioctl(endpoint.get(), TOPICSVC_TOKEN_LOOKUP, bad), -EFAULT);
    ASSERT_EQ(send(endpoint.get(), id, 16, 3), 16);
    // Keeps the read from waiting forever should the record not be there.
    tsv_set_nonblocking(endpoint.get(), 1);
    EXPECT_EQ(tsv_read(endpoint.get(), bad, 100), -EFAULT);
    if (host_->keepsRecordOnFault()) {
        std::vector<unsigned char> record;
        // Getting record 3 first also shows that the failed write above left nothing in the queue.
        EXPECT_EQ(take(endpoint.get(), &record), 16);
        EXPECT_EQ(record, makeRecord(id, 16, 3));
    }
}

// A child inherits the parent's endpoint but must act as a client of its own, where the host can
// report ids. The parent checks the delivery and learns the rest from the exit status.
TEST_P(Conformance, ForkedChildSendsOnItsOwnChannel)
{
    if (!host_->sharedAcrossFork())
        GTEST_SKIP() << "the host lives inside this process";
    Endpoint endpoint = open();
    int id = static_cast<int>(registerToken(endpoint.get(), "FromChild"));
    ASSERT_EQ(want(endpoint.get(), id), 1);
    int parentClient = tsv_client_id(endpoint.get());
    bool knowsIds = host_->knowsClientIds();
    pid_t child = fork();
    if (child == 0) {
        auto record = makeRecord(id, 24, 77);
        long written = tsv_write(endpoint.get(), record.data(), record.size());
        bool ownClient = !knowsIds || tsv_client_id(endpoint.get()) != parentClient;
        // A test failure recorded in the child would stay in the child's memory, so both checks
        // are packed into the exit status. _exit skips destructors and exit handlers, which belong
        // to the parent's run.
        _exit(written == 24 && ownClient ? 0 : 1);
    }
    int status = 0;
    // Waiting first guarantees the child's write is finished, so the non-blocking take below
    // cannot come too early.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::vector<unsigned char> record;
    EXPECT_EQ(take(endpoint.get(), &record), 24);
    EXPECT_EQ(record, makeRecord(id, 24, 77));
}

// A reader that takes part of its queue and then stalls: the records it took make room
// at once, so it loses records at exactly the point the device would.
TEST_P(Conformance, ReaderThatTakesHalfItsQueueThenStallsLosesAtTheSamePoint)
{
    Endpoint trace = open(TSV_MINOR_DEBUG);
    Endpoint writer = open();
    Endpoint reader = open();
    int id = static_cast<int>(registerToken(writer.get(), "Half"));
    ASSERT_EQ(want(reader.get(), id), 1);
    drainTrace(trace.get());
    for (unsigned i = 0; i < 8; i++)
        ASSERT_EQ(send(writer.get(), id, 1000, i), 1000);
    // Taking four records must free 4000 bytes straight away, making 4192 free. A host that
    // returned the room later would drop records sooner than expected.
    for (unsigned i = 0; i < 4; i++) {
        std::vector<unsigned char> record;
        ASSERT_EQ(take(reader.get(), &record), 1000);
        EXPECT_EQ(record, makeRecord(id, 1000, i));
    }
    // 4000 bytes held: four more fit, the fifth finds 192 bytes free.
    for (unsigned i = 8; i < 13; i++)
        ASSERT_EQ(send(writer.get(), id, 1000, i), 1000);
    std::string text = drainTrace(trace.get());
    EXPECT_EQ(countOf(text, "NO SPACE"), 1) << text;
    EXPECT_EQ(countOf(text, " kfifo_in NO SPACE FOR MESSAGE got 192, needed 1000\n"), 1) << text;
    // Numbers 4 to 11 survive, the four left from before and the four that fit. Number 12 is the
    // one that was dropped.
    for (unsigned i = 4; i < 12; i++) {
        std::vector<unsigned char> record;
        ASSERT_EQ(take(reader.get(), &record), 1000);
        EXPECT_EQ(record, makeRecord(id, 1000, i));
    }
    EXPECT_EQ(take(reader.get()), -EAGAIN);
    EXPECT_FALSE(readable(reader.get()));
}

// A record refused for a short buffer, or for a bad buffer, stays first in the queue,
// still counts against its capacity, and keeps the endpoint readable.
TEST_P(Conformance, RefusedRecordStaysQueuedCountedAndReadable)
{
    Endpoint trace = open(TSV_MINOR_DEBUG);
    Endpoint writer = open();
    Endpoint reader = open();
    int id = static_cast<int>(registerToken(writer.get(), "Refused"));
    ASSERT_EQ(want(reader.get(), id), 1);
    ASSERT_EQ(send(writer.get(), id, 4000, 1), 4000);
    ASSERT_EQ(send(writer.get(), id, 4000, 2), 4000);
    drainTrace(trace.get());
    std::vector<unsigned char> small(100);
    tsv_set_nonblocking(reader.get(), 1);
    // The record needs 4000 bytes and only 100 are offered. The refusal must also name both
    // numbers in the trace.
    EXPECT_EQ(tsv_read(reader.get(), small.data(), small.size()), -E2BIG);
    EXPECT_NE(drainTrace(trace.get()).find("topicsvc read msg_len 4000, sz 100\n"), std::string::npos);
    // The 8192 bytes claimed would be enough for the record, so the address alone makes this read
    // fail.
    EXPECT_EQ(tsv_read(reader.get(), reinterpret_cast<void *>(16), 8192), -EFAULT);
    tsv_set_nonblocking(reader.get(), 0);
    EXPECT_TRUE(readable(reader.get()));
    // Both records are still held: 8000 of 8192 bytes.
    EXPECT_EQ(send(writer.get(), id, 200, 3), 200);
    // If either refused record had been released, at least 4192 bytes would be free and the 200
    // would fit without a line in the trace.
    EXPECT_EQ(countOf(drainTrace(trace.get()), " kfifo_in NO SPACE FOR MESSAGE got 192, needed 200\n"), 1);
    std::vector<unsigned char> record;
    ASSERT_EQ(take(reader.get(), &record), 4000);
    EXPECT_EQ(record, makeRecord(id, 4000, 1));
    EXPECT_TRUE(readable(reader.get()));
    ASSERT_EQ(take(reader.get(), &record), 4000);
    EXPECT_EQ(record, makeRecord(id, 4000, 2));
    EXPECT_EQ(take(reader.get()), -EAGAIN);
    EXPECT_FALSE(readable(reader.get()));
}

// Records queued together and taken one at a time: a refusal or a fault on one in the
// middle holds that one first without losing or reordering those behind it, and only
// the records handed over make room in the queue.
TEST_P(Conformance, RefusalInTheMiddleOfQueuedRecordsKeepsTheRestInOrder)
{
    Endpoint trace = open(TSV_MINOR_DEBUG);
    Endpoint writer = open();
    Endpoint reader = open();
    int id = static_cast<int>(registerToken(writer.get(), "Middle"));
    // Set before anything is queued, so that the byte counts below can reach the capacity exactly.
    ASSERT_EQ(intCommand(reader.get(), TOPICSVC_SET_BUFFER_SIZE, 1024), 0);
    ASSERT_EQ(want(reader.get(), id), 1);
    const size_t sizes[] = {20, 300, 20, 40};
    // Posted, so a host that forwards records can pass them on together.
    tsv_set_posted_writes(writer.get(), 1);
    for (unsigned i = 0; i < 4; i++)
        ASSERT_EQ(send(writer.get(), id, sizes[i], i), long(sizes[i]));
    // Posted writes may still be under way when send returns. The flush makes sure all four have
    // been handed on before the reader, which does not wait, looks for them.
    ASSERT_EQ(tsv_flush(writer.get()), 0);
    tsv_set_posted_writes(writer.get(), 0);
    std::vector<unsigned char> buffer(1000);
    tsv_set_nonblocking(reader.get(), 1);
    ASSERT_EQ(tsv_read(reader.get(), buffer.data(), buffer.size()), 20);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 20, makeRecord(id, 20, 0).begin()));
    drainTrace(trace.get());
    // One byte too few for the 300-byte record that is now first. It must be refused, not skipped
    // in favour of the 20-byte one behind it.
    EXPECT_EQ(tsv_read(reader.get(), buffer.data(), 299), -E2BIG);
    EXPECT_NE(drainTrace(trace.get()).find("topicsvc read msg_len 300, sz 299\n"), std::string::npos);
    if (host_->keepsRecordOnFault()) {
        EXPECT_EQ(tsv_read(reader.get(), reinterpret_cast<void *>(16), buffer.size()), -EFAULT);
    }
    tsv_set_nonblocking(reader.get(), 0);
    EXPECT_TRUE(readable(reader.get()));
    // 360 of 1024 bytes held: a record of 664 fits exactly, a second finds no room.
    ASSERT_EQ(send(writer.get(), id, 664, 4), 664);
    ASSERT_EQ(send(writer.get(), id, 8, 5), 8);
    EXPECT_EQ(countOf(drainTrace(trace.get()), " kfifo_in NO SPACE FOR MESSAGE got 0, needed 8\n"), 1);
    // The sequence doubles as an index into the sizes, with number 4 being the 664-byte record.
    // Number 5, the one without room, must not appear.
    for (unsigned i = 1; i < 5; i++) {
        const size_t size = i < 4 ? sizes[i] : 664;
        std::vector<unsigned char> record;
        ASSERT_EQ(take(reader.get(), &record), long(size)) << "record " << i;
        EXPECT_EQ(record, makeRecord(id, size, i)) << "record " << i;
    }
    EXPECT_EQ(take(reader.get()), -EAGAIN);
    EXPECT_FALSE(readable(reader.get()));
}

// More records than a read channel can carry at once: every one arrives in order and
// the endpoint stays readable until the last is taken.
TEST_P(Conformance, LargeBacklogArrivesInOrderAndStaysReadable)
{
    constexpr unsigned kCount = 12000;
    Endpoint writer = open();
    Endpoint reader = open();
    int id = static_cast<int>(registerToken(writer.get(), "Backlog"));
    // The default 8192 bytes would hold only 128 records of 64 bytes. The backlog needs 12000 x 64
    // = 768000, so the queue is enlarged before the first send.
    ASSERT_EQ(intCommand(reader.get(), TOPICSVC_SET_BUFFER_SIZE, TOPICSVC_QUEUE_SIZE_MAX), 0);
    ASSERT_EQ(want(reader.get(), id), 1);
    tsv_set_posted_writes(writer.get(), 1);
    for (unsigned i = 0; i < kCount; i++)
        ASSERT_EQ(send(writer.get(), id, 64, i), 64);
    tsv_set_posted_writes(writer.get(), 0); // waits until the daemon has them all
    std::vector<unsigned char> buffer(64);
    tsv_set_nonblocking(reader.get(), 1);
    for (unsigned i = 0; i < kCount; i++) {
        // Checked before each read, because a host that passes records on in batches could appear
        // empty between two of them.
        ASSERT_TRUE(readable(reader.get())) << "record " << i;
        ASSERT_EQ(tsv_read(reader.get(), buffer.data(), buffer.size()), 64) << "record " << i;
        unsigned sequence;
        // makeRecord puts the sequence at offset 8. A dropped or reordered record shows as the
        // first number that differs from the loop counter.
        std::memcpy(&sequence, buffer.data() + 8, sizeof(sequence));
        ASSERT_EQ(sequence, i);
    }
    EXPECT_EQ(tsv_read(reader.get(), buffer.data(), buffer.size()), -EAGAIN);
    EXPECT_FALSE(readable(reader.get()));
}

// A reader whose buffer faults slowly (here: a page served by userfaultfd only once the
// test says so) holds up nobody: a write to that same reader completes meanwhile, and
// both records then arrive in order.
TEST_P(Conformance, ReaderStuckInItsCopyNeverHoldsUpAWriter)
{
    // Called through syscall because the C library has no wrapper for it. O_NONBLOCK is required
    // for the poll below: without it a userfaultfd descriptor polls as an error.
    int fault_fd = static_cast<int>(syscall(SYS_userfaultfd, O_CLOEXEC | O_NONBLOCK));
    if (fault_fd < 0)
        GTEST_SKIP() << "userfaultfd unavailable: " << std::strerror(errno);
    // Closes the descriptor on each way out, including skips and failed assertions that return
    // early.
    struct FdCloser {
        int fd;
        ~FdCloser() { close(fd); }
    } closer{fault_fd};
    uffdio_api api = {};
    api.api = UFFD_API;
    // The API handshake has to succeed before the descriptor accepts other requests such as
    // UFFDIO_REGISTER.
    ASSERT_EQ(ioctl(fault_fd, UFFDIO_API, &api), 0) << std::strerror(errno);
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // The page must stay untouched until the read copies into it. Any earlier access would bring
    // it in, and the copy would then not fault.
    void *area = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(area, MAP_FAILED);
    struct Unmapper {
        void *area;
        size_t length;
        ~Unmapper() { munmap(area, length); }
    } unmapper{area, page};
    uffdio_register registration = {};
    registration.range.start = reinterpret_cast<unsigned long>(area);
    registration.range.len = page;
    // Reports accesses to pages that are not present yet and suspends the accessing thread until
    // the page is supplied.
    registration.mode = UFFDIO_REGISTER_MODE_MISSING;
    ASSERT_EQ(ioctl(fault_fd, UFFDIO_REGISTER, &registration), 0) << std::strerror(errno);

    Endpoint writer = open();
    Endpoint reader = open();
    int id = static_cast<int>(registerToken(writer.get(), "SlowCopy"));
    ASSERT_EQ(want(reader.get(), id), 1);
    ASSERT_EQ(send(writer.get(), id, 100, 1), 100);

    std::atomic<long> readResult{0};
    std::thread slowReader([&] { readResult = tsv_read(reader.get(), area, page); });
    // Supplies a zeroed page and wakes the suspended copy, which then writes the record over it.
    // EEXIST means the page is present already and counts as success.
    auto resolveFault = [&] {
        std::vector<unsigned char> zeros(page, 0);
        uffdio_copy copy = {};
        copy.dst = reinterpret_cast<unsigned long>(area);
        copy.src = reinterpret_cast<unsigned long>(zeros.data());
        copy.len = page;
        return ioctl(fault_fd, UFFDIO_COPY, &copy) == 0 || errno == EEXIST;
    };
    // The reader is inside its copy once its fault is reported.
    pollfd item = {fault_fd, POLLIN, 0};
    // Waits up to 20 seconds for the reader to reach the page, then reads the event to confirm it
    // is a page fault.
    bool faulted = poll(&item, 1, 20000) == 1;
    uffd_msg message = {};
    if (faulted)
        faulted = read(fault_fd, &message, sizeof(message)) == sizeof(message) &&
                  message.event == UFFD_EVENT_PAGEFAULT;
    if (!faulted) {
        // This host copies without the page fault reaching userfaultfd.
        resolveFault();
        // The thread must be joined before the skip returns, since destroying a joinable
        // std::thread terminates the process. The page is supplied first, so the read cannot stay
        // stuck on it.
        slowReader.join();
        GTEST_SKIP() << "the read did not fault on the registered page (" << readResult.load() << ")";
    }

    std::atomic<long> writeResult{0};
    // A thread join has no time limit, so completion is signalled through a future that can be
    // waited on with one.
    std::promise<void> written;
    std::future<void> writeDone = written.get_future();
    std::thread otherWriter([&] {
        // Goes to the same reader that is suspended in its copy. If the host held the reader's
        // queue locked during the copy, this call would not return.
        writeResult = send(writer.get(), id, 200, 2);
        written.set_value();
    });
    // The deadline only bounds the failure case (a writer waiting for the copy).
    bool writerFinishedFirst = writeDone.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    // Done whether or not the writer finished, because both threads can end only once the page is
    // there. The verdict is checked after the joins.
    ASSERT_TRUE(resolveFault()) << std::strerror(errno);
    otherWriter.join();
    slowReader.join();
    EXPECT_TRUE(writerFinishedFirst) << "the write waited for the reader's copy";
    EXPECT_EQ(writeResult.load(), 200);
    ASSERT_EQ(readResult.load(), 100);
    std::vector<unsigned char> first(static_cast<unsigned char *>(area),
                                     static_cast<unsigned char *>(area) + 100);
    EXPECT_EQ(first, makeRecord(id, 100, 1));
    std::vector<unsigned char> second;
    // The second record was queued while the first was being copied, and must come after it,
    // undamaged.
    EXPECT_EQ(take(reader.get(), &second), 200);
    EXPECT_EQ(second, makeRecord(id, 200, 2));
}

// The host name becomes the last part of the test name, so one host can be picked with a filter
// ending in "/daemon". Such names may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Topicsvc, Conformance, ::testing::ValuesIn(hostNames()),
                         [](const ::testing::TestParamInfo<std::string> &info) { return info.param; });

} // namespace
