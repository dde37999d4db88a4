// gaugedesk under Xvfb against a unit that a relay passes off as firmware v1.50: the window
// shows the directory-walking Data page, which walks both storages; the two days chosen on its
// calendar arrive file by file, equal to the unit's; Stop leaves no ".xfer" and no file under
// its final name that is not whole; Download again completes them.
#include "DownloadDesk.h"

using namespace downloaddesk;

namespace
{
class DownloadOldDesk : public DownloadDesk
{
protected:
    DownloadOldDesk() : DownloadDesk(QStringLiteral("gui_download_old_e2e")) {}
};

// The unit's files the page fetches for the days, by their path below the job, from either
// storage: each day's system, input and gauge data files.
QMap<QString, QByteArray> unitDayFiles(const QStringList &jobFolders, const QList<QDate> &days)
{
    QMap<QString, QByteArray> files;
    for (const QString &job : jobFolders) {
        for (const QDate &day : days) {
            const QString name = day.toString(QStringLiteral("yyyy-MM-dd"));
            for (const QString &kind :
                 {QStringLiteral("system"), QStringLiteral("inputs"), QStringLiteral("gauges")}) {
                const QString folder = QStringLiteral("/%1/%2").arg(kind, name);
                const QMap<QString, QByteArray> found = filesBelow(
                    job + folder, {QStringLiteral("rawData.gdf"), QStringLiteral("calcData.gdf"),
                                   QStringLiteral("errData.gdf"), QStringLiteral("systemData.gdf")});
                for (auto it = found.begin(); it != found.end(); ++it)
                    files.insert(folder + it.key(), it.value());
            }
        }
    }
    return files;
}

// The local data files of every day, by their path below the job.
QMap<QString, QByteArray> localDayFiles(const QString &job)
{
    QMap<QString, QByteArray> files;
    for (const QString &kind :
         {QStringLiteral("system"), QStringLiteral("inputs"), QStringLiteral("gauges")}) {
        const QMap<QString, QByteArray> found = filesBelow(job + QLatin1Char('/') + kind);
        for (auto it = found.begin(); it != found.end(); ++it)
            files.insert(QLatin1Char('/') + kind + it.key(), it.value());
    }
    return files;
}
} // namespace

TEST_F(DownloadOldDesk, ChosenDaysArriveFileByFileAndStopLeavesNothingHalfWritten)
{
    JobTreeSpec spec;
    spec.root = root();
    spec.job = Job;
    spec.cardDays = 1; // 1 November on the memory card only
    spec.interval = 60;
    QString error;
    ASSERT_TRUE(writeJobTree(spec, &error)) << error.toStdString();
    prepareDesk({{QStringLiteral("downloadSettingsAutoDownloadLast3Days"), false}});
    if (HasFatalFailure())
        return;
    TestProcess relay;
    const int relayPort = startRelay(relay, desk.home() + QStringLiteral("/relay.count"),
                                     {QStringLiteral("--version"), QStringLiteral("v1.50"),
                                      QStringLiteral("--rate"), QStringLiteral("12000")});
    ASSERT_GT(relayPort, 0);
    login(QStringLiteral("wgtDownloadDataOld"), relayPort);
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(desk.waitForText(QStringLiteral("lblVersion"), QStringLiteral("Ver: v1.50")));
    EXPECT_TRUE(desk.waitGone(QStringLiteral("wgtDownloadData"), 1000));

    // Both storages walked: the card's day and the internal ones.
    ASSERT_TRUE(desk.waitForText(QStringLiteral("lblStatus"),
                                 QStringLiteral(" found from dates 2025-11-01 to 2025-11-03"), 90000))
        << desk.program().output().constData();
    ASSERT_TRUE(desk.click(QStringLiteral("btnStart")));
    ASSERT_TRUE(desk.waitForText(QStringLiteral("lblMonth"), QStringLiteral("November 2025")));
    shot(QStringLiteral("days-listed"));

    // The first click pairs with the first day found on internal storage (2 November):
    // 1 November (a Saturday, the sixth cell) chooses 1 and 2 November.
    ASSERT_TRUE(desk.click(QStringLiteral("day6")));
    const QStringList jobs = {unitJob(), root() + QStringLiteral("/mmc/") + Job};
    const QMap<QString, QByteArray> chosen = unitDayFiles(jobs, {QDate(2025, 11, 1), QDate(2025, 11, 2)});
    ASSERT_GE(chosen.size(), 10);
    ASSERT_TRUE(std::any_of(chosen.keyBegin(), chosen.keyEnd(),
                            [](const QString &path) { return path.contains(QLatin1String("2025-11-01")); }));
    shot(QStringLiteral("days-chosen"));

    // Stopped while files wait and run.
    ASSERT_TRUE(desk.click(QStringLiteral("btnDownload")));
    ASSERT_TRUE(desk.waitForText(QStringLiteral("btnDownload"), QStringLiteral("Stop download")))
        << desk.program().output().constData();
    const long long deadline = testNowMs() + 60000;
    while (testNowMs() < deadline && localDayFiles(localJob()).size() < 3)
        ::usleep(20 * 1000);
    shot(QStringLiteral("running"));
    // A click lost on a loaded machine leaves the button reading "Stop download": click it again.
    bool stopClicked = false;
    for (int attempt = 0; attempt < 3 && !stopClicked; ++attempt) {
        ASSERT_TRUE(desk.click(QStringLiteral("btnDownload")));
        stopClicked = desk.waitFor(QStringLiteral("btnDownload"), 5000,
                                   [](const UiEntry &e) { return e.text != QLatin1String("Stop download"); })
                          .valid();
    }
    ASSERT_TRUE(stopClicked);
    ASSERT_TRUE(desk.waitForText(QStringLiteral("lblStatus"), QStringLiteral("Download stopped.")))
        << desk.program().output().constData();
    ASSERT_TRUE(desk.waitForText(QStringLiteral("btnDownload"), QStringLiteral("Download data")));
    ::sleep(2); // answers to the stopped transfers still on their way
    const QMap<QString, QByteArray> stopped = localDayFiles(localJob());
    EXPECT_LT(stopped.size(), chosen.size()) << "the stop came after the last file";
    for (auto it = stopped.begin(); it != stopped.end(); ++it)
        EXPECT_EQ(it.value(), chosen.value(it.key()))
            << it.key().toStdString() << " is not the unit's whole file";
    EXPECT_EQ(filesEndingIn(localJob(), QStringLiteral(".xfer")), QStringList());
    shot(QStringLiteral("stopped"));

    // Download again: the chosen days, and nothing of 3 November.
    ASSERT_TRUE(desk.click(QStringLiteral("btnDownload")));
    ASSERT_TRUE(desk.waitForText(QStringLiteral("lblStatus"), QStringLiteral("Download completed."), 120000))
        << desk.program().output().constData();
    ASSERT_TRUE(desk.waitForText(QStringLiteral("btnDownload"), QStringLiteral("Download data")));
    shot(QStringLiteral("downloaded"));
    EXPECT_EQ(localDayFiles(localJob()), chosen);
    EXPECT_EQ(filesEndingIn(localJob(), QStringLiteral(".xfer")), QStringList());
}
