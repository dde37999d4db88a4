// The file and folder commands against a recording bus and a ManualClock.
#include "Filesystem.h"
#include "FakeStorageBus.h"
#include "RemoteJob.h"

#include <QCryptographicHash>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace
{

// Sends requests straight into Filesystem::handleMessage and checks both the recorded reply and
// the files left on disk. Each test gets a fresh fixture, with its own temporary root, clock and
// handle numbering. The bus is declared first because the job manager and the filesystem are built
// on references to it. A refusal can show up as a reply with no parameters, as a -1 or 0 in a
// normal reply, or as empty listing text, and the tests keep these apart from no reply at all.
class FilesystemCommands : public ::testing::Test
{
protected:
    FakeStorageBus bus;
    RemoteJobManager jobs{bus};
    Filesystem fs{bus, jobs};

    // Clears the earlier replies, so what is returned belongs to this request. No reply gives a
    // default Message, which the tests recognise as not valid. More than one reply, or one to
    // another connection, fails the test.
    template <typename... Args> Message send(int connection, int command, const char *format, Args... values)
    {
        Message request;
        EXPECT_TRUE(request.construct(command, format, values...));
        bus.replies.clear();
        fs.handleMessage(connection, request);
        if (bus.replies.empty())
            return Message();
        EXPECT_EQ(bus.replies.size(), 1u);
        EXPECT_EQ(bus.replies.front().first, connection);
        return bus.replies.front().second;
    }
    // Returns the handle from the second reply parameter, or -1 for a refused or failed open.
    int open(int connection, const char *path, int mode)
    {
        const Message reply = send(connection, MESSAGE_FILE_OPEN, "Si", path, mode);
        return reply.parameterAsInt32(1);
    }
    // Validity is tested too, so that a missing reply does not pass for an empty one.
    static bool isEmptyReply(const Message &reply, int command)
    {
        return reply.isValid() && reply.command() == command && reply.parameterCount() == 0;
    }
};

TEST_F(FilesystemCommands, OpenReadHashAndCloseAFile)
{
    QByteArray content;
    // The cast keeps the low eight bits, so the bytes run 0, 7, 14 up to 252 and go on with 3 (37
    // * 7 = 259).
    for (int i = 0; i < 10000; ++i)
        content.append(char(i * 7));
    ASSERT_TRUE(bus.write("/root/data/job/a.gdf", content));
    const Message opened = send(1, MESSAGE_FILE_OPEN, "Si", "/root/data/job/a.gdf", 1);
    EXPECT_STREQ(opened.formatString(), "Sii");
    EXPECT_STREQ(opened.parameterAsString(0), "/root/data/job/a.gdf");
    EXPECT_EQ(opened.parameterAsInt32(1), 0); // the first handle of a run
    EXPECT_EQ(opened.parameterAsInt32(2), 10000);

    // The parameters are handle, offset and length, and the block comes back as the third reply
    // parameter.
    const Message read = send(1, MESSAGE_FILE_READ, "iii", 0, 4096, 4096);
    int length = 0;
    const char *bytes = read.parameterAsBLOB(2, &length);
    ASSERT_EQ(length, 4096);
    EXPECT_EQ(QByteArray(bytes, length), content.mid(4096, 4096));
    // Past the end: the empty reply; the exact rest succeeds; length 0 is an empty block.
    EXPECT_TRUE(isEmptyReply(send(1, MESSAGE_FILE_READ, "iii", 0, 8192, 4096), MESSAGE_FILE_READ));
    // 10000 - 8192 = 1808 bytes are left, so the 4096 asked for above would have run to 12288.
    // Such a read is refused as a whole, not shortened.
    EXPECT_EQ(send(1, MESSAGE_FILE_READ, "iii", 0, 8192, 1808).parameterSize(2), 1808);
    EXPECT_EQ(send(1, MESSAGE_FILE_READ, "iii", 0, 0, 0).parameterSize(2), 0);

    // Hashes bytes 100 to 5099, which must match an MD5 worked out here from the same slice.
    const Message hash = send(1, MESSAGE_FILE_GENERATE_HASH, "iii", 0, 100, 5000);
    bytes = hash.parameterAsBLOB(2, &length);
    EXPECT_EQ(QByteArray(bytes, length),
              QCryptographicHash::hash(content.mid(100, 5000), QCryptographicHash::Md5));
    // A zero length is a valid request and gives the MD5 of no data.
    const Message none = send(1, MESSAGE_FILE_GENERATE_HASH, "iii", 0, 0, 0);
    bytes = none.parameterAsBLOB(2, &length);
    EXPECT_EQ(QByteArray(bytes, length), QCryptographicHash::hash(QByteArray(), QCryptographicHash::Md5));
    // 9000 + 1001 = 10001, one byte past the end.
    EXPECT_TRUE(
        isEmptyReply(send(1, MESSAGE_FILE_GENERATE_HASH, "iii", 0, 9000, 1001), MESSAGE_FILE_GENERATE_HASH));

    // Closing answers with the handle number. After that the handle is unknown, and even a
    // one-byte read gets the empty reply.
    EXPECT_EQ(send(1, MESSAGE_FILE_CLOSE, "i", 0).parameterAsInt32(0), 0);
    EXPECT_TRUE(isEmptyReply(send(1, MESSAGE_FILE_READ, "iii", 0, 0, 1), MESSAGE_FILE_READ));
}

TEST_F(FilesystemCommands, RefusalsAndBadRequests)
{
    // The file is longer than the 60000-byte read limit, so the 60001 case below is refused for
    // its length and not for reaching the end of the file.
    ASSERT_TRUE(bus.write("/root/data/a", QByteArray(70000, 'a')));
    // Refused by the path rule: "Sii" with -1, and no handle number used.
    const Message refused = send(1, MESSAGE_FILE_OPEN, "Si", "/mmc2/x", 1);
    EXPECT_STREQ(refused.parameterAsString(0), "/mmc2/x");
    EXPECT_EQ(refused.parameterAsInt32(1), -1);
    EXPECT_EQ(refused.parameterAsInt32(2), -1);
    // Failing opens use up numbers.
    EXPECT_EQ(open(1, "/root/data/missing", 1), -1);
    // The missing file used up handle 0 and the refused path used none, so this open gets 1.
    EXPECT_EQ(open(1, "/root/data/a", 1), 1);
    // A read longer than one message carries, a wrong format, a foreign connection.
    EXPECT_TRUE(isEmptyReply(send(1, MESSAGE_FILE_READ, "iii", 1, 0, 60001), MESSAGE_FILE_READ));
    EXPECT_EQ(send(1, MESSAGE_FILE_READ, "iii", 1, 0, 60000).parameterSize(2), 60000);
    // The length parameter is missing; the format must match before the values are used.
    EXPECT_TRUE(isEmptyReply(send(1, MESSAGE_FILE_READ, "ii", 1, 0), MESSAGE_FILE_READ));
    // Handle 1 belongs to connection 1. Connection 2 can neither read nor close it.
    EXPECT_TRUE(isEmptyReply(send(2, MESSAGE_FILE_READ, "iii", 1, 0, 1), MESSAGE_FILE_READ));
    EXPECT_TRUE(isEmptyReply(send(2, MESSAGE_FILE_CLOSE, "i", 1), MESSAGE_FILE_CLOSE));
    // A read-only handle cannot write; the folder command refuses a file handle.
    EXPECT_TRUE(isEmptyReply(send(1, MESSAGE_FILE_WRITE, "iiB", 1, 0, QByteArray("x")), MESSAGE_FILE_WRITE));
    EXPECT_TRUE(isEmptyReply(send(1, MESSAGE_GET_FILE_IN_DIR, "ii", 1, 0), MESSAGE_GET_FILE_IN_DIR));
    // Unknown commands and the write-count answer get no reply.
    EXPECT_FALSE(send(1, 0x1406, "i", 1).isValid());
    // An invalid Message is what send returns when the bus recorded nothing.
    EXPECT_FALSE(send(1, LinkConstants::LinkWriteCount, "ii", 1, 0).isValid());
}

TEST_F(FilesystemCommands, UploadWritesTruncatesAndHandlesExpire)
{
    // The file does not exist yet; this open creates it.
    const int handle = open(3, "/root/config/upload.xml", 11);
    ASSERT_GE(handle, 0);
    // Writing at offset 10 of an empty file leaves a gap that reads as ten zero bytes, so the file
    // ends up 15 bytes long. The reply gives the 5 bytes written, not the new size.
    const Message written = send(3, MESSAGE_FILE_WRITE, "iiB", handle, 10, QByteArray("hello"));
    EXPECT_EQ(written.parameterAsInt32(1), 5);
    QFile file(bus.path("/root/config/upload.xml"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray(10, 0) + "hello");
    // Cuts the 15 bytes to 3. A negative size is refused and the handle stays usable.
    EXPECT_EQ(send(3, MESSAGE_FILE_TRUNCATE, "ii", handle, 3).parameterAsInt32(0), handle);
    EXPECT_EQ(QFileInfo(bus.path("/root/config/upload.xml")).size(), 3);
    EXPECT_TRUE(isEmptyReply(send(3, MESSAGE_FILE_TRUNCATE, "ii", handle, -1), MESSAGE_FILE_TRUNCATE));

    // Handles expire by time since last use. At 29 s the handle is still there, and the read below
    // starts its time again. Another 29 s, 58 s after the open, must leave it alone, and the last
    // second brings the unused time to exactly 30 s, which ends it.
    bus.clock().advance(29000);
    fs.expireHandles();
    EXPECT_EQ(fs.handleCount(), 1);
    EXPECT_EQ(send(3, MESSAGE_FILE_READ, "iii", handle, 0, 3).parameterSize(2), 3); // renews
    bus.clock().advance(29000);
    fs.expireHandles();
    EXPECT_EQ(fs.handleCount(), 1);
    bus.clock().advance(1000);
    fs.expireHandles();
    EXPECT_EQ(fs.handleCount(), 0);
    EXPECT_TRUE(isEmptyReply(send(3, MESSAGE_FILE_READ, "iii", handle, 0, 3), MESSAGE_FILE_READ));
}

TEST_F(FilesystemCommands, FolderEntriesAreFilteredSortedAndTimed)
{
    // Of the five entries created here, three must be listed: the pattern matches A.GDF in spite
    // of its case, the hidden file and notes.txt drop out, and the folder sub.gdf counts as an
    // entry.
    ASSERT_TRUE(bus.write("/mmc/job/b.gdf", "bb"));
    ASSERT_TRUE(bus.write("/mmc/job/A.GDF", "a"));
    ASSERT_TRUE(bus.write("/mmc/job/.hidden.gdf", "h"));
    ASSERT_TRUE(bus.write("/mmc/job/notes.txt", "n"));
    ASSERT_TRUE(QDir().mkpath(bus.path("/mmc/job/sub.gdf")));
    const Message opened = send(1, MESSAGE_OPEN_DIRECTORY, "SS", "/mmc/job", "*.gdf");
    ASSERT_STREQ(opened.formatString(), "Sii");
    const int handle = opened.parameterAsInt32(1);
    ASSERT_EQ(opened.parameterAsInt32(2), 3);
    const char *expected[] = {"A.GDF", "b.gdf", "sub.gdf"};
    // File sizes in bytes, in the order of the names above; -1 marks the folder.
    const int lengths[] = {1, 2, -1};
    for (int i = 0; i < 3; ++i) {
        const Message entry = send(1, MESSAGE_GET_FILE_IN_DIR, "ii", handle, i);
        EXPECT_STREQ(entry.formatString(), "iiSiii");
        EXPECT_STREQ(entry.parameterAsString(2), expected[i]);
        EXPECT_EQ(entry.parameterAsInt32(3), lengths[i]);
        // The time is the modification time in whole seconds since the epoch, compared with what
        // the disk reports.
        EXPECT_EQ(entry.parameterAsInt32(5),
                  QFileInfo(bus.path("/mmc/job/") + expected[i]).lastModified().toSecsSinceEpoch());
    }
    // Indexes start at 0, so 3 is one past the last entry.
    EXPECT_TRUE(isEmptyReply(send(1, MESSAGE_GET_FILE_IN_DIR, "ii", handle, 3), MESSAGE_GET_FILE_IN_DIR));
    // A root is a folder; a missing folder is an empty one.
    EXPECT_EQ(send(1, MESSAGE_OPEN_DIRECTORY, "SS", "/root/data", "*").parameterAsInt32(2), 0);
    EXPECT_EQ(send(1, MESSAGE_OPEN_DIRECTORY, "SS", "/mmc/none", "*").parameterAsInt32(2), 0);
    // A folder outside the roots gets the empty reply, unlike the missing folder above, which
    // opens with a count of 0.
    EXPECT_TRUE(isEmptyReply(send(1, MESSAGE_OPEN_DIRECTORY, "SS", "/tmp", "*"), MESSAGE_OPEN_DIRECTORY));
    EXPECT_EQ(send(1, MESSAGE_CLOSE_DIRECTORY, "i", handle).parameterAsInt32(0), handle);
}

// Opens and listings are judged on the file opened: a link in the last segment or among the
// folders is refused, even to a file inside the roots; a root that is itself a link is fine.
TEST_F(FilesystemCommands, PathsThatResolveElsewhereAreRefusedWhereTheyAreOpened)
{
    ASSERT_TRUE(bus.write("/root/config/system.xml", "keys"));
    ASSERT_TRUE(bus.write("/root/data/job/a.gdf", "data"));
    // The three links cover different cases: a file in another root, a whole folder, and a file in
    // the same folder.
    ASSERT_TRUE(QFile::link(bus.path("/root/config/system.xml"), bus.path("/root/data/job/keys.gdf")));
    ASSERT_TRUE(QFile::link(bus.path("/root/config"), bus.path("/root/data/job/config")));
    ASSERT_TRUE(QFile::link(bus.path("/root/data/job/a.gdf"), bus.path("/root/data/job/alias.gdf")));
    // Pairs of path and open mode. The list includes a name that does not exist yet behind the
    // linked folder, so creating through a link is covered as well as opening.
    const struct {
        const char *path;
        int mode;
    } refused[] = {
        {"/root/data/job/keys.gdf", 1},          {"/root/data/job/keys.gdf", 11},
        {"/root/data/job/config/system.xml", 1}, {"/root/data/job/config/system.xml", 3},
        {"/root/data/job/config/new.xml", 11},   {"/root/data/job/alias.gdf", 1},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.path);
        const Message reply = send(1, MESSAGE_FILE_OPEN, "Si", c.path, c.mode);
        EXPECT_EQ(reply.parameterAsInt32(1), -1);
    }
    // An open that is refused must not have created the file first.
    EXPECT_FALSE(QFileInfo::exists(bus.path("/root/config/new.xml")));
    QFile keys(bus.path("/root/config/system.xml"));
    ASSERT_TRUE(keys.open(QIODevice::ReadOnly));
    // The opens through the links must not have emptied or changed the file they point to.
    EXPECT_EQ(keys.readAll(), QByteArray("keys"));
    EXPECT_TRUE(isEmptyReply(send(1, MESSAGE_OPEN_DIRECTORY, "SS", "/root/data/job/config", "*"),
                             MESSAGE_OPEN_DIRECTORY));
    // Here the link is in the middle of the path and the last segment is a real folder, so
    // checking the last segment alone would let it through.
    ASSERT_TRUE(QDir().mkpath(bus.path("/root/config/x")));
    EXPECT_TRUE(isEmptyReply(send(1, MESSAGE_OPEN_DIRECTORY, "SS", "/root/data/job/config/x", "*"),
                             MESSAGE_OPEN_DIRECTORY));
    // A file listing of a linked folder is answered at once with no listing.
    bool listingStarted = false;
    // Replaces the real starter, so no process is forked. The assignment also yields true, which
    // reports a successful start. The lambda refers to a local variable, so it must not be called
    // after this test ends.
    fs.setListingStarter([&](int, const QString &, const QString &) { return listingStarted = true; });
    const Message listing = send(1, MESSAGE_FILE_LISTING_GENERATE, "SS", "job", "/root/data/job/config");
    EXPECT_FALSE(listingStarted);
    EXPECT_STREQ(listing.parameterAsString(1), "");
    // The same request on the real folder must reach the starter; otherwise the check above would
    // pass even if listings never started.
    send(1, MESSAGE_FILE_LISTING_GENERATE, "SS", "job", "/root/data/job");
    EXPECT_TRUE(listingStarted);
    // Deletes and moves are done in the folder the path names: none through the linked folder.
    EXPECT_TRUE(isEmptyReply(send(1, MESSAGE_FILE_DELETE, "S", "/root/data/job/config/system.xml"),
                             MESSAGE_FILE_DELETE));
    // The link is in the source path here and in the target path in the next request. Both ends of
    // a move have to be checked.
    EXPECT_TRUE(
        isEmptyReply(send(1, MESSAGE_FILE_MOVE, "SS", "/root/data/job/config/system.xml", "/root/data/keys"),
                     MESSAGE_FILE_MOVE));
    EXPECT_TRUE(isEmptyReply(
        send(1, MESSAGE_FILE_MOVE, "SS", "/root/data/job/a.gdf", "/root/data/job/config/system.xml"),
        MESSAGE_FILE_MOVE));
    EXPECT_TRUE(QFileInfo::exists(bus.path("/root/config/system.xml")));
    // The refused move must leave its source in place.
    EXPECT_TRUE(QFileInfo::exists(bus.path("/root/data/job/a.gdf")));
    EXPECT_FALSE(QFileInfo::exists(bus.path("/root/data/keys")));
    // The listing of the folder names the links but opens none of them.
    const Message listed = send(1, MESSAGE_OPEN_DIRECTORY, "SS", "/root/data/job", "*");
    // The four entries are a.gdf, keys.gdf, config and alias.gdf.
    EXPECT_EQ(listed.parameterAsInt32(2), 4);

    // A storage root that is a link to another disk is the root.
    QTemporaryDir disk;
    ASSERT_TRUE(QDir().mkpath(disk.path() + QStringLiteral("/job")));
    // The folder made by the fixture has to go before a link can take its name.
    ASSERT_TRUE(QDir(bus.path("/mmc")).removeRecursively());
    ASSERT_TRUE(QFile::link(disk.path(), bus.path("/mmc")));
    const int handle = open(1, "/mmc/job/new.gdf", 11);
    EXPECT_GE(handle, 0);
    // The new file must land on the other disk, which shows that the root link was followed.
    EXPECT_TRUE(QFileInfo::exists(disk.path() + QStringLiteral("/job/new.gdf")));
    const Message folder = send(1, MESSAGE_OPEN_DIRECTORY, "SS", "/mmc/job", "*");
    EXPECT_EQ(folder.parameterAsInt32(2), 1);
    // A link itself may be deleted; what it names stays.
    EXPECT_EQ(send(1, MESSAGE_FILE_DELETE, "S", "/root/data/job/keys.gdf").parameterCount(), 1);
    // isSymLink looks at the link itself. An existence check would follow the link and could not
    // tell a deleted link from a dangling one.
    EXPECT_FALSE(QFileInfo(bus.path("/root/data/job/keys.gdf")).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(bus.path("/root/config/system.xml")));
}

TEST_F(FilesystemCommands, DeleteAndMove)
{
    ASSERT_TRUE(bus.write("/root/data/a", "A"));
    ASSERT_TRUE(bus.write("/root/data/b", "B"));
    // A move over an existing file replaces it.
    const Message moved = send(1, MESSAGE_FILE_MOVE, "SS", "/root/data/a", "/root/data/./b");
    // The reply repeats the path as it was sent, with the "./" still in it.
    EXPECT_STREQ(moved.parameterAsString(1), "/root/data/./b");
    QFile b(bus.path("/root/data/b"));
    ASSERT_TRUE(b.open(QIODevice::ReadOnly));
    // b now holds the content of a, and a is gone: the move replaced the target and left no copy
    // behind.
    EXPECT_EQ(b.readAll(), "A");
    EXPECT_FALSE(QFile::exists(bus.path("/root/data/a")));
    // A refused target leaves both files untouched.
    ASSERT_TRUE(bus.write("/root/data/c", "C"));
    // The target is outside the roots, so the move is refused before the source is touched.
    EXPECT_TRUE(isEmptyReply(send(1, MESSAGE_FILE_MOVE, "SS", "/root/data/c", "/tmp/c"), MESSAGE_FILE_MOVE));
    EXPECT_TRUE(QFile::exists(bus.path("/root/data/c")));
    // Delete: files only, under the rule.
    EXPECT_TRUE(isEmptyReply(send(1, MESSAGE_FILE_DELETE, "S", "/root/data"), MESSAGE_FILE_DELETE));
    ASSERT_TRUE(QDir().mkpath(bus.path("/root/data/folder")));
    EXPECT_TRUE(isEmptyReply(send(1, MESSAGE_FILE_DELETE, "S", "/root/data/folder"), MESSAGE_FILE_DELETE));
    // A successful delete answers with the path, where the refused ones above had no parameters.
    EXPECT_STREQ(send(1, MESSAGE_FILE_DELETE, "S", "/root/data/c").parameterAsString(0), "/root/data/c");
    EXPECT_FALSE(QFile::exists(bus.path("/root/data/c")));
}

TEST_F(FilesystemCommands, ListingRequestsThatFailTheChecksAnswerAtOnce)
{
    // None of these is a single plain folder name: one is empty, one is the parent folder and one
    // contains a separator.
    for (const char *job : {"", "..", "a/b"}) {
        const Message reply = send(1, MESSAGE_FILE_LISTING_GENERATE, "SS", job, "/root/data/x");
        // The failure comes as the ready message, with the folder and an empty listing text, so a
        // client waiting for a listing gets its answer.
        EXPECT_EQ(reply.command(), MESSAGE_FILE_LISTING_READY);
        EXPECT_STREQ(reply.parameterAsString(0), "/root/data/x");
        EXPECT_STREQ(reply.parameterAsString(1), "");
    }
    // The job name is fine here; the folder outside the roots is what fails.
    const Message outside = send(1, MESSAGE_FILE_LISTING_GENERATE, "SS", "job", "/etc");
    EXPECT_STREQ(outside.parameterAsString(1), "");
}

TEST_F(FilesystemCommands, BackupNamesAreChecked)
{
    // The names fail in different ways: text after the suffix, a space, a semicolon and a path
    // separator. A first parameter of 0 reports the failure.
    for (const char *archive :
         {"a.configBackup.x", "a b.configBackup", "a;b.configBackup", "a/b.configBackup"})
        EXPECT_EQ(send(1, MESSAGE_CONFIG_BACKUP_CREATE, "SS", "job", archive).parameterAsInt8(0), 0)
            << archive;
    // The archive name is valid here, so the job name alone causes the refusal.
    for (const char *job : {"", ".", ".."})
        EXPECT_EQ(send(1, MESSAGE_CONFIG_BACKUP_CREATE, "SS", job, "a.configBackup").parameterAsInt8(0), 0)
            << job;
    // The checks come before any work on disk: refused requests must not even create the backup
    // folder.
    EXPECT_FALSE(QFileInfo::exists(bus.path("/root/config/configBackup")));
    // Both names are acceptable, but there is no such archive to restore.
    EXPECT_EQ(send(1, MESSAGE_CONFIG_BACKUP_RESTORE, "SS", "job", "none.configBackup").parameterAsInt8(0), 0);
    EXPECT_TRUE(bus.rawRecords.empty());
}

// Each connection has its own bound of open handles and downloads: opens beyond it are
// refused with the failure replies, another connection's handles stay open and usable, and
// a handle closed or expired makes room again.
TEST_F(FilesystemCommands, EachConnectionHoldsABoundedNumberOfHandles)
{
    ASSERT_TRUE(bus.write("/root/data/a", QByteArray(100, 'a')));
    ASSERT_TRUE(bus.write("/root/data/up", QByteArray()));
    // With a bound of four, the four opens below fill connection 1, while connection 2 holds one
    // handle of its own.
    fs.setHandlesPerConnection(4);
    const int upload = open(2, "/root/data/up", 3);
    ASSERT_GE(upload, 0);
    QList<int> flood;
    for (int i = 0; i < 4; ++i)
        flood.append(open(1, "/root/data/a", 1));
    // None of the four may fail: the bound itself is still allowed.
    EXPECT_FALSE(flood.contains(-1));
    // Repeated refusals must not add up to anything: the handle count below is still 5, four for
    // connection 1 and one for connection 2.
    for (int i = 0; i < 300; ++i) {
        const Message refused = send(1, MESSAGE_FILE_OPEN, "Si", "/root/data/a", 1);
        ASSERT_STREQ(refused.formatString(), "Sii");
        ASSERT_EQ(refused.parameterAsInt32(1), -1);
    }
    // Folders and downloads count against the same bound as files, so a connection that is full of
    // file handles gets neither.
    EXPECT_TRUE(
        isEmptyReply(send(1, MESSAGE_OPEN_DIRECTORY, "SS", "/root/data", "*"), MESSAGE_OPEN_DIRECTORY));
    EXPECT_TRUE(isEmptyReply(send(1, MESSAGE_LZF_DOWNLOAD, "iS", 1, "/root/data/a"), MESSAGE_LZF_DOWNLOAD));
    EXPECT_EQ(fs.handleCount(), 5);

    // The other connection's upload goes on, and it opens more of its own.
    EXPECT_EQ(send(2, MESSAGE_FILE_WRITE, "iiB", upload, 0, QByteArray("whole")).parameterAsInt32(1), 5);
    EXPECT_GE(open(2, "/root/data/a", 1), 0);
    QFile written(bus.path(QStringLiteral("/root/data/up")));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), QByteArray("whole"));

    // Closing one makes room for one; expiry frees the rest.
    EXPECT_EQ(send(1, MESSAGE_FILE_CLOSE, "i", flood.first()).parameterAsInt32(0), flood.first());
    // Three handles were left after the close, so this open is the fourth and the next one is
    // refused.
    EXPECT_GE(open(1, "/root/data/a", 1), 0);
    EXPECT_EQ(open(1, "/root/data/a", 1), -1);
    bus.clock().advance(Filesystem::HandleLifetimeSeconds * 1000);
    // expireHandles is not called after the clock moves, so the open itself has to discount the
    // expired handles.
    EXPECT_GE(open(1, "/root/data/a", 1), 0);
}

} // namespace
