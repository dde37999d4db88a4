// New user identities of this computer.
#include "NewUserIdentity.h"

#include "TLCloudEngine.h"
#include "TLIdentity.h"
#include "TLKey.h"
#include "TLKeyStorage.h"

#include <QtCore/QtEndian>

QString NewUserIdentity::pathFor(const QByteArray &eightBytes)
{
    if (eightBytes.size() != 8)
        return QString();
    const qint64 number = qFromLittleEndian<qint64>(eightBytes.constData());
    return QStringLiteral("/newIdentities/%1").arg(number);
}

TLIdentity NewUserIdentity::createSigned(const QString &name, const QString &company, const QString &group,
                                         const QStringList &permissions, QString *error)
{
    TLCloudEngine &engine = TLCloudEngine::engine();
    QByteArray random;
    if (!TLCloudEngine::getRandomBytes(8, random)) {
        *error = QStringLiteral("the random source gave no bytes");
        return TLIdentity();
    }
    TLIdentity identity = TLIdentity::create(TLIdentity::User, pathFor(random), name, company, group, QString(),
                                             QString(), QString(), false, QString());
    for (const QString &permission : permissions)
        identity.permissions().addChildPermission(permission, QString());
    TLKey_Private key;
    if (identity.isNull() || identity.serialize().isEmpty()) {
        *error = QStringLiteral("a name, company, group or right is too long");
    } else if (!engine.signPair().loadPrivateKey(key)) {
        *error = QStringLiteral("the private key of this computer's sign pair is not available");
    } else if (!identity.sign(key)) {
        *error = QStringLiteral("the identity could not be signed");
    } else if (!identity.save()) {
        *error = QStringLiteral("the identity could not be stored in %1").arg(TLKeyStorage::keyStorage().folder());
    } else {
        return identity;
    }
    return TLIdentity();
}
