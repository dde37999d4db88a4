// Ed25519 signing and verification on OpenSSL.
#include "TLKey.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

// Frees the key exactly once: it is held through the unique_ptr of TLKey_Private, which moves but
// never copies it. OpenSSL's key type stays out of the header this way.
struct TLKey_Private::Handle {
    explicit Handle(EVP_PKEY *key) : key(key) {}
    ~Handle() { EVP_PKEY_free(key); }
    EVP_PKEY *key;
};

namespace
{
// ctx is null when the allocation failed, so users test it before use; freeing null is harmless.
struct MdContext {
    MdContext() : ctx(EVP_MD_CTX_new()) {}
    ~MdContext() { EVP_MD_CTX_free(ctx); }
    EVP_MD_CTX *ctx;
};

struct Bio {
    explicit Bio(BIO *bio) : bio(bio) {}
    ~Bio() { BIO_free(bio); }
    BIO *bio;
};

const unsigned char *bytesOf(const QByteArray &data)
{
    return reinterpret_cast<const unsigned char *>(data.constData());
}
} // namespace

// Takes the raw key through an OpenSSL key object and verifies the data in one call. A wrong size,
// a key OpenSSL refuses and a signature that does not match all give false.
bool Ed25519::verify(const QByteArray &publicKey, const QByteArray &data, const QByteArray &signature)
{
    if (publicKey.size() != PublicKeySize || signature.size() != SignatureSize)
        return false;
    EVP_PKEY *key =
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytesOf(publicKey), size_t(PublicKeySize));
    if (!key) {
        ERR_clear_error();
        return false;
    }
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> owner(key, &EVP_PKEY_free);
    MdContext context;
    // Ed25519 hashes internally, so no digest may be named and the one-shot call is needed; the
    // update and final calls do not support it. Only 1 means valid, as OpenSSL also returns 0 or
    // negative values.
    bool valid = context.ctx && EVP_DigestVerifyInit(context.ctx, nullptr, nullptr, nullptr, key) == 1 &&
                 EVP_DigestVerify(context.ctx, bytesOf(signature), size_t(signature.size()), bytesOf(data),
                                  size_t(data.size())) == 1;
    // OpenSSL's error queue belongs to the thread; entries left here could be taken for a failure
    // of some later, unrelated call.
    ERR_clear_error();
    return valid;
}

QByteArray Ed25519::publicKeyPem(const QByteArray &publicKey)
{
    if (publicKey.size() != PublicKeySize)
        return QByteArray();
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytesOf(publicKey), size_t(PublicKeySize)),
        &EVP_PKEY_free);
    Bio out(BIO_new(BIO_s_mem()));
    QByteArray pem;
    if (key && out.bio && PEM_write_bio_PUBKEY(out.bio, key.get()) == 1) {
        char *data = nullptr;
        const long size = BIO_get_mem_data(out.bio, &data);
        // The memory belongs to the BIO and goes with it, so the text is copied out first.
        pem = QByteArray(data, int(size));
    }
    ERR_clear_error();
    return pem;
}

QByteArray Ed25519::publicKeyFromPem(const QByteArray &pem)
{
    if (pem.isEmpty() || pem.size() > 4096)
        return QByteArray();
    Bio in(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        in.bio ? PEM_read_bio_PUBKEY(in.bio, nullptr, nullptr, nullptr) : nullptr, &EVP_PKEY_free);
    QByteArray raw(PublicKeySize, '\0');
    // In and out: the buffer's room before the call, the bytes written after it. Other key types
    // are turned away by the type check before that.
    size_t size = size_t(PublicKeySize);
    const bool ok =
        key && EVP_PKEY_id(key.get()) == EVP_PKEY_ED25519 &&
        EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char *>(raw.data()), &size) == 1 &&
        size == size_t(PublicKeySize);
    ERR_clear_error();
    return ok ? raw : QByteArray();
}

// Defined here because the unique_ptr needs the complete Handle to destroy it, and the header only
// declares it.
TLKey_Private::TLKey_Private() = default;
TLKey_Private::~TLKey_Private() = default;
TLKey_Private::TLKey_Private(TLKey_Private &&other) noexcept = default;
TLKey_Private &TLKey_Private::operator=(TLKey_Private &&other) noexcept = default;

TLKey_Private TLKey_Private::generate()
{
    TLKey_Private result;
    EVP_PKEY *key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    if (key)
        result.m_key = std::make_unique<Handle>(key);
    ERR_clear_error();
    return result;
}

TLKey_Private TLKey_Private::fromPem(const QByteArray &pem, QString *error)
{
    TLKey_Private result;
    // The BIO reads pem in place without copying it, so the array must outlive the BIO.
    Bio bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    // Keys are stored without a passphrase; an encrypted one is refused rather than asked for.
    pem_password_cb *noPassphrase = [](char *, int, int, void *) { return -1; };
    EVP_PKEY *key = bio.bio ? PEM_read_bio_PrivateKey(bio.bio, nullptr, noPassphrase, nullptr) : nullptr;
    ERR_clear_error();
    if (!key) {
        if (error)
            *error = QStringLiteral("no private key in PEM form");
        return result;
    }
    if (EVP_PKEY_get_id(key) != EVP_PKEY_ED25519) {
        // No Handle owns the key yet, so this path must free it itself.
        EVP_PKEY_free(key);
        if (error)
            *error = QStringLiteral("the private key is not an Ed25519 key");
        return result;
    }
    result.m_key = std::make_unique<Handle>(key);
    return result;
}

QByteArray TLKey_Private::publicKey() const
{
    if (!m_key)
        return QByteArray();
    QByteArray raw(Ed25519::PublicKeySize, '\0');
    size_t length = size_t(raw.size());
    if (EVP_PKEY_get_raw_public_key(m_key->key, reinterpret_cast<unsigned char *>(raw.data()), &length) !=
            1 ||
        length != size_t(Ed25519::PublicKeySize)) {
        ERR_clear_error();
        return QByteArray();
    }
    return raw;
}

QByteArray TLKey_Private::sign(const QByteArray &data) const
{
    if (!m_key)
        return QByteArray();
    MdContext context;
    QByteArray signature(Ed25519::SignatureSize, '\0');
    // Goes in as the room in signature, 64 bytes, and must come back as 64; otherwise nothing is
    // returned rather than a partly filled array.
    size_t length = size_t(signature.size());
    const bool signedOk = context.ctx &&
                          EVP_DigestSignInit(context.ctx, nullptr, nullptr, nullptr, m_key->key) == 1 &&
                          EVP_DigestSign(context.ctx, reinterpret_cast<unsigned char *>(signature.data()),
                                         &length, bytesOf(data), size_t(data.size())) == 1 &&
                          length == size_t(Ed25519::SignatureSize);
    ERR_clear_error();
    return signedOk ? signature : QByteArray();
}

QByteArray TLKey_Private::toPem() const
{
    if (!m_key)
        return QByteArray();
    Bio bio(BIO_new(BIO_s_mem()));
    // The null cipher writes the key unencrypted, the form fromPem() can read without a
    // passphrase.
    if (!bio.bio ||
        PEM_write_bio_PrivateKey(bio.bio, m_key->key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        ERR_clear_error();
        return QByteArray();
    }
    char *data = nullptr;
    const long length = BIO_get_mem_data(bio.bio, &data);
    QByteArray pem(data, int(length));
    // Clears the BIO's own copy of the secret once it is copied out; the returned array remains
    // for the caller to wipe, as storeSignPair() does.
    OPENSSL_cleanse(data, size_t(length));
    return pem;
}
