/*
 * Packs an identity and its public key into one byte string and unpacks it again. parse() reads
 * the parts in the order make() writes them, then checks them against each other before it hands
 * the identity out.
 */
#include "RequestPayload.h"

#include "TLKey.h"

QByteArray RequestPayload::make(const TLIdentity &identity)
{
    const QByteArray key = Ed25519::publicKeyPem(identity.publicKey());
    const QByteArray form = identity.serializeHelperInternal(true);
    if (key.isEmpty() || form.isEmpty() || key.size() > 0xFFFF)
        return QByteArray();
    QByteArray payload;
    // Low byte first: a length of 300 (0x012C) is written as 2C 01, and parse() rebuilds it as
    // 0x2C | 0x01 << 8.
    payload.append(char(key.size() & 0xFF));
    payload.append(char(key.size() >> 8));
    return payload + key + form;
}

TLIdentity RequestPayload::parse(const QByteArray &payload, QString *error)
{
    auto refuse = [error](const QString &why) {
        *error = why;
        return TLIdentity();
    };
    // Also guarantees that the two length bytes read next exist.
    if (payload.size() < MinimumSize)
        return refuse(QStringLiteral("payload of %1 bytes is under %2").arg(payload.size()).arg(MinimumSize));
    // Without the quint8 casts a byte of 0x80 or more could turn negative and spoil the sum.
    const int keyLength = quint8(payload.at(0)) | quint8(payload.at(1)) << 8;
    if (payload.size() < 2 + keyLength)
        return refuse(QStringLiteral("key data of %1 bytes exceeds the payload").arg(keyLength));
    const QByteArray key = Ed25519::publicKeyFromPem(payload.mid(2, keyLength));
    QString why;
    const TLIdentity identity = TLIdentity::deserialize(payload.mid(2 + keyLength), &why);
    if (identity.isNull())
        return refuse(QStringLiteral("no identity: %1").arg(why));
    if (key.isEmpty() || key != identity.publicKey())
        return refuse(QStringLiteral("the key data is not the identity's key"));
    // A signature by another key is refused even when it is valid.
    if (!identity.verify() || identity.signerKey() != identity.publicKey())
        return refuse(QStringLiteral("the request is not signed by its own key"));
    return identity;
}
