// Trust rules of the identity library.
#include "TLTrust.h"

#include "PermissionNames.h"
#include "TLBlock.h"
#include "TLCloudEngine.h"
#include "TLKeyStorage.h"

#include <QtCore/QFile>
#include <QtCore/QSet>

#include <algorithm>
#include <utility>

namespace
{
constexpr qint64 MaxAnchorFileSize = 1024 * 1024;

bool trustedAt(const TLIdentity &identity, int depth, QSet<QByteArray> &following);
bool holdsAt(const TLIdentity &identity, const QString &permission, int depth, QSet<QByteArray> &following);

bool isAnchorKey(const QByteArray &publicKey)
{
    for (const TLIdentity &anchor : TLCloudEngine::engine().trustAnchors()) {
        if (!publicKey.isEmpty() && anchor.publicKey() == publicKey)
            return true;
    }
    return false;
}

bool isAnchor(const TLIdentity &identity)
{
    const QByteArray form = identity.serialize();
    for (const TLIdentity &anchor : TLCloudEngine::engine().trustAnchors()) {
        if (!form.isEmpty() && anchor.serialize() == form)
            return true;
    }
    return false;
}

bool signerTrustedAt(const QByteArray &signerKey, int depth, QSet<QByteArray> &following)
{
    if (isAnchorKey(signerKey))
        return true;
    if (signerKey.isEmpty() || depth >= TLTrust::MaxDepth || following.contains(signerKey))
        return false;
    following.insert(signerKey);
    bool trusted = false;
    for (const TLIdentity &authority : TLKeyStorage::keyStorage().identities()) {
        if (authority.type() == TLIdentity::SigningAuthority && authority.publicKey() == signerKey &&
            trustedAt(authority, depth + 1, following) &&
            holdsAt(authority, PermissionNames::authorizeUsers, depth + 1, following)) {
            trusted = true;
            break;
        }
    }
    following.remove(signerKey);
    return trusted;
}

bool trustedAt(const TLIdentity &identity, int depth, QSet<QByteArray> &following)
{
    if (!identity.verify())
        return false;
    return isAnchor(identity) || signerTrustedAt(identity.signerKey(), depth, following);
}

// One stored grant block that counts: the identity's, verified, at its first place in the chain.
struct Counted {
    const TLBlock *block;
    bool signerTrusted;
};

bool listed(const QList<TLTrust::Grant> &grants, const QString &name)
{
    return std::any_of(grants.cbegin(), grants.cend(),
                       [&name](const TLTrust::Grant &grant) { return grant.permission.name() == name; });
}

// What a superseding block says the identity holds from its stamp on. A signer trusted now gives
// what it lists; one no longer trusted (it was when its block was stored) only keeps, of what
// was held, what it lists: its removal stands, its own grants went with it.
QList<TLTrust::Grant> statedBy(const Counted &counted, const QList<TLTrust::Grant> &held)
{
    QList<TLTrust::Grant> stated;
    for (const TLBlockElement &element : counted.block->elements()) {
        if (element.isIdentity())
            continue;
        const QString name = element.permission().name();
        if (counted.signerTrusted) {
            if (!listed(stated, name))
                stated.append({element.permission(), counted.block->signerKey()});
        } else if (!listed(stated, name)) {
            for (const TLTrust::Grant &grant : held)
                if (grant.permission.name() == name)
                    stated.append(grant);
        }
    }
    return stated;
}

QList<TLTrust::Grant> grantsAt(const TLIdentity &identity, int depth, QSet<QByteArray> &following)
{
    TLBlockChain chain;
    const QString md5 = identity.md5();
    if (!TLKeyStorage::keyStorage().retrieveBlockChain(md5, chain))
        return {};
    // A block that comes again later in the chain is a replay: only its first place counts.
    // Superseding blocks count whoever signed them: the store takes blocks only from signers it
    // trusts, so each was trusted when it came. Other grants count while their signer is trusted.
    QList<Counted> counted;
    QSet<QByteArray> seen;
    for (const TLBlock &block : chain.blocks()) {
        const TLIdentity subject = block.subject();
        if (block.type() != TLBlock::Grant || subject.md5() != md5 ||
            subject.publicKey() != identity.publicKey())
            continue;
        const QByteArray form = block.serialize(false);
        if (seen.contains(form))
            continue;
        seen.insert(form);
        if (!block.verify())
            continue;
        const bool trusted = signerTrustedAt(block.signerKey(), depth, following);
        if (trusted || block.supersedes())
            counted.append({&block, trusted});
    }
    // Taken stamp by stamp; the chain's order never decides anything.
    std::stable_sort(counted.begin(), counted.end(),
                     [](const Counted &a, const Counted &b) { return a.block->time() < b.block->time(); });
    QList<TLTrust::Grant> held;
    for (qsizetype first = 0; first < counted.size();) {
        qsizetype end = first;
        bool superseded = false;
        while (end < counted.size() && counted.at(end).block->time() == counted.at(first).block->time())
            superseded = counted.at(end++).block->supersedes() || superseded;
        if (superseded) {
            // The superseding blocks of one stamp: a right stays only where each of them keeps
            // it. Other grants of that stamp end with them.
            QList<TLTrust::Grant> next;
            bool any = false;
            for (qsizetype i = first; i < end; ++i) {
                if (!counted.at(i).block->supersedes())
                    continue;
                const QList<TLTrust::Grant> stated = statedBy(counted.at(i), held);
                if (!any)
                    next = stated;
                else
                    next.removeIf([&stated](const TLTrust::Grant &grant) {
                        return !listed(stated, grant.permission.name());
                    });
                any = true;
            }
            held = next;
        } else {
            for (qsizetype i = first; i < end; ++i) {
                for (const TLBlockElement &element : counted.at(i).block->elements()) {
                    if (element.isIdentity())
                        continue;
                    const QByteArray signer = counted.at(i).block->signerKey();
                    const bool again =
                        std::any_of(held.cbegin(), held.cend(), [&](const TLTrust::Grant &grant) {
                            return grant.permission.name() == element.permission().name() &&
                                   grant.signerKey == signer;
                        });
                    if (!again)
                        held.append({element.permission(), signer});
                }
            }
        }
        first = end;
    }
    return held;
}

bool holdsAt(const TLIdentity &identity, const QString &permission, int depth, QSet<QByteArray> &following)
{
    for (const TLPermission &own : identity.permissions().children()) {
        if (own.name() == permission && !own.isGranted() &&
            own.description() != PermissionNames::impliedDescription)
            return true;
    }
    return listed(grantsAt(identity, depth, following), permission);
}
} // namespace

namespace TLTrust
{
bool isTrusted(const TLIdentity &identity)
{
    QSet<QByteArray> following;
    return trustedAt(identity, 0, following);
}

bool isTrustedSigner(const QByteArray &publicKey)
{
    QSet<QByteArray> following;
    return signerTrustedAt(publicKey, 0, following);
}

QList<Grant> grants(const TLIdentity &identity)
{
    QSet<QByteArray> following;
    if (!trustedAt(identity, 0, following))
        return {};
    return grantsAt(identity, 0, following);
}

QList<TLPermission> grantedPermissions(const TLIdentity &identity)
{
    QList<TLPermission> granted;
    for (const Grant &grant : grants(identity)) {
        const bool again = std::any_of(granted.cbegin(), granted.cend(), [&grant](const TLPermission &right) {
            return right.name() == grant.permission.name();
        });
        if (!again)
            granted.append(grant.permission);
    }
    return granted;
}

bool holds(const TLIdentity &identity, const QString &permission)
{
    QSet<QByteArray> following;
    return trustedAt(identity, 0, following) && holdsAt(identity, permission, 0, following);
}

QList<TLIdentity> builtinAnchors()
{
    QList<TLIdentity> anchors;
    for (const QByteArray &form :
         {TLIdentity::globalRootSerialized(), TLIdentity::globalRecoverySerialized()}) {
        const TLIdentity anchor = TLIdentity::deserialize(form);
        if (anchor.verify())
            anchors.append(anchor);
    }
    return anchors;
}

QList<TLIdentity> readAnchorFile(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return {};
    }
    const QByteArray text = file.read(MaxAnchorFileSize + 1);
    if (text.size() > MaxAnchorFileSize) {
        *error = QStringLiteral("%1: larger than %2 bytes").arg(path).arg(MaxAnchorFileSize);
        return {};
    }
    QList<TLIdentity> anchors;
    const QList<QByteArray> lines = text.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const auto decoded = QByteArray::fromBase64Encoding(line, QByteArray::AbortOnBase64DecodingErrors);
        QString why = QStringLiteral("not Base64");
        const TLIdentity anchor = decoded ? TLIdentity::deserialize(*decoded, &why) : TLIdentity();
        if (anchor.isNull() || !anchor.verify()) {
            *error = QStringLiteral("%1 line %2: %3")
                         .arg(path)
                         .arg(i + 1)
                         .arg(anchor.isNull() ? why : QStringLiteral("does not verify"));
            return {};
        }
        anchors.append(anchor);
    }
    if (anchors.isEmpty())
        *error = QStringLiteral("%1: no anchor").arg(path);
    return anchors;
}

QByteArray anchorFileText(const QList<TLIdentity> &anchors)
{
    QByteArray text("# Trust anchors: one identity in Base64 per line\n");
    for (const TLIdentity &anchor : anchors)
        text += anchor.serialize().toBase64() + '\n';
    return text;
}
} // namespace TLTrust
