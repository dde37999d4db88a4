// gaugedesk under Xvfb on a local data folder holding a downloaded unit: the start screen's
// "Manage data" lists the unit and its jobs with their file types, a job is deleted, and
// the data viewer is reached and left; a screenshot after each step.
#include "DesktopHarness.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

namespace
{
// Writes a gdf-jobtree job and moves it to "<data>/SN_<serial>/<job>".
bool addJob(const QString &data, const QString &serial, const QString &job, int days, QString *why)
{
    // The data folder must exist first, because the temporary folder's path goes through it
    // ("<data>/../"). Sitting beside the data folder also keeps the tree on the same file system,
    // which the rename of a whole directory below needs.
    QDir().mkpath(data);
    QTemporaryDir root(data + QStringLiteral("/../.jobtree-XXXXXX"));
    QProcess tool;
    tool.start(qEnvironmentVariable("UNIT_BIN_DIR") + QStringLiteral("/gdf-jobtree"),
               {root.path(), QStringLiteral("--job"), job, QStringLiteral("--first"),
                QStringLiteral("2024-03-30"), QStringLiteral("--days"), QString::number(days),
                QStringLiteral("--seconds-per-day"), QStringLiteral("3600")});
    // waitForFinished is false both when the tool never started and when it runs past 60 seconds,
    // so the exit code is read only after a real end.
    if (!tool.waitForFinished(60000) || tool.exitCode() != 0) {
        *why = QStringLiteral("gdf-jobtree: ") + QString::fromUtf8(tool.readAllStandardError());
        return false;
    }
    // mkpath also succeeds on an existing folder, so a second job of the same serial lands beside
    // the first. The rename would not create this parent itself.
    QDir().mkpath(data + QStringLiteral("/SN_") + serial);
    // Only the job's own folder is taken out of the tool's tree; what remains under root is
    // removed when the QTemporaryDir goes out of scope, on the failing paths too.
    if (!QDir().rename(root.path() + QStringLiteral("/root/data/") + job,
                       data + QStringLiteral("/SN_") + serial + QLatin1Char('/') + job)) {
        *why = QStringLiteral("cannot move the job");
        return false;
    }
    return true;
}

class ManageDataDesk : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, so without a display no step fails.
        if (!desk.startDisplay())
            GTEST_SKIP() << desk.reason().toStdString();
    }
    QString shot(const QString &step)
    {
        // A missing picture is recorded as a failure but does not stop the test: the steps after
        // it still run.
        const QString path = desk.screenshot(step);
        EXPECT_FALSE(path.isEmpty()) << "no screenshot for " << step.toStdString();
        return path;
    }
    DesktopHarness desk{QStringLiteral("gui_manage_data_e2e")};
};
} // namespace

TEST_F(ManageDataDesk, StartScreenListsTheUnitAndItsJobsDeletesAJobAndOpensTheViewer)
{
    // The folder lies under the harness's own home and is filled before startProgram, so the jobs
    // are there when the program first looks.
    const QString data = desk.home() + QStringLiteral("/My Documents/TolvarData");
    QString why;
    ASSERT_TRUE(addJob(data, QStringLiteral("1234"), QStringLiteral("Default"), 2, &why))
        << why.toStdString();
    ASSERT_TRUE(addJob(data, QStringLiteral("1234"), QStringLiteral("wellA"), 3, &why)) << why.toStdString();
    ASSERT_TRUE(addJob(data, QStringLiteral("88"), QStringLiteral("old"), 1, &why)) << why.toStdString();
    {
        // QFile creates no folders: SN_1234 is there because addJob made it. The block's end
        // closes the file, so its text is on disk before the program starts.
        QFile info(data + QStringLiteral("/SN_1234/systemInfo.txt"));
        ASSERT_TRUE(info.open(QIODevice::WriteOnly));
        info.write("Host: unit\nComments: Rig 7 north\n");
    }
    ASSERT_TRUE(desk.seedIdentity(QStringLiteral("Ada Field"), QStringLiteral("Kestrova"),
                                  QStringLiteral("Crew"), {QStringLiteral("viewData")}))
        << desk.reason().toStdString();
    ASSERT_TRUE(desk.startProgram());
    ASSERT_TRUE(desk.waitFor(QStringLiteral("treeWidget"), 30000).valid())
        << desk.program().output().constData();
    shot(QStringLiteral("start"));

    ASSERT_TRUE(desk.click(QStringLiteral("btnManageData")));
    // Unit 88 was added last and would sort after 1234 as text, so this order is the numeric one.
    // It has no systemInfo.txt and shows "System 88", while 1234 shows its Comments line.
    EXPECT_TRUE(desk.waitForText(QStringLiteral("tableSystems/0"), QStringLiteral("88 | System 88")));
    EXPECT_TRUE(desk.waitForText(QStringLiteral("tableSystems/1"), QStringLiteral("1234 | Rig 7 north")));
    ASSERT_TRUE(desk.click(QStringLiteral("tableSystems/1")));
    EXPECT_TRUE(desk.waitForText(QStringLiteral("tableJobs/0"), QStringLiteral("Default | ")));
    EXPECT_TRUE(desk.waitForText(QStringLiteral("tableJobs/1"), QStringLiteral("wellA | ")));
    EXPECT_TRUE(desk.waitFor(QStringLiteral("tableJobs/1"), 15000,
                             [](const UiEntry &e) { return e.text.endsWith(QLatin1String(" KB")); })
                    .valid());
    // The end date comes from wellA: three days from 2024-03-30 reach 2024-04-01, while Default's
    // two end on 2024-03-31.
    EXPECT_TRUE(desk.waitForText(QStringLiteral("tableFileTypes/0"),
                                 QStringLiteral("Gauge calculated | 2024-03-30 to 2024-04-01 | 6 files")));
    shot(QStringLiteral("manage-data"));

    // Types and dates select files.
    ASSERT_TRUE(desk.click(QStringLiteral("tableFileTypes/0")));
    // The row must give the count twice, each time followed by a bracket. The test with the
    // leading bar pins one of them to exactly 6, since "16 files (" also contains "6 files (".
    EXPECT_TRUE(desk.waitFor(QStringLiteral("tableFileTypes/0"), 15000,
                             [](const UiEntry &e) {
                                 return e.text.contains(QLatin1String("| 6 files (")) &&
                                        e.text.count(QLatin1String("6 files (")) == 2;
                             })
                    .valid());
    shot(QStringLiteral("selected"));

    // Delete entire job: asked, then gone from disk and list.
    ASSERT_TRUE(desk.click(QStringLiteral("tableJobs/0")));
    ASSERT_TRUE(desk.click(QStringLiteral("btnDeleteJob")));
    // The question has to name Default before Yes is clicked, which proves that the row click
    // chose the job meant to go.
    ASSERT_TRUE(desk.waitForText(QStringLiteral("promptText"), QStringLiteral("for job \"Default\"?")));
    shot(QStringLiteral("delete-job-question"));
    ASSERT_TRUE(desk.click(QStringLiteral("promptButtonYes")));
    // With Default gone, wellA moves up from row 1 to row 0 and row 1 disappears.
    EXPECT_TRUE(desk.waitForText(QStringLiteral("tableJobs/0"), QStringLiteral("wellA | ")));
    EXPECT_TRUE(desk.waitGone(QStringLiteral("tableJobs/1")));
    // These disk checks look once and do not wait, so they come after the waits on the list. The
    // second shows that the neighbouring job kept its files.
    EXPECT_FALSE(QFileInfo::exists(data + QStringLiteral("/SN_1234/Default")));
    EXPECT_TRUE(QFileInfo::exists(data + QStringLiteral("/SN_1234/wellA/gauges")));
    shot(QStringLiteral("job-deleted"));

    // The data viewer and back.
    ASSERT_TRUE(desk.click(QStringLiteral("btnDataViewer")));
    EXPECT_TRUE(desk.waitForText(QStringLiteral("lblDataViewer"), QStringLiteral("Job: wellA")));
    // Both graphs are in once the display sets are offered.
    EXPECT_TRUE(desk.waitForText(QStringLiteral("cmbDisplaySet"), QStringLiteral("Default"), 60000));
    shot(QStringLiteral("data-viewer"));
    ASSERT_TRUE(desk.click(QStringLiteral("btnBack")));
    EXPECT_TRUE(desk.waitGone(QStringLiteral("lblDataViewer")));
    EXPECT_TRUE(desk.waitForText(QStringLiteral("tableJobs/0"), QStringLiteral("wellA | ")));
    shot(QStringLiteral("back-from-viewer"));
    // The pointer leaves the place of the viewer's BACK first (a move to where it is never ends).
    ASSERT_TRUE(desk.click(QStringLiteral("tableJobs/0")));
    // This is the same widget name on another page: the viewer was seen to go above, so this click
    // leaves the job list for the start screen.
    ASSERT_TRUE(desk.click(QStringLiteral("btnBack")));
    EXPECT_TRUE(desk.waitFor(QStringLiteral("treeWidget")).valid());
    EXPECT_TRUE(desk.waitGone(QStringLiteral("tableJobs/0")));
    shot(QStringLiteral("start-again"));
}
