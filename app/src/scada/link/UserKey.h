// Stored user keys: the password's first 511 bytes (Latin-1), zero-padded to a multiple
// of 8, encrypted with DES in ECB mode under the unit's 8-byte login key.
#pragma once

#include <QByteArray>
#include <QString>

namespace UserKey
{

constexpr int MaxPasswordBytes = 511;
constexpr int MaxKeyBytes = 512;

// The option that holds the login key as 16 hexadecimal digits; the built-in value when
// it is unset or not 8 bytes.
constexpr const char *LoginKeyOption = "Link.loginKey";
QByteArray builtInLoginKey();
// The login key in force (never logged).
QByteArray loginKey();

// The zero-padded password bytes a key is made from.
QByteArray paddedPassword(const QString &password);
QByteArray makeKey(const QString &password, const QByteArray &loginKey);
// The padded password bytes of a stored key (its length rounded up to 8, at most 512).
QByteArray decryptKey(const QByteArray &key, const QByteArray &loginKey);
// SHA-1 of the padded password bytes followed by the challenge.
QByteArray loginResponse(const QByteArray &paddedPassword, const QByteArray &challenge);
// Cryptographically random bytes (empty when the source fails).
QByteArray randomBytes(int count);

} // namespace UserKey
