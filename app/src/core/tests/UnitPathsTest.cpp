/*
 * Checks the mapping between unit paths and machine paths in both directions, and the separate
 * redirection of /proc paths. Each test sets an environment variable, calls the mapping and unsets
 * the variable at its end, so the environment is process-wide state that the tests hand on to one
 * another. The parameterised cases run through one body and differ in the root, from unset to one
 * with a trailing slash.
 */
#include "UnitPaths.h"

#include <gtest/gtest.h>

#include <QFile>

#include <QTemporaryDir>

#include <cstdlib>
#include <string>

namespace
{

struct RootCase {
    const char *root;
    const char *unitPath;
    const char *machinePath;
};

std::string caseName(const ::testing::TestParamInfo<RootCase> &info)
{
    // Indexed by the position of the case in the Values list below, so a case added or moved there
    // needs its name at the same position here.
    static const char *const names[] = {"Unset", "Slash", "Folder", "FolderWithSlash"};
    return names[info.index];
}

class UnitPathsMapping : public ::testing::TestWithParam<RootCase>
{
};

TEST_P(UnitPathsMapping, MapsBothWays)
{
    const RootCase c = GetParam();
    if (c.root)
        setenv("SCADA_ROOT", c.root, 1);
    else
        unsetenv("SCADA_ROOT");
    EXPECT_EQ(UnitPaths::machinePath(QString::fromLatin1(c.unitPath)), QString::fromLatin1(c.machinePath));
    EXPECT_EQ(UnitPaths::unitPath(QString::fromLatin1(c.machinePath)), QString::fromLatin1(c.unitPath));
    unsetenv("SCADA_ROOT");
}

INSTANTIATE_TEST_SUITE_P(
    Roots, UnitPathsMapping,
    ::testing::Values(RootCase{nullptr, "/root/config", "/root/config"}, RootCase{"/", "/mmc", "/mmc"},
                      RootCase{"/tmp/u", "/root/data/a.gdf", "/tmp/u/root/data/a.gdf"},
                      RootCase{"/tmp/u/", "/etc/rc.d/rc.conf", "/tmp/u/etc/rc.d/rc.conf"}),
    caseName);

TEST(UnitPaths, MachinePathOutsideRootStaysAsIs)
{
    setenv("SCADA_ROOT", "/tmp/u", 1);
    // "/tmp/uother" begins with the characters of the root "/tmp/u" but is a sibling folder, so a
    // prefix counts as the root only where a path component ends.
    EXPECT_EQ(UnitPaths::unitPath(QStringLiteral("/tmp/uother/x")), QStringLiteral("/tmp/uother/x"));
    EXPECT_EQ(UnitPaths::unitPath(QStringLiteral("/tmp/u")), QStringLiteral("/"));
    unsetenv("SCADA_ROOT");
}

TEST(UnitPaths, ProcOverrideReplacesOnlyProc)
{
    QTemporaryDir fixture;
    ASSERT_TRUE(fixture.isValid());
    QFile meminfo(fixture.path() + QStringLiteral("/meminfo"));
    ASSERT_TRUE(meminfo.open(QIODevice::WriteOnly));
    meminfo.close();
    setenv("SCADA_PROC_ROOT", fixture.path().toLocal8Bit().constData(), 1);
    EXPECT_EQ(UnitPaths::procPath(QStringLiteral("/proc/meminfo")),
              fixture.path() + QStringLiteral("/meminfo"));
    EXPECT_EQ(UnitPaths::procPath(QStringLiteral("/sys/x")), QStringLiteral("/sys/x"));
    // A file the fixture lacks comes from the machine.
    EXPECT_EQ(UnitPaths::procPath(QStringLiteral("/proc/stat")), QStringLiteral("/proc/stat"));
    unsetenv("SCADA_PROC_ROOT");
}

} // namespace
