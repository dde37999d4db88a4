// gaugedesk under Xvfb against a unit holding a five-day generated job (its first day only on
// the memory card): connect and log in, the automatic run over the last three days, a full
// download through the Data page, then the export page's CSV against gaugedesk-cli's.
#include "DesktopHarness.h"
#include "JobTree.h"
#include "LinkTestSupport.h"
#include "UnitsCatalogue.h"

#include <gtest/gtest.h>

#include <QtCore/QCryptographicHash>
#include <QtCore/QDateTime>
#include <QtCore/QDirIterator>
#include <QtCore/QProcess>

namespace
{
const QString Job = QStringLiteral("wellA");
const QString User = QStringLiteral("chief");
const QString Password = QStringLiteral("s3cret pass");

QByteArray digestOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Md5);
    hash.addData(&file);
    return hash.result().toHex();
}

// Relative path -> digest of every calcData.gdf below a folder.
QMap<QString, QByteArray> calcFiles(const QString &folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, {QStringLiteral("calcData.gdf")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(path.mid(folder.size()), digestOf(path));
    }
    return files;
}

class DownloadDesk : public LinkEndToEnd
{
protected:
    void SetUp() override
    {
        LinkEndToEnd::SetUp();
        if (HasFatalFailure())
            return;
        if (!desk.startDisplay())
            GTEST_SKIP() << desk.reason().toStdString();
    }
    void TearDown() override
    {
        if (scada.pid() > 0 && scada.running()) {
            scada.signal(SIGTERM);
            scada.wait(15000);
        }
    }
    QString shot(const QString &step)
    {
        const QString path = desk.screenshot(step);
        EXPECT_FALSE(path.isEmpty()) << "no screenshot for " << step.toStdString();
        return path;
    }
    QString localJob() const { return dataLocation() + QStringLiteral("/SN_300/") + Job; }
    QString dataLocation() const { return desk.home() + QStringLiteral("/My Documents/TolvarData"); }

    DesktopHarness desk{QStringLiteral("gui_download_e2e")};
};
} // namespace

TEST_F(DownloadDesk, LoginDownloadAndExportEqualTheUnitAndTheCommandLine)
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
    startUnit();
    ASSERT_EQ(client({QStringLiteral("create-user"), User, Password, QStringLiteral("--admin")}).status, 0);

    ASSERT_TRUE(desk.seedIdentity(QStringLiteral("Ada Field"), QStringLiteral("Kestrova"), QStringLiteral("Crew"),
                                  {QStringLiteral("control"), QStringLiteral("viewData"),
                                   QStringLiteral("downloadData"), QStringLiteral("viewSystemTab"),
                                   QStringLiteral("advancedFunctions")}))
        << desk.reason().toStdString();
    // The program and the command line in the same units: the whole catalogue as a first run
    // writes it, temperatures in degC.
    clearUnitsCatalogue();
    createDefaultUnitsConversions();
    ASSERT_TRUE(findUnitsClass(QStringLiteral("Temperature")).setCurrentConversion(QStringLiteral("Temperature.degC")));
    for (const QString &folder : {desk.home(), desk.home() + QStringLiteral("/.local/share/Kestrova/gaugedesk")}) {
        QDir().mkpath(folder);
        ASSERT_TRUE(saveUnitsConversions(folder + QStringLiteral("/unitsConversions.xml")));
        ASSERT_TRUE(saveUnitsClasses(folder + QStringLiteral("/unitsClasses.xml")));
    }
    ASSERT_TRUE(desk.startProgram({QStringLiteral("--autoconnect"), QStringLiteral("127.0.0.1")}, environment()));

    // Login.
    ASSERT_TRUE(desk.waitFor(QStringLiteral("txtUsername"), 30000).valid()) << desk.program().output().constData();
    ASSERT_TRUE(desk.typeInto(QStringLiteral("txtUsername"), User));
    ASSERT_TRUE(desk.typeSecret(QStringLiteral("txtPassword"), Password));
    shot(QStringLiteral("login"));
    ASSERT_TRUE(desk.click(QStringLiteral("buttonBox/OK")));
    ASSERT_TRUE(desk.waitGone(QStringLiteral("dlgLogin"), 20000));
    // The unit checks the password at its own pace; the window settles once the job is known.
    ASSERT_TRUE(desk.waitForText(QStringLiteral("lblJob"), Job, 90000)) << desk.program().output().constData();
    bool dataShown = false;
    for (int attempt = 0; attempt < 3 && !dataShown; ++attempt)
        dataShown = desk.click(QStringLiteral("tabs/Data")) && desk.waitFor(QStringLiteral("wgtDownloadData"), 10000).valid();
    if (!dataShown) {
        shot(QStringLiteral("no-data-page"));
        FAIL() << desk.program().output().constData();
    }

    // The automatic run fetches the last three days (the first day stays on the unit)...
    const QString unitJob = root() + QStringLiteral("/root/data/") + Job;
    const QString day = QStringLiteral("/gauges/%1").arg(today.toString(QStringLiteral("yyyy-MM-dd")));
    const QMap<QString, QByteArray> todays = calcFiles(unitJob + day);
    ASSERT_FALSE(todays.isEmpty());
    const long long fetched = testNowMs() + 90000;
    while (calcFiles(localJob() + day) != todays && testNowMs() < fetched)
        ::usleep(200 * 1000);
    ASSERT_EQ(calcFiles(localJob() + day), todays) << desk.program().output().constData();
    // ...and then every valid day is selected: the button offers what is left.
    ASSERT_TRUE(desk.waitFor(QStringLiteral("btnDownload"), 30000,
                             [](const UiEntry &e) {
                                 return e.text.contains(QLatin1String(" file")) &&
                                        e.text.contains(QLatin1String("DOWNLOAD")) && !e.text.contains(QLatin1String("STOP"));
                             })
                    .valid());
    EXPECT_FALSE(QDir(localJob() + QStringLiteral("/gauges/") + spec.firstDay.toString(QStringLiteral("yyyy-MM-dd")))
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
    const UiEntry options = desk.waitFor(QStringLiteral("textDownloadOptions"), 15000,
                                         [](const UiEntry &e) { return e.text.contains(QStringLiteral(" files, ")); });
    EXPECT_TRUE(options.valid());
    EXPECT_FALSE(options.text.contains(QStringLiteral("bytes bytes"))) << options.text.toStdString();
    EXPECT_FALSE(options.text.contains(QStringLiteral("KB bytes"))) << options.text.toStdString();
    shot(QStringLiteral("downloaded"));

    // Export to CSV -> EXPORT DATA.
    ASSERT_TRUE(desk.click(QStringLiteral("btnAdvancedExport")));
    ASSERT_TRUE(desk.waitFor(QStringLiteral("btnExportData"), 20000).valid());
    ASSERT_TRUE(desk.waitForText(QStringLiteral("cmbJob"), Job));
    shot(QStringLiteral("export-page"));
    ASSERT_TRUE(desk.click(QStringLiteral("btnExportData")));
    ASSERT_TRUE(desk.waitForText(QStringLiteral("promptText"), QStringLiteral("The export is complete."), 60000));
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
              {"-nodownload", "-csv", desk.home() + QStringLiteral("/cli.csv"), "-sn", "300", "-job", Job, "-D",
               dataLocation(), "-tzoffset", "0"});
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
    EXPECT_TRUE(desk.waitForText(QStringLiteral("tableFileTypes/0"), QStringLiteral("Gauge calculated | "), 30000));
    EXPECT_TRUE(desk.waitForText(QStringLiteral("lblExportFileStatus"), QStringLiteral("Exported data CSV file is ")));
    EXPECT_TRUE(desk.waitGone(QStringLiteral("tableSystems/0")));
    shot(QStringLiteral("manage-data-bound"));
    ASSERT_TRUE(desk.click(QStringLiteral("btnBack")));
    EXPECT_TRUE(desk.waitFor(QStringLiteral("wgtDownloadData")).valid());
    EXPECT_TRUE(desk.waitGone(QStringLiteral("lblManageLocalDataDesc")));
    shot(QStringLiteral("back-to-data-page"));
}
