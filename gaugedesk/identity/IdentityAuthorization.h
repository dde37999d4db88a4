// Authorizing a requested identity: a new identity with the requester's public key, signed by
// a signing authority held here, and one block granting its rights signed by the same
// authority. Both are signed and the block verified before anything is stored. Widget-free.
#pragma once

#include "TLBlock.h"
#include "TLIdentity.h"
#include "TLPermission.h"

#include <QtCore/QList>
#include <QtCore/QString>

namespace IdentityAuthorization
{
// Signing authorities whose private key this computer holds (type 3, verifying), in the
// store's order, then the current identity when it holds "authorizeUsers", can sign the same
// way and is not listed yet: only identities that authorize() accepts.
QList<TLIdentity> authorities();
// Whether the identity can sign here: type 3, verifies, its sign pair's private key is held.
bool usableAuthority(const TLIdentity &authority);

struct Request
{
    QString authorityMD5;
    int type = TLIdentity::User;
    QString path, name, organisation, group, notes, email, phone;
    bool sms = false;
    QString passwordMD5;
    QByteArray publicKey;       // the requester's
    QString previousMD5;        // the request as stored; removed when the path changed
    QList<TLPermission> grants; // name and description of each granted right
};
struct Result
{
    TLIdentity identity;
    TLBlock block;
    QString error; // one of the texts the user is shown; empty on success
};
// Signs the identity and its grant block and verifies the block; nothing is stored.
Result prepare(const Request &request);
// Stores a prepared identity and a chain of its block, removing previousMD5's identity when it
// differs; the error text, empty on success.
QString store(const Result &prepared, const QString &previousMD5);
// prepare() then store().
Result authorize(const Request &request);

// "The following digital identity has been authenticated: ..." for the e-mail and text message.
QString notice(const TLIdentity &identity);
} // namespace IdentityAuthorization
