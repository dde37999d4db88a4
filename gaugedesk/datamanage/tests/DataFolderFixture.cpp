/*
 * Builds the data folders that the tests work on and reads them back without the code under test.
 * addJob writes a job tree beside the data folder and moves the job into its unit; buildListing
 * uses it for the ordinary jobs and surrounds them with odd names, stray files and links.
 * runOracle has a shell script classify a job folder and parses what it prints, and the two
 * listing helpers give sorted snapshots for comparisons before and after an action.
 */
#include "DataFolderFixture.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

namespace DataFolderFixture
{
// An existing file is replaced, and a short write counts as a failure.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

bool addJob(JobTreeSpec spec, const QString &dataFolder, const QString &serial, QString *error)
{
    // Beside the data folder, so that the job moves by a rename. Without its folder the tree
    // would be written below the machine's own "/root".
    QDir().mkpath(dataFolder);
    // The path runs through dataFolder and back out by "..", so dataFolder has to exist before
    // this line.
    QTemporaryDir root(dataFolder + QStringLiteral("/../.jobtree-XXXXXX"));
    if (!root.isValid()) {
        *error = QStringLiteral("cannot make a folder beside ") + dataFolder;
        return false;
    }
    // spec is a copy, so a caller can go on using its own for the next job.
    spec.root = root.path();
    if (!writeJobTree(spec, error))
        return false;
    const QString serialFolder = dataFolder + QStringLiteral("/SN_") + serial;
    QDir().mkpath(serialFolder);
    const QString target = serialFolder + QLatin1Char('/') + spec.job;
    // Only the job folder leaves the temporary tree; the rest is removed with root when the
    // function returns.
    if (!QDir().rename(root.path() + QStringLiteral("/root/data/") + spec.job, target)) {
        *error = QStringLiteral("cannot move the job to ") + target;
        return false;
    }
    return true;
}

bool buildListing(const QString &dataFolder, QString *error)
{
    JobTreeSpec small;
    small.days = 2;
    small.secondsPerDay = 1800;
    small.firstDay = QDate(2024, 3, 30);
    // The serials are not in listing order, so a listing that forgot to sort would show.
    for (const QString &serial : {QStringLiteral("10"), QStringLiteral("9"), QStringLiteral("9a")}) {
        small.job = QStringLiteral("job") + serial;
        if (!addJob(small, dataFolder, serial, error))
            return false;
    }
    // These four test the edges of the listing: a lower-case prefix, a name with a colon, a unit
    // whose only folder is no job, and a folder without the prefix.
    QDir().mkpath(dataFolder + QStringLiteral("/sn_5/lowercase"));
    QDir().mkpath(dataFolder + QStringLiteral("/SN_a:b/wellX"));
    QDir().mkpath(dataFolder + QStringLiteral("/SN_8/capturedDebugData"));
    QDir().mkpath(dataFolder + QStringLiteral("/notaunit/job"));
    small.job = QStringLiteral("Default");
    if (!addJob(small, dataFolder, QStringLiteral("7"), error))
        return false;
    small.job = QStringLiteral("wellB");
    small.days = 3;
    if (!addJob(small, dataFolder, QStringLiteral("7"), error))
        return false;
    const QString sn7 = dataFolder + QStringLiteral("/SN_7");
    QDir().mkpath(sn7 + QStringLiteral("/capturedDebugData"));
    QDir().mkpath(sn7 + QStringLiteral("/properties"));
    bool ok =
        writeFile(sn7 + QStringLiteral("/Archive_X.zip"), QByteArray(3000, 'z')) &&
        writeFile(sn7 + QStringLiteral("/notes.txt"), "x") &&
        writeFile(sn7 + QStringLiteral("/systemInfo.txt"),
                  "Host: unit7\n  comments: first  \nCOMMENTS:   Rig 7 north   \nVersion: 1\n") &&
        writeFile(sn7 + QStringLiteral("/wellB/diagnostics/2024-03-31/cap.rec"), QByteArray(100, 'r')) &&
        writeFile(sn7 + QStringLiteral("/wellB/diagnostics/abc.rec"), QByteArray(50, 'r')) &&
        writeFile(sn7 + QStringLiteral("/wellB/failures.txt"), "f") &&
        writeFile(sn7 + QStringLiteral("/wellB/messages.txt"), "log line\n") &&
        writeFile(sn7 + QStringLiteral("/wellB/indexes/2024-03-31/a.idx"), QByteArray(20, 'i')) &&
        writeFile(sn7 + QStringLiteral("/wellB/gauges/notes.txt"), "not recorded") &&
        writeFile(sn7 + QStringLiteral("/wellB/odd.bin"), "unclassified") &&
        writeFile(dataFolder + QStringLiteral("/../canary/keep.gdf"), QByteArray(64, 'c')) &&
        writeFile(dataFolder + QStringLiteral("/../canary/gauges/2024-03-31/slt1_adr1/calcData.gdf"),
                  QByteArray(64, 'c'));
    // The links lead out of the data folder, from the job's top, from inside a day folder and from
    // the unit itself. Code that followed one would count or delete the canary files.
    ok = ok && QFile::link(QDir::cleanPath(dataFolder + QStringLiteral("/../canary")),
                           sn7 + QStringLiteral("/wellB/canary"));
    ok = ok && QFile::link(QDir::cleanPath(dataFolder + QStringLiteral("/../canary")),
                           sn7 + QStringLiteral("/wellB/gauges/2024-03-31/linked"));
    ok = ok && QFile::link(QDir::cleanPath(dataFolder + QStringLiteral("/../canary")),
                           sn7 + QStringLiteral("/linkjob"));
    if (!ok)
        *error = QStringLiteral("cannot write the listing fixture");
    return ok;
}

Oracle runOracle(const QString &jobFolder, const QList<int> &types, const QString &first, const QString &last)
{
    // ok stays false on each early return, so a script that failed or timed out is not taken for
    // an empty job.
    Oracle oracle;
    QString typeText;
    if (!types.isEmpty()) {
        // {1, 16} becomes ",1,16,": with a comma on both sides, a search for ",1," cannot hit 16.
        typeText = QStringLiteral(",");
        for (int type : types)
            typeText += QString::number(type) + QLatin1Char(',');
    }
    QProcess process;
    process.start(QStringLiteral("/bin/sh"), {QStringLiteral(JOB_ORACLE), jobFolder, typeText, first, last});
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return oracle;
    const QStringList lines =
        QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        // The path is taken whole from the third character on, so blanks in it do no harm; the
        // lines below are split at blanks instead.
        if (line.startsWith(QLatin1String("S "))) {
            oracle.selected.append(line.mid(2));
            continue;
        }
        const QStringList f = line.split(QLatin1Char(' '));
        if (f.size() != 6)
            continue;
        // The first word is not looked at. "16 2 30 2024-01-01 2024-01-02" after it means type 16
        // with 2 files of 30 bytes between those days.
        OracleType type;
        type.count = f.at(2).toInt();
        type.bytes = f.at(3).toLongLong();
        type.first = f.at(4);
        type.last = f.at(5);
        oracle.types.insert(f.at(1).toInt(), type);
    }
    oracle.selected.sort();
    oracle.ok = true;
    return oracle;
}

QStringList filesBelow(const QString &folder)
{
    QStringList files;
    // Hidden files are included so that leftovers under dot names show up in a comparison. Linked
    // folders are not entered, as FollowSymlinks is not set.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(folder).relativeFilePath(it.next()));
    files.sort();
    return files;
}

QStringList foldersBelow(const QString &folder)
{
    QStringList folders;
    QDirIterator it(folder, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        folders.append(QDir(folder).relativeFilePath(it.next()));
    folders.sort();
    return folders;
}
} // namespace DataFolderFixture
