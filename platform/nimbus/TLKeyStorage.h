// The local key storage: identities and sign pairs of this computer's user, in one folder
// (by default "identity" in the application's data folder):
//   identities/<md5>.identity   an identity's stored form (TLIdentity.h)
//   signpairs/<md5>.pair        a sign pair's public form (TLSignPair.h)
//   signpairs/<md5>.key         its private key, PKCS#8 PEM, mode 0600
//   chains/<md5>.chain          an identity's block chain (TLBlock.h)
//   pubkeys/<md5>.pub           a public key kept under a key (raw 32 bytes)
// The folders are kept at mode 0700. Files are replaced atomically. Only what verifies is
// stored; a stored record that is unreadable or fails to verify on load is renamed
// "<file>.rejected" and logged, never listed or used. A key holds one public key: a second
// one under a taken key is refused.
#pragma once

#include "TLBlock.h"
#include "TLIdentity.h"
#include "TLSignPair.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>

#include <functional>

class TLKey_Private;

class TLKeyStorage
{
public:
    static TLKeyStorage &keyStorage();

    // Uses another folder (tests); forgets what was loaded.
    void setFolder(const QString &folder);
    // The folder; the default needs the application's names set first.
    QString folder() const;

    // Reads every identity; false when the folder cannot be read or made.
    bool loadIdentities();
    bool loadSignPairs();

    // Identities in the storage's order: those read (by key), then those stored since.
    const QList<TLIdentity> &identities() const { return m_identities; }
    TLIdentity findIdentityByMD5(const QString &md5) const;
    bool retrieveIdentity(const QString &md5, TLIdentity &out) const;
    // The first identity with the path; null when none.
    TLIdentity findIdentityByVelmorPathName(const QString &path) const;
    // Writes the identity under its key and keeps it (replacing one of the same key and public
    // key); false (logged) when it does not verify or another public key holds the key.
    bool storeIdentity(const TLIdentity &identity);
    // Removes the identity and its file; false (logged) when it is not held or its file stays.
    bool removeIdentity(const QString &md5);
    // The first trusted signing authority holding the permission whose private key is held
    // here (the name is matched when not empty); null when none.
    TLIdentity findSigningAuthority(const QString &name, const QString &permission) const;

    // Chains: stored only when every block verifies and the chain's key is md5.
    bool storeBlockChain(const QString &md5, const TLBlockChain &chain);
    // Stores the identity and its chain as one change: the chain first, then the identity; when
    // the identity cannot be written the chain file is put back as it was. On false (*error says
    // why) both files are as they were before the call.
    bool storeIdentityWithChain(const TLIdentity &identity, const TLBlockChain &chain, QString *error);
    bool retrieveBlockChain(const QString &md5, TLBlockChain &chain) const;
    // How many chain files retrieveBlockChain has read and verified so far.
    quint64 chainReads() const { return m_chainReads; }
    bool removeBlockChain(const QString &md5, const TLBlockChain &chain = TLBlockChain());
    // Whether the chain of the key was rejected on reading (kept as "<file>.rejected") and no
    // chain has been stored since.
    bool hasRejectedBlockChain(const QString &md5) const;
    // Keeps a 32-byte public key under md5; refused when another key is kept there.
    bool storePubKey(const QString &md5, const QByteArray &publicKey);
    QByteArray retrievePubKey(const QString &md5) const;

    const QList<TLSignPair> &signPairs() const { return m_signPairs; }
    // Null when no pair has the key.
    TLSignPair findSignPairByPublicKey(const QByteArray &publicKey) const;
    // The key of this computer's sign pair (type "<DEVICE>"); empty when there is none.
    QString deviceSignPairMD5() const;

    // For TLSignPair: stores the pair and its private key (owner-only file).
    bool storeSignPair(const TLSignPair &pair, const TLKey_Private &key);
    bool hasPrivateKey(const QString &md5) const;
    bool loadPrivateKey(const QString &md5, TLKey_Private &out) const;

private:
    TLKeyStorage() = default;
    QString subfolder(const QString &name) const;
    bool makeFolder(const QString &path) const;
    QString identityFile(const QString &md5) const;
    QString chainFile(const QString &md5) const;
    // The chain's stored form, or empty and *error when it is not stored under md5.
    QByteArray chainForm(const QString &md5, const TLBlockChain &chain, QString *error) const;
    bool writeChainForm(const QString &md5, const QByteArray &bytes, QString *error);
    static void reject(const QString &file, const QString &why);
    // Reads every "*<suffix>" file of the subfolder and hands each valid one to keep; a file
    // that cannot be read, or that keep refuses (its reason), is rejected.
    template <typename Item>
    bool loadFolder(const QString &name, const QString &suffix, qint64 maxSize,
                    const std::function<QString(const Item &, const QString &)> &keep);

    QString m_folder;
    QList<TLIdentity> m_identities;
    // The file each identity was read from (older forms keep their first file name).
    QHash<QString, QString> m_identityFiles;
    QList<TLSignPair> m_signPairs;
    mutable quint64 m_chainReads = 0;
};
