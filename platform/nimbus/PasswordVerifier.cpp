/*
 * Turns a password into a one-line text that can be stored, and checks a candidate by repeating
 * the same derivation. make() draws a fresh salt and writes costs, salt and key together;
 * matches() takes them apart again and runs derive() with the stored salt. Both rest on the same
 * cost constants, so the two must change together.
 */
#include "PasswordVerifier.h"

#include <QtCore/QList>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace
{
// matches() demands exactly these costs, so changing one makes it refuse the verifiers stored
// before.
constexpr quint64 CostN = 16384;
constexpr quint64 BlockR = 8;
constexpr quint64 ParallelP = 1;
constexpr int SaltBytes = 16;
constexpr int KeyBytes = 32;

QByteArray derive(const QByteArray &password, const QByteArray &salt, quint64 n, quint64 r, quint64 p)
{
    QByteArray key(KeyBytes, Qt::Uninitialized);
    // scrypt needs about 128 * N * r bytes, here 128 * 16384 * 8 = 16 MiB, well under the 64 MiB
    // ceiling passed here. Higher costs may need a higher ceiling.
    if (EVP_PBE_scrypt(password.constData(), size_t(password.size()),
                       reinterpret_cast<const unsigned char *>(salt.constData()), size_t(salt.size()), n, r,
                       p, 64 * 1024 * 1024, reinterpret_cast<unsigned char *>(key.data()),
                       size_t(key.size())) != 1)
        return {};
    return key;
}
} // namespace

QByteArray PasswordVerifier::make(const QByteArray &password)
{
    QByteArray salt(SaltBytes, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(salt.data()), SaltBytes) != 1)
        return {};
    const QByteArray key = derive(password, salt, CostN, BlockR, ParallelP);
    if (key.isEmpty())
        return {};
    return "scrypt$" + QByteArray::number(CostN) + '$' + QByteArray::number(BlockR) + '$' +
           QByteArray::number(ParallelP) + '$' + salt.toBase64() + '$' + key.toBase64();
}

bool PasswordVerifier::matches(const QByteArray &verifier, const QByteArray &password)
{
    // The Base64 alphabet has no '$', so a well-formed text splits into exactly six parts.
    const QList<QByteArray> parts = verifier.split('$');
    if (parts.size() != 6 || parts[0] != "scrypt")
        return false;
    bool okN = false, okR = false, okP = false;
    const quint64 n = parts[1].toULongLong(&okN);
    const quint64 r = parts[2].toULongLong(&okR);
    const quint64 p = parts[3].toULongLong(&okP);
    // Only the costs this program writes: a stored text cannot ask for unbounded work.
    if (!okN || !okR || !okP || n != CostN || r != BlockR || p != ParallelP)
        return false;
    const QByteArray salt = QByteArray::fromBase64(parts[4]);
    const QByteArray expected = QByteArray::fromBase64(parts[5]);
    const QByteArray key = derive(password, salt, n, r, p);
    // An empty key means the derivation failed and must not equal an empty stored key. The sizes
    // must agree because CRYPTO_memcmp reads that many bytes from both sides; its time does not
    // depend on where they differ.
    return !key.isEmpty() && key.size() == expected.size() &&
           CRYPTO_memcmp(key.constData(), expected.constData(), size_t(key.size())) == 0;
}
