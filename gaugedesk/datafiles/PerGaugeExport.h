// Per-gauge frame-counter export: from one gauge's raw day file inside a job, every gauge
// folder met in any day folder of that data kind gets one CSV file in the job folder, with
// its RawF (type 4) and tagged (type 120) frames set against the last reference frame.
// Files are written under working names and take their final names only at a good end; a
// gauge whose description an earlier gauge already named adds its folder name to its own.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class StagedFile;

class PerGaugeExport
{
public:
    PerGaugeExport();
    ~PerGaugeExport();
    PerGaugeExport(const PerGaugeExport &) = delete;
    PerGaugeExport &operator=(const PerGaugeExport &) = delete;

    // Finds the days and gauges around the chosen "rawData.gdf" and opens the outputs.
    void start(const QString &chosenFile);
    // Converts day files for about budgetMs (at least one). True once every output is done
    // or the run was cancelled; then call finish().
    bool step(int budgetMs);
    // Stops after the current day file; finish() then keeps no output.
    void cancel();
    // Gives every complete output its final name; one that missed a readable day file or a
    // write keeps none. False when errors were collected.
    bool finish();

    // Called before each day file: overall percent, gauge folder, day folder.
    std::function<void(int percent, const QString &gauge, const QString &day)> onDayFile;

    bool wasCancelled() const { return m_cancelled; }
    // Line-feed separated messages; empty when all went well.
    QString errorText() const { return m_errors.join(QLatin1Char('\n')); }
    long long records() const { return m_records; }
    // Lines written over all gauges.
    long long lines() const { return m_totalLines; }
    QStringList outputFiles() const;
    QString jobFolder() const { return m_jobFolder; }

    // A gauge description made safe as a file name: "/", "\", ":", control characters and
    // leading dots become "_".
    static QString safeFileName(const QString &description);

private:
    struct Output {
        QString gauge;
        QString path;
        std::unique_ptr<StagedFile> file;
        long long lines = 0;
        qint64 start = 0;
        bool failed = false;     // a write failed: nothing more goes to it
        bool incomplete = false; // a day file could not be read
    };
    void convertDay(Output &output, const QString &day);
    void fail(const QString &text) { m_errors << text; }

    QString m_kindFolder, m_jobFolder, m_jobName;
    QStringList m_days;
    std::vector<Output> m_outputs;
    size_t m_output = 0;
    int m_day = 0;
    QStringList m_errors;
    long long m_records = 0;
    long long m_totalLines = 0;
    bool m_cancelled = false;
    bool m_done = true;
};
