/*
 * Turns passwords into stored DES keys and back, and computes the answer to a login challenge.
 * makeKey and decryptKey share one block routine and differ in direction; both first bring their
 * input to whole 8-byte blocks. Decrypting gives the padded password, the form loginResponse
 * hashes, so an answer can be computed from a stored key without the typed password.
 */
#include "UserKey.h"

#include "System.h"

#include <QCryptographicHash>

#include <cstring>

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>
#include <openssl/rand.h>

namespace UserKey
{

QByteArray builtInLoginKey()
{
    static const unsigned char key[8] = {0x4B, 0x17, 0xD2, 0x6E, 0x91, 0x3A, 0xC5, 0x08};
    return QByteArray(reinterpret_cast<const char *>(key), 8);
}

QByteArray loginKey()
{
    if (g_pSystem) {
        const QByteArray setting =
            QByteArray::fromHex(g_pSystem->option(QLatin1String(LoginKeyOption)).toLatin1());
        if (setting.size() == 8)
            return setting;
    }
    return builtInLoginKey();
}

QByteArray paddedPassword(const QString &password)
{
    QByteArray bytes = password.toLatin1().left(MaxPasswordBytes);
    // Rounds up to whole blocks: 9 bytes become 16, 8 stay 8, none stay none, and the longest,
    // 511, becomes 512, which is MaxKeyBytes.
    const int padded = (int(bytes.size()) + 7) / 8 * 8;
    bytes.append(QByteArray(padded - bytes.size(), '\0'));
    return bytes;
}

namespace
{

QByteArray runDes(const QByteArray &input, const QByteArray &loginKey, bool encrypt)
{
    QByteArray output(input.size(), '\0');
    if (loginKey.size() != 8)
        return QByteArray();
    DES_cblock keyBlock;
    std::memcpy(keyBlock, loginKey.constData(), 8);
    DES_key_schedule schedule;
    // The unchecked call skips the parity and weak-key tests, so any 8 bytes set as the login key
    // work.
    DES_set_key_unchecked(&keyBlock, &schedule);
    for (int offset = 0; offset + 8 <= input.size(); offset += 8) {
        DES_cblock in, out;
        std::memcpy(in, input.constData() + offset, 8);
        DES_ecb_encrypt(&in, &out, &schedule, encrypt ? DES_ENCRYPT : DES_DECRYPT);
        std::memcpy(output.data() + offset, out, 8);
        OPENSSL_cleanse(in, sizeof in);
        OPENSSL_cleanse(out, sizeof out);
    }
    // The schedule is equivalent to the key; OPENSSL_cleanse is used because a plain memset before
    // return may be optimised away.
    OPENSSL_cleanse(&schedule, sizeof schedule);
    return output;
}

} // namespace

QByteArray makeKey(const QString &password, const QByteArray &loginKey)
{
    return runDes(paddedPassword(password), loginKey, true);
}

QByteArray decryptKey(const QByteArray &key, const QByteArray &loginKey)
{
    QByteArray input = key.left(MaxKeyBytes);
    const int padded = (int(input.size()) + 7) / 8 * 8;
    input.append(QByteArray(padded - input.size(), '\0'));
    return runDes(input, loginKey, false);
}

QByteArray loginResponse(const QByteArray &paddedPassword, const QByteArray &challenge)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(paddedPassword);
    hash.addData(challenge);
    return hash.result();
}

QByteArray randomBytes(int count)
{
    QByteArray bytes(count, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), count) != 1)
        return QByteArray();
    return bytes;
}

} // namespace UserKey
