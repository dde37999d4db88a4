// copyTree: what a fixture folder becomes in a unit root.
#include "FixtureTree.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace
{

// True only when every byte was accepted. The file is closed on return, so the contents are on
// disk before copyTree() reads them.
bool put(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The marker text tells a missing file from an empty one, which the check of the empty ".exists"
// file depends on.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

class FixtureTreeTest : public ::testing::Test
{
protected:
    // Only the paths are set here. Neither folder exists yet, so copyTree() has to make the
    // target's folders itself.
    void SetUp() override
    {
        ASSERT_TRUE(top.isValid());
        from = top.filePath(QStringLiteral("fixture/root"));
        to = top.filePath(QStringLiteral("unit/root"));
    }
    QTemporaryDir top;
    QString from;
    QString to;
};

} // namespace

TEST_F(FixtureTreeTest, CopiesNestedAndHiddenFilesWithTheirPermissions)
{
    ASSERT_TRUE(put(from + QStringLiteral("/config/unit.ini"), "[unit]\n"));
    ASSERT_TRUE(put(from + QStringLiteral("/data/wellA/.exists"), ""));
    ASSERT_TRUE(put(from + QStringLiteral("/.hidden/deep/gauge.cfg"), "33\n"));
    ASSERT_TRUE(put(from + QStringLiteral("/bin/tool"), "#!/bin/sh\n"));
    const QFileDevice::Permissions executable = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ExeOwner | QFileDevice::ReadUser |
                                                QFileDevice::WriteUser | QFileDevice::ExeUser;
    ASSERT_TRUE(QFile::setPermissions(from + QStringLiteral("/bin/tool"), executable));

    ASSERT_TRUE(copyTree(from, to));

    EXPECT_EQ(contents(to + QStringLiteral("/config/unit.ini")), "[unit]\n");
    EXPECT_EQ(contents(to + QStringLiteral("/data/wellA/.exists")), "");
    EXPECT_EQ(contents(to + QStringLiteral("/.hidden/deep/gauge.cfg")), "33\n");
    EXPECT_EQ(contents(to + QStringLiteral("/bin/tool")), "#!/bin/sh\n");
    // The mask limits the comparison to the bits set above, so group and other permissions do not
    // matter.
    EXPECT_EQ(QFile::permissions(to + QStringLiteral("/bin/tool")) & executable, executable);
}

// The link's target lies outside the copied folder, so its text can reach the unit root only by
// being read through the link.
TEST_F(FixtureTreeTest, CopiesALinkedFileAsTheFileItNames)
{
    ASSERT_TRUE(put(top.filePath(QStringLiteral("outside.txt")), "shared\n"));
    ASSERT_TRUE(QDir().mkpath(from + QStringLiteral("/config")));
    ASSERT_TRUE(QFile::link(top.filePath(QStringLiteral("outside.txt")),
                            from + QStringLiteral("/config/linked.txt")));

    ASSERT_TRUE(copyTree(from, to));

    const QFileInfo copied(to + QStringLiteral("/config/linked.txt"));
    EXPECT_FALSE(copied.isSymLink());
    EXPECT_EQ(contents(copied.filePath()), "shared\n");
}

// QFile::copy() does not overwrite, so the copy must report failure and the unit's own text must
// survive.
TEST_F(FixtureTreeTest, ReportsAFileThatIsAlreadyThere)
{
    ASSERT_TRUE(put(from + QStringLiteral("/config/unit.ini"), "fixture\n"));
    ASSERT_TRUE(put(to + QStringLiteral("/config/unit.ini"), "the unit's own\n"));

    EXPECT_FALSE(copyTree(from, to));
    EXPECT_EQ(contents(to + QStringLiteral("/config/unit.ini")), "the unit's own\n");
}
