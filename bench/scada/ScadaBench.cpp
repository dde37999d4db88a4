// Measures, on a real bus daemon in a temporary unit root:
//   1. mnemonic sets per second through the mnemonic table to the bus (lookup, register-map
//      hook, publish) against bare bus writes of the same payload;
//   2. the main-loop turn interval (median and maximum) of an idle unit.
//   3, 4. storage upkeep and moves (StorageBench.cpp).
// Usage: scada_bench [seconds per measurement, default 2] [MB of the moved day, default 1024]
#include "StorageBench.h"
#include "System.h"

#include "MnemonicManager.h"
#include "PubSubInterface.h"
#include "SystemActions.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <vector>

namespace
{

QString binDir()
{
    const QByteArray dir = qgetenv("UNIT_BIN_DIR");
    if (!dir.isEmpty())
        return QString::fromLocal8Bit(dir);
    return QCoreApplication::applicationDirPath();
}

// Operations per second of body, run repeatedly for the given time.
template <typename Body> double ratePerSecond(double seconds, Body body)
{
    QElapsedTimer timer;
    timer.start();
    qint64 count = 0;
    while (timer.nsecsElapsed() < qint64(seconds * 1e9)) {
        for (int i = 0; i < 1000; ++i)
            body(int(count + i));
        count += 1000;
    }
    return double(count) / (double(timer.nsecsElapsed()) / 1e9);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const double seconds = argc > 1 ? std::max(0.2, atof(argv[1])) : 2.0;

    QTemporaryDir root;
    const QString socket = root.path() + QStringLiteral("/run/topicsvc.sock");
    QDir().mkpath(root.path() + QStringLiteral("/run"));
    QDir().mkpath(root.path() + QStringLiteral("/root/data"));
    QDir().mkpath(root.path() + QStringLiteral("/sys/fsl_otp"));
    QFile fuse(root.path() + QStringLiteral("/sys/fsl_otp/HW_OCOTP_CUST1"));
    if (fuse.open(QIODevice::WriteOnly))
        fuse.write("0x00000064\n");
    fuse.close();
    qputenv("SCADA_ROOT", root.path().toLocal8Bit());
    qputenv("TOPICSVC_SOCKET", socket.toLocal8Bit());

    SystemActions::LaunchOptions options;
    options.discardOutput = true;
    const SystemActions::Launched daemon =
        SystemActions::launch(binDir() + QStringLiteral("/topicsvcd"), {}, options);
    if (!daemon.started()) {
        std::fprintf(stderr, "scada_bench: cannot start topicsvcd from %s\n", qPrintable(binDir()));
        return 1;
    }
    QElapsedTimer waiting;
    waiting.start();
    while (!QFileInfo::exists(socket) && waiting.elapsed() < 10000)
        QThread::msleep(10);

    System *system = new System(); // the whole start-up, joined to the bus
    if (g_quit || !system->pubSubInterface()->isInitialized()) {
        std::fprintf(stderr, "scada_bench: start-up failed\n");
        kill(daemon.pid, SIGTERM);
        SystemActions::waitForExit(daemon.pid, 5000);
        return 1;
    }

    // 1. Mnemonic sets against bare writes of the same 7-byte record.
    MnemonicManager *mnemonics = system->mnemonicManager();
    const double sets =
        ratePerSecond(seconds, [&](int i) { mnemonics->setMnemonicValue(QStringLiteral("G1P"), float(i)); });
    PubSubInterface *bus = system->pubSubInterface();
    const QByteArray record = System::mnemonicFloatRecord(QStringLiteral("G1P"), 1013.25f);
    const double writes = ratePerSecond(seconds, [&](int) {
        bus->sendToken("MnemonicChanged.float", record.constData(), int(record.size()));
    });
    std::printf("mnemonic sets through the table to the bus: %.0f /s\n", sets);
    std::printf("bare bus writes of the same payload:        %.0f /s\n", writes);
    std::printf("table overhead per set:                     %.2f us\n", (1e6 / sets) - (1e6 / writes));

    // 2. Turn intervals of an idle unit. Our own mnemonic records come back to scada (it
    // wants them), so the loop first drains them: until a turn waits for records again.
    QElapsedTimer settling;
    settling.start();
    while (settling.elapsed() < 5000) {
        QElapsedTimer turn;
        turn.start();
        system->runSlice();
        if (turn.elapsed() >= 40)
            break;
    }
    std::vector<qint64> intervals;
    QElapsedTimer timer;
    timer.start();
    qint64 previous = timer.nsecsElapsed();
    while (timer.nsecsElapsed() < qint64(seconds * 1e9)) {
        system->runSlice();
        QCoreApplication::processEvents();
        const qint64 now = timer.nsecsElapsed();
        intervals.push_back(now - previous);
        previous = now;
    }
    std::sort(intervals.begin(), intervals.end());
    if (!intervals.empty()) {
        std::printf("idle main-loop turns:                       %zu in %.1f s\n", intervals.size(), seconds);
        std::printf("turn interval median:                       %.1f ms\n",
                    intervals[intervals.size() / 2] / 1e6);
        std::printf("turn interval maximum:                      %.1f ms\n", intervals.back() / 1e6);
    }

    runStorageBenchmarks(*system, seconds, qint64(argc > 2 ? std::max(1, atoi(argv[2])) : 1024) << 20);

    system->pubSubInterface()->stop();
    kill(daemon.pid, SIGTERM);
    SystemActions::waitForExit(daemon.pid, 5000);
    return 0;
}
