// The explorer graph over data files read on its worker, offscreen on grab() images: while a
// frame is read the view draws the last finished one, a paint reads no file on the GUI thread,
// a superseded frame never draws, and the view goes cleanly with a frame held on the worker.
#include "DEFrameWorker.h"
#include "DEJobSetView.h"
#include "ScopedZone.h"
#include "SummaryJobFixture.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

namespace
{

using namespace summaryjob;

const QColor Red(255, 0, 0);

class WidgetEnvironment : public testing::Environment
{
public:
    void SetUp() override
    {
        m_zone = std::make_unique<ScopedZone>("UTC");
        static int argc = 1;
        static char name[] = "gaugedesk_explorer_widget_tests";
        static char *argv[] = {name, nullptr};
        m_app = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override
    {
        m_app.reset();
        m_zone.reset();
    }

private:
    std::unique_ptr<ScopedZone> m_zone;
    std::unique_ptr<QApplication> m_app;
};
const auto *environment = testing::AddGlobalTestEnvironment(new WidgetEnvironment);

// Saves an image under test-artifacts/<test>/ beside the build's tests folder.
void save(const QImage &image, const QString &step)
{
    const auto *info = testing::UnitTest::GetInstance()->current_test_info();
    const QString folder =
        QCoreApplication::applicationDirPath() +
        QStringLiteral("/../test-artifacts/%1.%2").arg(info->test_suite_name(), info->name());
    QDir().mkpath(folder);
    image.save(folder + QLatin1Char('/') + step + QStringLiteral(".png"));
}

QImage grabAndSave(QWidget &widget, const QString &step)
{
    const QImage image = widget.grab().toImage();
    save(image, step);
    return image;
}

// Columns (right of the axis column) holding a pixel of the colour.
int columnsWith(const QImage &image, const QColor &colour, int axisWidth)
{
    int count = 0;
    for (int x = axisWidth; x < image.width(); ++x)
        for (int y = 0; y < image.height(); ++y)
            if (image.pixelColor(x, y) == colour) {
                ++count;
                break;
            }
    return count;
}

// Read system calls this thread made so far (one read of the kernel's count per call).
qint64 threadReads()
{
    const int fd = ::open("/proc/thread-self/io", O_RDONLY);
    if (fd < 0)
        return -1;
    char text[1024];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0)
        return -1;
    text[n] = 0;
    const char *at = strstr(text, "syscr:");
    return at ? atoll(at + 6) : -1;
}

// A worker hold: each build waits until released or stopped.
struct Hold {
    std::mutex mutex;
    std::condition_variable changed;
    bool held = true;
    int waiting = 0;

    void attach(DEFrameWorker *worker)
    {
        worker->setBeforeBuild([this](quint64, const std::atomic<bool> &stop) {
            std::unique_lock<std::mutex> lock(mutex);
            ++waiting;
            changed.notify_all();
            while (held && !stop)
                changed.wait_for(lock, std::chrono::milliseconds(5));
            --waiting;
        });
    }
    bool waitUntilWaiting()
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [this] { return waiting > 0; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        held = false;
        changed.notify_all();
    }
};

// Three indexed days of one gauge and a main view on the last day, its curve red, with its
// first frame read.
struct Scene {
    Job job;
    std::unique_ptr<Job::Opening> opening;
    std::unique_ptr<DEJobSetView> view;

    bool make()
    {
        for (int day = 1; day <= 3; ++day)
            if (!job.writeDay(day, 0, 86399, 0))
                return false;
        opening = job.open({1, 2, 3});
        DEMnemonicInfo info;
        info.name = Level;
        info.description = QStringLiteral("Level");
        opening->source->addMnemonic(info);
        view = std::make_unique<DEJobSetView>();
        view->resize(1000, 300);
        view->setSource(opening->source.get());
        view->sourceInitializeComplete();
        view->buildDisplaySet(-1);
        DEPlotSettings settings = view->plotSettings();
        settings.mnemonicPlotSettingsFor(Level).setColor(Red);
        view->setPlotSettings(settings);
        return arrive();
    }
    // Paints (which asks for the frame) and waits for the frame to come in.
    bool arrive()
    {
        QSignalSpy arrived(view.get(), &DEJobSetView::frameArrived);
        view->grab();
        return !view->framePending() || arrived.wait(30000);
    }
};

} // namespace

TEST(ExplorerFrameView, ShowsThePreviousFrameWhileTheNextIsRead)
{
    Scene scene;
    ASSERT_TRUE(scene.make());
    DEJobSetView &view = *scene.view;
    const QImage first = grabAndSave(view, QStringLiteral("1-first-frame"));
    const int drawn = columnsWith(first, Red, view.axisWidth());
    EXPECT_GT(drawn, (1000 - view.axisWidth()) * 9 / 10);
    ASSERT_NE(view.frameWorker(), nullptr);

    Hold hold;
    hold.attach(view.frameWorker());
    // A quarter of the window to the left: the old frame stands where it still shows.
    const quint32 width = view.viewWidth();
    view.centerOnTime(view.viewStartTime() + width / 2 - width / 4);
    const DEDataSet before = view.data();
    const QImage pending = grabAndSave(view, QStringLiteral("2-panned-frame-pending"));
    ASSERT_TRUE(hold.waitUntilWaiting());
    EXPECT_TRUE(view.framePending());
    EXPECT_EQ(view.data().series[0].points.size(), before.series[0].points.size());
    const int shown = columnsWith(pending, Red, view.axisWidth());
    EXPECT_GT(shown, drawn * 7 / 10);
    EXPECT_LT(shown, drawn * 8 / 10 + 10);

    QSignalSpy arrived(&view, &DEJobSetView::frameArrived);
    hold.release();
    ASSERT_TRUE(arrived.wait(30000));
    EXPECT_FALSE(view.framePending());
    const QImage after = grabAndSave(view, QStringLiteral("3-panned-frame-read"));
    EXPECT_GT(columnsWith(after, Red, view.axisWidth()), (1000 - view.axisWidth()) * 9 / 10);
}

TEST(ExplorerFrameView, APaintReadsNoFileOnTheGuiThread)
{
    Scene scene;
    ASSERT_TRUE(scene.make());
    DEJobSetView &view = *scene.view;
    view.grab(); // fonts and the like are loaded by now
    // What reading the count itself costs.
    const qint64 a = threadReads();
    const qint64 b = threadReads();
    const qint64 own = b - a;
    ASSERT_GE(a, 0);
    {
        // The count does see a file read.
        QFile file(scene.job.path(dayFile(1)));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const qint64 before = threadReads();
        ASSERT_EQ(file.read(80).size(), 80);
        EXPECT_GT(threadReads() - before - own, 0);
    }

    struct Step {
        const char *name;
        std::function<void()> change;
    } steps[] = {
        {"same-window", [] {}},
        {"zoom-to-two-days", [&] { view.setViewWidth(2 * 86400, false); }},
        {"pan-left", [&] { view.centerOnTime(Day + 86400); }},
        {"zoom-to-an-hour", [&] { view.setViewWidth(3600, false); }},
    };
    for (const Step &step : steps) {
        step.change();
        QSignalSpy arrived(&view, &DEJobSetView::frameArrived);
        const qint64 before = threadReads();
        const QImage pending = view.grab().toImage();
        const qint64 during = threadReads() - before - own;
        save(pending, QString::fromLatin1(step.name) + QStringLiteral("-pending"));
        EXPECT_EQ(during, 0) << step.name;
        if (view.framePending()) {
            ASSERT_TRUE(arrived.wait(30000)) << step.name;
            const qint64 again = threadReads();
            const QImage read = view.grab().toImage();
            EXPECT_EQ(threadReads() - again - own, 0) << step.name;
            save(read, QString::fromLatin1(step.name) + QStringLiteral("-read"));
        }
    }
    EXPECT_GT(columnsWith(view.grab().toImage(), Red, view.axisWidth()), 0);
}

TEST(ExplorerFrameView, ASupersededFrameNeverDraws)
{
    Scene scene;
    ASSERT_TRUE(scene.make());
    DEJobSetView &view = *scene.view;
    Hold hold;
    hold.attach(view.frameWorker());
    const int builtBefore = view.frameWorker()->builtCount();
    QSignalSpy arrived(&view, &DEJobSetView::frameArrived);

    view.setViewWidth(2 * 86400, false);
    view.grab(); // held on the worker
    ASSERT_TRUE(hold.waitUntilWaiting());
    view.centerOnTime(Day + 86400);
    view.grab(); // stops the held one
    view.setViewWidth(6 * 3600, false);
    view.centerOnTime(Day + 40000);
    view.grab(); // replaces the one before it started
    const quint32 start = view.viewStartTime(), end = start + view.viewWidth();
    hold.release();
    ASSERT_TRUE(arrived.wait(30000));
    QCoreApplication::processEvents();
    EXPECT_EQ(arrived.count(), 1);
    EXPECT_EQ(view.frameWorker()->builtCount(), builtBefore + 1);
    EXPECT_EQ(view.frameWorker()->supersededCount(), 2);
    // The frame drawn is the last window's: nothing outside it and its margins.
    const QVector<DEDataPoint> &points = view.data().series[0].points;
    ASSERT_FALSE(points.isEmpty());
    EXPECT_GE(points.first().time, start - 900);
    EXPECT_LE(points.last().time, end + 900);
    grabAndSave(view, QStringLiteral("last-window"));
}

TEST(ExplorerFrameView, TheViewGoesCleanlyWithAFrameHeldAndItsSourceGone)
{
    Scene scene;
    ASSERT_TRUE(scene.make());
    Hold hold;
    hold.attach(scene.view->frameWorker());
    scene.view->setViewWidth(2 * 86400, false);
    scene.view->grab();
    ASSERT_TRUE(hold.waitUntilWaiting());
    // The source goes mid-request: the answer, when it comes, is not drawn.
    scene.opening.reset();
    QSignalSpy arrived(scene.view.get(), &DEJobSetView::frameArrived);
    hold.release();
    DEFrameWorker *worker = scene.view->frameWorker();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !worker->busy(); }, 30000));
    QCoreApplication::processEvents();
    EXPECT_EQ(arrived.count(), 0);
    const QImage gone = grabAndSave(*scene.view, QStringLiteral("source-gone"));
    EXPECT_EQ(columnsWith(gone, Red, 0), 0);
    // And the view goes with a frame held on its worker.
    Scene second;
    ASSERT_TRUE(second.make());
    Hold held;
    held.attach(second.view->frameWorker());
    second.view->setViewWidth(2 * 86400, false);
    second.view->grab();
    ASSERT_TRUE(held.waitUntilWaiting());
    second.view.reset();
    SUCCEED();
}
