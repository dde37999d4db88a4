// The CSV exporter of a downloaded job: a scan of the job folder for its data sources,
// the start of an export (range, output file, sources, days) and a writer that turns each
// day's data files into one CSV row per sample interval, in timer slices.
#pragma once

#include "ExportText.h"
#include "UnitsCatalogue.h"

#include <QtCore/QByteArray>
#include <QtCore/QElapsedTimer>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

class DataFile;
class ExportFileWriter;
class ExportLanes;
struct ExportLaneRows;
struct ExportTimeStyle;
class ExportRowBatch;
class ExportRowFormatter;
class QFile;
class QTimer;

struct ExportOptions {
    QString outputFileName; // empty: "export.csv" in the job folder
    QString serialNumber;   // without "SN_"
    QString jobName;
    qint64 startTime = 0;
    qint64 endTime = 4294967295LL;
    QStringList excludedGauges; // keys or names
    QStringList includedGauges; // keys or names
    bool noGauges = false;
    bool noHeader = false;
    qint32 sampleInterval = 60;
    bool reprocess = false;
    bool regenerateCalculated = false;
    bool correctBadTemperatures = false;
    bool erraticTemperatureCompensation = false;
    double maxTemperatureVariance = 0.0;
    qint64 timestampShift = 0;
    // Seconds added to every row time for display: the chosen offset minus the computer's.
    qint32 timeZoneOffset = 0;
    bool forceDSTOff = false;
    bool testOnly = false;
    bool exportLineData = false;
    bool exportInputs = false;
    bool exportRD1 = false;
    bool exportWireless = false;
    bool exportHubSensors = false;
    bool exportHubDetails = false;
    bool exportSystemData = false;
    QString swapGaugeA, swapGaugeB;
    // A zone chosen as a fixed offset from UTC (seconds east): rows, their alignment and
    // the day list follow UTC + zoneOffset in every season. Without one, the computer's
    // local time (daylight saving included) is used.
    bool zoneChosen = false;
    qint32 zoneOffset = 0;

    // Rows in UTC + offsetSeconds in every season: sets zoneChosen, zoneOffset and
    // timeZoneOffset (the offset less the computer's current one).
    void chooseZone(qint32 offsetSeconds);
};

// The sensor hub's record.
struct HubRecord {
    quint16 LoggerSN = 0; // hub sensors: bit 0 a reading was read, bit 1 a flow factor
    quint16 ConfigID = 0, Address = 0, PortConfig = 0, SampleRate = 0, GSMID = 0, PresUnit = 0, PresAtmos = 0,
            PresOffset = 0, TempUnit = 0, FlowUnit = 0, XBEEPreID = 0, XBEENetID = 0, XBEEPower = 0,
            SDFileNo = 0;
    quint16 sensorType[16] = {};
    quint32 kFactor = 0;
    quint16 signal[16] = {};
    quint16 battery[16] = {};
    qint16 temperature[16] = {};
    quint32 reading = 0;
};

struct ExportValues {
    qint64 time = 0;
    float pressure = 0, temperature = 0;
    float lineVoltage = 0, lineCurrent = 0;
    qint32 diskFree = 0, cardFree = 0, cardSize = 0;
    float dieTemperature = 0, ambient = 0, cpuLoad = 0;
    qint32 freeMemory = 0, connections = 0;
    float systemVoltage = 0, systemCurrent = 0, systemTemperature = 0;
    float cpuUser = 0, cpuSystem = 0, cpuIdle = 0;
    quint16 apvcc = 0;
    quint8 systemFlags = 0;
    float inputCurrent[4] = {}, inputScaled[4] = {};
    float batteryVoltage = 0, rd1Temperature = 0;
    qint8 rssi = 0, wirelessStatus = 0;
    quint16 tac = 0;
    quint32 cid = 0;
    quint32 rawCount1 = 0, rawCount2 = 0;
    quint16 rawWords[6] = {};
    HubRecord hub; // last: only the hub's sources copy it
};

// Damage met in a data file: a byte of no known record type, stepped over. The records from
// there to the file's next absolute time (or its end) take their times from what was lost.
struct ExportDamage {
    qint64 offset = 0;    // of the first such byte
    qint64 endOffset = 0; // of that absolute time record, or the file's size
    bool toEnd = true;    // no absolute time follows
    // Data records of the file's types follow in the span. The times in doubt run from the
    // clock at the damage to that absolute time (or the span's last record), as far as any of
    // the span's records reads.
    bool recordsFollow = false;
    qint64 firstTime = 0, lastTime = 0;
};

struct ExportSource {
    enum Kind {
        gauge = 0,
        line = 1,
        system = 2,
        inputs = 3,
        rd1 = 4,
        wireless = 5,
        hubSensor = 7,
        hubUnit = 8
    };
    QString key;
    QString columnPrefix;
    DataFile *reader = nullptr;
    int kind = gauge;
    DataFile *calcFile = nullptr;
    qint64 fileStartTime = 0;
    bool openedToday = false;
    ExportValues row, previous, current;
    bool isZirUDU = false;
    bool extraRecord = false;
    float lastPressure = 0, lastTemperature = 0;
    std::vector<ExportDamage> damage; // met in the day's file so far
};

class ExportData : public QObject
{
    Q_OBJECT
public:
    // The no-value mark, -1.234e30 as a 32-bit float.
    static float noValue()
    {
        const quint32 bits = 0xF179344Eu;
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

    ExportData(const QString &dataFolder, const QString &serialNumber, const QString &jobName,
               QObject *parent = nullptr);
    ~ExportData() override;

    ExportOptions options;

    int localTimezoneIndex() const { return m_localTimezoneIndex; }
    qint64 firstTime() const { return m_firstTime; }
    qint64 lastTime() const { return m_lastTime; }
    const QStringList &gauges() const { return m_gauges; }
    const QStringList &lineFolders() const { return m_lineFolders; }
    const QStringList &rd1Folders() const { return m_rd1Folders; }
    const QStringList &wirelessFolders() const { return m_wirelessFolders; }
    const QStringList &hubFolders() const { return m_hubFolders; }
    const QStringList &inputFolders() const { return m_inputFolders; }
    const QList<ExportSource *> &sources() const { return m_sources; }
    const QStringList &days() const { return m_days; }
    // Folders and data files of the export's days that exist but could not be read (full
    // paths, in the order met): their data is missing from the file. Each of findGauges and
    // startExport starts it anew with the folders it could not list.
    const QStringList &unreadable() const { return m_unreadable; }
    // unreadable() as a user reads it: each named from the job's folder, the first `shown` of
    // them and then how many more, so that a job of many cannot fill the screen.
    // Damaged files are named there too, each with its damage.
    QStringList unreadableNames(int shown = UnreadableShown) const;
    static constexpr int UnreadableShown = 20;
    // Damage met in the export's data files (full paths, in the order met): the values are
    // exported as read, and the times of the span's records may be off. Cleared with unreadable().
    struct DamagedFile {
        QString path;
        ExportDamage damage;
    };
    const QList<DamagedFile> &damaged() const { return m_damaged; }
    // What a damaged file holds, after its name: the offset and the span, its times as the
    // export's rows show them.
    QString damageText(const ExportDamage &damage) const;
    bool timeRangeFound() const { return m_timeRangeFound; }
    int exportState() const { return m_exportState; }
    QString gaugeName(const QString &key) const;
    int gaugeIndex(const QString &key) const;
    bool resolveGaugeKeys(QStringList &list) const;

    void findGauges();
    void readGaugeConfig(const QString &path, const QString &key);
    void startExport();
    // Time one export slice may take before it yields to the event loop; slices run back to
    // back. 250 ms by default; a window keeps it short (20 ms) to stay responsive.
    void setSliceBudgetMs(int ms) { m_sliceBudgetMs = ms < 0 ? 0 : ms; }
    int sliceBudgetMs() const { return m_sliceBudgetMs; }
    // Stops a running export: the working file is removed, an earlier output file stays,
    // and exportCancelled() follows. Does nothing while no export runs.
    void cancelExport();

    bool readSourceRecord(ExportSource &source);
    bool advanceSources(qint64 t);
    // One source's step of advanceSources: true when it received new row values. The record
    // buffer holds 65536 bytes; with `log`, debug lines are kept there instead of written.
    bool advanceSource(ExportSource &source, qint64 t, char *buffer, QStringList *log) const;
    // True when the source's next data record has the time of its current one.
    bool sameTimeRecordFollows(ExportSource &source);

public slots:
    void exportTimer();

signals:
    void progressValue(int value);
    void exportError(QString title, QString message);
    void exportStarted();
    void exportComplete();
    void exportCancelled();

private:
    QString jobPath() const;
    QString configFolder() const;
    void widenRange(const QString &day);
    bool compareGaugeKeys(const QString &a, const QString &b) const;
    static bool compareSlotNames(const QString &a, const QString &b);
    void resetRunningValues(ExportSource &source);
    void beginDay(const QString &day);
    // False while the day is unfinished at the end of the slice, or when a write failed.
    bool writeDayRows(const QElapsedTimer &slice);
    void openSourceFile(ExportSource &source, const QString &path, const char *objectName,
                        const char *failure);
    // The sub-folders of a folder by name; an existing folder that cannot be listed is noted
    // as unread.
    QStringList listFolder(const QString &path);
    void noteUnreadable(const QString &path);
    static bool canList(const QString &folder);
    void closeDayFiles();
    QByteArray headerText() const;
    bool hasValue(const ExportSource &source) const;
    static bool readSourceRecord(ExportSource &source, QStringList *log);
    // The unknown byte just read at `at`, with the clock there: noted with its span unless it
    // lies in the span noted last. The reader's position stays.
    static void noteDamage(ExportSource &source, qint64 at, qint64 clock);
    // Whether the record just read lies in the span noted last and is a data record of a type
    // the file does not declare (when it declares any), or an absolute time before the span's
    // end, one too far from the file's times to end it: the lost bytes read as a record, whose
    // values are not taken (no later record of the file would put them right).
    static bool fromDamage(const ExportSource &source, int id, int length);
    ExportTimeStyle timeStyle() const;
    static bool sameTimeRecordFollows(ExportSource &source, char *buffer);
    // The slow part of the above: the records before the next data or time record stepped over.
    static bool dataRecordAfterOthers(ExportSource &source, char *buffer);
    // Starts every source through `rows` row times from t, side by side: what each row shows
    // and whether each next step brought new values go into m_laneRows[block].
    void startLanes(int block, qint64 t, qint64 rows);
    // True once the lanes are through the block, waiting at most `ms`; then writes their
    // debug lines.
    bool lanesThrough(int block, qint64 ms);
    // Once every row is laid out: the lanes' threads end and their blocks are freed while the
    // last text is made, not after the file is in place.
    void releaseLanes();
    void runLane(ExportSource &source, ExportLaneRows &lane, qint64 t, qint64 rows) const;
    qint64 secondsSinceMidnight(qint64 t) const;
    // Once the output is synced (waiting at most waitMs of the slice for the text), the target
    // is replaced.
    void finishExport(qint64 waitMs);
    void failWrite(const QString &reason);
    bool openOutput(const QString &target);
    void discardOutput();
    // Tells the formatters (and through them the writer thread) that the rows are all
    // there, so that the last text and the sync follow at once; the slices' timer then looks
    // in each millisecond until the file is on the disk.
    void endRows();
    // True once every row is written and the working file is on the disk (or needs no
    // sync). It waits at most waitMs for the formatters' text (after endRows(), which it calls
    // when not yet called), never for the disk: the writer's end wakes the slices at once,
    // and the slices' timer asks again until the writer is done.
    bool outputSynced(qint64 waitMs);
    bool replaceTarget(QString *reason);
    // The words for a failed write or sync of the output; a pipe's reader that went away
    // is named as such.
    static QString writeFailureText(int error);
    // Hands the rows laid out so far to the formatter thread.
    bool writeBatch();
    // Rows handed on and not yet written, in bytes.
    qint64 outputBacklog() const;

    QStringList m_gauges, m_lineFolders, m_rd1Folders, m_wirelessFolders, m_hubFolders, m_inputFolders;
    QList<ExportSource *> m_sources;
    QMap<QString, QString> m_gaugeNames, m_gaugeKeyToName, m_gaugeNameToKey;
    QMap<QString, int> m_gaugeIndexes;
    qint64 m_firstTime = 0, m_lastTime = 0;
    bool m_timeRangeFound = false;
    qint64 m_minimumValidTime = 1262304000;
    int m_localTimezoneIndex = 12;
    QString m_dataFolder;
    int m_exportState = 0;
    int m_currentDay = 0;
    QStringList m_days;
    QStringList m_unreadable;
    QList<DamagedFile> m_damaged;
    bool m_headerWritten = false;
    QFile *m_outputFile = nullptr;
    // Where the rows go: the output path, and the working file renamed onto it at the good
    // end (empty when the output is written directly, e.g. a device).
    QString m_targetPath, m_workingPath;
    std::shared_ptr<ExportFileWriter> m_writer;      // writes the rows to m_outputFile's file
    std::shared_ptr<ExportRowFormatter> m_formatter; // turns the rows into text for the writer
    std::unique_ptr<ExportRowBatch> m_batch;         // the rows laid out and not yet handed on
    bool m_outputFinishing = false;                  // the writer was told the rows are all there
    // Rows handed to the writer and not yet written, beyond which the slices wait.
    static constexpr qint64 MaximumBacklog = 8 * 1024 * 1024;
    int m_daysDone = 0;
    int m_lastProgress = 0;
    bool m_hasGeo = false;
    QTimer *m_timer;
    // Unit conversions of the tick: pressure, temperature, voltage, current.
    unitsConversion m_pressure, m_temperature, m_voltage, m_current;
    std::unique_ptr<char[]> m_recordBuffer;
    std::unique_ptr<ExportLanes> m_lanes; // helpers of runLanes, started when first needed
    // Per source, the block of rows being laid out and the one after it.
    std::vector<ExportLaneRows> m_laneRows[2];
    int m_block = 0; // the block at m_rowTime
    // ... is started through the lanes already (and may be on its way between slices: all
    // that touches the sources waits for it first).
    bool m_blockReady = false;
    int m_sliceBudgetMs = 250;
    static constexpr int MinimumSliceMs = 2;
    int m_thisSliceMs = 250;    // the slice in hand's budget
    QElapsedTimer m_sinceSlice; // since the last slice ended
    bool m_firstSlice = false;  // the next slice is the run's first
    // The day being written: its files stay open between slices.
    bool m_dayOpen = false, m_rowsMore = false;
    qint64 m_rowTime = 0, m_windowEnd = 0;
};
