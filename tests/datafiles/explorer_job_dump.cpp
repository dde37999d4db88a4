// explorer_job_dump JOBFOLDER FIRST LAST [--overview] [--range START END]
// Opens a job folder as the data explorer does (its scan and index files, the slices run one
// after another without an event loop) and prints what it learned, one line each:
//   fragment RELPATH START END        (files of the job, in the source's order)
//   mnemonic RELPATH MNEMONIC         (each fragment's mnemonics)
//   timeindex RELPATH OFFSET TIME     (each fragment's time index)
//   sample MNEMONIC TIME VALUE        (with --range: every mnemonic's samples in [START, END])
#include "DEDataFragmentDataFile.h"
#include "DEDataIndex.h"
#include "DEDataSourceJobSet.h"
#include "StartupRegistrations.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDate>
#include <QtCore/QDir>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4) {
        std::fprintf(stderr,
                     "usage: explorer_job_dump JOBFOLDER FIRST LAST [--overview] [--range START END]\n");
        return 2;
    }
    bool overview = false;
    bool range = false;
    quint32 start = 0, end = 0;
    for (int i = 4; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--overview")) {
            overview = true;
        } else if (args[i] == QLatin1String("--range") && i + 2 < args.size()) {
            range = true;
            start = args[++i].toUInt();
            end = args[++i].toUInt();
        } else {
            std::fprintf(stderr, "explorer_job_dump: unknown argument %s\n", qPrintable(args[i]));
            return 2;
        }
    }
    runStartupRegistrations();
    const QString job = QDir(args[1]).absolutePath();
    DEDataSourceJobSet source(nullptr, overview);
    source.initialize(job, QDate::fromString(args[2], Qt::ISODate), QDate::fromString(args[3], Qt::ISODate));
    // To the end of the indexing: over many months the source is initialized before it.
    const auto done = [&] { return source.isInitialized() && source.state() == 1000; };
    for (int i = 0; i < 10000000 && !done(); ++i) {
        source.initializeTimer();
        for (DEDataIndex *index : source.indexes())
            if (!index->isReady() && index->state() != DEDataIndex::Idle)
                index->stateTimer();
    }
    if (!done()) {
        std::fprintf(stderr, "explorer_job_dump: the scan did not finish\n");
        return 1;
    }
    for (DEDataFragment *fragment : source.fragments()) {
        auto *file = qobject_cast<DEDataFragmentDataFile *>(fragment);
        if (!file)
            continue;
        const QByteArray rel = QDir(job).relativeFilePath(file->location()).toLocal8Bit();
        std::printf("fragment %s %u %u\n", rel.constData(), file->isEmpty() ? 0u : file->startTime(),
                    file->isEmpty() ? 0u : file->endTime());
        for (const QString &mnemonic : file->mnemonics())
            std::printf("mnemonic %s %s\n", rel.constData(), mnemonic.toUtf8().constData());
        for (const DETimeIndexEntry &entry : file->timeIndex())
            std::printf("timeindex %s %u %u\n", rel.constData(), entry.offset, entry.time);
    }
    if (range) {
        for (const QString &mnemonic : source.mnemonicNames()) {
            DEDataSet set;
            source.getDataForRange({mnemonic}, start, end, set);
            const QByteArray name = mnemonic.toUtf8();
            for (const DEDataSeries &series : set.series)
                for (const DEDataPoint &p : series.points)
                    if (p.time >= start && p.time <= end)
                        std::printf("sample %s %u %.9g\n", name.constData(), p.time, double(p.value));
        }
    }
    return 0;
}
