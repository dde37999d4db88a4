// Ed25519 keys of the identity library. A private key lives in memory only while it is used;
// on disk it is a PKCS#8 PEM file readable by its owner alone (see TLKeyStorage).
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <memory>

namespace Ed25519
{
constexpr int PublicKeySize = 32;
constexpr int SignatureSize = 64;

// True when signature is a valid signature of data by the raw 32-byte public key.
bool verify(const QByteArray &publicKey, const QByteArray &data, const QByteArray &signature);
// The raw public key as PEM "PUBLIC KEY" text (SubjectPublicKeyInfo): the key data of an
// identity request's QR payload. Empty for a key of the wrong size.
QByteArray publicKeyPem(const QByteArray &publicKey);
// The raw public key of such a text; empty when it is none or no Ed25519 key.
QByteArray publicKeyFromPem(const QByteArray &pem);
} // namespace Ed25519

// A private signing key (move-only; null when default-built or not loaded).
class TLKey_Private
{
public:
    TLKey_Private();
    ~TLKey_Private();
    TLKey_Private(TLKey_Private &&other) noexcept;
    TLKey_Private &operator=(TLKey_Private &&other) noexcept;
    TLKey_Private(const TLKey_Private &) = delete;
    TLKey_Private &operator=(const TLKey_Private &) = delete;

    // A new random key; null when the random source failed.
    static TLKey_Private generate();
    // The key of a PKCS#8 PEM text; null (and *error) when it is none or no Ed25519 key.
    static TLKey_Private fromPem(const QByteArray &pem, QString *error = nullptr);

    bool isNull() const { return !m_key; }
    // The raw 32-byte public key; empty while null.
    QByteArray publicKey() const;
    // The 64-byte signature of data; empty while null or on failure.
    QByteArray sign(const QByteArray &data) const;
    // The PKCS#8 PEM text (a secret: goes only into a file of the owner's).
    QByteArray toPem() const;

private:
    struct Handle;
    std::unique_ptr<Handle> m_key;
};
