// Coarse summary levels of a source merged across its data files: per mnemonic, every file's
// stored buckets of the coarse levels side by side in time order, read once from the summary
// files and then kept in memory, so that a frame over years folds its buckets from there and
// its cost does not grow with the number of files. A mnemonic's levels are built by the first
// frame that needs them, in one pass over the files; the frame workers of a source's views
// share them (one builds, the other waits). A file whose levels cannot be read, or that holds
// too few samples for buckets, stays out and is read by the frame as before; one that keeps no
// level as fine as the finer merged levels is in the coarser ones only.
#pragma once

#include "DEDataFilePlan.h"
#include "DESummary.h"

#include <QtCore/QHash>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVector>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class DECoarseSummary
{
public:
    // Merged levels: 2^9 s buckets, 2^10 s, and every second level up to 2^16 s.
    static constexpr int FinestLevel = 9;
    static constexpr int CoarsestLevel = 16;
    static bool isMerged(int level) { return level == FinestLevel || (level >= 10 && level % 2 == 0); }

    // A bucket as it is kept: packed, years of them are held.
#pragma pack(push, 4)
    struct Bucket {
        quint32 firstTime = 0;
        float firstValue = 0.0f;
        float minimum = 0.0f;
        float maximum = 0.0f;
        quint32 count = 0;
        double sum = 0.0;
    };
#pragma pack(pop)
    struct Level {
        int level = 0;
        QVector<Bucket> buckets; // ascending by first time
    };
    struct Series {
        std::vector<Level> levels; // the merged levels, finest first
        // Per plan of the summary: the finest merged level its buckets are in (they are in every
        // coarser one too; NotIncluded when in none: a file keeps no level finer than its
        // samples), and whether its file holds the mnemonic at all.
        static constexpr quint8 NotIncluded = 0xFF;
        std::vector<quint8> includedFrom;
        std::vector<char> holds;
        bool includes(size_t plan, int level) const { return includedFrom[plan] <= level; }
        // The coarsest merged level at or below `level`; null below FinestLevel.
        const Level *levelFor(int level) const;
        qint64 bytes() const;
    };

    // plans: every data file of the source that provides a mnemonic. Levels that would take
    // more than byteLimit in all are not built.
    DECoarseSummary(QVector<std::shared_ptr<const DEDataFilePlan>> plans, qint64 byteLimit);

    // The merged levels of a mnemonic, built on the first call. Null when they would pass the
    // limit or cancel stopped the building. Summary files found damaged are added to damaged.
    std::shared_ptr<const Series> series(const QString &mnemonic, const std::atomic<bool> *cancel,
                                         QStringList &damaged);
    // Position of the plan among the summary's; -1 when it is not one of them.
    int indexOf(const DEDataFilePlan *plan) const
    {
        return m_index.value(plan, -1);
    }
    const QVector<std::shared_ptr<const DEDataFilePlan>> &plans() const
    {
        return m_plans;
    }
    // Bytes the built levels take.
    qint64 bytes() const
    {
        return m_bytes.load();
    }

private:
    std::shared_ptr<const Series> build(const QString &mnemonic, const std::atomic<bool> *cancel,
                                        QStringList &damaged);

    const QVector<std::shared_ptr<const DEDataFilePlan>> m_plans;
    QHash<const DEDataFilePlan *, int> m_index;
    const qint64 m_byteLimit;
    std::atomic<qint64> m_bytes{0};
    // m_mutex guards m_series and the building.
    std::mutex m_mutex;
    std::map<QString, std::shared_ptr<const Series>> m_series;
    // Mnemonics whose levels would pass the limit.
    QStringList m_tooLarge;
};
