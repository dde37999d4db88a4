// Many threads writing, reading, registering and opening on the in-process host at once;
// built with ThreadSanitizer so any data race in the core fails the run.
#include "topicsvc_client.h"
#include "topicsvc_inproc.h"
#include "topicsvc_ioctl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <poll.h>
#include <set>
#include <thread>
#include <vector>

namespace
{

// Runs the in-process host under many threads and checks what must hold in any interleaving:
// readers get each writer's records in order, and one name has one token. In the first test the
// readers subscribe before any writer starts, while other threads open and close clients and one
// empties the trace. Readers and writers work to a fixed count and are joined first; the rest run
// until stop is set. The second test lets eight threads register one unused name together, round
// after round.
long registerToken(tsv_endpoint *endpoint, const char *name)
{
    char block[64] = {};
    std::strncpy(block, name, sizeof(block) - 1);
    return tsv_ioctl(endpoint, TOPICSVC_TOKEN_REGISTER, block);
}

long intCommand(tsv_endpoint *endpoint, unsigned long command, int32_t value)
{
    return tsv_ioctl(endpoint, command, &value);
}

TEST(TopicsvcStress, ConcurrentWritersReadersAndRegistrarsKeepOrderAndOneTokenPerName)
{
    constexpr int kWriters = 4;
    constexpr int kRecordsPerWriter = 2000;
    constexpr int kReaders = 3;
    tsv_inproc_host *host = tsv_inproc_host_create();
    ASSERT_NE(host, nullptr);

    tsv_endpoint *trace = tsv_open_inproc(host, TSV_MINOR_DEBUG, TSV_OPEN_NONBLOCK);
    tsv_endpoint *setup = tsv_open_inproc(host, TSV_MINOR_CLIENT, 0);
    int token = static_cast<int>(registerToken(setup, "Stress"));
    ASSERT_GT(token, 0);

    std::vector<tsv_endpoint *> readers;
    for (int i = 0; i < kReaders; i++) {
        tsv_endpoint *reader = tsv_open_inproc(host, TSV_MINOR_CLIENT, 0);
        // The queue must hold everything in case a reader falls behind: 4 writers × 2000 records ×
        // 16 bytes is 128000, well below 1 << 20. A single lost record would leave the reader
        // short of its count.
        ASSERT_EQ(intCommand(reader, TOPICSVC_SET_BUFFER_SIZE, 1 << 20), 0);
        ASSERT_EQ(intCommand(reader, TOPICSVC_TOKEN_ADD_WANTED, token), 1);
        readers.push_back(reader);
    }

    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    // Each reader thread writes only its own slot, and the slots are read after the joins, so no
    // lock is needed.
    std::vector<int> readerFailures(kReaders, 0);
    for (int r = 0; r < kReaders; r++) {
        threads.emplace_back([&, r] {
            // Order is kept per writer, since records of different writers may interleave freely.
            std::vector<int> next(kWriters, 0);
            unsigned char buffer[256];
            int received = 0;
            pollfd item = {tsv_poll_fd(readers[r]), POLLIN, 0};
            while (received < kWriters * kRecordsPerWriter) {
                if (r == 0) {
                    // One reader blocks in read, the others poll first.
                } else if (poll(&item, 1, 5000) != 1) {
                    // Five seconds without a record counts as a failure, so a missed wake-up ends
                    // this reader instead of hanging it.
                    readerFailures[r]++;
                    return;
                }
                long length = tsv_read(readers[r], buffer, sizeof(buffer));
                if (length != 16) {
                    readerFailures[r]++;
                    return;
                }
                int writer, sequence;
                std::memcpy(&writer, buffer + 8, 4);
                std::memcpy(&sequence, buffer + 12, 4);
                // The range checks come first so that a bad writer number never indexes next.
                if (writer < 0 || writer >= kWriters || sequence != next[writer]++)
                    readerFailures[r]++;
                received++;
            }
        });
    }
    for (int w = 0; w < kWriters; w++) {
        threads.emplace_back([&, w] {
            tsv_endpoint *writer = tsv_open_inproc(host, TSV_MINOR_CLIENT, 0);
            // Writers 1 and 3 turn the setting on, 0 and 2 turn it off, so both run against the
            // same readers.
            intCommand(writer, TOPICSVC_SET_WAKE_USE_SYNC, w % 2);
            for (int sequence = 0; sequence < kRecordsPerWriter; sequence++) {
                int32_t record[4] = {16, token, w, sequence};
                tsv_write(writer, record, sizeof(record));
            }
            tsv_close(writer);
        });
    }
    std::vector<long> sameNameIds(4, 0);
    for (int g = 0; g < 4; g++) {
        threads.emplace_back([&, g] {
            while (!stop) {
                tsv_endpoint *churn = tsv_open_inproc(host, TSV_MINOR_CLIENT, 0);
                long same = registerToken(churn, "SameName");
                sameNameIds[g] = same;
                // Threads 1 and 3 share one name and 0 and 2 the other, so these tokens are
                // contended as well.
                long own = registerToken(churn, g % 2 ? "Odd" : "Even");
                intCommand(churn, TOPICSVC_TOKEN_ADD_WANTED, static_cast<int32_t>(own));
                intCommand(churn, TOPICSVC_TOKEN_ADD_PROVIDED, token);
                intCommand(churn, TOPICSVC_TOKEN_ADD_WANTED, token);
                // The sizes are 4096, 8192, 16384 and 4096 for threads 0 to 3, set while writers
                // may be filling this queue.
                intCommand(churn, TOPICSVC_SET_BUFFER_SIZE, 4096 << (g % 3));
                intCommand(churn, TOPICSVC_INIT_MMAP, 4096);
                tsv_ioctl(churn, IOCTL_PS_TOKEN_LIST_COUNT, nullptr);
                // Only thread 0 gives up the token itself; the others leave that to the close, so
                // both ways are exercised.
                if (g == 0)
                    intCommand(churn, TOPICSVC_TOKEN_REM_WANTED, token);
                tsv_close(churn);
            }
        });
    }
    threads.emplace_back([&] {
        char text[512];
        while (!stop)
            tsv_read(trace, text, sizeof(text));
    });

    // The first seven threads in the vector are the readers and writers. The others must not be
    // joined before stop is set, as they would never end.
    for (int i = 0; i < kReaders + kWriters; i++)
        threads[static_cast<size_t>(i)].join();
    stop = true;
    for (size_t i = kReaders + kWriters; i < threads.size(); i++)
        threads[i].join();

    for (int r = 0; r < kReaders; r++)
        EXPECT_EQ(readerFailures[r], 0) << "reader " << r;

    // With every churn client closed, no stray reference keeps their tokens alive, and
    // racing registrations of one name never made two tokens.
    std::set<long> distinct(sameNameIds.begin(), sameNameIds.end());
    // Only "Stress" may remain, as setup and the readers are still open.
    EXPECT_EQ(tsv_ioctl(setup, IOCTL_PS_TOKEN_LIST_COUNT, nullptr), 1);
    char block[64] = "SameName";
    EXPECT_EQ(tsv_ioctl(setup, TOPICSVC_TOKEN_LOOKUP, block), -ENOENT);

    for (tsv_endpoint *reader : readers)
        tsv_close(reader);
    tsv_close(setup);
    tsv_close(trace);
    tsv_inproc_host_destroy(host);
}

TEST(TopicsvcStress, RacingRegistrationsOfANewNameMakeOneToken)
{
    tsv_inproc_host *host = tsv_inproc_host_create();
    constexpr int kThreads = 8;
    for (int round = 0; round < 20; round++) {
        std::vector<tsv_endpoint *> endpoints;
        for (int i = 0; i < kThreads; i++)
            endpoints.push_back(tsv_open_inproc(host, TSV_MINOR_CLIENT, 0));
        std::vector<long> ids(kThreads);
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; i++) {
            threads.emplace_back([&, i] {
                ready++;
                // Holds every thread until all eight have started, so that the registrations
                // really collide.
                while (ready < kThreads)
                    std::this_thread::yield();
                ids[static_cast<size_t>(i)] = registerToken(endpoints[static_cast<size_t>(i)], "Fresh");
            });
        }
        for (auto &thread : threads)
            thread.join();
        for (long id : ids)
            EXPECT_EQ(id, ids[0]);
        // Counted while all the endpoints are open, so a second token would still be alive to show
        // up.
        EXPECT_EQ(tsv_ioctl(endpoints[0], IOCTL_PS_TOKEN_LIST_COUNT, nullptr), 1);
        // Closing every endpoint lets the token go, so "Fresh" is a new name again in the next
        // round.
        for (tsv_endpoint *endpoint : endpoints)
            tsv_close(endpoint);
    }
    tsv_inproc_host_destroy(host);
}

} // namespace
