// One piece of a data source's samples over a time range: a data file, a thumbnail file or the
// live values of a connected unit. getData answers a range from the fragment's cache, loading
// only what the cache lacks.
#pragma once

#include "DEDataSet.h"
#include "DESummary.h"
#include "DESummaryFile.h"

#include <QtCore/QHash>

#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QStringList>

#include <memory>

class DEDataFragment;
class DEDataSource;
struct DEDataFilePlan;
using DEDataFragmentPtr = DEDataFragment *;

class DEDataFragment : public QObject
{
    Q_OBJECT
public:
    DEDataFragment(DEDataSource *source, const QString &name, quint32 startTime, quint32 endTime,
                   QObject *parent = nullptr);
    ~DEDataFragment() override;

    virtual QString typeName() const = 0;
    virtual bool keepLoaded();
    // With false the cache is emptied.
    virtual void setKeepLoaded(bool keep);
    // Whether the owning source deletes the fragment with itself or when it drops it.
    virtual bool autoDelete();
    // Whether the fragment emits newDataAvailable (the source then follows it).
    virtual bool announcesData() const { return true; }
    virtual bool isOpen();
    virtual bool open();
    virtual void close();
    // A fresh index record of the backing file; empty when the fragment has none.
    virtual QByteArray buildIndexRecord();
    virtual quint32 startTime();
    virtual quint32 endTime();
    virtual bool hasData();
    virtual bool isEmpty();
    virtual QStringList &mnemonics();
    // Whether it provides any of the mnemonics; remembered while both lists stay the same, as
    // frames over years ask for every fragment.
    bool providesAny(const QStringList &mnemonics);
    virtual QString &name();
    // The backing file's path ("DEDataFragmentLive" for the live fragment).
    virtual QString location() const = 0;
    // Appends the samples with start <= time <= end to those series of the set whose
    // mnemonics this fragment provides; never adds or removes series.
    virtual bool loadData(quint32 start, quint32 end, DEDataSet &set) = 0;
    // For a fragment whose samples lie in a data file: what a reader on another thread needs to
    // read them itself. Null for a fragment that holds its samples in memory.
    virtual std::shared_ptr<const DEDataFilePlan> filePlan() { return nullptr; }

    // Appends this fragment's samples of [start, end] to out (prepared by setMnemonics),
    // through the cache.
    bool getData(const QStringList &mnemonics, quint32 start, quint32 end, DEDataSet &out);
    // Hands a descriptor to the source; false without a source.
    bool registerMnemonic(const DEMnemonicInfo &info);
    // Forgets cached samples at and after time.
    void discardFrom(quint32 time);

    DEDataSource *source() const { return m_source; }
    void setSource(DEDataSource *source) { m_source = source; }
    quint32 nominalStart() const { return m_nominalStart; }
    quint32 nominalEnd() const { return m_nominalEnd; }
    const DEDataSet &cache() const { return m_cache; }
    quint32 cacheStart() const { return m_cacheStart; }
    quint32 cacheEnd() const { return m_cacheEnd; }
    // Bytes the samples and summaries take, room included (what the budget charges).
    qint64 cacheBytes() const;
    // Empties the cache and the summaries (the budget evicts through this).
    void dropCache();
    // Empties the cache and keeps the summaries.
    void dropSamples();
    qint64 sampleBytes() const { return m_cache.pointCount() * qint64(sizeof(DEDataPoint)); }

    // Samples of [start, end] a request for these mnemonics would decode; -1 when unknown.
    virtual qint64 estimateSamples(const QStringList &mnemonics, quint32 start, quint32 end);
    // Appends, per bucket of 2^level seconds whose first sample lies in [start, end], that
    // sample, the bucket's minimum and its maximum, all at the first sample's time. Summaries
    // are built from the whole fragment when first needed and kept.
    bool getSummaryData(const QStringList &mnemonics, quint32 start, quint32 end, int level, DEDataSet &out);
    // Adds the exact statistics of the mnemonic's samples in [start, end] (with rangeCheck only
    // values in [validMin, validMax]): whole buckets from the summary, the rest read sample by
    // sample.
    void addStatistics(const QString &mnemonic, quint32 start, quint32 end, bool rangeCheck, double validMin,
                       double validMax, DEWindowStatistics &out);
    const DESummarySeries *summary(const QString &mnemonic) const;
    // Summaries stored beside the index: levels from 16 s up are read from there instead of
    // decoding the file.
    void setStoredSummary(std::shared_ptr<const DEStoredSummary> stored) { m_stored = std::move(stored); }
    const DEStoredSummary *storedSummary() const { return m_stored.get(); }

signals:
    void newDataAvailable(DEDataFragmentPtr fragment, quint32 startTime, quint32 endTime);

protected:
    // Tells the budget the cache changed size; called by getData and subclasses.
    void cacheChanged();

    DEDataSource *m_source = nullptr;
    QString m_name;
    bool m_open = false;
    quint32 m_startTime = 0;
    quint32 m_endTime = 0;
    quint32 m_nominalStart = 0;
    quint32 m_nominalEnd = 0;
    QStringList m_mnemonics;
    bool m_keepLoaded = true;
    DEDataSet m_cache;
    quint32 m_cacheStart = 0;
    quint32 m_cacheEnd = 0;
    QHash<QString, DESummarySeries> m_summaries;
    std::shared_ptr<const DEStoredSummary> m_stored;

private:
    // The lists the last providesAny was answered for (held, so their data stay theirs).
    QStringList m_askedFor;
    QStringList m_askedOf;
    bool m_provides = false;

    void ensureSummaries(const QStringList &mnemonics, int level);
    void addSamples(const QString &mnemonic, quint32 start, quint32 end, bool rangeCheck, double validMin,
                    double validMax, DEWindowStatistics &out);
};
