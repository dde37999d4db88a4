// A digital identity: who a user, group, signing authority or cloud server is, the rights it
// holds, and the Ed25519 signature that binds them to a public key.
//
// Stored form, version 1 (integers big-endian; "text" = u16 byte count + UTF-8 without NUL,
// "bytes" = u16 byte count + bytes). Everything up to the signature is the signed body.
//   "TLID"        4 bytes   magic
//   version       u8        1
//   type          u8        1 user, 2 group, 3 signing authority, 4 cloud server
//   flags         u8        bit 0: SMS notifications; other bits zero
//   path          text      Velmor path, begins with "/"         (at most 1024 bytes)
//   name, organisation, group, notes, e-mail, phone             (each at most 4096 bytes)
//   passwordMD5   text      empty or 32 lowercase hex digits
//   publicKey     bytes     empty (unsigned) or the signer's 32-byte Ed25519 public key
//   permissions   u16 count (at most 256), then per right: name text (1..256 bytes),
//                 description text (at most 1024 bytes); rights a role implies are never stored
//   members       u16 count (at most 4096), then per member: text of 32 lowercase hex digits
//   signature     bytes     empty (unsigned) or 64 bytes: Ed25519 over the signed body
// Nothing may follow, the whole form is at most 65536 bytes, and a form is only accepted in
// the exact bytes this class writes for it. A later version adds fields after "members" and
// raises the version; a reader refuses versions it does not know.
//
// The identity's key (md5()) is the MD5 text of: type, path, name, organisation, group and
// public key, each in the form above. It does not change with rights, notes or members.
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
    static constexpr int FormVersion = 1;
    static constexpr int MaxFormSize = 65536;

    TLIdentity() = default;

    // A new unsigned identity; null when the type is unknown or the path does not begin with "/".
    static TLIdentity create(int type, const QString &path, const QString &name, const QString &organisation,
                             const QString &group, const QString &notes, const QString &email, const QString &phone,
                             bool sms, const QString &passwordMD5);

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
    QByteArray signature() const { return m_signature; }
    const TLPermission &permissions() const { return m_permissions; }
    TLPermission &permissions() { return m_permissions; }
    const QStringList &members() const { return m_members; }
    void setMembers(const QStringList &members) { m_members = members; }

    // Signs the identity with the key: its public key becomes the key's, so its md5() changes.
    bool sign(const TLKey_Private &key);
    // Its own signature is valid for its public key.
    bool verify() const;
    // Signed into the chain of trust: it verifies and its key is a trust anchor's (the built-in
    // root identities' only, for now).
    bool trusted() const;
    // Applies the stored block chains that grant it rights; none are kept yet: true.
    bool applyAllBlockChains() { return !isNull(); }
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
    bool m_sms = false;
    QString m_path, m_name, m_organisation, m_group, m_notes, m_email, m_phone, m_passwordMD5;
    QByteArray m_publicKey;
    QByteArray m_signature;
    TLPermission m_permissions;
    QStringList m_members;
};
