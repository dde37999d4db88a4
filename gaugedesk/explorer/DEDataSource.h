// The data behind one explorer view: its fragments and the descriptors of every mnemonic they
// provide. Views ask it for the samples of mnemonics over a time range.
#pragma once

#include "DEDataFragment.h"
#include "DEFrame.h"

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QStringList>
#include <QtCore/QVector>

#include <memory>
#include <vector>

class DEDataSource : public QObject
{
    Q_OBJECT
public:
    explicit DEDataSource(QObject *parent = nullptr);
    // Deletes the fragments whose autoDelete answers true (those it made, or that have no
    // parent, a slice at a time afterwards).
    ~DEDataSource() override;

    // Appends a descriptor unless one of that name exists; emits mnemonicAdded() when it did.
    virtual void addMnemonic(const DEMnemonicInfo &info);
    // Gives a known mnemonic another description; emits mnemonicDescribed() when it changed.
    void describeMnemonic(const QString &name, const QString &description);
    // Appends the fragment (unsorted), becomes its source and follows its newDataAvailable.
    virtual bool addFragment(DEDataFragment *fragment);
    // Re-reads the fragment's backing file.
    virtual bool reloadFragment(DEDataFragment *fragment) = 0;
    // Makes set hold one series per mnemonic and fills it from the fragments that reach
    // [start, end]; false when no fragment ends at or after start.
    virtual bool getDataForRange(const QStringList &mnemonics, quint32 start, quint32 end, DEDataSet &set);
    // The same for a view drawing secondsPerColumn seconds per pixel column: while the range's
    // samples fit in half the budget the set holds every sample; beyond, set.bucketSeconds is
    // 2^k (at most 1/16 column) and each bucket stands as its first sample, minimum and maximum
    // at the first sample's time.
    bool getDataForRange(const QStringList &mnemonics, quint32 start, quint32 end, DEDataSet &set,
                         double secondsPerColumn);
    // A view's answer: the same, but the set keeps per pixel column (columnsPerSecond from
    // columnOrigin) only first, minimum and maximum of each series, whether from samples or
    // summaries.
    bool getColumnsForRange(const QStringList &mnemonics, quint32 start, quint32 end, DEDataSet &set,
                            quint32 columnOrigin, double columnsPerSecond);
    // A view's frame over [start, end] (the window [viewStart, viewEnd] plus margins), in the
    // columns of getColumnsForRange: fills the request with the plans of the data files that
    // reach the range, for a reader on another thread, and with the columns and window
    // statistics of the fragments that hold their samples in memory. Reads no file. Returns
    // true when no file is to be read: the request's memory part is then the whole answer.
    bool planFrame(const QStringList &mnemonics, quint32 start, quint32 end, quint32 viewStart,
                   quint32 viewEnd, quint32 columnOrigin, double columnsPerSecond, DEFrameRequest &request);
    // Exact statistics of a mnemonic's samples in [start, end], whatever a set holds; with
    // rangeCheck values outside [validMin, validMax] are not counted.
    bool windowStatistics(const QString &mnemonic, quint32 start, quint32 end, DEWindowStatistics &out,
                          bool rangeCheck = false, double validMin = 0.0, double validMax = 0.0);
    // Gives every series with samples exact window statistics (updateRange over the points of a
    // full set, windowStatistics for a summarised one).
    void updateRanges(const DEDataSet &set, quint32 start, quint32 end);
    // The coarse levels merged across the source's data files, made anew when any file's plan
    // changed; null when the source has no data file. Charged to the cache budget.
    std::shared_ptr<DECoarseSummary> coarseSummary();
    // The level (bucket 2^level s) a summarised answer for secondsPerColumn takes.
    static int summaryLevel(double secondsPerColumn);

    void sortFragments();
    DEDataFragment *findFragment(const QString &path) const;
    // Drops the fragments that end before time; returns how many. With keepBorrowed those
    // the source does not own (autoDelete false) stay.
    int removeFragmentsBefore(quint32 time, bool keepBorrowed = false);
    // Over the fragments that are not empty; 0 when none.
    quint32 startTime() const;
    quint32 endTime() const;
    // The descriptor of that name, or one shared empty descriptor.
    DEMnemonicInfo &mnemonicInfo(const QString &name);
    void invalidateMnemonicRanges();

    const QVector<DEDataFragment *> &fragments() const { return m_fragments; }
    const QStringList &mnemonicNames() const { return m_mnemonicNames; }

    // Files that could not be read (each once): logged, and the views tell the user.
    void reportUnreadable(const QString &path, const QString &why);
    const QStringList &unreadableFiles() const { return m_unreadable; }
    // Notes on the index behind the view (not saved, partly built), each once per opening.
    void reportIndexNotSaved(const QString &reason);
    void reportIndexNote(const QString &text);
    const QStringList &indexNotes() const { return m_indexNotes; }
    // The spans of time whose files are not indexed (the indexing was cut short), in order and
    // apart: the views open outside them and mark them.
    const QVector<QPair<quint32, quint32>> &unindexedSpans() const { return m_unindexed; }
    // Adds the span, or with covered takes it out (an index done covers it).
    void markUnindexed(quint32 start, quint32 end, bool covered = false);
    // A summary file found damaged: removed, and its fragments read their files again (the
    // index writes it anew at its next opening).
    void forgetStoredSummary(const QString &path);

    // The parent of the fragments and indexes made for this source: when the source goes they
    // are freed a slice at a time, after it.
    QObject *fragmentParent() const { return m_fragmentParent; }

    // The folder the fragments' index names are relative to; empty when none.
    virtual QString folder() const { return {}; }

    // A fragment deleted while it belongs to the source leaves it (called by the fragment).
    void fragmentGone(DEDataFragment *gone);
    // Called by a fragment whose cache changed size or was used.
    virtual void fragmentCacheChanged(DEDataFragment *fragment);

    // The scan state the views show until the source is ready; a plain source is always ready.
    virtual bool isInitialized() const { return true; }
    virtual QString stateText() const { return QString(); }
    virtual QStringList stageTexts() const { return QStringList(); }
    // Percent of the current stage done, 0 to 100.
    virtual int progress() const { return 0; }
    // Whether the loading the views wait for may be cut short now, and cutting it short: the
    // source is then ready with what it loaded so far.
    virtual bool canCancelLoading() const { return false; }
    virtual void cancelLoading() {}

public slots:
    // Forgets the fragment's cached samples from startTime on and tells the views.
    void newDataAvailable(DEDataFragmentPtr fragment, quint32 startTime, quint32 endTime);

signals:
    void newDataAvailable(quint32 startTime, quint32 endTime);
    void mnemonicAdded();
    void mnemonicDescribed(const QString &name);
    void unreadableFilesChanged();
    void indexNotesChanged();

protected:
    // After every answer (the job-set source closes its files here).
    virtual void requestDone() {}

    QVector<DEDataFragment *> m_fragments;
    // Owned one by one, so references handed out stay valid while others are added.
    std::vector<std::unique_ptr<DEMnemonicInfo>> m_mnemonicInfos;
    QStringList m_mnemonicNames;

private:
    // Position of the first fragment that ends at or after start.
    int firstReaching(quint32 start) const;
    // Leaves the fragment: deleted when autoDelete, else handed back to its owner.
    void release(DEDataFragment *fragment, bool sourceGoing = false);

    DEMnemonicInfo m_emptyInfo;
    QStringList m_unreadable;
    QStringList m_indexNotes;
    QVector<QPair<quint32, quint32>> m_unindexed;
    bool m_indexNotSavedTold = false;
    // The fragments by location, for findFragment over years of files.
    QHash<QString, DEDataFragment *> m_byLocation;
    // The fragments whose going this source follows (each once).
    QSet<DEDataFragment *> m_followed;
    std::shared_ptr<DECoarseSummary> m_coarse;
    // Counts changes of the list of fragments; the merged levels were checked at m_coarseFragments.
    quint64 m_fragmentsChanged = 0;
    quint64 m_coarseFragments = 0;
    QObject *m_fragmentParent;
};
