// A sign pair: an Ed25519 public key with what it was made for (type, computer, login); its
// private key, when this computer holds it, stays in the key storage's owner-only file.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

class TLKey_Private;

class TLSignPair
{
public:
    // Type of the one sign pair of this computer, which signs the identities made here.
    static constexpr const char *DeviceType = "<DEVICE>";

    TLSignPair() = default;
    TLSignPair(const QString &type, const QString &computerName, const QString &login,
               const QByteArray &publicKey);

    // Makes a new pair and stores it with its private key; a null pair (logged) on failure.
    static TLSignPair create(const QString &type, const QString &computerName, const QString &login);

    bool isNull() const { return m_publicKey.isEmpty(); }
    QString type() const { return m_type; }
    QString computerName() const { return m_computerName; }
    QString login() const { return m_login; }
    QByteArray publicKey() const { return m_publicKey; }
    // The MD5 text of the public key: the pair's name in the key storage.
    QString md5() const;
    // The public key as Base64 text.
    QString publicKeyText() const { return QString::fromLatin1(m_publicKey.toBase64()); }

    bool hasPrivateKey() const;
    // Loads the private key; false (logged, the key itself never) when it is missing, unreadable,
    // accessible to others or not this pair's.
    bool loadPrivateKey(TLKey_Private &out) const;

    // The stored form: "TLSP", u8 version 1, texts type (at most 64 bytes), computer name and
    // login (at most 1024 bytes each), then the 32-byte public key as bytes; nothing after.
    QByteArray serialize() const;
    static TLSignPair deserialize(const QByteArray &bytes, QString *error = nullptr);

private:
    QString m_type, m_computerName, m_login;
    QByteArray m_publicKey;
};
