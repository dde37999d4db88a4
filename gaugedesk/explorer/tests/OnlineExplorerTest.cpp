// The Plots page of a connected unit, offscreen against the in-process unit: set-up on the
// job folder once serial number and job are known, the last three days of downloaded files
// with the window's live values as one mnemonic, the live shift, the range buttons, files the
// download reports, and the display sets.
#include "DesktopTestEnvironment.h"
#include "ExplorerTestSupport.h"
#include "FakeUnit.h"
#include "GdfFixture.h"
#include "GrabArtifact.h"
#include "JobSetTicks.h"

#include "DEDataFragmentLive.h"
#include "DEDataIndex.h"
#include "DEDataSourceJobSet.h"
#include "DEJobSetView.h"
#include "DELegendView.h"
#include "GaugeControllers.h"
#include "MainWindow.h"
#include "SCADAConnection.h"
#include "StartupRegistrations.h"
#include "UnitCommands.h"
#include "UserPrompt.h"
#include "wgtOnlineDataExplorer.h"
#include "wgtSCADAConnection.h"

#include <QtCore/QDateTime>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QTimeZone>
#include <QtCore/QTimer>
#include <QtGui/QStandardItemModel>
#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QTabWidget>

#include <gtest/gtest.h>

namespace
{
const QDate Today(2025, 12, 17);
const quint32 Midnight = quint32(QDateTime(Today, QTime(0, 0), QTimeZone::utc()).toSecsSinceEpoch());
const char *const TempCore = "System.Raw:Syst:TempCore";

QString dayFolder(const QDate &day)
{
    return day.toString(QStringLiteral("yyyy-MM-dd"));
}

// The core temperature at time t: a ramp of 10 degrees per hour.
float coreTemperature(quint32 t)
{
    return 40.0f + float(t % 3600) / 360.0f;
}

// A system file of one day: TempCore every step seconds.
bool writeSystemDay(const QString &job, const QDate &day, quint32 from, quint32 to, quint32 step,
                    float (*value)(quint32) = coreTemperature)
{
    const quint32 midnight = quint32(QDateTime(day, QTime(0, 0), QTimeZone::utc()).toSecsSinceEpoch());
    return gdffixture::write(job + "/system/" + dayFolder(day) + "/systemData.gdf", midnight - 1, "Syst", 10,
                             {{"TempCore", 6, 4}}, gdffixture::every(from, to, step),
                             [value](quint32 t, char *p) { gdffixture::putFloat(p, value(t)); });
}

// The scale groups take the frame's range after the frame has been drawn once: the view
// grabbed until its picture holds still.
QImage stillImage(QWidget *view)
{
    QImage image = ExplorerTest::grabImage(view);
    for (const QDeadlineTimer still(30000); !still.hasExpired();) {
        QTest::qWait(20);
        const QImage again = ExplorerTest::grabImage(view);
        if (again == image)
            break;
        image = again;
    }
    return image;
}

class PlotsPage : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { runStartupRegistrations(); }
    void open(const char *serial = "1234", const char *job = "Pad 7")
    {
        m_serial = QString::fromLatin1(serial);
        m_job = QString::fromLatin1(job);
        unit = std::make_unique<FakeUnit>();
        main = std::make_unique<MainWindow>(StartOptions{});
        QDir(main->dataLocation() + "/SN_" + m_serial).removeRecursively();
        auto *connection = new SCADAConnection(DesktopTest::freshFolder(QStringLiteral("plots-page")));
        connection->connectToHost(QHostAddress::LocalHost, unit->port());
        ASSERT_TRUE(waitUntil([&] { return unit->connected() && connection->isOpen; }));
        window = new wgtSCADAConnection(connection, main.get());
        main->addPage(window);
        main->setConnectionWindow(window);
        plots = window->findChild<wgtOnlineDataExplorer *>(QStringLiteral("wgtOnlineDataExplorerView"));
        ASSERT_NE(plots, nullptr);
        plots->setClock([] { return qint64(Midnight) + 12 * 3600; });
        ASSERT_TRUE(unit->waitFor(MESSAGE_VERSION));
    }
    QString jobFolder() const { return main->dataLocation() + "/SN_" + m_serial + "/" + m_job; }
    void login()
    {
        unit->send(MESSAGE_VERSION, "S", "v3.32");
        ASSERT_TRUE(unit->waitFor(MESSAGE_CHECK_LOGIN_REQUIRED));
        unit->send(MESSAGE_GET_SYSTEM_INFO, "iSSS", 7, m_serial.toLatin1().constData(), "v3.32", "Rig");
        unit->send(MESSAGE_GET_JOB, "S", m_job.toLatin1().constData());
        unit->send(MESSAGE_CHECK_LOGIN_REQUIRED, "c", 0);
        ASSERT_TRUE(waitUntil([&] { return window->connection()->job() == m_job; }));
    }
    // The scan's timer slots until the source is ready, then the delayed final set-up.
    void scan()
    {
        DEDataSourceJobSet *source = plots->source();
        jobsetticks::tickUntil(*source, [&] { return source->isInitialized(); });
        ASSERT_TRUE(source->isInitialized());
        ASSERT_TRUE(plots->finalSetupTimer()->isActive());
        plots->finalSetupTimer()->stop();
        plots->finalSetup();
    }
    void liveStatus(quint32 time, float tempCore)
    {
        DEDataFragmentLive *live = window->liveFragment();
        const qint64 before = live->sampleCount(QLatin1String(TempCore));
        unit->send(MESSAGE_GET_SYSTEM_STATUS, "ffifciiii", tempCore, 24.0f, 1000, 0.5f, 2, 3, 4, 5,
                   int(time));
        ASSERT_TRUE(waitUntil([&] { return live->sampleCount(QLatin1String(TempCore)) == before + 1; }));
    }
    // The live shift leaves the view's end at the source's end or one second after it (the
    // scroll bar's last position).
    bool followsNewest()
    {
        const quint32 end = plots->source()->endTime();
        return plots->view()->viewEndTime() == end || plots->view()->viewEndTime() == end + 1;
    }
    QPushButton *button(const char *name) { return plots->findChild<QPushButton *>(QLatin1String(name)); }
    QCheckBox *shift() { return plots->findChild<QCheckBox *>(QStringLiteral("chkAlwaysShift")); }
    QScrollBar *scrollBar() { return plots->findChild<QScrollBar *>(QStringLiteral("hsbView")); }
    QComboBox *displaySets() { return plots->findChild<QComboBox *>(QStringLiteral("cmbDisplaySet")); }
    QStringList checkedButtons()
    {
        QStringList out;
        for (QPushButton *b : plots->findChildren<QPushButton *>())
            if (b->isCheckable() && b->isChecked())
                out << b->text();
        return out;
    }
    // Samples of the mnemonic the source answers over its whole span.
    QVector<DEDataPoint> samples(const char *mnemonic)
    {
        DEDataSet set;
        plots->source()->getDataForRange({QLatin1String(mnemonic)}, 0, 0xFFFFFFFFu, set);
        return set.series.isEmpty() ? QVector<DEDataPoint>() : set.series[0].points;
    }
    void TearDown() override
    {
        delete window.data();
        main.reset();
        unit.reset();
    }

    std::unique_ptr<FakeUnit> unit;
    std::unique_ptr<MainWindow> main;
    QPointer<wgtSCADAConnection> window;
    wgtOnlineDataExplorer *plots = nullptr;
    QString m_serial;
    QString m_job;
};

} // namespace

TEST_F(PlotsPage, SetsUpOnceOnTheJobsLastThreeDaysWithTheLiveValuesAsTheSameMnemonic)
{
    ASSERT_NO_FATAL_FAILURE(open());
    EXPECT_FALSE(plots->isInitialized());
    // Today up to 06:00 and two days before; a file four days old is outside the range.
    ASSERT_TRUE(writeSystemDay(jobFolder(), Today, Midnight, Midnight + 6 * 3600, 60));
    ASSERT_TRUE(
        writeSystemDay(jobFolder(), Today.addDays(-2), Midnight - 2 * 86400, Midnight - 2 * 86400 + 600, 60));
    ASSERT_TRUE(
        writeSystemDay(jobFolder(), Today.addDays(-4), Midnight - 4 * 86400, Midnight - 4 * 86400 + 600, 60));
    ASSERT_NO_FATAL_FAILURE(login());
    ASSERT_TRUE(plots->isInitialized());
    EXPECT_EQ(plots->jobFolder(), jobFolder());
    EXPECT_EQ(plots->source()->startDate(), Today.addDays(-2));
    EXPECT_EQ(plots->source()->endDate(), Today);
    ASSERT_NO_FATAL_FAILURE(scan());
    EXPECT_EQ(plots->source()->startTime(), Midnight - 2 * 86400);
    EXPECT_EQ(checkedButtons(), QStringList({"24 hours"}));
    EXPECT_TRUE(shift()->isChecked());

    // A later job name changes nothing.
    unit->send(MESSAGE_GET_JOB, "S", "Pad 8");
    ASSERT_TRUE(waitUntil([&] { return window->connection()->job() == QLatin1String("Pad 8"); }));
    EXPECT_EQ(plots->jobName(), QStringLiteral("Pad 8"));
    EXPECT_EQ(plots->jobFolder(), jobFolder());

    // Live values after the file: the view follows them.
    for (quint32 t = Midnight + 6 * 3600 + 60; t <= Midnight + 6 * 3600 + 600; t += 60)
        ASSERT_NO_FATAL_FAILURE(liveStatus(t, coreTemperature(t)));
    EXPECT_EQ(plots->source()->endTime(), Midnight + 6 * 3600 + 600);
    EXPECT_TRUE(followsNewest());
    EXPECT_TRUE(shift()->isChecked());
    const QVector<DEDataPoint> all = samples(TempCore);
    EXPECT_EQ(all.size(), 11 + 361 + 10);
    for (const DEDataPoint &p : all)
        EXPECT_EQ(p.value, double(coreTemperature(p.time))) << p.time;

    // The system temperature is among the detailed set's values.
    displaySets()->setCurrentIndex(displaySets()->findData(QStringLiteral(":Detailed")));
    EXPECT_TRUE(plots->view()->selectedMnemonics().contains(QLatin1String(TempCore)));
    button("btn10Min")->click();
    EXPECT_EQ(plots->view()->viewWidth(), 600u);
    EXPECT_EQ(plots->view()->viewEndTime(), plots->source()->endTime());
    EXPECT_EQ(checkedButtons(), QStringList({"10 min"}));
    window->tabs()->setCurrentWidget(plots->parentWidget());
    window->resize(1000, 760);
    window->show();
    QCoreApplication::processEvents();
    DesktopTest::saveGrab(window, QStringLiteral("plots_page_10_min"));
    EXPECT_TRUE(plots->view()->lastRequest().mnemonics.contains(QLatin1String(TempCore)));
}

TEST_F(PlotsPage, SteadyReadingsAreDrawnInEveryColumnAndOffTheBandsEdges)
{
    // The demo unit's steady gauges: a constant, and a ramp so slow that neighbouring pixel
    // columns share a row; its first value is the data minimum, drawn a margin above the
    // band's last row, and the constant on the band's middle row.
    struct Case {
        const char *name;
        float (*value)(quint32);
    } cases[] = {
        {"constant", [](quint32) { return 41.5f; }},
        {"slow-ramp", [](quint32 t) { return 40.0f + float(t % 86400) / 3000.0f; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(open());
        ASSERT_TRUE(writeSystemDay(jobFolder(), Today, Midnight, Midnight + 6 * 3600, 1, c.value));
        ASSERT_NO_FATAL_FAILURE(login());
        ASSERT_NO_FATAL_FAILURE(scan());
        displaySets()->setCurrentIndex(displaySets()->findData(QStringLiteral(":Detailed")));
        ASSERT_TRUE(plots->view()->selectedMnemonics().contains(QLatin1String(TempCore)));
        button("btn1Hour")->click();
        window->tabs()->setCurrentWidget(plots->parentWidget());
        window->resize(1000, 760);
        window->show();
        QCoreApplication::processEvents();
        DEJobSetView *view = plots->view();
        // The first paint places the axis column; the paint it asks for answers in its pixel columns.
        ExplorerTest::grabImage(view);
        const QImage image = stillImage(view);
        DesktopTest::saveGrab(window, QStringLiteral("plots_page_steady_%1").arg(QLatin1String(c.name)));
        DEPlotSettings settings = view->plotSettings();
        const QColor colour = settings.mnemonicPlotSettingsFor(QLatin1String(TempCore)).color();
        const DEScaleGroup &group = settings.scaleGroupForMnemonic(QLatin1String(TempCore));
        const QRect band = group.rect();
        ASSERT_FALSE(band.isNull());
        const QRect plot(QPoint(view->axisWidth(), band.top()), QPoint(view->width() - 1, band.bottom()));
        // The hour ends at the file's last sample: the curve fills the plot's width (grid labels
        // stand over it near both edges, where a curve may cross them).
        const QRect middle = plot.adjusted(60, 0, -60, 0);
        EXPECT_EQ(ExplorerTest::columnsHolding(image, colour, middle), middle.width());
        EXPECT_GT(ExplorerTest::columnsHolding(image, colour, QRect(plot.topLeft(), QSize(3, plot.height()))),
                  0);
        EXPECT_GT(ExplorerTest::columnsHolding(
                      image, colour, QRect(plot.topRight() - QPoint(2, 0), QSize(3, plot.height()))),
                  0);
        int first = -1, last = -1;
        for (int y = band.top(); y <= band.bottom(); ++y)
            if (ExplorerTest::countColour(image, colour,
                                          QRect(QPoint(plot.left(), y), QPoint(plot.right(), y))) > 0) {
                if (first < 0)
                    first = y;
                last = y;
            }
        ASSERT_GE(first, 0);
        const int margin = band.height() / 40; // 5 % of the span on either side
        if (QLatin1String(c.name) == QLatin1String("slow-ramp")) {
            EXPECT_GE(first, band.top() + margin) << "the data maximum on the frame";
            EXPECT_LE(last, band.bottom() - margin) << "the data minimum on the frame";
            EXPECT_GE(last, band.bottom() - band.height() / 10)
                << "the data minimum far from the band's foot";
        } else {
            EXPECT_NEAR(first, band.top() + band.height() / 2, 2) << "the constant off the middle";
            EXPECT_NEAR(last, band.top() + band.height() / 2, 2);
        }
        // The group keeps the data's range.
        EXPECT_FLOAT_EQ(float(group.min()), c.value(Midnight + 5 * 3600));
        EXPECT_LT(group.displayMin(), group.min());
        TearDown();
    }
}

// Right after connecting the unit's status holds no supply reading yet (-999): the supply's
// axis and legend wait for its first reading. When that reading lies just past the shown
// window (the view was placed before it came), the axis spans the reading instead of a
// range made up around 0.
TEST_F(PlotsPage, NoAxisIsDrawnForASeriesBeforeItsFirstReading)
{
    const char *const voltage = "System.Raw:SyE2:SysVoltage";
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_TRUE(writeSystemDay(jobFolder(), Today, Midnight, Midnight + 6 * 3600, 60));
    ASSERT_NO_FATAL_FAILURE(login());
    ASSERT_NO_FATAL_FAILURE(scan());
    const quint32 first = Midnight + 6 * 3600 + 60;
    ASSERT_NO_FATAL_FAILURE(liveStatus(first, coreTemperature(first))); // no supply fields: -999
    displaySets()->setCurrentIndex(displaySets()->findData(QStringLiteral(":Detailed")));
    DEJobSetView *view = plots->view();
    ASSERT_TRUE(view->selectedMnemonics().contains(QLatin1String(voltage)))
        << view->selectedMnemonics().join(',').toStdString();
    button("btn10Min")->click();
    shift()->setChecked(false);
    window->tabs()->setCurrentWidget(plots->parentWidget());
    window->resize(1000, 760);
    window->show();
    QCoreApplication::processEvents();
    stillImage(view);
    DesktopTest::saveGrab(window, QStringLiteral("plots_page_before_first_supply_reading"));
    {
        const DEPlotSettings &settings = view->plotSettings();
        const auto group = std::find_if(
            settings.scaleGroups().begin(), settings.scaleGroups().end(),
            [&](const DEScaleGroup &g) { return g.mnemonics().contains(QLatin1String(voltage)); });
        ASSERT_NE(group, settings.scaleGroups().end());
        EXPECT_FALSE(group->active()) << "drawn " << group->displayMin() << ".." << group->displayMax();
        EXPECT_TRUE(group->rect().isNull());
    }

    // The first supply reading, five minutes after the shown window's end.
    const quint32 windowEnd = view->viewEndTime();
    DEDataFragmentLive *live = window->liveFragment();
    const qint64 before = live->sampleCount(QLatin1String(TempCore));
    unit->send(MESSAGE_GET_SYSTEM_STATUS, "ffifciiiifffsc", 41.0f, 24.0f, 1000, 0.5f, 2, 3, 4, 5,
               int(windowEnd + 300), 12.5f, 0.5f, 30.0f, 3300, 0);
    ASSERT_TRUE(waitUntil([&] { return live->sampleCount(QLatin1String(TempCore)) == before + 1; }));
    ASSERT_EQ(view->viewEndTime(), windowEnd) << "the view moved";
    view->update();
    stillImage(view);
    DesktopTest::saveGrab(window, QStringLiteral("plots_page_supply_reading_past_the_window"));
    const DEPlotSettings &settings = view->plotSettings();
    const auto group =
        std::find_if(settings.scaleGroups().begin(), settings.scaleGroups().end(),
                     [&](const DEScaleGroup &g) { return g.mnemonics().contains(QLatin1String(voltage)); });
    ASSERT_NE(group, settings.scaleGroups().end());
    const DEDataSeries *series = view->data().find(QLatin1String(voltage));
    ASSERT_TRUE(series && series->holdsReading()) << "the reading did not reach the view";
    EXPECT_TRUE(group->active());
    EXPECT_LE(group->displayMin(), 12.5);
    EXPECT_GE(group->displayMax(), 12.5);
    EXPECT_GT(group->displayMin(), 10.0)
        << "a range made up around 0: " << group->displayMin() << ".." << group->displayMax();
}

TEST_F(PlotsPage, TheScrollBarsLastTwoPositionsKeepTheLiveShiftAndOthersStopIt)
{
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_TRUE(writeSystemDay(jobFolder(), Today, Midnight, Midnight + 6 * 3600, 60));
    ASSERT_NO_FATAL_FAILURE(login());
    ASSERT_NO_FATAL_FAILURE(scan());
    // Six hours of data: "24 hours" comes back as the full range.
    EXPECT_EQ(checkedButtons(), QStringList({"Full range"}));
    button("btn1Hour")->click();
    EXPECT_EQ(checkedButtons(), QStringList({"1 hour"}));
    QScrollBar *bar = scrollBar();
    EXPECT_EQ(bar->maximum(), 6 * 3600 - 3600 + 1);
    EXPECT_EQ(bar->pageStep(), 3600);

    bar->setValue(0);
    EXPECT_FALSE(shift()->isChecked());
    EXPECT_EQ(plots->view()->viewStartTime(), Midnight);
    ASSERT_NO_FATAL_FAILURE(liveStatus(Midnight + 6 * 3600 + 60, 1));
    EXPECT_EQ(plots->view()->viewStartTime(), Midnight);
    EXPECT_EQ(bar->maximum(), 6 * 3600 + 60 - 3600 + 1);

    bar->setValue(bar->maximum() - 2);
    EXPECT_FALSE(shift()->isChecked());
    bar->setValue(bar->maximum() - 1);
    EXPECT_TRUE(shift()->isChecked());
    ASSERT_NO_FATAL_FAILURE(liveStatus(Midnight + 6 * 3600 + 120, 1));
    EXPECT_TRUE(followsNewest());

    // Unticked by hand, ticked again: the view jumps to the newest data.
    shift()->click();
    bar->setValue(100);
    shift()->click();
    EXPECT_TRUE(shift()->isChecked());
    EXPECT_TRUE(followsNewest());
}

TEST_F(PlotsPage, DownloadedFilesAreTakenInReloadedOnceAndOldOnesDroppedButNotTheLiveValues)
{
    ASSERT_NO_FATAL_FAILURE(open());
    const QString job = jobFolder();
    ASSERT_TRUE(writeSystemDay(job, Today.addDays(-2), Midnight - 2 * 86400, Midnight - 2 * 86400 + 600, 60));
    ASSERT_TRUE(writeSystemDay(job, Today, Midnight, Midnight + 3600, 60));
    ASSERT_NO_FATAL_FAILURE(login());
    ASSERT_NO_FATAL_FAILURE(scan());
    ASSERT_NO_FATAL_FAILURE(liveStatus(Midnight + 3690, coreTemperature(Midnight + 3690)));
    DEDataSourceJobSet *source = plots->source();
    SCADAConnection *connection = window->connection();
    EXPECT_EQ(samples(TempCore).size(), 11 + 61 + 1);

    // Today's file grew to 01:01: reloaded, none of its samples twice.
    ASSERT_TRUE(writeSystemDay(job, Today, Midnight, Midnight + 3660, 60));
    emit connection->fileDownloadNotification(job + "/system/" + dayFolder(Today) + "/systemData.gdf");
    QVector<DEDataPoint> all = samples(TempCore);
    EXPECT_EQ(all.size(), 11 + 62 + 1);
    for (int i = 1; i < all.size(); ++i)
        EXPECT_LT(all[i - 1].time, all[i].time) << i;

    // A new gauge file of today brings new mnemonics, and the display set takes them.
    const QString gauge = job + "/gauges/" + dayFolder(Today) + "/slt1_adr1/calcData.gdf";
    ASSERT_TRUE(
        gdffixture::writeCalc(gauge, Midnight, gdffixture::every(Midnight + 60, Midnight + 3600, 60)));
    emit connection->fileDownloadNotification(gauge);
    ASSERT_NE(source->findFragment(gauge), nullptr);
    EXPECT_TRUE(source->mnemonicNames().contains(QStringLiteral("Gauge.slt1_adr1.Calc:Calc:Pressure")));
    EXPECT_TRUE(
        plots->view()->selectedMnemonics().contains(QStringLiteral("Gauge.slt1_adr1.Calc:Calc:Pressure")));

    // A file of another job, and one that is no data file, are ignored.
    const int fragments = int(source->fragments().size());
    emit connection->fileDownloadNotification(main->dataLocation() + "/SN_1234/Other/system/" +
                                              dayFolder(Today) + "/systemData.gdf");
    emit connection->fileDownloadNotification(job + "/system/" + dayFolder(Today) + "/notes.txt");
    EXPECT_EQ(source->fragments().size(), fragments);

    // A file dated a year ahead is taken without pushing today's data out; the two-day-old file
    // and the live values stay.
    const QDate ahead = Today.addDays(365);
    const quint32 aheadMidnight = Midnight + 365 * 86400;
    ASSERT_TRUE(writeSystemDay(job, ahead, aheadMidnight, aheadMidnight + 600, 60));
    emit connection->fileDownloadNotification(job + "/system/" + dayFolder(ahead) + "/systemData.gdf");
    EXPECT_NE(source->findFragment(job + "/system/" + dayFolder(Today) + "/systemData.gdf"), nullptr);
    EXPECT_NE(source->findFragment(job + "/system/" + dayFolder(Today.addDays(-2)) + "/systemData.gdf"),
              nullptr);
    EXPECT_TRUE(source->fragments().contains(window->liveFragment()));

    // Tomorrow's file moves the cut past the two-day-old one; the live fragment stays listed.
    const QDate tomorrow = Today.addDays(1);
    plots->setClock([] { return qint64(Midnight) + 86400 + 12 * 3600; });
    ASSERT_TRUE(writeSystemDay(job, tomorrow, Midnight + 86400, Midnight + 86400 + 600, 60));
    emit connection->fileDownloadNotification(job + "/system/" + dayFolder(tomorrow) + "/systemData.gdf");
    EXPECT_EQ(source->findFragment(job + "/system/" + dayFolder(Today.addDays(-2)) + "/systemData.gdf"),
              nullptr);
    EXPECT_NE(source->findFragment(job + "/system/" + dayFolder(tomorrow) + "/systemData.gdf"), nullptr);
    EXPECT_TRUE(source->fragments().contains(window->liveFragment()));
    EXPECT_EQ(window->liveFragment()->source(), source);
}

TEST_F(PlotsPage, NamesThatAreNoPlainFolderNameKeepThePageIdle)
{
    for (const char *job : {"..", "a/b", "x\\y", "c:d"}) {
        SCOPED_TRACE(job);
        ASSERT_NO_FATAL_FAILURE(open("1234", job));
        // The page's own data folder (other pages of the window write into the main one).
        const QString data = DesktopTest::freshFolder(QStringLiteral("plots-unsafe"));
        plots->setFolders(DesktopTest::home(), data);
        ASSERT_NO_FATAL_FAILURE(login());
        EXPECT_FALSE(plots->isInitialized());
        EXPECT_TRUE(plots->jobFolder().isEmpty());
        EXPECT_TRUE(QDir(data).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
        TearDown();
    }
}

TEST_F(PlotsPage, SavedDisplaySetsLoadFailLoudlyAndDeleteWithTheirHeader)
{
    const QString sets = DesktopTest::home() + "/plots-sets";
    ASSERT_NO_FATAL_FAILURE(open());
    QDir().mkpath(sets + "/DisplaySets");
    {
        QFile broken(sets + "/DisplaySets/broken.deds");
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
        broken.write("<DisplaySet><ScaleGroup");
    }
    plots->setFolders(sets, main->dataLocation());
    QComboBox *combo = displaySets();
    ASSERT_EQ(combo->count(), 9);
    EXPECT_EQ(combo->itemText(7), QStringLiteral("Saved display sets"));
    EXPECT_EQ(combo->itemText(8), QStringLiteral("broken"));
    auto *model = qobject_cast<QStandardItemModel *>(combo->model());
    EXPECT_FALSE(model->item(0)->isEnabled());
    EXPECT_FALSE(model->item(7)->isEnabled());
    EXPECT_EQ(combo->currentIndex(), 1);
    QPushButton *remove = button("btnDelete");
    EXPECT_FALSE(remove->isEnabled());
    ASSERT_TRUE(writeSystemDay(jobFolder(), Today, Midnight, Midnight + 3600, 60));
    ASSERT_NO_FATAL_FAILURE(login());
    ASSERT_NO_FATAL_FAILURE(scan());
    const QStringList shown = plots->view()->selectedMnemonics();

    {
        UserPrompt::Script script;
        combo->setCurrentIndex(8);
        ASSERT_EQ(script.asked(UserPrompt::Kind::Critical).size(), 1);
        EXPECT_EQ(script.asked()[0].title, QStringLiteral("Load Failed"));
        EXPECT_EQ(script.asked()[0].text, QStringLiteral("Failed to load the display set!"));
    }
    EXPECT_TRUE(remove->isEnabled());
    EXPECT_EQ(plots->view()->selectedMnemonics(), shown);

    {
        UserPrompt::Script script;
        script.answer(UserPrompt::Kind::Question, QStringLiteral("Delete Display Set?"),
                      int(QMessageBox::No));
        remove->click();
        EXPECT_TRUE(QFile::exists(sets + "/DisplaySets/broken.deds"));
        script.answer(UserPrompt::Kind::Question, QStringLiteral("Delete Display Set?"),
                      int(QMessageBox::Yes));
        remove->click();
        EXPECT_EQ(script.asked().last().text,
                  QStringLiteral("Are you sure you want to delete the display set \"broken\" ?"));
    }
    EXPECT_FALSE(QFile::exists(sets + "/DisplaySets/broken.deds"));
    EXPECT_EQ(combo->count(), 7);
    EXPECT_EQ(combo->currentIndex(), 1);

    // A set saved afterwards brings the header back; one named like a standard set stands beside it.
    DEPlotSettings saved = plots->view()->plotSettings();
    ASSERT_TRUE(saved.save(sets + "/DisplaySets/mine.deds", false));
    plots->handleDisplaySetSaved(QStringLiteral("mine"), sets + "/DisplaySets/mine.deds");
    ASSERT_EQ(combo->count(), 9);
    EXPECT_EQ(combo->itemText(7), QStringLiteral("Saved display sets"));
    EXPECT_EQ(combo->currentIndex(), 8);
    EXPECT_TRUE(remove->isEnabled());
    plots->handleDisplaySetSaved(QStringLiteral("MINE"), sets + "/DisplaySets/mine.deds");
    EXPECT_EQ(combo->count(), 9);
    plots->handleDisplaySetSaved(QStringLiteral("default"), sets + "/DisplaySets/mine.deds");
    EXPECT_EQ(combo->count(), 10);
    EXPECT_EQ(combo->itemData(1).toString(), QStringLiteral(":Default"));
}

TEST_F(PlotsPage, TheLegendListsTheShownValuesAndConfigureOpensTheEditorInItsDialog)
{
    const QString app = DesktopTest::home() + "/plots-configure";
    ASSERT_NO_FATAL_FAILURE(open());
    plots->setFolders(app, main->dataLocation());
    ASSERT_TRUE(writeSystemDay(jobFolder(), Today, Midnight, Midnight + 3600, 60));
    ASSERT_NO_FATAL_FAILURE(login());
    ASSERT_NO_FATAL_FAILURE(scan());
    displaySets()->setCurrentIndex(displaySets()->findData(QStringLiteral(":Detailed")));
    window->tabs()->setCurrentWidget(plots->parentWidget());
    window->resize(1000, 760);
    window->show();
    QCoreApplication::processEvents();
    ExplorerTest::grabImage(plots->view()); // the graph's frame, read on its worker, is in
    DesktopTest::saveGrab(window, QStringLiteral("plots_page_legend"));
    EXPECT_TRUE(plots->legend()->entryRects().contains(QLatin1String(TempCore)));

    // A click on a value selects it in the graph; a second click clears it.
    plots->handleMnemonicClicked(QLatin1String(TempCore));
    EXPECT_EQ(plots->view()->selectedMnemonic(), QLatin1String(TempCore));
    plots->handleMnemonicClicked(QLatin1String(TempCore));
    EXPECT_TRUE(plots->view()->selectedMnemonic().isEmpty());

    struct Closer : QObject {
        QString title;
        QSize minimum;
        bool editor = false;
        wgtOnlineDataExplorer *page = nullptr;
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            auto *dialog = qobject_cast<QDialog *>(watched);
            if (dialog && event->type() == QEvent::Show && title.isEmpty()) {
                title = dialog->windowTitle();
                minimum = dialog->minimumSize();
                editor = page->configureForm() != nullptr;
                QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
            }
            return false;
        }
    } closer;
    closer.page = plots;
    qApp->installEventFilter(&closer);
    button("btnConfigureMnemonics")->click();
    qApp->removeEventFilter(&closer);
    EXPECT_EQ(closer.title, QStringLiteral("Configure Mnemonics"));
    EXPECT_EQ(closer.minimum, QSize(400, 450));
    EXPECT_TRUE(closer.editor);
    EXPECT_EQ(plots->configureForm(), nullptr);
    EXPECT_TRUE(QFile::exists(app + "/DisplaySets/default.decolors"));
}

// A gauge's first reading comes before the unit names it: its series carry "slt2_adr33", not
// the card's placeholder, until the name comes; then the name, in the legend too, and each
// later name without a reading between. A gauge list sent again brings placeholders back
// for a while: a reading then keeps the name.
TEST_F(PlotsPage, AGaugesSeriesTakeItsNameWhenItComesAndFollowItsChanges)
{
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_TRUE(writeSystemDay(jobFolder(), Today, Midnight, Midnight + 3600, 60));
    ASSERT_NO_FATAL_FAILURE(login());
    ASSERT_NO_FATAL_FAILURE(scan());
    SCADAConnection *connection = window->connection();
    unit->send(MESSAGE_GET_CARD_LIST, "A", std::vector<qint32>{0, 0x0B01});
    ASSERT_TRUE(waitUntil(
        [&] { return qobject_cast<GaugeDriverCardController *>(connection->controllerForSlot(2)); }));
    auto *card = qobject_cast<GaugeDriverCardController *>(connection->controllerForSlot(2));
    const auto gaugeList = [&] {
        unit->send(MESSAGE_GET_GAUGE_LIST_FOR_CARD, "cA", 2, std::vector<qint32>{33});
        ASSERT_TRUE(waitUntil([&] { return card->gauges.size() == 1 && !card->gauges[0]->nameKnown(); }));
    };
    const QString pressure = QStringLiteral("Gauge.slt2_adr33.Calc:Calc:Pressure");
    const QString temperature = QStringLiteral("Gauge.slt2_adr33.Calc:Calc:Temperature");
    DEDataFragmentLive *live = window->liveFragment();
    const auto reading = [&](quint32 time) {
        const qint64 before = live->sampleCount(pressure);
        unit->send(MESSAGE_GAUGE_FRAME, "csiffcisccciscc", 2, 33, int(time), 2500.5f, 85.0f, 1, 2, 3, 4, 0, 1,
                   2, 3, 4, 0);
        ASSERT_TRUE(waitUntil([&] { return live->sampleCount(pressure) == before + 1; }));
    };
    const auto named = [&](const char *name) {
        unit->send(MESSAGE_GET_GAUGE_INFO, "cscSSSiiiiiciS", 2, 33, 1, name, "d", "c", 10, 60, 3, 3, 1800, 1,
                   0, "S33");
        ASSERT_TRUE(waitUntil([&] { return card->gauges[0]->name() == QLatin1String(name); }));
    };
    const auto described = [&](const QString &mnemonic) {
        return plots->source()->mnemonicInfo(mnemonic).description;
    };
    // The legend's text for the gauge's pressure, as painted.
    const auto legendText = [&] {
        ExplorerTest::grabImage(plots->view());
        ExplorerTest::grabImage(plots->legend());
        return plots->legend()->entryLabels().value(pressure);
    };
    window->tabs()->setCurrentWidget(plots->parentWidget());
    window->resize(1000, 760);
    window->show();

    ASSERT_NO_FATAL_FAILURE(gaugeList());
    const quint32 now = Midnight + 12 * 3600 - 600;
    ASSERT_NO_FATAL_FAILURE(reading(now));
    ExplorerTest::grabImage(plots->view());
    EXPECT_EQ(described(pressure), QStringLiteral("slt2_adr33 Pressure"));
    EXPECT_EQ(legendText(), QStringLiteral("slt2_adr33 Pressure"));

    ASSERT_NO_FATAL_FAILURE(named("HXR33"));
    EXPECT_EQ(described(pressure), QStringLiteral("HXR33 Pressure"));
    EXPECT_EQ(described(temperature), QStringLiteral("HXR33 Temperature"));
    EXPECT_EQ(legendText(), QStringLiteral("HXR33 Pressure"));
    DesktopTest::saveGrab(window, QStringLiteral("plots_page_gauge_named"));

    ASSERT_NO_FATAL_FAILURE(gaugeList());
    ASSERT_NO_FATAL_FAILURE(reading(now + 60));
    EXPECT_EQ(described(pressure), QStringLiteral("HXR33 Pressure"));

    ASSERT_NO_FATAL_FAILURE(named("Upper HXR"));
    EXPECT_EQ(described(pressure), QStringLiteral("Upper HXR Pressure"));
    EXPECT_EQ(legendText(), QStringLiteral("Upper HXR Pressure"));
}
