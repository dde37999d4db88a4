// The directory-walking page's CSV export: every downloaded data file of the unit converted
// record by record to a CSV file beside it, one file per timer tick.
#include "wgtDownloadDataOld.h"

#include "DataFile.h"
#include "DeskHost.h"
#include "DeskLog.h"
#include "GdfCsvConverter.h"
#include "SCADAConnection.h"
#include "StagedFile.h"
#include "dlgExportProgress.h"
#include "wgtCalendar.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFileInfo>
#include <QtWidgets/QLabel>

namespace
{
// The data files below a folder, skipping folders whose names begin with ".".
void collectDataFiles(const QString &folder, QStringList &files)
{
    // Descends folder by folder in name order, so the files of a subfolder are appended where its
    // name falls among its neighbours. The extension matches in either case: "A.GDF" is taken like
    // "a.gdf".
    DeskLog::linef("exportProcessDirectory(%s)", folder.toLocal8Bit().constData());
    const QDir dir(folder);
    for (const QFileInfo &entry :
         dir.entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDir::Name)) {
        if (entry.isDir()) {
            if (!entry.fileName().startsWith(QLatin1Char('.')))
                collectDataFiles(entry.filePath(), files);
        } else if (entry.fileName().endsWith(QLatin1String(".gdf"), Qt::CaseInsensitive)) {
            files << entry.filePath();
        }
    }
}

// The last dot counts as an extension only when it stands after the last slash: "/d/a.gdf" gives
// "/d/a.csv", while "/d/u.1/data" gives "/d/u.1/data.csv".
QString csvPathOf(const QString &path)
{
    const int dot = int(path.lastIndexOf(QLatin1Char('.')));
    const int slash = int(path.lastIndexOf(QLatin1Char('/')));
    return (dot > slash ? path.left(dot) : path) + QStringLiteral(".csv");
}
} // namespace

// Only prepares the export: it sets phase 6, the file list and the dialog, and converts nothing
// itself. exportStep then takes files off the list.
void wgtDownloadDataOld::on_btnExport_clicked()
{
    if (!m_connection)
        return;
    const QString unit = unitFolder();
    QDir().mkpath(unit);
    m_phase = 6;
    m_exportFiles.clear();
    collectDataFiles(unit, m_exportFiles);
    // Stays fixed while m_exportFiles shrinks, so their difference is the number of files already
    // taken.
    m_exportTotal = int(m_exportFiles.size());
    setStatus(tr("%1 files left to export").arg(m_exportFiles.size()));
    auto *dialog = new dlgExportProgress(this);
    connect(this, &wgtDownloadDataOld::exportProgress, dialog, &dlgExportProgress::exportProgress);
    connect(this, &wgtDownloadDataOld::exportResults, dialog, &dlgExportProgress::exportFileResults);
    connect(this, &wgtDownloadDataOld::exportDone, dialog, &dlgExportProgress::exportDone);
    connect(dialog, &dlgExportProgress::exportCancelled, this, &wgtDownloadDataOld::exportCancelled);
    dialog->show();
}

// Returns true only with m_converter set and ready to step. Each false return has already reported
// its reason and leaves m_converter empty, which lets exportStep go straight on to the next file.
bool wgtDownloadDataOld::startConversion(const QString &path)
{
    const QString data = deskHost() ? deskHost()->dataLocation() : m_connection->dataLocation();
    m_convertShown = QDir(data).relativeFilePath(path);
    const QString csv = csvPathOf(path);
    const QFileInfo source(path), target(csv);
    // The CSV must be strictly newer than its source. With equal times the file is converted
    // again.
    if (target.exists() && source.lastModified() < target.lastModified()) {
        emit exportResults(m_convertShown, tr("Already processed."));
        return false;
    }
    // Input and output stay local until every check has passed, so an early return releases them
    // and leaves the members alone.
    auto file = std::make_unique<DataFile>(QStringLiteral("gdf"));
    if (!file->openForReading(path, 8192)) {
        emit exportResults(m_convertShown, tr("Failed to open the data file!"));
        return false;
    }
    if (!file->seekToFirstRecord()) {
        emit exportResults(m_convertShown, tr("Failed to seek to the first record in the data file!"));
        return false;
    }
    // Written under a working name and renamed at its good end.
    auto out = std::make_unique<StagedFile>(csv);
    if (!out->open()) {
        emit exportResults(m_convertShown, tr("Failed to create the CSV file!"));
        return false;
    }
    m_convertFile = std::move(file);
    m_convertOut = std::move(out);
    m_converter = std::make_unique<GdfCsvConverter>();
    // The converter writes through this bare pointer, so m_convertOut must outlive m_converter.
    StagedFile *sink = m_convertOut.get();
    m_converter->start(m_convertFile.get(), [sink](const QByteArray &text) { return sink->write(text); });
    return true;
}

// To be called once step() has reported the end, as it reads the converter's outcome and then
// releases all three objects.
bool wgtDownloadDataOld::finishConversion()
{
    bool written = false;
    // commit() is tried only when the converter did not fail, so a broken conversion is never
    // renamed to the final CSV name.
    if (m_converter->failed() || !m_convertOut->commit()) {
        const QString reason =
            m_converter->failed() ? m_converter->errorString() : m_convertOut->errorString();
        emit exportResults(m_convertShown, tr("Failed to write the CSV file: %1").arg(reason));
    } else {
        emit exportResults(m_convertShown, tr("%1 records processed, %2 data lines written to CSV file.")
                                               .arg(m_converter->records())
                                               .arg(m_converter->lines()));
        written = true;
    }
    // Released in the reverse order of their use: the converter goes before the output and the
    // input it points to.
    m_converter.reset();
    m_convertOut.reset();
    m_convertFile.reset();
    return written;
}

void wgtDownloadDataOld::exportStep()
{
    // A file under way goes on in short steps; a cancel stops the export after it.
    if (m_converter) {
        if (!m_converter->step(ConversionStepMs))
            return;
        finishConversion();
    } else if (!m_exportStopping) {
        int taken = m_exportTotal - int(m_exportFiles.size());
        // Files that are up to date or cannot be opened are passed over within one call; the first
        // that starts ends the loop.
        while (!m_exportFiles.isEmpty() && !m_converter) {
            const QString path = m_exportFiles.takeFirst();
            ++taken;
            // Rounded to the nearest percent: the second of 3 files gives (200 + 1) / 3 = 67. It
            // counts files taken, so 100 is sent before the last one is converted.
            emit exportProgress(m_exportTotal > 0 ? (taken * 100 + m_exportTotal / 2) / m_exportTotal : 100);
            startConversion(path);
        }
        // The list may be empty here while its last file has only just begun, so the test for
        // completion below must wait.
        if (m_converter)
            return;
    }
    // Tested before the empty list: a cancel during the last file ends as stopped, without
    // exportDone.
    if (m_exportStopping) {
        m_exportStopping = false;
        m_phase = 4;
        setStatus(tr("Export stopped."));
    } else if (m_exportFiles.isEmpty()) {
        m_phase = 4;
        setStatus(tr("Export complete."));
        emit exportDone();
    } else {
        setStatus(tr("%1 files left to export").arg(m_exportFiles.size()));
    }
}

void wgtDownloadDataOld::exportCancelled()
{
    // A cancel arriving after the export has ended must not leave the flag set, or it would stop
    // the next export at its first step.
    if (m_phase == 6)
        m_exportStopping = true;
}
