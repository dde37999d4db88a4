// Sub-folder listings from readdir, directly and listed ahead on a thread: the same names as a
// QDir listing of folders (hidden ones out, links to folders in), sorted by name.
#include "DEFolderListing.h"
#include "DEFolderPrefetch.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

namespace
{

// Lists folders through QDir as an independent yardstick: the first test holds its hand-written
// names against this as well as against DEFolderListing, so a wrong expectation shows up apart
// from a wrong listing. Without QDir::Hidden in the filter, dot names stay out.
QStringList qdirListing(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("*")}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

TEST(FolderListing, TakesWhatAQDirListingOfFoldersTakesSortedByName)
{
    QTemporaryDir dir;
    const QString day = dir.path() + QStringLiteral("/2025-03-04");
    // mkpath makes missing parents, so the first pass also creates the day folder. The nested
    // "inner" must not appear in the day's own listing.
    for (const char *folder : {"slt2_adr1", "slt1_adr2", "Slt10", ".hidden", "slt1_adr2/inner"})
        ASSERT_TRUE(QDir().mkpath(day + QLatin1Char('/') + QLatin1String(folder)));
    QFile file(day + QStringLiteral("/calcData.gdf"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    ASSERT_TRUE(QFile::link(day + QStringLiteral("/slt2_adr1"), day + QStringLiteral("/linked")));
    ASSERT_TRUE(QFile::link(day + QStringLiteral("/calcData.gdf"), day + QStringLiteral("/linkedFile")));
    // The target "gone" is never created; a symbolic link can still be made to it, but it leads to
    // no folder and so is left out.
    ASSERT_TRUE(QFile::link(day + QStringLiteral("/gone"), day + QStringLiteral("/broken")));

    // Sorting is case-sensitive: the capital S of "Slt10" comes before every lower-case letter.
    const QStringList expected{"Slt10", "linked", "slt1_adr2", "slt2_adr1"};
    EXPECT_EQ(qdirListing(day), expected);
    EXPECT_EQ(DEFolderListing::subfolders(day, true), expected);
    // Unsorted results may come in any order, so only the set of names is compared, after sorting
    // here.
    QStringList unsorted = DEFolderListing::subfolders(day, false);
    unsorted.sort();
    EXPECT_EQ(unsorted, expected);
    EXPECT_TRUE(DEFolderListing::subfolders(dir.path() + QStringLiteral("/missing"), true).isEmpty());
    EXPECT_TRUE(DEFolderListing::subfolders(day + QStringLiteral("/calcData.gdf"), true).isEmpty());

    // Listed ahead, in any order of asking, and a folder it was not given listed on the spot.
    const QString other = dir.path() + QStringLiteral("/2025-03-05");
    ASSERT_TRUE(QDir().mkpath(other + QStringLiteral("/slt3_adr1")));
    DEFolderPrefetch prefetch({day, other, dir.path() + QStringLiteral("/missing")});
    EXPECT_TRUE(prefetch.subfolders(dir.path() + QStringLiteral("/missing")).isEmpty());
    EXPECT_EQ(prefetch.subfolders(other), QStringList{"slt3_adr1"});
    EXPECT_EQ(prefetch.subfolders(day), expected);
    EXPECT_EQ(prefetch.subfolders(day + QStringLiteral("/slt1_adr2")), QStringList{"inner"});
}

TEST(FolderListing, APrefetchGoneBeforeItsListingIsDoneStopsCleanly)
{
    QTemporaryDir dir;
    QStringList folders;
    for (int i = 0; i < 100; ++i) {
        folders.append(dir.path() + QStringLiteral("/d%1").arg(i));
        ASSERT_TRUE(QDir().mkpath(folders.constLast() + QStringLiteral("/c")));
    }
    // Each pass destroys its prefetch right after construction, when some of the 100 folders may
    // still be unlisted.
    for (int round = 0; round < 20; ++round)
        DEFolderPrefetch prefetch(folders);
    DEFolderPrefetch prefetch(folders);
    EXPECT_EQ(prefetch.subfolders(folders.constLast()), QStringList{"c"});
}

} // namespace
