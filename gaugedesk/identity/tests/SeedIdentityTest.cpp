// gaugedesk-seed-identity run as a process in a temporary home, as the GUI tests run it.
#include "IdentityStore.h"
#include "RequestPayload.h"
#include "StartupIdentity.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{
// Runs the gaugedesk-seed-identity program as a child process against a home folder inside the
// fixture's temporary folder, then checks its exit status, its output and the files it leaves.
// After a successful run the tests trim the MD5 key from standard output, call useSeededStore() to
// point this process at the seeded folders, and look the identity up through the key storage and
// StartupIdentity. Status 0 means success, 2 a usage error, and 1 a store that can't be written or
// a name that is too long. The failing runs must also leave standard output empty.
struct SeedRun {
    // Stays -1 when the program doesn't start, crashes or outlasts the wait, so such a run can't
    // match an expected status of 0, 1 or 2.
    int status = -1;
    QString out;
    QString err;
};

// The child finds its folders through HOME and the XDG variables, while the tests find them
// through these path helpers. Both sides must name the same places, so a change to a helper has to
// agree with the environment set in seed().
class SeedIdentity : public IdentityStore
{
protected:
    QString home() const { return folder.filePath(QStringLiteral("home")); }
    QString dataHome() const { return home() + QStringLiteral("/.local/share"); }
    // Holds only for runs without a data home override; with one, the child is sent to another
    // data folder.
    QString keyStore() const { return dataHome() + QStringLiteral("/Kestrova/gaugedesk/identity"); }
    QString settingsFile() const { return home() + QStringLiteral("/.config/Kestrova/gaugedesk.conf"); }

    // Blocks until the child ends. The override replaces XDG_DATA_HOME alone, so settings still go
    // below home() even when the data folder is elsewhere.
    SeedRun seed(const QStringList &arguments, const QString &dataHomeOverride = QString())
    {
        // Starting from the inherited environment keeps such things as library paths, and the
        // three inserts then replace the values that would lead to the real user's folders.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home());
        environment.insert(QStringLiteral("XDG_DATA_HOME"),
                           dataHomeOverride.isEmpty() ? dataHome() : dataHomeOverride);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home() + QStringLiteral("/.config"));
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(qEnvironmentVariable("UNIT_BIN_DIR") + QStringLiteral("/gaugedesk-seed-identity"),
                      arguments);
        SeedRun run;
        // False covers both a failed start and a timeout. The default run is returned with empty
        // output, and the QProcess destructor kills a child that is still running.
        if (!process.waitForFinished(60000))
            return run;
        // exitCode() has a meaning only after a normal exit, so a crash is mapped to -1.
        run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
        run.err = QString::fromLocal8Bit(process.readAllStandardError());
        return run;
    }

    // Order matters: QSettings::setPath affects only QSettings objects created later, and the key
    // folder has to be set before the storage is prepared and the anchors are applied. The
    // function returns void because the ASSERT macros leave it with a plain return.
    void useSeededStore()
    {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           home() + QStringLiteral("/.config"));
        TLKeyStorage::keyStorage().setFolder(keyStore());
        ::StartupIdentity::prepareKeyStorage();
        // As gaugedesk does: the anchors named by SCADA.ini.
        const QSettings ini(scadaIni(), QSettings::IniFormat);
        ASSERT_TRUE(
            ::StartupIdentity::applyTrustAnchors(ini.value(QStringLiteral("trustAnchors")).toString()));
    }
    QString scadaIni() const { return home() + QStringLiteral("/.config/Kestrova/gaugedesk/SCADA.ini"); }
    // Counts the *.key files first, so an empty or absent folder fails there instead of passing
    // through a loop that never runs.
    void expectOwnerOnlyKeys(int count)
    {
        const QString folder = keyStore() + QStringLiteral("/signpairs/");
        const QStringList keys = QDir(folder).entryList({"*.key"}, QDir::Files);
        EXPECT_EQ(keys.size(), count);
        for (const QString &key : keys) {
            struct stat info {
            };
            ASSERT_EQ(::stat(QFile::encodeName(folder + key).constData(), &info), 0);
            // The mask drops the file type bits and keeps all nine permission bits, so the match
            // is exact: a key with mode 0640 fails although its owner bits are right.
            EXPECT_EQ(info.st_mode & 0777, mode_t(0600)) << key.toStdString();
        }
    }
};

TEST_F(SeedIdentity, SeedsASignedCurrentIdentityGaugedeskCanUse)
{
    ASSERT_TRUE(QDir().mkpath(home()));
    const SeedRun run = seed({"--name", "Ola Nordmann", "--company", "Nordal Wells", "--group", "Crew 7",
                              "--permission", "fieldUser", "advancedFunctions", "--current"});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    const QString key = run.out.trimmed();
    // Trimming takes off the line end only at the edges, so any further line or message on
    // standard output breaks this match. It is an ASSERT because the key is used for every later
    // comparison.
    ASSERT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(key).hasMatch())
        << key.toStdString();
    EXPECT_FALSE(run.err.contains(QStringLiteral("PRIVATE KEY")));

    // Opens the file by its full path, so this check doesn't depend on the QSettings paths that
    // useSeededStore() changes afterwards.
    QSettings written(settingsFile(), QSettings::IniFormat);
    EXPECT_EQ(written.value(QStringLiteral("currentUserPublicKey")).toString(), key);

    useSeededStore();
    ASSERT_TRUE(::StartupIdentity::restoreStoredIdentity());
    const TLIdentity identity = TLCloudEngine::engine().identity();
    EXPECT_EQ(identity.md5(), key);
    EXPECT_EQ(identity.name(), QStringLiteral("Ola Nordmann"));
    EXPECT_EQ(identity.organisation(), QStringLiteral("Nordal Wells"));
    EXPECT_EQ(identity.group(), QStringLiteral("Crew 7"));
    // No --path was given, so the program picks the path itself and only its prefix is fixed here.
    EXPECT_TRUE(identity.velmorPath().startsWith(QStringLiteral("/newIdentities/")));
    // Signed by the store's test authority, its rights granted in a block.
    EXPECT_TRUE(identity.trusted());
    // The identity's own list is still empty because the rights sit in a block; hasPermission() is
    // asked only after expandCurrentIdentity().
    EXPECT_TRUE(identity.permissions().toStringList().isEmpty());
    ::StartupIdentity::expandCurrentIdentity();
    // Only the first two rights were requested on the command line; control and viewData must
    // follow from them. The check for shell below shows that the expansion doesn't simply grant
    // everything.
    for (const char *right : {"fieldUser", "advancedFunctions", "control", "viewData"})
        EXPECT_TRUE(TLCloudEngine::engine().hasPermission(QLatin1String(right))) << right;
    EXPECT_FALSE(TLCloudEngine::engine().hasPermission(QStringLiteral("shell")));
    EXPECT_FALSE(TLKeyStorage::keyStorage()
                     .findSigningAuthority(QString(), QStringLiteral("authorizeUsers"))
                     .isNull());

    // Device pair, test anchor and test authority.
    expectOwnerOnlyKeys(3);
}

// Both runs share one home. The second has no --current, so the settings must still name the first
// key, and the count of key files must stay at 3 instead of growing with each run.
TEST_F(SeedIdentity, SecondSeedReusesTheDevicePairAndKeepsTheCurrentChoice)
{
    ASSERT_TRUE(QDir().mkpath(home()));
    const SeedRun first = seed({"--name", "First", "--current"});
    const SeedRun second = seed({"--name", "Second", "--permission", "endUser"});
    ASSERT_EQ(first.status, 0) << first.err.toStdString();
    ASSERT_EQ(second.status, 0) << second.err.toStdString();
    // Different keys show that the second run made a new identity rather than returning the first
    // one again.
    EXPECT_NE(first.out, second.out);
    expectOwnerOnlyKeys(3);
    QSettings written(settingsFile(), QSettings::IniFormat);
    EXPECT_EQ(written.value(QStringLiteral("currentUserPublicKey")).toString(), first.out.trimmed());

    useSeededStore();
    for (const QString &key : {first.out.trimmed(), second.out.trimmed()})
        EXPECT_TRUE(::StartupIdentity::isUsable(TLKeyStorage::keyStorage().findIdentityByMD5(key)));
}

TEST_F(SeedIdentity, PendingRequestAndAuthorityCarryTheirFieldsAndFiles)
{
    ASSERT_TRUE(QDir().mkpath(home()));
    const QString requestFile = folder.filePath(QStringLiteral("request.bin"));
    const QString payloadFile = folder.filePath(QStringLiteral("payload.bin"));
    const SeedRun pending =
        seed({"--name", "Pia", "--pending", "--path", "/field/pia", "--email", "pia@example.org", "--phone",
              "+47 555 0101", "--sms", "--request-out", requestFile, "--qr-payload-out", payloadFile});
    const SeedRun authority = seed({"--name", "Boss", "--authority", "--permission", "viewData"});
    ASSERT_EQ(pending.status, 0) << pending.err.toStdString();
    ASSERT_EQ(authority.status, 0) << authority.err.toStdString();

    useSeededStore();
    const TLIdentity pia = TLKeyStorage::keyStorage().findIdentityByMD5(pending.out.trimmed());
    ASSERT_FALSE(pia.isNull());
    EXPECT_EQ(pia.velmorPath(), QStringLiteral("/field/pia"));
    EXPECT_EQ(pia.email(), QStringLiteral("pia@example.org"));
    EXPECT_EQ(pia.phone(), QStringLiteral("+47 555 0101"));
    EXPECT_TRUE(pia.sms());
    // A request: signed by its own key, trusted by nobody, holding nothing.
    EXPECT_TRUE(pia.verify());
    EXPECT_EQ(pia.signerKey(), pia.publicKey());
    EXPECT_FALSE(pia.trusted());
    EXPECT_TRUE(::StartupIdentity::isUsable(pia));

    QFile request(requestFile), payload(payloadFile);
    ASSERT_TRUE(request.open(QIODevice::ReadOnly));
    ASSERT_TRUE(payload.open(QIODevice::ReadOnly));
    const QByteArray requestBytes = request.readAll();
    const QByteArray payloadBytes = payload.readAll();
    EXPECT_EQ(requestBytes, pia.serializeHelperInternal(true));
    // Guards the reads of bytes 0 and 1 below, which need a payload that isn't empty.
    ASSERT_GE(payloadBytes.size(), 260);
    // The payload starts with a 16-bit key length, low byte first, then the PEM key, then the
    // request. Bytes 0x26 and 0x01 would give 38 + 256 = 294, so the key would start at offset 2
    // and the request at 296. The quint8 casts keep bytes above 127 from turning negative.
    const int keyLength = quint8(payloadBytes.at(0)) | quint8(payloadBytes.at(1)) << 8;
    EXPECT_TRUE(payloadBytes.mid(2, keyLength).startsWith("-----BEGIN PUBLIC KEY-----"));
    EXPECT_EQ(payloadBytes.mid(2 + keyLength), requestBytes);
    QString why;
    EXPECT_EQ(RequestPayload::parse(payloadBytes, &why).md5(), pia.md5()) << why.toStdString();

    TLIdentity boss = TLKeyStorage::keyStorage().findIdentityByMD5(authority.out.trimmed());
    ASSERT_TRUE(boss.trusted());
    // Needed before reading the rights, as they are granted in blocks. The comparison is sensitive
    // to order, and authorizeUsers comes from --authority, not from the --permission list.
    boss.applyAllBlockChains();
    EXPECT_EQ(boss.permissions().toStringList(), (QStringList{"authorizeUsers", "viewData"}));
}

TEST_F(SeedIdentity, UsageErrorsStoreNothing)
{
    // Covers a missing or empty name, options without their value, an option standing where a
    // value belongs, an unknown right or option, --pending combined with rights or authority, and
    // a path without a leading slash.
    const QList<QStringList> cases = {
        {},
        {"--company", "C"},
        {"--name"},
        {"--name", ""},
        {"--name", "N", "--permission"},
        {"--name", "N", "--permission", "--current"},
        {"--name", "N", "--permission", "everything"},
        {"--name", "N", "--colour", "red"},
        {"--name", "N", "--pending", "--permission", "shell"},
        {"--name", "N", "--pending", "--authority"},
        {"--name", "N", "--path", "no-slash"},
        {"--name", "N", "--request-out"},
    };
    for (const QStringList &arguments : cases) {
        const SeedRun run = seed(arguments);
        EXPECT_EQ(run.status, 2) << arguments.join(' ').toStdString();
        EXPECT_TRUE(run.out.isEmpty());
        EXPECT_TRUE(run.err.contains(QStringLiteral("usage:"))) << run.err.toStdString();
    }
    // All the runs used the same home, so one check at the end covers every case.
    EXPECT_FALSE(QFile::exists(keyStore()));
}

TEST_F(SeedIdentity, UnwritableStoreFailsWithStatusOne)
{
    ASSERT_TRUE(QDir().mkpath(home()));
    QFile blocker(home() + QStringLiteral("/not-a-folder"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // A plain file serves as the data home, so no folder can be created below it. Unlike a folder
    // with its write permission removed, this also stops a run as root.
    const SeedRun run = seed({"--name", "N", "--current"}, blocker.fileName());
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.out.isEmpty());
    // --current was requested, but the settings must not name an identity that was never stored.
    EXPECT_FALSE(QFile::exists(settingsFile()));
}

TEST_F(SeedIdentity, ANameTooLongToStoreFailsWithStatusOne)
{
    ASSERT_TRUE(QDir().mkpath(home()));
    // The arguments are well formed, so this must end with status 1 and its own message rather
    // than with the usage status 2.
    const SeedRun run = seed({"--name", QString(5000, QLatin1Char('n')), "--current"});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.contains(QStringLiteral("too long"))) << run.err.toStdString();
    EXPECT_TRUE(run.out.isEmpty());
    EXPECT_FALSE(QFile::exists(settingsFile()));
}
} // namespace
