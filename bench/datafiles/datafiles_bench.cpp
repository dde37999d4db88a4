// datafiles_bench [days] [megabytes] [rewriter]: writes a job of `days` days (default 10) with
// 4 gauges recording every second, then prints, each against a peer measured in the same run:
//   converter   records/s of convertGdfToCsv over every calcData.gdf vs a DataFile::readRecord
//               pass, medians of five rounds taken in turn (target >= 0.4x)
//   rewriter    bytes/s of a DataFileRewriter run over the job vs `cp -r` of the job folder,
//               medians of three rounds taken in turn (target >= 0.3x)
//   quick view  bytes/s of QuickViewModel::loadFile on a CSV of `megabytes` MB (default 256;
//               the target is stated on 1024) vs `wc -l` (target >= 0.3x), and the memory it
//               keeps beyond the page cache (target <= 64 MB)
// A third argument "rewriter" or "converter" measures that one alone (for profiling it).
#include "DataFile.h"
#include "DataFileRewriter.h"
#include "GdfCsvConverter.h"
#include "JobTree.h"
#include "QuickViewModel.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <vector>

namespace
{
QStringList filesNamed(const QString &folder, const QString &name)
{
    QStringList files;
    QDirIterator it(folder, {name}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    files.sort();
    return files;
}

qint64 folderBytes(const QString &folder)
{
    qint64 bytes = 0;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        bytes += it.fileInfo().size();
    }
    return bytes;
}

double seconds(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e9;
}

// Anonymous memory of this process (not file pages), in kilobytes.
qint64 anonymousKilobytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("RssAnon:"))
            return line.mid(8).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

// Processor time of this process or of its waited-for children: user and system together, or
// the system's part alone.
double cpuSeconds(int who, bool systemOnly = false)
{
    struct rusage usage {
    };
    getrusage(who, &usage);
    const double system = double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) / 1e6;
    return systemOnly ? system
                      : system + double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) / 1e6;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double runPeer(const QString &program, const QStringList &arguments)
{
    QElapsedTimer t;
    t.start();
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(program, arguments);
    p.waitForFinished(-1);
    return seconds(t);
}

// Converter against a plain record pass, the CSV into csv: five rounds of the two in turn,
// their medians compared (one round of a few hundred milliseconds says little on a busy machine).
void measureConverter(const QStringList &calc, QFile &csv)
{
    std::vector<char> buffer(65536);
    std::vector<double> passTimes, convertTimes;
    qint64 passRecords = 0, converted = 0;
    QElapsedTimer t;
    for (int round = 0; round < 5; ++round) {
        t.start();
        passRecords = 0;
        for (const QString &path : calc) {
            DataFile file(QStringLiteral("gdf"));
            file.open(path);
            file.seekToFirstRecord();
            DataFileRecord::Type id;
            while (file.readRecord(buffer.data(), int(buffer.size()), id) > 0)
                ++passRecords;
        }
        passTimes.push_back(seconds(t));
        csv.open(QIODevice::WriteOnly | QIODevice::Truncate);
        t.restart();
        converted = 0;
        for (const QString &path : calc) {
            DataFile file(QStringLiteral("gdf"));
            file.open(path);
            file.seekToFirstRecord();
            int records = 0, lines = 0;
            convertGdfToCsv(
                &file, [&csv](const QByteArray &text) { return csv.write(text) == text.size(); }, records,
                lines);
            converted += records;
        }
        convertTimes.push_back(seconds(t));
        csv.close();
    }
    const double passRate = passRecords / median(passTimes), convertRate = converted / median(convertTimes);
    std::printf("converter   %.0f records/s, record pass %.0f records/s: %.2fx (target >= 0.4; medians of 5 "
                "rounds)\n",
                convertRate, passRate, convertRate / passRate);
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int days = argc > 1 ? qMax(1, atoi(argv[1])) : 10;
    const qint64 megabytes = argc > 2 ? qMax(1, atoi(argv[2])) : 256;
    const bool rewriterOnly = argc > 3 && qstrcmp(argv[3], "rewriter") == 0;
    const bool converterOnly = argc > 3 && qstrcmp(argv[3], "converter") == 0;
    QTemporaryDir dir;
    JobTreeSpec spec;
    spec.root = dir.filePath(QStringLiteral("unit"));
    spec.days = days;
    spec.gauges = 4;
    spec.interval = 1;
    QString error;
    std::printf("writing a %d-day job, 4 gauges at 1 s ...\n", days);
    if (!writeJobTree(spec, &error)) {
        std::printf("job tree: %s\n", qPrintable(error));
        return 1;
    }
    const QString data = dir.filePath(QStringLiteral("data"));
    const QString job = data + QStringLiteral("/SN_1/wellA");
    QDir().mkpath(data + QStringLiteral("/SN_1"));
    QDir().rename(spec.root + QStringLiteral("/root/data/wellA"), job);
    const QStringList calc = filesNamed(job, QStringLiteral("calcData.gdf"));

    QElapsedTimer t;
    QFile csv(dir.filePath(QStringLiteral("export.csv")));
    if (!rewriterOnly)
        measureConverter(calc, csv);
    if (converterOnly)
        return 0;

    // Rewriter against cp -r, taking turns over three rounds, each into a fresh folder; the
    // medians count, of the time taken and of the processor time used (which a loaded machine
    // stretches less).
    const qint64 jobBytes = folderBytes(job);
    std::vector<double> copyTimes, rewriteTimes, copyCpu, rewriteCpu, rewriteSystem;
    for (int round = 0; round < 3; ++round) {
        QDir(job + QStringLiteral(".copy")).removeRecursively();
        QDir(job + QStringLiteral(".corrected")).removeRecursively();
        const double childrenBefore = cpuSeconds(RUSAGE_CHILDREN);
        copyTimes.push_back(
            runPeer(QStringLiteral("cp"), {QStringLiteral("-r"), job, job + QStringLiteral(".copy")}));
        copyCpu.push_back(cpuSeconds(RUSAGE_CHILDREN) - childrenBefore);
        const double selfBefore = cpuSeconds(RUSAGE_SELF), systemBefore = cpuSeconds(RUSAGE_SELF, true);
        DataFileRewriter rewriter(data, QStringLiteral("1"), QStringLiteral("wellA"));
        rewriter.addCorrection({0, 0, false});
        rewriter.addCorrection({0, 3600, true});
        rewriter.addCorrection({2000000000u, 7200, true});
        rewriter.addCorrection({DataFileRewriter::EndMark, 0, false});
        rewriter.buildFileList();
        t.restart();
        rewriter.processFiles();
        rewriteTimes.push_back(seconds(t));
        rewriteCpu.push_back(cpuSeconds(RUSAGE_SELF) - selfBefore);
        rewriteSystem.push_back(cpuSeconds(RUSAGE_SELF, true) - systemBefore);
    }
    const double copySeconds = median(copyTimes), rewriteSeconds = median(rewriteTimes);
    std::printf(
        "rewriter    %.1f MB/s, cp -r %.1f MB/s: %.2fx (target >= 0.3; medians of 3 rounds on %.0f MB)\n",
        jobBytes / rewriteSeconds / 1e6, jobBytes / copySeconds / 1e6, copySeconds / rewriteSeconds,
        jobBytes / 1e6);
    std::printf("rewriter    processor time %.3f s (%.3f s in the system), cp -r %.3f s: %.2fx\n",
                median(rewriteCpu), median(rewriteSystem), median(copyCpu),
                median(copyCpu) / median(rewriteCpu));

    if (rewriterOnly)
        return 0;

    // Quick view against wc -l: the converter's CSV repeated up to the size asked for.
    QFile big(dir.filePath(QStringLiteral("big.csv")));
    big.open(QIODevice::WriteOnly);
    QFile piece(csv.fileName());
    piece.open(QIODevice::ReadOnly);
    QByteArray rows = piece.readAll();
    rows = rows.mid(rows.indexOf('\n') + 1);
    big.write("Well wellA\nDATE,SECONDS,P,T\n");
    while (big.size() < megabytes * 1000000 && !rows.isEmpty())
        big.write(rows);
    big.close();
    const double wcSeconds = runPeer(QStringLiteral("wc"), {QStringLiteral("-l"), big.fileName()});
    const qint64 anonymousBefore = anonymousKilobytes();
    t.restart();
    QuickViewModel model;
    model.loadFile(big.fileName());
    model.showAll();
    const double viewSeconds = seconds(t);
    // What a view scrolled to the top, the middle and the end asks for.
    int cells = 0;
    for (const int from : {0, model.rowCount() / 2, model.rowCount() - 40})
        for (int r = qMax(0, from); r < qMin(model.rowCount(), from + 40); ++r)
            for (int c = 0; c < model.columnCount(); ++c)
                cells += model.data(model.index(r, c)).toString().isEmpty() ? 0 : 1;
    const double keptMB = (anonymousKilobytes() - anonymousBefore) / 1024.0;
    std::printf("quick view  %.0f MB/s, wc -l %.0f MB/s: %.2fx (target >= 0.3) on %.0f MB, %d rows\n",
                big.size() / viewSeconds / 1e6, big.size() / wcSeconds / 1e6, wcSeconds / viewSeconds,
                big.size() / 1e6, model.rowCount());
    std::printf("quick view  %.1f MB beyond the page cache (target <= 64), %d cells read\n", keptMB, cells);
    return 0;
}
