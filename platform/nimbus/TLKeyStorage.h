// The local key storage: identities and sign pairs of this computer's user, in one folder
// (by default "identity" in the application's data folder):
//   identities/<md5>.identity   an identity's stored form (TLIdentity.h)
//   signpairs/<md5>.pair        a sign pair's public form (TLSignPair.h)
//   signpairs/<md5>.key         its private key, PKCS#8 PEM, mode 0600
// The folders are kept at mode 0700. Files are replaced atomically; an unreadable file is
// logged and skipped, never removed.
#pragma once

#include "TLIdentity.h"
#include "TLSignPair.h"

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
    // Writes the identity under its key and keeps it (replacing one of the same key).
    bool storeIdentity(const TLIdentity &identity);
    bool removeIdentity(const QString &md5);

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
    // Reads every "*<suffix>" file of the subfolder and hands each valid one to keep.
    template <typename Item>
    bool loadFolder(const QString &name, const QString &suffix, qint64 maxSize,
                    const std::function<void(const Item &)> &keep);

    QString m_folder;
    QList<TLIdentity> m_identities;
    QList<TLSignPair> m_signPairs;
};
