// Works under an identity holding only the given rights; the previous one comes back after.
// The identity is signed by the store's test authority (so its rights count) and not stored.
#pragma once

#include "SeedAuthority.h"
#include "TLCloudEngine.h"
#include "TLIdentity.h"

#include <QtCore/QStringList>

#include <gtest/gtest.h>

namespace DesktopTest
{
class RightsOnly
{
public:
    explicit RightsOnly(const QStringList &rights) : m_previous(TLCloudEngine::engine().identity())
    {
        TLIdentity identity = TLIdentity::create(TLIdentity::User, QStringLiteral("/newIdentities/Limited"),
                                                 QStringLiteral("Limited"), QStringLiteral("Nordal"),
                                                 QStringLiteral("Crew"), {}, {}, {}, false, {});
        identity.setPublicKey(QByteArray(32, 'L'));
        for (const QString &right : rights)
            identity.permissions().addChildPermission(right, QString());
        QString error;
        EXPECT_TRUE(SeedAuthority::signByAuthority(identity, &error)) << error.toStdString();
        TLCloudEngine::engine().setIdentity(identity);
    }
    ~RightsOnly() { TLCloudEngine::engine().setIdentity(m_previous); }
    RightsOnly(const RightsOnly &) = delete;
    RightsOnly &operator=(const RightsOnly &) = delete;

private:
    TLIdentity m_previous;
};
} // namespace DesktopTest
