// gaugedesk under Xvfb against a unit holding a five-day generated job (its first day only on
// the memory card): connect and log in, the automatic run over the last three days, a full
// download through the Data page, then the export page's CSV against gaugedesk-cli's.
#include "DownloadDesk.h"

#include <QtCore/QProcess>
#include <QtCore/QRect>

using namespace downloaddesk;

namespace
{
class DownloadDeskE2E : public DownloadDesk
{
protected:
    DownloadDeskE2E() : DownloadDesk(QStringLiteral("gui_download_e2e")) {}
};
} // namespace

TEST_F(DownloadDeskE2E, LoginDownloadAndExportEqualTheUnitAndTheCommandLine)
{
    const QDate today = QDateTime::currentDateTimeUtc().date();
    JobTreeSpec spec;
    spec.root = root();
    spec.job = Job;
    spec.firstDay = today.addDays(-4);
    spec.days = 5;
    spec.cardDays = 1;
    spec.interval = 300;
    QString error;
    ASSERT_TRUE(writeJobTree(spec, &error)) << error.toStdString();
    prepareDesk();
    if (HasFatalFailure())
        return;
    login(QStringLiteral("wgtDownloadData"));
    if (HasFatalFailure())
        return;

    // The automatic run fetches the last three days (the first day stays on the unit)...
    const QString day = QStringLiteral("/gauges/%1").arg(today.toString(QStringLiteral("yyyy-MM-dd")));
    const QMap<QString, QByteArray> todays = calcFiles(unitJob() + day);
    ASSERT_FALSE(todays.isEmpty());
    const long long fetched = testNowMs() + 90000;
    while (calcFiles(localJob() + day) != todays && testNowMs() < fetched)
        ::usleep(200 * 1000);
    ASSERT_EQ(calcFiles(localJob() + day), todays) << desk.program().output().constData();
    // ...and then every valid day is selected: the button offers what is left.
    ASSERT_TRUE(desk.waitFor(QStringLiteral("btnDownload"), 30000,
                             [](const UiEntry &e) {
                                 return e.text.contains(QLatin1String(" file")) &&
                                        e.text.contains(QLatin1String("DOWNLOAD")) &&
                                        !e.text.contains(QLatin1String("STOP"));
                             })
                    .valid());
    EXPECT_FALSE(
        QDir(localJob() + QStringLiteral("/gauges/") + spec.firstDay.toString(QStringLiteral("yyyy-MM-dd")))
            .exists())
        << "the first day lies outside the last three";
    shot(QStringLiteral("automatic-last-3-days"));

    // The rest through the Download button.
    ASSERT_TRUE(desk.click(QStringLiteral("btnDownload")));
    ASSERT_TRUE(desk.waitForText(QStringLiteral("btnDownload"), QStringLiteral("Check for new data"), 90000))
        << desk.program().output().constData();
    const QMap<QString, QByteArray> unitFiles = [&] {
        QMap<QString, QByteArray> all = calcFiles(root() + QStringLiteral("/root/data/") + Job);
        const QMap<QString, QByteArray> card = calcFiles(root() + QStringLiteral("/mmc/") + Job);
        for (auto it = card.begin(); it != card.end(); ++it)
            all.insert(it.key(), it.value());
        return all;
    }();
    ASSERT_GE(unitFiles.size(), 10);
    EXPECT_EQ(calcFiles(localJob()), unitFiles);
    // Each type's line names its size unit once ("0/844 bytes", "0/55 KB").
    const UiEntry options = desk.waitFor(QStringLiteral("textDownloadOptions"), 15000, [](const UiEntry &e) {
        return e.text.contains(QStringLiteral(" files, "));
    });
    EXPECT_TRUE(options.valid());
    EXPECT_FALSE(options.text.contains(QStringLiteral("bytes bytes"))) << options.text.toStdString();
    EXPECT_FALSE(options.text.contains(QStringLiteral("KB bytes"))) << options.text.toStdString();
    shot(QStringLiteral("downloaded"));

    // Export to CSV -> EXPORT DATA.
    ASSERT_TRUE(desk.click(QStringLiteral("btnAdvancedExport")));
    ASSERT_TRUE(desk.waitFor(QStringLiteral("btnExportData"), 20000).valid());
    ASSERT_TRUE(desk.waitForText(QStringLiteral("cmbJob"), Job));
    shot(QStringLiteral("export-page"));
    // On the smallest screen the dialog opens whole: its last fields and its buttons too.
    const QRect screen(QPoint(0, 0), DesktopHarness::smallestScreen());
    int onScreen = 0;
    for (const UiEntry &entry : desk.uiMap()) {
        // The dialog hosting the export page, its rows of lists aside.
        if (entry.window != QLatin1String("widgetDialog") || entry.name.contains(QLatin1Char('/')))
            continue;
        EXPECT_TRUE(screen.contains(QRect(entry.x, entry.y, entry.w, entry.h)))
            << entry.name.toStdString() << " at " << entry.x << "," << entry.y << " " << entry.w << "x"
            << entry.h;
        ++onScreen;
    }
    EXPECT_GT(onScreen, 10) << "the map shows the export dialog";
    ASSERT_TRUE(desk.click(QStringLiteral("btnExportData")));
    ASSERT_TRUE(
        desk.waitForText(QStringLiteral("promptText"), QStringLiteral("The export is complete."), 60000));
    shot(QStringLiteral("export-complete"));
    ASSERT_TRUE(desk.click(QStringLiteral("promptButtonOk")));
    EXPECT_TRUE(desk.waitGone(QStringLiteral("btnExportData")));

    QProcess cli;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), desk.home());
    env.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
    cli.setProcessEnvironment(env);
    cli.setWorkingDirectory(desk.home());
    cli.start(unitBinDir() + QStringLiteral("/gaugedesk-cli"),
              {"-nodownload", "-csv", desk.home() + QStringLiteral("/cli.csv"), "-sn", "300", "-job", Job,
               "-D", dataLocation(), "-tzoffset", "0"});
    ASSERT_TRUE(cli.waitForFinished(60000));
    ASSERT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().constData();
    QFile mine(localJob() + QStringLiteral("/export.csv")), theirs(desk.home() + QStringLiteral("/cli.csv"));
    ASSERT_TRUE(mine.open(QIODevice::ReadOnly));
    ASSERT_TRUE(theirs.open(QIODevice::ReadOnly));
    const QByteArray a = mine.readAll(), b = theirs.readAll();
    EXPECT_GE(a.count('\n'), 5 * 86400 / 300) << "a row per record of the five days";
    EXPECT_TRUE(a == b) << "export.csv differs from the command line's";
    shot(QStringLiteral("after-export"));

    // The Data page's "Manage data": the page bound to this unit and job, its types and the export file.
    ASSERT_TRUE(desk.click(QStringLiteral("btnManageData")));
    EXPECT_TRUE(desk.waitForText(QStringLiteral("lblManageLocalDataDesc"), QStringLiteral("SN: 300 (")));
    EXPECT_TRUE(desk.waitForText(QStringLiteral("lblManageLocalDataDesc"), QStringLiteral("Job: ") + Job));
    EXPECT_TRUE(
        desk.waitForText(QStringLiteral("tableFileTypes/0"), QStringLiteral("Gauge calculated | "), 30000));
    EXPECT_TRUE(desk.waitForText(QStringLiteral("lblExportFileStatus"),
                                 QStringLiteral("Exported data CSV file is ")));
    EXPECT_TRUE(desk.waitGone(QStringLiteral("tableSystems/0")));
    shot(QStringLiteral("manage-data-bound"));
    ASSERT_TRUE(desk.click(QStringLiteral("btnBack")));
    EXPECT_TRUE(desk.waitFor(QStringLiteral("wgtDownloadData")).valid());
    EXPECT_TRUE(desk.waitGone(QStringLiteral("lblManageLocalDataDesc")));
    shot(QStringLiteral("back-to-data-page"));
}
