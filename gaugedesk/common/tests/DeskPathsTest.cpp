// The names and default folders the desktop programs share.
#include "DeskPaths.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

namespace
{
// Sets an environment variable for one scope and puts the earlier state back at its end, so other
// tests in the process keep their environment.
class ScopedVariable
{
public:
    // The old value and whether it was set are read before the variable is overwritten. The flag
    // is needed because qgetenv() gives an empty array for both an unset and an empty variable.
    ScopedVariable(const char *name, const QByteArray &value)
        : m_name(name), m_old(qgetenv(name)), m_had(qEnvironmentVariableIsSet(name))
    {
        qputenv(name, value);
    }
    ~ScopedVariable()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    // Keeps the pointer, not a copy, so the name must outlive the object; string literals do.
    const char *m_name;
    QByteArray m_old;
    bool m_had;
};

TEST(DeskPaths, NamesAndFoldersFollowTheUsersHome)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // Declared after `home`, so the variables are restored before the temporary folder is removed.
    ScopedVariable homeVariable("HOME", home.path().toLocal8Bit());
    ScopedVariable dataVariable("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toLocal8Bit());
    DeskPaths::setApplicationNames();
    EXPECT_EQ(QCoreApplication::organizationName(), QStringLiteral("Kestrova"));
    EXPECT_EQ(QCoreApplication::applicationName(), QStringLiteral("gaugedesk"));
    EXPECT_EQ(QCoreApplication::applicationVersion(), QStringLiteral("3.32"));
    EXPECT_EQ(DeskPaths::defaultDataLocation(), home.path() + QStringLiteral("/My Documents/TolvarData"));
    EXPECT_EQ(DeskPaths::defaultApplicationDataLocation(),
              home.path() + QStringLiteral("/data/Kestrova/gaugedesk"));
}
} // namespace
