/*
 * Runs the tool actions that turn a picked gauge data file into CSV text, with file prompts before
 * the work and a message box after it. The overloads that take only a parent fetch the folder and
 * dialog options from the desk host and pass them to the full versions. The long jobs are handed
 * to a slice runner as step callbacks that refer to local objects, so those locals have to live
 * until the runner returns. An empty file name from a prompt ends an action without a message, and
 * so does cancelling a running export.
 */
#include "GdfToolActions.h"

#include "DataFile.h"
#include "DeskHost.h"
#include "FileChoosers.h"
#include "GdfCsvConverter.h"
#include "PerGaugeExport.h"
#include "SliceRunner.h"
#include "StagedFile.h"
#include "UserPrompt.h"
#include "dlgExportProgress.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

namespace
{
// Without a desk host the prompts start in the user's home folder; the function below then gives 0
// as the dialog options.
QString dataFolderOfMainWindow()
{
    return deskHost() ? deskHost()->dataLocation() : QDir::homePath();
}
int dialogOptionsOfMainWindow()
{
    return deskHost() ? deskHost()->fileDialogOptions() : 0;
}

QString recordsWritten(long long records, long long lines)
{
    return QStringLiteral("%1 records processed, %2 data lines written to CSV file.").arg(records).arg(lines);
}
} // namespace

QString proposedCsvName(const QString &dataFile)
{
    // lastIndexOf gives -1 when nothing is found, so a bare "run.gdf" has slash -1 and dot 3 and
    // becomes "run.csv". For "/data.v2/run" the dot at 5 lies before the slash at 8, so the
    // folder's dot is left alone and the result is "/data.v2/run.csv".
    const int slash = dataFile.lastIndexOf(QLatin1Char('/'));
    const int dot = dataFile.lastIndexOf(QLatin1Char('.'));
    // Only a point in the file's own name starts its suffix.
    return (dot > slash ? dataFile.left(dot) : dataFile) + QStringLiteral(".csv");
}

void exportGDFFileToCSV(QWidget *parent)
{
    exportGDFFileToCSV(parent, dataFolderOfMainWindow(), dialogOptionsOfMainWindow());
}
void reprocessGDFFileWithNewCOE(QWidget *parent)
{
    reprocessGDFFileWithNewCOE(parent, dataFolderOfMainWindow(), dialogOptionsOfMainWindow());
}
void convertGdfFilesToCsv(QWidget *parent)
{
    convertGdfFilesToCsv(parent, dataFolderOfMainWindow(), dialogOptionsOfMainWindow());
}

void exportGDFFileToCSV(QWidget *parent, const QString &dataFolder, int dialogOptions)
{
    DataFile file(QStringLiteral("gdf"));
    // mkpath also creates missing parent folders and accepts a folder that already exists. Its
    // result is not checked; the prompt is shown either way.
    QDir().mkpath(dataFolder);
    const QString input = askOpenFileName(parent, QStringLiteral("Select Gauge Data File"), dataFolder,
                                          QStringLiteral("GDF files (*.gdf)"), nullptr, dialogOptions);
    if (input.isEmpty())
        return;
    if (!file.openForReading(input, 8192)) {
        UserPrompt::critical(parent, QStringLiteral("Failed To Open File"),
                             QStringLiteral("Failed to open the specified gauge data file!"));
        return;
    }
    // This comes before the save prompt, so the user is not asked for a CSV name when no first
    // record can be reached.
    if (!file.seekToFirstRecord()) {
        UserPrompt::critical(parent, QStringLiteral("Failed To Find First Record"),
                             QStringLiteral("Failed to seek to the first record in the gauge data file!"));
        return;
    }
    const QString output = askSaveFileName(parent, QStringLiteral("Save CSV As..."), proposedCsvName(input),
                                           QStringLiteral("CSV files (*.csv)"), nullptr, dialogOptions);
    if (output.isEmpty())
        return;
    StagedFile csv(output);
    if (!csv.open()) {
        UserPrompt::critical(parent, QStringLiteral("Failed To Create File"),
                             QStringLiteral("Failed to create the specified CSV file."));
        return;
    }
    // Declared after file and csv, so it is destroyed before them: it is given a pointer to the
    // one and a callback that writes to the other.
    GdfCsvConverter converter;
    converter.start(&file, [&csv](const QByteArray &text) { return csv.write(text); });
    // At least 1, because the percent callback divides by it. With a size of 2048, location 512
    // gives 512 * 100 / 2048 = 25.
    const qint64 size = qMax<qint64>(1, file.size());
    SliceWork work;
    work.step = [&converter](int budget) { return converter.step(budget); };
    work.percent = [&file, size]() { return int(file.location() * 100 / size); };
    work.cancel = [&converter]() { converter.cancel(); };
    runInSlices(parent, QStringLiteral("Export GDF data to CSV"), QStringLiteral("Converting %1").arg(input),
                work);
    // Cancelling is tested before failure, so a cancelled export drops the staged output and shows
    // no error.
    if (converter.wasCancelled()) {
        csv.cancel();
        return;
    }
    // The order matters: after a failed conversion the || stops early and commit() is not called.
    if (converter.failed() || !csv.commit()) {
        UserPrompt::critical(
            parent, QStringLiteral("Failed To Write File"),
            QStringLiteral("Failed to write the specified CSV file.\n%1").arg(csv.errorString()));
        return;
    }
    UserPrompt::information(parent, QStringLiteral("Records Written"),
                            recordsWritten(converter.records(), converter.lines()));
}

void reprocessGDFFileWithNewCOE(QWidget *parent, const QString &dataFolder, int dialogOptions)
{
    QDir().mkpath(dataFolder);
    const QString input = askOpenFileName(parent, QStringLiteral("Select Gauge Data File"), dataFolder,
                                          QStringLiteral("GDF files (*.gdf)"), nullptr, dialogOptions);
    if (input.isEmpty())
        return;
    const QString coefficients =
        askOpenFileName(parent, QStringLiteral("Select Gauge Coefficients File"), dataFolder,
                        QStringLiteral("COE files (*.coe)"), nullptr, dialogOptions);
    if (coefficients.isEmpty())
        return;
    // Reached whenever both files were picked. Neither is opened here, so the data file stays
    // unchanged.
    UserPrompt::critical(parent, QStringLiteral("Failed To Load Coefficients"),
                         QStringLiteral("Failed to load the specified coefficients file!"));
}

void convertGdfFilesToCsv(QWidget *parent, const QString &dataFolder, int dialogOptions)
{
    QDir().mkpath(dataFolder);
    const QString input = askOpenFileName(parent, QStringLiteral("Select First Gauge Data File"), dataFolder,
                                          QStringLiteral("GDF files (*.gdf)"), nullptr, dialogOptions);
    if (input.isEmpty())
        return;
    PerGaugeExport run;
    // The progress window lists each gauge's day as it goes; its Cancel stops the run after
    // the current day file. Closed by the user, it is simply no longer updated.
    QPointer<dlgExportProgress> progress = new dlgExportProgress(parent);
    // With progress as the context object, Qt drops this connection when the window is destroyed,
    // so the lambda cannot be called through it afterwards.
    QObject::connect(progress, &dlgExportProgress::exportCancelled, progress, [&run]() { run.cancel(); });
    progress->show();
    // The QPointer is captured by reference and turns null once the window is destroyed, which the
    // test below relies on.
    run.onDayFile = [&progress](int percent, const QString &gauge, const QString &day) {
        if (!progress)
            return;
        progress->exportProgress(percent);
        progress->exportFileResults(gauge, day);
    };
    run.start(input);
    runSlices([&run](int budget) { return run.step(budget); });
    // Deleting null does nothing, so this also holds when the window is already gone.
    delete progress.data();
    // finish() is called after a cancelled run too; only then is it decided which message, if any,
    // to show.
    const bool good = run.finish();
    if (run.wasCancelled())
        return;
    if (!good) {
        UserPrompt::critical(parent, QStringLiteral("Errors"), run.errorText());
        return;
    }
    UserPrompt::information(parent, QStringLiteral("Records Written"),
                            recordsWritten(run.records(), run.lines()));
}
