// Digests against md5sum and openssl, the 32-bit memory hash and the storage-area path rule.
#include "FileHashManager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

namespace
{

// Runs a pipeline of programs (no shell) and answers the last one's standard output.
QByteArray runPipeline(const QList<QStringList> &commands)
{
    // Stages are heap objects because a QProcess cannot be copied into a list. They must outlive
    // the whole run, since each earlier stage refers to its successor.
    QList<QProcess *> processes;
    for (int i = 0; i < commands.size(); ++i) {
        auto *p = new QProcess;
        // Qt applies this redirection when a process starts, so all links have to be in place
        // before the start loop below. The first program has no predecessor to link.
        if (i > 0)
            processes.last()->setStandardOutputProcess(p);
        processes.append(p);
    }
    // The first string is the program and the rest are its arguments, handed over as they are, so
    // a path with spaces needs no quoting.
    for (int i = 0; i < commands.size(); ++i)
        processes[i]->start(commands[i].first(), commands[i].mid(1));
    // EXPECT instead of ASSERT: ASSERT returns without a value, which does not compile in a
    // function that answers bytes, and after a timeout the processes still get deleted.
    for (QProcess *p : processes)
        EXPECT_TRUE(p->waitForFinished(60000));
    const QByteArray out = processes.last()->readAllStandardOutput();
    qDeleteAll(processes);
    return out;
}

// The range of the file as the peers see it: tail and head cut it, then the digest.
QList<QStringList> rangeCommands(const QString &path, int offset, int length)
{
    // tail counts bytes from one while offsets count from zero: offset 5000 becomes +5001, and
    // offset 0 becomes +1, which is the whole file.
    QList<QStringList> commands{
        {QStringLiteral("tail"), QStringLiteral("-c"), QStringLiteral("+%1").arg(offset + 1), path}};
    // A negative length means up to the end of the file, so head is left out. Zero still adds
    // "head -c 0", which passes nothing on.
    if (length >= 0)
        commands.append({QStringLiteral("head"), QStringLiteral("-c"), QString::number(length)});
    return commands;
}

// md5sum prints 32 hex digits followed by a file name column, so the rest of the line is cut off.
QString md5sumHex(const QString &path, int offset, int length)
{
    QList<QStringList> commands = rangeCommands(path, offset, length);
    commands.append({QStringLiteral("md5sum")});
    return QString::fromLatin1(runPipeline(commands).left(32));
}

// The 16 raw digest bytes become 24 Base64 characters and a line break, which trimmed() takes
// away.
QString opensslBase64(const QString &path, int offset, int length)
{
    QList<QStringList> commands = rangeCommands(path, offset, length);
    commands.append({QStringLiteral("openssl"), QStringLiteral("dgst"), QStringLiteral("-md5"),
                     QStringLiteral("-binary")});
    commands.append({QStringLiteral("base64")});
    return QString::fromLatin1(runPipeline(commands).trimmed());
}

// A length of -1 stands for everything from offset to the end. The name becomes part of the test
// name, so it has to be unique and made of letters and digits.
struct DigestCase {
    const char *name;
    int fileSize;
    int offset;
    int length;
};

// Shows the case by name in test output.
void PrintTo(const DigestCase &c, std::ostream *os)
{
    *os << c.name;
}

class FileHashDigest : public ::testing::TestWithParam<DigestCase>
{
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the digests are not
    // compared on a file that was not written.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("data.gdf"));
        QByteArray bytes(GetParam().fileSize, Qt::Uninitialized);
        // Seeding with the file size gives the same bytes on each run, so a failing case can be
        // repeated.
        QRandomGenerator random(GetParam().fileSize);
        for (char &c : bytes)
            c = char(random.bounded(256));
        // The file is local to SetUp: its destructor flushes and closes it before the test body
        // lets other programs read the path.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    QTemporaryDir dir;
    QString path;
};

// Covers both overloads: the one taking a path answers Base64 text, the one taking an open file
// answers raw digest bytes, compared here as hex.
TEST_P(FileHashDigest, MatchesMd5sumAndOpenssl)
{
    const DigestCase c = GetParam();
    const QString text = FileHashManager::calculateFileHash(path, c.offset, c.length);
    EXPECT_EQ(text, opensslBase64(path, c.offset, c.length));
    // Holds for EmptyFile too, because the MD5 of no bytes is still 16 bytes. An empty text is
    // therefore free to mean failure.
    EXPECT_EQ(text.size(), 24);

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The open-file overload gets a real byte count instead of -1: TailFromOffset turns into
    // 100000 - 99999 = 1, EmptyFile into 0.
    const int length = c.length < 0 ? c.fileSize - c.offset : c.length;
    const QByteArray raw = FileHashManager::calculateFileHash(file, c.offset, length);
    EXPECT_EQ(QString::fromLatin1(raw.toHex()), md5sumHex(path, c.offset, c.length));
    // The position must end right behind the range, for RangeAcrossBlocks at 5000 + 20000 = 25000,
    // with nothing read beyond it.
    EXPECT_EQ(file.pos(), qint64(c.offset) + length);
}

// The sizes sit on edges: 8192 and 8193 differ by one byte, and the range 5000 to 24999 starts and
// ends off a multiple of 8192 while crossing 8192, 16384 and 24576.
INSTANTIATE_TEST_SUITE_P(
    Ranges, FileHashDigest,
    ::testing::Values(DigestCase{"EmptyFile", 0, 0, -1}, DigestCase{"ThreeBytesWhole", 3, 0, -1},
                      DigestCase{"NoBytesAtEnd", 3, 3, 0}, DigestCase{"OneBlockExactly", 8192, 0, -1},
                      DigestCase{"OneBlockAndOneByte", 8193, 0, -1},
                      DigestCase{"RangeAcrossBlocks", 100000, 5000, 20000},
                      DigestCase{"TailFromOffset", 100000, 99999, -1},
                      DigestCase{"LargeWhole", 3 * 1024 * 1024 + 17, 0, -1}),
    [](const ::testing::TestParamInfo<DigestCase> &info) { return std::string(info.param.name); });

// There is no expected value, since each of these ranges on a three-byte file must give an empty
// text.
struct RefusedCase {
    const char *name;
    int offset;
    int length;
};

// Shows the case by name in test output.
void PrintTo(const RefusedCase &c, std::ostream *os)
{
    *os << c.name;
}

class FileHashRefused : public ::testing::TestWithParam<RefusedCase>
{
};

TEST_P(FileHashRefused, GivesEmptyText)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("abc"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("abc");
    // Closing flushes the three bytes, which may still sit in the QFile buffer, before the file is
    // read again through its path.
    file.close();
    EXPECT_TRUE(FileHashManager::calculateFileHash(path, GetParam().offset, GetParam().length).isEmpty());
}

// PastEnd wants bytes 1 to 3 where the last index is 2. Offset 4 is refused even for zero bytes,
// whereas NoBytesAtEnd above, with the offset equal to the size, is accepted.
INSTANTIATE_TEST_SUITE_P(Ranges, FileHashRefused,
                         ::testing::Values(RefusedCase{"PastEnd", 1, 3}, RefusedCase{"NegativeOffset", -1, 2},
                                           RefusedCase{"OffsetBeyondSize", 4, -1},
                                           RefusedCase{"OffsetBeyondSizeNoBytes", 4, 0}),
                         [](const ::testing::TestParamInfo<RefusedCase> &info) {
                             return std::string(info.param.name);
                         });

TEST(FileHash, MissingFileGivesEmptyText)
{
    EXPECT_TRUE(FileHashManager::calculateFileHash(QStringLiteral("/nonexistent/file.gdf"), 0, -1).isEmpty());
}

TEST(FileHash, OpenFileEndingBeforeRangeGivesEmptyDigest)
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("short")));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    file.write(QByteArray(100, 'x'));
    // 50 + 51 is one byte more than the file holds. A short range gives no digest at all, not the
    // digest of the bytes that were there.
    EXPECT_TRUE(FileHashManager::calculateFileHash(file, 50, 51).isEmpty());
    // On this overload a negative length hashes nothing and yields the MD5 of empty input, unlike
    // -1 on the path overload, which runs to the end of the file.
    EXPECT_EQ(FileHashManager::calculateFileHash(file, 50, -7).toHex(),
              QByteArray("d41d8cd98f00b204e9800998ecf8427e"));
}

TEST(FileHash, MemoryHashIsFirstFourDigestBytesLittleEndian)
{
    // The MD5 of "abc" starts with the bytes 90 01 50 98. With the first byte lowest they read as
    // 0x98500190.
    EXPECT_EQ(FileHashManager::calculate32BitMemoryHash("abc", 3), 0x98500190u);
    EXPECT_EQ(FileHashManager::calculate32BitMemoryHash(nullptr, 0),
              0xD98C1DD4u); // MD5 of nothing: d41d8cd9...
}

// The path doubles as the printed name, as names like "/mmc/" are not valid in a test name.
// GoogleTest numbers these cases instead.
struct PathCase {
    const char *path;
    bool valid;
};

// Shows the case by name in test output.
void PrintTo(const PathCase &c, std::ostream *os)
{
    *os << c.path;
}

class FileHashValidateFilename : public ::testing::TestWithParam<PathCase>
{
};

TEST_P(FileHashValidateFilename, ComparesWholeSegmentsOfCleanedPath)
{
    EXPECT_EQ(FileHashManager::validateFilename(QString::fromUtf8(GetParam().path)), GetParam().valid)
        << GetParam().path;
}

// Cleaning comes first: "/root/data/../config/x" becomes "/root/config/x" and passes,
// "/mmc/../etc/passwd" becomes "/etc/passwd" and fails. "/mmcdata/x" only shares leading letters
// with an area. "/mmc" and "/root/data" are valid themselves, "/root/config" only for what lies
// below it.
INSTANTIATE_TEST_SUITE_P(
    Paths, FileHashValidateFilename,
    ::testing::Values(PathCase{"/mmc", true}, PathCase{"/mmc/", true}, PathCase{"/mmc/Job1/a.gdf", true},
                      PathCase{"/mmcdata/x", false}, PathCase{"/mmc2", false},
                      PathCase{"/mmc/../etc/passwd", false}, PathCase{"/root/data", true},
                      PathCase{"/root/data/", true}, PathCase{"/root/data/Job1/gauges", true},
                      PathCase{"/root/datafile", false}, PathCase{"/root/data/../../etc/x", false},
                      PathCase{"/root/data/../config/x", true}, PathCase{"/root/data/..", false},
                      PathCase{"/root/config", false}, PathCase{"/root/config/", false},
                      PathCase{"/root/config/system.xml", true}, PathCase{"/root/configs/x", false},
                      PathCase{"//root//data//x", true}, PathCase{"/root/./data/x", true},
                      PathCase{"/../root/data/x", false}, PathCase{"root/data/x", false}, PathCase{"", false},
                      PathCase{"/", false}, PathCase{"/ROOT/data/x", false},
                      PathCase{"/etc/rc.d/rc.conf", false}));

// Paths through symbolic links in a unit root: the real place decides.
struct LinkCase {
    const char *name;
    const char *path;
    bool valid;
};

class FileHashValidateLinks : public ::testing::TestWithParam<LinkCase>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        // Set before the tree is built and removed in TearDown, so that later tests do not run
        // with a root that has been deleted.
        setenv("SCADA_ROOT", QFile::encodeName(root.path()).constData(), 1);
        for (const char *folder : {"/root/data/Job1/day", "/mmc/Job1", "/outside", "/root/config"})
            ASSERT_TRUE(QDir().mkpath(root.path() + QLatin1String(folder)));
        for (const char *file : {"/outside/secret.gdf", "/mmc/Job1/real.gdf", "/root/config/system.xml"}) {
            QFile f(root.path() + QLatin1String(file));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        // "/outside" lies in the unit root but in none of the areas, so links to it must be
        // refused although they stay inside the temporary folder.
        link(root.path() + "/outside", "/root/data/Job1/escape");
        link(root.path() + "/outside/secret.gdf", "/mmc/Job1/secret.gdf");
        link(root.path() + "/mmc/Job1/real.gdf", "/root/data/Job1/alias.gdf");
        link(root.path() + "/mmc/Job1", "/root/data/Job1/card");
        link(QStringLiteral("/etc/passwd"), "/root/data/Job1/passwd");
        // A relative target counts from the folder holding the link: three steps up from
        // "/root/data/Job1" is the unit root, so this also reaches "/outside".
        link(QStringLiteral("../../../outside"), "/root/data/Job1/relative");
        // symlink() does not need its target to exist, which allows a link to a missing file.
        link(root.path() + "/outside/missing", "/root/data/Job1/dangling");
        link(root.path() + "/root/config", "/mmc/config");
    }
    void TearDown() override { unsetenv("SCADA_ROOT"); }
    // The target is stored as given, so callers add the root themselves where they want it; the
    // place of the link is a unit path and gets the root here.
    void link(const QString &target, const char *at)
    {
        ASSERT_EQ(symlink(QFile::encodeName(target).constData(),
                          QFile::encodeName(root.path() + QLatin1String(at)).constData()),
                  0)
            << at;
    }
    QTemporaryDir root;
};

TEST_P(FileHashValidateLinks, ResolvesLinksBeforeComparing)
{
    EXPECT_EQ(FileHashManager::validateFilename(QString::fromLatin1(GetParam().path)), GetParam().valid)
        << GetParam().path;
}

// A file that does not exist yet is judged by where its folder really is: "day/new.gdf" passes,
// "escape/new.gdf" does not. "/mmc/config" resolves to the config root and is refused like
// "/root/config" itself, while "system.xml" below it is accepted.
INSTANTIATE_TEST_SUITE_P(
    Links, FileHashValidateLinks,
    ::testing::Values(LinkCase{"PlainFile", "/mmc/Job1/real.gdf", true},
                      LinkCase{"NotYetMade", "/root/data/Job1/day/new.gdf", true},
                      LinkCase{"FolderLinkOut", "/root/data/Job1/escape", false},
                      LinkCase{"ThroughFolderLinkOut", "/root/data/Job1/escape/secret.gdf", false},
                      LinkCase{"NewFileThroughFolderLinkOut", "/root/data/Job1/escape/new.gdf", false},
                      LinkCase{"FileLinkOut", "/mmc/Job1/secret.gdf", false},
                      LinkCase{"FileLinkInside", "/root/data/Job1/alias.gdf", true},
                      LinkCase{"FolderLinkInside", "/root/data/Job1/card/real.gdf", true},
                      LinkCase{"LinkOutOfTheRoot", "/root/data/Job1/passwd", false},
                      LinkCase{"RelativeLinkOut", "/root/data/Job1/relative/secret.gdf", false},
                      LinkCase{"DanglingLink", "/root/data/Job1/dangling", false},
                      LinkCase{"LinkToTheConfigRootItself", "/mmc/config", false},
                      LinkCase{"ThroughLinkToTheConfigRoot", "/mmc/config/system.xml", true}),
    [](const ::testing::TestParamInfo<LinkCase> &info) { return std::string(info.param.name); });

} // namespace
