// Rights implied by roles.
#include "ImpliedPermissions.h"

#include "PermissionNames.h"
#include "TLIdentity.h"

QStringList impliedPermissionNames(const QString &role)
{
    QStringList names;
    // fieldUser gets control first and then the four shared rights, five in all; endUser gets just
    // those four.
    if (role == PermissionNames::fieldUser)
        names.append(PermissionNames::control);
    if (role == PermissionNames::fieldUser || role == PermissionNames::endUser)
        names << PermissionNames::changeNetwork << PermissionNames::downloadData << PermissionNames::viewData
              << PermissionNames::viewSystemTab;
    return names;
}

void addImpliedPermissions(TLIdentity &identity)
{
    if (identity.isNull())
        return;
    // Must run before the held list is read, or a role granted only by a block would imply
    // nothing.
    identity.applyAllBlockChains();
    // A copy taken before the loop, so the rights added below are not themselves walked.
    const QList<TLPermission> held = identity.permissions().children();
    for (const TLPermission &permission : held) {
        for (const QString &name : impliedPermissionNames(permission.name()))
            identity.permissions().addChildPermission(name, PermissionNames::impliedDescription);
    }
}

QStringList heldPermissionNames(const TLIdentity &identity)
{
    QStringList names = identity.permissions().toStringList();
    // Keeps the loop off the list that += is growing. Holding only endUser gives endUser,
    // changeNetwork, downloadData, viewData, viewSystemTab.
    const QStringList own = names;
    for (const QString &name : own)
        names += impliedPermissionNames(name);
    return names;
}
