// gaugedesk-cli downloading a generated job from a unit: the real bus daemon, scada and the
// netbridge and vaultkeeper it starts, in a temporary unit root on a free port, reached
// directly or through a relay that counts, paces or stops what the unit sends.
#include "CountRelay.h"
#include "DownloadManager.h"
#include "JobTree.h"
#include "LinkRequest.h"
#include "Message.h"
#include "SCADAConnection.h"
#include "SystemActions.h"
#include "UnitCommands.h"
#include "UnitTestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <unistd.h>

namespace
{

// startUnit() creates the account with the same User and Password that startCli() passes to the
// desktop. Several tests spell wellA out in their paths, so a new job name has to change there
// too.
const QString Job = QStringLiteral("wellA");
const QString User = QStringLiteral("chief");
// The space shows that the password travels as one argument: both programs get their arguments as
// a list, with no shell to split them.
const QString Password = QStringLiteral("s3cret pass");

// A file that cannot be opened and an empty file both read as an empty array, so expectMirror()
// checks that the local file exists before it compares contents.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Made on first use and kept until the process ends, because there can be only one application
// object and several tests in this program need it.
QCoreApplication &application()
{
    // QCoreApplication keeps a reference to argc and the argv pointer for its whole life, so these
    // must outlive the call.
    static int argc = 1;
    static char name[] = "download_end_to_end_tests";
    static char *argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
    return *QCoreApplication::instance();
}

// Runs the event loop until the condition holds or the deadline passes.
bool waitUntil(const std::function<bool()> &condition, int deadlineMs)
{
    // Events can only be processed once an application object exists.
    application();
    QElapsedTimer clock;
    clock.start();
    // The condition is tested before the clock, so one that already holds returns true at once,
    // and one met by the last batch of events still counts after the deadline.
    while (!condition()) {
        if (clock.elapsed() > deadlineMs)
            return false;
        // The 50 ms bound brings control back to the condition and the deadline even while new
        // events keep arriving.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

// The digest md5sum prints for a file.
QByteArray md5sum(const QString &path)
{
    // An outside program computes the digest, so the check shares no code with the transfer it
    // judges. A run that takes longer than 30 s gives an empty digest.
    QProcess process;
    process.start(QStringLiteral("md5sum"), {path});
    if (!process.waitForFinished(30000))
        return QByteArray();
    // The output is 32 hex digits followed by the file's name. The name is cut off because the two
    // copies compared lie at different paths. When md5sum fails, standard output is empty and so
    // is the result.
    return process.readAllStandardOutput().left(32);
}

// A status of -1 means that the program did not start, crashed or was killed at the deadline;
// other values are its own exit code. The output holds standard output and standard error
// together.
struct CliRun {
    int status = -1;
    QByteArray output;
};

// SetUp() prepares the unit's root, its bus and the desktop's settings, but starts no scada. A
// test first writes its files with makeJob(), then calls startUnit(), then runs the desktop with
// runCli() or startCli(), and finally compares the two trees with expectMirror() or by hand.
class DownloadEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(workspace.isValid());
        ASSERT_TRUE(unit.start()) << "no bus daemon";
        QDir().mkpath(root() + QStringLiteral("/root/data"));
        // The serial written here decides the folder name SN_300 in local() and the -sn 300 the
        // tests pass, so the three have to change together.
        QDir().mkpath(root() + QStringLiteral("/sys/fsl_otp"));
        writeFile(root() + QStringLiteral("/sys/fsl_otp/HW_OCOTP_CUST1"), "0x00000064\n"); // serial 300
        QString error;
        ASSERT_TRUE(SystemActions::installStandIns(root(), QString(), &error)) << error.toStdString();
        python = QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                   : QStringLiteral("python3");
        // Every download type; short stall limits so that a stopped unit fails in seconds.
        const QString settings = workspace.path() + QStringLiteral("/.config/Unknown Organization");
        // Qt uses this folder name for a program that sets no organization. It lies under the
        // workspace because startCli() makes the workspace the program's HOME.
        QDir().mkpath(settings);
        // The mask 2097151 is 2^21 - 1, so its 21 lowest bits are all set.
        writeFile(
            settings + QStringLiteral("/gaugedesk-cli.conf"),
            "[General]\ndownloadSettingsMask=2097151\n[download]\nbatchStallMs=3000\nlistingTimeoutMs=5000\n"
            "retryDelayMs=500\n");
        // This goes directly into the workspace, which is the desktop program's working directory
        // as well as its HOME.
        writeFile(workspace.path() + QStringLiteral("/unitsClasses.xml"),
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<unitsClassList>\n"
                  "\t<unitsClass name=\"Pressure\" currentConversion=\"Pressure.PSI\"/>\n"
                  "\t<unitsClass name=\"Temperature\" "
                  "currentConversion=\"Temperature.degC\"/>\n</unitsClassList>\n");
    }

    QString root() const { return unit.root(); }
    // startCli() passes "-D data" with the workspace as working directory, so downloads land in
    // the workspace's data folder, below the unit's serial and the job's name.
    QString local() const { return workspace.path() + QStringLiteral("/data/SN_300/") + Job; }

    // Kept apart from makeJob() so that a test can build the same description again later, to move
    // a day of the tree or rewrite its card listing.
    JobTreeSpec jobSpec(qint64 bulkBytes = 0, const QString &oddName = QString(), int cardDays = 0) const
    {
        JobTreeSpec spec;
        spec.root = root();
        spec.job = Job;
        spec.bulkBytes = bulkBytes;
        spec.oddName = oddName;
        spec.cardDays = cardDays;
        return spec;
    }

    // Call it before startUnit(), so that the unit finds the whole job when it starts and the
    // files' times lie before its own writes.
    void makeJob(qint64 bulkBytes, const QString &oddName = QString(), int cardDays = 0)
    {
        QString error;
        ASSERT_TRUE(writeJobTree(jobSpec(bulkBytes, oddName, cardDays), &error)) << error.toStdString();
    }

    // Creating the user doubles as the readiness check: the client is run again until it exits
    // with 0, which shows that the unit answers and that the account the desktop logs in with
    // exists.
    void startUnit()
    {
        ASSERT_TRUE(scada.start(unitBinDir() + QStringLiteral("/scada"), {}, unit.environment(), -1,
                                TestProcess::Capture::Nothing));
        // The deadline is checked between attempts only. One begun just before the 40 s are over
        // may still wait up to 10 s for its client.
        const long long deadline = testNowMs() + 40000;
        while (testNowMs() < deadline) {
            TestProcess client;
            const QStringList args = {QStringLiteral(LINK_CLIENT),
                                      QStringLiteral("--port"),
                                      QString::number(unit.linkPort()),
                                      QStringLiteral("create-user"),
                                      User,
                                      Password,
                                      QStringLiteral("--admin")};
            if (client.start(python, args, unit.environment()) && client.wait(10000) == 0)
                return;
            ::usleep(200 * 1000);
        }
        FAIL() << "the unit did not accept a user on port " << unit.linkPort();
    }

    // The caller owns the process returned. If the program could not be started, the object comes
    // back not running, and runCli() turns that into status -1.
    QProcess *startCli(int port, const QStringList &extra)
    {
        auto *process = new QProcess;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Makes the program read the settings SetUp() wrote, not those of the person running the
        // tests.
        env.insert(QStringLiteral("HOME"), workspace.path());
        // Dates in the export must not depend on the machine's time zone, since the tests look for
        // fixed days.
        env.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
        // A UTF-8 locale lets the program store names such as "café.gdf" as the tests later look
        // them up.
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        process->setProcessEnvironment(env);
        process->setWorkingDirectory(workspace.path());
        // The tests search one text for both progress and error messages, so the two streams are
        // merged.
        process->setProcessChannelMode(QProcess::MergedChannels);
        // Port 0: no unit (export only).
        const QStringList arguments =
            port == 0 ? QStringList{"-D", "data"} + extra
                      : QStringList{"-u", User,   "-p",   Password, "-P", QString::number(port),
                                    "-D", "data", "-cto", "10"} +
                            extra + QStringList{"127.0.0.1"};
        // Extra options follow the defaults and precede the address. The stopped-unit test's "-cto
        // 3", for instance, comes after the "-cto 10" given here.
        process->start(unitBinDir() + QStringLiteral("/gaugedesk-cli"), arguments);
        process->waitForStarted(10000);
        return process;
    }

    // Runs the program to its end or kills it at the deadline, so a hanging download fails its
    // test and does not block the suite.
    CliRun runCli(int port, const QStringList &extra = {}, int deadlineMs = 50000)
    {
        std::unique_ptr<QProcess> process(startCli(port, extra));
        CliRun run;
        if (process->waitForFinished(deadlineMs))
            run.status = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
        else
            process->kill();
        // After a kill this waits until the process is really gone; after a normal end it returns
        // at once. Only then is the output complete.
        process->waitForFinished(5000);
        run.output = process->readAll();
        return run;
    }

    // A relay between the desktop and the unit; its port, or 0.
    int startRelay(TestProcess &relay, const QString &countFile, const QStringList &extra = {})
    {
        // The relay answers the job and storage-location requests, which scada leaves unanswered.
        return startCountRelay(relay, python, unit.linkPort(), countFile,
                               QStringList{"--job", Job, "--storage", "/root/data"} + extra);
    }

    static qint64 counted(const QString &countFile) { return relayCount(countFile); }

    // The card's files a download leaves alone: its backups of the system log and of the
    // configuration, and the gauges' bookkeeping of their next diagnostic capture.
    static bool keptOnCard(const QString &rest)
    {
        // The argument is the path below the job's folder on the card. A name without a slash lies
        // at the top and stays, as does "config/job.xml";
        // "gauges/2025-11-01/slt1_adr2/calcData.gdf" matches no rule and must be downloaded.
        return !rest.contains(QLatin1Char('/')) || rest.startsWith(QLatin1String("config/")) ||
               rest.endsWith(QLatin1String("nextFailure.txt")) ||
               rest.endsWith(QLatin1String("nextDiagnostic.txt"));
    }

    // Unit files of the job and where they land locally.
    QList<QPair<QString, QString>> mirrored() const
    {
        // Each pair holds the unit's path first and the local path second. The list is built from
        // the disk at the time of the call, so files the unit has added since it started are in
        // it.
        QList<QPair<QString, QString>> pairs;
        // The unit folder is passed without a trailing slash, because one character more than its
        // length is cut off to get the relative path.
        auto walk = [&](const QString &unitFolder, const QString &localFolder, bool card) {
            QDirIterator it(unitFolder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                const QString rest = path.mid(unitFolder.size() + 1);
                if (QFileInfo(path).fileName().startsWith(QLatin1Char('.')))
                    continue; // listings and other bookkeeping
                if (card && keptOnCard(rest))
                    continue;
                pairs.append({path, localFolder + QLatin1Char('/') + rest});
            }
        };
        // The job's data folder and its card folder land in the same local folder, so days already
        // moved to the card end up beside those still in the unit's data folder.
        walk(root() + QStringLiteral("/root/data/") + Job, local(), false);
        walk(root() + QStringLiteral("/mmc/") + Job, local(), true);
        walk(root() + QStringLiteral("/root/config/") + Job, local() + QStringLiteral("/config"), false);
        // This takes only the files directly in the configuration folder; the job's own subfolder
        // was walked above. job.xml and system.xml are left out of the comparison.
        for (const QString &name :
             QDir(root() + QStringLiteral("/root/config")).entryList({"*.xml"}, QDir::Files))
            if (name != QLatin1String("job.xml") && name != QLatin1String("system.xml"))
                pairs.append({root() + QStringLiteral("/root/config/") + name,
                              local() + QStringLiteral("/config/") + name});
        // On the unit this file lies beside the job folders, but locally it lands inside the job's
        // folder.
        pairs.append(
            {root() + QStringLiteral("/root/data/messages.txt"), local() + QStringLiteral("/messages.txt")});
        return pairs;
    }

    // Every unit file written before `since` (seconds) is mirrored byte for byte with its
    // modification time; files the unit writes to are compared as prefixes.
    void expectMirror(qint64 since, const QStringList &skip = {})
    {
        // Counts only the files compared in full, not the skipped ones or those checked as
        // prefixes.
        int compared = 0;
        for (const auto &pair : mirrored()) {
            bool skipped = false;
            // Matching the end of the path lets a test give bare file names without their folders.
            for (const QString &s : skip)
                skipped = skipped || pair.first.endsWith(s);
            if (skipped)
                continue;
            const QFileInfo unitFile(pair.first);
            const QByteArray want = readAll(pair.first);
            const QByteArray got = readAll(pair.second);
            // Times are compared in whole seconds. If the job was finished in second 100, the
            // caller sleeps one second and passes 101: a generated file stamped 100 is compared in
            // full, and one the unit writes at 101 or later only as a prefix.
            if (unitFile.lastModified().toSecsSinceEpoch() >= since) {
                // The unit may have created the file after the download, so a missing local copy
                // is accepted here, unlike below.
                if (QFileInfo::exists(pair.second)) {
                    EXPECT_TRUE(want.startsWith(got)) << pair.second.toStdString();
                }
                continue;
            }
            ASSERT_TRUE(QFileInfo::exists(pair.second)) << pair.second.toStdString();
            // Comparing sizes first puts two short numbers into the failure message. The contents
            // are compared inside EXPECT_TRUE, so a mismatch does not print megabytes of data.
            EXPECT_EQ(got.size(), want.size()) << pair.second.toStdString();
            EXPECT_TRUE(got == want) << pair.second.toStdString();
            EXPECT_EQ(QFileInfo(pair.second).lastModified().toSecsSinceEpoch(),
                      unitFile.lastModified().toSecsSinceEpoch())
                << pair.second.toStdString();
            ++compared;
        }
        // Without a lower limit, an empty or misplaced unit tree would pass with nothing compared.
        EXPECT_GT(compared, 30);
        // What stays on the card lands nowhere of its own.
        QDirIterator card(root() + QStringLiteral("/mmc/") + Job, QDir::Files | QDir::Hidden,
                          QDirIterator::Subdirectories);
        // The extra one drops the slash after the job's folder, giving the relative form
        // keptOnCard() expects.
        const int prefix = int((root() + QStringLiteral("/mmc/") + Job).size()) + 1;
        while (card.hasNext()) {
            const QString rest = card.next().mid(prefix);
            // Only the "next" files can be expected to be absent. Something kept under "config/"
            // on the card may share its local path with a file that rightly came from the unit's
            // own configuration folder.
            if (keptOnCard(rest) && rest.contains(QLatin1String("/next"))) {
                EXPECT_FALSE(QFileInfo::exists(local() + QLatin1Char('/') + rest)) << rest.toStdString();
            }
        }
    }

    QTemporaryDir workspace;
    TestUnit unit;
    // Members are destroyed in reverse order, so scada goes before the unit whose environment it
    // was started with, and the workspace goes last.
    TestProcess scada;
    QString python;
};

} // namespace

// Two runs are measured by what the relay counted. The first must bring the whole job, the second
// little more than what was appended in between.
TEST_F(DownloadEndToEnd, MirrorsTheJobThenMovesOnlyWhatWasAppended)
{
    // The first day already lies on the memory card, as the unit's midnight move left it.
    makeJob(2 * 1024 * 1024, QString(), 1);
    ASSERT_TRUE(
        QFileInfo::exists(root() + QStringLiteral("/mmc/wellA/gauges/2025-11-01/slt1_adr2/calcData.gdf")));
    // Together with the check above, this shows that the day exists on the card alone, so its
    // local copy can only have come from there.
    ASSERT_FALSE(QFileInfo::exists(root() + QStringLiteral("/root/data/wellA/gauges/2025-11-01")));
    const qint64 generated = QDateTime::currentSecsSinceEpoch();
    ::sleep(1); // unit files written from now on are the unit's own (compared as prefixes)
    startUnit();

    const QString firstCount = workspace.path() + QStringLiteral("/first.count");
    TestProcess firstRelay;
    const int firstPort = startRelay(firstRelay, firstCount);
    ASSERT_GT(firstPort, 0);
    const CliRun first = runCli(firstPort, {"-csv", "after-download.csv", "-sn", "300", "-job", Job});
    ASSERT_EQ(first.status, 0) << first.output.constData();
    EXPECT_TRUE(first.output.contains("Downloaded ")) << first.output.constData();
    // The summaries once each: the plan's, and after the run a job with nothing left to fetch.
    EXPECT_EQ(first.output.count("Still to download for the whole job: "), 1) << first.output.constData();
    EXPECT_EQ(first.output.count("Already have the whole job: "), 1) << first.output.constData();
    expectMirror(generated + 1);
    const qint64 firstBytes = counted(firstCount);
    // The bulk file alone is 2,097,152 bytes, so a smaller count would mean that the data did not
    // pass through the relay.
    EXPECT_GT(firstBytes, 2 * 1024 * 1024);
    EXPECT_EQ(readAll(local() + QStringLiteral("/description.txt")), Job.toLatin1());

    // The export after the download equals an export of the same folder alone.
    const CliRun alone = runCli(0, {"-nodownload", "-csv", "alone.csv", "-sn", "300", "-job", Job});
    EXPECT_EQ(alone.status, 0) << alone.output.constData();
    const QByteArray csv = readAll(workspace.path() + QStringLiteral("/after-download.csv"));
    EXPECT_TRUE(csv.startsWith("Well: wellA\nDATETIME,")) << csv.left(200).constData();
    EXPECT_GT(csv.count('\n'), 100);
    EXPECT_EQ(csv, readAll(workspace.path() + QStringLiteral("/alone.csv")));
    // The dates are written month first, and the leading line break ties each one to the start of
    // a row.
    for (const char *day : {"\n11/01/2025 ", "\n11/02/2025 ", "\n11/03/2025 "})
        EXPECT_TRUE(csv.contains(day)) << day; // the card's day too

    // The next midnight moves the second day to the card; then two unit files grow, one of
    // them on the card: the next run moves about the appended bytes only.
    const JobTreeSpec spec = jobSpec(2 * 1024 * 1024, QString(), 1);
    QString error;
    ASSERT_TRUE(moveJobTreeDayToCard(spec, QDate(2025, 11, 2), &error)) << error.toStdString();
    const QStringList appended = {QStringLiteral("/mmc/wellA/gauges/2025-11-02/slt1_adr1/calcData.gdf"),
                                  QStringLiteral("/root/data/wellA/gauges/2025-11-03/slt1_adr2/rawData.gdf")};
    qint64 appendedBytes = 0;
    for (const QString &path : appended) {
        // The file is closed at the end of each pass, which flushes the new bytes before the
        // listing is rewritten and the second run starts.
        QFile file(root() + path);
        ASSERT_TRUE(file.open(QIODevice::Append));
        QByteArray tail(20000, Qt::Uninitialized);
        // The pattern changes along the tail, so bytes put in the wrong place show up. Byte 7, for
        // example, is 917 + 1 = 918, which leaves 150 after the mask.
        for (int i = 0; i < tail.size(); ++i)
            tail[i] = char((i * 131 + i / 7) & 0xFF);
        file.write(tail);
        appendedBytes += tail.size();
    }
    // This has to follow the appends, so that the listing is made from the card file with its new
    // tail.
    ASSERT_TRUE(writeCardListing(spec, &error)) << error.toStdString();
    const qint64 appendedAt = QDateTime::currentSecsSinceEpoch();
    ::sleep(1);
    const QString secondCount = workspace.path() + QStringLiteral("/second.count");
    TestProcess secondRelay;
    const int secondPort = startRelay(secondRelay, secondCount);
    ASSERT_GT(secondPort, 0);
    const CliRun second = runCli(secondPort);
    ASSERT_EQ(second.status, 0) << second.output.constData();
    const qint64 secondBytes = counted(secondCount);
    // Two tails of 20,000 bytes plus 204,800 for listings and protocol allow fewer than 244,800
    // bytes, far below the bulk file's size. Sending that file again would therefore fail here.
    EXPECT_LT(secondBytes, appendedBytes + 200 * 1024) << second.output.constData();
    EXPECT_LT(secondBytes * 5, firstBytes);
    for (const QString &path : appended) {
        // Everything from "/gauges/" on is the same for card and data folder, so one rule finds
        // the local copy of both files.
        const QString rest = path.mid(path.indexOf(QLatin1String("/gauges/")));
        EXPECT_TRUE(readAll(local() + rest) == readAll(root() + path)) << path.toStdString();
    }
    // No second is added this time, so a file appended during that same second is checked as a
    // prefix only. The loop above has already compared both in full.
    expectMirror(appendedAt);
}

// The same kill is made twice. The first partial copy is left as it is and must be continued; the
// second is altered and must not be built upon.
TEST_F(DownloadEndToEnd, AKilledRunResumesAndADamagedPartialCopyIsSentWhole)
{
    const qint64 bulk = 4 * 1024 * 1024;
    makeJob(bulk);
    startUnit();
    // Only the job's name is set, as the helper is used just for the file's path on the unit,
    // which root() then precedes.
    JobTreeSpec spec;
    spec.job = Job;
    const QString bulkUnit = root() + jobTreeBulkPath(spec);
    // Cutting off the unit's job folder leaves a path that begins with a slash, ready to follow
    // local().
    const QString bulkLocal = local() + jobTreeBulkPath(spec).mid(QStringLiteral("/root/data/wellA").size());
    const QString bulkWorking = bulkLocal + QStringLiteral(".xfer"); // where it lies until whole

    // Paced to 1 MB/s; killed while the large file is partly here.
    auto killMidway = [&] {
        // The relay belongs to this call, so each kill has its own and the run that follows starts
        // another without pacing.
        TestProcess relay;
        const int port =
            startRelay(relay, workspace.path() + QStringLiteral("/paced.count"), {"--rate", "1000000"});
        ASSERT_GT(port, 0);
        std::unique_ptr<QProcess> cli(startCli(port, {}));
        const long long deadline = testNowMs() + 40000;
        // A file that does not exist yet has size 0, so the loop also covers the time before the
        // transfer begins. At the paced rate the 4,194,304 bytes take over four seconds, and a
        // look every 20 ms catches the file well before its end.
        while (testNowMs() < deadline && QFileInfo(bulkWorking).size() < bulk / 4)
            ::usleep(20 * 1000);
        cli->kill(); // SIGKILL
        cli->waitForFinished(5000);
        // Read after the process has ended, so the size no longer changes.
        const qint64 partial = QFileInfo(bulkWorking).size();
        ASSERT_GT(partial, 0);
        ASSERT_LT(partial, bulk);
        ASSERT_FALSE(QFileInfo::exists(bulkLocal)) << "a partial copy under the file's own name";
    };

    killMidway();
    const QString resumedCount = workspace.path() + QStringLiteral("/resumed.count");
    {
        TestProcess relay;
        const int port = startRelay(relay, resumedCount);
        const CliRun resumed = runCli(port);
        ASSERT_EQ(resumed.status, 0) << resumed.output.constData();
    }
    EXPECT_TRUE(readAll(bulkLocal) == readAll(bulkUnit));
    EXPECT_FALSE(QFileInfo::exists(bulkWorking));
    // At least a quarter was already here, so the limit is 4,194,304 - 1,048,576 + 524,288 =
    // 3,670,016 bytes. A transfer begun again from the start would exceed it.
    EXPECT_LT(counted(resumedCount), bulk - bulk / 4 + 512 * 1024);

    // Again, with one byte of the partial copy flipped: the unit sends the file whole.
    QFile::remove(bulkLocal);
    killMidway();
    {
        QFile file(bulkWorking);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.seek(100);
        char byte = 0;
        file.getChar(&byte);
        // Reading the byte moved the position on by one, so it is set back to overwrite the same
        // byte.
        file.seek(100);
        // XOR with a value other than zero is certain to change the byte, while the length stays
        // the same. Only a look at the content can reveal the difference.
        file.putChar(char(byte ^ 0x5A));
    }
    const QString wholeCount = workspace.path() + QStringLiteral("/whole.count");
    {
        TestProcess relay;
        const int port = startRelay(relay, wholeCount);
        const CliRun whole = runCli(port);
        ASSERT_EQ(whole.status, 0) << whole.output.constData();
    }
    EXPECT_TRUE(readAll(bulkLocal) == readAll(bulkUnit));
    // A count above the file's own 4,194,304 bytes shows that none of the partial copy was kept.
    EXPECT_GT(counted(wholeCount), bulk);
}

TEST_F(DownloadEndToEnd, AHostileNameLandsNowhereAndAStoppedUnitFailsTheRun)
{
    // On the unit the backslashes are ordinary characters of one file name. The desktop must not
    // treat them as steps up out of the job's folder.
    makeJob(0, QStringLiteral("..\\..\\escape.txt"));
    startUnit();
    TestProcess direct;
    const CliRun run = runCli(startRelay(direct, workspace.path() + QStringLiteral("/direct.count")));
    ASSERT_EQ(run.status, 0) << run.output.constData();
    // The search covers the whole workspace, hidden files included, because a name that climbs
    // would land outside the data folder.
    QDirIterator it(workspace.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        EXPECT_FALSE(it.next().contains(QLatin1String("escape"))) << it.filePath().toStdString();

    // A fresh folder, and a relay that stops forwarding after the listings have started.
    QDir(workspace.path() + QStringLiteral("/data")).removeRecursively();
    TestProcess relay;
    const int port =
        startRelay(relay, workspace.path() + QStringLiteral("/stopped.count"), {"--stop-after", "15000"});
    ASSERT_GT(port, 0);
    const CliRun stopped = runCli(port, {"-cto", "3"}, 55000);
    // The run has to fail, and by its own decision: -1 would mean that it crashed or was still
    // waiting when runCli() killed it.
    EXPECT_NE(stopped.status, 0) << stopped.output.constData();
    EXPECT_NE(stopped.status, -1) << stopped.output.constData();
}

// Three names must be reported and left out, while a fourth, whose accent Latin-1 does contain,
// must arrive like any other file.
TEST_F(DownloadEndToEnd, NamesTheUnitCannotBeAskedForAreSkippedByNameAndTheRestArrives)
{
    makeJob(0);
    // The unit's listing writes Latin-1 ("?" for the euro sign) and one line per file.
    const QString day = root() + QStringLiteral("/root/data/wellA/gauges/2025-11-01/slt1_adr1/");
    ASSERT_TRUE(writeFile(day + QString::fromUtf8("caf\u20ac.gdf"), "euro\n"));
    ASSERT_TRUE(writeFile(day + QStringLiteral("line\nbreak.gdf"), "break\n"));
    ASSERT_TRUE(writeFile(day + QStringLiteral("back\\slash.gdf"), "slash\n"));
    ASSERT_TRUE(writeFile(day + QString::fromUtf8("caf\u00e9.gdf"), "latin\n"));
    const qint64 generated = QDateTime::currentSecsSinceEpoch();
    ::sleep(1); // unit files written from now on are the unit's own (compared as prefixes)
    startUnit();
    // On the second run the rest of the job is already here, yet the skipped names must be
    // reported again and the exit status must stay the same.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "first run" : "second run");
        const CliRun cli = runCli(unit.linkPort(), {"-csv", "out.csv", "-sn", "300", "-job", Job});
        // Skipped names alone make the program exit with 8, although everything else arrived.
        EXPECT_EQ(cli.status, 8) << cli.output.constData();
        EXPECT_TRUE(cli.output.contains(
            "Skipped the unit file \"/root/data/wellA/gauges/2025-11-01/slt1_adr1/caf?.gdf\": "
            "its name holds characters outside Latin-1"))
            << cli.output.constData();
        // The unit's listing escapes the line break; the name is read back whole.
        EXPECT_TRUE(
            cli.output.contains("Skipped the unit file \"/root/data/wellA/gauges/2025-11-01/slt1_adr1/"
                                "line\\x0abreak.gdf\": its name holds a line break"))
            << cli.output.constData();
        EXPECT_TRUE(
            cli.output.contains("Skipped the unit file \"/root/data/wellA/gauges/2025-11-01/slt1_adr1/"
                                "back\\slash.gdf\": the desktop cannot store a file under its name"))
            << cli.output.constData();
        // Never asked for: no "Missing" reply, nothing given up.
        EXPECT_FALSE(cli.output.contains("Missing")) << cli.output.constData();
        // A name that cannot be requested must not go through retries and end as a failed
        // transfer.
        EXPECT_FALSE(cli.output.contains("Gave up")) << cli.output.constData();
        // The rest of the job arrived and was exported.
        expectMirror(generated + 1, {QString::fromUtf8("caf\u20ac.gdf"), QStringLiteral("line\nbreak.gdf"),
                                     QStringLiteral("back\\slash.gdf")});
        // This is the counterpart to the euro sign: é is in Latin-1, so the file is fetched and
        // stored under its proper name.
        EXPECT_EQ(readAll(local() + QString::fromUtf8("/gauges/2025-11-01/slt1_adr1/caf\u00e9.gdf")),
                  "latin\n");
        EXPECT_GT(readAll(workspace.path() + QStringLiteral("/out.csv")).count('\n'), 100);
    }
}

// Single files through the desktop's transfer engine and the unit's storage process: sizes
// around the 4,096-byte block both ways, and md5sum agrees on both sides.
TEST_F(DownloadEndToEnd, SingleFilesDownAndUpMatchMd5sum)
{
    const QString folder = root() + QStringLiteral("/root/data/single");
    QDir().mkpath(folder);
    // These cover an empty file, exactly one block, two blocks plus 1,808 bytes, and 1,280 full
    // blocks.
    const int sizes[] = {0, 4096, 10000, 5 * 1024 * 1024};
    for (int size : sizes) {
        QByteArray content(size, Qt::Uninitialized);
        // The seed depends on the size, so each file has its own content. The unsigned arithmetic
        // wraps by design, and the top byte is used because the low bits of such a generator
        // repeat quickly.
        quint32 state = quint32(size) * 2654435761u + 1;
        for (int i = 0; i < size; ++i) {
            state = state * 1103515245u + 12345u;
            content[i] = char(state >> 24);
        }
        ASSERT_TRUE(writeFile(folder + QStringLiteral("/f%1.bin").arg(size), content));
    }
    startUnit();

    application();
    const QString desk = workspace.path() + QStringLiteral("/desk");
    QDir().mkpath(desk);
    SCADAConnection connection(desk);
    connection.liveValuesMode = true; // no job download of its own
    // A refusal is recorded too, so the wait below ends at once and does not use up its 30 s.
    bool loggedIn = false, refused = false;
    // The answer is computed from the password and the challenge just received, so it cannot be
    // prepared before the unit asks.
    QObject::connect(&connection, &SCADAConnection::loginRequested, [&](QByteArray challenge) {
        Message message;
        message.construct(MESSAGE_LOGIN_RESPONSE, "SB", User.toLocal8Bit(),
                          SCADAConnection::loginResponse(Password, challenge));
        LinkRequest::sendBuilt(&connection, message);
    });
    QObject::connect(&connection, &SCADAConnection::loginComplete, [&] { loggedIn = true; });
    QObject::connect(&connection, &SCADAConnection::loginFailed, [&] { refused = true; });
    connection.connectToHost(QHostAddress::LocalHost, quint16(unit.linkPort()));
    ASSERT_TRUE(waitUntil([&] { return loggedIn || refused; }, 30000));
    ASSERT_TRUE(loggedIn);

    DownloadManager *manager = connection.downloadManager();
    QList<int> succeeded, failed;
    QObject::connect(manager, &DownloadManager::handleSuccess, [&](int id) { succeeded << id; });
    QObject::connect(manager, &DownloadManager::handleFailed, [&](int id) { failed << id; });
    // Results are kept by id, so one that arrived before this call is still found. Failure and
    // timeout both give false.
    auto finished = [&](int id) {
        return waitUntil([&] { return succeeded.contains(id) || failed.contains(id); }, 40000) &&
               succeeded.contains(id);
    };

    for (int size : sizes) {
        const QString name = QStringLiteral("/f%1.bin").arg(size);
        const int id =
            manager->downloadFile(QStringLiteral("/root/data/single") + name, desk + name, nullptr);
        ASSERT_TRUE(finished(id)) << size;
        EXPECT_EQ(QFileInfo(desk + name).size(), size);
        const QByteArray digest = md5sum(desk + name);
        // Two failed md5sum runs would give equal empty digests, so the length is checked before
        // the digests are compared.
        EXPECT_EQ(digest.size(), 32);
        EXPECT_EQ(digest, md5sum(folder + name)) << size;
    }

    // Up: a local file of its own content lands under a new name.
    QByteArray upload(10000 * 3 + 17, Qt::Uninitialized);
    // Multiples of 7 alone would repeat every 256 bytes and make all blocks alike. The slow second
    // term tells them apart: byte 0 is 0 and byte 4096 is 13. The 30,017 bytes make seven blocks
    // and a rest of 1,345.
    for (int i = 0; i < upload.size(); ++i)
        upload[i] = char((i * 7 + i / 300) & 0xFF);
    ASSERT_TRUE(writeFile(desk + QStringLiteral("/up.bin"), upload));
    const int up = manager->uploadFile(desk + QStringLiteral("/up.bin"),
                                       QStringLiteral("/root/data/single/up.bin"), nullptr);
    ASSERT_TRUE(finished(up));
    EXPECT_EQ(md5sum(folder + QStringLiteral("/up.bin")), md5sum(desk + QStringLiteral("/up.bin")));
    // Covers the downloads as well, since the list has collected failures from the first transfer
    // on.
    EXPECT_TRUE(failed.isEmpty());
}
