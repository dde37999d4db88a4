// The post-update sequencer: reads the version of the software that ran before, runs the
// fix-up tasks whose threshold lies above it, one per loop turn, logs the run and writes the
// new version last, so that an interrupted run is repeated whole by the next one.
#pragma once

#include <QFile>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

namespace Updater
{

// The version text of this program; the version file receives it without the "v".
constexpr const char *AppVersionText = "v3.27";
// The chunk-checksum sum that identifies the scada build of version 1.65 (see
// buildChecksumSetting); $UPDATER_BUILD165_CHECKSUM (decimal or 0x hexadecimal) replaces it.
constexpr uint16_t Build165Checksum = 0x5A3C;
uint16_t buildChecksumSetting();

// Sum modulo 65,536 of Qt's CRC-16 (ISO 3309) of each 65,536-byte chunk of a file; false
// when it cannot be opened.
bool chunkChecksum(const QString &machinePath, uint16_t *sum);

// The stored version's text after the cut (from the first digit) and its number (0.0 when
// the text is not a number).
double parseVersion(const QString &trimmed, QString *cut);

// A job name that can name a folder (one path segment).
bool isFolderName(const QString &name);

// One gauge of a slot, from its "gauge.xml".
struct GaugeOrderEntry {
    QString path; // machine path of the gauge.xml
    QString name;
    int index = -1;
    int address = -1;
};
bool GaugeOrderSortByName(const GaugeOrderEntry &a, const GaugeOrderEntry &b);
bool GaugeOrderSortByAddress(const GaugeOrderEntry &a, const GaugeOrderEntry &b);
bool GaugeOrderSortByIndex(const GaugeOrderEntry &a, const GaugeOrderEntry &b);

// The text of a gauge.xml with the index element's text set to index (every line holding
// "<index>"); the rest of each line stays byte for byte.
QByteArray withNewIndex(const QByteArray &content, int index);

// Where the console lines go (standard error unless a test catches them).
using ConsoleSink = void (*)(const QString &line, void *context);
void setConsoleSink(ConsoleSink sink, void *context);
void console(const QString &line);

class UpdaterTask
{
public:
    enum Step {
        StepStartup = 0,
        StepDiagnostics = 100,
        StepThumbnails = 200,
        StepGaugeOrder = 300,
        StepFinish = 10000
    };

    UpdaterTask();
    ~UpdaterTask();

    // Runs the step _currentTask names; true once the finish step has run.
    bool runSlice();

    int currentTask() const { return _currentTask; }
    double version() const { return g_version; }
    QString job() const { return g_job; }
    bool hadError() const { return g_hadError; }

    void initialize();
    void findNextTask();
    bool loadJob();
    void finish();

    // Task 100.
    void dropBadDiagnosticFiles();
    int dropBadDiagnosticFilesDirectoryHelper(const QString &machineFolder);
    bool checkDiagnosticFile(const QString &machinePath);
    // Task 200.
    void createThumbnails();
    // Task 300.
    void fixGaugeOrdering();
    void fixGaugeOrdering(const QString &machineFolder);
    void fixGaugeOrderingHelper(const QString &machineGaugesFolder);
    bool addGauge(QList<GaugeOrderEntry> &list, const QString &machineGaugeFolder);
    void GaugeSaveNewIndex(const GaugeOrderEntry &entry, int index);

private:
    void writeLog(const QString &line);

    int _currentTask = StepStartup;
    std::unique_ptr<QFile> _logFile;
    struct VersionRow {
        double threshold;
        int task;
    };
    VersionRow g_versionInfo[4] = {
        {0.1, StepDiagnostics}, {1.6, StepThumbnails}, {1.75, StepGaugeOrder}, {-1.0, StepFinish}};
    double g_version = 0.0;
    QString g_job;
    bool g_jobUsable = false;
    bool g_hadError = false;
};

} // namespace Updater
