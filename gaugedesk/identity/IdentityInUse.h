// What the user is told about the identity the program works under: who it is and, when it
// grants no rights, why. Widget-free.
#pragma once

#include <QtCore/QString>

class TLIdentity;

namespace IdentityInUse
{
// "Identity in use: name : organisation : group (READY)", or with the reason its rights are
// missing: none chosen, its signature fails, not authorized by a trusted authority (PENDING), or
// its stored chain of grants was rejected.
QString describe(const TLIdentity &identity);
} // namespace IdentityInUse
