// modbus_desk_bench: the periodic test of the slave type editor (one test run with all nine
// capability snippets) on a 12 KB script, timed in process, against tcc -run compiling and
// running the same script with stub MODBUS functions; and the traffic log window taking 1,000
// MODBUS TCP entries at its 1,000-line cap, each in an event-loop turn of its own and shown at
// the window's own pace (one edit and one repaint per gathering interval), against the time a
// 115200-baud port takes to carry their bytes (target at least 1x) and the time an mbpoll -m tcp
// burst takes to make as many; beside it, the same entries forced into a repaint each and all
// shown at once.
//
//   build/bin/modbus_desk_bench [RUNS]
#include "SCADAConnection.h"
#include "SlaveTypeScriptTest.h"
#include "wgtSerialLog.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtWidgets/QApplication>

#include <algorithm>
#include <atomic>
#include <thread>

#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace
{

// A slave type script of about 12 KB: the nine capability functions and helpers that do
// the arithmetic of a real one (scaling, checksums, name building).
QString script()
{
    QString text = QStringLiteral(
        "int GLOBAL_ADDRESS = 247;\n"
        "int lastStatus = 0;\n"
        "int table[64];\n"
        "int fill(int seed) { int i; for (i = 0; i < 64; i++) table[i] = (seed * 31 + i * 7) % 251; return "
        "1; }\n"
        "int checksum(int n) { int i, s = 0; for (i = 0; i < n; i++) s = (s * 33 + table[i % 64]) % 65521; "
        "return s; }\n"
        "float scaled(int raw, float gain, float offset) { return raw * gain + offset; }\n"
        "int takeReadings() { int raw = 0; float v = 0.0;\n"
        "  if (!modbusRead(40001 + GAUGE_INDEX, &raw)) return 0;\n"
        "  if (!modbusReadFloat(40101 + 2 * GAUGE_INDEX, &v)) return 0;\n"
        "  PRESSURE = scaled(raw, 0.25, v); TEMPERATURE = scaled(checksum(16), 0.001, 20.0); return 1; }\n"
        "int setAddress(int a) { if (a < 0 || a > 247) return 0; return modbusWrite(40200, a); }\n"
        "int getAddress() { int a = 0; if (!modbusRead(40200, &a)) return 0; ADDRESS = a; return 1; }\n"
        "int setCalibration() { int i; for (i = 0; i < 8; i++) if (!modbusWriteFloat(40300 + 2 * i, i * "
        "0.5)) return 0; return 1; }\n"
        "int readCalibration() { int i; float c = 0.0; for (i = 0; i < 8; i++) if (!modbusReadFloat(40300 + "
        "2 * i, &c)) return 0; return 1; }\n"
        "int setLineVoltage(float v) { return modbusWriteInt32(40400, v * 1000); }\n"
        "int readLineData() { float v = 0.0; float c = 0.0;\n"
        "  if (!modbusReadFloat(40500, &v) || !modbusReadFloat(40502, &c)) return 0;\n"
        "  LINE_VOLTAGE = v; LINE_CURRENT = c; return 1; }\n"
        "int newGaugeName(int a, int i, char *out) { sprintf(out, \"MB%d-%d\", a, i); return 1; }\n"
        "int getSerialNumber(int a, char *out) { sprintf(out, \"SN%05d\", checksum(a)); return 1; }\n");
    // Helper functions up to the size of a large type's script.
    for (int k = 0; text.size() < 12 * 1024; ++k) {
        text += QStringLiteral(
                    "float helper%1(float x) { int i; float y = x; for (i = 0; i < 4; i++) y = y * 0.5 + %1; "
                    "return y + checksum(%2); }\n")
                    .arg(k)
                    .arg(k % 64 + 1);
    }
    text += QStringLiteral("int ready = fill(7);\n");
    return text;
}

// The same script for tcc: the host's variables, stubs and a main that calls what the
// capability snippets call.
QByteArray tccSource(const QString &body)
{
    QByteArray c = "#include <stdio.h>\n"
                   "typedef int bool;\n"
                   "int RESULT_OK = 0, RESULT_FAILED = 1, RESULT_TIMEOUT = 1000;\n"
                   "int INT_RESULT, ADDRESS, GAUGE_INDEX;\n"
                   "double FLOAT_RESULT, PRESSURE, TEMPERATURE, LINE_VOLTAGE, LINE_CURRENT;\n"
                   "int modbusRead(int reg, int *value) { return 1; }\n"
                   "int modbusWrite(int reg, int value) { return 1; }\n"
                   "int modbusReadInt32(int reg, int *value) { return 1; }\n"
                   "int modbusWriteInt32(int reg, int value) { return 1; }\n"
                   "int modbusReadFloat(int reg, float *value) { return 1; }\n"
                   "int modbusWriteFloat(int reg, float value) { return 1; }\n"
                   "int modbusReadFloatMultiple(int reg, int count, void *data) { return 1; }\n";
    QString text = body;
    text.replace(QStringLiteral("int ready = fill(7);\n"), QString());
    c += text.toLatin1();
    c +=
        "int main(void) { char name[32], serial[32]; int address;\n"
        "  fill(7); setAddress(0); getAddress(); setCalibration(); readCalibration(); setLineVoltage(30.0);\n"
        "  readLineData(); address = GLOBAL_ADDRESS; newGaugeName(1, 1, name); getSerialNumber(1, serial);\n"
        "  return 0; }\n";
    return c;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A MODBUS TCP server on a loopback port that answers every read of holding registers with
// zeros, counting the requests, while mbpoll polls it as fast as it allows (-l 11) for two
// seconds: log entries (a request and an answer each) a second, or 0 without mbpoll.
double mbpollBurstEntriesPerSecond()
{
    if (!QFile::exists(QStringLiteral("/usr/bin/mbpoll")))
        return 0;
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(listener, 4) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return 0;
    std::atomic<int> served{0};
    std::thread server([listener, &served] {
        for (;;) {
            const int peer = ::accept(listener, nullptr, nullptr);
            if (peer < 0)
                return;
            unsigned char in[260];
            for (;;) {
                const ssize_t got = ::recv(peer, in, sizeof in, 0);
                if (got < 12)
                    break;
                const int count = std::min((in[10] << 8 | in[11]), 125);
                unsigned char out[260] = {in[0], in[1], 0,
                                          0,     0,     static_cast<unsigned char>(3 + 2 * count),
                                          in[6], in[7], static_cast<unsigned char>(2 * count)};
                if (::send(peer, out, size_t(9 + 2 * count), MSG_NOSIGNAL) < 0)
                    break;
                ++served;
            }
            ::close(peer);
        }
    });
    QProcess mbpoll;
    mbpoll.start(QStringLiteral("/usr/bin/mbpoll"),
                 {QStringLiteral("-m"), QStringLiteral("tcp"), QStringLiteral("-p"),
                  QString::number(ntohs(address.sin_port)), QStringLiteral("-a"), QStringLiteral("1"),
                  QStringLiteral("-t"), QStringLiteral("4"), QStringLiteral("-r"), QStringLiteral("1"),
                  QStringLiteral("-c"), QStringLiteral("16"), QStringLiteral("-l"), QStringLiteral("11"),
                  QStringLiteral("127.0.0.1")});
    double rate = 0;
    if (mbpoll.waitForStarted(5000)) {
        QThread::msleep(300);
        const int before = served;
        QElapsedTimer timer;
        timer.start();
        QThread::msleep(2000);
        rate = (served - before) * 2 / (timer.nsecsElapsed() / 1e9);
        mbpoll.kill();
        mbpoll.waitForFinished(5000);
    }
    ::shutdown(listener, SHUT_RDWR);
    ::close(listener);
    server.join();
    return rate;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 9;
    const QString body = script();
    QList<bool> all(SlaveTypeScriptTest::CapabilityCount, true);

    // The periodic test, in process.
    std::vector<double> periodic;
    bool ok = true;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        const SlaveTypeScriptTest::Periodic p = SlaveTypeScriptTest::periodicTest(body, QString(), all);
        periodic.push_back(timer.nsecsElapsed() / 1e6);
        ok = ok && p.result.scriptOk && std::count(p.boxes.begin(), p.boxes.end(), 0) == p.boxes.size();
    }

    // tcc -run of the same script.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("script.c"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(tccSource(body)) < 0)
        return 1;
    file.close();
    std::vector<double> tcc;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        QProcess process;
        process.start(QStringLiteral("tcc"), {QStringLiteral("-run"), path});
        if (!process.waitForFinished(60000) || process.exitCode() != 0) {
            fprintf(stderr, "tcc failed: %s\n", process.readAllStandardError().constData());
            return 1;
        }
        tcc.push_back(timer.nsecsElapsed() / 1e6);
    }
    const double p = median(periodic), t = median(tcc);
    printf("script of %lld bytes, %d runs, all capabilities %s\n", (long long)body.size(), runs,
           ok ? "pass" : "FAIL");
    printf("periodic test in process   %8.2f ms  (%.1f%% of the 500 ms period)\n", p, p / 5.0);
    printf("tcc -run of the same       %8.2f ms\n", t);
    printf("ratio in process / tcc     %8.2f\n", p / t);

    // The traffic log window at its 1,000-line cap: 1,000 more entries, requests and answers
    // of a register read, shown (one edit and a repaint) every `batch` entries, the oldest lines
    // dropped.
    const QByteArray request = QByteArray::fromHex("000100000006010300000010");
    const QByteArray answer =
        QByteArray::fromHex("0001000000230103200000000000000000000000000000000000000000000000000000000000");
    SCADAConnection connection(dir.path());
    bool capped = true;
    // batch 0: each entry in its own event-loop turn, shown when the window's interval is up.
    const auto logMs = [&](int batch) {
        std::vector<double> times;
        for (int r = 0; r < runs; ++r) {
            wgtSerialLog log(&connection, -1);
            log.resize(760, 550);
            log.show();
            for (int i = 0; i < 500; ++i) {
                log.handleSerialLogData(-1, 1700000000u + quint32(i), 0, 16, request);
                log.handleSerialLogData(-1, 1700000000u + quint32(i), 1, 15, answer);
            }
            log.flushEntries();
            QCoreApplication::processEvents();
            QElapsedTimer timer;
            timer.start();
            for (int i = 0; i < 1000; ++i) {
                const bool isRequest = i % 2 == 0;
                log.handleSerialLogData(-1, 1700001000u + quint32(i / 2), isRequest ? 0 : 1,
                                        isRequest ? 16 : 15, isRequest ? request : answer);
                if (batch == 0) {
                    QCoreApplication::processEvents();
                    if (i == 999)
                        while (log.pendingCount() > 0)
                            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
                    if (i == 999)
                        QCoreApplication::processEvents(); // its last repaint
                } else if ((i + 1) % batch == 0 || i == 999) {
                    log.flushEntries();
                    QCoreApplication::processEvents();
                }
            }
            times.push_back(timer.nsecsElapsed() / 1e6);
            capped = capped && log.entryCount() == 1000 && log.pendingCount() == 0;
        }
        return median(times);
    };
    // 10 bits a byte on the line; 1,000 entries are 500 requests and 500 answers.
    const double lineMs = 500.0 * (request.size() + answer.size()) * 10.0 / 115200.0 * 1000.0;
    const double burst = mbpollBurstEntriesPerSecond();
    const double burstMs = burst > 0 ? 1000.0 / burst * 1000.0 : 0;
    // Entries that arrive within one gathering interval of the window at each rate.
    const auto perInterval = [](double msFor1000) {
        return std::max(1, int(wgtSerialLog::FlushIntervalMs * 1000.0 / msFor1000));
    };
    const int lineBatch = perInterval(lineMs);
    const double ownPace = logMs(0);
    const double atLine = logMs(lineBatch);
    const double alone = logMs(1);
    const double whole = logMs(1000);
    printf("log window, 1,000 entries at its 1,000-line cap:\n");
    printf("  their bytes at 115200 baud %8.2f ms\n", lineMs);
    printf("  one entry a turn           %8.2f ms  (shown every %d ms; ratio %.1fx to 115200 baud, target >= "
           "1x)\n",
           ownPace, wgtSerialLog::FlushIntervalMs, lineMs / ownPace);
    printf("  shown %4d at a time       %8.2f ms  (as many as 115200 baud brings in %d ms; ratio %.0fx)\n",
           lineBatch, atLine, wgtSerialLog::FlushIntervalMs, lineMs / atLine);
    if (burst <= 0) {
        printf("  mbpoll -m tcp burst        not measured (no mbpoll)\n");
    } else {
        const int burstBatch = perInterval(burstMs);
        const double atBurst = burstBatch == lineBatch ? atLine : logMs(burstBatch);
        printf("  shown %4d at a time       %8.2f ms  (as many as an mbpoll burst brings in %d ms)\n",
               burstBatch, atBurst, wgtSerialLog::FlushIntervalMs);
        printf("  mbpoll -m tcp burst        %8.2f ms  (%.0f entries a second; ratio %.0fx)\n", burstMs,
               burst, burstMs / atBurst);
    }
    printf(
        "  each forced to a repaint   %8.2f ms  (ratio %.1fx to 115200 baud; the window never does this)\n",
        alone, lineMs / alone);
    printf("  all shown at once          %8.2f ms  (ratio %.0fx to 115200 baud)\n", whole, lineMs / whole);
    if (!capped)
        return 1;
    return ok ? 0 : 1;
}
