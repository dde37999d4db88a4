// export_bench [days] [--keep FOLDER]: writes a job of `days` days (default 60) with 4 gauges
// recording every second (once into FOLDER with --keep), then times (1) `cat` of its calculated-data files,
// (2) a record-by-record read of the same files with DataFile::readRecord, (3) a CSV export of the job at
// a 1 s interval and (4) a plain write and sync of as many bytes into the same folder, the disk's own floor
// for the export; prints rows per second against records per second (medians of 7 rounds for spans of up to
// 3 days), the processor time of the export and of the read, the export's time against its own floor on
// this machine (the larger of the plain write and sync and its processor time spread over the cores it may
// run on), and the peak memory of an export of 1 day and of all days (each in a child process of its own).
#include "BenchJob.h"
#include "BenchMedian.h"
#include "DataFile.h"
#include "ExportData.h"
#include "ExportLanes.h"
#include "JobTree.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
// Exports the job in this process; false when the export failed.
bool runExport(const QString &data, int days)
{
    ExportData exporter(data, QStringLiteral("1"), QStringLiteral("wellA"));
    exporter.options.outputFileName = data + QStringLiteral("/export.csv");
    exporter.options.sampleInterval = 1;
    exporter.options.zoneChosen = true;
    exporter.findGauges();
    exporter.options.endTime = exporter.firstTime() + qint64(days) * 86400 - 1;
    // Driven by its own timer, as the desktop and the command line run it: the slices back to
    // back, and a wait for the output threads sleeps instead of spinning beside them.
    bool failed = false;
    QEventLoop loop;
    QObject::connect(&exporter, &ExportData::exportComplete, &loop, &QEventLoop::quit);
    QObject::connect(&exporter, &ExportData::exportError, &loop, [&] {
        failed = true;
        loop.quit();
    });
    exporter.startExport();
    if (exporter.exportState() == 1)
        loop.exec();
    return !failed;
}

// Lines of a file (counted after the timing).
qint64 lineCount(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    qint64 lines = 0;
    std::vector<char> buffer(1 << 16);
    for (qint64 n; (n = file.read(buffer.data(), qint64(buffer.size()))) > 0;)
        lines += std::count(buffer.data(), buffer.data() + n, '\n');
    return lines;
}

// Processor time of this process so far, user and system.
double processSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Writes `bytes` bytes into a new file at path in 1 MB writes and syncs it, as the export ends
// its file; false when that failed. The file is removed after.
bool writeAndSync(const QString &path, qint64 bytes)
{
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    std::vector<char> block(1 << 20, '7');
    bool ok = true;
    for (qint64 left = bytes; left > 0 && ok;) {
        const ssize_t n = ::write(fd, block.data(), size_t(std::min<qint64>(left, qint64(block.size()))));
        ok = n > 0;
        left -= n;
    }
    ok = ::fsync(fd) == 0 && ok;
    ::close(fd);
    QFile::remove(path);
    return ok;
}

long peakKilobytesOfChild(const QString &program, const QStringList &arguments)
{
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<QByteArray> words{program.toLocal8Bit()};
        for (const QString &a : arguments)
            words.push_back(a.toLocal8Bit());
        std::vector<char *> argv;
        for (QByteArray &w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? usage.ru_maxrss : -1;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args.at(1) == QLatin1String("--export-only"))
        return runExport(args.at(2), args.at(3).toInt()) ? 0 : 1;

    // export_bench [days] [--keep FOLDER]: with --keep the job is written into FOLDER once
    // and used again by later runs of at most as many days.
    int days = 60;
    QString kept;
    for (int i = 1; i < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--keep") && i + 1 < args.size())
            kept = args.at(++i);
        else
            days = qMax(1, args.at(i).toInt());
    }
    QTemporaryDir dir;
    const QString folder = kept.isEmpty() ? dir.path() : QDir(kept).absolutePath();
    const QString data = folder + QStringLiteral("/data");
    const QString marker = folder + QStringLiteral("/days");
    QFile written(marker);
    const int writtenDays = written.open(QIODevice::ReadOnly) ? written.readAll().trimmed().toInt() : 0;
    written.close();
    if (writtenDays < days) {
        QDir(data).removeRecursively();
        JobTreeSpec spec;
        if (!writeBenchJob(folder + QStringLiteral("/unit"), days, &spec))
            return 1;
        QDir().mkpath(data + QStringLiteral("/SN_1"));
        QDir().rename(spec.root + QStringLiteral("/root/data/wellA"), data + QStringLiteral("/SN_1/wellA"));
        QDir().rename(spec.root + QStringLiteral("/root/config/wellA"),
                      data + QStringLiteral("/SN_1/wellA/config"));
        QDir(spec.root).removeRecursively();
        if (written.open(QIODevice::WriteOnly | QIODevice::Truncate))
            written.write(QByteArray::number(days));
        written.close();
        // Written data still on its way to the disk would slow what is timed below.
        ::sync();
    }
    const QDate lastDay = QDate(2025, 1, 1).addDays(days - 1);
    QStringList files;
    QDirIterator it(data, {QStringLiteral("calcData.gdf")}, QDir::Files, QDirIterator::Subdirectories);
    qint64 bytes = 0;
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.section(QLatin1Char('/'), -3, -3) > lastDay.toString(QStringLiteral("yyyy-MM-dd")))
            continue; // a day a longer earlier run wrote
        files << path;
        bytes += it.fileInfo().size();
    }
    files.sort();

    QElapsedTimer clock;
    clock.start();
    QProcess cat;
    cat.setStandardOutputFile(QStringLiteral("/dev/null"));
    cat.start(QStringLiteral("cat"), files);
    cat.waitForFinished(-1);
    const double catSeconds = clock.nsecsElapsed() / 1e9;

    // A short span is timed in several rounds, the plain read and the export in turn, and
    // the medians are compared: one round of a few milliseconds says little on a busy machine.
    const int rounds = days <= 3 ? 7 : 1;
    std::vector<double> readTimes, exportTimes, diskTimes, readCpu, exportCpu;
    qint64 records = 0, rows = 0, exportBytes = 0;
    for (int round = 0; round < rounds; ++round) {
        double cpu = processSeconds();
        clock.restart();
        records = 0;
        std::vector<char> buffer(65536);
        for (const QString &path : files) {
            DataFile file(QStringLiteral("Gauge"));
            if (!file.open(path, 8192))
                continue;
            file.seekToFirstRecord();
            DataFileRecord::Type id;
            while (file.readRecord(buffer.data(), int(buffer.size()), id) > 0)
                ++records;
        }
        readTimes.push_back(clock.nsecsElapsed() / 1e9);
        readCpu.push_back(processSeconds() - cpu);

        cpu = processSeconds();
        clock.restart();
        if (!runExport(data, days)) {
            std::fprintf(stderr, "the export failed\n");
            return 1;
        }
        exportTimes.push_back(clock.nsecsElapsed() / 1e9);
        exportCpu.push_back(processSeconds() - cpu);
        rows = lineCount(data + QStringLiteral("/export.csv")) - 1; // without the header line
        exportBytes = QFileInfo(data + QStringLiteral("/export.csv")).size();
        QFile::remove(data + QStringLiteral("/export.csv"));
        ::sync(); // the removal's own disk work is no part of the next round

        clock.restart();
        if (!writeAndSync(data + QStringLiteral("/floor.bin"), exportBytes)) {
            std::fprintf(stderr, "the plain write failed\n");
            return 1;
        }
        diskTimes.push_back(clock.nsecsElapsed() / 1e9);
        ::sync();
    }
    const double readSeconds = benchMedian(readTimes), exportSeconds = benchMedian(exportTimes);
    const double diskSeconds = benchMedian(diskTimes);

    std::printf("files: %lld calculated-data files, %.1f MB\n", static_cast<long long>(files.size()),
                bytes / 1048576.0);
    if (rounds > 1)
        std::printf("times below: medians of %d rounds\n", rounds);
    std::printf("cat:                 %8.2f s  %10.1f MB/s\n", catSeconds, bytes / 1048576.0 / catSeconds);
    std::printf("readRecord:          %8.3f s  %10.0f records/s (%lld records)\n", readSeconds,
                records / readSeconds, static_cast<long long>(records));
    std::printf("export (1 s rows):   %8.3f s  %10.0f rows/s (%lld rows, 4 gauges each)\n", exportSeconds,
                rows / exportSeconds, static_cast<long long>(rows));
    std::printf("write and sync:      %8.3f s  %10.1f MB/s (as many bytes as the export, %.1f MB)\n",
                diskSeconds, exportBytes / 1048576.0 / diskSeconds, exportBytes / 1048576.0);
    std::printf("export time against the plain read of the same files: %.2fx (target at least 0.5x)\n",
                readSeconds / exportSeconds);
    std::printf(
        "the write and sync alone against the plain read: %.2fx (the most the disk allows the export)\n",
        readSeconds / diskSeconds);
    std::printf("processor time: export %.3f s, plain read %.3f s: %.2fx\n", benchMedian(exportCpu),
                benchMedian(readCpu), benchMedian(readCpu) / benchMedian(exportCpu));
    // The export can be no faster than the disk takes its bytes, nor than its own processor
    // time spread over every core it may use.
    const int cores = exportUsableCores(); // those a taskset leaves the process
    const double spread = benchMedian(exportCpu) / cores;
    const double floorSeconds = std::max(diskSeconds, spread);
    std::printf("export time against its floor (the larger of the write and sync, %.3f s, and its processor "
                "time over %d cores, %.3f s): %.2fx (target at most 1.25x)\n",
                diskSeconds, cores, spread, exportSeconds / floorSeconds);
    const long one = peakKilobytesOfChild(QCoreApplication::applicationFilePath(),
                                          {QStringLiteral("--export-only"), data, QStringLiteral("1")});
    const long all = peakKilobytesOfChild(QCoreApplication::applicationFilePath(),
                                          {QStringLiteral("--export-only"), data, QString::number(days)});
    QFile::remove(data + QStringLiteral("/export.csv"));
    std::printf("peak RSS of an export: 1 day %ld KB, %d days %ld KB (difference %ld KB)\n", one, days, all,
                all - one);
    return 0;
}
