// Sign pairs and their stored form.
#include "TLSignPair.h"

#include "BinaryForm.h"
#include "TLCloudEngine.h"
#include "TLKey.h"
#include "TLKeyStorage.h"

#include <QtCore/QDebug>

namespace
{
const QByteArray Magic("TLSP");
constexpr int FormVersion = 1;
// Both limits count UTF-8 bytes, not characters: a type of 33 two-byte letters takes 66 bytes and
// is refused.
constexpr int MaxTypeBytes = 64;
constexpr int MaxTextBytes = 1024;
} // namespace

TLSignPair::TLSignPair(const QString &type, const QString &computerName, const QString &login,
                       const QByteArray &publicKey)
    : m_type(type), m_computerName(computerName), m_login(login), m_publicKey(publicKey)
{
}

TLSignPair TLSignPair::create(const QString &type, const QString &computerName, const QString &login)
{
    TLKey_Private key = TLKey_Private::generate();
    if (key.isNull()) {
        qWarning("Cannot make a sign pair: no key from the random source");
        return TLSignPair();
    }
    TLSignPair pair(type, computerName, login, key.publicKey());
    // The form is built here only to test the lengths. This comes before storing, so a pair that
    // has no stored form never leaves a private key behind in the storage.
    if (pair.serialize().isEmpty()) {
        qWarning("Cannot make a sign pair: its type, computer or login name is too long");
        return TLSignPair();
    }
    if (!TLKeyStorage::keyStorage().storeSignPair(pair, key))
        return TLSignPair();
    return pair;
}

QString TLSignPair::md5() const
{
    return isNull() ? QString() : TLCloudEngine::calcMD5(m_publicKey);
}

bool TLSignPair::hasPrivateKey() const
{
    return !isNull() && TLKeyStorage::keyStorage().hasPrivateKey(md5());
}

bool TLSignPair::loadPrivateKey(TLKey_Private &out) const
{
    if (isNull())
        return false;
    TLKey_Private key;
    if (!TLKeyStorage::keyStorage().loadPrivateKey(md5(), key))
        return false;
    // The storage looks the key up by the MD5 name alone, so the public key derived from it is
    // compared with the pair's own. The caller's key is assigned only after this match and stays
    // untouched on every failure.
    if (key.publicKey() != m_publicKey) {
        qWarning("The private key of sign pair %s belongs to another public key; not used",
                 qPrintable(md5()));
        return false;
    }
    out = std::move(key);
    return true;
}

QByteArray TLSignPair::serialize() const
{
    // An empty result means the pair has no stored form. A null pair gets it too, since its key
    // has 0 bytes; create() and deserialize() rely on this.
    if (m_publicKey.size() != Ed25519::PublicKeySize || m_type.toUtf8().size() > MaxTypeBytes ||
        m_computerName.toUtf8().size() > MaxTextBytes || m_login.toUtf8().size() > MaxTextBytes)
        return QByteArray();
    BinaryForm::Writer form;
    form.raw(Magic);
    form.u8(FormVersion);
    form.text(m_type);
    form.text(m_computerName);
    form.text(m_login);
    form.bytes(m_publicKey);
    return form.result();
}

TLSignPair TLSignPair::deserialize(const QByteArray &bytes, QString *error)
{
    auto refuse = [error](const QString &why) {
        if (error)
            *error = why;
        return TLSignPair();
    };
    BinaryForm::Reader reader(bytes);
    QByteArray magic;
    quint8 version = 0;
    // Magic and version are compared only when they could be read. Input that ends too early falls
    // through to the failed() test below, which reports the reader's own error.
    if (reader.raw(&magic, Magic.size()) && magic != Magic)
        return refuse(QStringLiteral("not a sign pair form"));
    if (reader.u8(&version) && version != FormVersion)
        return refuse(QStringLiteral("unknown sign pair form version %1").arg(version));
    TLSignPair pair;
    reader.text(&pair.m_type, MaxTypeBytes);
    reader.text(&pair.m_computerName, MaxTextBytes);
    reader.text(&pair.m_login, MaxTextBytes);
    reader.bytes(&pair.m_publicKey, Ed25519::PublicKeySize);
    if (reader.failed())
        return refuse(reader.error());
    if (!reader.atEnd())
        return refuse(QStringLiteral("%1 bytes after the public key").arg(bytes.size() - reader.position()));
    // Writing the pair again must give exactly the input, so each accepted pair has a single
    // stored form and forms can be compared byte by byte. The size test comes first because an
    // empty key would make the pair null.
    if (pair.m_publicKey.size() != Ed25519::PublicKeySize || pair.serialize() != bytes)
        return refuse(QStringLiteral("not in the canonical form"));
    return pair;
}
