/*
 * Builds, signs and stores identities together with the block that grants their rights. prepare()
 * and changeRights() check the signer and return a signed but unstored Result; store() adds its
 * block to the stored chain and writes identity and chain together. authorize() runs prepare() and
 * store(), then compares the rights now held with those in the block. Failures travel as text in
 * Result::error, where an empty string means success, so callers must test it before using the
 * identity or block.
 */
#include "IdentityAuthorization.h"

#include "DeskLog.h"
#include "PermissionNames.h"
#include "TLCloudEngine.h"
#include "TLKey.h"
#include "TLKeyStorage.h"
#include "TLTrust.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QSet>

#include <algorithm>
#include <limits>

namespace
{
const QString ChainFull =
    QStringLiteral("The block chain of this identity holds %1 blocks, the most a chain can "
                   "hold: nothing was changed.")
        .arg(TLBlockChain::MaxBlocks);
const QString NotPermitted =
    QStringLiteral("The identity in use does not hold the permission \"authorizeUsers\": "
                   "nothing was signed.");

// The identity and block of a failed result stay default-constructed, so the error text is its one
// meaningful field.
IdentityAuthorization::Result failed(const QString &text)
{
    IdentityAuthorization::Result result;
    result.error = text;
    return result;
}

// The clock's second, or a second after every block of the identity's stored chain that counts
// now when one of them is stamped as late or later: a block written here is taken after all it
// ends, and counts at once (never past the clock's tolerance). Blocks stamped further ahead wait
// for their time and are not waited for.
quint32 stampAfterChain(const QString &md5)
{
    // With the clock at 1000, a tolerance above 4 and counting blocks stamped 998 and 1003, the
    // first changes nothing and the second moves the stamp to 1004. The sums are done in 64 bits
    // and capped at the largest quint32, so the final cast cannot wrap round to an early time.
    const qint64 now = TLCloudEngine::engine().secondsNow();
    const qint64 latest =
        std::min<qint64>(now + TLTrust::AheadTolerance, std::numeric_limits<quint32>::max());
    qint64 stamp = std::clamp<qint64>(now, 0, latest);
    TLBlockChain chain;
    if (!TLKeyStorage::keyStorage().retrieveBlockChain(md5, chain))
        return quint32(stamp);
    for (const TLBlock &block : chain.blocks()) {
        if (TLTrust::due(block.time(), now) && block.time() >= stamp)
            stamp = std::min<qint64>(qint64(block.time()) + 1, latest);
    }
    return quint32(stamp);
}

// The chain with each block once, at its first place.
TLBlockChain withoutRepeats(const TLBlockChain &chain)
{
    // Two blocks are the same when their serialized forms match byte for byte. The order of the
    // remaining blocks is kept.
    TLBlockChain once(chain.md5());
    QSet<QByteArray> seen;
    for (const TLBlock &block : chain.blocks()) {
        const QByteArray form = block.serialize(false);
        if (!seen.contains(form)) {
            seen.insert(form);
            once.addBlock(block);
        }
    }
    return once;
}

// Whether the identity's stored chain holds as many blocks as a chain can.
bool chainFull(const QString &md5)
{
    // Repeats are left out of the count because store() drops them before its own limit check.
    // Counting them here would refuse a chain that store() still has room in. An identity without
    // a readable chain is not full.
    TLBlockChain chain;
    return TLKeyStorage::keyStorage().retrieveBlockChain(md5, chain) &&
           withoutRepeats(chain).blocks().size() >= TLBlockChain::MaxBlocks;
}

// The stored authority or anchor of the public key; null when none is held here.
TLIdentity signerOf(const QByteArray &publicKey)
{
    // Stored authorities are searched before the anchors, so a key found in both is described by
    // its stored identity. The type is tested for stored identities and not for anchors.
    for (const TLIdentity &identity : TLKeyStorage::keyStorage().identities())
        if (identity.publicKey() == publicKey && identity.type() == TLIdentity::SigningAuthority)
            return identity;
    for (const TLIdentity &anchor : TLCloudEngine::engine().trustAnchors())
        if (anchor.publicKey() == publicKey)
            return anchor;
    return TLIdentity();
}
} // namespace

bool IdentityAuthorization::usableAuthority(const TLIdentity &authority)
{
    // The null test comes first, and the key pair is looked up last, once type, signature and
    // trust have passed. Trust alone is not enough: prepare() and changeRights() go on to load the
    // private key of this same pair.
    if (authority.isNull() || authority.type() != TLIdentity::SigningAuthority || !authority.verify() ||
        !TLTrust::isTrustedSigner(authority.publicKey()))
        return false;
    const TLSignPair pair = TLKeyStorage::keyStorage().findSignPairByPublicKey(authority.publicKey());
    return !pair.isNull() && pair.hasPrivateKey();
}

QString IdentityAuthorization::fingerprint(const QByteArray &publicKey)
{
    // Eight bytes give 16 hex digits, cut into four groups, as in "0a1b 2c3d 4e5f 6071". The text
    // is for telling keys apart by eye; code that must match keys compares the full bytes.
    const QByteArray hex = QCryptographicHash::hash(publicKey, QCryptographicHash::Sha256).left(8).toHex();
    QStringList groups;
    for (int i = 0; i < hex.size(); i += 4)
        groups << QString::fromLatin1(hex.mid(i, 4));
    return groups.join(QLatin1Char(' '));
}

QString IdentityAuthorization::authorityText(const TLIdentity &authority)
{
    return QStringLiteral("%1 : %2 : %3 (key %4)")
        .arg(authority.name(), authority.organisation(), authority.group(),
             fingerprint(authority.publicKey()));
}

QString IdentityAuthorization::signerText(const QByteArray &publicKey)
{
    const TLIdentity signer = signerOf(publicKey);
    return signer.isNull()
               ? QStringLiteral("an authority not on this computer (key %1)").arg(fingerprint(publicKey))
               : authorityText(signer);
}

QList<TLPermission> IdentityAuthorization::heldRights(const QString &md5)
{
    const TLTrust::CountScope count;
    // The chains have to be applied before the permissions are read, or the list would lack the
    // rights granted by blocks. An identity that is not stored, not trusted or whose chains fail
    // to apply gives the same empty list as one without rights, so callers cannot tell these cases
    // apart.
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
    // Entries are matched by MD5, so a current identity that is also in the store appears once.
    const bool listed = std::any_of(found.cbegin(), found.cend(), [&current](const TLIdentity &authority) {
        return authority.md5() == current.md5();
    });
    if (!listed && engine.hasPermission(PermissionNames::authorizeUsers) && usableAuthority(current))
        found.append(current);
    return found;
}

bool IdentityAuthorization::maySign()
{
    return TLCloudEngine::engine().hasPermission(PermissionNames::authorizeUsers);
}

// Every refusal returns before storage is touched, so a failed call leaves nothing to undo. The
// permission of the identity in use is tested apart from the chosen authority: the first decides
// whether this user may sign, the second whether that key can.
IdentityAuthorization::Result IdentityAuthorization::prepare(const Request &request)
{
    const TLTrust::CountScope count;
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
    TLIdentity identity =
        TLIdentity::create(request.type, request.path, request.name, request.organisation, request.group,
                           request.notes, request.email, request.phone, request.sms, request.passwordMD5);
    if (identity.isNull() || request.publicKey.isEmpty())
        return failed(QStringLiteral("Could not create digital identity!"));
    // The requester's key goes in before sign(), because a signature made earlier could not cover
    // it.
    identity.setPublicKey(request.publicKey);
    DeskLog::line(QStringLiteral("Signing TLIdentity %1 by %2.").arg(identity.name(), authority.name()));
    if (!identity.sign(key))
        return failed(QStringLiteral("Could not create digital identity!"));

    // A working copy, since rights of the previous identity may be added to what the request asks
    // for.
    QList<TLPermission> grants = request.grants;
    // A new path makes a new key: what the previous identity held goes with it.
    if (!request.replaceGrants && !request.previousMD5.isEmpty() && request.previousMD5 != identity.md5()) {
        // Rights are matched by name, and the request's own entry wins. If the request grants A
        // while the previous identity holds A, B and an implied C, the block grants A and B. This
        // has to happen before store(), which removes the previous identity and with it the source
        // of these rights.
        for (const TLPermission &held : heldRights(request.previousMD5)) {
            const bool granted =
                std::any_of(grants.cbegin(), grants.cend(),
                            [&held](const TLPermission &grant) { return grant.name() == held.name(); });
            if (!granted && held.description() != PermissionNames::impliedDescription)
                grants.append(held);
        }
    }
    // Tested before the block is built, so that no grant is signed for a chain with no room for
    // it. store() tests again on the chain it is about to write.
    if (chainFull(identity.md5()))
        return failed(ChainFull);
    // The identity is the block's first element and the permissions follow. authorize() uses
    // isIdentity() to skip it when it reads the rights back.
    QList<TLBlockElement> elements{TLBlockElement(identity)};
    for (const TLPermission &grant : grants)
        elements.append(TLBlockElement(TLPermission(grant.name(), grant.description())));
    // The superseding mark is what separates replacing from adding: with empty data the earlier
    // grants stay in force beside this one.
    TLBlock block(request.replaceGrants ? QByteArray(TLBlock::SupersedingData) : QByteArray(), TLBlock::Grant,
                  stampAfterChain(identity.md5()), elements);
    if (!block.sign(key) || !block.verify())
        return failed(QStringLiteral("Could not verify block!"));
    Result result;
    result.identity = identity;
    result.block = block;
    return result;
}

QString IdentityAuthorization::store(const Result &prepared, const QString &previousMD5, QString *warning)
{
    // One count before the change and one after it, which the check that follows shares.
    const TLTrust::CountScope count;
    TLKeyStorage &storage = TLKeyStorage::keyStorage();
    const TLIdentity &identity = prepared.identity;
    // Looked up before anything is written, as the new identity may have the same MD5. Once the
    // stored one is trusted, both the new identity and the signer of its block must be trusted
    // too; passing one test is not enough. An identity that is new here or stored untrusted skips
    // this refusal.
    const TLIdentity before = storage.findIdentityByMD5(identity.md5());
    if (!before.isNull() && before.trusted() &&
        (!identity.trusted() || !TLTrust::isTrustedSigner(prepared.block.signerKey())))
        return QStringLiteral(
            "The identity is signed by a trusted authority: an untrusted authority cannot replace it!");
    // The block joins the stored chain: a superseding grant ends the earlier ones by its rule,
    // and the chain stays the prefix the cloud server holds.
    TLBlockChain chain(identity.md5());
    // A missing chain and a rejected one both lead to an empty chain, and the rejected case is
    // logged as well. Assigning a new chain also discards whatever the failed read may have left
    // in the variable.
    if (!storage.retrieveBlockChain(identity.md5(), chain)) {
        if (storage.hasRejectedBlockChain(identity.md5()))
            DeskLog::line(
                QStringLiteral("The damaged chain of %1 is replaced by a new one").arg(identity.md5()));
        chain = TLBlockChain(identity.md5());
    }
    chain = withoutRepeats(chain);
    // A block that is already in the chain is neither added again nor held against the limit.
    // Storing the same Result twice therefore leaves the chain at the same length, even when it is
    // full.
    const QByteArray form = prepared.block.serialize(false);
    const bool held = std::any_of(chain.blocks().cbegin(), chain.blocks().cend(),
                                  [&form](const TLBlock &block) { return block.serialize(false) == form; });
    if (!held && chain.blocks().size() >= TLBlockChain::MaxBlocks)
        return ChainFull;
    if (!held && !chain.addBlock(prepared.block))
        return QStringLiteral("Could not verify block!");
    QString why;
    // The detailed reason goes to the log, while the user gets a fixed text.
    if (!storage.storeIdentityWithChain(identity, chain, &why)) {
        DeskLog::line(QStringLiteral("Identity %1 and its chain not stored: %2").arg(identity.md5(), why));
        return QStringLiteral(
            "Could not store the digital identity and its block chain: nothing was changed.");
    }
    // The previous identity goes last, so a failure to store the new one leaves the old one in
    // place. An empty previousMD5, an unchanged one or one that is no longer stored needs no
    // removal.
    if (!previousMD5.isEmpty() && previousMD5 != identity.md5() &&
        !storage.findIdentityByMD5(previousMD5).isNull() && !storage.removeIdentity(previousMD5)) {
        DeskLog::line(
            QStringLiteral("The identity %1 of the previous path could not be removed").arg(previousMD5));
        // By now the new identity is stored, so a failed removal is a warning and the function
        // still returns success. The old identity is read again to tell the user its path and
        // whether it still carries rights.
        if (warning) {
            const TLIdentity previous = storage.findIdentityByMD5(previousMD5);
            *warning =
                QStringLiteral("The identity under the previous path \"%1\" could not be removed from this "
                               "computer: it is still stored%2. Delete it in the identity manager.")
                    .arg(previous.velmorPath(),
                         previous.trusted()
                             ? QStringLiteral(", still trusted and still holds its permissions")
                             : QString());
        }
    }
    return QString();
}

IdentityAuthorization::Result IdentityAuthorization::authorize(const Request &request)
{
    const TLTrust::CountScope count;
    Result result = prepare(request);
    if (result.error.isEmpty())
        result.error = store(result, request.previousMD5, &result.warning);
    if (result.error.isEmpty()) {
        // The rights are taken from the signed block and not from the request, because prepare()
        // may have added those of the previous identity. When the block adds to earlier grants,
        // other rights are expected to remain, so just the missing ones are reported.
        QList<TLPermission> granted;
        for (const TLBlockElement &element : result.block.elements())
            if (!element.isIdentity())
                granted.append(element.permission());
        result.differences = differences(result.identity.md5(), granted, !request.replaceGrants);
    }
    return result;
}

// The identity's own list and the grants that count are gathered separately. If A and B are asked,
// the own list holds A and another signer's block grants C, the result says that C is still
// granted by that signer and that B is not granted. An unasked right in the own list is not
// reported.
QStringList IdentityAuthorization::differences(const QString &md5, const QList<TLPermission> &asked,
                                               bool onlyMissing)
{
    const TLTrust::CountScope count;
    TLKeyStorage &storage = TLKeyStorage::keyStorage();
    const TLIdentity identity = storage.findIdentityByMD5(md5);
    QStringList wanted;
    for (const TLPermission &right : asked)
        if (right.description() != PermissionNames::impliedDescription)
            wanted << right.name();
    QStringList told;
    const QList<TLTrust::Grant> grants = TLTrust::grants(identity);
    QStringList held;
    for (const TLPermission &own : identity.permissions().children())
        held << own.name();
    for (const TLTrust::Grant &grant : grants) {
        // Each grant is noted as held before the filter below, since the last loop needs the
        // complete list even when surplus rights are not told.
        held << grant.permission.name();
        if (onlyMissing || wanted.contains(grant.permission.name()))
            continue;
        const QString line = QStringLiteral("\"%1\" is still granted by %2.")
                                 .arg(grant.permission.name(), signerText(grant.signerKey));
        // Several blocks of one signer can grant the same right and give one line. Grants of it by
        // two signers give two lines, as their texts differ.
        if (!told.contains(line))
            told << line;
    }
    for (const QString &name : std::as_const(wanted))
        if (!held.contains(name))
            told << QStringLiteral("\"%1\" is not granted.").arg(name);
    return told;
}

// Returns a Result for store() in which the stored identity is unchanged and the block alone is
// new. The new list of rights is complete, not a set of changes: a granted right missing from it
// is dropped.
IdentityAuthorization::Result IdentityAuthorization::changeRights(const QString &authorityMD5,
                                                                  const QString &md5,
                                                                  const QList<TLPermission> &rights)
{
    const TLTrust::CountScope count;
    TLKeyStorage &storage = TLKeyStorage::keyStorage();
    if (!maySign())
        return failed(NotPermitted);
    if (authorityMD5.isEmpty())
        return failed(QStringLiteral("No authority to sign with!"));
    const TLIdentity authority = storage.findIdentityByMD5(authorityMD5);
    if (!usableAuthority(authority))
        return failed(QStringLiteral("No valid authority to sign with!"));
    const TLIdentity identity = storage.findIdentityByMD5(md5);
    // An untrusted identity is turned away because heldRights() gives it no rights, whatever its
    // chain grants.
    if (identity.isNull() || !identity.trusted())
        return failed(QStringLiteral("The identity is not authorized: its permissions cannot be changed."));
    TLKey_Private key;
    if (!storage.findSignPairByPublicKey(authority.publicKey()).loadPrivateKey(key))
        return failed(QStringLiteral("Could not load signing key!"));
    // The identity's own signed list is part of it: only authorizing it again changes that.
    for (const TLPermission &own : identity.permissions().children()) {
        // The comparison is by name, so a different description does not count as a removal.
        const bool kept = std::any_of(rights.cbegin(), rights.cend(), [&own](const TLPermission &right) {
            return right.name() == own.name();
        });
        if (!kept)
            return failed(
                QStringLiteral("The permission \"%1\" is part of the identity itself and cannot be removed "
                               "here: authorize the identity again without it.")
                    .arg(own.name()));
    }
    if (chainFull(md5))
        return failed(ChainFull);
    // Own and implied rights are accepted in the list but not written to the block. With A in the
    // own list and A, B and an implied C asked, the elements are the identity and B. If nothing
    // remains, the block holds the identity alone and still supersedes the earlier grants.
    QList<TLBlockElement> elements{TLBlockElement(identity)};
    for (const TLPermission &right : rights) {
        const bool own = identity.permissions().hasPermission(right.name());
        if (right.description() != PermissionNames::impliedDescription && !own)
            elements.append(TLBlockElement(TLPermission(right.name(), right.description())));
    }
    TLBlock block(QByteArray(TLBlock::SupersedingData), TLBlock::Grant, stampAfterChain(md5), elements);
    if (!block.sign(key) || !block.verify())
        return failed(QStringLiteral("Could not verify block!"));
    Result result;
    result.identity = identity;
    result.block = block;
    return result;
}

QString IdentityAuthorization::notice(const TLIdentity &identity)
{
    QString text =
        QStringLiteral(
            "The following digital identity has been authenticated:\n\nName: %1\nOrg: %2\nGroup: %3")
            .arg(identity.name(), identity.organisation(), identity.group());
    // The line is added when there are notes, so the message never ends in an empty label.
    if (!identity.notes().isEmpty())
        text += QStringLiteral("\nNotes: %1").arg(identity.notes());
    return text;
}
