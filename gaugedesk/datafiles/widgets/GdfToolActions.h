// The data-file tool actions on one file the user picks from the local data folder: export
// a data file to CSV, the (refused) reprocessing with a coefficient file, and the
// per-gauge frame-counter export of a job.
#pragma once

class QWidget;
class QString;

// The main window's data folder and dialog options are used.
void exportGDFFileToCSV(QWidget *parent);
void reprocessGDFFileWithNewCOE(QWidget *parent);
void convertGdfFilesToCsv(QWidget *parent);

// The same with the data folder and the dialog options given.
void exportGDFFileToCSV(QWidget *parent, const QString &dataFolder, int dialogOptions);
void reprocessGDFFileWithNewCOE(QWidget *parent, const QString &dataFolder, int dialogOptions);
void convertGdfFilesToCsv(QWidget *parent, const QString &dataFolder, int dialogOptions);

// The CSV name proposed for a data file: everything from its last "." off, then ".csv".
QString proposedCsvName(const QString &dataFile);
