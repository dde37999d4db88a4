// The explorer index of one fragment name, folder and month: an ".idx" file under the job
// folder's "indexes" keeps, per data file, its size, modification time, record-type header and
// time index, so that an unchanged file opens without being read. A worker thread reads the
// index and summary files, checks the data files against them, reads the new or changed ones
// and writes both files again (each file's summaries go to disk as soon as it is read); the GUI
// thread only hands the results to the fragments, in timer slices of about 10 ms.
#pragma once

#include "DEIndexBuild.h"
#include "DEIndexRecord.h"
#include "DESummaryFile.h"

#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QObject>
#include <QtCore/QTimer>
#include <QtCore/QVector>

#include <functional>
#include <memory>
#include <thread>

class DEDataFragment;
class DEDataFragmentDataFile;
struct DEFieldLayout;
class DEDataSource;

class DEDataIndex : public QObject
{
    Q_OBJECT
public:
    enum State { Idle = 0, Validating = 10, Scanning = 20, Writing = 100, Ready = 200 };
    static constexpr qint64 SliceMs = 10;
    // The longest a tick of an index that may hand over waits for the worker before it lets the
    // event loop (and the other indexes) run again.
    static constexpr int WaitMs = 1;
    // While its worker goes on with nothing new to take, the index looks again after this long
    // rather than on every turn of the event loop: a turning loop takes a core from the workers.
    static constexpr int PollMs = 1;

    // source gives the job folder (source->folder()); month is "yyyy-MM".
    DEDataIndex(DEDataSource *source, bool overview, const QString &name, const QString &prefix,
                const QString &month, QObject *parent);
    ~DEDataIndex() override;

    bool accepts(DEDataFragment *fragment) const;
    bool addFragment(DEDataFragment *fragment);
    // A fragment that accepts() answered true for.
    void addAccepted(DEDataFragmentDataFile *fragment);
    // Starts the worker on the index and its files (again, from any state). With handOver
    // false the results wait for allowHandOver (a source hands its indexes' results to their
    // fragments in its own order, so that its mnemonics come in that order).
    void startLoad(bool handOver = true);
    void allowHandOver();
    // Stops the worker; the fragments it had not handed over stay unopened, and the index and
    // summary files stay as they were (a half-written one is never named). The index is Ready.
    void cancel();
    // Tells the worker to stop, without waiting for it (cancel and the destructor wait).
    void requestStop();
    bool isReady() const { return m_state == Ready; }
    // The worker still runs (its results are not all in).
    bool isWorking() const { return m_state != Idle && m_state != Ready && !m_finished; }
    // The worker is done and its results wait to be handed over (nothing blocks to tell).
    bool hasFinishedWork() const;
    // Idle, the worker's stage (Validating, Scanning, Writing) or Ready.
    int state() const;

    QString indexFolder() const;
    QString indexFileName() const;
    // The summaries beside the index file.
    QString summaryFileName() const;
    const QString &name() const { return m_name; }
    const QString &prefix() const { return m_prefix; }
    const QString &month() const { return m_month; }
    bool isOverview() const { return m_overview; }
    quint32 monthStart() const { return m_monthStart; }
    quint32 monthEnd() const { return m_monthEnd; }
    const QVector<DEDataFragmentDataFile *> &fragments() const { return m_fragments; }
    // By relative path, as the last finished load left them.
    const QMap<QString, DEIndexEntry> &entries() const { return m_entries; }
    // Milliseconds from any fixed point; slices end by it (tests step it).
    void setClock(std::function<qint64()> msNow) { m_clock = std::move(msNow); }
    // Bytes of the index file the last load read.
    qint64 bytesRead() const { return m_bytesRead; }
    // Relative path of a fragment's file as the index names it.
    QString relativePath(const DEDataFragmentDataFile *fragment) const;

public slots:
    void stateTimer();
    // Stops all work and forgets the source (that is going; the index is freed after it).
    void detachFromSource();

signals:
    // One fragment was opened, from its record or by reading its file.
    void fragmentIndexed();
    // The worker is done, or the index became ready: the source may go on at once.
    void workDone();

private:
    void stopWorker();
    void takeResults();
    void sortFragmentsByEnd();
    // The layout of a record's header for a fragment of that label, made once per load.
    std::shared_ptr<const DEFieldLayout> layoutFor(const QByteArray &recordTypes, const QString &label);

    DEDataSource *m_source = nullptr;
    bool m_overview = false;
    QString m_name;
    QString m_prefix;
    QString m_month;
    quint32 m_monthStart = 0;
    quint32 m_monthEnd = 0;
    QVector<DEDataFragmentDataFile *> m_fragments;
    QMap<QString, DEIndexEntry> m_entries;
    qint64 m_bytesRead = 0;
    std::shared_ptr<DEIndexBuild::Progress> m_progress;
    std::thread m_worker;
    // From the worker so far: files it handled, whether it finished; handed on: fragments
    // counted as indexed, results given to fragments.
    int m_handled = 0;
    bool m_finished = false;
    bool m_handOver = true;
    int m_counted = 0;
    int m_applied = 0;
    QVector<DEIndexBuild::Result> m_results;
    QVector<std::shared_ptr<const DEFieldLayout>> m_layouts;
    QTimer m_timer;
    int m_state = Idle;
    std::function<qint64()> m_clock;
};
