// wifi_ap_bench [count]: ping round trips from a client namespace to the access point
// (wifi-sim's tap -> the chip's bus -> linkwarden's responders and back) against ping over
// a plain veth pair between two namespaces. Run as root; prints both and their ratio.
#include "UnitTestSupport.h"

#include "SystemActions.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace
{

// main() changes this to /sbin/ip when the first path cannot be executed. That happens before the
// first command, as the helpers below read it on each call.
QString g_ip = QStringLiteral("/usr/sbin/ip");

// The first element is the program and the rest its arguments, so the list must not be empty. The
// result is -1 when the program cannot be started; otherwise it is what waiting up to ten minutes
// gives.
int run(const QStringList &arguments, QByteArray *output = nullptr)
{
    TestProcess p;
    if (!p.start(arguments.first(), arguments.mid(1)))
        return -1;
    const int status = p.wait(600000);
    if (output)
        *output = p.output();
    return status;
}

// Puts "ip netns exec NAME" before the command, so it runs with that namespace's interfaces and
// routes while sharing the file system.
int inNamespace(const QString &ns, const QStringList &command, QByteArray *output = nullptr)
{
    return run(QStringList{g_ip, QStringLiteral("netns"), QStringLiteral("exec"), ns} + command, output);
}

// "rtt min/avg/max/mdev = a/b/c/d ms": the average in microseconds, -1 when missing.
double averageMicroseconds(const QByteArray &pingOutput, QString *line)
{
    // The second group is the average. "= 0.041/0.052/0.090/0.007 ms" yields 0.052 ms, returned as
    // 52 microseconds.
    const QRegularExpression rtt(QStringLiteral("= ([0-9.]+)/([0-9.]+)/([0-9.]+)/([0-9.]+) ms"));
    const QRegularExpressionMatch m = rtt.match(QString::fromLocal8Bit(pingOutput));
    // Without a summary the caller's line stays untouched; main() passes in an empty one and
    // prints "no replies" for it.
    if (!m.hasMatch())
        return -1;
    *line = m.captured(0);
    return m.captured(2).toDouble() * 1000.0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString count = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("500");
    if (geteuid() != 0) {
        std::fprintf(stderr, "wifi_ap_bench needs root (network namespaces)\n");
        return 2;
    }
    if (!QFileInfo(g_ip).isExecutable())
        g_ip = QStringLiteral("/sbin/ip");
    // The process id in the names keeps two runs apart. It also has to stay short, because Linux
    // limits interface names to 15 characters and the suffix is used for the veth ends too.
    const QString suffix = QString::number(getpid());
    const QString air = QStringLiteral("bwair") + suffix, unitNs = QStringLiteral("bwunit") + suffix;
    const QString va = QStringLiteral("bva") + suffix, vb = QStringLiteral("bvb") + suffix;
    for (const QString &ns : {air, unitNs, va, vb})
        if (run({g_ip, QStringLiteral("netns"), QStringLiteral("add"), ns}) != 0) {
            std::fprintf(stderr, "cannot make network namespaces\n");
            return 1;
        }
    // Each return below this point calls this first, since named namespaces outlive the process
    // that made them. Deleting va and vb takes the veth pair with them.
    auto cleanUp = [&] {
        for (const QString &ns : {air, unitNs, va, vb})
            run({g_ip, QStringLiteral("netns"), QStringLiteral("del"), ns});
    };

    // Baseline: a veth pair.
    run({g_ip, QStringLiteral("link"), QStringLiteral("add"), QStringLiteral("bv0") + suffix,
         QStringLiteral("netns"), va, QStringLiteral("type"), QStringLiteral("veth"), QStringLiteral("peer"),
         QStringLiteral("bv1") + suffix, QStringLiteral("netns"), vb});
    inNamespace(va, {g_ip, QStringLiteral("addr"), QStringLiteral("add"), QStringLiteral("10.99.0.1/24"),
                     QStringLiteral("dev"), QStringLiteral("bv0") + suffix});
    inNamespace(vb, {g_ip, QStringLiteral("addr"), QStringLiteral("add"), QStringLiteral("10.99.0.2/24"),
                     QStringLiteral("dev"), QStringLiteral("bv1") + suffix});
    // Both ends have to be up before either one carries packets.
    inNamespace(va, {g_ip, QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("bv0") + suffix,
                     QStringLiteral("up")});
    inNamespace(vb, {g_ip, QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("bv1") + suffix,
                     QStringLiteral("up")});

    // The access point.
    TestUnit unit;
    if (!unit.start()) {
        std::fprintf(stderr, "bus daemon did not start\n");
        cleanUp();
        return 1;
    }
    const QString root = unit.root();
    QDir(root).mkpath(QStringLiteral("root/config"));
    QDir(root).mkpath(QStringLiteral("procfix"));
    // A made-up module list that names tun. linkwarden is pointed to this folder through
    // SCADA_PROC_ROOT further down, so the result does not depend on the modules of the host.
    writeFile(root + QStringLiteral("/procfix/modules"), "tun 61440 2 - Live 0x0\n");
    QString error;
    SystemActions::installStandIns(root, QString(), &error);
    const QString standIn = SystemActions::standInFolder(root) + QStringLiteral("/ifconfig");
    QFile::remove(standIn);
    QFile::link(QFileInfo(QStringLiteral("/usr/sbin/ifconfig")).exists()
                    ? QStringLiteral("/usr/sbin/ifconfig")
                    : QStringLiteral("/sbin/ifconfig"),
                standIn);
    TestProcess sim, linkwarden;
    // The simulator's output is captured because both waits below look for text in it;
    // linkwarden's own output is not kept.
    sim.start(g_ip,
              {QStringLiteral("netns"), QStringLiteral("exec"), air, QStringLiteral(WIFI_SIM_PATH),
               QStringLiteral("--device"), root + QStringLiteral("/root/scada_wifi"), QStringLiteral("--tap"),
               QStringLiteral("air0")},
              {}, -1, TestProcess::Capture::OutputOnly);
    // linkwarden is started only after the simulator has reported ready, so the simulated device
    // is there when it is looked for.
    if (!sim.waitForOutput("ready\n", 20000)) {
        std::fprintf(stderr, "wifi-sim did not start\n");
        cleanUp();
        return 1;
    }
    linkwarden.start(g_ip,
                     {QStringLiteral("netns"), QStringLiteral("exec"), unitNs,
                      unitBinDir() + QStringLiteral("/linkwarden"), QStringLiteral("ow"),
                      QStringLiteral("c6"), QStringLiteral("k")},
                     unit.environment() +
                         QStringList{QStringLiteral("SCADA_PROC_ROOT=") + root + QStringLiteral("/procfix")},
                     -1, TestProcess::Capture::Nothing);
    if (!sim.waitForOutput("access point ssid=", 30000)) {
        std::fprintf(stderr, "the access point did not come up\n");
        cleanUp();
        return 1;
    }
    inNamespace(air, {g_ip, QStringLiteral("addr"), QStringLiteral("add"), QStringLiteral("10.219.200.1/16"),
                      QStringLiteral("dev"), QStringLiteral("air0")});

    // -q leaves out the line for each reply and keeps the summary that averageMicroseconds parses.
    // At 2 ms between pings the default 500 take about a second at the least; -w ends a run after
    // 600 seconds.
    const QStringList ping = {QStringLiteral("ping"), QStringLiteral("-q"),   QStringLiteral("-c"), count,
                              QStringLiteral("-i"),   QStringLiteral("0.002")};
    QByteArray apOutput, vethOutput;
    inNamespace(air,
                ping + QStringList{QStringLiteral("-w"), QStringLiteral("600"), QStringLiteral("10.219.0.1")},
                &apOutput);
    // The second run starts when the first is over, so the two do not compete with each other for
    // processor time.
    inNamespace(va,
                ping + QStringList{QStringLiteral("-w"), QStringLiteral("600"), QStringLiteral("10.99.0.2")},
                &vethOutput);
    QString apLine, vethLine;
    const double ap = averageMicroseconds(apOutput, &apLine);
    const double veth = averageMicroseconds(vethOutput, &vethLine);
    std::printf("pings: %s each\n", qPrintable(count));
    std::printf("access point (tap, chip bus, responders): %s\n",
                qPrintable(apLine.isEmpty() ? QStringLiteral("no replies") : apLine));
    std::printf("plain veth pair:                          %s\n",
                qPrintable(vethLine.isEmpty() ? QStringLiteral("no replies") : vethLine));
    // A missing summary comes back as -1, so the ratio is formed only from two real averages.
    if (ap > 0 && veth > 0)
        std::printf("ratio of average round trips (access point / veth): %.1f\n", ap / veth);

    // linkwarden goes first, while its simulated chip still answers, then the simulator, and last
    // the namespaces the two ran in.
    linkwarden.signal(SIGUSR1);
    linkwarden.wait(10000);
    sim.signal(SIGTERM);
    sim.wait(10000);
    cleanUp();
    // 0 needs an average from both runs; a run without replies gives 1, and a start without root
    // has already returned 2.
    return (ap > 0 && veth > 0) ? 0 : 1;
}
