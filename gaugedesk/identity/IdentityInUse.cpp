/*
 * Builds one status sentence by testing the possible causes in turn, where the first that applies
 * decides the text. A failed signature is therefore reported before missing trust, and the chain
 * is looked at once both have passed.
 */
#include "IdentityInUse.h"

#include "TLIdentity.h"
#include "TLKeyStorage.h"

QString IdentityInUse::describe(const TLIdentity &identity)
{
    if (identity.isNull())
        return QStringLiteral("No identity in use: no permissions are granted.");
    const QString who = QStringLiteral("Identity in use: %1 : %2 : %3")
                            .arg(identity.name(), identity.organisation(), identity.group());
    if (!identity.verify())
        return who +
               QStringLiteral(" (NOT VALID): its signature does not verify, so it grants no permissions.");
    if (!identity.trusted())
        return who +
               QStringLiteral(" (PENDING): no trusted authority has authorized it yet, so it grants no "
                              "permissions. Send its identity request (Settings, \"Generate IR\") to your "
                              "organization's contact.");
    // Reading the chain rejects a damaged one.
    TLIdentity granted = identity;
    // The call is made for its effect on the key storage, which the next line asks, so its result
    // is not used. It works on the local variable because the parameter is const.
    granted.applyAllBlockChains();
    if (TLKeyStorage::keyStorage().hasRejectedBlockChain(identity.md5()))
        return who +
               QStringLiteral(" (READY): its stored chain of granted permissions was rejected as damaged, so "
                              "the permissions granted in it are missing. Ask your organization's contact to "
                              "authorize it again.");
    return who + QStringLiteral(" (READY)");
}
