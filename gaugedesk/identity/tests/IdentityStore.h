// A key storage and a default settings store in a temporary folder, and identities in it.
#pragma once

#include "DeskPaths.h"
#include "StartupIdentity.h"
#include "TLCloudEngine.h"
#include "TLKey.h"
#include "TLKeyStorage.h"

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
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder.filePath(QStringLiteral("config")));
        TLKeyStorage::keyStorage().setFolder(folder.filePath(QStringLiteral("store")));
        TLCloudEngine::engine().setIdentity(TLIdentity());
        TLCloudEngine::engine().setSignPair(TLSignPair());
    }
    void TearDown() override
    {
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
    static TLIdentity savedIdentity(const QString &name, const TLKey_Private &key, const QStringList &rights = {},
                                    int type = TLIdentity::User)
    {
        TLIdentity identity = TLIdentity::create(type, QStringLiteral("/newIdentities/%1").arg(name), name,
                                                 QStringLiteral("Nordal"), QStringLiteral("Crew"), {}, {}, {}, false,
                                                 {});
        for (const QString &right : rights)
            identity.permissions().addChildPermission(right, QString());
        EXPECT_TRUE(identity.sign(key));
        EXPECT_TRUE(identity.save());
        return identity;
    }

    QTemporaryDir folder;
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
