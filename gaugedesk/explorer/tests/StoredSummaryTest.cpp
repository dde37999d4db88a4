// Summaries stored beside the index: made while the index scan reads a new file, equal to a
// plain minimum and maximum over the samples at every level, read from the file at the next
// opening without decoding a data file, and made anew when the file is damaged.
#include "DEDataFragmentDataFile.h"
#include "DEDataIndex.h"
#include "DEDataSource.h"
#include "DESummaryFile.h"
#include "GdfFixture.h"
#include "SummaryJobFixture.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>

namespace
{

using namespace gdffixture;
using namespace summaryjob;

// The plain answer: per 2^level-second bucket, first sample, minimum, maximum and count.
std::map<quint32, DESummaryBucket> plainBuckets(const QVector<DEDataPoint> &samples, int level)
{
    std::map<quint32, DESummaryBucket> out;
    for (const DEDataPoint &p : samples) {
        const quint32 key = p.time >> level;
        auto found = out.find(key);
        if (found == out.end()) {
            DESummaryBucket b;
            b.firstTime = p.time;
            b.firstValue = b.minimum = b.maximum = p.value;
            found = out.emplace(key, b).first;
        }
        found->second.minimum = std::min(found->second.minimum, p.value);
        found->second.maximum = std::max(found->second.maximum, p.value);
        ++found->second.count;
    }
    return out;
}

// The finest level a file keeps: the first whose buckets hold 64 samples on average and are no
// finer than the samples' spacing; -1 when none does.
int finestKept(const QVector<DEDataPoint> &samples)
{
    if (samples.isEmpty())
        return -1;
    const double spacing =
        (double(samples.last().time) - double(samples.first().time) + 1.0) / samples.size();
    for (int level = DESummaryFile::FinestLevel; level < 32; ++level) {
        const auto buckets = plainBuckets(samples, level);
        if (qint64(buckets.size()) * 64 <= samples.size() && double(quint64(1) << level) >= spacing)
            return level;
        if (buckets.size() <= 1)
            return -1;
    }
    return -1;
}

QVector<DEDataPoint> samplesOf(DEDataFragment *fragment)
{
    DEDataSet set;
    set.setMnemonics({Level}, true);
    fragment->loadData(0, 0xFFFFFFFFu, set);
    return set.series.isEmpty() ? QVector<DEDataPoint>() : set.series[0].points;
}

// Checks the stored buckets of every level of every fragment against the plain answer.
void expectStoredAgree(const Job::Opening &o, const char *what)
{
    for (DEDataFragmentDataFile *f : o.fragments) {
        const DEStoredSummary *stored = f->storedSummary();
        ASSERT_NE(stored, nullptr) << what;
        const QVector<DEDataPoint> samples = samplesOf(f);
        EXPECT_EQ(stored->samples(Level), samples.size()) << what;
        const auto found = stored->series.constFind(Level);
        ASSERT_NE(found, stored->series.constEnd()) << what;
        const int finest = finestKept(samples);
        if (finest < 0) {
            EXPECT_TRUE(found->levels.isEmpty()) << what << ": too few samples for buckets";
        } else {
            ASSERT_FALSE(found->levels.isEmpty()) << what;
            EXPECT_EQ(found->levels.first().level, finest) << what;
            EXPECT_LE(found->levels.last().buckets, 1u) << what << ": up to one bucket";
        }
        for (const DEStoredSummary::Level &l : found->levels) {
            DESummarySeries read;
            ASSERT_TRUE(DESummaryFile::readLevel(*stored, l, read)) << what << " level " << l.level;
            const auto plain = plainBuckets(samples, l.level);
            ASSERT_EQ(size_t(read.buckets.size()), plain.size()) << what << " level " << l.level;
            auto p = plain.begin();
            for (const DESummaryBucket &b : read.buckets) {
                const DESummaryBucket &want = (p++)->second;
                EXPECT_EQ(b.firstTime, want.firstTime) << what << " level " << l.level;
                EXPECT_EQ(b.firstValue, want.firstValue) << what << " level " << l.level;
                EXPECT_EQ(b.minimum, want.minimum) << what << " level " << l.level << " at " << b.firstTime;
                EXPECT_EQ(b.maximum, want.maximum) << what << " level " << l.level << " at " << b.firstTime;
                EXPECT_EQ(b.count, want.count) << what << " level " << l.level;
            }
        }
        // A summarised answer from the stored buckets: first, minimum and maximum per bucket.
        for (int asked : {4, 7, 11, 20}) {
            DEDataSet set;
            set.setMnemonics({Level}, true);
            ASSERT_TRUE(f->getSummaryData({Level}, 0, 0xFFFFFFFFu, asked, set));
            const auto plain = plainBuckets(samples, asked);
            ASSERT_EQ(size_t(set.series[0].points.size()), 3 * plain.size()) << what << " asked " << asked;
            auto p = plain.begin();
            for (int i = 0; i < set.series[0].points.size(); i += 3, ++p) {
                EXPECT_EQ(set.series[0].points[i].value, p->second.firstValue);
                EXPECT_EQ(set.series[0].points[i + 1].value, p->second.minimum);
                EXPECT_EQ(set.series[0].points[i + 2].value, p->second.maximum);
            }
        }
    }
}

TEST(StoredSummary, StoredBucketsEqualAPlainMinimumAndMaximumAtEveryLevel)
{
    const struct {
        const char *what;
        quint32 from, to, hole;
    } spans[] = {
        {"a minute", 600, 659, 0},
        {"an hour with holes", 3600, 7199, 7},
        {"a whole day", 0, 86399, 0},
        {"a bucket's last second to the next's first", 15, 16, 0},
    };
    for (const auto &span : spans) {
        Job job;
        ASSERT_TRUE(job.writeDay(1, span.from, span.to, span.hole));
        ASSERT_TRUE(job.writeDay(2, 0, 3599, 0));
        {
            auto scanned = job.open({1, 2});
            ASSERT_NO_FATAL_FAILURE(expectStoredAgree(*scanned, span.what));
        }
        ASSERT_FALSE(job.summaryBytes().isEmpty()) << span.what;
        // The next opening reads the stored summaries, not the data files: made unreadable
        // with their size and time kept, the answers stay the same.
        for (int day : {1, 2}) {
            const QString p = job.path(dayFile(day));
            const QDateTime was = QFileInfo(p).lastModified();
            const qint64 size = QFileInfo(p).size();
            QFile f(p);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(int(size), '\xee'));
            f.flush();
            ASSERT_TRUE(f.setFileTime(was, QFileDevice::FileModificationTime));
        }
        auto reopened = job.open({1, 2});
        // A view's request of 16 and more samples a column (40 columns here) is answered from
        // the stored buckets, as wide as the columns ask; a sparser one from the samples. A file
        // too sparse to keep buckets is read as samples.
        reopened->source->sortFragments();
        qint64 samples = 0;
        auto keepsLevels = [](DEDataFragmentDataFile *f) {
            const auto found = f->storedSummary()->series.constFind(Level);
            return found != f->storedSummary()->series.constEnd() && !found->levels.isEmpty();
        };
        auto overwritten = [&](quint32 time) {
            for (DEDataFragmentDataFile *f : reopened->fragments)
                if (time >= f->startTime() && time <= f->endTime())
                    return !keepsLevels(f);
            return false;
        };
        for (DEDataFragmentDataFile *f : reopened->fragments)
            samples += f->storedSummary()->samples(Level);
        DEDataSet view;
        ASSERT_TRUE(reopened->source->getDataForRange({Level}, Day, Day + 2 * 86400 - 1, view, 86400 / 20.0));
        if (samples >= 16 * 40) {
            EXPECT_EQ(view.bucketSeconds, 256u) << span.what;
            EXPECT_FALSE(view.series[0].points.isEmpty()) << span.what;
            for (const DEDataPoint &p : view.series[0].points)
                EXPECT_TRUE(overwritten(p.time) || p.value >= 90.0f)
                    << span.what << ": no value of the overwritten file at " << p.time;
        } else {
            EXPECT_EQ(view.bucketSeconds, 0u) << span.what;
        }
        for (DEDataFragmentDataFile *f : reopened->fragments) {
            ASSERT_NE(f->storedSummary(), nullptr) << span.what;
            if (!keepsLevels(f))
                continue;
            DEDataSet set;
            set.setMnemonics({Level}, true);
            ASSERT_TRUE(f->getSummaryData({Level}, 0, 0xFFFFFFFFu, 8, set));
            EXPECT_FALSE(set.series[0].points.isEmpty()) << span.what;
            for (const DEDataPoint &p : set.series[0].points)
                EXPECT_GE(p.value, 90.0f) << span.what << ": no value of the overwritten file";
        }
    }
}

TEST(StoredSummary, ADamagedSummaryFileIsMadeAnew)
{
    using Damage = QByteArray (*)(QByteArray);
    const struct {
        const char *what;
        Damage damage;
    } cases[] = {
        {"a bucket",
         [](QByteArray b) {
             b[b.size() - 30] = char(b[b.size() - 30] ^ 0x5a);
             return b;
         }},
        {"a directory",
         [](QByteArray b) {
             b[12 + 30] = char(b[12 + 30] ^ 0x5a);
             return b;
         }},
        {"the version",
         [](QByteArray b) {
             b[9] = char(b[9] ^ 0x5a);
             return b;
         }},
        {"the version before",
         [](QByteArray b) {
             b[8] = char(DESummaryFile::Version - 1);
             return b;
         }},
        {"cut short", [](QByteArray b) { return b.left(b.size() - 7); }},
        {"padded", [](QByteArray b) { return b + QByteArray(4096, '\xee'); }},
        {"empty", [](QByteArray) { return QByteArray(); }},
    };
    for (const auto &c : cases) {
        Job job;
        ASSERT_TRUE(job.writeDay(1, 0, 7199, 0));
        ASSERT_TRUE(job.writeDay(2, 0, 3599, 0));
        job.open({1, 2});
        const QByteArray good = job.summaryBytes();
        ASSERT_GT(good.size(), 100);
        QFile f(job.summaryPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.damage(good));
        f.close();
        {
            // Damage found when a level is read: the answer comes from the data file.
            auto o = job.open({1, 2});
            for (DEDataFragmentDataFile *fragment : o->fragments) {
                const QVector<DEDataPoint> samples = samplesOf(fragment);
                for (int asked = 20; asked >= 4; --asked) {
                    DEDataSet set;
                    set.setMnemonics({Level}, true);
                    ASSERT_TRUE(fragment->getSummaryData({Level}, 0, 0xFFFFFFFFu, asked, set)) << c.what;
                    EXPECT_EQ(size_t(set.series[0].points.size()), 3 * plainBuckets(samples, asked).size())
                        << c.what << " level " << asked;
                }
            }
        }
        // At the latest the opening after that writes it anew.
        auto again = job.open({1, 2});
        EXPECT_EQ(job.summaryBytes(), good) << c.what;
        ASSERT_NO_FATAL_FAILURE(expectStoredAgree(*again, c.what));
    }
}

} // namespace
