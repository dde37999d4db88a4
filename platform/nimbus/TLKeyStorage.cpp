// The local key storage.
#include "TLKeyStorage.h"

#include "BinaryForm.h"
#include "StagedFile.h"
#include "TLCloudEngine.h"
#include "TLKey.h"
#include "TLTrust.h"

#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSet>
#include <QtCore/QStandardPaths>

#include <openssl/crypto.h>

#include <algorithm>

namespace
{
const QString IdentitySuffix = QStringLiteral(".identity");
const QString PairSuffix = QStringLiteral(".pair");
const QString KeySuffix = QStringLiteral(".key");
const QString ChainSuffix = QStringLiteral(".chain");
const QString PubKeySuffix = QStringLiteral(".pub");
constexpr qint64 MaxChainFileSize = TLBlockChain::MaxFormSize;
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
    // The read asks for one byte more than allowed, so a file that grew after the size check is
    // caught: with a limit of 4096, getting 4097 bytes means refusal.
    if (bytes->size() > maxSize) {
        *why = QStringLiteral("larger than %1 bytes").arg(maxSize);
        return false;
    }
    return true;
}

// Sorted by name, so files load in the same order at each start, which matters where the first
// match wins. A name ending in .rejected does not match the suffix and stays out of later loads.
QStringList namesWithSuffix(const QString &folder, const QString &suffix)
{
    QDir dir(folder);
    QStringList names = dir.entryList({QLatin1Char('*') + suffix}, QDir::Files | QDir::Hidden, QDir::Name);
    return names;
}

// OPENSSL_cleanse is used because a plain fill just before clear() may be optimised away. The
// array must not be shared: data() would detach and only the new copy would be wiped.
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
    TLCloudEngine::engine().trustChanged();
}

// The default is worked out on each call and depends on the application's name as Qt knows it, so
// that must be set before the storage is used.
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

// Sets the permissions even on folders that exist already, so access widened since then is
// narrowed again before files are loaded or written. The storage folder itself comes first, then
// the subfolder.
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

// Files that are refused do not make the result false; only a folder that cannot be prepared does.
// The map of files is kept beside the list because a version 1 file may have a name other than its
// key.
bool TLKeyStorage::loadIdentities()
{
    m_identities.clear();
    m_identityFiles.clear();
    TLCloudEngine::engine().trustChanged();
    return loadFolder<TLIdentity>(
        QStringLiteral("identities"), IdentitySuffix, TLIdentity::MaxFormSize,
        [this](const TLIdentity &identity, const QString &file) {
            const QString key = identity.md5();
            if (!identity.verify())
                return QStringLiteral("it does not verify");
            // Older forms were named by an earlier key; newer ones must carry their own.
            if (identity.formVersion() >= 2 && QFileInfo(file).completeBaseName() != key)
                return QStringLiteral("its name is not its key %1").arg(key);
            // Two files can hold one key, for instance a version 1 form under an old name. The
            // first by name is kept; a later one with the same public key is ignored but stays on
            // disk, while one with another public key is rejected.
            const TLIdentity kept = findIdentityByMD5(key);
            if (!kept.isNull() && kept.publicKey() != identity.publicKey())
                return QStringLiteral("another public key holds the key %1").arg(key);
            if (kept.isNull()) {
                m_identities.append(identity);
                m_identityFiles.insert(key, file);
            }
            return QString();
        });
}

bool TLKeyStorage::loadSignPairs()
{
    m_signPairs.clear();
    return loadFolder<TLSignPair>(QStringLiteral("signpairs"), PairSuffix, MaxPairFileSize,
                                  [this](const TLSignPair &pair, const QString &file) {
                                      if (QFileInfo(file).completeBaseName() != pair.md5())
                                          return QStringLiteral("its name is not its key %1").arg(pair.md5());
                                      if (findSignPairByPublicKey(pair.publicKey()).isNull())
                                          m_signPairs.append(pair);
                                      return QString();
                                  });
}

// Moves a bad file aside instead of deleting it. An older file rejected under the same name is
// removed first, since QFile::rename() does not overwrite. When the rename fails the file stays
// and is judged again at the next read.
void TLKeyStorage::reject(const QString &file, const QString &why)
{
    const QString rejected = file + QStringLiteral(".rejected");
    TLCloudEngine::engine().trustChanged();
    QFile::remove(rejected);
    if (QFile::rename(file, rejected))
        qWarning("Key storage: %s rejected (kept as %s): %s", qPrintable(file), qPrintable(rejected),
                 qPrintable(why));
    else
        qWarning("Key storage: %s rejected, not renamed: %s", qPrintable(file), qPrintable(why));
}

// Reads each file, parses it and hands the item to keep, which adds it to its list or returns a
// reason to refuse it. An empty text means accepted.
template <typename Item>
bool TLKeyStorage::loadFolder(const QString &name, const QString &suffix, qint64 maxSize,
                              const std::function<QString(const Item &, const QString &)> &keep)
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
        if (!item.isNull())
            why = keep(item, file);
        if (item.isNull() || !why.isEmpty())
            reject(file, why);
    }
    return true;
}

QString TLKeyStorage::identityFile(const QString &md5) const
{
    return m_identityFiles.value(md5, subfolder(QStringLiteral("identities")) + QLatin1Char('/') + md5 +
                                          IdentitySuffix);
}

// The empty key is refused at once, as it is what md5() gives for a null identity.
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

// A path is not unique, since the key also covers the public key; the first match in list order is
// returned.
TLIdentity TLKeyStorage::findIdentityByVelmorPathName(const QString &path) const
{
    for (const TLIdentity &identity : m_identities) {
        if (identity.velmorPath() == path)
            return identity;
    }
    return TLIdentity();
}

// Writes the file before the list changes, so a failed write leaves memory as it was. An identity
// that replaces one with the same key must have the same public key.
bool TLKeyStorage::storeIdentity(const TLIdentity &identity)
{
    const QByteArray bytes = identity.serialize();
    if (bytes.isEmpty() || !identity.verify()) {
        qWarning("Key storage: an identity that has no stored form or does not verify is not saved");
        return false;
    }
    const QString md5 = identity.md5();
    const TLIdentity kept = findIdentityByMD5(md5);
    if (!kept.isNull() && kept.publicKey() != identity.publicKey()) {
        qWarning("Key storage: identity %s not saved: another public key holds its key", qPrintable(md5));
        return false;
    }
    const QString path = subfolder(QStringLiteral("identities"));
    const QString file = path + QLatin1Char('/') + md5 + IdentitySuffix;
    QString error;
    if (!makeFolder(path) || !StagedFile::writeAll(file, bytes, &error)) {
        qWarning("Key storage: identity %s not saved: %s", qPrintable(md5), qPrintable(error));
        return false;
    }
    // An identity loaded from a differently named file now has two. The old one goes only after
    // the new one is written, so at no moment is there none; without the removal both would be
    // read at the next load.
    const QString previousFile = m_identityFiles.value(md5);
    if (!previousFile.isEmpty() && previousFile != file)
        QFile::remove(previousFile);
    m_identityFiles.insert(md5, file);
    const auto held = std::find_if(m_identities.begin(), m_identities.end(),
                                   [&md5](const TLIdentity &each) { return each.md5() == md5; });
    if (held != m_identities.end())
        *held = identity;
    else
        m_identities.append(identity);
    TLCloudEngine::engine().storeChanged();
    return true;
}

bool TLKeyStorage::removeIdentity(const QString &md5)
{
    if (findIdentityByMD5(md5).isNull())
        return false;
    // The file goes first: an identity whose file stays would be back at the next start.
    const QString file = identityFile(md5);
    QFile stored(file);
    // A file that is already gone is no failure; the entry in memory is then removed all the same.
    if (stored.exists() && !stored.remove()) {
        qWarning("Key storage: the file of identity %s could not be removed: %s", qPrintable(md5),
                 qPrintable(stored.errorString()));
        return false;
    }
    m_identities.removeIf([&md5](const TLIdentity &identity) { return identity.md5() == md5; });
    m_identityFiles.remove(md5);
    TLCloudEngine::engine().storeChanged();
    return true;
}

// Finds the first signing authority this computer can sign for: it needs a sign pair with a
// private key here and must hold the permission. An empty name matches any authority.
TLIdentity TLKeyStorage::findSigningAuthority(const QString &name, const QString &permission) const
{
    for (const TLIdentity &identity : m_identities) {
        if (identity.type() != TLIdentity::SigningAuthority || (!name.isEmpty() && identity.name() != name))
            continue;
        const TLSignPair pair = findSignPairByPublicKey(identity.publicKey());
        if (!pair.isNull() && pair.hasPrivateKey() && TLTrust::holds(identity, permission))
            return identity;
    }
    return TLIdentity();
}

QString TLKeyStorage::chainFile(const QString &md5) const
{
    return subfolder(QStringLiteral("chains")) + QLatin1Char('/') + md5 + ChainSuffix;
}

// Makes the bytes for a chain file, or returns nothing and sets the error. The tests mirror those
// of retrieveBlockChain(), so a chain that would be rejected on reading is not written.
QByteArray TLKeyStorage::chainForm(const QString &md5, const TLBlockChain &chain, QString *error) const
{
    if (!BinaryForm::isMd5Text(md5) || chain.md5() != md5) {
        *error = QStringLiteral("a chain is stored only under its own key");
        return QByteArray();
    }
    for (const TLBlock &block : chain.blocks()) {
        if (!block.verify()) {
            *error = QStringLiteral("a block does not verify");
            return QByteArray();
        }
    }
    const QByteArray bytes = chain.serialize();
    if (bytes.isEmpty() || bytes.size() > MaxChainFileSize) {
        *error = bytes.isEmpty() ? QStringLiteral("the chain has no stored form")
                                 : QStringLiteral("its form passes %1 bytes").arg(MaxChainFileSize);
        return QByteArray();
    }
    return bytes;
}

bool TLKeyStorage::writeChainForm(const QString &md5, const QByteArray &bytes, QString *error)
{
    return makeFolder(subfolder(QStringLiteral("chains"))) &&
           StagedFile::writeAll(chainFile(md5), bytes, error);
}

bool TLKeyStorage::storeBlockChain(const QString &md5, const TLBlockChain &chain)
{
    // Preset because writeChainForm() returns false without touching the error when the folder
    // fails; other failures overwrite it.
    QString error = QStringLiteral("its folder cannot be made");
    const QByteArray bytes = chainForm(md5, chain, &error);
    if (bytes.isEmpty() || !writeChainForm(md5, bytes, &error)) {
        qWarning("Key storage: chain %s not stored: %s", qPrintable(md5), qPrintable(error));
        return false;
    }
    TLCloudEngine::engine().storeChanged();
    return true;
}

// Stores both or neither as far as the disk allows. What storeIdentity() would refuse is tested
// before anything is written, the chain is written first, and if the identity then fails the
// earlier chain file is put back.
bool TLKeyStorage::storeIdentityWithChain(const TLIdentity &identity, const TLBlockChain &chain,
                                          QString *error)
{
    const QString md5 = identity.md5();
    const TLIdentity kept = findIdentityByMD5(md5);
    if (identity.serialize().isEmpty() || !identity.verify() ||
        (!kept.isNull() && kept.publicKey() != identity.publicKey())) {
        *error = QStringLiteral("the identity does not verify or another public key holds its key");
        return false;
    }
    *error = QStringLiteral("its folder cannot be made");
    const QByteArray bytes = chainForm(md5, chain, error);
    if (bytes.isEmpty())
        return false;
    // What the chain file holds now, to be put back.
    const QString file = chainFile(md5);
    const bool hadChain = QFileInfo(file).isFile();
    QByteArray before;
    QString why;
    // An old chain that cannot be read could not be restored either, so nothing is written then.
    if (hadChain && !readSmallFile(file, MaxChainFileSize, &before, &why)) {
        *error = QStringLiteral("its chain cannot be read: %1").arg(why);
        return false;
    }
    if (!writeChainForm(md5, bytes, error)) {
        qWarning("Key storage: chain %s not stored: %s", qPrintable(md5), qPrintable(*error));
        return false;
    }
    // On success storeIdentity() tells the engine, and the new chain is by then on disk to be read
    // with it.
    if (storeIdentity(identity))
        return true;
    *error = QStringLiteral("the identity could not be written");
    QString undo;
    const bool restored = hadChain ? writeChainForm(md5, before, &undo) : QFile::remove(file);
    if (!restored)
        qWarning("Key storage: chain %s could not be put back: %s", qPrintable(md5), qPrintable(undo));
    // The files changed even though the call failed, so the engine is told here; the failed
    // storeIdentity() did not do it.
    TLCloudEngine::engine().storeChanged();
    return false;
}

// A missing file just gives false; a file that is there but does not parse, belongs to another key
// or holds a block that does not verify is moved aside by reject(). The caller's chain is set only
// when all tests pass.
bool TLKeyStorage::retrieveBlockChain(const QString &md5, TLBlockChain &chain) const
{
    if (!BinaryForm::isMd5Text(md5))
        return false;
    const QString file = chainFile(md5);
    if (!QFileInfo::exists(file))
        return false;
    QByteArray bytes;
    QString why;
    TLBlockChain read;
    ++m_chainReads;
    if (readSmallFile(file, MaxChainFileSize, &bytes, &why) && read.deserialize(bytes, &why)) {
        bool valid = read.md5() == md5;
        for (const TLBlock &block : read.blocks())
            valid = valid && block.verify();
        if (valid) {
            chain = read;
            return true;
        }
        why = QStringLiteral("a block does not verify, or the chain is not this key's");
    }
    reject(file, why);
    return false;
}

bool TLKeyStorage::hasRejectedBlockChain(const QString &md5) const
{
    if (!BinaryForm::isMd5Text(md5))
        return false;
    const QString file = subfolder(QStringLiteral("chains")) + QLatin1Char('/') + md5 + ChainSuffix;
    // Both conditions are needed: the .rejected file stays after a new chain is stored, and from
    // then on the answer must be false.
    return QFileInfo::exists(file + QStringLiteral(".rejected")) && !QFileInfo::exists(file);
}

bool TLKeyStorage::removeBlockChain(const QString &md5, const TLBlockChain &chain)
{
    Q_UNUSED(chain)
    if (!BinaryForm::isMd5Text(md5))
        return false;
    const bool removed =
        QFile::remove(subfolder(QStringLiteral("chains")) + QLatin1Char('/') + md5 + ChainSuffix);
    TLCloudEngine::engine().storeChanged();
    return removed;
}

bool TLKeyStorage::storePubKey(const QString &md5, const QByteArray &publicKey)
{
    if (!BinaryForm::isMd5Text(md5) || publicKey.size() != Ed25519::PublicKeySize)
        return false;
    // The first key stored under an md5 stays: storing the same one again gives true without a
    // write, a different one gives false.
    const QByteArray kept = retrievePubKey(md5);
    if (!kept.isEmpty())
        return kept == publicKey;
    const QString path = subfolder(QStringLiteral("pubkeys"));
    QString error;
    if (!makeFolder(path) ||
        !StagedFile::writeAll(path + QLatin1Char('/') + md5 + PubKeySuffix, publicKey, &error)) {
        qWarning("Key storage: public key %s not stored: %s", qPrintable(md5), qPrintable(error));
        return false;
    }
    return true;
}

// A file of the wrong size reads as none and is not renamed: 33 bytes fail the size limit, 31 pass
// it but fail the exact test. storePubKey() then writes over such a file.
QByteArray TLKeyStorage::retrievePubKey(const QString &md5) const
{
    if (!BinaryForm::isMd5Text(md5))
        return QByteArray();
    QByteArray bytes;
    QString why;
    const QString file = subfolder(QStringLiteral("pubkeys")) + QLatin1Char('/') + md5 + PubKeySuffix;
    if (!QFileInfo::exists(file) || !readSmallFile(file, Ed25519::PublicKeySize, &bytes, &why) ||
        bytes.size() != Ed25519::PublicKeySize)
        return QByteArray();
    return bytes;
}

TLSignPair TLKeyStorage::findSignPairByPublicKey(const QByteArray &publicKey) const
{
    // Without this an identity that has no public key could match a pair that has none.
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

// The private key is written before the pair file, since loading goes by .pair files: a stop
// between the two leaves a key without a pair, not a pair without its key.
bool TLKeyStorage::storeSignPair(const TLSignPair &pair, const TLKey_Private &key)
{
    const QString path = subfolder(QStringLiteral("signpairs"));
    if (!makeFolder(path))
        return false;
    const QString base = path + QLatin1Char('/') + pair.md5();
    QByteArray pem = key.toPem();
    StagedFile keyFile(base + KeySuffix);
    // Asked for before open() and write(), so the secret is not written first and narrowed later;
    // loadPrivateKey() refuses a key file open to others.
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

// Looks only at the file's presence; loadPrivateKey() may still refuse it for its permissions or
// contents.
bool TLKeyStorage::hasPrivateKey(const QString &md5) const
{
    return QFileInfo(subfolder(QStringLiteral("signpairs")) + QLatin1Char('/') + md5 + KeySuffix).isFile();
}

bool TLKeyStorage::loadPrivateKey(const QString &md5, TLKey_Private &out) const
{
    const QString path = subfolder(QStringLiteral("signpairs")) + QLatin1Char('/') + md5 + KeySuffix;
    const QFileDevice::Permissions permissions = QFile::permissions(path);
    // One bit for group or others is enough to refuse: mode 0600 passes, 0640 does not. A missing
    // file skips this test and is reported by the read below.
    if (QFileInfo(path).isFile() && (permissions & OthersAccess)) {
        qWarning("Key storage: private key file %s is open to other users; not used", qPrintable(path));
        return false;
    }
    QByteArray pem;
    QString why;
    if (!readSmallFile(path, MaxKeyFileSize, &pem, &why)) {
        // readSmallFile() can have filled pem before it refused the size, so it is wiped here as
        // well.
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
