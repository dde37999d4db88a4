#include "IdentityAuthorization.h"

#include "DeskLog.h"
#include "PermissionNames.h"
#include "TLCloudEngine.h"
#include "TLKey.h"
#include "TLKeyStorage.h"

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
    if (authority.isNull() || authority.type() != TLIdentity::SigningAuthority || !authority.verify())
        return false;
    const TLSignPair pair = TLKeyStorage::keyStorage().findSignPairByPublicKey(authority.publicKey());
    return !pair.isNull() && pair.hasPrivateKey();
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

    QList<TLBlockElement> elements{TLBlockElement(identity)};
    for (const TLPermission &grant : request.grants)
        elements.append(TLBlockElement(TLPermission(grant.name(), grant.description())));
    TLBlock block(QByteArray(), TLBlock::Grant, quint32(QDateTime::currentSecsSinceEpoch()), elements);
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
    TLBlockChain chain(identity.md5());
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
        result.error = store(result, request.previousMD5);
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
