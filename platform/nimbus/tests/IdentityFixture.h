// A user identity with every field set, and a key storage in a temporary folder.
#pragma once

#include "TLIdentity.h"
#include "TLKeyStorage.h"

#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

inline TLIdentity sampleIdentity()
{
    TLIdentity identity = TLIdentity::create(
        TLIdentity::User, QStringLiteral("/newIdentities/513"), QStringLiteral("Zoë Åberg"),
        QStringLiteral("Nordal Wells"), QStringLiteral("Field crew 4"), QStringLiteral("notes\nsecond line"),
        QStringLiteral("zoe@example.org"), QStringLiteral("+47 555 0100"), true,
        QStringLiteral("0123456789ABCDEF0123456789abcdef"));
    identity.permissions().addChildPermission(QStringLiteral("fieldUser"), QStringLiteral("Field work"));
    identity.permissions().addChildPermission(QStringLiteral("shell"), QString());
    identity.setMembers({QStringLiteral("d41d8cd98f00b204e9800998ecf8427e")});
    return identity;
}

class TemporaryKeyStorage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        TLKeyStorage::keyStorage().setFolder(folder.path() + QStringLiteral("/store"));
    }
    void TearDown() override { TLKeyStorage::keyStorage().setFolder(QString()); }
    QString storePath(const QString &relative) const
    {
        return folder.path() + QStringLiteral("/store/") + relative;
    }

    QTemporaryDir folder;
};
