// The key storage: sign pairs with owner-only private keys, identities, damaged files.
#include "IdentityFixture.h"
#include "TLCloudEngine.h"
#include "TLKey.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{
mode_t modeOf(const QString &path)
{
    struct stat info {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

class KeyStorage : public TemporaryKeyStorage
{
protected:
    TLKeyStorage &storage() { return TLKeyStorage::keyStorage(); }
    // Forgets what was loaded and reads the folder again, as a new process would.
    void reload()
    {
        storage().setFolder(folder.path() + QStringLiteral("/store"));
        ASSERT_TRUE(storage().loadIdentities());
        ASSERT_TRUE(storage().loadSignPairs());
    }
};

TEST_F(KeyStorage, DevicePairKeepsItsPrivateKeyOwnerOnly)
{
    reload();
    EXPECT_TRUE(storage().deviceSignPairMD5().isEmpty());
    const TLSignPair pair =
        TLSignPair::create(TLSignPair::DeviceType, QStringLiteral("rig-pc"), QStringLiteral("ola"));
    ASSERT_FALSE(pair.isNull());
    const QString keyFile = storePath(QStringLiteral("signpairs/%1.key").arg(pair.md5()));
    EXPECT_EQ(modeOf(keyFile), mode_t(0600));
    EXPECT_EQ(modeOf(storePath(QStringLiteral("signpairs"))), mode_t(0700));
    EXPECT_EQ(modeOf(folder.path() + QStringLiteral("/store")), mode_t(0700));

    reload();
    EXPECT_EQ(storage().deviceSignPairMD5(), pair.md5());
    const TLSignPair found = storage().findSignPairByPublicKey(pair.publicKey());
    ASSERT_FALSE(found.isNull());
    EXPECT_EQ(found.type(), QStringLiteral("<DEVICE>"));
    EXPECT_EQ(found.computerName(), QStringLiteral("rig-pc"));
    EXPECT_EQ(found.login(), QStringLiteral("ola"));
    EXPECT_TRUE(found.hasPrivateKey());
    TLKey_Private key;
    ASSERT_TRUE(found.loadPrivateKey(key));
    EXPECT_EQ(key.publicKey(), pair.publicKey());
    EXPECT_TRUE(storage().findSignPairByPublicKey(QByteArray(32, 'x')).isNull());
}

TEST_F(KeyStorage, PrivateKeyOpenToOthersOrOfAnotherPairIsNotUsed)
{
    reload();
    const TLSignPair pair =
        TLSignPair::create(TLSignPair::DeviceType, QStringLiteral("pc"), QStringLiteral("u"));
    const TLSignPair other =
        TLSignPair::create(QStringLiteral("spare"), QStringLiteral("pc"), QStringLiteral("u"));
    ASSERT_FALSE(pair.isNull());
    ASSERT_FALSE(other.isNull());
    const QString keyFile = storePath(QStringLiteral("signpairs/%1.key").arg(pair.md5()));
    const QString otherKeyFile = storePath(QStringLiteral("signpairs/%1.key").arg(other.md5()));
    TLKey_Private key;

    ASSERT_EQ(::chmod(QFile::encodeName(keyFile).constData(), 0640), 0);
    EXPECT_FALSE(pair.loadPrivateKey(key));
    EXPECT_TRUE(key.isNull());

    ASSERT_TRUE(QFile::remove(keyFile));
    ASSERT_TRUE(QFile::copy(otherKeyFile, keyFile));
    ASSERT_EQ(::chmod(QFile::encodeName(keyFile).constData(), 0600), 0);
    EXPECT_FALSE(pair.loadPrivateKey(key)) << "another pair's key";

    QFile damaged(keyFile);
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
    damaged.write("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
    damaged.close();
    EXPECT_FALSE(pair.loadPrivateKey(key));

    ASSERT_TRUE(QFile::remove(keyFile));
    EXPECT_FALSE(pair.hasPrivateKey());
    EXPECT_FALSE(pair.loadPrivateKey(key));
}

TEST_F(KeyStorage, EncryptedOrForeignKeyTypesAreRefusedWithoutAsking)
{
    reload();
    const TLSignPair pair =
        TLSignPair::create(TLSignPair::DeviceType, QStringLiteral("pc"), QStringLiteral("u"));
    ASSERT_FALSE(pair.isNull());
    const QString keyFile = storePath(QStringLiteral("signpairs/%1.key").arg(pair.md5()));
    const QList<QStringList> generators = {
        {"genpkey", "-algorithm", "ed25519", "-aes256", "-pass", "pass:secret"},
        {"genpkey", "-algorithm", "rsa", "-pkeyopt", "rsa_keygen_bits:1024"},
    };
    for (const QStringList &arguments : generators) {
        QProcess openssl;
        openssl.setStandardInputFile(QProcess::nullDevice());
        openssl.start(QStringLiteral("openssl"), arguments + QStringList{"-out", keyFile});
        if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
            GTEST_SKIP() << "openssl cannot make the key: " << arguments.join(' ').toStdString();
        ASSERT_EQ(::chmod(QFile::encodeName(keyFile).constData(), 0600), 0);
        TLKey_Private key;
        EXPECT_FALSE(pair.loadPrivateKey(key)) << arguments.join(' ').toStdString();
        EXPECT_TRUE(key.isNull());
    }
}

TEST_F(KeyStorage, IdentitiesAreStoredFoundAndRemoved)
{
    reload();
    const TLSignPair pair =
        TLSignPair::create(TLSignPair::DeviceType, QStringLiteral("pc"), QStringLiteral("u"));
    TLKey_Private key;
    ASSERT_TRUE(pair.loadPrivateKey(key));
    TLIdentity identity = sampleIdentity();
    ASSERT_TRUE(identity.sign(key));
    ASSERT_TRUE(identity.save());
    const TLIdentity root = TLIdentity::deserialize(TLIdentity::globalRootSerialized());
    ASSERT_TRUE(root.save());

    reload();
    ASSERT_EQ(storage().identities().size(), 2);
    const TLIdentity found = storage().findIdentityByMD5(identity.md5());
    ASSERT_FALSE(found.isNull());
    EXPECT_TRUE(found.verify());
    EXPECT_EQ(found.serialize(), identity.serialize());
    EXPECT_EQ(storage().findIdentityByVelmorPathName(QStringLiteral("/")).md5(), root.md5());
    EXPECT_TRUE(storage().findIdentityByVelmorPathName(QStringLiteral("/nobody")).isNull());
    EXPECT_TRUE(storage().findIdentityByMD5(QString()).isNull());
    TLIdentity out;
    EXPECT_TRUE(storage().retrieveIdentity(identity.md5(), out));
    EXPECT_EQ(out.md5(), identity.md5());

    EXPECT_TRUE(storage().removeIdentity(root.md5()));
    EXPECT_FALSE(storage().removeIdentity(root.md5()));
    reload();
    EXPECT_EQ(storage().identities().size(), 1);
}

TEST_F(KeyStorage, DamagedFilesAreRejectedAndKeptAside)
{
    reload();
    TLIdentity identity = sampleIdentity();
    ASSERT_TRUE(identity.sign(TLKey_Private::generate()));
    ASSERT_TRUE(identity.save());
    const QString damagedIdentity = storePath(QStringLiteral("identities/0000.identity"));
    const QString damagedPair = storePath(QStringLiteral("signpairs/0000.pair"));
    const QString hugeIdentity = storePath(QStringLiteral("identities/ffff.identity"));
    for (const QString &path : {damagedIdentity, damagedPair}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(identity.serialize().left(40));
    }
    QFile huge(hugeIdentity);
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
    huge.write(QByteArray(TLIdentity::MaxFormSize + 1, 'x'));
    huge.close();
    // The same identity under a name that is not its key is no stored record of it.
    const QString copy = storePath(QStringLiteral("identities/copy.identity"));
    ASSERT_TRUE(QFile::copy(storePath(QStringLiteral("identities/%1.identity").arg(identity.md5())), copy));

    reload();
    EXPECT_EQ(storage().identities().size(), 1);
    EXPECT_TRUE(storage().signPairs().isEmpty());
    for (const QString &path : {damagedIdentity, damagedPair, hugeIdentity, copy}) {
        EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
        EXPECT_TRUE(QFileInfo::exists(path + QStringLiteral(".rejected"))) << path.toStdString();
    }
    reload();
    EXPECT_EQ(storage().identities().size(), 1);
}

TEST_F(KeyStorage, SignPairFormRoundTripAndRefusals)
{
    const TLSignPair pair(QStringLiteral("<DEVICE>"), QStringLiteral("pc-ø"), QStringLiteral("ola"),
                          QByteArray(32, 'p'));
    const QByteArray form = pair.serialize();
    const TLSignPair back = TLSignPair::deserialize(form);
    EXPECT_EQ(back.publicKey(), pair.publicKey());
    EXPECT_EQ(back.computerName(), pair.computerName());
    for (int length = 0; length < form.size(); ++length)
        EXPECT_TRUE(TLSignPair::deserialize(form.left(length)).isNull()) << length;
    EXPECT_TRUE(TLSignPair::deserialize(form + 'x').isNull());
    EXPECT_TRUE(TLSignPair(QStringLiteral("t"), {}, {}, QByteArray(31, 'p')).serialize().isEmpty());
}
} // namespace
