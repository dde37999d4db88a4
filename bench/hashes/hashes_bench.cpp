// Benchmark: MD5 of a generated file of at least 200 MB against md5sum, the listing of
// 100,000 generated files against find -printf, and peak resident size for both sizes.
// Everything lives in a temporary folder that is removed at the end.
//   hashes_bench [file size in MB, default 256] [file count, default 100000]
#include "Clock.h"
#include "FileHashManager.h"
#include "LogSink.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace
{

// Peak resident size of this process so far, in kB (VmHWM).
long peakResidentKb()
{
    // The kernel's peak only rises during the life of the process, so the order of the
    // measurements in main matters. A value of -1 means that the file or the line was not there.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // From "VmHWM:   12345 kB" the six characters of the label are cut, then the blanks, and
        // the part before the next space gives 12345.
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

bool writeFile(const QString &path, qint64 bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Works in pieces of 1 MiB, so a large file adds little to the peak measured later. The piece
    // is a multiple of 4 bytes, so the 32-bit fill covers it entirely.
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    // The fixed seed gives the same bytes on each run, and makes the small file equal to the
    // beginning of the large one.
    QRandomGenerator random(42);
    for (qint64 done = 0; done < bytes; done += chunk.size()) {
        random.fillRange(reinterpret_cast<quint32 *>(chunk.data()), chunk.size() / 4);
        const qint64 n = qMin<qint64>(chunk.size(), bytes - done);
        if (file.write(chunk.constData(), n) != n)
            return false;
    }
    return true;
}

// Best wall time of `runs` runs, in ms.
double bestOf(int runs, const std::function<bool()> &work)
{
    // The minimum is the run least disturbed by other load. A failed run ends the whole program,
    // so a time cut short by an error cannot become the best one.
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        if (!work()) {
            std::fprintf(stderr, "run failed\n");
            std::exit(1);
        }
        best = qMin(best, timer.nsecsElapsed() / 1e6);
    }
    return best;
}

bool runProgram(const QString &program, const QStringList &arguments, const QString &outputFile = QString())
{
    QProcess process;
    // Output goes straight to a file or the null device, not through a pipe that this process
    // would have to read while the clock runs.
    process.setStandardOutputFile(outputFile.isEmpty() ? QProcess::nullDevice() : outputFile);
    process.start(program, arguments);
    // Waits without a time limit. A program that could not start, crashed or returned another code
    // than 0 counts as failed.
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Text that is not a number becomes 0 here and for the file count.
    const qint64 megabytes = argc > 1 ? QString::fromLatin1(argv[1]).toLongLong() : 256;
    const int fileCount = argc > 2 ? QString::fromLatin1(argv[2]).toInt() : 100000;

    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }

    // --- MD5 of a large file ---
    const QString small = dir.filePath(QStringLiteral("small.bin"));
    const QString large = dir.filePath(QStringLiteral("large.bin"));
    // megabytes is 64 bits wide, so the shift also holds for sizes of 2048 MB and more; 256
    // becomes 268435456 bytes.
    if (!writeFile(small, 16 << 20) || !writeFile(large, megabytes << 20)) {
        std::fprintf(stderr, "cannot write the test files\n");
        return 1;
    }
    // Without this the first hash would also pay for reading from disk, and the comparison with
    // md5sum would be uneven.
    runProgram(QStringLiteral("cat"), {large}); // warm the page cache

    // Hashing the small file first brings in what any hash needs, so the later rise in the peak
    // comes from file size alone. Only that peak is wanted, not the digest.
    const QString smallDigest = FileHashManager::calculateFileHash(small, 0, -1);
    const long peakAfterSmall = peakResidentKb();
    QString largeDigest;
    const double oursMs = bestOf(3, [&] {
        largeDigest = FileHashManager::calculateFileHash(large, 0, -1);
        return !largeDigest.isEmpty();
    });
    const long peakAfterLarge = peakResidentKb();
    const double md5sumMs = bestOf(3, [&] { return runProgram(QStringLiteral("md5sum"), {large}); });
    // "flat" allows 1024 kB of growth. Holding the whole file in memory would show up clearly: 256
    // MB against 16 MB is about 245760 kB more.
    std::printf("MD5 of %lld MB: library %.0f ms, md5sum %.0f ms, ratio %.2f (target <= 1.20)\n",
                static_cast<long long>(megabytes), oursMs, md5sumMs, oursMs / md5sumMs);
    std::printf("  peak resident: %ld kB after 16 MB, %ld kB after %lld MB (%s)\n", peakAfterSmall,
                peakAfterLarge, static_cast<long long>(megabytes),
                peakAfterLarge - peakAfterSmall < 1024 ? "flat" : "GROWS");
    Q_UNUSED(smallDigest);
    QFile::remove(large);
    QFile::remove(small);

    // --- Listing of many files ---
    qputenv("SCADA_ROOT", QFile::encodeName(dir.path()));
    // The library is given the path as the unit sees it, and find the same folder below the
    // temporary root.
    const QString unitFolder = QStringLiteral("/mmc/Bench");
    const QString machineFolder = dir.path() + unitFolder;
    QDir().mkpath(dir.path() + QStringLiteral("/root/data/Bench"));
    const int perFolder = 1000;
    for (int i = 0; i < fileCount; ++i) {
        // A thousand files share a folder and ten folders share a day. File 12345 lands in
        // 2026-01-02/slt12 as f12345.gdf.
        const QString folder = QStringLiteral("%1/2026-01-%2/slt%3")
                                   .arg(machineFolder)
                                   .arg(i / perFolder / 10 + 1, 2, 10, QLatin1Char('0'))
                                   .arg(i / perFolder);
        // The first file of each thousand creates the folder for the rest, so i must run upwards
        // without gaps.
        if (i % perFolder == 0)
            QDir().mkpath(folder);
        QFile file(QStringLiteral("%1/f%2.gdf").arg(folder).arg(i));
        if (!file.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "cannot create %s\n", qPrintable(file.fileName()));
            return 1;
        }
        file.write("x", i % 7);
    }
    // Walks the tree once beforehand, so that neither contestant is the one to load the folder
    // entries into the cache.
    runProgram(QStringLiteral("find"), {machineFolder, QStringLiteral("-type"), QStringLiteral("f")}); // warm

    ManualClock clock;
    // This already holds the peak of the hashing above, so the listing shows up only where it goes
    // beyond that.
    const long peakBeforeListing = peakResidentKb();
    // An empty listing counts as a failed run.
    const double listingMs = bestOf(3, [&] {
        return !FileHashManager::generateFileListing(QStringLiteral("Bench"), unitFolder, -1, -1,
                                                     {LogSink::discard(), clock})
                    .isEmpty();
    });
    const long peakAfterListing = peakResidentKb();
    const QString findOutput = dir.filePath(QStringLiteral("find.txt"));
    const double findMs = bestOf(3, [&] {
        // Names that begin with a dot are pruned, folders with all their content, and the other
        // files give size, modification time in seconds and path. The result file lies outside the
        // listed folder, so it does not list itself.
        return runProgram(QStringLiteral("find"),
                          {machineFolder, QStringLiteral("-name"), QStringLiteral(".*"),
                           QStringLiteral("-prune"), QStringLiteral("-o"), QStringLiteral("-type"),
                           QStringLiteral("f"), QStringLiteral("-printf"), QStringLiteral("%s,%Ts,%p\\n")},
                          findOutput);
    });
    std::printf("Listing of %d files: library %.0f ms, find -printf %.0f ms, ratio %.2f (target <= 2.00)\n",
                fileCount, listingMs, findMs, listingMs / findMs);
    std::printf("  peak resident: %ld kB before, %ld kB after the listing\n", peakBeforeListing,
                peakAfterListing);
    return 0;
}
