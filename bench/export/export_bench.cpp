// export_bench [days]: writes a job of `days` days (default 60) with 4 gauges recording
// every second, then times (1) `cat` of its calculated-data files, (2) a record-by-record
// read of the same files with DataFile::readRecord and (3) a CSV export of the job at a 1 s
// interval; prints rows per second against records per second, and the peak memory of an
// export of 1 day and of all days (each in a child process of its own).
#include "DataFile.h"
#include "ExportData.h"
#include "JobTree.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <cstdio>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// Exports the job in this process; rows written, or -1.
qint64 runExport(const QString &data, int days)
{
    ExportData exporter(data, QStringLiteral("1"), QStringLiteral("wellA"));
    exporter.options.outputFileName = data + QStringLiteral("/export.csv");
    exporter.options.sampleInterval = 1;
    exporter.options.zoneChosen = true;
    exporter.findGauges();
    exporter.options.endTime = exporter.firstTime() + qint64(days) * 86400 - 1;
    bool done = false, failed = false;
    QObject::connect(&exporter, &ExportData::exportComplete, [&] { done = true; });
    QObject::connect(&exporter, &ExportData::exportError, [&] { failed = true; });
    exporter.startExport();
    while (!done && !failed)
        exporter.exportTimer(); // the slices back to back
    if (failed)
        return -1;
    QFile csv(exporter.options.outputFileName);
    csv.open(QIODevice::ReadOnly);
    qint64 rows = 0;
    char buffer[1 << 16];
    for (qint64 n; (n = csv.read(buffer, sizeof buffer)) > 0;)
        for (qint64 i = 0; i < n; ++i)
            rows += buffer[i] == '\n';
    return rows;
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
        return runExport(args.at(2), args.at(3).toInt()) >= 0 ? 0 : 1;

    const int days = args.size() > 1 ? qMax(1, args.at(1).toInt()) : 60;
    QTemporaryDir dir;
    JobTreeSpec spec;
    spec.root = dir.filePath(QStringLiteral("unit"));
    spec.firstDay = QDate(2025, 1, 1);
    spec.days = days;
    spec.gauges = 4;
    spec.interval = 1;
    spec.extras = false;
    std::printf("writing a %d-day job of 4 gauges at 1 s...\n", days);
    std::fflush(stdout);
    QString error;
    if (!writeJobTree(spec, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const QString data = dir.filePath(QStringLiteral("data"));
    QDir().mkpath(data + QStringLiteral("/SN_1"));
    QDir().rename(spec.root + QStringLiteral("/root/data/wellA"), data + QStringLiteral("/SN_1/wellA"));
    QDir().rename(spec.root + QStringLiteral("/root/config/wellA"), data + QStringLiteral("/SN_1/wellA/config"));
    QStringList files;
    QDirIterator it(data, {QStringLiteral("calcData.gdf")}, QDir::Files, QDirIterator::Subdirectories);
    qint64 bytes = 0;
    while (it.hasNext()) {
        files << it.next();
        bytes += it.fileInfo().size();
    }

    QElapsedTimer clock;
    clock.start();
    QProcess cat;
    cat.setStandardOutputFile(QStringLiteral("/dev/null"));
    cat.start(QStringLiteral("cat"), files);
    cat.waitForFinished(-1);
    const double catSeconds = clock.nsecsElapsed() / 1e9;

    clock.restart();
    qint64 records = 0;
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
    const double readSeconds = clock.nsecsElapsed() / 1e9;

    clock.restart();
    const qint64 rows = runExport(data, days);
    const double exportSeconds = clock.nsecsElapsed() / 1e9;

    std::printf("files: %lld calculated-data files, %.1f MB\n", static_cast<long long>(files.size()), bytes / 1048576.0);
    std::printf("cat:                 %8.2f s  %10.1f MB/s\n", catSeconds, bytes / 1048576.0 / catSeconds);
    std::printf("readRecord:          %8.2f s  %10.0f records/s (%lld records)\n", readSeconds, records / readSeconds,
                static_cast<long long>(records));
    std::printf("export (1 s rows):   %8.2f s  %10.0f rows/s (%lld rows, 4 gauges each)\n", exportSeconds,
                rows / exportSeconds, static_cast<long long>(rows));
    std::printf("export time against the plain read of the same files: %.2fx (target at least 0.3x)\n",
                readSeconds / exportSeconds);
    const long one = peakKilobytesOfChild(QCoreApplication::applicationFilePath(),
                                          {QStringLiteral("--export-only"), data, QStringLiteral("1")});
    const long all = peakKilobytesOfChild(QCoreApplication::applicationFilePath(),
                                          {QStringLiteral("--export-only"), data, QString::number(days)});
    std::printf("peak RSS of an export: 1 day %ld KB, %d days %ld KB (difference %ld KB)\n", one, days, all, all - one);
    return 0;
}
