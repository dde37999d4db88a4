// A password kept only as a salted scrypt verifier:
//   "scrypt$<N>$<r>$<p>$<salt, Base64>$<32-byte key, Base64>"
#pragma once

#include <QtCore/QByteArray>

namespace PasswordVerifier
{
// Empty when the random source or scrypt failed.
QByteArray make(const QByteArray &password);
bool matches(const QByteArray &verifier, const QByteArray &password);
} // namespace PasswordVerifier
