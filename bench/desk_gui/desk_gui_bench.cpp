// desk_gui_bench [days]: the desktop's Data and export pages, offscreen in this process, against
// gaugedesk-cli on the same work, with a 10 ms timer on the GUI thread whose largest gap shows
// how long the window stood still. A unit (topicsvcd, scada and its children) in a temporary
// root holds a generated job of `days` days (default 30) with 4 gauges at 1 s:
//   1. gaugedesk-cli downloads it, then the Data page (wgtDownloadData on its own connection)
//      downloads it into another folder; both trees must be equal.
//   2. gaugedesk-cli -nodownload exports the page's copy at 1 s in UTC, then wgtExportData
//      exports it with the same options, in 5 alternating rounds; every round's CSVs must be
//      equal.
// Prints each time (the exports' medians), the page against the command line (target at most
// 1.10x) and the probe's largest gap per run (target at most 50 ms), beside its largest gap with
// nothing to do, and how many of its gaps passed 50 ms in each.
// With DESK_GUI_BENCH_EXPORT_ONLY set, the downloads are left out and the export reads a copy
// of the unit's job folder. Stopped by SIGTERM, SIGINT or SIGHUP, it ends the command line, scada
// and the bus daemon it started and removes its folders before it goes.
#include "BenchMedian.h"
#include "BenchUnit.h"
#include "DownloadData.h"
#include "LinkRequest.h"
#include "Message.h"
#include "SCADAConnection.h"
#include "UnitCommands.h"
#include "UnitTestSupport.h"
#include "UnitsCatalogue.h"
#include "UserPrompt.h"
#include "wgtDownloadData.h"
#include "wgtExportData.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QPushButton>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace
{
const QString User = QStringLiteral("bench");
const QString Password = QStringLiteral("bench pass");
const QString Job = QStringLiteral("wellA");
// The exports run this many times each, alternately.
constexpr int ExportRounds = 5;

// What a stopped bench must end: the command line it runs, scada (which ends its children) and
// the bus daemon, by process id, and the folders it made.
struct Started {
    std::atomic<pid_t> cli{0};
    std::atomic<pid_t> scada{0};
    std::atomic<pid_t> daemon{0};
    QStringList folders; // set before the first stop can come
};
Started started;
int stopPipe[2] = {-1, -1};

void noteStop(int signalNumber)
{
    const unsigned char number = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(stopPipe[1], &number, 1);
}

// Ends a process started here: SIGTERM, SIGKILL after timeoutMs, then reaped.
void endProcess(pid_t pid, int timeoutMs)
{
    if (pid <= 0 || ::kill(pid, SIGTERM) != 0)
        return;
    for (int waited = 0; waited < timeoutMs; waited += 50) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        ::usleep(50 * 1000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// SIGTERM, SIGINT or SIGHUP: whatever the GUI thread is waiting for, a thread of its own ends
// what the bench started, removes its folders and leaves with the signal's status.
void endOnStopSignals()
{
    if (::pipe(stopPipe) != 0)
        return;
    std::thread([] {
        unsigned char number = 0;
        while (::read(stopPipe[0], &number, 1) != 1) {
        }
        std::fprintf(stderr, "desk_gui_bench: stopped by signal %d, ending the unit\n", int(number));
        endProcess(started.cli.load(), 5000);
        endProcess(started.scada.load(), 15000);
        endProcess(started.daemon.load(), 5000);
        for (const QString &folder : std::as_const(started.folders))
            QDir(folder).removeRecursively();
        ::_exit(128 + number);
    }).detach();
    struct sigaction action {
    };
    action.sa_handler = noteStop;
    sigemptyset(&action.sa_mask);
    for (int number : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(number, &action, nullptr);
}

// The largest interval between two timeouts of a 10 ms timer on the GUI thread.
class Probe
{
public:
    Probe()
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 gap = m_clock.restart();
            if (gap > 50)
                ++m_longGaps;
            if (gap > m_largest) {
                m_largest = gap;
                m_largestAt = m_run.elapsed();
            }
        });
    }
    void start()
    {
        m_longGaps = 0;
        m_largest = 0;
        m_largestAt = 0;
        m_clock.start();
        m_run.start();
        m_timer.start();
    }
    // Gaps over 50 ms since start().
    int longGaps() const { return m_longGaps; }
    // When the largest gap ended, in milliseconds from start().
    qint64 largestAt() const { return m_largestAt; }
    qint64 stop()
    {
        m_timer.stop();
        return m_largest;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock, m_run;
    qint64 m_largest = 0, m_largestAt = 0;
    int m_longGaps = 0;
};

bool runUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

// Relative path -> MD5 of every data file below a job folder (the download's bookkeeping and
// the description files left out) but those of a day folder named `skipDay`.
QMap<QString, QByteArray> treeDigests(const QString &folder, const QString &skipDay)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!path.endsWith(QLatin1String(".gdf")) && !path.endsWith(QLatin1String(".gdt")))
            continue;
        if (path.contains(QLatin1Char('/') + skipDay + QLatin1Char('/')))
            continue;
        QFile file(path);
        QCryptographicHash hash(QCryptographicHash::Md5);
        if (file.open(QIODevice::ReadOnly))
            hash.addData(&file);
        files.insert(path.mid(folder.size()), hash.result());
    }
    return files;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

double seconds(const QElapsedTimer &clock)
{
    return clock.nsecsElapsed() / 1e9;
}

// gaugedesk-cli with its own settings in `home`; its run time in seconds, or -1.
double runCli(const QString &home, const QStringList &arguments)
{
    QProcess cli;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
    cli.setProcessEnvironment(env);
    cli.setWorkingDirectory(home);
    cli.setStandardOutputFile(QStringLiteral("/dev/null"));
    cli.setStandardErrorFile(home + QStringLiteral("/cli.log"), QIODevice::Append);
    QElapsedTimer clock;
    clock.start();
    cli.start(unitBinDir() + QStringLiteral("/gaugedesk-cli"), arguments);
    started.cli = pid_t(cli.processId());
    const bool finished = cli.waitForFinished(-1);
    started.cli = 0;
    if (!finished || cli.exitStatus() != QProcess::NormalExit || cli.exitCode() != 0) {
        std::fprintf(stderr, "gaugedesk-cli %s ended with %d (log in %s/cli.log)\n",
                     qPrintable(arguments.join(QLatin1Char(' '))), cli.exitCode(), qPrintable(home));
        return -1;
    }
    return seconds(clock);
}

void report(const char *what, double page, double cli, qint64 gap, qint64 gapAt)
{
    std::printf(
        "%-9s page %8.2f s   gaugedesk-cli %8.2f s   page/cli %.2fx (target <= 1.10x)   largest probe gap "
        "%lld ms (target <= 50 ms), ending %.2f s into the run\n",
        what, page, cli, cli > 0 ? page / cli : 0.0, static_cast<long long>(gap), gapAt / 1000.0);
}
} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    // The page's settings and the command line's go to this run's own home.
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("TZ", "UTC");
    QApplication app(argc, argv);
    // The offscreen platform's remarks on every window shown.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
        if (type != QtWarningMsg || !text.contains(QLatin1String("propagateSizeHints")))
            std::fprintf(stderr, "%s\n", qPrintable(text));
    });
    QCoreApplication::setOrganizationName(QStringLiteral("Kestrova"));
    QCoreApplication::setApplicationName(QStringLiteral("gaugedesk"));
    const int days = argc > 1 ? qMax(1, QByteArray(argv[1]).toInt()) : 30;

    // Every download type on both sides; no automatic run on the page.
    {
        QSettings page;
        page.setValue(QStringLiteral("downloadSettingsMask"), 2097151);
        page.setValue(QStringLiteral("downloadSettingsAutoDownloadLast3Days"), false);
        QSettings cli(home.path() + QStringLiteral("/.config/Unknown Organization/gaugedesk-cli.conf"),
                      QSettings::IniFormat);
        cli.setValue(QStringLiteral("downloadSettingsMask"), 2097151);
    }

    // Both sides in the same units: the whole catalogue as a first run writes it, where the
    // command line (run in `home`) reads it.
    clearUnitsCatalogue();
    createDefaultUnitsConversions();
    if (!saveUnitsConversions(home.path() + QStringLiteral("/unitsConversions.xml")) ||
        !saveUnitsClasses(home.path() + QStringLiteral("/unitsClasses.xml"))) {
        std::fprintf(stderr, "cannot write the units catalogue\n");
        return 1;
    }

    TestUnit unit;
    TestProcess scada;
    const bool prepared = prepareBenchUnit(unit);
    started.daemon = unit.daemon().pid();
    started.folders = {unit.root(), home.path()};
    endOnStopSignals();
    if (!prepared || !writeBenchJob(unit, days))
        return 1;
    ::sync();
    const bool scadaUp = startBenchScada(unit, scada, User, Password);
    started.scada = scada.pid();
    if (!scadaUp)
        return 1;
    const QString root = unit.root();
    const QString port = QString::number(unit.linkPort());

    // The probe alone with the unit running: what the machine's own scheduling costs it.
    Probe probe;
    probe.start();
    QElapsedTimer idle;
    idle.start();
    runUntil([&] { return idle.elapsed() >= 3000; }, 4000);
    const qint64 idleGap = probe.stop();
    const int idleLongGaps = probe.longGaps();

    // 1. Download: the command line, then the Data page.
    const bool exportOnly = qEnvironmentVariableIsSet("DESK_GUI_BENCH_EXPORT_ONLY");
    const QString cliData = home.path() + QStringLiteral("/cli-data");
    const double cliDownload =
        exportOnly
            ? -1
            : runCli(home.path(), {"-u", User, "-p", Password, "-P", port, "-D", cliData, "127.0.0.1"});
    const QString pageData = home.path() + QStringLiteral("/page-data");
    QDir().mkpath(pageData + QStringLiteral("/SN_300"));
    double pageDownload = -1;
    qint64 downloadGap = -1, downloadGapAt = 0;
    int downloadLongGaps = 0;
    if (exportOnly) {
        QProcess copy;
        copy.start(QStringLiteral("cp"), {QStringLiteral("-r"), root + QStringLiteral("/root/data/") + Job,
                                          pageData + QStringLiteral("/SN_300/") + Job});
        copy.waitForFinished(-1);
    } else {
        SCADAConnection connection(pageData);
        QObject::connect(&connection, &SCADAConnection::loginRequested, [&](QByteArray challenge) {
            Message message;
            message.construct(MESSAGE_LOGIN_RESPONSE, "SB", User.toLocal8Bit(),
                              SCADAConnection::loginResponse(Password, challenge));
            LinkRequest::sendBuilt(&connection, message);
        });
        auto *page = new wgtDownloadData;
        page->resize(900, 700);
        page->show();
        page->setConnection(&connection);
        // Painted once before timing: the first paint loads the fonts.
        page->grab();
        QCoreApplication::processEvents();
        bool listed = false, complete = false;
        QObject::connect(connection.downloadData(), &DownloadData::fileListingsProcessed,
                         [&] { listed = true; });
        QObject::connect(connection.downloadData(), &DownloadData::downloadComplete,
                         [&] { complete = true; });
        QElapsedTimer clock;
        clock.start();
        probe.start();
        connection.connectToHost(QHostAddress::LocalHost, quint16(unit.linkPort()));
        if (runUntil([&] { return listed; }, 120000)) {
            page->on_btnSelectAllDates_clicked();
            page->findChild<QPushButton *>(QStringLiteral("btnDownload"))->click();
            if (runUntil([&] { return complete; }, 3600 * 1000))
                pageDownload = seconds(clock);
        }
        downloadGap = probe.stop();
        downloadGapAt = probe.largestAt();
        downloadLongGaps = probe.longGaps();
        delete page;
    }
    // The unit's own system file of today grows between the two runs.
    const QString today = QDateTime::currentDateTimeUtc().date().toString(QStringLiteral("yyyy-MM-dd"));
    const QMap<QString, QByteArray> cliTree = treeDigests(cliData + QStringLiteral("/SN_300/") + Job, today);
    const QMap<QString, QByteArray> pageTree =
        treeDigests(pageData + QStringLiteral("/SN_300/") + Job, today);
    const bool treesEqual = exportOnly || (!cliTree.isEmpty() && cliTree == pageTree);

    // 2. Export of the page's copy: the command line, then the export page, same options, in
    // alternating rounds (an export of a month takes well under a second, within the spread of
    // one run); their medians are compared and every round's CSVs must be equal.
    const QString csv = pageData + QStringLiteral("/SN_300/") + Job + QStringLiteral("/export.csv");
    const QString cliCsv = home.path() + QStringLiteral("/cli.csv");
    std::vector<double> cliExports, pageExports;
    qint64 exportGap = -1, exportGapAt = 0;
    int exportLongGaps = 0;
    bool csvEqual = true;
    QByteArray mine;
    for (int round = 0; round < ExportRounds; ++round) {
        cliExports.push_back(runCli(home.path(), {"-nodownload", "-csv", cliCsv, "-sn", "300", "-job", Job,
                                                  "-D", pageData, "-tzoffset", "0", "-interval", "1"}));
        double pageExport = -1;
        {
            UserPrompt::Script script; // the completion box answers itself
            wgtExportData page(pageData, QStringLiteral("300"), Job);
            page.findChild<QComboBox *>(QStringLiteral("cmbTimezone"))->setCurrentIndex(12);      // UTC+0
            page.findChild<QComboBox *>(QStringLiteral("cmbSampleInterval"))->setCurrentIndex(0); // 1 s
            page.resize(507, 692);
            page.show();
            page.grab();
            QCoreApplication::processEvents();
            QElapsedTimer clock;
            clock.start();
            probe.start();
            page.findChild<QPushButton *>(QStringLiteral("btnExportData"))->click();
            if (runUntil([&] { return !page.isExporting(); }, 3600 * 1000))
                pageExport = seconds(clock);
            const qint64 gap = probe.stop();
            if (gap > exportGap) {
                exportGap = gap;
                exportGapAt = probe.largestAt();
            }
            exportLongGaps += probe.longGaps();
        }
        pageExports.push_back(pageExport);
        mine = readAll(csv);
        csvEqual = csvEqual && !mine.isEmpty() && mine == readAll(cliCsv);
    }
    const double cliExport = benchMedian(cliExports);
    const double pageExport =
        std::any_of(pageExports.begin(), pageExports.end(), [](double t) { return t <= 0; })
            ? -1
            : benchMedian(pageExports);

    if (qEnvironmentVariableIsSet("DESK_GUI_BENCH_KEEP")) {
        std::printf("kept in %s\n", qPrintable(home.path()));
        home.setAutoRemove(false);
    }
    started.scada = 0;
    scada.signal(SIGTERM);
    scada.wait(15000);

    qint64 bytes = 0;
    QDirIterator it(root + QStringLiteral("/root/data/") + Job, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        bytes += it.fileInfo().size();
    }
    std::printf("job: %d days, 4 gauges at 1 s, %lld data files, %.1f MB on the unit\n", days,
                static_cast<long long>(pageTree.size()), bytes / 1048576.0);
    std::printf("probe alone for 3 s: largest gap %lld ms, %d gaps over 50 ms\n",
                static_cast<long long>(idleGap), idleLongGaps);
    if (!exportOnly) {
        report("download", pageDownload, cliDownload, downloadGap, downloadGapAt);
        std::printf("          trees %s, %d probe gaps over 50 ms\n", treesEqual ? "equal" : "DIFFER",
                    downloadLongGaps);
    }
    report("export", pageExport, cliExport, exportGap, exportGapAt);
    std::printf("          medians of %d rounds; CSVs %s in each (%lld lines), %d probe gaps over 50 ms\n",
                int(pageExports.size()), csvEqual ? "equal" : "DIFFER",
                static_cast<long long>(mine.count('\n')), exportLongGaps);
    return treesEqual && csvEqual && (exportOnly || pageDownload > 0) && pageExport > 0 ? 0 : 1;
}
