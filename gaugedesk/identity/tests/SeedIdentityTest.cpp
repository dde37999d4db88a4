// gaugedesk-seed-identity run as a process in a temporary home, as the GUI tests run it.
#include "IdentityStore.h"
#include "StartupIdentity.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{
struct SeedRun
{
    int status = -1;
    QString out;
    QString err;
};

class SeedIdentity : public IdentityStore
{
protected:
    QString home() const { return folder.filePath(QStringLiteral("home")); }
    QString dataHome() const { return home() + QStringLiteral("/.local/share"); }
    QString keyStore() const { return dataHome() + QStringLiteral("/Kestrova/gaugedesk/identity"); }
    QString settingsFile() const { return home() + QStringLiteral("/.config/Kestrova/gaugedesk.conf"); }

    SeedRun seed(const QStringList &arguments, const QString &dataHomeOverride = QString())
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHomeOverride.isEmpty() ? dataHome() : dataHomeOverride);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home() + QStringLiteral("/.config"));
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(qEnvironmentVariable("UNIT_BIN_DIR") + QStringLiteral("/gaugedesk-seed-identity"), arguments);
        SeedRun run;
        if (!process.waitForFinished(60000))
            return run;
        run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
        run.err = QString::fromLocal8Bit(process.readAllStandardError());
        return run;
    }

    void useSeededStore()
    {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home() + QStringLiteral("/.config"));
        TLKeyStorage::keyStorage().setFolder(keyStore());
        ::StartupIdentity::prepareKeyStorage();
    }
};

TEST_F(SeedIdentity, SeedsASignedCurrentIdentityGaugedeskCanUse)
{
    ASSERT_TRUE(QDir().mkpath(home()));
    const SeedRun run = seed({"--name", "Ola Nordmann", "--company", "Nordal Wells", "--group", "Crew 7", "--permission",
                          "fieldUser", "advancedFunctions", "--current"});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    const QString key = run.out.trimmed();
    ASSERT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(key).hasMatch()) << key.toStdString();
    EXPECT_FALSE(run.err.contains(QStringLiteral("PRIVATE KEY")));

    QSettings written(settingsFile(), QSettings::IniFormat);
    EXPECT_EQ(written.value(QStringLiteral("currentUserPublicKey")).toString(), key);

    useSeededStore();
    ASSERT_TRUE(::StartupIdentity::restoreStoredIdentity());
    const TLIdentity identity = TLCloudEngine::engine().identity();
    EXPECT_EQ(identity.md5(), key);
    EXPECT_EQ(identity.name(), QStringLiteral("Ola Nordmann"));
    EXPECT_EQ(identity.organisation(), QStringLiteral("Nordal Wells"));
    EXPECT_EQ(identity.group(), QStringLiteral("Crew 7"));
    EXPECT_EQ(identity.permissions().toStringList(), (QStringList{"fieldUser", "advancedFunctions"}));
    EXPECT_TRUE(identity.velmorPath().startsWith(QStringLiteral("/newIdentities/")));
    EXPECT_FALSE(identity.trusted());

    const QStringList keys = QDir(keyStore() + QStringLiteral("/signpairs")).entryList({"*.key"}, QDir::Files);
    ASSERT_EQ(keys.size(), 1);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(keyStore() + QStringLiteral("/signpairs/") + keys.first()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, mode_t(0600));
}

TEST_F(SeedIdentity, SecondSeedReusesTheDevicePairAndKeepsTheCurrentChoice)
{
    ASSERT_TRUE(QDir().mkpath(home()));
    const SeedRun first = seed({"--name", "First", "--current"});
    const SeedRun second = seed({"--name", "Second", "--permission", "endUser"});
    ASSERT_EQ(first.status, 0) << first.err.toStdString();
    ASSERT_EQ(second.status, 0) << second.err.toStdString();
    EXPECT_NE(first.out, second.out);
    EXPECT_EQ(QDir(keyStore() + QStringLiteral("/signpairs")).entryList({"*.key"}, QDir::Files).size(), 1);
    QSettings written(settingsFile(), QSettings::IniFormat);
    EXPECT_EQ(written.value(QStringLiteral("currentUserPublicKey")).toString(), first.out.trimmed());

    useSeededStore();
    for (const QString &key : {first.out.trimmed(), second.out.trimmed()})
        EXPECT_TRUE(::StartupIdentity::isUsable(TLKeyStorage::keyStorage().findIdentityByMD5(key)));
}

TEST_F(SeedIdentity, UsageErrorsStoreNothing)
{
    const QList<QStringList> cases = {
        {},
        {"--company", "C"},
        {"--name"},
        {"--name", ""},
        {"--name", "N", "--permission"},
        {"--name", "N", "--permission", "--current"},
        {"--name", "N", "--permission", "everything"},
        {"--name", "N", "--colour", "red"},
    };
    for (const QStringList &arguments : cases) {
        const SeedRun run = seed(arguments);
        EXPECT_EQ(run.status, 2) << arguments.join(' ').toStdString();
        EXPECT_TRUE(run.out.isEmpty());
        EXPECT_TRUE(run.err.contains(QStringLiteral("usage:"))) << run.err.toStdString();
    }
    EXPECT_FALSE(QFile::exists(keyStore()));
}

TEST_F(SeedIdentity, UnwritableStoreFailsWithStatusOne)
{
    ASSERT_TRUE(QDir().mkpath(home()));
    QFile blocker(home() + QStringLiteral("/not-a-folder"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const SeedRun run = seed({"--name", "N", "--current"}, blocker.fileName());
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.out.isEmpty());
    EXPECT_FALSE(QFile::exists(settingsFile()));
}

TEST_F(SeedIdentity, ANameTooLongToStoreFailsWithStatusOne)
{
    ASSERT_TRUE(QDir().mkpath(home()));
    const SeedRun run = seed({"--name", QString(5000, QLatin1Char('n')), "--current"});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.contains(QStringLiteral("too long"))) << run.err.toStdString();
    EXPECT_TRUE(run.out.isEmpty());
    EXPECT_FALSE(QFile::exists(settingsFile()));
}
} // namespace
