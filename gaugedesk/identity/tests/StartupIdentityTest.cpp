// The identity steps of start-up: built-ins, the device sign pair, the stored choice.
#include "StartupIdentity.h"
#include "IdentityStore.h"
#include "NewUserIdentity.h"

#include <QtCore/QFile>

#include <gtest/gtest.h>

namespace
{
using StartupIdentity = IdentityStore;

// Runs the start-up steps in the order they depend on each other: the key storage is prepared, the
// device sign pair is made or loaded and given to the engine, and after that an identity can be
// restored, remembered or expanded. The tests share the key storage, the engine and the settings,
// so they reset these where a step must work from stored data alone. deviceKey() reads the
// engine's sign pair and therefore needs prepareDeviceSignPair() to have succeeded first.
TLKey_Private deviceKey()
{
    TLKey_Private key;
    EXPECT_TRUE(TLCloudEngine::engine().signPair().loadPrivateKey(key));
    return key;
}

TEST_F(StartupIdentity, BuiltinsAreStoredOnce)
{
    // The leading :: reaches the program's own StartupIdentity; inside this namespace the plain
    // name is an alias of the fixture class.
    EXPECT_TRUE(::StartupIdentity::prepareKeyStorage().isEmpty());
    ::StartupIdentity::prepareKeyStorage();
    // After the reload the third call has to recognise the built-ins from the store, not from what
    // the first two calls left in memory.
    reload();
    ::StartupIdentity::prepareKeyStorage();
    const auto &identities = TLKeyStorage::keyStorage().identities();
    // Three calls still leave two identities, "/" and "/KeyRecovery"; adding them on each call
    // would give six.
    ASSERT_EQ(identities.size(), 2);
    EXPECT_TRUE(TLKeyStorage::keyStorage().findIdentityByVelmorPathName(QStringLiteral("/")).verify());
    EXPECT_TRUE(
        TLKeyStorage::keyStorage().findIdentityByVelmorPathName(QStringLiteral("/KeyRecovery")).verify());
}

// A key folder that cannot be made owner-only (here: a file stands where it must be) loads
// nothing and says so in words for the user.
TEST_F(StartupIdentity, AKeyFolderThatCannotBeMadePrivateIsReported)
{
    QFile blocker(folder.filePath(QStringLiteral("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The parent of this path is a plain file, so no folder can be created there, whatever rights
    // the test runs with.
    const QString store = folder.filePath(QStringLiteral("blocker/store"));
    TLKeyStorage::keyStorage().setFolder(store);
    const QString told = ::StartupIdentity::prepareKeyStorage();
    EXPECT_TRUE(told.contains(QStringLiteral("\"%1\" cannot be made readable by you alone").arg(store)))
        << told.toStdString();
    EXPECT_TRUE(TLKeyStorage::keyStorage().identities().isEmpty());
}

TEST_F(StartupIdentity, DeviceSignPairIsMadeOnceAndGivenToTheEngine)
{
    ::StartupIdentity::prepareKeyStorage();
    ASSERT_TRUE(::StartupIdentity::prepareDeviceSignPair(QStringLiteral("rig-pc"), QStringLiteral("ola")));
    const TLSignPair first = TLCloudEngine::engine().signPair();
    ASSERT_FALSE(first.isNull());
    EXPECT_TRUE(first.hasPrivateKey());
    EXPECT_EQ(first.type(), QStringLiteral("<DEVICE>"));

    // The engine's pair is cleared so that the key compared below must come from the store; a
    // leftover pair would make the comparison pass by itself.
    TLCloudEngine::engine().setSignPair(TLSignPair());
    reload();
    ASSERT_TRUE(::StartupIdentity::prepareDeviceSignPair(QStringLiteral("rig-pc"), QStringLiteral("ola")));
    EXPECT_EQ(TLCloudEngine::engine().signPair().publicKey(), first.publicKey());
    // Still one pair after two calls: the second call loaded the stored pair and did not add
    // another.
    EXPECT_EQ(TLKeyStorage::keyStorage().signPairs().size(), 1);
}

TEST_F(StartupIdentity, DeviceSignPairFailsWhenTheStoreCannotBeWritten)
{
    QFile blocker(folder.filePath(QStringLiteral("blocked")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    TLKeyStorage::keyStorage().setFolder(folder.filePath(QStringLiteral("blocked/store")));
    ::StartupIdentity::prepareKeyStorage();
    EXPECT_FALSE(::StartupIdentity::prepareDeviceSignPair(QStringLiteral("pc"), QStringLiteral("u")));
    // A pair that could not be stored must not reach the engine either, because identities signed
    // with it would be useless after the next start.
    EXPECT_TRUE(TLCloudEngine::engine().signPair().isNull());
}

TEST_F(StartupIdentity, OnlyAUsableStoredIdentityIsRestored)
{
    ::StartupIdentity::prepareKeyStorage();
    ASSERT_TRUE(::StartupIdentity::prepareDeviceSignPair(QStringLiteral("pc"), QStringLiteral("u")));
    const TLIdentity good = savedIdentity(QStringLiteral("good"), deviceKey(), {QStringLiteral("fieldUser")});
    const TLIdentity group = savedIdentity(QStringLiteral("crew"), deviceKey(), {}, TLIdentity::Group);
    // Signed by a key this computer does not hold.
    const TLIdentity foreign = savedIdentity(QStringLiteral("foreign"), TLKey_Private::generate());
    // Its stored bytes changed after signing: given a right it was never granted.
    TLIdentity forged = savedIdentity(QStringLiteral("forged"), deviceKey());
    forged.permissions().addChildPermission(QStringLiteral("advancedFunctions"), QString());
    {
        QFile file(folder.filePath(QStringLiteral("store/identities/%1.identity").arg(forged.md5())));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(forged.serialize());
    }

    struct Case {
        const char *what;
        QString stored;
        bool restored;
    };
    // Just one case may be restored. The others each fail for a different reason: no key, a key
    // without an identity, a group, a foreign signer, and contents that no longer match the
    // signature.
    const Case cases[] = {
        {"nothing stored", QString(), false},
        {"a key of no identity", QStringLiteral("0123456789abcdef0123456789abcdef"), false},
        {"a usable identity", good.md5(), true},
        {"a group identity", group.md5(), false},
        {"an identity signed elsewhere", foreign.md5(), false},
        {"a forged identity", forged.md5(), false},
    };
    for (const Case &each : cases) {
        reload();
        QSettings().setValue(QStringLiteral("currentUserPublicKey"), each.stored);
        // The engine starts each case with a usable identity, so a refusal has to clear it. With
        // "nothing stored" the engine must go from good to null; leaving it untouched would fail
        // the check below.
        TLCloudEngine::engine().setIdentity(good);
        EXPECT_EQ(::StartupIdentity::restoreStoredIdentity(), each.restored) << each.what;
        EXPECT_EQ(TLCloudEngine::engine().identity().isNull(), !each.restored) << each.what;
    }

    // Without its private key this computer cannot work under it either.
    ASSERT_TRUE(QFile::remove(folder.filePath(
        QStringLiteral("store/signpairs/%1.key").arg(TLCloudEngine::engine().signPair().md5()))));
    // Reloaded after the key file is gone, so that the private key is not still held in memory.
    reload();
    // This is the same identity that was restored in the loop above, so the missing private key is
    // the only difference.
    QSettings().setValue(QStringLiteral("currentUserPublicKey"), good.md5());
    EXPECT_FALSE(::StartupIdentity::restoreStoredIdentity());
}

TEST_F(StartupIdentity, ChosenIdentityIsRememberedAndItsRolesExpanded)
{
    ::StartupIdentity::prepareKeyStorage();
    ASSERT_TRUE(::StartupIdentity::prepareDeviceSignPair(QStringLiteral("pc"), QStringLiteral("u")));
    const TLIdentity chosen =
        authorizedIdentity(QStringLiteral("chosen"), deviceKey(), {QStringLiteral("fieldUser")});
    TLCloudEngine::engine().setIdentity(chosen);
    ASSERT_TRUE(::StartupIdentity::rememberCurrentIdentity());
    EXPECT_EQ(QSettings().value(QStringLiteral("currentUserPublicKey")).toString(), chosen.md5());

    // The identity itself carries only the role "fieldUser"; "control" is not there until
    // expandCurrentIdentity() has turned the role into its rights.
    EXPECT_FALSE(TLCloudEngine::engine().hasPermission(QStringLiteral("control")));
    ::StartupIdentity::expandCurrentIdentity();
    for (const char *right :
         {"fieldUser", "control", "changeNetwork", "downloadData", "viewData", "viewSystemTab"})
        EXPECT_TRUE(TLCloudEngine::engine().hasPermission(QLatin1String(right))) << right;
    EXPECT_FALSE(TLCloudEngine::engine().hasPermission(QStringLiteral("advancedFunctions")));
    // The expanded rights must leave the signed contents alone, or the identity would no longer
    // verify.
    EXPECT_TRUE(TLCloudEngine::engine().identity().verify());
}

TEST(NewUserIdentityPath, EightBytesReadLeastSignificantFirst)
{
    // The first byte counts least: 0x01 + 0x02 * 256 = 513. Read the other way round, the bytes
    // would give a far larger number.
    EXPECT_EQ(NewUserIdentity::pathFor(QByteArray::fromHex("0102000000000000")),
              QStringLiteral("/newIdentities/513"));
    // All bits set reads as -1, which shows that the eight bytes are taken as a signed 64-bit
    // number.
    EXPECT_EQ(NewUserIdentity::pathFor(QByteArray::fromHex("ffffffffffffffff")),
              QStringLiteral("/newIdentities/-1"));
    EXPECT_EQ(NewUserIdentity::pathFor(QByteArray(8, '\0')), QStringLiteral("/newIdentities/0"));
    // Only the top bit is set, in the last byte, which gives the lowest signed 64-bit value. It
    // needs its own minus sign and all 19 digits in the path.
    EXPECT_EQ(NewUserIdentity::pathFor(QByteArray::fromHex("0000000000000080")),
              QStringLiteral("/newIdentities/-9223372036854775808"));
    // Seven bytes are too few for the number, and the result is an empty path, not one padded to
    // eight bytes.
    EXPECT_TRUE(NewUserIdentity::pathFor(QByteArray(7, '\0')).isEmpty());
}
} // namespace
