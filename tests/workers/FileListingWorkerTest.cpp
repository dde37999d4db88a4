// The listing child over a real bus: notification, listing file and 0x14A1 answer, and the
// job and folder checks that answer at once without forking.
#include "UnitTestSupport.h"

#include "Clock.h"
#include "FileListingWorker.h"
#include "LogSink.h"
#include "Message.h"
#include "PubSubInterface.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QtEndian>

#include <sys/wait.h>
#include <unistd.h>

namespace
{

// Runs the listing worker against a started unit and a real bus client, so each test sees what
// another process on the bus would see. SetUp joins the bus and registers the wanted tokens before
// a test forks anything. A test then calls forkGenerateFileListing with a fresh context, waits for
// the answer to its connection number, and reaps the child if there is one. Paths sent over the
// bus are unit paths such as /mmc/J, while the fixture reaches the same files on disk by putting
// unit.root() in front.
class FileListingWorkerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(unit.start());
        unit.enterEnvironment();
        ASSERT_TRUE(client.join(QStringLiteral("listingtest")));
        for (const char *token : {"ConnectionManager.clientMessage", "Notification.add",
                                  "Notification.update", "Notification.delete"})
            ASSERT_TRUE(client.want(QString::fromLatin1(token)));
        for (const char *folder : {"/root/data/J/gauges/2026-01-01", "/root/config", "/mmc/J/a"})
            QDir().mkpath(unit.root() + QLatin1String(folder));
    }

    // The id source captures the fixture, so a context must not outlive its test. lastId starts at
    // 40 and is incremented before use, which makes 41 the first id handed out.
    FileListingWorker::Context context()
    {
        return FileListingWorker::Context{client.bus(), LogSink::discard(), Clock::system(),
                                          [this]() { return ++lastId; }};
    }

    // The next 0x14A1 answer for the connection: (folder, listing).
    bool waitForAnswer(int connection, QString *folder, QString *listing)
    {
        ReceivedRecord record;
        if (!client.waitFor(
                [](const ReceivedRecord &r) {
                    return r.token == QLatin1String("ConnectionManager.clientMessage");
                },
                10000, &record))
            return false;
        // The payload is a 4-byte little-endian connection number followed by the encoded message,
        // so decoding starts at offset 4. EXPECT is used here because the ASSERT macros need a
        // function that returns void.
        EXPECT_GE(record.payload.size(), 4);
        EXPECT_EQ(qFromLittleEndian<qint32>(record.payload.constData()), connection);
        Message message;
        if (!message.construct(record.payload.mid(4)) || message.command() != 0x14A1 ||
            QByteArray(message.formatString()) != "SS")
            return false;
        *folder = QString::fromLatin1(message.parameterAsString(0));
        *listing = QString::fromLatin1(message.parameterAsString(1));
        return true;
    }

    // Blocks until the child ends and requires a normal exit with status 0; death by a signal
    // fails too. Without this wait the finished child would stay behind as a zombie.
    static void reap(pid_t child)
    {
        int status = -1;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    // Polls before searching the records, so that a notification still in transit is seen. The
    // tests use it to show that something was not sent, which a plain look at the old records
    // could not do.
    bool received(const char *token)
    {
        client.poll(100000);
        for (const ReceivedRecord &r : client.records())
            if (r.token == QLatin1String(token))
                return true;
        return false;
    }

    TestUnit unit;
    TestBusClient client;
    int lastId = 40;
};

TEST_F(FileListingWorkerTest, CardFolderIsListedInAChildWithItsNotification)
{
    // The three files cover a plain file, a hidden one and one in a subfolder. The sizes of 10 and
    // 2 bytes reappear as the first field of the listing lines.
    ASSERT_TRUE(writeFile(unit.root() + QStringLiteral("/mmc/J/b.gdf"), QByteArray(10, 'x')));
    ASSERT_TRUE(writeFile(unit.root() + QStringLiteral("/mmc/J/.hidden"), "h"));
    ASSERT_TRUE(writeFile(unit.root() + QStringLiteral("/mmc/J/a/z.gdf"), "zz"));

    const pid_t child = FileListingWorker::forkGenerateFileListing(7, QStringLiteral("J"),
                                                                   QStringLiteral("/mmc/J"), context());
    ASSERT_GT(child, 0);

    ReceivedRecord added;
    ASSERT_TRUE(client.waitFor(
        [](const ReceivedRecord &r) { return r.token == QLatin1String("Notification.add"); }, 10000, &added));
    // Parameter 0 is the pid of this process, the one that forked, and not that of the child.
    EXPECT_EQ(added.message.parameterAsInt32(0), qint32(getpid()));
    EXPECT_EQ(added.message.parameterAsInt32(1), 41);
    EXPECT_STREQ(added.message.parameterAsString(3), "Creating file listings for card storage");
    EXPECT_EQ(added.message.parameterAsInt32(8), 3600);

    QString folder, listing;
    ASSERT_TRUE(waitForAnswer(7, &folder, &listing));
    EXPECT_EQ(folder, QStringLiteral("/mmc/J"));
    // The name is .files. followed by the folder with its slashes turned into dots, so /mmc/J
    // gives .files..mmc.J, stored in the folder of job J.
    EXPECT_EQ(listing, QStringLiteral("/root/data/J/.files..mmc.J"));
    reap(child);

    ReceivedRecord deleted;
    ASSERT_TRUE(client.waitFor(
        [](const ReceivedRecord &r) { return r.token == QLatin1String("Notification.delete"); }, 10000,
        &deleted));
    // The delete must carry the same id as the add, otherwise the notification would stay up.
    EXPECT_EQ(deleted.message.parameterAsInt32(1), 41);

    QFile file(unit.root() + listing);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    // Two entries, each ended by a newline, split into three pieces with an empty last one. A line
    // for .hidden would make it four.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].startsWith("10,") && lines[0].endsWith(",/mmc/J/b.gdf")) << lines[0].constData();
    EXPECT_TRUE(lines[1].startsWith("2,") && lines[1].endsWith(",/mmc/J/a/z.gdf")) << lines[1].constData();
    EXPECT_TRUE(lines[2].isEmpty());
}

// A missing folder is not refused: a child is still forked and exits with 0, but the answer names
// no listing. The notification check comes after the loop and so covers all four folders.
TEST_F(FileListingWorkerTest, InternalFolderGetsNoNotificationAndAMissingFolderAnEmptyAnswer)
{
    struct Case {
        const char *folder;
        const char *listing;
    } cases[] = {
        {"/root/data/J/gauges", "/root/data/J/.files..root.data.J.gauges"},
        {"/root/data", "/root/data/J/.files..root.data"},
        {"/root/config", "/root/data/J/.files..root.config"},
        {"/root/data/J/nothing", ""},
    };
    for (const Case &c : cases) {
        const pid_t child = FileListingWorker::forkGenerateFileListing(3, QStringLiteral("J"),
                                                                       QLatin1String(c.folder), context());
        ASSERT_GT(child, 0) << c.folder;
        QString folder, listing;
        ASSERT_TRUE(waitForAnswer(3, &folder, &listing)) << c.folder;
        EXPECT_EQ(folder, QLatin1String(c.folder));
        EXPECT_EQ(listing, QLatin1String(c.listing));
        reap(child);
    }
    EXPECT_FALSE(received("Notification.add"));
}

TEST_F(FileListingWorkerTest, RefusedJobOrFolderIsAnsweredAtOnceWithoutAChild)
{
    // The link lies inside /root/data but leads outside it, so a check on the text of the path
    // alone would accept it.
    QDir().mkpath(unit.root() + QStringLiteral("/outside"));
    ASSERT_TRUE(QFile::link(unit.root() + QStringLiteral("/outside"),
                            unit.root() + QStringLiteral("/root/data/J/escape")));
    // Some folders only resemble permitted ones: /mmcdata and /root/datafile share a prefix
    // without a separator after it. /root/data/./J stays inside the tree and is refused all the
    // same. The last four rows pair a good folder with job names that are empty, step upwards or
    // contain a slash or backslash.
    struct Case {
        const char *job;
        const char *folder;
    } cases[] = {
        {"J", "/etc"},
        {"J", "/root/data/../../etc"},
        {"J", "/root/data/./J"},
        {"J", "/mmcdata"},
        {"J", "/root/datafile"},
        {"J", "mmc/J"},
        {"J", ""},
        {"J", "/root"},
        {"J", "/root/data/J/escape"},
        {"..", "/mmc/J"},
        {"", "/mmc/J"},
        {"a/b", "/mmc/J"},
        {"a\\b", "/mmc/J"},
    };
    for (const Case &c : cases) {
        const pid_t child = FileListingWorker::forkGenerateFileListing(9, QLatin1String(c.job),
                                                                       QLatin1String(c.folder), context());
        // Zero means that no child was forked, so there is nothing to reap, yet the requester
        // still gets its folder back with an empty listing.
        EXPECT_EQ(child, 0) << c.job << " " << c.folder;
        QString folder, listing;
        ASSERT_TRUE(waitForAnswer(9, &folder, &listing)) << c.folder;
        EXPECT_EQ(folder, QLatin1String(c.folder));
        EXPECT_TRUE(listing.isEmpty());
    }
    EXPECT_FALSE(received("Notification.add"));
    EXPECT_TRUE(QDir(unit.root() + QStringLiteral("/outside")).isEmpty());
    // Job a/b would have put its listing below /root/data/a, so that folder must not have
    // appeared.
    EXPECT_FALSE(QDir(unit.root() + QStringLiteral("/root/data/a")).exists());
}

} // namespace
