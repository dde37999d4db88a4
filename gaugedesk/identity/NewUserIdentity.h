// New user identities of this computer: a random path under "/newIdentities", signed by the
// computer's sign pair and kept in the key storage.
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
// Creates a user identity granted the rights, signs it with the engine's sign pair and
// saves it. Null (and *error) when any step fails.
TLIdentity createSigned(const QString &name, const QString &company, const QString &group,
                        const QStringList &permissions, QString *error);
} // namespace NewUserIdentity
