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

QList<TLPermission> grantsAt(const TLIdentity &identity, int depth, QSet<QByteArray> &following)
{
    TLBlockChain chain;
    const QString md5 = identity.md5();
    if (!TLKeyStorage::keyStorage().retrieveBlockChain(md5, chain))
        return {};
    // The grants that count, in the order of their time stamps (chain order among equal ones).
    // A block that comes again later in the chain is a replay: only its first place counts.
    QList<std::pair<quint32, const TLBlock *>> grants;
    QSet<QByteArray> seen;
    for (const TLBlock &block : chain.blocks()) {
        const TLIdentity subject = block.subject();
        if (block.type() != TLBlock::Grant || subject.md5() != md5 || subject.publicKey() != identity.publicKey())
            continue;
        const QByteArray form = block.serialize(false);
        if (seen.contains(form))
            continue;
        seen.insert(form);
        if (!block.verify() || !signerTrustedAt(block.signerKey(), depth, following))
            continue;
        grants.append({block.time(), &block});
    }
    std::stable_sort(grants.begin(), grants.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    // The latest superseding grant ends everything before it; a block replayed later keeps its
    // own, older time stamp.
    qsizetype first = 0;
    for (qsizetype i = 0; i < grants.size(); ++i) {
        if (grants.at(i).second->supersedes())
            first = i;
    }
    QList<TLPermission> granted;
    for (qsizetype i = first; i < grants.size(); ++i) {
        for (const TLBlockElement &element : grants.at(i).second->elements()) {
            if (!element.isIdentity())
                granted.append(element.permission());
        }
    }
    return granted;
}

bool holdsAt(const TLIdentity &identity, const QString &permission, int depth, QSet<QByteArray> &following)
{
    for (const TLPermission &own : identity.permissions().children()) {
        if (own.name() == permission && !own.isGranted() && own.description() != PermissionNames::impliedDescription)
            return true;
    }
    for (const TLPermission &granted : grantsAt(identity, depth, following)) {
        if (granted.name() == permission)
            return true;
    }
    return false;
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

QList<TLPermission> grantedPermissions(const TLIdentity &identity)
{
    QSet<QByteArray> following;
    if (!trustedAt(identity, 0, following))
        return {};
    return grantsAt(identity, 0, following);
}

bool holds(const TLIdentity &identity, const QString &permission)
{
    QSet<QByteArray> following;
    return trustedAt(identity, 0, following) && holdsAt(identity, permission, 0, following);
}

QList<TLIdentity> builtinAnchors()
{
    QList<TLIdentity> anchors;
    for (const QByteArray &form : {TLIdentity::globalRootSerialized(), TLIdentity::globalRecoverySerialized()}) {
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
            *error = QStringLiteral("%1 line %2: %3").arg(path).arg(i + 1).arg(anchor.isNull() ? why : QStringLiteral("does not verify"));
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
