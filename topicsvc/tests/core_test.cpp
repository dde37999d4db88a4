// Core behaviour that the device contract cannot reach from outside: identifier wrap,
// an inconsistent queue, and the user-space OS layer's timers.
#include "service.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

namespace
{

// Drives the service core through its C entry points, with a fresh device for each test. A second
// kind of handle, opened beside the device, collects trace text, so a test can check both what a
// call returns and what it traced. Tests that look for a trace line call trace() first to discard
// older text, then act, then read again. Client handles from open() are released first, then the
// trace handle, then the device. The last test works on the byte ring alone.
class TopicsvcCore : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dev_ = topicsvc_dev_create();
        ASSERT_NE(dev_, nullptr);
        ASSERT_EQ(topicsvc_open(dev_, 1, &trace_), 0);
    }
    void TearDown() override
    {
        for (topicsvc_handle *handle : handles_)
            topicsvc_release(handle);
        topicsvc_release(trace_);
        topicsvc_dev_destroy(dev_);
    }
    // Uses EXPECT because the ASSERT macros need a void function. The handle is kept for TearDown,
    // so a test must not release it itself.
    topicsvc_handle *open()
    {
        topicsvc_handle *handle = nullptr;
        EXPECT_EQ(topicsvc_open(dev_, 0, &handle), 0);
        handles_.push_back(handle);
        return handle;
    }
    long registerToken(topicsvc_handle *handle, const char *name)
    {
        char block[64] = {};
        std::strncpy(block, name, sizeof(block));
        return topicsvc_ioctl(handle, TOPICSVC_TOKEN_REGISTER, block);
    }
    std::string trace()
    {
        std::string text;
        char buffer[1024];
        long result;
        // The last argument makes the read non-blocking, so an empty queue ends the loop with a
        // result of zero or less.
        while ((result = topicsvc_read(trace_, buffer, sizeof(buffer), 1)) > 0)
            text.append(buffer, static_cast<size_t>(result));
        return text;
    }

    topicsvc_dev *dev_ = nullptr;
    topicsvc_handle *trace_ = nullptr;
    std::vector<topicsvc_handle *> handles_;
};

TEST_F(TopicsvcCore, TokenIdentifierWrapSkipsLiveIdentifiersAndErrorValues)
{
    topicsvc_handle *client = open();
    ASSERT_EQ(registerToken(client, "Live2"), 2);
    ASSERT_EQ(registerToken(client, "Live3"), 3);
    // The seed is the last identifier used, not the next: INT_MAX - 1 makes the next token
    // INT_MAX. The one after it must wrap, and landing on 4 means that 1 is passed over too.
    topicsvc_set_next_ids(dev_, INT_MAX - 1, 100);
    EXPECT_EQ(registerToken(client, "Last"), INT_MAX);
    EXPECT_EQ(registerToken(client, "Wrapped"), 4); // 2 and 3 are live
}

TEST_F(TopicsvcCore, ClientIdentifierWrapSkipsOpenClients)
{
    topicsvc_handle *first = open(); // the trace reader holds 2
    EXPECT_EQ(topicsvc_handle_client_id(first), 3);
    topicsvc_set_next_ids(dev_, 1, INT_MAX - 1);
    EXPECT_EQ(topicsvc_handle_client_id(open()), INT_MAX);
    // The wrap passes over 2 and 3, held by the trace reader and first, so the lowest identifier
    // left is 4.
    EXPECT_EQ(topicsvc_handle_client_id(open()), 4);
}

TEST_F(TopicsvcCore, InconsistentQueueIsResetWithATraceLineAndNeverReadPast)
{
    topicsvc_handle *client = open();
    // A head whose length is below a header's size, then one that claims more than held.
    const int32_t corrupt[][2] = {{4, 2}, {4000, 2}};
    for (const auto &head : corrupt) {
        trace();
        // Puts the header straight into the queue, since a bad one has to get there without going
        // through a write. The count is raised by hand to match the added message.
        tsv_mutex_lock(&client->client.mutex_write);
        tsv_fifo_in(&client->client.write_fifo, head, sizeof(head));
        tsv_atomic_inc_return(&client->client.write_message_count);
        tsv_mutex_unlock(&client->client.mutex_write);
        char buffer[8192];
        // Only 8 bytes are held, so neither 4 nor 4000 can be a whole record's length. The queue
        // is emptied and the read reports it as having nothing.
        EXPECT_EQ(topicsvc_read(client, buffer, sizeof(buffer), 1), -EAGAIN);
        EXPECT_EQ(tsv_fifo_len(&client->client.write_fifo), 0u);
        EXPECT_EQ(topicsvc_poll(client) & TSV_POLLIN, 0u);
        std::string text = trace();
        EXPECT_NE(text.find("topicsvc_read bad message in fifo!\n"), std::string::npos) << text;
    }
}

TEST_F(TopicsvcCore, OversizedWriteIsCheckedAndDroppedWithoutCopying)
{
    topicsvc_handle *client = open();
    long id = registerToken(client, "Big");
    int32_t token = static_cast<int32_t>(id);
    ASSERT_EQ(topicsvc_ioctl(client, TOPICSVC_TOKEN_ADD_WANTED, &token), 1);
    size_t size = TOPICSVC_QUEUE_SIZE_MAX + 8;
    std::vector<unsigned char> record(size);
    int32_t header[2] = {static_cast<int32_t>(size), token};
    std::memcpy(record.data(), header, sizeof(header));
    trace();
    // The writer gets the full size back although the record was dropped; only the trace shows the
    // loss.
    EXPECT_EQ(topicsvc_write(client, record.data(), size), static_cast<long>(size));
    EXPECT_NE(trace().find("NO SPACE FOR MESSAGE got 8192, needed " + std::to_string(size)),
              std::string::npos);
}

TEST_F(TopicsvcCore, ResizeRefusalIsTraced)
{
    topicsvc_handle *client = open();
    int32_t token = static_cast<int32_t>(registerToken(client, "R"));
    ASSERT_EQ(topicsvc_ioctl(client, TOPICSVC_TOKEN_ADD_WANTED, &token), 1);
    std::vector<unsigned char> record(3000);
    int32_t header[2] = {3000, token};
    std::memcpy(record.data(), header, sizeof(header));
    // The client wants the token it writes, so all 3000 bytes land in its own queue and block the
    // shrink to 2048.
    ASSERT_EQ(topicsvc_write(client, record.data(), record.size()), 3000);
    trace();
    int32_t size = 2048;
    EXPECT_EQ(topicsvc_ioctl(client, TOPICSVC_SET_BUFFER_SIZE, &size), -EBUSY);
    EXPECT_NE(trace().find("resize to 2048 refused: 3000 bytes queued"), std::string::npos);
}

} // namespace

namespace
{

// Spans of held bytes at an offset, across the ring's wrap, without copying.
TEST(TopicsvcFifo, SpansAtAnOffsetFollowTheWrapAndRefuseWhatIsNotHeld)
{
    tsv_fifo fifo{};
    ASSERT_EQ(tsv_fifo_alloc(&fifo, 16), 0);
    const char filler[12] = {};
    ASSERT_EQ(tsv_fifo_in(&fifo, filler, sizeof filler), 12u);
    tsv_fifo_skip(&fifo, 12); // the head now sits 4 bytes before the end of the ring
    const char text[] = "abcdefghij";
    // The first 4 bytes, "abcd", fill the ring's end and "efghij" continues at its start, so every
    // span below splits at offset 4.
    ASSERT_EQ(tsv_fifo_in(&fifo, text, 10), 10u);

    struct Case {
        uint32_t offset, count;
        const char *first, *second;
    };
    const Case cases[] = {
        {0, 4, "abcd", ""}, {0, 6, "abcd", "ef"}, {2, 5, "cd", "efg"}, {4, 6, "efghij", ""}, {10, 0, "", ""}};
    for (const Case &c : cases) {
        tsv_fifo_spans spans{};
        ASSERT_EQ(tsv_fifo_spans_at(&fifo, c.offset, c.count, &spans), 0) << c.offset;
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(spans.first), spans.first_length), c.first);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(spans.second), spans.second_length), c.second);
    }
    tsv_fifo_spans spans{};
    // With 10 bytes held, 8 + 3 runs one past the end. Offset 11 is refused even for a count of 0,
    // while offset 10 with 0 is allowed.
    EXPECT_EQ(tsv_fifo_spans_at(&fifo, 8, 3, &spans), -EINVAL);
    EXPECT_EQ(tsv_fifo_spans_at(&fifo, 11, 0, &spans), -EINVAL);
    tsv_fifo_free(&fifo);
}

} // namespace
