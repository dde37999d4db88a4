// The explorer graph while a job without an index is indexed: the stages with their progress
// and a Cancel that opens the job with what is indexed so far (offscreen, on grab() images).
#include "DEDataFragmentDataFile.h"
#include "DEDataIndex.h"
#include "DEDataSourceJobSet.h"
#include "DEJobSetView.h"
#include "GdfFixture.h"
#include "StartupRegistrations.h"
#include "TmpfsMount.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPushButton>

#include <QtCore/QSet>
#include <QtCore/QThread>

#include <gtest/gtest.h>

namespace
{

using namespace gdffixture;

const QDate FirstDay(2025, 10, 25);
constexpr int Days = 40;

// Waits, within a deadline, until every index that started loading has its worker through.
bool startedWorkersFinish(DEDataSourceJobSet &source)
{
    const auto underway = [&] {
        for (DEDataIndex *index : source.indexes())
            if (index->isWorking() && !index->hasFinishedWork())
                return true;
        return false;
    };
    for (const qint64 deadline = QDateTime::currentMSecsSinceEpoch() + 30000;
         underway() && QDateTime::currentMSecsSinceEpoch() < deadline;)
        QThread::msleep(2);
    return !underway();
}

// Day files of gauges 1 to gauges, a sample every step seconds over the first hours of each day.
bool writeGaugeDays(const QString &job, const QDate &first, int days, int gauges, int hours, int step)
{
    for (int d = 0; d < days; ++d) {
        const QDate day = first.addDays(d);
        const quint32 midnight = quint32(QDateTime(day, QTime(0, 0), Qt::UTC).toSecsSinceEpoch());
        for (int gauge = 1; gauge <= gauges; ++gauge)
            if (!writeCalc(QStringLiteral("%1/gauges/%2/slt1_adr%3/calcData.gdf")
                               .arg(job, day.toString(Qt::ISODate))
                               .arg(gauge),
                           midnight - 1, every(midnight, midnight + hours * 3600 - 1, step)))
                return false;
    }
    return true;
}

// Saves an image under test-artifacts/<test>/ beside the build's tests folder.
void saveShot(const QImage &image, const QString &step)
{
    const auto *info = testing::UnitTest::GetInstance()->current_test_info();
    const QString folder =
        QCoreApplication::applicationDirPath() +
        QStringLiteral("/../test-artifacts/%1.%2").arg(info->test_suite_name(), info->name());
    QDir().mkpath(folder);
    image.save(folder + QLatin1Char('/') + step + QStringLiteral(".png"));
}

TEST(IndexingCancel, CancelWhileIndexingOpensTheJobWithTheMonthsIndexedSoFar)
{
    runStartupRegistrations();
    QTemporaryDir dir;
    ASSERT_TRUE(writeGaugeDays(dir.path(), FirstDay, Days, 1, 3, 1));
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

// A Cancel once the first month's first indexes are done: the view opens on indexed data, not on
// the last day, which is not indexed; the days not indexed are marked on the graph.
TEST(IndexingCancel, ACancelInTheFirstIndexOpensOnDataOrMarksWhatIsNotIndexed)
{
    runStartupRegistrations();
    QTemporaryDir dir;
    ASSERT_TRUE(writeGaugeDays(dir.path(), FirstDay, Days, 2, 3, 1));
    DEDataSourceJobSet source(nullptr, false);
    DEJobSetView view;
    view.resize(800, 400);
    view.setSource(&source);
    bool cancelled = false;
    QObject::connect(&source, &DEDataSourceJobSet::stateChanged, [&] {
        auto *button = view.findChild<QPushButton *>(QStringLiteral("btnCancelIndexing"));
        if (cancelled || source.stateText() != QLatin1String("Indexing data") || !button ||
            button->isHidden())
            return;
        // The first loads start; Cancel once their workers are through.
        source.initializeTimer();
        ASSERT_TRUE(startedWorkersFinish(source));
        cancelled = true;
        button->click();
    });
    QSignalSpy initialized(&source, &DEDataSourceJobSet::initialized);
    source.initialize(dir.path(), FirstDay, FirstDay.addDays(Days - 1));
    ASSERT_TRUE(initialized.wait(30000));
    ASSERT_TRUE(cancelled);
    ASSERT_FALSE(source.mnemonicNames().isEmpty()) << "the first indexes were done";
    view.sourceInitializeComplete();

    const quint32 start = view.viewStartTime();
    const quint32 end = view.viewEndTime();
    const QVector<QPair<quint32, quint32>> spans = source.unindexedSpans();
    ASSERT_FALSE(spans.isEmpty()) << "the cancel left days not indexed";
    EXPECT_GE(spans.last().second,
              quint32(QDateTime(FirstDay.addDays(Days - 1), QTime(0, 0), Qt::UTC).toSecsSinceEpoch()))
        << "the last day is not indexed";
    bool marked = false;
    for (const auto &span : spans)
        marked = marked || (span.first <= start && end <= span.second);
    EXPECT_FALSE(marked) << "opens on indexed days";
    EXPECT_LT(end, spans.last().first);

    // The graph shows the window's data on its scale.
    QImage shot = view.grab().toImage(); // asks for the window's frame
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.framePending(); }, 30000));
    shot = view.grab().toImage();
    saveShot(shot, QStringLiteral("first-window"));
    EXPECT_GT(view.data().pointCount(), 0) << start << " to " << end;
    EXPECT_GT(view.axisWidth(), 0) << "a scale is shown";

    // Moved onto the last days, the graph marks them as not indexed.
    view.centerOnTime(spans.last().second - 3600);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.framePending(); }, 30000));
    shot = view.grab().toImage();
    saveShot(shot, QStringLiteral("last-days"));
    // A row of the plot below the notes crosses the hatching, not only the grid lines.
    const QColor background = view.plotSettings().color(DEColorRole::Background);
    const int y = (view.height() - 2 * view.fontMetrics().height() - 10) / 2;
    int hatched = 0;
    for (int x = view.axisWidth(); x < shot.width(); ++x)
        hatched += shot.pixelColor(x, y) != background;
    EXPECT_GT(hatched, (shot.width() - view.axisWidth()) / 20) << "pixels marked in a row of the plot";
}

// Four gauges and the system over two months; a Cancel once the first indexes' workers are done:
// the view opens with the series of every index that was done, and says it is partly indexed.
TEST(IndexingCancel, ACancelShowsEverySeriesIndexedAndSaysTheJobIsPartlyIndexed)
{
    runStartupRegistrations();
    QTemporaryDir dir;
    const QDate first(2025, 10, 20);
    constexpr int days = 20;
    for (int d = 0; d < days; ++d) {
        const QDate day = first.addDays(d);
        const quint32 midnight = quint32(QDateTime(day, QTime(0, 0), Qt::UTC).toSecsSinceEpoch());
        const QList<quint32> times = every(midnight, midnight + 3600 - 1, 10);
        for (int gauge = 1; gauge <= 4; ++gauge)
            ASSERT_TRUE(writeCalc(QStringLiteral("%1/gauges/%2/slt1_adr%3/calcData.gdf")
                                      .arg(dir.path(), day.toString(Qt::ISODate))
                                      .arg(gauge),
                                  midnight - 1, times));
        ASSERT_TRUE(
            write(QStringLiteral("%1/system/%2/systemData.gdf").arg(dir.path(), day.toString(Qt::ISODate)),
                  midnight - 1, QStringLiteral("Syst"), 255, {{"TempAmbient", 6, 4}, {"CPULoad", 6, 4}},
                  times, [](quint32 t, char *p) {
                      putFloat(p, float(t % 40));
                      putFloat(p + 4, 0.5f);
                  }));
    }
    DEDataSourceJobSet source(nullptr, false);
    DEJobSetView view;
    view.resize(800, 400);
    view.setSource(&source);
    QSet<QString> doneNames;
    bool cancelled = false;
    QObject::connect(&source, &DEDataSourceJobSet::stateChanged, [&] {
        if (cancelled || source.stateText() != QLatin1String("Indexing data"))
            return;
        auto *button = view.findChild<QPushButton *>(QStringLiteral("btnCancelIndexing"));
        if (!button || button->isHidden())
            return;
        // The first loads start; Cancel once their workers are through.
        source.initializeTimer();
        ASSERT_TRUE(startedWorkersFinish(source));
        for (DEDataIndex *index : source.indexes())
            if (index->isReady() || index->hasFinishedWork())
                for (const auto *fragment : index->fragments())
                    if (QFile::exists(fragment->location()))
                        doneNames.insert(index->name());
        cancelled = true;
        button->click();
    });
    QSignalSpy initialized(&source, &DEDataSourceJobSet::initialized);
    source.initialize(dir.path(), first, first.addDays(days - 1));
    ASSERT_TRUE(initialized.wait(30000));
    ASSERT_TRUE(cancelled);
    ASSERT_FALSE(doneNames.isEmpty());
    const QStringList mnemonics = source.mnemonicNames();
    for (const QString &name : std::as_const(doneNames)) {
        bool listed = false;
        for (const QString &mnemonic : mnemonics)
            listed = listed || mnemonic.contains(name, Qt::CaseInsensitive);
        EXPECT_TRUE(listed) << qPrintable(name) << " in " << qPrintable(mnemonics.join(", "));
    }
    EXPECT_TRUE(view.noteTexts().contains(QStringLiteral(
        "The job is only partly indexed (indexing was cancelled): opening it again completes it")))
        << qPrintable(view.noteTexts().join(" | "));
    saveShot(view.grab().toImage(), QStringLiteral("partly-indexed"));
}

// An index that cannot be saved (its folder cannot be made) is told once on the view, with the
// reason, however many months fail; the job still opens.
TEST(IndexingCancel, AnIndexThatCannotBeSavedIsToldOnceWithTheReason)
{
    runStartupRegistrations();
    QTemporaryDir dir;
    const QDate first(2025, 10, 20);
    constexpr int days = 20;
    ASSERT_TRUE(writeGaugeDays(dir.path(), first, days, 2, 1, 10));
    {
        QFile blocker(dir.path() + QStringLiteral("/indexes")); // a file where the folder goes
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    DEDataSourceJobSet source(nullptr, false);
    DEJobSetView view;
    view.resize(800, 400);
    view.setSource(&source);
    QSignalSpy initialized(&source, &DEDataSourceJobSet::initialized);
    source.initialize(dir.path(), first, first.addDays(days - 1));
    ASSERT_TRUE(initialized.wait(30000));
    EXPECT_FALSE(source.mnemonicNames().isEmpty());
    const QStringList notes = view.noteTexts();
    ASSERT_EQ(notes.size(), 1) << qPrintable(notes.join(" | "));
    EXPECT_TRUE(notes[0].startsWith(QStringLiteral("The index could not be saved (")) &&
                notes[0].endsWith(QStringLiteral("): the job is indexed again at each opening")))
        << qPrintable(notes[0]);
    EXPECT_GT(notes[0].size(),
              int(QStringLiteral("The index could not be saved (): the job is indexed again at each "
                                 "opening")
                      .size()));
    saveShot(view.grab().toImage(), QStringLiteral("index-not-saved"));
}

// A full disk under the job: the note gives the real reason, names the file from the job's
// folder, and wraps inside the view however narrow, its start in view.
TEST(IndexingCancel, AFullDiskIsToldInANoteThatFitsTheView)
{
    runStartupRegistrations();
    TmpfsMount disk;
    if (!disk.mount(2 * 1024 * 1024))
        GTEST_SKIP() << disk.reason().toStdString();
    const QString job = disk.path(QStringLiteral("/Documents/Field Data/Job 2025-10 North"));
    const QDate first(2025, 10, 20);
    constexpr int days = 4;
    ASSERT_TRUE(writeGaugeDays(job, first, days, 1, 1, 10));
    ASSERT_TRUE(QDir().mkpath(job + QStringLiteral("/indexes")));
    ASSERT_TRUE(disk.fillLeaving(0));

    for (const int width : {800, 300}) {
        SCOPED_TRACE(width);
        DEDataSourceJobSet source(nullptr, false);
        DEJobSetView view;
        view.resize(width, 400);
        view.setSource(&source);
        QSignalSpy initialized(&source, &DEDataSourceJobSet::initialized);
        source.initialize(job, first, first.addDays(days - 1));
        ASSERT_TRUE(initialized.wait(30000));
        view.sourceInitializeComplete();
        const QStringList notes = view.noteTexts();
        ASSERT_EQ(notes.size(), 1) << qPrintable(notes.join(" | "));
        EXPECT_TRUE(notes[0].contains(QStringLiteral("No space left on device"))) << qPrintable(notes[0]);
        EXPECT_TRUE(notes[0].contains(QStringLiteral(" indexes/"))) << qPrintable(notes[0]);
        EXPECT_FALSE(notes[0].contains(disk.path())) << qPrintable(notes[0]);
        const QList<DEJobSetView::NoteBox> boxes = view.noteBoxes(view.height());
        ASSERT_EQ(boxes.size(), 1);
        const DEJobSetView::NoteBox &note = boxes.first();
        EXPECT_TRUE(view.rect().contains(note.box)) << note.box.x() << "," << note.box.width();
        // The text as drawn stays inside the box's margins.
        const QRect inner = note.box.adjusted(4, 2, -4, -2);
        const QRect drawn = view.fontMetrics().boundingRect(inner, note.flags, note.text);
        EXPECT_TRUE(inner.contains(drawn))
            << drawn.width() << "x" << drawn.height() << " in " << inner.width() << "x" << inner.height();
        saveShot(view.grab().toImage(), QStringLiteral("index-not-saved-%1").arg(width));
    }
}

} // namespace
