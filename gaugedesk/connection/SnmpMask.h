// How the desktop masks the SNMP user's two passwords for the unit (0x1262 "BBB"): SHA-1 of
// a nonce and the shared salt, XORed into the first 20 bytes of each password.
#pragma once

#include <QtCore/QByteArray>

namespace SnmpMask
{
// Password lengths in bytes the unit accepts.
constexpr int MinLength = 8;
constexpr int MaxLength = 40;

bool lengthAccepted(const QByteArray &password);

// "<random>.<seconds since 1970>" from the system's cryptographic source.
QByteArray makeNonce();
QByteArray makeNonce(quint32 random, qint64 secondsSinceEpoch);

// The salt both sides use.
QByteArray salt();

// Byte i XOR SHA-1(nonce + salt)[i] for i below 20; later bytes unchanged.
QByteArray mask(const QByteArray &password, const QByteArray &nonce, const QByteArray &salt);
} // namespace SnmpMask
