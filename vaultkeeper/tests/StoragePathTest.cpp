// The path rule for peers' paths: roots, segments, cleaning and links.
#include "StoragePath.h"
#include "FakeStorageBus.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace
{

// The two flags differ only for a root itself, which may be listed as a folder but not used as a
// file.
struct PathCase {
    const char *path;
    bool asFile;   // accepted with a root refused
    bool asFolder; // accepted with a root allowed
};

class StoragePathRule : public ::testing::TestWithParam<PathCase>
{
};

// check() answers a refused path with an empty string, so the tests only ask whether something
// came back.
TEST_P(StoragePathRule, AcceptsOnlyRootsAndWhatLiesBelowThem)
{
    FakeStorageBus bus;
    const PathCase c = GetParam();
    EXPECT_EQ(!StoragePath::check(QString::fromLatin1(c.path), StoragePath::RootUse::Refused).isEmpty(),
              c.asFile)
        << c.path;
    EXPECT_EQ(!StoragePath::check(QString::fromLatin1(c.path), StoragePath::RootUse::AsFolder).isEmpty(),
              c.asFolder)
        << c.path;
}

// Dots and doubled slashes are resolved before the roots are compared, so "/root/data/../config/a"
// passes as "/root/config/a" and "/mmc/../etc/passwd" does not. A shared prefix is not enough:
// "/mmcdata" and "/root/datax/y" are refused because a root must end at a segment border.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoragePathRule,
    ::testing::Values(
        PathCase{"/root/data/job/a.gdf", true, true}, PathCase{"/root/config/system.xml", true, true},
        PathCase{"/mmc/job/2015-03-01", true, true}, PathCase{"/root/data", false, true},
        PathCase{"/root/config/", false, true}, PathCase{"/mmc", false, true}, PathCase{"/mmc/", false, true},
        PathCase{"/mmc2/x", false, false}, PathCase{"/mmcdata", false, false},
        PathCase{"/root/datax/y", false, false}, PathCase{"/root", false, false}, PathCase{"/", false, false},
        PathCase{"", false, false}, PathCase{"root/data/a", false, false},
        PathCase{"/root/data/../config/a", true, true}, PathCase{"/root/data/../../etc/passwd", false, false},
        PathCase{"/mmc/../etc/passwd", false, false}, PathCase{"/root/data/./x//y/", true, true},
        PathCase{"/etc/passwd", false, false}));

TEST(StoragePathLinks, ALinkOutOfARootIsRefusedAndOneWithinIsAccepted)
{
    FakeStorageBus bus;
    // The link exists on disk, so its path text lies below a root while its target does not.
    ASSERT_EQ(symlink("/etc", QFile::encodeName(bus.path("/root/data/out")).constData()), 0);
    ASSERT_TRUE(bus.write("/mmc/job/a.gdf", "x"));
    ASSERT_EQ(symlink(QFile::encodeName(bus.path("/mmc/job")).constData(),
                      QFile::encodeName(bus.path("/root/data/card")).constData()),
              0);
    EXPECT_TRUE(StoragePath::check("/root/data/out/passwd", StoragePath::RootUse::Refused).isEmpty());
    EXPECT_TRUE(StoragePath::check("/root/data/out", StoragePath::RootUse::AsFolder).isEmpty());
    // Nothing exists at the end of this path, as with a new upload; the link further up must still
    // be followed and refused.
    EXPECT_TRUE(StoragePath::check("/root/data/out/new/file", StoragePath::RootUse::Refused).isEmpty());
    // The answer is the path as asked for, below the test's own root, and not the place the link
    // leads to.
    EXPECT_EQ(StoragePath::check("/root/data/card/a.gdf", StoragePath::RootUse::Refused),
              bus.path("/root/data/card/a.gdf"));
    // A link to a root itself is a root: only as a folder.
    ASSERT_EQ(symlink(QFile::encodeName(bus.path("/mmc")).constData(),
                      QFile::encodeName(bus.path("/root/data/whole")).constData()),
              0);
    // Judged by its text this path is below a root; only following the link shows that it is the
    // card's root.
    EXPECT_TRUE(StoragePath::check("/root/data/whole", StoragePath::RootUse::Refused).isEmpty());
    EXPECT_FALSE(StoragePath::check("/root/data/whole", StoragePath::RootUse::AsFolder).isEmpty());
}

} // namespace
