// New user identities of this computer: by default a random path under "/newIdentities", the
// public key of the computer's sign pair, kept in the key storage. A request is signed by that
// pair itself (pending until an authority signs it); the seeding tool's identities are signed
// by the store's test authority (SeedAuthority.h).
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>

class TLIdentity;

namespace NewUserIdentity
{
// "/newIdentities/%1" with the 8 bytes read as a signed 64-bit integer, least significant
// byte first; empty when there are not exactly 8 bytes.
QString pathFor(const QByteArray &eightBytes);
struct Fields {
    QString name, company, group, notes, email, phone;
    bool sms = false;
    // Empty: a random "/newIdentities/%1" path.
    QString path;
};

// The most bytes one request picture's code carries (a QR symbol of version 40 with error
// correction M).
constexpr int MaxRequestBytes = 2331;
// The bytes of the signed request the fields make (with the longest random path when none is
// given); more than MaxRequestBytes when a field passes the identity's own limits.
int requestBytes(const Fields &fields);

// An identity request: the user identity signed by the engine's sign pair, saved. Null (and
// *error) when any step fails. With stored given, a pair without its private key gives the
// unsigned identity, not saved, and *stored false.
TLIdentity createRequest(const Fields &fields, QString *error, bool *stored = nullptr);
// A user identity of the engine's sign pair, signed by the store's test authority, which
// grants the rights in a block; saved. Null (and *error) when any step fails.
TLIdentity createAuthorized(const Fields &fields, const QStringList &permissions, QString *error);
TLIdentity createSigned(const QString &name, const QString &company, const QString &group,
                        const QStringList &permissions, QString *error);
} // namespace NewUserIdentity
