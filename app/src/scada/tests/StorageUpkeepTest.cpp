// Free-space upkeep and moves to the memory card: candidates, one removal at a time,
// thinning by age, and the move worker run in-process against real cp and rm.
#include "StorageManager.h"

#include "Clock.h"
#include "LogSink.h"
#include "Message.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <sys/wait.h>

#include <cstdlib>

namespace
{

// The manager sees disk space, dates in use, messages and notifications through the functions in
// Services, and these read or fill the fields below. A test therefore steers it by assigning a
// field and then calling the next step. Removals and moves started by the manager run in the
// background and have to be waited for; runMoveWorker is called directly and does its work before
// it returns.
class StorageUpkeep : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        setenv("SCADA_ROOT", QFile::encodeName(root.path()).constData(), 1);
        // Made after SCADA_ROOT is set, because construction already creates folders. The job is
        // read through the function, so a test may change it later.
        storage = std::make_unique<StorageManager>([this] { return job; }, clock);
        StorageManager::Services services;
        services.internalFree = [this] { return internalFree; };
        services.cardFree = [this] { return cardFree; };
        services.diskReadings = [this] { return readings; };
        services.dateInUse = [this](const QString &date) { return inUse.contains(date); };
        services.systemMessage = [this](const QString &text) { messages << text; };
        services.cardWritable = [] { return true; };
        services.nextNotificationId = [] { return 9; };
        // Keeps a copy of each message with its token, so that a test can look at them after the
        // worker has returned.
        services.publish = [this](const QString &token, const Message &message) {
            published << qMakePair(token, message);
        };
        storage->setServices(services);
        // Takes the worker's pauses away; tests that need to catch a move while it runs set 300
        // instead.
        storage->setWorkerPauseMs(0);
    }
    void TearDown() override { unsetenv("SCADA_ROOT"); }

    // Turns a path as the unit knows it into the real one below the temporary root. Direct file
    // access in these tests goes through it.
    QString machine(const QString &unitPath) const { return root.path() + unitPath; }
    void makeFolder(const QString &unitPath) { ASSERT_TRUE(QDir().mkpath(machine(unitPath))); }
    // Creates missing parent folders and replaces an existing file. A failed open leaves this
    // helper only, not the test that called it.
    void writeFile(const QString &unitPath, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(machine(unitPath)).path());
        QFile file(machine(unitPath));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    bool exists(const QString &unitPath) const { return QFileInfo::exists(machine(unitPath)); }
    // Looks for a part of a message, so a test can leave out the text around it. It searches
    // everything since the last messages.clear().
    bool logged(const QString &part) const
    {
        for (const QString &m : messages)
            if (m.contains(part))
                return true;
        return false;
    }
    // Polls every 5 ms for at most 20 seconds, so a removal that hangs fails the test and does not
    // block it. The argument chooses the card or the internal storage, which are tracked
    // separately.
    void waitForRemoval(bool card)
    {
        QElapsedTimer timer;
        timer.start();
        while (storage->removalInProgress(card) && timer.elapsed() < 20000)
            QThread::msleep(5);
        ASSERT_FALSE(storage->removalInProgress(card));
    }
    // Picks out the messages with command 220 to this token and returns their second parameter,
    // the date, in the order of publishing. Repeated dates are kept, which lets a test notice
    // duplicates.
    QStringList datesSentToStorage() const
    {
        QStringList dates;
        for (const auto &p : published)
            if (p.first == QLatin1String("StorageManager.to") && p.second.command() == 220)
                dates << QString::fromLatin1(p.second.parameterAsString(1));
        return dates;
    }

    QTemporaryDir root;
    QString job = QStringLiteral("Default");
    ManualClock clock{QDateTime(QDate(2024, 3, 6), QTime(10, 0))};
    std::unique_ptr<StorageManager> storage;
    // Well above the threshold of 65536, so no clean-up starts until a test lowers it.
    qint32 internalFree = 100000;
    // A value of -1 stands for a card that is not mounted.
    qint32 cardFree = 100000;
    // Counts disk readings: 0 means none has been taken yet, and a higher number than before tells
    // the manager that the free-space figures are fresh.
    quint64 readings = 1;
    // Holds the day the clock shows, whose folder must survive clean-up.
    QStringList inUse = {QStringLiteral("2024-03-06")};
    QStringList messages;
    QList<QPair<QString, Message>> published;
};

// The date is taken from the end of the name, so old-2024-02-01 counts. The others fail for
// different reasons: thumbnails and notadate!! are ten characters long like a date but are none,
// x2024-02-30 names a day that does not exist, and 2024-03-06 is in use. The plain file 2024-01-01
// would be the oldest of all if files counted.
TEST_F(StorageUpkeep, OnlyDayFoldersNotInUseAreCandidatesOldestFirst)
{
    for (const char *name : {"2024-03-02", "2024-03-01", "thumbnails", "short", "notadate!!", "x2024-02-30",
                             "2024-03-06", "old-2024-02-01"})
        makeFolder(QStringLiteral("/root/data/Default/gauges/") + QLatin1String(name));
    writeFile(QStringLiteral("/root/data/Default/gauges/2024-01-01"), "a file, not a folder");
    QStringList candidates;
    storage->removeDataFromOldestDayHelper(QStringLiteral("/root/data"), candidates,
                                           QStringLiteral("gauges"));
    // The comparison goes by date and not by text: compared as text, old-2024-02-01 would come
    // after both other paths.
    std::stable_sort(candidates.begin(), candidates.end(), &StorageManager::OldestDirsSORT);
    EXPECT_EQ(candidates, QStringList({QStringLiteral("/root/data/Default/gauges/old-2024-02-01"),
                                       QStringLiteral("/root/data/Default/gauges/2024-03-01"),
                                       QStringLiteral("/root/data/Default/gauges/2024-03-02")}));
}

// Before the first disk reading the free-space figures are unset (0): nothing is removed.
TEST_F(StorageUpkeep, NothingIsRemovedBeforeTheFirstDiskReading)
{
    makeFolder(QStringLiteral("/root/data/Default/gauges/2024-03-01"));
    makeFolder(QStringLiteral("/mmc/Default/gauges/2024-03-01"));
    // Free space of 0 lies far below the threshold, so the reading count is what has to hold the
    // removal back, on both storages.
    readings = 0;
    internalFree = 0;
    cardFree = 0;
    storage->deleteOldFilesIfRequired(false, 0);
    storage->deleteOldFilesIfRequired(true, 0);
    EXPECT_FALSE(storage->removalInProgress(false));
    EXPECT_FALSE(storage->removalInProgress(true));
    EXPECT_TRUE(exists(QStringLiteral("/root/data/Default/gauges/2024-03-01")));
    EXPECT_TRUE(exists(QStringLiteral("/mmc/Default/gauges/2024-03-01")));
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('\n')).toStdString();
}

TEST_F(StorageUpkeep, LowSpaceRemovesOneDayPerStepAfterFreshReadings)
{
    for (const char *name : {"gauges/2024-03-01", "system/2024-03-02", "gauges/2024-03-06"})
        makeFolder(QStringLiteral("/root/data/Default/") + QLatin1String(name));
    writeFile(QStringLiteral("/root/data/Default/gauges/2024-03-01/slt1_adr2/rawData.gdf"), "data");

    // 70000 is above the threshold of 65536, so the step passes without a word; 60000 below is the
    // first value that leads to a removal.
    internalFree = 70000;
    storage->deleteOldFilesIfRequired(false, 0);
    EXPECT_TRUE(messages.isEmpty());

    internalFree = 60000;
    storage->deleteOldFilesIfRequired(false, 0);
    EXPECT_TRUE(logged(
        QStringLiteral("deleteOldFilesIfRequired(INTERNAL, 0) free space is 60000, threshold is 65536")));
    EXPECT_TRUE(logged(QStringLiteral("REMOVING OLD DATA FOLDER /root/data/Default/gauges/2024-03-01")));
    // The removal runs beside the test, so the folder can be checked only after its end.
    waitForRemoval(false);
    EXPECT_FALSE(exists(QStringLiteral("/root/data/Default/gauges/2024-03-01")));

    // The space the removal freed is not measured yet: no second decision.
    messages.clear();
    storage->deleteOldFilesIfRequired(false, 0);
    storage->deleteOldFilesIfRequired(false, 0);
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_TRUE(exists(QStringLiteral("/root/data/Default/system/2024-03-02")));
    // The free space stays at 60000; the new reading alone permits the next decision, which takes
    // 2024-03-02 as the oldest day left.
    ++readings;
    storage->deleteOldFilesIfRequired(false, 0);
    waitForRemoval(false);
    EXPECT_FALSE(exists(QStringLiteral("/root/data/Default/system/2024-03-02")));

    // Only today's folder is left. The end of a removal is seen at the next step, and the
    // decision after it waits for a reading taken after that.
    storage->deleteOldFilesIfRequired(false, 0);
    // The step above has noted the end of the removal. Counting up before that step would leave
    // the next decision without a newer reading.
    ++readings;
    messages.clear();
    storage->deleteOldFilesIfRequired(false, 0);
    // Space is still low, but 2024-03-06 is in use, so the step reports that it found nothing and
    // leaves the folder alone.
    EXPECT_TRUE(logged(QStringLiteral("NO INACTIVE FOLDERS FOUND TO DELETE")));
    EXPECT_TRUE(exists(QStringLiteral("/root/data/Default/gauges/2024-03-06")));
}

// Day folders under the card's diagnostics compete with data days by date: 2024-01-01 goes, and
// 2024-01-02 stays because one step removes one day.
TEST_F(StorageUpkeep, CardDiagnosticsDayGoesBeforeALaterDataDayAndAMissingCardIsReported)
{
    makeFolder(QStringLiteral("/mmc/Default/diagnostics/2024-01-01"));
    makeFolder(QStringLiteral("/mmc/Default/gauges/2024-01-02"));
    cardFree = 1000;
    storage->deleteOldFilesIfRequired(true, 0);
    waitForRemoval(true);
    EXPECT_FALSE(exists(QStringLiteral("/mmc/Default/diagnostics/2024-01-01")));
    EXPECT_TRUE(exists(QStringLiteral("/mmc/Default/gauges/2024-01-02")));

    // -1 is also below the threshold, yet it must not lead to a removal. The first call notes the
    // end of the earlier one; of the two calls after the new reading, just one may report the
    // missing card.
    cardFree = -1;
    storage->deleteOldFilesIfRequired(true, 0);
    ++readings;
    messages.clear();
    storage->deleteOldFilesIfRequired(true, 0);
    storage->deleteOldFilesIfRequired(true, 0);
    EXPECT_EQ(messages.count(QStringLiteral("freeSpaceBelowThreshold(CARD, 0) : CARD NOT MOUNTED")), 1);
    EXPECT_TRUE(exists(QStringLiteral("/mmc/Default/gauges/2024-01-02")));
}

TEST_F(StorageUpkeep, ThinningScheduleKeepsFewerCapturesOnOlderDays)
{
    // The limits sit on both sides of each change: up to 15 days 1000 captures stay, from 16 to 30
    // days five, from 31 to 90 two, and from 91 one. A negative age, a day ahead of the clock,
    // counts as recent.
    const int cases[][2] = {{-3, 1000}, {0, 1000}, {15, 1000}, {16, 5}, {30, 5}, {31, 2}, {90, 2}, {91, 1}};
    for (const auto &c : cases)
        EXPECT_EQ(StorageManager::capturesKeptForAge(c[0]), c[1]) << c[0];

    // 20 days old: 8 captures of one gauge leave 5, the counter goes; 15 days: untouched.
    for (const char *day : {"2024-02-15", "2024-02-20"}) {
        const QString folder = QStringLiteral("/mmc/Default/diagnostics/") + QLatin1String(day);
        for (int i = 0; i < 8; ++i) {
            const QString path = folder + QStringLiteral("/slt1_adr2_diagnostic-%1.rec").arg(i);
            writeFile(path, "capture");
            QFile file(machine(path));
            // Setting a file time needs an open file, and ReadWrite keeps the content. Without set
            // times all captures would carry nearly the same moment and no pair would be the
            // closest.
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            // Captures 0..7 an hour apart, 5 and 6 only a minute apart.
            const QDateTime when =
                QDateTime(QDate(2024, 2, 15), QTime(1, 0)).addSecs(i * 3600 - (i >= 6 ? 3540 : 0));
            ASSERT_TRUE(file.setFileTime(when, QFileDevice::FileModificationTime));
        }
        writeFile(folder + QStringLiteral("/slt1_adr2_nextDiagnostic.txt"), "8");
    }
    // The clock shows 6 March of a leap year, so 2024-02-15 is 20 days old and 2024-02-20 is 15.
    // Capture 5 is stamped 06:00 and capture 6 06:01, while the other neighbours are an hour
    // apart, so 6 is dropped as the newer of the closest pair.
    storage->thinDiagnostics();
    const QStringList old =
        QDir(machine(QStringLiteral("/mmc/Default/diagnostics/2024-02-15"))).entryList(QDir::Files);
    EXPECT_EQ(old.size(), 5);
    EXPECT_FALSE(old.contains(QStringLiteral("slt1_adr2_nextDiagnostic.txt")));
    EXPECT_FALSE(old.contains(QStringLiteral("slt1_adr2_diagnostic-6.rec"))); // the newer of the closest pair
    // Eight captures and a counter were written, so 8 means that the counter goes here too while
    // no capture does. The files are stamped 15 February in this folder as well, so the age comes
    // from the folder's name and not from the file times.
    EXPECT_EQ(
        QDir(machine(QStringLiteral("/mmc/Default/diagnostics/2024-02-20"))).entryList(QDir::Files).size(),
        8);
}

TEST_F(StorageUpkeep, MoveCopiesComparesAndRemovesEveryDayButTheCurrentOne)
{
    for (const char *day : {"2024-03-04", "2024-03-05", "2024-03-06"}) {
        writeFile(
            QStringLiteral("/root/data/Default/gauges/%1/slt1_adr2/rawData.gdf").arg(QLatin1String(day)),
            day);
        writeFile(QStringLiteral("/root/data/Default/system/%1/systemData.gdf").arg(QLatin1String(day)), day);
    }
    // A copy that picks files by a plain * would leave this one behind, and the removal of the
    // internal day would then lose it.
    writeFile(QStringLiteral("/root/data/Default/gauges/2024-03-05/slt1_adr2/.hidden"), "kept too");
    makeFolder(QStringLiteral("/root/data/Default/gauges/thumbnails"));
    writeFile(QStringLiteral("/root/data/Default/diagnostics/slt1_adr2_diagnostic-0.rec"), "capture");
    // The card already has this day's diagnostics folder, so the move must add to it and keep what
    // is there.
    writeFile(QStringLiteral("/mmc/Default/diagnostics/2024-03-06/earlier.rec"), "earlier capture");
    writeFile(QStringLiteral("/root/data/messages.txt"), "log\n");

    // Calling the worker directly keeps it in this process, where its messages land in the
    // fixture's lists. Through moveFiles it runs in a child process, whose changes to those lists
    // would not come back.
    EXPECT_EQ(storage->runMoveWorker(job, QStringLiteral("2024-03-06"), 77, 9), 0);

    for (const char *day : {"2024-03-04", "2024-03-05"}) {
        const QString gauge =
            QStringLiteral("/Default/gauges/%1/slt1_adr2/rawData.gdf").arg(QLatin1String(day));
        // The whole day folder must be gone from the internal side, not just the file in it.
        EXPECT_FALSE(exists(QStringLiteral("/root/data/Default/gauges/") + QLatin1String(day)));
        QFile copy(machine(QStringLiteral("/mmc") + gauge));
        ASSERT_TRUE(copy.open(QIODevice::ReadOnly)) << day;
        // Each file holds its own day as text, so a copy that landed under the wrong day would
        // show.
        EXPECT_EQ(copy.readAll(), QByteArray(day));
    }
    EXPECT_TRUE(exists(QStringLiteral("/mmc/Default/gauges/2024-03-05/slt1_adr2/.hidden")));
    // The current day stays inside and gets no copy on the card, because its files may still be
    // written to.
    EXPECT_TRUE(exists(QStringLiteral("/root/data/Default/gauges/2024-03-06/slt1_adr2/rawData.gdf")));
    EXPECT_FALSE(exists(QStringLiteral("/mmc/Default/gauges/2024-03-06")));
    EXPECT_TRUE(exists(QStringLiteral("/root/data/Default/gauges/thumbnails")));
    EXPECT_TRUE(exists(QStringLiteral("/mmc/Default/messages.txt")));
    EXPECT_TRUE(exists(QStringLiteral("/mmc/Default/diagnostics/2024-03-06/slt1_adr2_diagnostic-0.rec")));
    EXPECT_TRUE(exists(QStringLiteral("/mmc/Default/diagnostics/2024-03-06/earlier.rec")));
    EXPECT_FALSE(exists(QStringLiteral("/root/data/Default/diagnostics/slt1_adr2_diagnostic-0.rec")));
    EXPECT_TRUE(exists(QStringLiteral("/mmc/Default/diagnostics/trimmed")));
    EXPECT_TRUE(exists(QStringLiteral("/root/data/Default/.files..mmc.Default")));
    // One message per date, whatever the number of kinds holding it.
    EXPECT_EQ(datesSentToStorage(),
              QStringList({QStringLiteral("2024-03-04"), QStringLiteral("2024-03-05")}));
    ASSERT_FALSE(published.isEmpty());
    EXPECT_EQ(published.first().first, QStringLiteral("Notification.add"));
}

TEST_F(StorageUpkeep, AMoveAskedBeforeMidnightLeavesTheNewDayInside)
{
    // The move was asked for on the 5th; by the time it runs, the 6th has begun and its files are open.
    for (const char *day : {"2024-03-04", "2024-03-05", "2024-03-06"})
        writeFile(QStringLiteral("/root/data/Default/system/%1/systemData.gdf").arg(QLatin1String(day)), day);
    // The clock and the dates in use already say the 6th while the argument says the 5th. Both
    // days have to stay, so the worker may not rely on the argument alone; just the 4th is moved.
    EXPECT_EQ(storage->runMoveWorker(job, QStringLiteral("2024-03-05"), 77, 9), 0);
    EXPECT_FALSE(exists(QStringLiteral("/root/data/Default/system/2024-03-04")));
    EXPECT_TRUE(exists(QStringLiteral("/root/data/Default/system/2024-03-05/systemData.gdf")));
    EXPECT_TRUE(exists(QStringLiteral("/root/data/Default/system/2024-03-06/systemData.gdf")));
    EXPECT_FALSE(exists(QStringLiteral("/mmc/Default/system/2024-03-06")));
}

TEST_F(StorageUpkeep, AMoveAskedWhileOneRunsWaitsForItsEnd)
{
    writeFile(QStringLiteral("/root/data/Default/gauges/2024-03-04/slt1_adr2/rawData.gdf"), "data");
    // The pause stretches the first move, so that the second request surely meets it while it
    // runs.
    storage->setWorkerPauseMs(300);
    ASSERT_TRUE(storage->moveFiles(job, QStringLiteral("2024-03-05")));
    ASSERT_TRUE(storage->moveInProgress());
    // The second request is accepted with true although it does not start yet: it is kept until
    // startWaitingMove is called.
    EXPECT_TRUE(storage->moveFiles(job, QStringLiteral("2024-03-06")));
    EXPECT_TRUE(logged(QStringLiteral("moveFiles(Default,2024-03-06) waits for the running move")));

    QElapsedTimer timer;
    timer.start();
    while (storage->moveInProgress() && timer.elapsed() < 30000)
        QThread::msleep(10);
    ASSERT_FALSE(storage->moveInProgress());
    // Collects child processes that have ended, without blocking. Otherwise they would stay behind
    // as zombies for the rest of the test run.
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    EXPECT_FALSE(exists(QStringLiteral("/root/data/Default/gauges/2024-03-04")));
    // The waiting move does not start by itself when the first one ends; this call starts it. No
    // old day is left by now, but the move must run all the same.
    storage->startWaitingMove();
    EXPECT_TRUE(storage->moveInProgress());
    // The second move is waited for too, so that no child still works in the temporary folder when
    // the fixture deletes it.
    timer.restart();
    while (storage->moveInProgress() && timer.elapsed() < 30000)
        QThread::msleep(10);
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

// A move asked for while the card's oldest day is being removed waits for the removal: its
// copies would land in folders the removal is still deleting.
TEST_F(StorageUpkeep, AMoveWaitsForTheCardsCleanUpAndACleanUpForTheMove)
{
    // Enough files that the removal is still running when the move is asked for.
    const QString old = QStringLiteral("/mmc/Default/gauges/2024-01-01/slt1_adr2");
    makeFolder(old);
    for (int i = 0; i < 30000; ++i) {
        // Opening for writing is enough to create the empty file; the destructor closes it at the
        // end of each round.
        QFile file(machine(old) + QStringLiteral("/f%1").arg(i));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // The same day exists on both sides, so the copy goes into the very folder that the clean-up
    // is deleting.
    writeFile(QStringLiteral("/root/data/Default/gauges/2024-01-01/slt1_adr2/rawData.gdf"), "data");
    cardFree = 1000;
    storage->deleteOldFilesIfRequired(true, 0);
    ASSERT_TRUE(storage->removalInProgress(true));
    EXPECT_TRUE(storage->moveFiles(job, QStringLiteral("2024-03-06")));
    // True from moveFiles means accepted here, not started.
    EXPECT_FALSE(storage->moveInProgress());
    EXPECT_TRUE(logged(QStringLiteral("moveFiles(Default,2024-03-06) waits for the card's clean-up")));
    waitForRemoval(true);

    // The move starts now; the card's upkeep does not run beside it.
    storage->setWorkerPauseMs(300);
    storage->startWaitingMove();
    ASSERT_TRUE(storage->moveInProgress());
    // Card space is still low and the reading is fresh, so the running move is the one thing that
    // holds the next clean-up back.
    ++readings;
    messages.clear();
    storage->deleteOldFilesIfRequired(true, 0);
    EXPECT_FALSE(storage->removalInProgress(true));
    EXPECT_FALSE(logged(QStringLiteral("REMOVING OLD DATA FOLDER")));

    QElapsedTimer timer;
    timer.start();
    while (storage->moveInProgress() && timer.elapsed() < 30000)
        QThread::msleep(10);
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    EXPECT_FALSE(exists(QStringLiteral("/root/data/Default/gauges/2024-01-01")));
    // The four bytes of "data" show that the copy arrived after the removal had finished and was
    // not deleted with the old folder.
    EXPECT_EQ(QFile(machine(QStringLiteral("/mmc/Default/gauges/2024-01-01/slt1_adr2/rawData.gdf"))).size(),
              4);
}

TEST_F(StorageUpkeep, ACopyThatCannotMatchKeepsTheInternalDay)
{
    writeFile(QStringLiteral("/root/data/Default/gauges/2024-03-04/slt1_adr2/rawData.gdf"), "data");
    writeFile(QStringLiteral("/root/data/Default/gauges/2024-03-05/slt1_adr2/rawData.gdf"), "data");
    // A folder on the card where the file goes.
    makeFolder(QStringLiteral("/mmc/Default/gauges/2024-03-04/slt1_adr2/rawData.gdf"));
    // The result is 0 although one day could not be moved. A mismatch keeps that folder inside and
    // is reported, and the worker goes on: 2024-03-05 is moved as usual.
    EXPECT_EQ(storage->runMoveWorker(job, QStringLiteral("2024-03-06"), 77, 9), 0);
    EXPECT_TRUE(exists(QStringLiteral("/root/data/Default/gauges/2024-03-04/slt1_adr2/rawData.gdf")));
    EXPECT_TRUE(
        logged(QStringLiteral("(forked process)moveFiles gauges folder copy mismatch for date 2024-03-04!")));
    EXPECT_FALSE(exists(QStringLiteral("/root/data/Default/gauges/2024-03-05")));
}

// The name holds a space, a semicolon, both kinds of quotes and a $( ) group, any of which a shell
// would act on. The folder has to arrive under exactly this name, and no folder for the first
// piece, a, may appear.
TEST_F(StorageUpkeep, AJobNameWithShellCharactersMovesWhole)
{
    job = QStringLiteral("a b;\"$(x)'");
    writeFile(QStringLiteral("/root/data/%1/gauges/2024-03-01/slt1_adr2/rawData.gdf").arg(job), "data");
    // An empty current date is accepted as well, and the old day still moves.
    EXPECT_EQ(storage->runMoveWorker(job, QString(), 77, 9), 0);
    EXPECT_TRUE(exists(QStringLiteral("/mmc/%1/gauges/2024-03-01/slt1_adr2/rawData.gdf").arg(job)));
    EXPECT_FALSE(exists(QStringLiteral("/root/data/%1/gauges/2024-03-01").arg(job)));
    EXPECT_FALSE(QFileInfo::exists(machine(QStringLiteral("/root/data/a"))));
}

// The result decides whether the internal copy may be deleted, so a folder that cannot be listed
// must count as different, on either side. It takes real paths, hence machine() around each one.
TEST_F(StorageUpkeep, CompareFoldersNeedsBothSidesListable)
{
    writeFile(QStringLiteral("/x/a/f"), "1");
    writeFile(QStringLiteral("/x/b/f"), "1");
    EXPECT_TRUE(storage->compareFolders(machine(QStringLiteral("/x/a")), machine(QStringLiteral("/x/b"))));
    EXPECT_FALSE(
        storage->compareFolders(machine(QStringLiteral("/x/a")), machine(QStringLiteral("/x/missing"))));
    EXPECT_FALSE(
        storage->compareFolders(machine(QStringLiteral("/x/missing")), machine(QStringLiteral("/x/b"))));
    // The new content has the same length as the old, so comparing names and sizes would not be
    // enough to see the change.
    writeFile(QStringLiteral("/x/b/f"), "2");
    EXPECT_FALSE(storage->compareFolders(machine(QStringLiteral("/x/a")), machine(QStringLiteral("/x/b"))));
}

// A missing card gives false at once, unlike a move that has to wait, which returns true and is
// kept for later.
TEST_F(StorageUpkeep, MoveWithoutACardIsRefused)
{
    cardFree = -1;
    EXPECT_FALSE(storage->moveFiles(job, QStringLiteral("2024-03-06")));
    EXPECT_TRUE(logged(QStringLiteral("moveFiles(Default,2024-03-06) NO CARD FOUND!")));
}

} // namespace
