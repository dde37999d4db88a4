// Authorizing a requested identity: a new identity with the requester's public key, signed by
// a signing authority held here, and one block granting its rights signed by the same
// authority. Both are signed and the block verified before anything is stored. Widget-free.
#pragma once

#include "TLBlock.h"
#include "TLIdentity.h"
#include "TLPermission.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace IdentityAuthorization
{
// Signing authorities whose private key this computer holds (type 3, verifying, trusted to
// sign), in the store's order, then the current identity when it holds "authorizeUsers", can
// sign the same way and is not listed yet: only identities that authorize() accepts.
QList<TLIdentity> authorities();
// Whether the identity can sign here: type 3, verifies, is an anchor or a trusted authority
// holding "authorizeUsers", and its sign pair's private key is held.
bool usableAuthority(const TLIdentity &authority);
// The first 8 bytes of the key's SHA-256 in hex, in groups of four digits: tells authorities
// of the same name apart.
QString fingerprint(const QByteArray &publicKey);
// "name : organisation : group (key <fingerprint>)", an authority's entry in a choice.
QString authorityText(const TLIdentity &authority);
// The stored authority or anchor of the key as authorityText(), else "an authority not on this
// computer (key <fingerprint>)".
QString signerText(const QByteArray &publicKey);
// The rights the stored identity of the key holds through trust (its own list and its grants),
// in order; none when it is not stored or not trusted.
QList<TLPermission> heldRights(const QString &md5);

struct Request {
    QString authorityMD5;
    int type = TLIdentity::User;
    QString path, name, organisation, group, notes, email, phone;
    bool sms = false;
    QString passwordMD5;
    QByteArray publicKey;       // the requester's
    QString previousMD5;        // the request as stored; removed when the path changed
    QList<TLPermission> grants; // name and description of each granted right
    // Whether the grant supersedes what the identity holds; else it adds to it (and, when the
    // path changed, what the previous identity held is granted again).
    bool replaceGrants = false;
};
struct Result {
    TLIdentity identity;
    TLBlock block;
    QString error;   // one of the texts the user is shown; empty on success
    QString warning; // what did not go as asked although the identity was stored
    // After authorize(): how the rights held differ from the grant (differences()); empty when
    // it holds as made.
    QStringList differences;
};
// Whether the identity in use holds "authorizeUsers" now: nothing is signed without it.
bool maySign();
// Signs the identity and its grant block and verifies the block; nothing is stored. A block
// that replaces the grants carries TLBlock::SupersedingData. Every block is stamped with the
// engine's clock, or a second after the latest block of the identity's stored chain that counts
// now when that is as late or later, never past the clock's tolerance (TLTrust::AheadTolerance).
Result prepare(const Request &request);
// Stores a prepared identity and its block, appended to the identity's stored chain, removing
// previousMD5's identity when it differs; the error text, empty on success. The chain and the
// identity are stored as one change: on failure both files are as they were. A trusted stored
// identity is never replaced by an untrusted one. The chain keeps each block once; a chain that
// holds TLBlockChain::MaxBlocks blocks takes no more. When previousMD5's identity stays,
// *warning says so.
QString store(const Result &prepared, const QString &previousMD5, QString *warning = nullptr);
// prepare() then store(), then the rights counted again: every right of the block must be held,
// and, when the block replaces the grants, nothing else.
Result authorize(const Request &request);
// A superseding grant of exactly the rights (implied ones and the identity's own list left out)
// to the stored, trusted identity of the key, signed by the authority and stamped after every
// block of its chain that counts now (as prepare()): once stored, rights left out are gone
// whatever older block a chain brings back. Refused when a right of the identity's own list is left out, or
// when its chain is full. Nothing is stored here.
Result changeRights(const QString &authorityMD5, const QString &md5, const QList<TLPermission> &rights);

// How the rights the stored identity of the key holds now differ from the asked ones (implied
// ones left out): one line per right still granted, naming who grants it, and per asked right
// not held. Empty when they agree.
// With onlyMissing, only the asked rights not held are told.
QStringList differences(const QString &md5, const QList<TLPermission> &asked, bool onlyMissing = false);

// "The following digital identity has been authenticated: ..." for the e-mail and text message.
QString notice(const TLIdentity &identity);
} // namespace IdentityAuthorization
