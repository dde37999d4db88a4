// Rights implied by the roles.
#include "ImpliedPermissions.h"
#include "TLIdentity.h"

#include <gtest/gtest.h>

namespace
{
TLIdentity holding(const QStringList &names)
{
    TLIdentity identity = TLIdentity::create(TLIdentity::User, "/u", "n", "o", "g", {}, {}, {}, false, {});
    for (const QString &name : names)
        identity.permissions().addChildPermission(name, QStringLiteral("granted"));
    return identity;
}

TEST(ImpliedPermissions, RolesAddTheirRightsMarkedImplied)
{
    struct Case {
        QStringList held;
        QStringList after;
    };
    const QStringList field{"control", "changeNetwork", "downloadData", "viewData", "viewSystemTab"};
    const QStringList end{"changeNetwork", "downloadData", "viewData", "viewSystemTab"};
    const std::vector<Case> cases = {
        {{}, {}},
        {{"shell"}, {"shell"}},
        {{"fieldUser"}, QStringList{"fieldUser"} + field},
        {{"endUser"}, QStringList{"endUser"} + end},
        {{"endUser", "shell", "fieldUser"}, QStringList{"endUser", "shell", "fieldUser"} + end + field},
        {{"FieldUser"}, {"FieldUser"}},
    };
    for (const Case &each : cases) {
        TLIdentity identity = holding(each.held);
        addImpliedPermissions(identity);
        EXPECT_EQ(identity.permissions().toStringList(), each.after) << each.held.join(',').toStdString();
        const auto &children = identity.permissions().children();
        for (int i = int(each.held.size()); i < children.size(); ++i)
            EXPECT_EQ(children.at(i).description(), QStringLiteral("<implied>"));
    }
}

TEST(ImpliedPermissions, HeldNamesListEachRolesRights)
{
    const TLIdentity both = holding({"fieldUser", "endUser"});
    EXPECT_EQ(heldPermissionNames(both),
              (QStringList{"fieldUser", "endUser", "control", "changeNetwork", "downloadData", "viewData",
                           "viewSystemTab", "changeNetwork", "downloadData", "viewData", "viewSystemTab"}));
    EXPECT_TRUE(heldPermissionNames(TLIdentity()).isEmpty());
}

TEST(ImpliedPermissions, NullIdentityIsLeftAlone)
{
    TLIdentity none;
    addImpliedPermissions(none);
    EXPECT_TRUE(none.isNull());
    EXPECT_TRUE(none.permissions().children().isEmpty());
}
} // namespace
