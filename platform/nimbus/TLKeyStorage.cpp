// The local key storage.
#include "TLKeyStorage.h"

#include "StagedFile.h"
#include "TLKey.h"

#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSet>
#include <QtCore/QStandardPaths>

#include <openssl/crypto.h>

namespace
{
const QString IdentitySuffix = QStringLiteral(".identity");
const QString PairSuffix = QStringLiteral(".pair");
const QString KeySuffix = QStringLiteral(".key");
constexpr qint64 MaxPairFileSize = 4096;
constexpr qint64 MaxKeyFileSize = 16384;
constexpr QFileDevice::Permissions OwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions OwnerFolder = OwnerOnly | QFileDevice::ExeOwner;
constexpr QFileDevice::Permissions OthersAccess = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                  QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                  QFileDevice::WriteOther | QFileDevice::ExeOther;

// A file's bytes when it is a regular file of at most maxSize bytes; false (and why) otherwise.
bool readSmallFile(const QString &path, qint64 maxSize, QByteArray *bytes, QString *why)
{
    QFile file(path);
    if (!QFileInfo(path).isFile()) {
        *why = QStringLiteral("not a file");
        return false;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        *why = file.errorString();
        return false;
    }
    if (file.size() > maxSize) {
        *why = QStringLiteral("larger than %1 bytes").arg(maxSize);
        return false;
    }
    *bytes = file.read(maxSize + 1);
    if (bytes->size() > maxSize) {
        *why = QStringLiteral("larger than %1 bytes").arg(maxSize);
        return false;
    }
    return true;
}

QStringList namesWithSuffix(const QString &folder, const QString &suffix)
{
    QDir dir(folder);
    QStringList names = dir.entryList({QLatin1Char('*') + suffix}, QDir::Files | QDir::Hidden, QDir::Name);
    return names;
}

void wipe(QByteArray &secret)
{
    if (!secret.isEmpty())
        OPENSSL_cleanse(secret.data(), size_t(secret.size()));
    secret.clear();
}
} // namespace

TLKeyStorage &TLKeyStorage::keyStorage()
{
    static TLKeyStorage storage;
    return storage;
}

void TLKeyStorage::setFolder(const QString &folder)
{
    m_folder = folder;
    m_identities.clear();
    m_signPairs.clear();
}

QString TLKeyStorage::folder() const
{
    if (!m_folder.isEmpty())
        return m_folder;
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/identity");
}

QString TLKeyStorage::subfolder(const QString &name) const
{
    return folder() + QLatin1Char('/') + name;
}

bool TLKeyStorage::makeFolder(const QString &path) const
{
    for (const QString &each : {folder(), path}) {
        if (!QDir().mkpath(each) || !QFile::setPermissions(each, OwnerFolder)) {
            qWarning("Key storage: cannot make the folder %s owner-only", qPrintable(each));
            return false;
        }
    }
    return true;
}

bool TLKeyStorage::loadIdentities()
{
    m_identities.clear();
    QSet<QString> keys;
    return loadFolder<TLIdentity>(QStringLiteral("identities"), IdentitySuffix, TLIdentity::MaxFormSize,
                                  [this, &keys](const TLIdentity &identity) {
                                      const QString key = identity.md5();
                                      if (!keys.contains(key)) {
                                          keys.insert(key);
                                          m_identities.append(identity);
                                      }
                                  });
}

bool TLKeyStorage::loadSignPairs()
{
    m_signPairs.clear();
    return loadFolder<TLSignPair>(QStringLiteral("signpairs"), PairSuffix, MaxPairFileSize,
                                  [this](const TLSignPair &pair) {
                                      if (findSignPairByPublicKey(pair.publicKey()).isNull())
                                          m_signPairs.append(pair);
                                  });
}

template <typename Item>
bool TLKeyStorage::loadFolder(const QString &name, const QString &suffix, qint64 maxSize,
                              const std::function<void(const Item &)> &keep)
{
    const QString path = subfolder(name);
    if (!makeFolder(path))
        return false;
    for (const QString &fileName : namesWithSuffix(path, suffix)) {
        const QString file = path + QLatin1Char('/') + fileName;
        QByteArray bytes;
        QString why;
        Item item;
        if (readSmallFile(file, maxSize, &bytes, &why))
            item = Item::deserialize(bytes, &why);
        if (item.isNull())
            qWarning("Key storage: file %s skipped: %s", qPrintable(file), qPrintable(why));
        else
            keep(item);
    }
    return true;
}

TLIdentity TLKeyStorage::findIdentityByMD5(const QString &md5) const
{
    if (md5.isEmpty())
        return TLIdentity();
    for (const TLIdentity &identity : m_identities) {
        if (identity.md5() == md5)
            return identity;
    }
    return TLIdentity();
}

bool TLKeyStorage::retrieveIdentity(const QString &md5, TLIdentity &out) const
{
    const TLIdentity identity = findIdentityByMD5(md5);
    if (identity.isNull())
        return false;
    out = identity;
    return true;
}

TLIdentity TLKeyStorage::findIdentityByVelmorPathName(const QString &path) const
{
    for (const TLIdentity &identity : m_identities) {
        if (identity.velmorPath() == path)
            return identity;
    }
    return TLIdentity();
}

bool TLKeyStorage::storeIdentity(const TLIdentity &identity)
{
    const QByteArray bytes = identity.serialize();
    if (bytes.isEmpty()) {
        qWarning("Key storage: an identity that has no stored form is not saved");
        return false;
    }
    const QString path = subfolder(QStringLiteral("identities"));
    QString error;
    if (!makeFolder(path) ||
        !StagedFile::writeAll(path + QLatin1Char('/') + identity.md5() + IdentitySuffix, bytes, &error)) {
        qWarning("Key storage: identity %s not saved: %s", qPrintable(identity.md5()), qPrintable(error));
        return false;
    }
    const QString md5 = identity.md5();
    for (TLIdentity &kept : m_identities) {
        if (kept.md5() == md5) {
            kept = identity;
            return true;
        }
    }
    m_identities.append(identity);
    return true;
}

bool TLKeyStorage::removeIdentity(const QString &md5)
{
    const qsizetype before = m_identities.size();
    m_identities.removeIf([&md5](const TLIdentity &identity) { return identity.md5() == md5; });
    const bool removed = m_identities.size() != before;
    if (removed)
        QFile::remove(subfolder(QStringLiteral("identities")) + QLatin1Char('/') + md5 + IdentitySuffix);
    return removed;
}

TLSignPair TLKeyStorage::findSignPairByPublicKey(const QByteArray &publicKey) const
{
    if (publicKey.isEmpty())
        return TLSignPair();
    for (const TLSignPair &pair : m_signPairs) {
        if (pair.publicKey() == publicKey)
            return pair;
    }
    return TLSignPair();
}

QString TLKeyStorage::deviceSignPairMD5() const
{
    for (const TLSignPair &pair : m_signPairs) {
        if (pair.type() == QLatin1String(TLSignPair::DeviceType))
            return pair.md5();
    }
    return QString();
}

bool TLKeyStorage::storeSignPair(const TLSignPair &pair, const TLKey_Private &key)
{
    const QString path = subfolder(QStringLiteral("signpairs"));
    if (!makeFolder(path))
        return false;
    const QString base = path + QLatin1Char('/') + pair.md5();
    QByteArray pem = key.toPem();
    StagedFile keyFile(base + KeySuffix);
    keyFile.setPermissions(OwnerOnly);
    const bool keyWritten = !pem.isEmpty() && keyFile.open() && keyFile.write(pem) && keyFile.commit();
    wipe(pem);
    QString error = keyFile.errorString();
    if (!keyWritten || !StagedFile::writeAll(base + PairSuffix, pair.serialize(), &error)) {
        qWarning("Key storage: sign pair %s not saved: %s", qPrintable(pair.md5()), qPrintable(error));
        QFile::remove(base + KeySuffix);
        return false;
    }
    if (findSignPairByPublicKey(pair.publicKey()).isNull())
        m_signPairs.append(pair);
    return true;
}

bool TLKeyStorage::hasPrivateKey(const QString &md5) const
{
    return QFileInfo(subfolder(QStringLiteral("signpairs")) + QLatin1Char('/') + md5 + KeySuffix).isFile();
}

bool TLKeyStorage::loadPrivateKey(const QString &md5, TLKey_Private &out) const
{
    const QString path = subfolder(QStringLiteral("signpairs")) + QLatin1Char('/') + md5 + KeySuffix;
    const QFileDevice::Permissions permissions = QFile::permissions(path);
    if (QFileInfo(path).isFile() && (permissions & OthersAccess)) {
        qWarning("Key storage: private key file %s is open to other users; not used", qPrintable(path));
        return false;
    }
    QByteArray pem;
    QString why;
    if (!readSmallFile(path, MaxKeyFileSize, &pem, &why)) {
        wipe(pem);
        qWarning("Key storage: private key file %s unreadable: %s", qPrintable(path), qPrintable(why));
        return false;
    }
    TLKey_Private key = TLKey_Private::fromPem(pem, &why);
    wipe(pem);
    if (key.isNull()) {
        qWarning("Key storage: private key file %s unusable: %s", qPrintable(path), qPrintable(why));
        return false;
    }
    out = std::move(key);
    return true;
}
