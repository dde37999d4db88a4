// The fragment over one downloaded data file (".gdf") or monthly thumbnail file (".gdt"): its
// mnemonics come from the file's record-type header, a coarse time index locates a range in
// the file, and index records let a later opening skip reading an unchanged file.
#pragma once

#include "DEDataFileDecode.h"
#include "DEDataFragment.h"
#include "DEIndexRecord.h"

#include <QtCore/QFileInfo>
#include <QtCore/QVector>

#include <memory>
#include <optional>

class DataFile;

// What reading a whole data file gives: its index record and its summaries.
struct DEFileScan {
    DEIndexRecord record;
    QHash<QString, QVector<DESummarySeries>> summaries;
    QHash<QString, quint32> samples;
    // The first byte of no known record type (damage, stepped over as one byte): its offset,
    // -1 when none, and the file's clock there.
    qint64 damageAt = -1;
    quint32 damageTime = 0;
};

// The fields and mnemonics of one record-type header under one fragment name and label: every
// day file of a channel has the same, so the fragments of an index share one.
struct DEFieldLayout {
    QByteArray recordTypes;
    QString label;
    QVector<DEDataFileField> fields;
    QStringList mnemonics;
    QVector<DEMnemonicInfo> infos;
};

class DEDataFragmentDataFile : public DEDataFragment
{
    Q_OBJECT
public:
    // Time records at least this far apart get a time-index entry in a daily file.
    static constexpr quint32 TimeIndexSpacing = 600;

    DEDataFragmentDataFile(bool overview, const QString &path, const QFileInfo &fileInfo, const QString &name,
                           const QString &channel, const QString &label, quint32 startTime, quint32 endTime,
                           DEDataSource *source);

    QString typeName() const override;
    // A data file's fragment is read again by its source, never by itself.
    bool announcesData() const override { return false; }
    bool isOpen() override;
    bool open() override;
    void close() override;
    // Re-reads the file: the record with its entries inline, empty when the file cannot be opened.
    QByteArray buildIndexRecord() override;
    bool isEmpty() override;
    QString location() const override;
    bool loadData(quint32 start, quint32 end, DEDataSet &set) override;
    // From the summaries when built, else from the file bytes the time index puts in the range.
    qint64 estimateSamples(const QStringList &mnemonics, quint32 start, quint32 end) override;
    std::shared_ptr<const DEDataFilePlan> filePlan() override;

    // Reads the whole open file: fills the time index and the data range, and summarises every
    // mnemonic at every level from 16 s up (takeScannedSummaries hands them over).
    DEIndexRecord scanFile();
    void takeScannedSummaries(QHash<QString, QVector<DESummarySeries>> &summaries,
                              QHash<QString, quint32> &samples)
    {
        summaries = std::move(m_scannedSummaries);
        samples = std::move(m_scannedSamples);
        m_scannedSummaries.clear();
        m_scannedSamples.clear();
    }
    // Reads the file at path as scanFile does, touching no fragment (any thread may call it);
    // the record's name and modification time are left to the caller. False when the file does
    // not open as a data file.
    static bool scanPath(const QString &path, bool overview, const QString &name, DEFileScan &out);
    // The mnemonics' fields of a file's record-type entries, named after the fragment name.
    static QVector<DEDataFileField> fieldsOf(const QByteArray &recordTypes, const QString &name);
    static std::shared_ptr<const DEFieldLayout> layoutOf(const QByteArray &recordTypes, const QString &name,
                                                         const QString &label);
    // For a missing file or one shorter than a data-file head.
    DEIndexRecord emptyIndexRecord();
    bool openFromIndex(const DEIndexRecord &record);
    // The same with the record's layout made already (its mnemonics registered by the caller).
    void openFromLayout(const DEIndexRecord &record, const std::shared_ptr<const DEFieldLayout> &layout);
    bool releaseFile();

    // Whether the data file is open now (isOpen answers true always).
    bool isOpenFile() const;
    bool isOverview() const { return m_overview; }
    // Made from the path when first asked for, unless the creator gave one (an empty file info
    // gives none).
    const QFileInfo &fileInfo() const;
    const QString &channel() const { return m_channel; }
    const QString &label() const { return m_label; }
    const QVector<DEDataFileField> &fields() const { return m_fields; }
    const QVector<DETimeIndexEntry> &timeIndex() const { return m_timeIndex; }
    // The path as the index names it: relative to the source's folder, in the file-name codec.
    QByteArray relativeName() const;

private:
    static void scanRecords(DataFile &file, const QVector<DEDataFileField> &fields, bool overview,
                            DEFileScan &out);
    DataFile &dataFile();
    void buildMnemonics(const QByteArray &recordTypes);
    void takeLayout(const DEFieldLayout &layout);
    void clampToNominal();
    void takeDataRange();

    bool m_overview = false;
    DataFile *m_dataFile = nullptr;
    // Made when first asked for, unless the creator gave one.
    mutable std::optional<QFileInfo> m_fileInfo;
    QString m_path;
    mutable QByteArray m_relativeName;
    QVector<DEDataFileField> m_fields;
    QString m_channel;
    QString m_label;
    QVector<DETimeIndexEntry> m_timeIndex;
    bool m_fieldsBuilt = false;
    bool m_empty = false;
    QHash<QString, QVector<DESummarySeries>> m_scannedSummaries;
    QHash<QString, quint32> m_scannedSamples;
    std::shared_ptr<const DEDataFilePlan> m_plan;
};
