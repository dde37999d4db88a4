// The identity steps of the desktop's start-up.
#include "StartupIdentity.h"

#include "DeskLog.h"
#include "ImpliedPermissions.h"
#include "TLCloudEngine.h"
#include "TLKeyStorage.h"
#include "TLTrust.h"

#include <QtCore/QSettings>

namespace
{
void storeBuiltin(const QString &path, const QByteArray &form)
{
    TLKeyStorage &storage = TLKeyStorage::keyStorage();
    // An identity already held under the path stays untouched. A form that does not deserialize is
    // passed over without a message.
    if (!storage.findIdentityByVelmorPathName(path).isNull())
        return;
    const TLIdentity identity = TLIdentity::deserialize(form);
    if (!identity.isNull())
        identity.save();
}
} // namespace

QString StartupIdentity::prepareKeyStorage()
{
    TLKeyStorage &storage = TLKeyStorage::keyStorage();
    // The first failure skips the second load. The built-in identities come after both, because
    // storeBuiltin asks the loaded storage whether they are there and would otherwise write into a
    // folder that was just refused.
    if (!storage.loadIdentities() || !storage.loadSignPairs()) {
        const QString text =
            QStringLiteral("The identity key folder \"%1\" cannot be made readable by you alone: no "
                           "digital identity or key was loaded from it.")
                .arg(storage.folder());
        DeskLog::line(text);
        return text;
    }
    storeBuiltin(QStringLiteral("/"), TLIdentity::globalRootSerialized());
    storeBuiltin(QStringLiteral("/KeyRecovery"), TLIdentity::globalRecoverySerialized());
    return QString();
}

bool StartupIdentity::applyTrustAnchors(const QString &anchorFile)
{
    TLCloudEngine &engine = TLCloudEngine::engine();
    if (anchorFile.isEmpty()) {
        engine.setTrustAnchors(TLTrust::builtinAnchors());
        return true;
    }
    QString error;
    const QList<TLIdentity> anchors = TLTrust::readAnchorFile(anchorFile, &error);
    // An unreadable file and one without a valid anchor meet here. The engine still gets the
    // built-in anchors, and the false result lets a caller such as SeedAuthority::ensure treat the
    // fallback as a failure.
    if (anchors.isEmpty()) {
        DeskLog::linef("Trust anchors not read: %s", qPrintable(error));
        engine.setTrustAnchors(TLTrust::builtinAnchors());
        return false;
    }
    engine.setTrustAnchors(anchors);
    return true;
}

bool StartupIdentity::prepareDeviceSignPair(const QString &computerName, const QString &login)
{
    TLKeyStorage &storage = TLKeyStorage::keyStorage();
    QByteArray publicKey;
    const QString deviceKey = storage.deviceSignPairMD5();
    for (const TLSignPair &pair : storage.signPairs()) {
        if (pair.md5() == deviceKey)
            publicKey = pair.publicKey();
    }
    // A new pair is made only when the storage names none. If it names one that is not among the
    // loaded pairs, publicKey stays empty and no replacement is created.
    if (deviceKey.isEmpty())
        publicKey =
            TLSignPair::create(QLatin1String(TLSignPair::DeviceType), computerName, login).publicKey();
    // The pair is looked up again even when it was just created, so one that did not reach the
    // storage counts as a failure.
    const TLSignPair pair = storage.findSignPairByPublicKey(publicKey);
    if (pair.isNull()) {
        DeskLog::line(QStringLiteral("FAILED TO OBTAIN THE DEVICE'S SIGNPAIR!"));
        return false;
    }
    DeskLog::linef("Setting the TLCloudEngine's SignPair to %s", qPrintable(pair.publicKeyText()));
    TLCloudEngine::engine().setSignPair(pair);
    return true;
}

bool StartupIdentity::isUsable(const TLIdentity &identity)
{
    if (identity.type() != TLIdentity::User || !identity.verify())
        return false;
    const TLSignPair pair = TLKeyStorage::keyStorage().findSignPairByPublicKey(identity.publicKey());
    return !pair.isNull() && pair.hasPrivateKey();
}

bool StartupIdentity::restoreStoredIdentity()
{
    TLCloudEngine &engine = TLCloudEngine::engine();
    const QString key = QSettings().value(QLatin1String(CurrentIdentityKey)).toString();
    const TLIdentity identity = TLKeyStorage::keyStorage().findIdentityByMD5(key);
    if (!identity.isNull() && !isUsable(identity))
        DeskLog::linef("The stored identity %s does not verify with a key of this computer; not used",
                       qPrintable(key));
    // Set in either case, so an unusable or unknown identity clears whatever the engine had
    // before.
    engine.setIdentity(isUsable(identity) ? identity : TLIdentity());
    return !engine.identity().isNull();
}

bool StartupIdentity::rememberCurrentIdentity()
{
    QSettings settings;
    // The value is the identity's md5, whatever the key's text suggests; restoreStoredIdentity
    // looks it up as one. The sync is needed for status to report a failed write.
    settings.setValue(QLatin1String(CurrentIdentityKey), TLCloudEngine::engine().identity().md5());
    settings.sync();
    return settings.status() == QSettings::NoError;
}

void StartupIdentity::expandCurrentIdentity()
{
    TLCloudEngine &engine = TLCloudEngine::engine();
    // The rights are added to a local identity, which reaches the engine only through setIdentity.
    TLIdentity identity = engine.identity();
    addImpliedPermissions(identity);
    engine.setIdentity(identity);
}
