// Whom the identity library trusts. The anchors are fixed identities (the built-in root "/" and
// "/KeyRecovery", or those of an anchor file). An identity is trusted when it verifies and it is
// an anchor, is signed by an anchor's key, or is signed by the key of a trusted signing authority
// (type 3) that holds "authorizeUsers". Rights count only from such signers: a trusted
// identity's own list, and the grant blocks of its stored chain that name it and verify with a
// trusted signer's key. Grants are taken in the order of their time stamps: a superseding grant
// (TLBlock::supersedes) ends every grant before it, so the rights it leaves out stay removed
// whatever older block is replayed; grants after it add to it. A block that stands in the chain
// a second time counts at its first place only. Every walk is bounded in depth and stops at a key it is already
// following, so cycles trust nothing.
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

bool isTrusted(const TLIdentity &identity);
// Whether the key belongs to an anchor or to a trusted authority holding "authorizeUsers".
bool isTrustedSigner(const QByteArray &publicKey);
// The rights the identity's stored grant blocks give it; none when it is not trusted.
QList<TLPermission> grantedPermissions(const TLIdentity &identity);
// Whether the identity holds the right by trust: its own list or a grant (none when untrusted).
bool holds(const TLIdentity &identity, const QString &permission);

QList<TLIdentity> builtinAnchors();
// The anchors of a file; empty (and *error) when it cannot be read, holds none, or any line is
// no identity that verifies.
QList<TLIdentity> readAnchorFile(const QString &path, QString *error);
QByteArray anchorFileText(const QList<TLIdentity> &anchors);
} // namespace TLTrust
