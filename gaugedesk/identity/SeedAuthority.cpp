// The seeding tool's test anchor and authority.
#include "SeedAuthority.h"

#include "DeskPaths.h"
#include "PermissionNames.h"
#include "StagedFile.h"
#include "StartupIdentity.h"
#include "TLBlock.h"
#include "TLCloudEngine.h"
#include "TLKey.h"
#include "TLKeyStorage.h"
#include "TLTrust.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>

namespace
{
const char AnchorPairType[] = "<TEST ANCHOR>";
const char AuthorityPairType[] = "<TEST AUTHORITY>";

// Gives the first pair of the type that can sign. A pair without its private key is passed over,
// so makePair then creates a new one instead of returning one that is of no use for signing.
TLSignPair pairOfType(const char *type)
{
    for (const TLSignPair &pair : TLKeyStorage::keyStorage().signPairs()) {
        if (pair.type() == QLatin1String(type) && pair.hasPrivateKey())
            return pair;
    }
    return TLSignPair();
}

// Finding before creating is what lets ensure run again and again on one store and keep the same
// anchor and authority keys.
TLSignPair makePair(const char *type)
{
    const TLSignPair pair = pairOfType(type);
    if (!pair.isNull())
        return pair;
    return TLSignPair::create(QLatin1String(type), TLCloudEngine::findComputerName(),
                              TLCloudEngine::findLoggedInUser());
}

// The identity carries the public key of own but is signed by signer. For the anchor both come
// from one pair, which makes it self-signed; for the authority the signer is the anchor's key. The
// key and the right are set before sign, so that the signature is made on the finished identity.
TLIdentity signedAuthority(const QString &path, const QString &name, const TLSignPair &own,
                           const TLKey_Private &signer)
{
    TLIdentity identity = TLIdentity::create(
        TLIdentity::SigningAuthority, path, name, QStringLiteral("Kestrova"), QStringLiteral("Test"),
        QStringLiteral("Made by gaugedesk-seed-identity"), {}, {}, false, {});
    identity.setPublicKey(own.publicKey());
    identity.permissions().addChildPermission(PermissionNames::authorizeUsers,
                                              QStringLiteral("Authorize users"));
    if (!identity.sign(signer))
        return TLIdentity();
    return identity;
}

// The anchor of the anchor file made for this store; null when there is none yet.
TLIdentity storedAnchor(const TLSignPair &anchorPair)
{
    QString error;
    // The error is dropped on purpose of the result: an unreadable file and a file without this
    // anchor both end in a null identity, and ensure answers that by writing the file. Comparing
    // public keys keeps an anchor of another pair from being taken for this store's own.
    for (const TLIdentity &anchor : TLTrust::readAnchorFile(SeedAuthority::anchorFile(), &error)) {
        if (anchor.publicKey() == anchorPair.publicKey())
            return anchor;
    }
    return TLIdentity();
}
} // namespace

QString SeedAuthority::anchorFile()
{
    return TLKeyStorage::keyStorage().folder() + QStringLiteral("/test-anchors");
}

bool SeedAuthority::setTrustAnchorsSetting(const QString &iniPath, const QString &anchorFile, QString *error)
{
    // Qt writes the INI form into a scratch copy; its bytes then replace the file in one step.
    QTemporaryDir scratch;
    if (!scratch.isValid()) {
        *error = scratch.errorString();
        return false;
    }
    const QString copy = scratch.filePath(QStringLiteral("SCADA.ini"));
    // A missing settings file is no error, the copy then starts empty. A file that exists but
    // cannot be copied has to stop the call, because the replacement would otherwise lose its
    // other keys.
    if (QFileInfo(iniPath).isFile() && !QFile::copy(iniPath, copy)) {
        *error = QStringLiteral("could not read %1").arg(iniPath);
        return false;
    }
    // QFile::copy carries the permissions over, so a read-only settings file would give a copy
    // that QSettings cannot write.
    QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    {
        QSettings ini(copy, QSettings::IniFormat);
        ini.setValue(QLatin1String(StartupIdentity::TrustAnchorsKey), anchorFile);
        // Without sync the value could still be in memory only, and status would not yet show a
        // failed write. The enclosing block ends the QSettings object before the copy is read
        // back.
        ini.sync();
        if (ini.status() != QSettings::NoError) {
            *error = QStringLiteral("could not write the settings");
            return false;
        }
    }
    QFile written(copy);
    if (!written.open(QIODevice::ReadOnly)) {
        *error = written.errorString();
        return false;
    }
    QDir().mkpath(QFileInfo(iniPath).absolutePath());
    return StagedFile::writeAll(iniPath, written.readAll(), error);
}

TLIdentity SeedAuthority::ensure(QString *error)
{
    TLKeyStorage &storage = TLKeyStorage::keyStorage();
    const TLSignPair anchorPair = makePair(AnchorPairType);
    const TLSignPair authorityPair = makePair(AuthorityPairType);
    TLKey_Private anchorKey;
    // Both pairs are needed before anything is written: the anchor's private key signs the anchor
    // itself and, further down, the authority.
    if (anchorPair.isNull() || authorityPair.isNull() || !anchorPair.loadPrivateKey(anchorKey)) {
        *error = QStringLiteral("the test anchor's or authority's sign pair could not be made in %1")
                     .arg(storage.folder());
        return TLIdentity();
    }
    TLIdentity anchor = storedAnchor(anchorPair);
    if (anchor.isNull()) {
        anchor = signedAuthority(QStringLiteral("/TestAnchor"), QStringLiteral("Test Anchor"), anchorPair,
                                 anchorKey);
        QList<TLIdentity> anchors{anchor};
        // applyTrustAnchors gives the engine just the anchors of the file, so the built-in ones
        // have to be listed in it to stay trusted. A file that already holds the anchor is left as
        // it is.
        anchors += TLTrust::builtinAnchors();
        QString why;
        if (anchor.isNull() || !StagedFile::writeAll(anchorFile(), TLTrust::anchorFileText(anchors), &why)) {
            *error = QStringLiteral("the anchor file %1 could not be written: %2").arg(anchorFile(), why);
            return TLIdentity();
        }
    }
    // Written on each call, also when the anchor file was there already, so a lost or changed
    // setting is put right.
    if (!setTrustAnchorsSetting(DeskPaths::scadaIniPath(), anchorFile(), error))
        return TLIdentity();
    // Takes the file through the same function the engine's anchors are set with elsewhere, so a
    // file that yields no valid anchor ends the call here and no authority is stored.
    if (!StartupIdentity::applyTrustAnchors(anchorFile())) {
        *error = QStringLiteral("the anchor file %1 could not be read back").arg(anchorFile());
        return TLIdentity();
    }

    // A stored authority is reused only if it has the right type, the key of this store's
    // authority pair and the right to authorize users. One that fails any of these is passed over
    // and a new one is signed by the anchor.
    for (const TLIdentity &identity : storage.identities()) {
        if (identity.type() == TLIdentity::SigningAuthority &&
            identity.publicKey() == authorityPair.publicKey() &&
            TLTrust::holds(identity, PermissionNames::authorizeUsers))
            return identity;
    }
    const TLIdentity authority = signedAuthority(QStringLiteral("/TestAuthority"),
                                                 QStringLiteral("Test Authority"), authorityPair, anchorKey);
    if (authority.isNull() || !storage.storeIdentity(authority)) {
        *error = QStringLiteral("the test authority could not be stored in %1").arg(storage.folder());
        return TLIdentity();
    }
    return authority;
}

namespace
{
bool authorityKey(TLKey_Private &key, QString *error)
{
    // Signing in a fresh store therefore first makes the whole chain of trust, including the
    // anchor file and the setting.
    const TLIdentity authority = SeedAuthority::ensure(error);
    if (authority.isNull())
        return false;
    if (!TLKeyStorage::keyStorage().findSignPairByPublicKey(authority.publicKey()).loadPrivateKey(key)) {
        *error = QStringLiteral("the test authority's private key is not available");
        return false;
    }
    return true;
}
} // namespace

bool SeedAuthority::signByAuthority(TLIdentity &identity, QString *error)
{
    TLKey_Private key;
    if (!authorityKey(key, error))
        return false;
    if (identity.isNull() || !identity.sign(key)) {
        *error = QStringLiteral("the identity could not be signed (a field may be too long)");
        return false;
    }
    return true;
}

TLIdentity SeedAuthority::authorize(TLIdentity identity, const QStringList &rights, QString *error)
{
    TLKeyStorage &storage = TLKeyStorage::keyStorage();
    TLKey_Private key;
    if (!authorityKey(key, error))
        return TLIdentity();
    if (identity.isNull() || !identity.sign(key)) {
        *error = QStringLiteral("the identity could not be signed (a field may be too long)");
        return TLIdentity();
    }
    TLBlockChain chain(identity.md5());
    if (!rights.isEmpty()) {
        // The identity comes first and each right follows as an element of its own: two rights
        // give a block of three elements. Without rights no block is made and the chain is not
        // stored.
        QList<TLBlockElement> elements{TLBlockElement(identity)};
        for (const QString &right : rights)
            elements.append(TLBlockElement(TLPermission(right, QString())));
        TLBlock block(QByteArray(), TLBlock::Grant, quint32(TLCloudEngine::engine().secondsNow()), elements);
        if (!block.sign(key) || !block.verify() || !chain.addBlock(block)) {
            *error = QStringLiteral("the grant block could not be signed");
            return TLIdentity();
        }
    }
    // The block is signed, verified and added to the chain before this first write, so a failure
    // up to here has stored neither the identity nor its chain.
    if (!storage.storeIdentity(identity)) {
        *error = QStringLiteral("the identity could not be stored in %1").arg(storage.folder());
        return TLIdentity();
    }
    if (!rights.isEmpty() && !storage.storeBlockChain(identity.md5(), chain)) {
        // The identity went in before its chain, so it is taken out again; otherwise it would stay
        // in the store without the rights the caller asked for.
        storage.removeIdentity(identity.md5());
        *error = QStringLiteral("the grant block could not be stored in %1").arg(storage.folder());
        return TLIdentity();
    }
    identity.applyAllBlockChains();
    return identity;
}
