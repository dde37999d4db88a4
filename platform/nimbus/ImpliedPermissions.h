// The rights the roles "fieldUser" and "endUser" imply. They are added in memory only, with
// the description "<implied>", and never granted or stored on their own.
#pragma once

#include <QtCore/QStringList>

class TLIdentity;

// The rights a role implies, in order; empty for a name that is no role.
QStringList impliedPermissionNames(const QString &role);
// Applies the identity's block chains, then adds, for each role it holds (in order), the
// rights that role implies. A null identity is left alone.
void addImpliedPermissions(TLIdentity &identity);
// The names the identity holds in order, then the names its roles imply (role by role).
QStringList heldPermissionNames(const TLIdentity &identity);
