// Monthly thumbnail files (".gdt"): one coarse copy of a month of one data source, built
// from the source's day files. The unit runs the passes in a worker process; the desktop
// runs the same passes in the caller.
//
// A thumbnail file is a data file: the header of the first day file written into it, with
// the creation time set to the month's start M (the 1st at 00:00:00 UTC), then 900-second
// slots. Slot k covers M + 900 k up to M + 900 (k + 1); the record of summarised type T
// for slot k lies at byte H + k * S + O(T), where H is the header length, S the slot
// length and O(T) the type's offset within a slot:
//   - with 1 to 7 record types in the header, each entry in header order: type 100 with a
//     stored length up to 19 has L = 17; any other has L = stored length + 5; only types
//     with L <= 124 are summarised;
//   - with 0 or 8 and more types, only the kind's default type, with L = its built-in
//     payload length + 6.
// Each record: u8 1, u32 time t (little-endian), then the source record (type byte and
// payload) cut or zero-padded to L - 5 bytes. Unfilled space is zero. The file ends where
// its furthest record ends. A new month file is written under a temporary name and renamed
// once its header is whole.
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <vector>

class DataFile;
class LogSink;
class QFile;

struct ThumbnailSlotTable {
    struct Entry {
        quint8 type = 0;
        int length = 0; // L
        int offset = 0; // O(T)
    };
    std::vector<Entry> entries;
    int slotLength = 0; // S

    const Entry *find(quint8 type) const;
    // Builds the table from a thumbnail or day file header (H bytes at least 80).
    static ThumbnailSlotTable fromHeader(const QByteArray &header, int defaultType);
};

class ThumbnailManager
{
public:
    static constexpr int SlotSeconds = 900;
    static constexpr int MaxHeaderLength = 8192;
    static constexpr int FallbackHeaderLength = 1104;

    // One kind of data: its folder, its day file and its default type.
    struct Kind {
        const char *folder;
        const char *dayFile;
        int defaultType;
        const char *operation; // name of its single-source operation in log lines
        const char *noun;
    };
    static const std::vector<Kind> &kinds(); // gauges, gaugecards, inputs, wireless, tarvix, system

    explicit ThumbnailManager(LogSink *log = nullptr);

    // Folders of this machine: where thumbnails are written and where day folders are read.
    void setRootAndArchiveFolder(const QString &rootFolder, const QString &archiveFolder);
    void setJob(const QString &job) { m_job = job; }
    // Thumbnail writes, flushes and syncs that failed since construction.
    int writeFailures() const { return m_writeFailures; }
    QString job() const { return m_job; }

    // Runs the six passes for a day ("yyyy-MM-dd") in the caller.
    void appendDayPasses(const QString &day);
    // One kind's pass: every source folder of the day (for the system kind: the day itself).
    void appendDayKind(const Kind &kind, const QString &day);
    // One source's day into its month's file; the records written, or -1 when skipped.
    int appendDaySingle(const Kind &kind, const QString &day, const QString &source);

    // Opens or creates the month file and builds the slot table.
    bool appendDayOpenThumb(const QString &month, DataFile &dayFile, QFile &thumbnail,
                            const QString &thumbnailPath, int &headerLength, int defaultType,
                            ThumbnailSlotTable &table);
    int appendDayWorker(int headerLength, const ThumbnailSlotTable &table, int dayIndex, quint32 monthStart,
                        DataFile &dayFile, QFile &thumbnail);
    bool writeThumbRecord(QFile &thumbnail, qint64 &position, int headerLength,
                          const ThumbnailSlotTable &table, int dayIndex, quint32 monthStart, quint32 time,
                          quint8 type, const char *record, int recordLength);

    // Seconds since 1970 of the 1st of the month ("yyyy-MM...") at 00:00:00 UTC.
    static quint32 monthStart(const QString &month);
    // The month file of a source (empty source: the system kind's).
    QString thumbnailPath(const Kind &kind, const QString &month, const QString &source) const;
    QString dayFilePath(const Kind &kind, const QString &day, const QString &source) const;

private:
    void log(const QString &text) const;

    LogSink *m_log;
    QString m_rootFolder;
    QString m_archiveFolder;
    QString m_job;
    int m_writeFailures = 0;
};
