// modbus_bench: one libmodbus client load (FC 3 of 10 and of 125 registers, FC 16 of a
// float pair to 46101; 1, 4 and 20 connections; bounded count and time) against
// netresponder (as the unit throttles it, and with the bench-only override that lifts
// the throttle) and against a libmodbus reference server on loopback, in the same run.
// Prints requests/s, p50 and p99 latency and the ratio to the reference.
//
// Usage: modbus_bench [--seconds S] [--requests N]
#include "UnitTestSupport.h"

#include "ProcessProtocol.h"

#include <modbus/modbus.h>

#include <QByteArray>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

// Both limits apply to each row: runLoad stops issuing requests when either the time or the
// request count runs out, whichever comes first.
double g_seconds = 2.0;
long g_requests = 20000;

// The zeroed sockaddr_in leaves sin_port at 0, so bind lets the kernel pick an unused port and
// getsockname reads back which one it was. The socket is closed before returning so that the
// caller can bind the number itself.
int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// The libmodbus reference: modbus_mapping_new and modbus_reply, every client on one
// select loop, until stopped.
class ReferenceServer
{
public:
    bool start()
    {
        m_port = freePort();
        m_ctx = modbus_new_tcp("127.0.0.1", m_port);
        // 6200 holding registers give addresses 0 to 6199, which covers the reads of 0 to 124 and
        // the write to 6100 and 6101. The other three tables stay empty because no load touches
        // them.
        m_mapping = modbus_mapping_new(0, 0, 6200, 0);
        if (!m_ctx || !m_mapping)
            return false;
        m_listen = modbus_tcp_listen(m_ctx, 32);
        if (m_listen < 0)
            return false;
        m_thread = std::thread([this] { serve(); });
        return true;
    }
    void stop()
    {
        // serve() tests the flag once per pass and its select waits 50 ms at most, so the join is
        // short even with idle clients. The join comes before the closing and freeing because the
        // thread uses the listener, the context and the mapping until it returns.
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_listen >= 0)
            ::close(m_listen);
        modbus_mapping_free(m_mapping);
        modbus_free(m_ctx);
    }
    int port() const { return m_port; }

private:
    void serve()
    {
        std::vector<int> clients;
        uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
        while (!m_stop) {
            // select overwrites the set with the descriptors that are ready, so it is rebuilt from
            // the listener and the client list on every pass.
            fd_set set;
            FD_ZERO(&set);
            FD_SET(m_listen, &set);
            int highest = m_listen;
            for (int fd : clients) {
                FD_SET(fd, &set);
                highest = std::max(highest, fd);
            }
            timeval timeout{0, 50000};
            if (select(highest + 1, &set, nullptr, nullptr, &timeout) <= 0)
                continue;
            // A client accepted here was not in the set given to select, so the loop below skips
            // it and its first request is picked up on the next pass.
            if (FD_ISSET(m_listen, &set)) {
                const int fd = ::accept(m_listen, nullptr, nullptr);
                if (fd >= 0)
                    clients.push_back(fd);
            }
            for (auto it = clients.begin(); it != clients.end();) {
                if (!FD_ISSET(*it, &set)) {
                    ++it;
                    continue;
                }
                // One context serves every client: it is pointed at the ready socket first, so
                // that both the receive and the reply use that connection.
                modbus_set_socket(m_ctx, *it);
                const int length = modbus_receive(m_ctx, query);
                if (length > 0) {
                    modbus_reply(m_ctx, query, length, m_mapping);
                    ++it;
                } else if (length == -1) {
                    ::close(*it);
                    // erase returns the iterator after the removed client, so this branch must not
                    // advance it again. A length of 0 is no error, and that client is kept.
                    it = clients.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (int fd : clients)
            ::close(fd);
    }

    modbus_t *m_ctx = nullptr;
    modbus_mapping_t *m_mapping = nullptr;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

enum class Load { Read10, Read125, WriteFloat };

const char *loadName(Load load)
{
    switch (load) {
    case Load::Read10:
        return "FC3 x10";
    case Load::Read125:
        return "FC3 x125";
    case Load::WriteFloat:
        return "FC16 46101";
    }
    return "?";
}

// requests counts only those that succeeded; failed ones are in failures and enter neither the
// rate nor the percentiles.
struct Result {
    long requests = 0;
    long failures = 0;
    double seconds = 0;
    double p50Us = 0, p99Us = 0;
    double rate() const { return seconds > 0 ? requests / seconds : 0; }
};

// Runs one row: a thread per connection, each with its own libmodbus context, sends one request at
// a time until a limit is reached. Each thread writes only to its own slot of latencies and
// failures, so no lock is needed, and the slots are merged after all threads are joined.
Result runLoad(int port, int unit, Load load, int connections)
{
    std::vector<std::vector<double>> latencies(static_cast<size_t>(connections));
    std::vector<long> failures(size_t(connections), 0);
    // The budget is shared by all connections, not given to each. fetch_sub returns the value
    // before the subtraction, so 20000 lets exactly 20000 attempts through, whether spread over 1
    // or 20 threads. A failed attempt uses up its share too.
    std::atomic<long> remaining{g_requests};
    // Taken before the threads exist, so connecting counts towards the row's seconds and its
    // deadline.
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + std::chrono::milliseconds(long(g_seconds * 1000));
    std::vector<std::thread> threads;
    for (int c = 0; c < connections; ++c) {
        // c is captured by value because the loop goes on changing it while the thread runs. The
        // rest may be captured by reference since the joins below come before those locals go
        // away.
        threads.emplace_back([&, c] {
            modbus_t *ctx = modbus_new_tcp("127.0.0.1", port);
            modbus_set_slave(ctx, unit);
            // The deadline is checked only between requests, so an unanswered one begun just
            // before it can stretch the row by about this timeout of 2 s.
            modbus_set_response_timeout(ctx, 2, 0);
            if (modbus_connect(ctx) != 0) {
                failures[size_t(c)]++;
                modbus_free(ctx);
                return;
            }
            uint16_t registers[125];
            // The float 1.0 (0x3F800000) as two registers, low word first.
            const uint16_t pair[2] = {0x0000, 0x3F80};
            while (Clock::now() < deadline && remaining.fetch_sub(1) > 0) {
                const Clock::time_point before = Clock::now();
                int rc = -1;
                switch (load) {
                case Load::Read10:
                    rc = modbus_read_registers(ctx, 0, 10, registers);
                    break;
                case Load::Read125:
                    rc = modbus_read_registers(ctx, 0, 125, registers);
                    break;
                case Load::WriteFloat:
                    // libmodbus takes zero-based addresses, so 6100 is the register numbered
                    // 46101.
                    rc = modbus_write_registers(ctx, 6100, 2, pair);
                    break;
                }
                if (rc < 0) {
                    failures[size_t(c)]++;
                    continue;
                }
                latencies[size_t(c)].push_back(
                    std::chrono::duration<double, std::micro>(Clock::now() - before).count());
            }
            modbus_close(ctx);
            modbus_free(ctx);
        });
    }
    for (std::thread &t : threads)
        t.join();
    Result result;
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<double> all;
    for (size_t c = 0; c < latencies.size(); ++c) {
        all.insert(all.end(), latencies[c].begin(), latencies[c].end());
        result.failures += failures[c];
    }
    result.requests = long(all.size());
    if (!all.empty()) {
        std::sort(all.begin(), all.end());
        // The samples are sorted, so percentiles are plain indexes: with 200 of them p50 is
        // all[100] and p99 is all[198]. With no samples both stay 0.
        result.p50Us = all[all.size() / 2];
        result.p99Us = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    }
    return result;
}

// netresponder as scada starts it, with the test bus standing in for scada.
class Responder
{
public:
    Responder(TestUnit &unit, TestBusClient &scada) : m_unit(unit), m_scada(scada) {}
    // Launches the process, learns its port from its debug output, fills its registers over the
    // bus and sends a first keepalive. The bus messages are addressed by a token made from the
    // pid, so the process has to be running first.
    bool start(bool throttle)
    {
        QStringList environment = m_unit.environment();
        environment << QStringLiteral("MODBUS_TCP_PORT=0");
        if (!throttle)
            environment << QStringLiteral("NETRESPONDER_BENCH_NO_THROTTLE=1");
        if (!m_process.start(unitBinDir() + QStringLiteral("/netresponder"), {}, environment, -1,
                             TestProcess::Capture::Nothing))
            return false;
        m_scada.want(ExtProcProtocol::fromChildToken(m_process.pid()));
        QByteArray line;
        if (!m_scada.waitForDebugLine(QStringLiteral("netresponder"), "listening on port", 20000, &line))
            return false;
        // 18 is the length of "listening on port ", so only the number is left to convert. Text
        // that is not a number gives 0, which makes start() return false at its end.
        m_port = line.mid(line.indexOf("listening on port ") + 18).trimmed().toInt();
        // Holding registers 40001-40125, Int16.
        for (int first = 0; first < 125; first += 10) {
            // Registers go out ten to a message: twelve full blocks, then one of five for first =
            // 120. count follows the inner loop, so the last message announces 5 records and not
            // 10.
            QByteArray block;
            int count = 0;
            for (int i = first; i < first + 10 && i < 125; ++i, ++count) {
                const qint32 record[4] = {1, 40001 + i, 1, i};
                block.append(reinterpret_cast<const char *>(record), sizeof(record));
            }
            Message message;
            message.construct(12, "cB", count, Message::Blob{block.constData(), int(block.size())});
            m_scada.send(ExtProcProtocol::toChildToken(m_process.pid()), message);
        }
        keepalive();
        return m_port > 0;
    }
    // Besides sending the keepalive, this polls the bus and empties the collected records, so that
    // they do not pile up from row to row.
    void keepalive()
    {
        m_scada.send(ExtProcProtocol::toChildToken(m_process.pid()), keepaliveMessage(qint32(getpid())));
        m_scada.poll(1000);
        m_scada.records().clear();
    }
    void stop()
    {
        m_scada.send(ExtProcProtocol::toChildToken(m_process.pid()),
                     makeMessage(ExtProcProtocol::CommandQuit));
        m_process.wait(10000);
    }
    int port() const { return m_port; }

private:
    TestUnit &m_unit;
    TestBusClient &m_scada;
    TestProcess m_process;
    int m_port = 0;
};

void printRow(const char *server, Load load, int connections, const Result &r, double reference)
{
    std::printf("%-24s %-11s %4d %9ld %7ld %11.0f %9.0f %9.0f", server, loadName(load), connections,
                r.requests, r.failures, r.rate(), r.p50Us, r.p99Us);
    // The reference's own rows pass 0 and get no ratio. The test also avoids a division by zero
    // when the reference completed no request.
    if (reference > 0)
        std::printf(" %7.2fx", r.rate() / reference);
    std::printf("\n");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    // Options are read as name and value pairs: a last name without a value is ignored, and so is
    // an unknown pair.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--seconds"))
            g_seconds = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--requests"))
            g_requests = std::atol(argv[i + 1]);
    }
    if (!std::getenv("UNIT_BIN_DIR"))
        setenv("UNIT_BIN_DIR", UNIT_BIN_DIR_DEFAULT, 0);
    TestUnit unit;
    if (!unit.start()) {
        std::fprintf(stderr, "modbus_bench: the bus daemon did not start\n");
        return 1;
    }
    unit.enterEnvironment();
    TestBusClient scada;
    // The watch on netresponder's debug output has to be in place before a Responder starts, since
    // start() waits for a line from it.
    if (!scada.join(QStringLiteral("scada")) || !scada.watchDebug(QStringLiteral("netresponder"))) {
        std::fprintf(stderr, "modbus_bench: cannot join the bus\n");
        return 1;
    }
    ReferenceServer reference;
    if (!reference.start()) {
        std::fprintf(stderr, "modbus_bench: the libmodbus reference server did not start\n");
        return 1;
    }
    // Both processes stay up for the whole run and share one bus client; their ports and pid
    // tokens keep them apart.
    Responder throttled(unit, scada), unthrottled(unit, scada);
    if (!throttled.start(true) || !unthrottled.start(false)) {
        std::fprintf(stderr, "modbus_bench: netresponder did not start\n");
        return 1;
    }
    std::printf("bounded by %.1f s or %ld requests per row; latencies in microseconds\n", g_seconds,
                g_requests);
    std::printf("%-24s %-11s %4s %9s %7s %11s %9s %9s %8s\n", "server", "load", "conn", "requests", "failed",
                "requests/s", "p50", "p99", "ratio");
    for (Load load : {Load::Read10, Load::Read125, Load::WriteFloat}) {
        for (int connections : {1, 4, 20}) {
            // The reference is measured first in each group because its rate is the divisor for
            // the two netresponder rows that follow.
            const Result ref = runLoad(reference.port(), 1, load, connections);
            printRow("libmodbus reference", load, connections, ref, 0);
            // runLoad blocks this thread, so nothing is sent on the bus during a row. Both
            // processes therefore get a keepalive between rows, including the one that is not
            // being measured.
            throttled.keepalive();
            unthrottled.keepalive();
            printRow("netresponder (override)", load, connections,
                     runLoad(unthrottled.port(), 1, load, connections), ref.rate());
            throttled.keepalive();
            unthrottled.keepalive();
            printRow("netresponder (throttled)", load, connections,
                     runLoad(throttled.port(), 1, load, connections), ref.rate());
            throttled.keepalive();
            unthrottled.keepalive();
        }
    }
    throttled.stop();
    unthrottled.stop();
    reference.stop();
    return 0;
}
