// Historical data for MODBUS clients and bus clients: the lookup (one-minute samples of every
// gauge from a start time, command 230) and the replay (a job's records from a start time in
// acknowledged blocks of named values, commands 231, 232 and 234). Both run in forked workers.
#pragma once

#include "DebugText.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <memory>
#include <sys/types.h>
#include <vector>

class DataFile;
class Message;
class PubSubInterface;

class HistoricalDataManager
{
public:
    static constexpr int LookupSlots = 30;
    static constexpr int BlockBytes = 4096;
    static constexpr int AckTimeoutMs = 60000;
    static constexpr int ContinueTimeoutMs = 60000;

    // One block of replay items.
    struct ReplayData {
        char bytes[BlockBytes];
        int fill = 0;
        bool full = false;
    };

    struct FileEntry {
        QString path;
        std::unique_ptr<DataFile> file;
        int kind = 0;   // 0 system, 1 gauge card raw, 2 gauge calculated
        int number = 0; // source number; 0 for system files
        quint32 time = 0;
        int recordType = 0;
        int recordLength = 0;
        char record[256];
    };

    struct ReplayJob {
        int id = 0;
        QString jobName;
        QString startText;
        quint32 start = 0;
        QStringList days;
        QMap<QString, int> dayAreas;
        std::vector<std::unique_ptr<FileEntry>> openFiles;
        QMap<QString, int> sources;
        qint32 sequence = 0;
        qint64 timerStart = 0; // ms, restarted at each accepted acknowledgement
    };

    HistoricalDataManager();
    ~HistoricalDataManager();

    // Command 230: queues the lookup; one worker at a time publishes one block per gauge and
    // the completion (their messages carry no request id).
    void lookup(const QString &job, int dataType, int units, const QString &startDate,
                const QString &startTime, const QString &gaugeList);
    // The values of one gauge from start on: n x 4 bytes of little-endian floats, n <= 30.
    static QByteArray sampleGauge(const QString &job, const QString &startDate, quint32 start,
                                  const QString &gaugeFolder, int dataType, int gaugeIndex);
    // The start of a lookup as seconds since 1970 (UTC); false when not a valid date and time.
    static bool lookupStart(const QString &startDate, const QString &startTime, quint32 *start);

    // Starts the next queued lookup when none runs; called once per pass.
    void step();
    bool lookupRunning() const { return m_lookupWorker > 0; }
    bool lookupWaiting() const { return !m_lookups.empty(); }

    // Command 231: forks a replay worker for a new job; the id it got (the worker answers).
    int beginHistoricalReplay(const QString &job, const QString &startText, const QString &replyToken);

    // Replay items.
    static void replayAddInt(ReplayData *block, const char *name, qint32 value);
    static void replayAddFloat(ReplayData *block, const char *name, float value);
    static void replayAddString(ReplayData *block, const char *name, const char *value);
    // The items of one record (type byte first) of a file with the given source number.
    static void addRecordItems(ReplayData *block, const char *record, int length, int number);
    // The sources text "name=number|name=number".
    static QMap<QString, int> parseSources(const QString &text);

private:
    // The replay worker: its own bus client, its own loop; never returns.
    [[noreturn]] void runReplayWorker(ReplayJob &job, const QString &replyToken, pid_t parent);
    bool prepFileForHistoricalReplay(ReplayJob &job, int kind, const QString &path, int number);
    void processReplayFileList(ReplayJob &job, PubSubInterface &bus, const QString &replyToken);
    static bool readHeld(FileEntry &entry);

    struct LookupRequest {
        QString job;
        int dataType = 0;
        int units = 0;
        QString startDate;
        QString startTime;
        QString gaugeList;
    };
    [[noreturn]] void runLookupWorker(const LookupRequest &request);

    std::vector<LookupRequest> m_lookups; // waiting, oldest first
    pid_t m_lookupWorker = -1;
    int m_lookupFD = -1; // readable once the lookup worker ended
    int m_nextReplayJobID = 1;
    DebugTextTarget m_debug;
};
