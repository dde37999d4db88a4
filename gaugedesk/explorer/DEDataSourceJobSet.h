// The data source of one downloaded job folder. An overview source takes the monthly thumbnail
// files, a detail source the daily data files; both scan the folder in slices on a zero-interval
// timer, group their fragments into explorer indexes, bring the indexes up one after another
// and then report initialized(). Over many months a detail source reports it once its first and
// last months are in, then scans and brings up the others.
#pragma once

#include "DEDataSource.h"

#include <QtCore/QDate>
#include <QtCore/QFileInfoList>
#include <QtCore/QHash>
#include <QtCore/QMap>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QTimer>

#include <functional>
#include <memory>

class DEDataIndex;
class DEFolderPrefetch;
class SCADAConnection;

class DEDataSourceJobSet : public DEDataSource
{
    Q_OBJECT
public:
    enum JobSetKind { Gauge = 0, GaugeCard = 1, Input = 2, System = 3, RD1 = 4, Wireless = 5, SensorHub = 6 };
    using OrdinalMap = QMap<int, int>;
    // A scan slice ends after this long: the window's longest wait between its events.
    static constexpr qint64 SliceMs = 20;
    // The same once the views are open: their frames come in between.
    static constexpr qint64 LaterSliceMs = 5;
    // Indexes over more months than this let the views open before all are handed over; day
    // folders over more months than this are scanned in two passes, the days of their first and
    // last months before the views open and the others after.
    static constexpr int EarlyViewMonths = 4;
    // After the views opened, the other indexes hand over at most this often.
    static constexpr qint64 BatchMs = 1000;

    DEDataSourceJobSet(QObject *parent, bool overview);
    ~DEDataSourceJobSet() override;

    // Starts or restarts the scan; fragments of an earlier scan stay (and their files are not
    // added twice). Always true.
    bool initialize(const QString &jobFolder, const QDate &startDate, const QDate &endDate);
    bool isInitialized() const { return m_initialized; }
    int progress() const { return m_progress; }
    QString stateText() const { return m_stateText; }
    QStringList stageTexts() const;
    // While the indexes are built: stops them (the months not indexed yet stay out, and their
    // index files as they were) and finishes with what is indexed.
    bool canCancelLoading() const override { return m_state == 700 && !m_initialized; }
    void cancelLoading() override;
    int state() const { return m_state; }
    void fragmentIndexed();
    // An index's worker is done or the index is ready: the indexing goes on at the next turn.
    void indexWorkDone();
    // Takes in one file a download just stored below the job folder.
    bool addDownloadedFile(SCADAConnection *connection, const QString &path);

    using DEDataSource::getDataForRange;
    bool reloadFragment(DEDataFragment *fragment) override;
    bool getDataForRange(const QStringList &mnemonics, quint32 start, quint32 end, DEDataSet &set) override;
    QString folder() const override { return m_jobFolder; }

    bool isOverview() const { return m_overview; }
    const QString &jobFolder() const { return m_jobFolder; }
    QDate startDate() const { return m_startDate; }
    QDate endDate() const { return m_endDate; }
    const QMap<QString, QString> &gaugeNames() const { return m_gaugeNames; }
    const QList<DEDataIndex *> &indexes() const { return m_indexes; }
    // Milliseconds from any fixed point; scan slices end by it (tests step it). Indexes made
    // afterwards take it too.
    void setClock(std::function<qint64()> msNow);

    // File classification.
    bool addThumbnailFile(const QString &folder, const QString &fileName, JobSetKind kind,
                          const OrdinalMap &ordinals);
    bool addDayFolder(const QString &dataFolder, JobSetKind kind, const QString &dayFile,
                      const QString &dayFolder, const QString &channel, const OrdinalMap &ordinals);
    bool addFragmentFile(const QString &path, const QFileInfo &info, const QString &sourceName,
                         const QString &channel, const QString &label, quint32 startTime, quint32 endTime);

    // Labels.
    void loadGaugeNameMap(const QString &jobFolder);
    QString gaugeLabel(const QString &channel) const;
    QString channelLabel(JobSetKind kind, const QString &channel, const OrdinalMap &ordinals) const;
    static OrdinalMap dayFolderOrdinals(const QStringList &channelFolders);
    static OrdinalMap thumbnailOrdinals(const QStringList &fileNames);
    static OrdinalMap cardOrdinals(const QList<int> &slotNumbers);
    static QString sourceName(JobSetKind kind, const QString &dayFile, const QString &channel);

public slots:
    void initializeTimer();

signals:
    void initialized();
    void stateChanged();
    void stateProgress(int percent);

protected:
    // Closes every data file after an answer.
    void requestDone() override;

private:
    void scanThumbnailFolder(const QString &folder, JobSetKind kind);
    void scanDayFolders(const QString &folder, JobSetKind kind, const QString &dayFile);
    template <typename Handle> void workSlice(Handle handle);
    void nextStage();
    void prepareIndexing();
    void prepareLaterIndexing();
    void indexingStep();
    // Keeps in the listing the days of its first and last months (when it spans more than
    // EarlyViewMonths) and puts the others aside for the later pass of this stage.
    void setLaterDaysAside(QStringList &days);
    bool handsOverInBatches() const { return m_initialized && (m_earlyCount > 0 || m_laterPass); }
    void setStage(int state, const QString &text);
    // The data folder and month of the index a file below the job folder belongs to: by its
    // thumbnail folder and file name, or by its day folder; false when it has neither.
    bool indexPlace(const QString &path, QString &folder, QString &month) const;
    struct IndexPlace {
        bool found = false;
        QString folder;
        QString month;
    };
    bool addFragmentAt(const QString &path, const QFileInfo &info, const QString &sourceName,
                       const QString &channel, const QString &label, quint32 startTime, quint32 endTime,
                       const IndexPlace &place);

    QString m_jobFolder;
    bool m_overview = false;
    QDate m_startDate;
    QDate m_endDate;
    QMap<QString, QString> m_gaugeNames;
    bool m_followNewData = false;
    // Whether the source held fragments when the scan began (else no file can come twice).
    bool m_fragmentsBeforeScan = true;
    // While a scan slice adds the entries of its listing (each entry once).
    bool m_inScanSlice = false;
    bool m_initialized = false;
    int m_state = 0;
    QString m_stateText = QStringLiteral("Starting");
    QPointer<QTimer> m_scanTimer;
    // Names of the entries still to be handled.
    QStringList m_pendingEntries;
    // The channel folders of the day folders being scanned, listed ahead.
    std::unique_ptr<DEFolderPrefetch> m_prefetch;
    // The channel folders of each gauge day, listed by the first gauge stage for the others.
    QHash<QString, QStringList> m_gaugeChannels;
    // Source name and label of each gauge channel in the current gauge stage.
    QHash<QString, QPair<QString, QString>> m_gaugeNamesOfStage;
    // The days each day-folder stage put aside for the pass after the views opened, by stage.
    QHash<int, QStringList> m_laterDays;
    // In that pass: the indexes its files went to, which load then.
    bool m_laterPass = false;
    QSet<DEDataIndex *> m_laterIndexes;
    int m_pendingTotal = 0;
    int m_progress = -1;
    OrdinalMap m_thumbnailOrdinals;
    QList<DEDataIndex *> m_indexes;
    // The same by fragment name: a new file is offered only to its name's months.
    QHash<QString, QList<DEDataIndex *>> m_indexesByName;
    // The same by fragment name, data folder and month.
    QHash<QString, DEDataIndex *> m_indexesByPlace;
    // Those of the last folder and month a file was placed in, by fragment name.
    QString m_placeFolder;
    QString m_placeMonth;
    QHash<QString, DEDataIndex *> m_indexesOfPlace;
    // The order in which the indexes load and hand over (positions in m_indexes); the first
    // m_earlyCount of them are what the views wait for.
    QVector<int> m_order;
    int m_earlyCount = 0;
    // The batch being handed over after the views opened: its first position and its start.
    int m_batchFrom = 0;
    qint64 m_batchBegan = 0;
    int m_indexCursor = 0;
    int m_indexedTotal = 0;
    int m_indexedCount = 0;
    // Indexes started so far; those from the cursor on may still be loading.
    int m_indexStarted = 0;
    std::function<qint64()> m_clock;
};
