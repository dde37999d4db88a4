// gaugedesk under Xvfb against a unit through a relay that paces what the unit sends: the Data
// page's download stopped while a large file is partly here, then started again: the partial
// copy is continued, the job ends equal to the unit's and no ".xfer" is left.
#include "DownloadDesk.h"

#include <iostream>

using namespace downloaddesk;

namespace
{
constexpr qint64 Bulk = 4 * 1024 * 1024;
constexpr int Rate = 400 * 1024;

class DownloadStopDesk : public DownloadDesk
{
protected:
    DownloadStopDesk() : DownloadDesk(QStringLiteral("gui_download_stop_e2e")) {}
};

bool offersDownload(const UiEntry &e)
{
    return e.text.contains(QLatin1String(" file")) && e.text.contains(QLatin1String("DOWNLOAD")) &&
           !e.text.contains(QLatin1String("STOP"));
}
} // namespace

TEST_F(DownloadStopDesk, StopMidFileThenDownloadEndsEqualToTheUnit)
{
    JobTreeSpec spec;
    spec.root = root();
    spec.job = Job;
    spec.bulkBytes = Bulk;
    QString error;
    ASSERT_TRUE(writeJobTree(spec, &error)) << error.toStdString();
    const QString bulkUnit = root() + jobTreeBulkPath(spec);
    const QString bulkLocal =
        localJob() + jobTreeBulkPath(spec).mid(QStringLiteral("/root/data/").size() + Job.size());
    const QString bulkWorking = bulkLocal + QStringLiteral(".xfer"); // where it lies until whole
    const qint64 generated = QDateTime::currentSecsSinceEpoch();
    ::sleep(1); // unit files written from now on are the unit's own
    // Every type, no automatic run: the download starts from the button alone.
    prepareDesk({{QStringLiteral("downloadSettingsMask"), 2097151},
                 {QStringLiteral("downloadSettingsAutoDownloadLast3Days"), false}});
    if (HasFatalFailure())
        return;
    TestProcess relay;
    const QString countFile = desk.home() + QStringLiteral("/relay.count");
    const int relayPort = startRelay(relay, countFile, {QStringLiteral("--rate"), QString::number(Rate)});
    ASSERT_GT(relayPort, 0);
    login(QStringLiteral("wgtDownloadData"), relayPort);
    if (HasFatalFailure())
        return;

    // The listings are in once the types are summed up; the page's buttons have found their places.
    ASSERT_TRUE(desk.waitFor(QStringLiteral("textDownloadOptions"), 60000,
                             [](const UiEntry &e) { return e.text.contains(QLatin1String(" files, ")); })
                    .valid())
        << desk.program().output().constData();
    ASSERT_TRUE(desk.click(QStringLiteral("btnSelectAllDates")));
    ASSERT_TRUE(desk.waitFor(QStringLiteral("btnDownload"), 20000, offersDownload).valid());
    shot(QStringLiteral("all-dates-selected"));

    // Stopped while the large file is partly here.
    ASSERT_TRUE(desk.click(QStringLiteral("btnDownload")));
    ASSERT_TRUE(desk.waitForText(QStringLiteral("btnDownload"), QStringLiteral("STOP")))
        << desk.program().output().constData();
    const long long deadline = testNowMs() + 60000;
    while (testNowMs() < deadline && QFileInfo(bulkWorking).size() < Bulk / 4)
        ::usleep(20 * 1000);
    ASSERT_GE(QFileInfo(bulkWorking).size(), Bulk / 4) << desk.program().output().constData();
    shot(QStringLiteral("running"));
    ASSERT_TRUE(desk.click(QStringLiteral("btnDownload")));
    // The page sums up what is left: the partial file is not counted as held.
    ASSERT_TRUE(desk.waitFor(QStringLiteral("btnDownload"), 15000, offersDownload).valid())
        << desk.program().output().constData();
    EXPECT_TRUE(
        desk.waitForText(QStringLiteral("textDownloadOptions"), QStringLiteral("Gauge misc data (1/1 files")))
        << desk.waitFor(QStringLiteral("textDownloadOptions")).text.toStdString();
    // What the unit still had on its way in has landed once the count stands still.
    qint64 atStop = -1;
    const long long settled = testNowMs() + 30000;
    for (int still = 0; still < 5 && testNowMs() < settled; ::usleep(200 * 1000)) {
        const qint64 now = relayCount(countFile);
        still = now == atStop ? still + 1 : 0;
        atStop = now;
    }
    const qint64 partial = QFileInfo(bulkWorking).size();
    EXPECT_GT(partial, 0);
    EXPECT_LT(partial, Bulk) << "the stop came too late to leave the file partly here";
    // The partial copy waits under its working name only.
    EXPECT_EQ(filesEndingIn(localJob(), QStringLiteral(".xfer")), QStringList{bulkWorking});
    EXPECT_FALSE(QFileInfo::exists(bulkLocal));
    shot(QStringLiteral("stopped"));

    // Download again: the rest arrives, the partial copy continued where it stopped.
    ASSERT_TRUE(desk.click(QStringLiteral("btnDownload")));
    ASSERT_TRUE(desk.waitForText(QStringLiteral("btnDownload"), QStringLiteral("Check for new data"), 120000))
        << desk.program().output().constData();
    shot(QStringLiteral("downloaded-after-stop"));
    EXPECT_TRUE(digestOf(bulkLocal) == digestOf(bulkUnit));
    // The partial copy was offered by its digest: the unit sent the rest, not the whole file.
    const qint64 moved = relayCount(countFile) - atStop;
    std::cout << "after the stop: " << partial << " of " << Bulk << " bytes held, the next run moved "
              << moved << " bytes\n";
    EXPECT_LT(moved, Bulk - partial / 2);
    int compared = 0;
    const QMap<QString, QByteArray> local = filesBelow(localJob());
    const QMap<QString, QByteArray> unit = filesBelow(unitJob());
    for (auto it = unit.begin(); it != unit.end(); ++it) {
        if (QFileInfo(unitJob() + it.key()).lastModified().toSecsSinceEpoch() > generated)
            continue; // the unit's own files, still growing
        EXPECT_EQ(local.value(it.key()), it.value()) << it.key().toStdString();
        ++compared;
    }
    EXPECT_GT(compared, 20);
    EXPECT_EQ(filesEndingIn(localJob(), QStringLiteral(".xfer")), QStringList());
}
