// Blocks and block chains: signed records about one identity, kept per identity key. A block
// of type 1 grants rights: its first element is a copy of the identity it names, the
// permission elements after it are the rights granted.
//
// Block form, version 1 (BinaryForm fields, big-endian). Everything up to the signature is
// the signed form (serialize(true)); the whole block adds the signature (serialize(false)).
//   "TLBK"      4 bytes   magic
//   version     u8        1
//   type        u8        1 grant; other values are kept but grant nothing
//   time        u32       seconds since 1970 (lower 32 bits)
//   data        bytes     free data (at most 4096 bytes); a grant block whose data is exactly
//                         "supersedes earlier grants" replaces the identity's earlier grants
//                         (TLTrust.h)
//   signerKey   bytes     empty (unsigned) or the signer's 32-byte Ed25519 public key
//   count       u16       elements (at most 256), each:
//                 kind u8 1 = identity: u32 byte count (at most 65536) + an identity's stored form
//                 kind u8 2 = permission: name text (1..256 bytes), description text (at most 1024)
//   signature   bytes     empty (unsigned) or 64 bytes: Ed25519 by signerKey over the signed form
// A block is accepted only in the exact bytes this class writes for it.
//
// Chain form, version 1: "TLBC", u8 version 1, the identity key as text (32 lowercase hex
// digits), u16 block count (at most 1024), then per block u32 byte count + the whole block.
// serialize(n) with n >= 0 gives the blocks from index n on in the same per-block form, the
// bytes addBlocks() reads.
#pragma once

#include "TLIdentity.h"
#include "TLPermission.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>

class TLKey_Private;

class TLBlockElement
{
public:
    TLBlockElement() = default;
    explicit TLBlockElement(const TLIdentity &identity) : m_identity(identity), m_isIdentity(true) {}
    explicit TLBlockElement(const TLPermission &permission) : m_permission(permission) {}

    bool isIdentity() const { return m_isIdentity; }
    const TLIdentity &identity() const { return m_identity; }
    const TLPermission &permission() const { return m_permission; }

private:
    TLIdentity m_identity;
    TLPermission m_permission;
    bool m_isIdentity = false;
};

class TLBlock
{
public:
    enum Type { Grant = 1 };
    static constexpr int MaxBlockSize = 256 * 1024;
    // The data of a grant that supersedes the earlier grants of its identity.
    static constexpr const char *SupersedingData = "supersedes earlier grants";

    TLBlock() = default;
    TLBlock(const QByteArray &data, int type, quint32 time, const QList<TLBlockElement> &elements);

    bool isNull() const { return m_type == 0; }
    QByteArray data() const { return m_data; }
    int type() const { return m_type; }
    quint32 time() const { return m_time; }
    const QList<TLBlockElement> &elements() const { return m_elements; }
    QByteArray signerKey() const { return m_signerKey; }
    QByteArray signature() const { return m_signature; }
    // A grant carrying SupersedingData.
    bool supersedes() const { return m_type == Grant && m_data == SupersedingData; }
    // The identity the block names (its first element); null when it names none.
    TLIdentity subject() const;

    bool sign(const TLKey_Private &key);
    // Its signature is valid for its signer's key over the signed form.
    bool verify() const;

    // signedForm: the bytes that are signed; else the whole block. Empty when a part exceeds a limit.
    QByteArray serialize(bool signedForm) const;
    static TLBlock deserialize(const QByteArray &bytes, QString *error = nullptr);

private:
    int m_type = 0;
    quint32 m_time = 0;
    QByteArray m_data;
    QList<TLBlockElement> m_elements;
    QByteArray m_signerKey;
    QByteArray m_signature;
};

class TLBlockChain
{
public:
    static constexpr int MaxBlocks = 1024;
    // The largest chain form kept or taken in (16 MB): stored chains and cloud answers alike.
    static constexpr qint64 MaxFormSize = 16 * 1024 * 1024;

    TLBlockChain() = default;
    explicit TLBlockChain(const QString &md5) : m_md5(md5) {}

    QString md5() const { return m_md5; }
    const QList<TLBlock> &blocks() const { return m_blocks; }
    // False when the block is null or the chain is full.
    bool addBlock(const TLBlock &block);
    // Appends the blocks of serialize(n)'s per-block bytes; nothing when any of them is invalid.
    bool addBlocks(const QByteArray &bytes, QString *error = nullptr);

    // -1: the whole chain; n >= 0: the blocks from index n on. Empty on failure.
    QByteArray serialize(int from = -1) const;
    bool deserialize(const QByteArray &bytes, QString *error = nullptr);

private:
    QString m_md5;
    QList<TLBlock> m_blocks;
};
