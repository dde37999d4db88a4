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

IdentityAuthorization::Result IdentityAuthorization::prepare(const Request &request)
{
    TLKeyStorage &storage = TLKeyStorage::keyStorage();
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
    TLBlock block(QByteArray(), TLBlock::Grant, quint32(QDateTime::currentSecsSinceEpoch()), elements);
    if (!block.sign(key) || !block.verify())
        return failed(QStringLiteral("Could not verify block!"));
    Result result;
    result.identity = identity;
    result.block = block;
    return result;
}

QString IdentityAuthorization::store(const Result &prepared, const QString &previousMD5, bool replaceGrants)
{
    TLKeyStorage &storage = TLKeyStorage::keyStorage();
    const TLIdentity &identity = prepared.identity;
    const TLIdentity before = storage.findIdentityByMD5(identity.md5());
    if (!before.isNull() && before.trusted() &&
        (!identity.trusted() || !TLTrust::isTrustedSigner(prepared.block.signerKey())))
        return QStringLiteral("The identity is signed by a trusted authority: an untrusted authority cannot replace it!");
    TLBlockChain chain(identity.md5());
    if (!replaceGrants && !storage.retrieveBlockChain(identity.md5(), chain))
        chain = TLBlockChain(identity.md5());
    if (!chain.addBlock(prepared.block))
        return QStringLiteral("Could not verify block!");
    if (!storage.storeIdentity(identity))
        return QStringLiteral("Could not store the digital identity!");
    if (!storage.storeBlockChain(identity.md5(), chain)) {
        storage.removeIdentity(identity.md5());
        return QStringLiteral("Could not store the block chain!");
    }
    if (!previousMD5.isEmpty() && previousMD5 != identity.md5())
        storage.removeIdentity(previousMD5);
    TLCloudEngine::engine().refreshTrust();
    return QString();
}

IdentityAuthorization::Result IdentityAuthorization::authorize(const Request &request)
{
    Result result = prepare(request);
    if (result.error.isEmpty())
        result.error = store(result, request.previousMD5, request.replaceGrants);
    return result;
}

IdentityAuthorization::Result IdentityAuthorization::changeRights(const QString &authorityMD5, const QString &md5,
                                                                 const QList<TLPermission> &rights)
{
    TLKeyStorage &storage = TLKeyStorage::keyStorage();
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
    QList<TLBlockElement> elements{TLBlockElement(identity)};
    for (const TLPermission &right : rights)
        if (right.description() != PermissionNames::impliedDescription)
            elements.append(TLBlockElement(TLPermission(right.name(), right.description())));
    TLBlock block(QByteArray(), TLBlock::Grant, quint32(QDateTime::currentSecsSinceEpoch()), elements);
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
