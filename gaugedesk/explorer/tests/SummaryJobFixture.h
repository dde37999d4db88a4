// A job folder of one gauge's day files (1 Hz, a wave with spikes) for the explorer tests that
// need stored summaries: the days are written, indexed and summarised by a real index scan.
#pragma once

#include "DEDataFragmentDataFile.h"
#include "DEDataIndex.h"
#include "DEDataSource.h"
#include "GdfFixture.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>

namespace summaryjob
{

using namespace gdffixture;

constexpr quint32 Day = 1764547200; // 2025-12-01 00:00:00 UTC
inline const QString Name = QStringLiteral("Gauge.slt1_adr1.Calc");
inline const QString Level = QStringLiteral("Gauge.slt1_adr1.Calc:Calc:Level");

class FolderSource : public DEDataSource
{
public:
    explicit FolderSource(const QString &folder) : m_folder(folder) {}
    bool reloadFragment(DEDataFragment *) override { return false; }
    QString folder() const override { return m_folder; }

private:
    QString m_folder;
};

// A wave with a slow drift and now and then a spike, so that buckets differ at every level.
inline float level(quint32 t)
{
    const float spike = t % 977 == 0 ? 50.0f : 0.0f;
    return 100.0f + 10.0f * std::sin(float(t % 86400) / 700.0f) + float(t % 86400) / 8640.0f + spike;
}

inline QString dayFile(int day)
{
    return QStringLiteral("gauges/2025-12-%1/slt1_adr1/calcData.gdf").arg(day, 2, 10, QChar('0'));
}

struct Job {
    QTemporaryDir dir;
    QString path(const QString &rel) const { return dir.path() + "/" + rel; }
    QString summaryPath() const { return path("indexes/2025-12.Gauge.slt1_adr1.Calc.sum"); }

    // 1 Hz samples of `level` over [from, to] of the day, one sample left out every `hole` s.
    bool writeDay(int day, quint32 from, quint32 to, quint32 hole)
    {
        const quint32 midnight = Day + quint32(day - 1) * 86400;
        QList<quint32> times;
        for (quint32 t = midnight + from; t <= midnight + to; ++t)
            if (hole == 0 || t % hole != 0)
                times.append(t);
        return write(path(dayFile(day)), midnight - 1, "Calc", 5, {{"Level", 6, 4}}, times,
                     [](quint32 t, char *p) { putFloat(p, level(t)); });
    }

    struct Opening {
        std::unique_ptr<FolderSource> source;
        DEDataIndex *index = nullptr;
        QVector<DEDataFragmentDataFile *> fragments;
    };
    std::unique_ptr<Opening> open(const QList<int> &days)
    {
        auto o = std::make_unique<Opening>();
        o->source = std::make_unique<FolderSource>(dir.path());
        o->index = new DEDataIndex(o->source.get(), false, Name, path("gauges"), "2025-12", o->source.get());
        for (int day : days) {
            const QString p = path(dayFile(day));
            const quint32 start = Day + quint32(day - 1) * 86400;
            auto *f = new DEDataFragmentDataFile(false, p, QFileInfo(p), Name, "slt1_adr1", "Gauge 1", start,
                                                 start + 86399, o->source.get());
            o->source->addFragment(f);
            o->index->addFragment(f);
            o->fragments.append(f);
        }
        o->index->startLoad();
        // The index works on a thread of its own: ticks until it is ready, or a minute.
        QElapsedTimer waited;
        waited.start();
        while (!o->index->isReady() && waited.elapsed() < 60000)
            o->index->stateTimer();
        EXPECT_TRUE(o->index->isReady());
        return o;
    }
    QByteArray summaryBytes() const
    {
        QFile f(summaryPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

// One pixel column of a plain answer.
struct Column {
    quint32 firstTime = 0;
    float first = 0, minimum = 0, maximum = 0;
};

// The plain answer: per column of columnSeconds from origin, first, minimum and maximum.
inline std::map<qint64, Column> plainColumns(const QVector<DEDataPoint> &samples, quint32 start, quint32 end,
                                             quint32 origin, quint32 columnSeconds)
{
    std::map<qint64, Column> out;
    for (const DEDataPoint &p : samples) {
        if (p.time < start || p.time > end)
            continue;
        const qint64 column = (qint64(p.time) - qint64(origin)) / qint64(columnSeconds);
        auto found = out.find(column);
        if (found == out.end()) {
            out.emplace(column, Column{p.time, p.value, p.value, p.value});
            continue;
        }
        found->second.minimum = std::min(found->second.minimum, p.value);
        found->second.maximum = std::max(found->second.maximum, p.value);
    }
    return out;
}

// An answer's columns (first, minimum, maximum each) against the plain ones.
inline void expectColumns(const QVector<DEDataPoint> &points, const std::map<qint64, Column> &plain)
{
    ASSERT_EQ(points.size(), qsizetype(plain.size() * 3));
    qsizetype i = 0;
    for (const auto &[column, expected] : plain) {
        EXPECT_EQ(points[i].time, expected.firstTime) << "column " << column;
        EXPECT_EQ(points[i].value, expected.first) << "column " << column;
        EXPECT_EQ(points[i + 1].value, expected.minimum) << "column " << column;
        EXPECT_EQ(points[i + 2].value, expected.maximum) << "column " << column;
        i += 3;
    }
}

// A frame of the Level mnemonic over [start, end], columns from start, as a view plans it.
inline DEFrameRequest requestFor(DEDataSource &source, quint32 start, quint32 end, quint32 viewStart,
                                 quint32 viewEnd, quint32 columnSeconds)
{
    DEFrameRequest request;
    request.generation = 1;
    EXPECT_FALSE(
        source.planFrame({Level}, start, end, viewStart, viewEnd, start, 1.0 / columnSeconds, request));
    return request;
}

} // namespace summaryjob
