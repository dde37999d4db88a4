// Whom the identity library trusts. The anchors are fixed identities (the built-in root "/" and
// "/KeyRecovery", or those of an anchor file). An identity is trusted when it verifies and it is
// an anchor, is signed by an anchor's key, or is signed by the key of a trusted signing authority
// (type 3) that holds "authorizeUsers". A trusted identity's rights are its own list and what
// the grant blocks of its stored chain that name it and verify give it.
// Grants are taken by their time stamps, never by their order in the chain; a block that stands
// in the chain a second time counts at its first place only. A superseding grant
// (TLBlock::supersedes) ends every grant stamped before it or with it, so the rights it leaves
// out stay removed whatever older block is replayed; grants stamped after it add to it. Where
// several superseding grants share a stamp, a right stays only when each of them keeps it. A
// block whose signer is not trusted here (no longer, or never: an authority this computer never
// held) may only take rights away: its superseding grant keeps only what it lists of what was
// held, and its other grants give nothing; any other grant counts only while its signer is
// trusted. A block stamped more than AheadTolerance past the clock (TLCloudEngine::secondsNow)
// counts only once its time has come: until then a clock that runs ahead neither gives back a
// right taken away nor ends a grant. Every walk is bounded in depth and stops at a key it is
// already following, so cycles trust nothing.
//
// One count decides each signer key once (again only where it is asked deeper in a walk than
// before, with less of the depth bound left) and reads and verifies each chain once; calls made
// while a CountScope lives share one count, which starts again when the store, the anchors or
// the clock changed (TLCloudEngine::trustGeneration).
//
// Anchor file: one identity's stored form in Base64 per line; empty lines and lines beginning
// with "#" are skipped.
#pragma once

#include "TLIdentity.h"
#include "TLPermission.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>

namespace TLTrust
{
constexpr int MaxDepth = 8;
// How far (in seconds) a block may be stamped past this computer's clock and still count now.
constexpr qint64 AheadTolerance = 300;

// Whether a block stamped at the time counts at the clock's second now.
inline bool due(quint32 time, qint64 now)
{
    return qint64(time) <= now + AheadTolerance;
}

// While one lives, every call below shares one count.
class CountScope
{
public:
    CountScope();
    ~CountScope();
    CountScope(const CountScope &) = delete;
    CountScope &operator=(const CountScope &) = delete;

private:
    bool m_owner = false;
};

bool isTrusted(const TLIdentity &identity);
// Whether the key belongs to an anchor or to a trusted authority holding "authorizeUsers".
bool isTrustedSigner(const QByteArray &publicKey);
// A right a stored grant gives, and the key of the signer whose block gives it.
struct Grant {
    TLPermission permission;
    QByteArray signerKey;
};
// The rights the identity's stored grant blocks give it, one entry per right and signer, in the
// order they were first given; none when it is not trusted.
QList<Grant> grants(const TLIdentity &identity);
// The same rights once each.
QList<TLPermission> grantedPermissions(const TLIdentity &identity);
// Whether the identity holds the right by trust: its own list or a grant (none when untrusted).
bool holds(const TLIdentity &identity, const QString &permission);

QList<TLIdentity> builtinAnchors();
// The anchors of a file; empty (and *error) when it cannot be read, holds none, or any line is
// no identity that verifies.
QList<TLIdentity> readAnchorFile(const QString &path, QString *error);
QByteArray anchorFileText(const QList<TLIdentity> &anchors);
} // namespace TLTrust
