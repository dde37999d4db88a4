#include "IdentityAuthorization.h"

#include "DeskLog.h"
#include "PermissionNames.h"
#include "TLCloudEngine.h"
#include "TLKey.h"
#include "TLKeyStorage.h"
#include "TLTrust.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDateTime>

#include <algorithm>

namespace
{
const QString NotPermitted = QStringLiteral("The identity in use does not hold the permission \"authorizeUsers\": "
                                            "nothing was signed.");

IdentityAuthorization::Result failed(const QString &text)
{
    IdentityAuthorization::Result result;
    result.error = text;
    return result;
}
} // namespace

bool IdentityAuthorization::usableAuthority(const TLIdentity &authority)
{
    if (authority.isNull() || authority.type() != TLIdentity::SigningAuthority || !authority.verify() ||
        !TLTrust::isTrustedSigner(authority.publicKey()))
        return false;
    const TLSignPair pair = TLKeyStorage::keyStorage().findSignPairByPublicKey(authority.publicKey());
    return !pair.isNull() && pair.hasPrivateKey();
}

QString IdentityAuthorization::fingerprint(const QByteArray &publicKey)
{
    const QByteArray hex = QCryptographicHash::hash(publicKey, QCryptographicHash::Sha256).left(8).toHex();
    QStringList groups;
    for (int i = 0; i < hex.size(); i += 4)
        groups << QString::fromLatin1(hex.mid(i, 4));
    return groups.join(QLatin1Char(' '));
}

QString IdentityAuthorization::authorityText(const TLIdentity &authority)
{
    return QStringLiteral("%1 : %2 : %3 (key %4)")
        .arg(authority.name(), authority.organisation(), authority.group(), fingerprint(authority.publicKey()));
}

QList<TLPermission> IdentityAuthorization::heldRights(const QString &md5)
{
    TLIdentity stored = TLKeyStorage::keyStorage().findIdentityByMD5(md5);
    if (stored.isNull() || !stored.trusted() || !stored.applyAllBlockChains())
        return {};
    return stored.permissions().children();
}

QList<TLIdentity> IdentityAuthorization::authorities()
{
    QList<TLIdentity> found;
    for (const TLIdentity &identity : TLKeyStorage::keyStorage().identities())
        if (usableAuthority(identity))
            found.append(identity);
    // The current identity joins only when it can sign here and is not listed yet.
    const TLCloudEngine &engine = TLCloudEngine::engine();
    const TLIdentity &current = engine.identity();
    const bool listed = std::any_of(found.cbegin(), found.cend(),
                                    [&current](const TLIdentity &authority) { return authority.md5() == current.md5(); });
    if (!listed && engine.hasPermission(PermissionNames::authorizeUsers) && usableAuthority(current))
        found.append(current);
    return found;
}

bool IdentityAuthorization::maySign()
{
    return TLCloudEngine::engine().hasPermission(PermissionNames::authorizeUsers);
}

IdentityAuthorization::Result IdentityAuthorization::prepare(const Request &request)
{
    TLKeyStorage &storage = TLKeyStorage::keyStorage();
    if (!maySign())
        return failed(NotPermitted);
    const TLIdentity authority = storage.findIdentityByMD5(request.authorityMD5);
    if (!usableAuthority(authority))
        return failed(QStringLiteral("No valid authority to sign with!"));
    if (!request.path.startsWith(QLatin1Char('/')))
        return failed(QStringLiteral("Invalid Velmor path!"));
    TLKey_Private key;
    if (!storage.findSignPairByPublicKey(authority.publicKey()).loadPrivateKey(key))
        return failed(QStringLiteral("Could not load signing key!"));
    TLIdentity identity = TLIdentity::create(request.type, request.path, request.name, request.organisation,
                                             request.group, request.notes, request.email, request.phone, request.sms,
                                             request.passwordMD5);
    if (identity.isNull() || request.publicKey.isEmpty())
        return failed(QStringLiteral("Could not create digital identity!"));
    identity.setPublicKey(request.publicKey);
    DeskLog::line(QStringLiteral("Signing TLIdentity %1 by %2.").arg(identity.name(), authority.name()));
    if (!identity.sign(key))
        return failed(QStringLiteral("Could not create digital identity!"));

    QList<TLPermission> grants = request.grants;
    // A new path makes a new key: what the previous identity held goes with it.
    if (!request.replaceGrants && !request.previousMD5.isEmpty() && request.previousMD5 != identity.md5()) {
        for (const TLPermission &held : heldRights(request.previousMD5)) {
            const bool granted = std::any_of(grants.cbegin(), grants.cend(),
                                             [&held](const TLPermission &grant) { return grant.name() == held.name(); });
            if (!granted && held.description() != PermissionNames::impliedDescription)
                grants.append(held);
        }
    }
    QList<TLBlockElement> elements{TLBlockElement(identity)};
    for (const TLPermission &grant : grants)
        elements.append(TLBlockElement(TLPermission(grant.name(), grant.description())));
    TLBlock block(request.replaceGrants ? QByteArray(TLBlock::SupersedingData) : QByteArray(), TLBlock::Grant,
                  quint32(QDateTime::currentSecsSinceEpoch()), elements);
    if (!block.sign(key) || !block.verify())
        return failed(QStringLiteral("Could not verify block!"));
    Result result;
    result.identity = identity;
    result.block = block;
    return result;
}

QString IdentityAuthorization::store(const Result &prepared, const QString &previousMD5)
{
    TLKeyStorage &storage = TLKeyStorage::keyStorage();
    const TLIdentity &identity = prepared.identity;
    const TLIdentity before = storage.findIdentityByMD5(identity.md5());
    if (!before.isNull() && before.trusted() &&
        (!identity.trusted() || !TLTrust::isTrustedSigner(prepared.block.signerKey())))
        return QStringLiteral("The identity is signed by a trusted authority: an untrusted authority cannot replace it!");
    // The block joins the stored chain: a superseding grant ends the earlier ones by its rule,
    // and the chain stays the prefix the cloud server holds.
    TLBlockChain chain(identity.md5());
    if (!storage.retrieveBlockChain(identity.md5(), chain)) {
        if (storage.hasRejectedBlockChain(identity.md5()))
            DeskLog::line(QStringLiteral("The damaged chain of %1 is replaced by a new one").arg(identity.md5()));
        chain = TLBlockChain(identity.md5());
    }
    if (!chain.addBlock(prepared.block))
        return QStringLiteral("Could not verify block!");
    QString why;
    if (!storage.storeIdentityWithChain(identity, chain, &why)) {
        DeskLog::line(QStringLiteral("Identity %1 and its chain not stored: %2").arg(identity.md5(), why));
        return QStringLiteral("Could not store the digital identity and its block chain: nothing was changed.");
    }
    if (!previousMD5.isEmpty() && previousMD5 != identity.md5())
        storage.removeIdentity(previousMD5);
    return QString();
}

IdentityAuthorization::Result IdentityAuthorization::authorize(const Request &request)
{
    Result result = prepare(request);
    if (result.error.isEmpty())
        result.error = store(result, request.previousMD5);
    return result;
}

IdentityAuthorization::Result IdentityAuthorization::changeRights(const QString &authorityMD5, const QString &md5,
                                                                 const QList<TLPermission> &rights)
{
    TLKeyStorage &storage = TLKeyStorage::keyStorage();
    if (!maySign())
        return failed(NotPermitted);
    if (authorityMD5.isEmpty())
        return failed(QStringLiteral("No authority to sign with!"));
    const TLIdentity authority = storage.findIdentityByMD5(authorityMD5);
    if (!usableAuthority(authority))
        return failed(QStringLiteral("No valid authority to sign with!"));
    const TLIdentity identity = storage.findIdentityByMD5(md5);
    if (identity.isNull() || !identity.trusted())
        return failed(QStringLiteral("The identity is not authorized: its permissions cannot be changed."));
    TLKey_Private key;
    if (!storage.findSignPairByPublicKey(authority.publicKey()).loadPrivateKey(key))
        return failed(QStringLiteral("Could not load signing key!"));
    // The identity's own signed list is part of it: only authorizing it again changes that.
    for (const TLPermission &own : identity.permissions().children()) {
        const bool kept = std::any_of(rights.cbegin(), rights.cend(),
                                      [&own](const TLPermission &right) { return right.name() == own.name(); });
        if (!kept)
            return failed(QStringLiteral("The permission \"%1\" is part of the identity itself and cannot be removed "
                                         "here: authorize the identity again without it.")
                              .arg(own.name()));
    }
    QList<TLBlockElement> elements{TLBlockElement(identity)};
    for (const TLPermission &right : rights) {
        const bool own = identity.permissions().hasPermission(right.name());
        if (right.description() != PermissionNames::impliedDescription && !own)
            elements.append(TLBlockElement(TLPermission(right.name(), right.description())));
    }
    TLBlock block(QByteArray(TLBlock::SupersedingData), TLBlock::Grant, quint32(QDateTime::currentSecsSinceEpoch()),
                  elements);
    if (!block.sign(key) || !block.verify())
        return failed(QStringLiteral("Could not verify block!"));
    Result result;
    result.identity = identity;
    result.block = block;
    return result;
}

QString IdentityAuthorization::notice(const TLIdentity &identity)
{
    QString text = QStringLiteral("The following digital identity has been authenticated:\n\nName: %1\nOrg: %2\nGroup: %3")
                       .arg(identity.name(), identity.organisation(), identity.group());
    if (!identity.notes().isEmpty())
        text += QStringLiteral("\nNotes: %1").arg(identity.notes());
    return text;
}
