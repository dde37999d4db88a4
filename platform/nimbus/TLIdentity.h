// A digital identity: who a user, group, signing authority or cloud server is, the rights it
// holds, its own Ed25519 public key and the signature of the key that vouches for it.
//
// Stored form, version 2 (integers big-endian; "text" = u16 byte count + UTF-8 without NUL,
// "bytes" = u16 byte count + bytes). Everything up to the signature is the signed body.
//   "TLID"        4 bytes   magic
//   version       u8        2
//   type          u8        1 user, 2 group, 3 signing authority, 4 cloud server
//   flags         u8        bit 0: SMS notifications; other bits zero
//   path          text      Velmor path, begins with "/"         (at most 1024 bytes)
//   name, organisation, group, notes, e-mail, phone             (each at most 4096 bytes)
//   passwordMD5   text      empty or 32 lowercase hex digits
//   publicKey     bytes     empty or the identity's own 32-byte Ed25519 public key
//   signerKey     bytes     empty (unsigned) or the signer's 32-byte Ed25519 public key
//   permissions   u16 count (at most 256), then per right: name text (1..256 bytes),
//                 description text (at most 1024 bytes); rights a role implies or a block
//                 grants are never stored here
//   members       u16 count (at most 4096), then per member: text of 32 lowercase hex digits
//   signature     bytes     empty (unsigned) or 64 bytes: Ed25519 by signerKey over the body
// Version 1 (still read, and written back unchanged) has no signerKey: its publicKey signed it.
// Nothing may follow, the whole form is at most 65536 bytes, and a form is only accepted in
// the exact bytes this class writes for it; a reader refuses versions it does not know.
//
// The identity's key (md5()) is the MD5 text of the path's UTF-8 bytes followed by the public
// key. A key names an identity; only signatures decide whom to trust (TLTrust.h).
#pragma once

#include "TLPermission.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>

class TLKey_Private;

class TLIdentity
{
public:
    enum Type { User = 1, Group = 2, SigningAuthority = 3, CloudServer = 4 };
    static constexpr int FormVersion = 2;
    static constexpr int MaxFormSize = 65536;

    TLIdentity() = default;

    // A new unsigned identity; null when the type is unknown or the path does not begin with "/".
    static TLIdentity create(int type, const QString &path, const QString &name, const QString &organisation,
                             const QString &group, const QString &notes, const QString &email,
                             const QString &phone, bool sms, const QString &passwordMD5);

    bool isNull() const { return m_type == 0; }
    QString md5() const;
    int type() const { return m_type; }
    QString velmorPath() const { return m_path; }
    QString name() const { return m_name; }
    QString organisation() const { return m_organisation; }
    QString group() const { return m_group; }
    QString notes() const { return m_notes; }
    QString email() const { return m_email; }
    QString phone() const { return m_phone; }
    bool sms() const { return m_sms; }
    QString passwordMD5() const { return m_passwordMD5; }
    QByteArray publicKey() const { return m_publicKey; }
    // Gives the identity its own public key (before signing; changes md5()).
    void setPublicKey(const QByteArray &publicKey) { m_publicKey = publicKey; }
    // The public key that signed it; empty while unsigned.
    QByteArray signerKey() const { return m_version == 1 ? m_publicKey : m_signerKey; }
    int formVersion() const { return m_version; }
    QByteArray signature() const { return m_signature; }
    const TLPermission &permissions() const { return m_permissions; }
    TLPermission &permissions() { return m_permissions; }
    const QStringList &members() const { return m_members; }
    void setMembers(const QStringList &members) { m_members = members; }

    // Signs the identity with the key (in the current form). An identity without a public key
    // takes the key's own, so its md5() changes.
    bool sign(const TLKey_Private &key);
    // Its signature is valid for its signer's key.
    bool verify() const;
    // Signed into the chain of trust (TLTrust.h): an anchor, or signed by one or by a trusted
    // signing authority that holds "authorizeUsers".
    bool trusted() const;
    // Adds the rights its stored block chains grant (blocks that name it and verify with a
    // trusted signer); an untrusted identity gains nothing. False for a null identity.
    bool applyAllBlockChains();
    // The bytes of an identity request picture: the stored form of this (self-signed) identity.
    QByteArray serializeHelperInternal(bool forPicture) const;
    // Stores it in the key storage under its md5(); false (logged) when it cannot be written.
    bool save() const;

    // The stored form; empty for a null identity or one that exceeds a limit.
    QByteArray serialize() const;
    // The identity in bytes; null (and *error says why) when they are no valid stored form.
    static TLIdentity deserialize(const QByteArray &bytes, QString *error = nullptr);

    // The built-in identities of the organisation's root "/" and of "/KeyRecovery".
    static QByteArray globalRootSerialized();
    static QByteArray globalRecoverySerialized();

private:
    // The signed body; empty when a field exceeds its limit.
    QByteArray signedBody() const;

    int m_type = 0;
    int m_version = FormVersion;
    bool m_sms = false;
    QString m_path, m_name, m_organisation, m_group, m_notes, m_email, m_phone, m_passwordMD5;
    QByteArray m_publicKey;
    QByteArray m_signerKey;
    QByteArray m_signature;
    TLPermission m_permissions;
    QStringList m_members;
};
