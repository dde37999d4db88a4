// gaugedesk under Xvfb on the simulated HXR unit: the Plots tab draws the gauges' live pressure
// and takes in today's file as the Data page downloads it; the data viewer draws the downloaded
// day in both its graphs; a screenshot after each step.
#include "DesktopHarness.h"
#include "LinkGaugeUnit.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtGui/QColor>
#include <QtGui/QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include <unistd.h>

namespace
{
const char UnitUser[] = "field";
const char UnitPassword[] = "Wellhead-7 key";
// The two colours of the "Pressure" scale group's ramp for two gauges: the first goes to the
// gauge the Plots tab hears from first, which on a loaded machine may be either.
const QColor PressureColours[] = {QColor(140, 140, 255), QColor(70, 70, 237)};

// Pixels of the pressure colours in the curve area of the graph: right of the scale-group columns (which
// show each mnemonic's colour in a square) and above the time axis.
// The overview strip has no such columns: wholeWidth counts from its left edge.
int curvePixels(const QString &screenshot, const UiEntry &view, bool wholeWidth = false)
{
    const QImage image(screenshot);
    int count = 0;
    // Past the axes and the legend boxes, which hold the pressure colours too (a sixth of the
    // view holds three groups' axes); a third left out the downloaded day late in the UTC day.
    const int left = view.x + (wholeWidth ? 0 : view.w / 6);
    for (int y = std::max(0, view.y); y < std::min(image.height(), view.y + view.h - 50); ++y)
        for (int x = std::max(0, left); x < std::min(image.width(), view.x + view.w); ++x)
            count +=
                std::count(std::begin(PressureColours), std::end(PressureColours), QColor(image.pixel(x, y)));
    return count;
}

class ExplorerE2E : public LinkGaugeUnit
{
protected:
    void SetUp() override
    {
        LinkGaugeUnit::SetUp();
        if (HasFatalFailure())
            return;
        if (!desk.startDisplay())
            GTEST_SKIP() << desk.reason().toStdString();
    }
    QString shot(const QString &step)
    {
        const QString path = desk.screenshot(step);
        EXPECT_FALSE(path.isEmpty()) << "no screenshot for " << step.toStdString();
        return path;
    }
    // Screenshots until the graph shows more than `least` pixels of the pressure colours
    // (a loaded machine draws the curve late); the last one's pixel count.
    int waitForPressure(const QString &step, int attempts, int least = 0)
    {
        int pixels = 0;
        for (int i = 0; i < attempts && pixels <= least; ++i) {
            if (i > 0)
                ::usleep(1000 * 1000);
            const UiEntry view = desk.waitFor(QStringLiteral("wgtView"));
            pixels = curvePixels(shot(step), view);
        }
        return pixels;
    }
    QString dataLocation() const { return desk.home() + QStringLiteral("/My Documents/TolvarData"); }
    // Yesterday's day files of both gauges put into the local job, as an earlier download
    // leaves them: the data viewer gets a whole day besides today's seconds. Written after the
    // Plots tab has scanned the job, which therefore never sees them.
    void addYesterdayLocally()
    {
        QTemporaryDir scratch(desk.home() + QStringLiteral("/.jobtree-XXXXXX"));
        const QString yesterday =
            QDateTime::currentDateTimeUtc().date().addDays(-1).toString(QStringLiteral("yyyy-MM-dd"));
        QProcess tool;
        tool.start(unitBinDir() + QStringLiteral("/gdf-jobtree"),
                   {scratch.path(), QStringLiteral("--job"), QStringLiteral("Default"),
                    QStringLiteral("--first"), yesterday, QStringLiteral("--days"), QStringLiteral("1"),
                    QStringLiteral("--slot"), QStringLiteral("2"), QStringLiteral("--first-address"),
                    QStringLiteral("33"), QStringLiteral("--interval"), QStringLiteral("10"),
                    QStringLiteral("--plain"), QStringLiteral("--no-thumbnails"),
                    QStringLiteral("--no-job-file")});
        ASSERT_TRUE(tool.waitForFinished(60000));
        ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().constData();
        const QString gauges = dataLocation() + QStringLiteral("/SN_300/Default/gauges/");
        QDir().mkpath(gauges);
        ASSERT_TRUE(QDir().rename(scratch.path() + QStringLiteral("/root/data/Default/gauges/") + yesterday,
                                  gauges + yesterday));
    }

    DesktopHarness desk{QStringLiteral("gui_explorer_e2e")};
};
} // namespace

TEST_F(ExplorerE2E, PlotsTabDrawsLivePressureAndTakesInTheDownloadedDay)
{
    // Gauge 33's pressure zigzags between 2450 and 2650 psi every 20 s above gauge 34's steady
    // 2400: its curve runs through the middle of the pressure group's band.
    QByteArray zigzag = "0:2450";
    for (int t = 10; t <= 1200; t += 10)
        zigzag += QByteArray(",") + QByteArray::number(t) + (t % 20 ? ":2650" : ":2450");
    const QString rackFile = root() + QStringLiteral("/zigzag.rack");
    ASSERT_TRUE(writeFile(
        rackFile, "die-temperature 41.5\n"
                  "ambient-temperature 24.0\n"
                  "slot 2 gauge-driver\n"
                  "  fpga 0x0000001C\n"
                  "  register 0x203 2600\n"
                  "  register 0x511 1\n"
                  "  stream-rate 10000\n"
                  "  gauge 33 hxr serial HXR00033 type 1 revision 4 pressure " +
                      zigzag +
                      " temperature 85\n"
                      "  gauge 34 hxr serial HXR00034 type 1 revision 4 pressure 2400 temperature 60\n"));
    startGaugeUnit(rackFile, {QStringLiteral("root/config/Default/gauges/slt2_adr35")});
    Message created;
    ASSERT_TRUE(link.request(&created, 10000, 0x1020, "SSc", UnitUser, UnitPassword, 1));
    ASSERT_EQ(created.parameterAsInt8(0), 1);
    ASSERT_TRUE(desk.seedIdentity(QStringLiteral("Ada Field"), QStringLiteral("Kestrova"),
                                  QStringLiteral("Crew"),
                                  {QStringLiteral("control"), QStringLiteral("viewData"),
                                   QStringLiteral("viewSystemTab"), QStringLiteral("downloadData")}))
        << desk.reason().toStdString();
    ASSERT_TRUE(
        desk.startProgram({QStringLiteral("--autoconnect"), QStringLiteral("127.0.0.1:%1").arg(port)}));
    ASSERT_TRUE(desk.typeInto(QStringLiteral("txtUsername"), QLatin1String(UnitUser), 60000))
        << desk.program().output().constData();
    ASSERT_TRUE(desk.typeSecret(QStringLiteral("txtPassword"), QLatin1String(UnitPassword)));
    ASSERT_TRUE(desk.click(QStringLiteral("buttonBox/OK")));
    ASSERT_TRUE(desk.waitForText(QStringLiteral("lblSN"), QStringLiteral("SN: 300"), 20000));
    ASSERT_TRUE(desk.waitForText(QStringLiteral("lblJob"), QStringLiteral("Default"), 60000));
    // The gauges report before the graph has anything to draw.
    ASSERT_TRUE(
        desk.waitFor(QStringLiteral("table/0"), 90000,
                     [](const UiEntry &e) { return e.text.contains(QStringLiteral("HXR33 (33) | 2")); })
            .valid());

    // Plots -> "10 min": the live pressure of gauge 33 in one of the ramp's colours.
    ASSERT_TRUE(desk.click(QStringLiteral("tabs/Plots")));
    ASSERT_TRUE(desk.waitFor(QStringLiteral("lblNotice")).valid());
    // A few seconds of rising pressure.
    ::usleep(5000 * 1000);
    ASSERT_TRUE(desk.click(QStringLiteral("btn10Min")));
    const int live = waitForPressure(QStringLiteral("plots-10-min-live"), 30, 100);
    EXPECT_GT(live, 100) << "no live pressure curve in the graph";

    // Data: the automatic run over the last three days downloads today's file, which the Plots
    // page reloads.
    ASSERT_TRUE(desk.click(QStringLiteral("tabs/Data")));
    ASSERT_TRUE(desk.waitFor(QStringLiteral("wgtDownloadData"), 20000).valid());
    const QString today = QDateTime::currentDateTimeUtc().date().toString(QStringLiteral("yyyy-MM-dd"));
    const QString calc =
        dataLocation() + QStringLiteral("/SN_300/Default/gauges/%1/slt2_adr33/calcData.gdf").arg(today);
    const QByteArray reloaded = "Reloading fragment " + calc.toLatin1();
    for (const long long deadline = testNowMs() + 90000;
         !desk.program().output().contains(reloaded) && testNowMs() < deadline;)
        ::usleep(200 * 1000);
    shot(QStringLiteral("data-downloaded"));
    ASSERT_TRUE(QFile::exists(calc));
    ASSERT_TRUE(desk.program().output().contains(reloaded)) << desk.program().output().constData();
    EXPECT_FALSE(desk.program().output().contains("FAILED reloading fragment"));

    // Back on Plots: the downloaded days and the live values as one curve. Over the full range
    // the live minutes are a sliver at the right end.
    ASSERT_TRUE(desk.click(QStringLiteral("tabs/Plots")));
    ASSERT_TRUE(desk.click(QStringLiteral("btnFullRange")));
    EXPECT_GT(waitForPressure(QStringLiteral("plots-full-range"), 10), 0);
    ASSERT_TRUE(desk.click(QStringLiteral("btn10Min")));
    EXPECT_GT(waitForPressure(QStringLiteral("plots-10-min-after-download"), 20, 100), 100);

    // Data -> Manage data -> All dates -> Update thumbnails -> DATA VIEWER: the job's days in the
    // main graph (daily files) and in the overview strip (the month files just built).
    addYesterdayLocally();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(desk.click(QStringLiteral("tabs/Data")));
    ASSERT_TRUE(desk.click(QStringLiteral("btnManageData"), 20000));
    ASSERT_TRUE(
        desk.waitForText(QStringLiteral("lblManageLocalDataDesc"), QStringLiteral("Job: Default"), 20000));
    ASSERT_TRUE(desk.click(QStringLiteral("btnSelectAllDates"), 20000));
    EXPECT_TRUE(desk.waitForText(QStringLiteral("txtEndDate"), today, 20000));
    shot(QStringLiteral("manage-data-all-dates"));
    ASSERT_TRUE(desk.click(QStringLiteral("btnUpdateThumbnails")));
    const QString month =
        dataLocation() +
        QStringLiteral("/SN_300/Default/gauges/thumbnails/%1-slt2_adr33.gdt").arg(today.left(7));
    for (const long long deadline = testNowMs() + 30000; !QFile::exists(month) && testNowMs() < deadline;)
        ::usleep(200 * 1000);
    ASSERT_TRUE(QFile::exists(month));
    ASSERT_TRUE(desk.click(QStringLiteral("btnDataViewer")));
    EXPECT_TRUE(desk.waitForText(QStringLiteral("lblDataViewer"), QStringLiteral("Job: Default"), 20000));
    ASSERT_TRUE(desk.waitForText(QStringLiteral("cmbDisplaySet"), QStringLiteral("Default"), 60000));
    // A click on yesterday in the overview centres the main graph there: late in the UTC day the
    // last 24 hours, where it opens, hold only minutes of yesterday.
    const UiEntry wholeJob = desk.waitFor(QStringLiteral("wgtOverview"));
    ASSERT_TRUE(wholeJob.valid());
    ASSERT_TRUE(desk.clickAt(QStringLiteral("wgtOverview"), wholeJob.w / 4, wholeJob.h / 2));
    int main = 0, overview = 0;
    for (int i = 0; i < 10 && (main == 0 || overview == 0); ++i) {
        if (i > 0)
            ::usleep(1000 * 1000);
        const UiEntry mainView = desk.waitFor(QStringLiteral("wgtView"));
        const UiEntry strip = desk.waitFor(QStringLiteral("wgtOverview"));
        const QString path = shot(QStringLiteral("data-viewer"));
        main = curvePixels(path, mainView);
        overview = curvePixels(path, strip, true);
    }
    EXPECT_GT(main, 20) << "no downloaded pressure in the data viewer's graph";
    EXPECT_GT(overview, 0) << "no downloaded pressure in the data viewer's overview";
    ASSERT_TRUE(desk.click(QStringLiteral("btnBack")));
    EXPECT_TRUE(desk.waitGone(QStringLiteral("lblDataViewer")));
    shot(QStringLiteral("back-from-viewer"));
}
