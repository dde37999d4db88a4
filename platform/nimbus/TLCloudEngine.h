// The identity library's engine: the identity the program works under, this computer's sign
// pair, the cloud server's address, and small helpers (keys of bytes, random bytes, names).
#pragma once

#include "TLIdentity.h"
#include "TLSignPair.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>

#include <functional>

class Clock;

class TLCloudEngine
{
public:
    static TLCloudEngine &engine();

    const TLIdentity &identity() const { return m_identity; }
    TLIdentity &identity() { return m_identity; }
    void setIdentity(const TLIdentity &identity);
    // Calls the listener after every setIdentity (before the caller adds implied rights); the
    // number it returns removes it again.
    int addIdentityListener(const std::function<void()> &listener);
    void removeIdentityListener(int id);
    // Whether the current identity is trusted (TLTrust.h) and its permission set holds the
    // right; false while it is null or pending.
    bool hasPermission(const QString &name) const;
    bool identityTrusted() const;
    // Forgets what is known about the current identity's trust (after the store changed).
    void refreshTrust() { m_trustedForm.clear(); }
    // The key storage changed (an identity or a chain stored or removed): a current identity
    // read from the store is read again with its chains and implied rights, or dropped when it
    // is no longer stored, and the listeners are called when its rights or form changed.
    void storeChanged();

    // The trust anchors: the built-in ones until others are set. Anchors that do not verify
    // are dropped.
    const QList<TLIdentity> &trustAnchors() const;
    void setTrustAnchors(const QList<TLIdentity> &anchors);

    const TLSignPair &signPair() const { return m_signPair; }
    void setSignPair(const TLSignPair &pair) { m_signPair = pair; }

    void setCloudServer(const QString &host, int port);
    QString cloudHost() const { return m_cloudHost; }
    int cloudPort() const { return m_cloudPort; }
    // Certificates (PEM) trusted for the cloud server besides the system's; empty: none.
    void setCloudCAFile(const QString &path) { m_cloudCAFile = path; }
    QString cloudCAFile() const { return m_cloudCAFile; }

    // The clock that stamps blocks and decides which of them are due: the machine's clock
    // unless another is given (tests); nullptr gives the machine's clock back.
    void setClock(const Clock *clock);
    // Whole seconds since 1970 on that clock.
    qint64 secondsNow() const;
    // Changes whenever what trust is counted from may have changed: the store (an identity or a
    // chain written, removed, rejected or read again), the anchors or the clock.
    quint64 trustGeneration() const { return m_trustGeneration; }
    void trustChanged() { ++m_trustGeneration; }

    // The MD5 of the bytes as 32 lowercase hex digits: the form of every identity key.
    static QString calcMD5(const QByteArray &bytes);
    // count bytes (0..1048576) from the cryptographic random source; false when it failed.
    static bool getRandomBytes(int count, QByteArray &out);
    // The login name of the user running the program; empty when unknown.
    static QString findLoggedInUser();
    static QString findComputerName();

private:
    TLCloudEngine() = default;

    TLIdentity m_identity;
    bool m_identityStored = false; // the identity was the store's when it became current
    bool m_reloading = false;
    QMap<int, std::function<void()>> m_identityListeners;
    int m_nextListener = 0;
    mutable QByteArray m_trustedForm;
    mutable bool m_trusted = false;
    mutable QList<TLIdentity> m_anchors;
    mutable bool m_anchorsSet = false;
    TLSignPair m_signPair;
    QString m_cloudHost;
    int m_cloudPort = 0;
    QString m_cloudCAFile;
    const Clock *m_clock = nullptr;
    quint64 m_trustGeneration = 0;
};
