// Trust rules of the identity library.
#include "TLTrust.h"

#include "PermissionNames.h"
#include "TLBlock.h"
#include "TLCloudEngine.h"
#include "TLKeyStorage.h"

#include <QtCore/QFile>
#include <QtCore/QHash>
#include <QtCore/QSet>

#include <algorithm>
#include <optional>
#include <utility>

namespace
{
constexpr qint64 MaxAnchorFileSize = 1024 * 1024;

// A decision and the depth it was made at. One that hit no key being followed and no depth
// bound, or was asked from the top, is the same whoever asks next at that depth or nearer the
// top; deeper down, less of the walk is left and it is made again.
template <typename Value> struct Decision {
    Value value;
    int depth;
};

// What one count knows.
struct Count {
    quint64 generation = 0;
    qint64 now = 0;
    QHash<QByteArray, Decision<bool>> signers;
    QHash<QString, std::optional<TLBlockChain>> chains;
    QHash<QString, Decision<QList<TLTrust::Grant>>> grants; // by key and public key
    QSet<QByteArray> following;
    bool bounded = false; // the decision under way hit the depth bound or a followed key
    int scopes = 0;
};
thread_local Count *t_count = nullptr;

// The count in force, started again when what it counts from changed.
Count &count()
{
    const TLCloudEngine &engine = TLCloudEngine::engine();
    Count &current = *t_count;
    if (current.generation != engine.trustGeneration()) {
        current.generation = engine.trustGeneration();
        current.now = engine.secondsNow();
        current.signers.clear();
        current.chains.clear();
        current.grants.clear();
    }
    return current;
}

bool trustedAt(const TLIdentity &identity, int depth);
bool holdsAt(const TLIdentity &identity, const QString &permission, int depth);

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

// Runs decide() for a key of the count, keeping its answer in memo where it holds for anyone.
template <typename Value, typename Key, typename Decide>
Value decided(QHash<Key, Decision<Value>> &memo, const Key &key, const QByteArray &followed, int depth,
              const Decide &decide)
{
    Count &c = count();
    const bool top = depth == 0 && c.following.isEmpty();
    const bool outerBounded = c.bounded;
    c.bounded = false;
    if (!followed.isEmpty())
        c.following.insert(followed);
    const Value value = decide();
    if (!followed.isEmpty())
        c.following.remove(followed);
    if (!c.bounded || top)
        memo.insert(key, {value, depth});
    c.bounded = c.bounded || outerBounded;
    return value;
}

bool signerTrustedAt(const QByteArray &signerKey, int depth)
{
    if (isAnchorKey(signerKey))
        return true;
    if (signerKey.isEmpty())
        return false;
    Count &c = count();
    const auto known = c.signers.constFind(signerKey);
    if (known != c.signers.cend() && depth <= known->depth)
        return known->value;
    if (depth >= TLTrust::MaxDepth || c.following.contains(signerKey)) {
        c.bounded = true;
        return false;
    }
    return decided(c.signers, signerKey, signerKey, depth, [&] {
        for (const TLIdentity &authority : TLKeyStorage::keyStorage().identities()) {
            if (authority.type() == TLIdentity::SigningAuthority && authority.publicKey() == signerKey &&
                trustedAt(authority, depth + 1) &&
                holdsAt(authority, PermissionNames::authorizeUsers, depth + 1))
                return true;
        }
        return false;
    });
}

bool trustedAt(const TLIdentity &identity, int depth)
{
    if (!identity.verify())
        return false;
    return isAnchor(identity) || signerTrustedAt(identity.signerKey(), depth);
}

// The identity's stored chain, read and verified once per count.
const std::optional<TLBlockChain> &chainOf(const QString &md5)
{
    Count &c = count();
    auto held = c.chains.find(md5);
    if (held == c.chains.end()) {
        TLBlockChain chain;
        std::optional<TLBlockChain> read;
        if (TLKeyStorage::keyStorage().retrieveBlockChain(md5, chain))
            read = chain;
        held = count().chains.insert(md5, read);
    }
    return *held;
}

// One stored grant block that counts: the identity's, verified, due, at its first place.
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
// what it lists; one not trusted here only keeps, of what was held, what it lists: its removal
// stands, its own grants count for nothing.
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

QList<TLTrust::Grant> countGrants(const TLIdentity &identity, const TLBlockChain &chain, int depth)
{
    const QString md5 = identity.md5();
    const qint64 now = count().now;
    // A block that comes again later in the chain is a replay: only its first place counts.
    // Superseding blocks count whoever signed them, to take away; other grants count while
    // their signer is trusted. A block stamped past the clock's tolerance waits for its time.
    QList<Counted> counted;
    QSet<QByteArray> seen;
    for (const TLBlock &block : chain.blocks()) {
        if (block.type() != TLBlock::Grant || !TLTrust::due(block.time(), now))
            continue;
        const TLIdentity subject = block.subject();
        if (subject.md5() != md5 || subject.publicKey() != identity.publicKey())
            continue;
        const QByteArray form = block.serialize(false);
        if (seen.contains(form))
            continue;
        seen.insert(form);
        const bool trusted = signerTrustedAt(block.signerKey(), depth);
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

QList<TLTrust::Grant> grantsAt(const TLIdentity &identity, int depth)
{
    const std::optional<TLBlockChain> &chain = chainOf(identity.md5());
    if (!chain)
        return {};
    const QString key = identity.md5() + QString::fromLatin1(identity.publicKey().toBase64());
    Count &c = count();
    const auto known = c.grants.constFind(key);
    if (known != c.grants.cend() && depth <= known->depth)
        return known->value;
    // The chain stays in the count while it is walked: the memo only grows.
    const TLBlockChain walked = *chain;
    return decided(c.grants, key, QByteArray(), depth, [&] { return countGrants(identity, walked, depth); });
}

bool holdsAt(const TLIdentity &identity, const QString &permission, int depth)
{
    for (const TLPermission &own : identity.permissions().children()) {
        if (own.name() == permission && !own.isGranted() &&
            own.description() != PermissionNames::impliedDescription)
            return true;
    }
    return listed(grantsAt(identity, depth), permission);
}
} // namespace

namespace TLTrust
{
CountScope::CountScope()
{
    if (!t_count) {
        t_count = new Count;
        t_count->generation = TLCloudEngine::engine().trustGeneration() + 1; // read at first use
        m_owner = true;
    }
}

CountScope::~CountScope()
{
    if (m_owner) {
        delete t_count;
        t_count = nullptr;
    }
}

bool isTrusted(const TLIdentity &identity)
{
    const CountScope scope;
    return trustedAt(identity, 0);
}

bool isTrustedSigner(const QByteArray &publicKey)
{
    const CountScope scope;
    return signerTrustedAt(publicKey, 0);
}

QList<Grant> grants(const TLIdentity &identity)
{
    const CountScope scope;
    if (!trustedAt(identity, 0))
        return {};
    return grantsAt(identity, 0);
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
    const CountScope scope;
    return trustedAt(identity, 0) && holdsAt(identity, permission, 0);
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
