// Works under an identity holding only the given rights; the previous one comes back after.
#pragma once

#include "TLCloudEngine.h"
#include "TLIdentity.h"

#include <QtCore/QStringList>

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
        for (const QString &right : rights)
            identity.permissions().addChildPermission(right, QString());
        TLCloudEngine::engine().setIdentity(identity);
    }
    ~RightsOnly() { TLCloudEngine::engine().setIdentity(m_previous); }
    RightsOnly(const RightsOnly &) = delete;
    RightsOnly &operator=(const RightsOnly &) = delete;

private:
    TLIdentity m_previous;
};
} // namespace DesktopTest
