// Converts the records of one opened data file to comma-separated text, one line per data
// record under one header line (that of the first line's type). Work proceeds in steps
// within a time budget, so a caller on the GUI thread can keep its window alive; the records
// are read in the steps, and their lines made and written on formatter threads.
#pragma once

#include "CsvSink.h"

#include <QByteArray>
#include <QString>

#include <memory>

class DataFile;

class GdfCsvConverter
{
public:
    GdfCsvConverter();
    ~GdfCsvConverter();
    GdfCsvConverter(const GdfCsvConverter &) = delete;
    GdfCsvConverter &operator=(const GdfCsvConverter &) = delete;

    // The file must be open at its first record and stay open until the run ends; text
    // goes to the sink in pieces, in order, one at a time, from the converter's own threads
    // too (also between steps): what the sink writes to must outlive the converter or the run.
    void start(DataFile *file, CsvSink sink);
    // Converts records for about budgetMs milliseconds (at least one record). True once
    // the run has ended: the file is done, the sink failed, or the run was cancelled.
    bool step(int budgetMs);
    // Ends the run at the next step; nothing more is written.
    void cancel();

    bool isFinished() const;
    bool wasCancelled() const;
    // True when the sink refused text; errorString() says why.
    bool failed() const;
    QString errorString() const;
    int records() const;
    int lines() const;

private:
    struct State;
    std::unique_ptr<State> d;
};

// Runs a whole conversion at once. The counts hold the records read and lines written.
// False when the sink refused text.
bool convertGdfToCsv(DataFile *file, const CsvSink &sink, int &records, int &lines);
