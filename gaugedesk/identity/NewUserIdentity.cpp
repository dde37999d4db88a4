// New user identities of this computer.
#include "NewUserIdentity.h"

#include "SeedAuthority.h"
#include "TLCloudEngine.h"
#include "TLIdentity.h"
#include "TLKey.h"
#include "TLKeyStorage.h"

#include <QtCore/QtEndian>

// The byte order is fixed, so the same bytes give the same path on any machine. The number is
// signed: 01 followed by seven zero bytes gives "/newIdentities/1", and eight FF bytes give
// "/newIdentities/-1". Any other length gives an empty string.
QString NewUserIdentity::pathFor(const QByteArray &eightBytes)
{
    if (eightBytes.size() != 8)
        return QString();
    const qint64 number = qFromLittleEndian<qint64>(eightBytes.constData());
    return QStringLiteral("/newIdentities/%1").arg(number);
}

namespace
{
// Returns either a complete identity or a null one with *error set, so callers can test isNull()
// alone. error is written without a test and must not be null.
TLIdentity unsignedIdentity(const NewUserIdentity::Fields &fields, QString *error)
{
    QString path = fields.path;
    QByteArray random;
    if (path.isEmpty()) {
        if (!TLCloudEngine::getRandomBytes(8, random)) {
            *error = QStringLiteral("the random source gave no bytes");
            return TLIdentity();
        }
        path = NewUserIdentity::pathFor(random);
    }
    TLIdentity identity =
        TLIdentity::create(TLIdentity::User, path, fields.name, fields.company, fields.group, fields.notes,
                           fields.email, fields.phone, fields.sms, QString());
    identity.setPublicKey(TLCloudEngine::engine().signPair().publicKey());
    if (identity.isNull()) {
        *error = QStringLiteral("the path \"%1\" does not begin with \"/\"").arg(path);
    } else if (identity.serialize().isEmpty()) {
        *error = QStringLiteral("a field is too long");
    } else if (identity.publicKey().isEmpty()) {
        *error = QStringLiteral("this computer has no sign pair");
    } else {
        return identity;
    }
    return TLIdentity();
}
} // namespace

// Passing stored changes what a missing private key means. Without it the call fails; with it the
// unsigned, unsaved identity is returned and *stored stays false, so the caller has to check that
// flag. Failures to sign or save give a null identity either way.
TLIdentity NewUserIdentity::createRequest(const Fields &fields, QString *error, bool *stored)
{
    if (stored)
        *stored = false;
    TLIdentity identity = unsignedIdentity(fields, error);
    TLKey_Private key;
    if (identity.isNull())
        return identity;
    if (!TLCloudEngine::engine().signPair().loadPrivateKey(key)) {
        if (stored)
            return identity;
        *error = QStringLiteral("the private key of this computer's sign pair is not available");
    } else if (!identity.sign(key)) {
        *error = QStringLiteral("the identity could not be signed");
    } else if (!identity.save()) {
        *error =
            QStringLiteral("the identity could not be stored in %1").arg(TLKeyStorage::keyStorage().folder());
    } else {
        if (stored)
            *stored = true;
        return identity;
    }
    return TLIdentity();
}

TLIdentity NewUserIdentity::createAuthorized(const Fields &fields, const QStringList &permissions,
                                             QString *error)
{
    // The identity is handed on unsigned and is not saved here; its signing and storing are left
    // to SeedAuthority::authorize().
    const TLIdentity identity = unsignedIdentity(fields, error);
    if (identity.isNull())
        return identity;
    return SeedAuthority::authorize(identity, permissions, error);
}

TLIdentity NewUserIdentity::createSigned(const QString &name, const QString &company, const QString &group,
                                         const QStringList &permissions, QString *error)
{
    // The path stays empty, so a random one is drawn.
    Fields fields;
    fields.name = name;
    fields.company = company;
    fields.group = group;
    return createAuthorized(fields, permissions, error);
}

int NewUserIdentity::requestBytes(const Fields &fields)
{
    const QString path =
        fields.path.isEmpty() ? QStringLiteral("/newIdentities/-9223372036854775808") : fields.path;
    TLIdentity probe = TLIdentity::create(TLIdentity::User, path, fields.name, fields.company, fields.group,
                                          fields.notes, fields.email, fields.phone, fields.sms, QString());
    // The key's length is what counts here, not its content.
    probe.setPublicKey(QByteArray(Ed25519::PublicKeySize, '\0'));
    const QByteArray form = probe.serialize();
    // Fields that cannot form a request give one byte over the limit, so a caller comparing with
    // MaxRequestBytes refuses them without a separate error case.
    if (probe.isNull() || form.isEmpty())
        return MaxRequestBytes + 1;
    // Signing fills in the signer's key and the signature.
    return int(form.size()) + Ed25519::PublicKeySize + Ed25519::SignatureSize;
}
