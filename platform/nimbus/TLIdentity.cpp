// Identities: creation, the stored form, signing and verification.
#include "TLIdentity.h"

#include "BinaryForm.h"
#include "PermissionNames.h"
#include "TLCloudEngine.h"
#include "TLKey.h"
#include "TLKeyStorage.h"
#include "TLTrust.h"

namespace
{
const QByteArray Magic("TLID");
constexpr int MaxPathBytes = 1024;
constexpr int MaxTextBytes = 4096;
constexpr int MaxPermissions = 256;
constexpr int MaxPermissionNameBytes = 256;
constexpr int MaxDescriptionBytes = 1024;
constexpr int MaxMembers = 4096;
constexpr int Md5TextLength = 32;

// Works because the enum values are contiguous; a type added after CloudServer needs this bound
// moved, or create() and deserialize() refuse it.
bool validType(int type)
{
    return type >= TLIdentity::User && type <= TLIdentity::CloudServer;
}

// Counts UTF-8 bytes rather than characters: 512 letters of two bytes each already fill the 1024
// bytes of a path. A NUL is refused because the stored text form has none.
bool fits(const QString &text, int maxBytes)
{
    return text.toUtf8().size() <= maxBytes && !text.contains(QChar(0));
}

// Leaves out implied and granted rights, so that adding them to a loaded identity does not change
// the signed bytes and break its signature.
QList<TLPermission> storedPermissions(const TLPermission &set)
{
    QList<TLPermission> stored;
    for (const TLPermission &child : set.children()) {
        if (child.description() != PermissionNames::impliedDescription && !child.isGranted())
            stored.append(child);
    }
    return stored;
}
} // namespace

// Refuses by returning the still-null identity. The digest may be empty or given in upper case,
// since it is lowercased before the check. Text lengths are not checked here; an overlong field
// shows up later, when signedBody() comes back empty.
TLIdentity TLIdentity::create(int type, const QString &path, const QString &name, const QString &organisation,
                              const QString &group, const QString &notes, const QString &email,
                              const QString &phone, bool sms, const QString &passwordMD5)
{
    TLIdentity identity;
    const QString password = passwordMD5.toLower();
    if (!validType(type) || !path.startsWith(QLatin1Char('/')) ||
        (!password.isEmpty() && !BinaryForm::isMd5Text(password)))
        return identity;
    identity.m_type = type;
    identity.m_path = path;
    identity.m_name = name;
    identity.m_organisation = organisation;
    identity.m_group = group;
    identity.m_notes = notes;
    identity.m_email = email;
    identity.m_phone = phone;
    identity.m_sms = sms;
    identity.m_passwordMD5 = password;
    return identity;
}

QString TLIdentity::md5() const
{
    if (isNull())
        return QString();
    return TLCloudEngine::calcMD5(m_path.toUtf8() + m_publicKey);
}

// sign(), verify() and serialize() take their bytes from here, so the field order and widths must
// stay in step with deserialize(); a change would invalidate existing signatures. An empty result
// means failure, which callers must test.
QByteArray TLIdentity::signedBody() const
{
    if (isNull() || !fits(m_path, MaxPathBytes))
        return QByteArray();
    for (const QString *text : {&m_name, &m_organisation, &m_group, &m_notes, &m_email, &m_phone}) {
        if (!fits(*text, MaxTextBytes))
            return QByteArray();
    }
    const QList<TLPermission> permissions = storedPermissions(m_permissions);
    if (permissions.size() > MaxPermissions || m_members.size() > MaxMembers)
        return QByteArray();
    BinaryForm::Writer body;
    body.raw(Magic);
    body.u8(quint8(m_version));
    body.u8(quint8(m_type));
    body.u8(m_sms ? 1 : 0);
    for (const QString *text :
         {&m_path, &m_name, &m_organisation, &m_group, &m_notes, &m_email, &m_phone, &m_passwordMD5})
        body.text(*text);
    body.bytes(m_publicKey);
    // A version 1 signature was made over a body without this field, so writing it there would
    // make verify() fail.
    if (m_version >= 2)
        body.bytes(m_signerKey);
    body.u16(quint16(permissions.size()));
    for (const TLPermission &permission : permissions) {
        if (permission.name().isEmpty() || !fits(permission.name(), MaxPermissionNameBytes) ||
            !fits(permission.description(), MaxDescriptionBytes))
            return QByteArray();
        body.text(permission.name());
        body.text(permission.description());
    }
    body.u16(quint16(m_members.size()));
    for (const QString &member : m_members) {
        if (!BinaryForm::isMd5Text(member))
            return QByteArray();
        body.text(member);
    }
    return body.result();
}

QByteArray TLIdentity::serialize() const
{
    QByteArray body = signedBody();
    if (body.isEmpty())
        return body;
    BinaryForm::Writer form;
    form.raw(body);
    form.bytes(m_signature);
    // Fields within their own limits can still exceed the whole: 4096 members take 34 bytes each,
    // 2 for the length and 32 for the digits, which makes 139264 bytes against 65536.
    if (form.result().size() > MaxFormSize)
        return QByteArray();
    return form.result();
}

// Reads the fields in the order signedBody() writes them, then checks their values, and last
// writes the identity again to compare the bytes. Single reads are mostly unchecked because the
// reader remembers its failure, which is tested once after the signature.
TLIdentity TLIdentity::deserialize(const QByteArray &bytes, QString *error)
{
    auto refuse = [error](const QString &why) {
        if (error)
            *error = why;
        return TLIdentity();
    };
    if (bytes.size() > MaxFormSize)
        return refuse(QStringLiteral("form of %1 bytes exceeds %2").arg(bytes.size()).arg(MaxFormSize));
    BinaryForm::Reader reader(bytes);
    QByteArray magic;
    quint8 version = 0, type = 0, flags = 0;
    // The check applies only to a successful read; input too short for it is reported through the
    // reader's own error further down.
    if (reader.raw(&magic, Magic.size()) && magic != Magic)
        return refuse(QStringLiteral("not an identity form"));
    if (reader.u8(&version) && version != 1 && version != FormVersion)
        return refuse(QStringLiteral("unknown identity form version %1").arg(version));
    if (reader.u8(&type) && !validType(type))
        return refuse(QStringLiteral("unknown identity type %1").arg(type));
    // Bit 0 is the only one defined: flags 3 leaves 2 after masking and is refused.
    if (reader.u8(&flags) && (flags & ~1u) != 0)
        return refuse(QStringLiteral("unknown identity flags %1").arg(flags));

    // Its type stays 0, so it counts as null, until the checks below have passed.
    TLIdentity identity;
    identity.m_version = version;
    reader.text(&identity.m_path, MaxPathBytes);
    for (QString *text : {&identity.m_name, &identity.m_organisation, &identity.m_group, &identity.m_notes,
                          &identity.m_email, &identity.m_phone})
        reader.text(text, MaxTextBytes);
    reader.text(&identity.m_passwordMD5, Md5TextLength);
    // The size here is an upper limit; that a key is either empty or exactly 32 bytes is checked
    // after reading.
    reader.bytes(&identity.m_publicKey, Ed25519::PublicKeySize);
    if (version >= 2)
        reader.bytes(&identity.m_signerKey, Ed25519::PublicKeySize);
    quint16 count = 0;
    if (reader.u16(&count) && count > MaxPermissions)
        reader.fail(QStringLiteral("%1 permissions exceed %2").arg(count).arg(MaxPermissions));
    // Testing failed() ends the loop at the first bad entry, also when the count itself was over
    // the limit.
    for (int i = 0; i < count && !reader.failed(); ++i) {
        QString name, description;
        if (reader.text(&name, MaxPermissionNameBytes) && reader.text(&description, MaxDescriptionBytes))
            identity.m_permissions.addChildPermission(name, description);
    }
    if (reader.u16(&count) && count > MaxMembers)
        reader.fail(QStringLiteral("%1 members exceed %2").arg(count).arg(MaxMembers));
    for (int i = 0; i < count && !reader.failed(); ++i) {
        QString member;
        if (reader.text(&member, Md5TextLength))
            identity.m_members.append(member);
    }
    reader.bytes(&identity.m_signature, Ed25519::SignatureSize);
    if (reader.failed())
        return refuse(reader.error());
    if (!reader.atEnd())
        return refuse(QStringLiteral("%1 bytes after the signature").arg(bytes.size() - reader.position()));

    if (!identity.m_path.startsWith(QLatin1Char('/')))
        return refuse(QStringLiteral("the path does not begin with \"/\""));
    if (!identity.m_passwordMD5.isEmpty() && !BinaryForm::isMd5Text(identity.m_passwordMD5))
        return refuse(QStringLiteral("the password digest is no MD5 text"));
    if (!identity.m_publicKey.isEmpty() && identity.m_publicKey.size() != Ed25519::PublicKeySize)
        return refuse(QStringLiteral("public key of %1 bytes").arg(identity.m_publicKey.size()));
    if (!identity.m_signerKey.isEmpty() && identity.m_signerKey.size() != Ed25519::PublicKeySize)
        return refuse(QStringLiteral("signer key of %1 bytes").arg(identity.m_signerKey.size()));
    // Version 1 is exempt, as it may carry a signature while its signer key field is always empty.
    if (identity.m_signerKey.isEmpty() != identity.m_signature.isEmpty() && version >= 2)
        return refuse(QStringLiteral("a signer key without a signature, or a signature without one"));
    if (!identity.m_signature.isEmpty() &&
        (identity.m_signature.size() != Ed25519::SignatureSize || identity.signerKey().isEmpty()))
        return refuse(QStringLiteral("signature without a public key, or of the wrong size"));
    for (const TLPermission &permission : identity.m_permissions.children()) {
        if (permission.name().isEmpty() || permission.description() == PermissionNames::impliedDescription)
            return refuse(QStringLiteral("a stored permission is empty or implied"));
    }
    for (const QString &member : identity.m_members) {
        if (!BinaryForm::isMd5Text(member))
            return refuse(QStringLiteral("a member is no MD5 text"));
    }
    // Must come before serialize(), which returns nothing for a null identity.
    identity.m_type = type;
    identity.m_sms = flags & 1u;
    // One identity, one form: anything this class would write differently is refused.
    if (identity.serialize() != bytes)
        return refuse(QStringLiteral("not in the canonical form"));
    return identity;
}

// Works on a copy that replaces this identity only once the signature exists, so a failure leaves
// it as it was.
bool TLIdentity::sign(const TLKey_Private &key)
{
    const QByteArray signerKey = key.publicKey();
    if (isNull() || signerKey.isEmpty())
        return false;
    TLIdentity signedCopy = *this;
    // The version, public key and signer key are part of the signed body, so they must be set
    // before it is built.
    signedCopy.m_version = FormVersion;
    if (signedCopy.m_publicKey.isEmpty())
        signedCopy.m_publicKey = signerKey;
    signedCopy.m_signerKey = signerKey;
    const QByteArray body = signedCopy.signedBody();
    const QByteArray signature = body.isEmpty() ? QByteArray() : key.sign(body);
    if (signature.isEmpty())
        return false;
    signedCopy.m_signature = signature;
    *this = signedCopy;
    return true;
}

// The identity needs a public key of its own even when another key signed it. The result says that
// the bytes match the signature; whether the signer counts is left to trusted().
bool TLIdentity::verify() const
{
    const QByteArray signer = signerKey();
    if (isNull() || signer.size() != Ed25519::PublicKeySize || m_signature.size() != Ed25519::SignatureSize ||
        m_publicKey.size() != Ed25519::PublicKeySize)
        return false;
    const QByteArray body = signedBody();
    return !body.isEmpty() && Ed25519::verify(signer, body, m_signature);
}

bool TLIdentity::trusted() const
{
    return TLTrust::isTrusted(*this);
}

// Returns true even when no right was added. Rights go in through addGrantedPermission(), and
// storedPermissions() filters granted ones out, so the signature stays valid.
bool TLIdentity::applyAllBlockChains()
{
    if (isNull())
        return false;
    for (const TLPermission &granted : TLTrust::grantedPermissions(*this)) {
        if (!m_permissions.hasPermission(granted.name()))
            m_permissions.addGrantedPermission(granted.name(), granted.description());
    }
    return true;
}

QByteArray TLIdentity::serializeHelperInternal(bool forPicture) const
{
    Q_UNUSED(forPicture)
    return serialize();
}

bool TLIdentity::save() const
{
    return TLKeyStorage::keyStorage().storeIdentity(*this);
}
