// The explorer graph while a job without an index is indexed: the stages with their progress
// and a Cancel that opens the job with what is indexed so far (offscreen, on grab() images).
#include "DEDataIndex.h"
#include "DEDataSourceJobSet.h"
#include "DEJobSetView.h"
#include "GdfFixture.h"
#include "StartupRegistrations.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

namespace {

using namespace gdffixture;

const QDate FirstDay(2025, 10, 25);
constexpr int Days = 40;

// Saves an image under test-artifacts/<test>/ beside the build's tests folder.
void saveShot(const QImage &image, const QString &step)
{
    const auto *info = testing::UnitTest::GetInstance()->current_test_info();
    const QString folder = QCoreApplication::applicationDirPath() +
                           QStringLiteral("/../test-artifacts/%1.%2").arg(info->test_suite_name(), info->name());
    QDir().mkpath(folder);
    image.save(folder + QLatin1Char('/') + step + QStringLiteral(".png"));
}

TEST(IndexingCancel, CancelWhileIndexingOpensTheJobWithTheMonthsIndexedSoFar)
{
    runStartupRegistrations();
    QTemporaryDir dir;
    for (int d = 0; d < Days; ++d) {
        const QDate day = FirstDay.addDays(d);
        const quint32 midnight = quint32(QDateTime(day, QTime(0, 0), Qt::UTC).toSecsSinceEpoch());
        const QString path =
            QStringLiteral("%1/gauges/%2/slt1_adr1/calcData.gdf").arg(dir.path(), day.toString(Qt::ISODate));
        ASSERT_TRUE(writeCalc(path, midnight - 1, every(midnight, midnight + 3 * 3600 - 1, 1)));
    }
    DEDataSourceJobSet source(nullptr, false);
    DEJobSetView view;
    view.resize(800, 400);
    view.setSource(&source);
    auto *cancel = view.findChild<QPushButton *>(QStringLiteral("btnCancelIndexing"));
    EXPECT_TRUE(cancel == nullptr || cancel->isHidden()) << "no Cancel before the indexing";

    // When the indexing starts: Cancel is offered on the waiting screen, and pressed.
    bool offered = false;
    QObject::connect(&source, &DEDataSourceJobSet::stateChanged, [&] {
        if (source.stateText() != QLatin1String("Indexing data"))
            return;
        auto *button = view.findChild<QPushButton *>(QStringLiteral("btnCancelIndexing"));
        offered = button && !button->isHidden();
        if (!offered)
            return;
        // The first index underway, then Cancel.
        source.initializeTimer();
        const QImage waiting = view.grab().toImage();
        saveShot(waiting, QStringLiteral("indexing-with-cancel"));
        button->click();
    });
    QSignalSpy initialized(&source, &DEDataSourceJobSet::initialized);
    source.initialize(dir.path(), FirstDay, FirstDay.addDays(Days - 1));
    ASSERT_TRUE(initialized.wait(30000));
    EXPECT_TRUE(offered);
    cancel = view.findChild<QPushButton *>(QStringLiteral("btnCancelIndexing"));
    ASSERT_NE(cancel, nullptr);
    EXPECT_TRUE(cancel->isHidden()) << "Cancel goes with the indexing";
    EXPECT_FALSE(source.canCancelLoading());

    // The months after the first were never indexed; nothing half-written is left.
    int indexed = 0;
    for (DEDataIndex *index : source.indexes()) {
        // Stopped, or never started.
        EXPECT_TRUE(index->isReady() || index->state() == DEDataIndex::Idle) << index->state();
        indexed += QFile::exists(index->indexFileName());
    }
    EXPECT_LT(indexed, int(source.indexes().size()));
    for (const QString &name : QDir(dir.path() + "/indexes").entryList(QDir::Files))
        EXPECT_TRUE(name.endsWith(".idx") || name.endsWith(".sum")) << qPrintable(name);

    // The next opening indexes the rest.
    DEDataSourceJobSet again(nullptr, false);
    QSignalSpy done(&again, &DEDataSourceJobSet::initialized);
    again.initialize(dir.path(), FirstDay, FirstDay.addDays(Days - 1));
    ASSERT_TRUE(done.wait(30000));
    for (DEDataIndex *index : again.indexes())
        EXPECT_TRUE(QFile::exists(index->indexFileName())) << qPrintable(index->indexFileName());
}

} // namespace
