// The identity library's engine.
#include "TLCloudEngine.h"

#include "Clock.h"
#include "ImpliedPermissions.h"
#include "TLKeyStorage.h"
#include "TLTrust.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QSysInfo>

#include <openssl/err.h>
#include <openssl/rand.h>

TLCloudEngine &TLCloudEngine::engine()
{
    // Built on the first call and shared by all callers; the language makes that first
    // construction thread-safe.
    static TLCloudEngine engine;
    return engine;
}

void TLCloudEngine::setIdentity(const TLIdentity &identity)
{
    m_identity = identity;
    // Remembers whether the identity was found in the key storage when it was set; storeChanged()
    // reloads only such an identity.
    m_identityStored =
        !identity.isNull() && !TLKeyStorage::keyStorage().findIdentityByMD5(identity.md5()).isNull();
    refreshTrust();
    // A listener may remove itself or others while being called.
    const QMap<int, std::function<void()>> listeners = m_identityListeners;
    // Walks a copy of the map. The lookup skips a listener removed earlier in this round, and one
    // added meanwhile waits for the next change.
    for (auto it = listeners.cbegin(); it != listeners.cend(); ++it) {
        if (m_identityListeners.contains(it.key()))
            it.value()();
    }
}

void TLCloudEngine::storeChanged()
{
    trustChanged();
    refreshTrust();
    // m_reloading breaks the circle when a listener called by setIdentity() changes the store and
    // leads back here.
    if (m_identity.isNull() || !m_identityStored || m_reloading)
        return;
    // A grant, a removed right or a changed authority changes what the identity holds.
    TLIdentity now = TLKeyStorage::keyStorage().findIdentityByMD5(m_identity.md5());
    // Implied rights are not stored, so they are added again before the comparison with the
    // current identity.
    addImpliedPermissions(now);
    // The form does not show implied rights, so the names are compared too. An identity no longer
    // in the store gives null, passes this check and replaces the current one.
    if (!now.isNull() && now.serialize() == m_identity.serialize() &&
        now.permissions().toStringList() == m_identity.permissions().toStringList())
        return;
    m_reloading = true;
    setIdentity(now);
    m_reloading = false;
}

int TLCloudEngine::addIdentityListener(const std::function<void()> &listener)
{
    m_identityListeners.insert(++m_nextListener, listener);
    return m_nextListener;
}

void TLCloudEngine::removeIdentityListener(int id)
{
    m_identityListeners.remove(id);
}

bool TLCloudEngine::identityTrusted() const
{
    const QByteArray form = m_identity.serialize();
    if (form.isEmpty())
        return false;
    // Trust is worked out again only when the serialized identity differs from the one last
    // judged.
    if (form != m_trustedForm) {
        m_trusted = m_identity.trusted();
        m_trustedForm = form;
    }
    return m_trusted;
}

bool TLCloudEngine::hasPermission(const QString &name) const
{
    // Holding the name is not enough: the right counts only while the identity is trusted.
    return m_identity.permissions().hasPermission(name) && identityTrusted();
}

const QList<TLIdentity> &TLCloudEngine::trustAnchors() const
{
    // A flag rather than an emptiness test, so an empty list set on purpose does not bring the
    // built-in anchors back.
    if (!m_anchorsSet) {
        m_anchors = TLTrust::builtinAnchors();
        m_anchorsSet = true;
    }
    return m_anchors;
}

void TLCloudEngine::setTrustAnchors(const QList<TLIdentity> &anchors)
{
    m_anchors.clear();
    for (const TLIdentity &anchor : anchors) {
        // Anchors that fail their own verification are dropped without notice, so the list may end
        // up shorter or empty.
        if (anchor.verify())
            m_anchors.append(anchor);
    }
    m_anchorsSet = true;
    trustChanged();
    refreshTrust();
}

void TLCloudEngine::setClock(const Clock *clock)
{
    // Only the pointer is kept, so the clock must outlive its use here; null returns to the system
    // clock.
    m_clock = clock;
    trustChanged();
    refreshTrust();
}

qint64 TLCloudEngine::secondsNow() const
{
    return (m_clock ? *m_clock : Clock::system()).secondsSinceEpoch();
}

void TLCloudEngine::setCloudServer(const QString &host, int port)
{
    m_cloudHost = host;
    m_cloudPort = port;
}

QString TLCloudEngine::calcMD5(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

bool TLCloudEngine::getRandomBytes(int count, QByteArray &out)
{
    // At most 1 MiB per call. A count of 0 succeeds with empty bytes, and on failure out is left
    // untouched.
    if (count < 0 || count > 1048576)
        return false;
    QByteArray bytes(count, '\0');
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), count) != 1) {
        // Clears OpenSSL's error queue for this thread, so a later call does not report this
        // failure as its own.
        ERR_clear_error();
        return false;
    }
    out = bytes;
    return true;
}

QString TLCloudEngine::findLoggedInUser()
{
    // The first variable that is not empty wins, in this order; without one the result is empty.
    for (const char *variable : {"USER", "LOGNAME", "USERNAME"}) {
        const QString name = qEnvironmentVariable(variable);
        if (!name.isEmpty())
            return name;
    }
    return QString();
}

QString TLCloudEngine::findComputerName()
{
    return QSysInfo::machineHostName();
}
