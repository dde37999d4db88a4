// The byte payload of an identity request's QR code:
//   offset 0      u16 little-endian L: length of the key data
//   offset 2      L bytes of key data: the identity's public key as PEM "PUBLIC KEY" text
//   offset 2 + L  the identity's stored form (TLIdentity.h), to the end
// A payload under 260 bytes or under 2 + L bytes is refused, and so is one whose identity is
// not signed by its own key or whose key data names another key.
#pragma once

#include "TLIdentity.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

namespace RequestPayload
{
constexpr int MinimumSize = 260;

// Empty when the identity has no public key or no stored form.
QByteArray make(const TLIdentity &identity);
// The requested identity; null (and *error says why) when the payload is refused.
TLIdentity parse(const QByteArray &payload, QString *error);
} // namespace RequestPayload
