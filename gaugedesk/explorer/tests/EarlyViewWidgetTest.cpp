// A job of many months opens in the explorer graph before all of them are indexed: the first
// frame comes while the other months are still being built, and once they are in, the graph is
// the one a job indexed in one go draws (offscreen, on grab() images).
#include "DEDataIndex.h"
#include "DEDataSourceJobSet.h"
#include "DEJobSetView.h"
#include "GdfFixture.h"
#include "StartupRegistrations.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QEventLoop>
#include <QtCore/QSet>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtGui/QImage>
#include <QtWidgets/QApplication>

#include <gtest/gtest.h>

#include <cmath>

namespace
{

using namespace gdffixture;

const QDate FirstDay(2025, 8, 4);
// A day a week over five months.
constexpr int Weeks = 22;
const QDate LastDay = FirstDay.addDays(7 * (Weeks - 1));

// Runs the event loop until done() holds; false when it never did.
template <typename Done> bool runUntil(Done done)
{
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done())
            loop.quit();
    });
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, &loop, &QEventLoop::quit);
    poll.start();
    giveUp.start(60000);
    if (!done())
        loop.exec();
    return done();
}

// The view's image once a paint asks for no further frame (the first paint of a view lays out
// its axes and then asks again).
QImage settledImage(DEJobSetView &view)
{
    for (int paints = 0; paints < 10; ++paints) {
        const QImage image = view.grab().toImage();
        if (!view.framePending())
            return image;
        EXPECT_TRUE(runUntil([&] { return !view.framePending(); }));
    }
    ADD_FAILURE() << "the view keeps asking for frames";
    return {};
}

TEST(EarlyView, ManyMonthsWithoutAnIndexDrawBeforeTheBuildEndsAndEndAsAOneStepBuild)
{
    runStartupRegistrations();
    QTemporaryDir dir;
    for (int w = 0; w < Weeks; ++w) {
        const QDate day = FirstDay.addDays(7 * w);
        const quint32 midnight = quint32(QDateTime(day, QTime(0, 0), Qt::UTC).toSecsSinceEpoch());
        for (const char *channel : {"slt1_adr1", "slt2_adr1"}) {
            const QString path = QStringLiteral("%1/gauges/%2/%3/calcData.gdf")
                                     .arg(dir.path(), day.toString(Qt::ISODate), QLatin1String(channel));
            ASSERT_TRUE(writeCalc(path, midnight - 1, every(midnight, midnight + 4 * 3600 - 1, 10)));
        }
    }

    DEDataSourceJobSet source(nullptr, false);
    DEJobSetView view;
    view.resize(900, 400);
    view.setSource(&source);
    int readyAtOpen = -1;
    QSet<QString> monthsAtOpen;
    bool drawing = false;
    QImage first;
    QObject::connect(&source, &DEDataSourceJobSet::initialized, [&] {
        readyAtOpen = 0;
        for (DEDataIndex *index : source.indexes())
            if (index->isReady()) {
                ++readyAtOpen;
                monthsAtOpen.insert(index->month());
            }
        view.sourceInitializeComplete();
        // The graph, not the waiting screen: it asks for its frame.
        view.grab();
        drawing = view.framePending();
    });
    source.initialize(dir.path(), FirstDay, LastDay);
    ASSERT_TRUE(runUntil([&] { return readyAtOpen >= 0; }));
    // Only the first and last months were scanned and indexed before the view opened.
    EXPECT_EQ(monthsAtOpen, (QSet<QString>{QStringLiteral("2025-08"), QStringLiteral("2025-12")}));
    EXPECT_TRUE(drawing);
    first = settledImage(view);

    // The rest comes in, and the view is told.
    ASSERT_TRUE(runUntil([&] { return source.state() == 1000; }));
    EXPECT_LT(readyAtOpen, source.indexes().size()) << "the first frame waits for the months it shows only";
    // 22 weeks, two channels: each file once.
    int calculated = 0;
    for (DEDataFragment *fragment : source.fragments())
        calculated += fragment->location().endsWith(QLatin1String("calcData.gdf"));
    EXPECT_EQ(calculated, 2 * Weeks);
    for (DEDataIndex *index : source.indexes()) {
        EXPECT_TRUE(index->isReady());
        EXPECT_TRUE(QFile::exists(index->indexFileName())) << qPrintable(index->indexFileName());
    }

    // The same job indexed in one go before a view opens on it.
    QDir(dir.path() + QStringLiteral("/indexes")).removeRecursively();
    DEDataSourceJobSet oneStep(nullptr, false);
    oneStep.initialize(dir.path(), FirstDay, LastDay);
    ASSERT_TRUE(runUntil([&] { return oneStep.state() == 1000 && oneStep.isInitialized(); }));
    EXPECT_EQ(oneStep.mnemonicNames(), source.mnemonicNames());
    EXPECT_EQ(oneStep.startTime(), source.startTime());
    EXPECT_EQ(oneStep.endTime(), source.endTime());
    DEJobSetView reference;
    reference.resize(900, 400);
    reference.setSource(&oneStep);
    reference.sourceInitializeComplete();
    settledImage(reference);
    // Both laid out: each asks once more for its window at its final width.
    for (DEJobSetView *v : {&view, &reference})
        v->newDataAvailable(0, 0xFFFFFFFFu);
    const QImage expected = settledImage(reference);
    EXPECT_TRUE(settledImage(view) == expected) << "the filled-in graph differs from a one-step build";

    // Over the whole job, the months that came in later are drawn too.
    for (DEJobSetView *v : {&view, &reference}) {
        v->setViewWidth(int(source.endTime() - source.startTime()), false);
        v->centerOnTime(source.startTime() + (source.endTime() - source.startTime()) / 2);
    }
    const QImage whole = settledImage(view);
    const QImage wholeExpected = settledImage(reference);
    EXPECT_TRUE(whole == wholeExpected) << "the whole job differs from a one-step build";
    const QString folder =
        QCoreApplication::applicationDirPath() + QStringLiteral("/../test-artifacts/EarlyView");
    QDir().mkpath(folder);
    first.save(folder + QStringLiteral("/first-frame.png"));
    whole.save(folder + QStringLiteral("/whole-job.png"));
}

} // namespace
