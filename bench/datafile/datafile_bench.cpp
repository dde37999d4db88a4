// Measures the data-file class on a generated day file (in a temporary folder, deleted
// afterwards): appending time-stamped records under the unit's flush rule against dd,
// reading record by record against cat, MD5 against md5sum, and peak resident size of a
// reader against the file's size. Prints each ratio next to its target.
#include "Clock.h"
#include "DataFile.h"
#include "DataFileBytes.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdio>
#include <functional>

namespace
{

// Seconds taken by the fastest of `runs` calls.
double best(int runs, const std::function<void()> &work)
{
    // Larger than any real timing, so the first run always replaces it; taking the minimum then
    // drops runs slowed by other activity on the machine.
    double fastest = 1e30;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        fastest = qMin(fastest, timer.nsecsElapsed() / 1e9);
    }
    return fastest;
}

// Runs a program with an argument vector (no shell); standard output to `output`.
bool run(const QString &program, const QStringList &arguments, const QString &output = QString())
{
    QProcess process;
    // Output goes to a file or the null device instead of a pipe, so a command like cat on a large
    // file doesn't pile its output up in this process.
    process.setStandardOutputFile(output.isEmpty() ? QProcess::nullDevice() : output);
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, arguments);
    // The -1 waits without a time limit, since a large file may take longer than the default
    // timeout. A program that fails to start, crashes or exits non-zero gives false.
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// A gauge's day: every second a time step, a calculated record and a raw frame record.
qint64 writeDayFile(const QString &path, qint64 targetBytes)
{
    DataFileEnvironment environment;
    environment.flushEveryRecord = false; // the unit's rule: at most every five seconds
    DataFile file(QStringLiteral("slt1_adr1"), environment);
    if (!file.create(path))
        return -1;
    // The returned value ties the following mnemonics to this type. Field sizes 4 + 4 + 1 plus the
    // leading type byte give the 10 bytes of calcRecord; the raw type's 1 + 4 + 4 + 2 + 1 plus one
    // give 13.
    const int calc = file.addRecordType(QStringLiteral("Calc"), 5);
    file.addRecordTypeMnemonic(calc, QStringLiteral("Pressure"), 6, 4);
    file.addRecordTypeMnemonic(calc, QStringLiteral("Temperature"), 6, 4);
    file.addRecordTypeMnemonic(calc, QStringLiteral("Status"), 5, 1);
    const int raw = file.addRecordType(QStringLiteral("RawHXR"), 210);
    file.addRecordTypeMnemonic(raw, QStringLiteral("SA"), 5, 1);
    file.addRecordTypeMnemonic(raw, QStringLiteral("RT"), 1, 4);
    file.addRecordTypeMnemonic(raw, QStringLiteral("RP"), 1, 4);
    file.addRecordTypeMnemonic(raw, QStringLiteral("CRC"), 3, 2);
    file.addRecordTypeMnemonic(raw, QStringLiteral("Status"), 5, 1);
    if (!file.writeHeader())
        return -1;
    quint32 t = file.creationTime();
    char calcRecord[10] = {5};
    // The explicit cast is needed because 210 doesn't fit a signed char and brace initialisation
    // rejects the narrowing. Bytes not listed start at zero, so the CRC and status fields stay
    // zero.
    char rawRecord[13] = {char(210), 1};
    qint64 records = 0;
    // The size is tested once per simulated second, so the file can pass the target by up to one
    // group of three records.
    while (file.location() < targetBytes) {
        ++t;
        // Pressure cycles through 5000 to 5999 and temperature through 80 to 86, so consecutive
        // records differ.
        DataFileBytes::putF32(calcRecord + 1, 5000.0f + float(t % 1000));
        DataFileBytes::putF32(calcRecord + 5, 80.0f + float(t % 7));
        // The unsigned product wraps modulo 2^32, which scatters neighbouring times over the whole
        // 32-bit range.
        DataFileBytes::putU32(rawRecord + 2, t * 2654435761u);
        DataFileBytes::putU32(rawRecord + 6, t);
        if (!file.addRecordTimestamp(t) || !file.writeRecord(calcRecord, sizeof calcRecord) ||
            !file.writeRecord(rawRecord, sizeof rawRecord))
            return -1;
        records += 3;
    }
    // A count is returned only after a successful close; otherwise the caller sees -1.
    return file.close() ? records : -1;
}

// Returns the number of records read, or -1 if the file can't be opened or positioned. A result of
// zero or less from readRecord ends the loop, so main compares the count with the number written
// to detect a short read.
qint64 readAllRecords(const QString &path)
{
    DataFile file(QStringLiteral("gdf"));
    if (!file.open(path) || !file.seekToFirstRecord())
        return -1;
    char buffer[DataFile::MinimumReadBuffer];
    DataFileRecord::Type id;
    qint64 records = 0;
    quint64 checksum = 0;
    int n;
    while ((n = file.readRecord(buffer, sizeof buffer, id)) > 0) {
        ++records;
        checksum += quint8(buffer[n - 1]);
    }
    // Using the sum here keeps the per-record byte access from being optimised away. Bytes of at
    // most 255 can't add up to 2^64 - 1 in any realistic file, so the -1 branch is not a data
    // check.
    return checksum == quint64(-1) ? -1 : records;
}

// Linux reports ru_maxrss in KiB. It is a high-water mark for the whole process life and doesn't
// drop when memory is released.
long peakResidentKiB()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Peak resident size of a fresh process that reads the whole file record by record.
long readerPeakKiB(const QString &path)
{
    QProcess child;
    // Starts this same executable in its --read mode, so the peak covers one read and none of the
    // benchmark's earlier work.
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--read"), path});
    if (!child.waitForFinished(-1) || child.exitCode() != 0)
        return -1;
    return child.readAllStandardOutput().trimmed().toLong();
}

// A target of zero prints the ratio without a verdict.
void line(const char *what, double ours, double theirs, const char *peer, double target)
{
    // For example, 0.2 s here against 0.1 s for the peer gives 0.50, which just meets a target of
    // 0.5.
    const double ratio = theirs / ours; // speed of ours relative to the peer
    std::printf("%-34s %8.3f s   %-8s %8.3f s   speed ratio %5.2f", what, ours, peer, theirs, ratio);
    if (target > 0)
        std::printf("   target >= %.2f  %s", target, ratio >= target ? "met" : "MISSED");
    std::printf("\n");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Handled before anything else so the child only reads, then prints a bare number that
    // readerPeakKiB parses.
    if (args.size() == 3 && args[1] == QLatin1String("--read")) {
        if (readAllRecords(args[2]) < 0)
            return 1;
        std::printf("%ld\n", peakResidentKiB());
        return 0;
    }
    // Without an argument the size is 256; smaller numbers and text that doesn't parse, which
    // converts to 0, are raised to 200.
    const qint64 megabytes = args.size() > 1 ? qMax(200LL, args[1].toLongLong()) : 256;
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const QString day = dir.filePath(QStringLiteral("calcData.gdf"));
    const QString copy = dir.filePath(QStringLiteral("copy.gdf"));
    const QString small = dir.filePath(QStringLiteral("small.gdf"));

    std::printf("data-file benchmark: %lld MB day file in %s\n", megabytes, qPrintable(dir.path()));
    qint64 records = 0;
    // Timed once, from creating the file to closing it. The shift turns megabytes into bytes: 256
    // becomes 268435456.
    const double append = best(1, [&]() { records = writeDayFile(day, megabytes << 20); });
    if (records < 0) {
        std::fprintf(stderr, "could not write the day file\n");
        return 1;
    }
    const qint64 bytes = QFileInfo(day).size();
    std::printf("%lld records, %lld bytes (%.1f bytes per record)\n\n", records, bytes,
                double(bytes) / double(records));

    run(QStringLiteral("cat"), {day}); // warm the page cache
    const double dd = best(3, [&]() {
        run(QStringLiteral("dd"), {"if=" + day, "of=" + copy, QStringLiteral("bs=64K")});
    });
    // Frees the space of a second full-size file before the remaining measurements.
    QFile::remove(copy);
    line("append (time records + records)", append, dd, "dd", 0);

    const double cat = best(3, [&]() { run(QStringLiteral("cat"), {day}); });
    qint64 read = 0;
    const double ours = best(3, [&]() { read = readAllRecords(day); });
    if (read != records)
        std::printf("READ %lld RECORDS, EXPECTED %lld\n", read, records);
    line("read record by record", ours, cat, "cat", 0.5);

    const double md5sum = best(3, [&]() { run(QStringLiteral("md5sum"), {day}); });
    QByteArray digest;
    const double hash = best(3, [&]() {
        DataFile file(QStringLiteral("gdf"));
        file.open(day);
        digest = file.calculateHash(0, file.size());
    });
    const QString md5Output = dir.filePath(QStringLiteral("md5.txt"));
    run(QStringLiteral("md5sum"), {day}, md5Output);
    QFile md5File(md5Output);
    md5File.open(QIODevice::ReadOnly);
    // md5sum prints 32 lower-case hex digits before the file name, the same form toHex gives for a
    // 16-byte digest.
    if (md5File.readAll().left(32) != digest.toHex())
        std::printf("MD5 DIFFERS FROM md5sum\n");
    // The target of about 0.83 allows hashing to take up to 1.2 times as long as md5sum.
    line("MD5 of the whole file", hash, md5sum, "md5sum", 1 / 1.2);

    if (writeDayFile(small, 20 << 20) < 0)
        return 1;
    // Each size gets its own process; the small file supplies the baseline, so the difference
    // shows whether memory grows with file size.
    const long smallPeak = readerPeakKiB(small);
    const long largePeak = readerPeakKiB(day);
    std::printf("\npeak resident size of a reader: %ld KiB for %lld MB, %ld KiB for 20 MB "
                "(growth %ld KiB, target: flat within 1 MiB)  %s\n",
                largePeak, megabytes, smallPeak, largePeak - smallPeak,
                (smallPeak > 0 && largePeak - smallPeak < 1024) ? "met" : "MISSED");
    return 0;
}
