// The checked atomic writer: replacement, permissions, cancelling, and a real full disk.
#include "StagedFile.h"
#include "TmpfsMount.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace
{

// The permission bits of the file itself, without those Qt adds for the current user.
constexpr int OwnerGroupOther = 0xf0ff;

// The marker text keeps a file that cannot be opened apart from an empty one, which some tests
// expect as a valid result.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return file.readAll();
}

// Writes in place without StagedFile, so a test's starting state does not depend on the class it
// checks.
bool putFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Every entry of a folder, hidden ones included.
QStringList entries(const QString &folder)
{
    // Sorting by name lets callers compare the result with a literal list, so a leftover temporary
    // shows up as an extra entry.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// Repeats the letters a to w. The period of 23 does not divide the 1000-byte chunks used below
// (1000 % 23 is 11, so the second chunk starts with 'l'), and a lost or swapped chunk therefore
// changes the contents.
QByteArray pattern(qint64 size)
{
    QByteArray bytes(int(size), '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char('a' + i % 23);
    return bytes;
}

// Gives each test its own folder, removed with the fixture, so listings of the whole folder show
// only what that test made.
class StagedFileInFolder : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    QString path(const QString &name) const { return dir.path() + QLatin1Char('/') + name; }
};

TEST_F(StagedFileInFolder, ReplacesAnExistingFileAndLeavesNothingElse)
{
    ASSERT_TRUE(putFile(path(QStringLiteral("gauge.xml")), "old"));
    StagedFile file(path(QStringLiteral("gauge.xml")));
    ASSERT_TRUE(file.open());
    EXPECT_TRUE(file.write(QByteArray("new ")));
    // The length is that of the seven letters; the literal's closing zero byte must not reach the
    // file.
    EXPECT_TRUE(file.write("content", 7));
    EXPECT_EQ(readFile(path(QStringLiteral("gauge.xml"))), QByteArray("old")); // not before the commit
    ASSERT_TRUE(file.commit()) << file.errorString().toStdString();
    EXPECT_EQ(readFile(path(QStringLiteral("gauge.xml"))), QByteArray("new content"));
    EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("gauge.xml")});
    EXPECT_TRUE(file.errorString().isEmpty());
}

// A file of secrets replaced while hard links reach it: every other name then reads nothing
// of the old contents, and the notice says so; a plain file keeps its links' contents, and a
// secret file without a link gives no notice.
TEST_F(StagedFileInFolder, ASecretFileReplacedLeavesNothingBehindItsLinks)
{
    const struct {
        const char *name;
        bool secret;
        int links;
    } cases[] = {
        {"secret, one link", true, 1},
        {"secret, two links", true, 2},
        {"secret, no link", true, 0},
        {"plain, one link", false, 1},
    };
    // One folder serves all cases, so each one has to remove its target and links before the next
    // begins.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString target = path(QStringLiteral("keys.xml"));
        ASSERT_TRUE(putFile(target, "old keys"));
        QStringList links;
        for (int i = 0; i < c.links; ++i) {
            links << path(QStringLiteral("link%1").arg(i));
            // A hard link names the same file as the target, not its path. The rename gives the
            // target's name a new file, and the links go on reaching the old one.
            ASSERT_EQ(
                ::link(QFile::encodeName(target).constData(), QFile::encodeName(links.last()).constData()),
                0);
        }
        StagedFile file(target);
        if (c.secret)
            file.setEmptiesReplacedCopy();
        ASSERT_TRUE(file.open());
        ASSERT_TRUE(file.write(QByteArray("new keys")));
        ASSERT_TRUE(file.commit()) << file.errorString().toStdString();
        EXPECT_EQ(readFile(target), QByteArray("new keys"));
        for (const QString &link : links)
            EXPECT_EQ(readFile(link), c.secret ? QByteArray() : QByteArray("old keys"));
        // The notice is expected only when a secret file had another name. The 8 bytes are the
        // length of "old keys".
        EXPECT_EQ(file.replacedCopyNotice().contains(QStringLiteral("its old 8 bytes were emptied")),
                  c.secret && c.links > 0)
            << file.replacedCopyNotice().toStdString();
        for (const QString &link : links)
            QFile::remove(link);
        QFile::remove(target);
    }
}

TEST_F(StagedFileInFolder, WriteAllCreatesAFileAndAnEmptyOne)
{
    EXPECT_TRUE(StagedFile::writeAll(path(QStringLiteral("a.txt")), "bytes"));
    EXPECT_EQ(readFile(path(QStringLiteral("a.txt"))), QByteArray("bytes"));
    // Empty contents are a valid replacement: the five bytes from before must go, and the call
    // must still report success.
    EXPECT_TRUE(StagedFile::writeAll(path(QStringLiteral("a.txt")), QByteArray()));
    EXPECT_EQ(readFile(path(QStringLiteral("a.txt"))), QByteArray());
}

TEST_F(StagedFileInFolder, CancelledOrAbandonedFilesLeaveTheTargetAlone)
{
    ASSERT_TRUE(putFile(path(QStringLiteral("t")), "old"));
    {
        StagedFile file(path(QStringLiteral("t")));
        ASSERT_TRUE(file.open());
        ASSERT_TRUE(file.write(QByteArray("half")));
        file.cancel();
        // A commit after a cancel has to fail, or the caller would take the dropped bytes as
        // saved.
        EXPECT_FALSE(file.commit());
    }
    {
        // Goes out of scope with neither commit nor cancel, so the destructor alone must remove
        // the temporary.
        StagedFile abandoned(path(QStringLiteral("t")));
        ASSERT_TRUE(abandoned.open());
        ASSERT_TRUE(abandoned.write(QByteArray("half")));
    }
    EXPECT_EQ(readFile(path(QStringLiteral("t"))), QByteArray("old"));
    EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("t")});
}

// A writer killed after its temporary is complete leaves the old file whole; the next writer of
// the same file removes the leftover but never a live writer's temporary.
TEST_F(StagedFileInFolder, AKilledWriterLeavesTheOldFileAndTheNextRemovesItsTemporary)
{
    const QString target = path(QStringLiteral("system.xml"));
    ASSERT_TRUE(putFile(target, "old"));
    // The writer runs in a child process so that it can die in mid-commit. The hook is set only in
    // the child's copy of the program and does not affect the parent's later writes.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // _exit runs no destructors, so neither the temporary nor the fixture's folder is cleaned
        // up by the child. Status 9 proves the hook was reached; a write that returned would end
        // in status 0.
        StagedFile::setCommitHook([](const QString &) { ::_exit(9); });
        StagedFile::writeAll(target, "new");
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 9) << "the write did not reach its rename";
    EXPECT_EQ(readFile(target), QByteArray("old"));
    ASSERT_EQ(StagedFile::temporariesOf(target).size(), 1);

    StagedFile live(target);
    // Opening for the same target is what clears the dead writer's leftover. One file is removed
    // and one created, so the count below is still 1.
    ASSERT_TRUE(live.open());
    ASSERT_TRUE(live.write(QByteArray("newer")));
    EXPECT_EQ(StagedFile::temporariesOf(target).size(), 1) << "the leftover is gone, the live one stays";
    ASSERT_TRUE(StagedFile::writeAll(path(QStringLiteral("other.xml")), "x")); // another target's writer
    // This writer starts and commits while the live one is still open. The live one commits
    // afterwards, so its "newer" replaces "newest": the last rename decides, not the last open.
    ASSERT_TRUE(StagedFile::writeAll(target, "newest"));
    ASSERT_TRUE(live.commit()) << live.errorString().toStdString(); // not removed by the writer above
    EXPECT_EQ(readFile(target), QByteArray("newer"));
    EXPECT_TRUE(StagedFile::temporariesOf(target).isEmpty());
    EXPECT_EQ(entries(dir.path()), QStringList({QStringLiteral("other.xml"), QStringLiteral("system.xml")}));
}

TEST_F(StagedFileInFolder, KeepsTheTargetsPermissionsOrTakesTheGivenOnes)
{
    const QFileDevice::Permissions ownerAndGroupRead =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup;
    ASSERT_TRUE(putFile(path(QStringLiteral("kept")), "old"));
    ASSERT_TRUE(QFile::setPermissions(path(QStringLiteral("kept")), ownerAndGroupRead));
    ASSERT_TRUE(StagedFile::writeAll(path(QStringLiteral("kept")), "new"));
    // The mask drops the bits Qt reports for the current user, which depend on who runs the test.
    // What is compared here is mode 0640, and 0600 for the secret file below.
    EXPECT_EQ(QFile::permissions(path(QStringLiteral("kept"))) & OwnerGroupOther,
              ownerAndGroupRead & OwnerGroupOther);

    StagedFile secret(path(QStringLiteral("secret")));
    secret.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    ASSERT_TRUE(secret.open() && secret.write(QByteArray("key")) && secret.commit());
    EXPECT_EQ(QFile::permissions(path(QStringLiteral("secret"))) & OwnerGroupOther,
              (QFileDevice::ReadOwner | QFileDevice::WriteOwner) & OwnerGroupOther);
}

// A rename over the link's own path would turn the link into a plain file and leave the real one
// old. Both checks are needed to show that the link was followed.
TEST_F(StagedFileInFolder, WritesThroughASymbolicLink)
{
    ASSERT_TRUE(putFile(path(QStringLiteral("real")), "old"));
    ASSERT_TRUE(QFile::link(path(QStringLiteral("real")), path(QStringLiteral("link"))));
    ASSERT_TRUE(StagedFile::writeAll(path(QStringLiteral("link")), "new"));
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("link"))).isSymLink());
    EXPECT_EQ(readFile(path(QStringLiteral("real"))), QByteArray("new"));
}

TEST_F(StagedFileInFolder, ReportsWhatCannotBeWritten)
{
    QString error;
    // The parent folder does not exist, so no temporary can be made beside the target; the message
    // must still name the path.
    EXPECT_FALSE(StagedFile::writeAll(path(QStringLiteral("missing/t")), "x", &error));
    EXPECT_TRUE(error.contains(QStringLiteral("missing/t"))) << error.toStdString();
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("folder"))));
    // A folder cannot be replaced by a file, and the failed attempt must leave it in place.
    EXPECT_FALSE(StagedFile::writeAll(path(QStringLiteral("folder")), "x", &error));
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("folder"))).isDir());

    // Without open() there is no temporary: both calls must fail and must not create the target.
    StagedFile unopened(path(QStringLiteral("t")));
    EXPECT_FALSE(unopened.write(QByteArray("x")));
    EXPECT_FALSE(unopened.commit());
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("t"))));
}

// How a writer fills a nearly full disk: one write, or many small ones as a stream does.
struct FullDiskCase {
    // Becomes part of the test's name, so it may hold only letters and digits.
    const char *name;
    qint64 freeBytes; // room left on the 64 KiB file system before the write
    qint64 size;      // bytes written
    qint64 chunk;     // size of each write
    bool fits;
};

class StagedFileOnAFullDisk : public ::testing::TestWithParam<FullDiskCase>
{
protected:
    void SetUp() override
    {
        // Skipping in SetUp also skips the test body, so machines that refuse the mount report a
        // skip, not a failure.
        if (!disk.mount(64 * 1024))
            GTEST_SKIP() << disk.reason().toStdString();
    }
    TmpfsMount disk;
};

TEST_P(StagedFileOnAFullDisk, FailsWithoutTouchingTheTargetOrSucceedsWhole)
{
    const FullDiskCase &c = GetParam();
    const QString target = disk.path(QStringLiteral("/gauge.xml"));
    ASSERT_TRUE(putFile(target, "the old gauge"));
    // With 4 KiB pages the old target leaves 61440 bytes free. Asking for 4096 adds a filler of
    // 57344, while asking for 64 KiB adds none, as less than that is free already.
    ASSERT_TRUE(disk.fillLeaving(c.freeBytes));
    // Taken after the filler is made, so the same list is expected at the end whether the commit
    // succeeds or fails.
    const QStringList before = entries(disk.path());

    const QByteArray bytes = pattern(c.size);
    StagedFile file(target);
    ASSERT_TRUE(file.open());
    bool written = true;
    // Stops at the first refused write. The last piece may be shorter than a chunk, since mid()
    // clips at the end.
    for (qint64 at = 0; at < c.size && written; at += c.chunk)
        written = file.write(bytes.mid(int(at), int(c.chunk)));
    // Called even after a failed write, because commit() must then refuse as well. Only its result
    // is checked, as a full disk may show up in either call.
    const bool committed = file.commit();

    EXPECT_EQ(committed, c.fits) << file.errorString().toStdString();
    EXPECT_EQ(readFile(target), c.fits ? bytes : QByteArray("the old gauge"));
    EXPECT_EQ(entries(disk.path()), before);
    if (!c.fits) {
        EXPECT_TRUE(file.errorString().contains(QStringLiteral("No space left on device")))
            << file.errorString().toStdString();
    }
}

// The sizes are chosen against the free space: 200000 and 100000 bytes exceed the whole 65536, and
// 10000 exceeds the 4096 left. The 20000 that fit take five 4 KiB pages, with the old target still
// present beside them.
INSTANTIATE_TEST_SUITE_P(
    Cases, StagedFileOnAFullDisk,
    ::testing::Values(FullDiskCase{"OneWriteLargerThanTheDisk", 64 * 1024, 200000, 200000, false},
                      FullDiskCase{"OneSmallWriteTheDiskRefuses", 4096, 10000, 10000, false},
                      FullDiskCase{"ManySmallWritesAsAStream", 64 * 1024, 100000, 1000, false},
                      FullDiskCase{"AFileThatFits", 64 * 1024, 20000, 1000, true}),
    [](const ::testing::TestParamInfo<FullDiskCase> &info) { return std::string(info.param.name); });

} // namespace
