// A key storage and a default settings store in a temporary folder, and identities in it.
#pragma once

#include "DeskPaths.h"
#include "SeedAuthority.h"
#include "StartupIdentity.h"
#include "TLCloudEngine.h"
#include "TLKey.h"
#include "TLKeyStorage.h"
#include "TLTrust.h"

#include <QtCore/QFile>

#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

class IdentityStore : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        DeskPaths::setApplicationNames();
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           folder.filePath(QStringLiteral("config")));
        // The test authority names its anchors in SCADA.ini of the configuration folder.
        m_configHome = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder.filePath(QStringLiteral("xdg-config"))));
        TLKeyStorage::keyStorage().setFolder(folder.filePath(QStringLiteral("store")));
        TLCloudEngine::engine().setIdentity(TLIdentity());
        TLCloudEngine::engine().setSignPair(TLSignPair());
    }
    void TearDown() override
    {
        if (m_configHome.isNull())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", m_configHome);
        TLCloudEngine::engine().setTrustAnchors(TLTrust::builtinAnchors());
        TLKeyStorage::keyStorage().setFolder(QString());
        TLCloudEngine::engine().setIdentity(TLIdentity());
        TLCloudEngine::engine().setSignPair(TLSignPair());
    }

    // Reads the store again, as a new start of the program would.
    void reload()
    {
        TLKeyStorage::keyStorage().setFolder(folder.filePath(QStringLiteral("store")));
        TLKeyStorage::keyStorage().loadIdentities();
        TLKeyStorage::keyStorage().loadSignPairs();
    }

    // A user identity signed by the key, saved.
    static TLIdentity savedIdentity(const QString &name, const TLKey_Private &key,
                                    const QStringList &rights = {}, int type = TLIdentity::User)
    {
        TLIdentity identity =
            TLIdentity::create(type, QStringLiteral("/newIdentities/%1").arg(name), name,
                               QStringLiteral("Nordal"), QStringLiteral("Crew"), {}, {}, {}, false, {});
        for (const QString &right : rights)
            identity.permissions().addChildPermission(right, QString());
        EXPECT_TRUE(identity.sign(key));
        EXPECT_TRUE(identity.save());
        return identity;
    }

    // A user identity of the key, listing the rights, signed by the store's test authority (so
    // it is trusted), saved.
    static TLIdentity authorizedIdentity(const QString &name, const TLKey_Private &own,
                                         const QStringList &rights = {}, int type = TLIdentity::User)
    {
        TLIdentity identity =
            TLIdentity::create(type, QStringLiteral("/newIdentities/%1").arg(name), name,
                               QStringLiteral("Nordal"), QStringLiteral("Crew"), {}, {}, {}, false, {});
        identity.setPublicKey(own.publicKey());
        for (const QString &right : rights)
            identity.permissions().addChildPermission(right, QString());
        QString error;
        EXPECT_TRUE(SeedAuthority::signByAuthority(identity, &error)) << error.toStdString();
        EXPECT_TRUE(identity.save());
        return identity;
    }

    QTemporaryDir folder;
    QByteArray m_configHome;
};

// The store with its built-in identities and this computer's sign pair, whose key is device.
class DeviceIdentityStore : public IdentityStore
{
protected:
    void SetUp() override
    {
        IdentityStore::SetUp();
        StartupIdentity::prepareKeyStorage();
        ASSERT_TRUE(StartupIdentity::prepareDeviceSignPair(QStringLiteral("pc"), QStringLiteral("u")));
        ASSERT_TRUE(TLCloudEngine::engine().signPair().loadPrivateKey(device));
    }

    TLKey_Private device;
};

// The store with the seeding tool's test authority, which signs what the tests authorize.
class AuthorityIdentityStore : public DeviceIdentityStore
{
protected:
    void SetUp() override
    {
        DeviceIdentityStore::SetUp();
        QString error;
        authority = SeedAuthority::ensure(&error);
        ASSERT_FALSE(authority.isNull()) << error.toStdString();
    }

    TLIdentity authority;
};
