// The slave-type library: reloads one file per call, swaps at the end, lists names.
#include "ScadaTestSupport.h"

#include "MODBUSMasterSlaveType.h"
#include "Message.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace
{

// ASSERT_TRUE needs a void function, and a failed save leaves only this helper: the calling test
// goes on without the file.
void writeType(const QString &root, const QString &file, const QString &name, const QString &description)
{
    const QString folder = root + QStringLiteral("/root/config/slavetypes");
    QDir().mkpath(folder);
    MODBUSMasterSlaveType type;
    type.setName(name);
    type.setDescription(description);
    ASSERT_TRUE(type.save(folder + QLatin1Char('/') + file));
}

} // namespace

TEST(SlaveTypeLibrary, ReloadsOneFilePerCallAndKeepsTheOldLibraryUntilTheEnd)
{
    SystemFixture f;
    writeType(f.root.path(), QStringLiteral("b.xml"), QStringLiteral("same"), QStringLiteral("from b"));
    writeType(f.root.path(), QStringLiteral("a.txt"), QStringLiteral("same"), QStringLiteral("from a"));
    writeType(f.root.path(), QStringLiteral("c.xml"), QStringLiteral("other"), QStringLiteral("c"));
    // The document stops inside open elements. It still uses up a turn and must not stop the
    // reload.
    QFile broken(f.root.path() + QStringLiteral("/root/config/slavetypes/d.xml"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("<slave-type name=\"d\"><map><reg>");
    broken.close();
    QDir().mkpath(f.root.path() + QStringLiteral("/root/config/slavetypes/folder.xml"));

    System &system = *f.system;
    EXPECT_FALSE(system.checkSlaveTypes()); // nothing requested
    system.updateSlaveTypes();
    EXPECT_TRUE(system.checkSlaveTypes()); // lists the folder
    for (int file = 0; file < 4; ++file) {
        EXPECT_TRUE(system.slaveTypes().isEmpty()) << file;
        EXPECT_TRUE(system.checkSlaveTypes()) << file;
    }
    EXPECT_FALSE(system.checkSlaveTypes()); // the swap
    ASSERT_EQ(system.slaveTypes().size(), 3);
    ASSERT_NE(system.findSlaveType(QStringLiteral("same")), nullptr);
    // a.txt and b.xml carry the same name; the lookup has to give the one from a.txt, although
    // b.xml was written first.
    EXPECT_EQ(system.findSlaveType(QStringLiteral("same"))->description(), QStringLiteral("from a"));
    EXPECT_EQ(system.findSlaveType(QStringLiteral("Same")), nullptr);

    // A second reload replaces the library only at its end.
    QFile::remove(f.root.path() + QStringLiteral("/root/config/slavetypes/c.xml"));
    system.updateSlaveTypes();
    EXPECT_TRUE(system.checkSlaveTypes());
    // The listing and one file turn are done at this point, so the removed c.xml still answers
    // through the old library.
    EXPECT_TRUE(system.checkSlaveTypes());
    EXPECT_NE(system.findSlaveType(QStringLiteral("other")), nullptr);
    // The call that returns false has already made the swap, so nothing more is needed after the
    // loop.
    while (system.checkSlaveTypes()) {
    }
    EXPECT_EQ(system.findSlaveType(QStringLiteral("other")), nullptr);
    EXPECT_EQ(system.slaveTypes().size(), 2);
}

TEST(SlaveTypeLibrary, NamesAndDescriptionsAreEscapedAndJoinedByBars)
{
    SystemFixture f;
    writeType(f.root.path(), QStringLiteral("1.xml"), QStringLiteral("a|b\\c"), QStringLiteral("first|one"));
    writeType(f.root.path(), QStringLiteral("2.xml"), QStringLiteral("x"), QString());
    System &system = *f.system;
    system.updateSlaveTypes();
    while (system.checkSlaveTypes()) {
    }
    Message list;
    ASSERT_TRUE(system.buildSlaveTypeList(list));
    EXPECT_EQ(list.command(), 0x241B);
    EXPECT_STREQ(list.formatString(), "SS");
    // A bar inside a name becomes \| and a backslash becomes \\, which leaves the bare bar as
    // separator: a|b\c and x give a\|b\\c|x.
    EXPECT_STREQ(list.parameterAsString(0), "a\\|b\\\\c|x");
    // The empty description of x keeps its place after the bar, so names and descriptions still
    // pair up by position.
    EXPECT_STREQ(list.parameterAsString(1), "first\\|one|");

    SystemFixture empty;
    empty.system->updateSlaveTypes();
    while (empty.system->checkSlaveTypes()) {
    }
    // The Message from the first list is filled again: an empty library still builds, and nothing
    // of the old strings may remain.
    ASSERT_TRUE(empty.system->buildSlaveTypeList(list));
    EXPECT_STREQ(list.parameterAsString(0), "");
    EXPECT_STREQ(list.parameterAsString(1), "");
}
