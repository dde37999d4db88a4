// The seeding tool's own chain of trust, one per key storage: a test anchor "/TestAnchor" and a
// signing authority "/TestAuthority" it signed with "authorizeUsers", both with sign pairs
// (private keys owner-only) in the store. They are made once; the anchor file
// "<store>/test-anchors" lists the anchor and the built-in identities, and "SCADA.ini" names it
// under "trustAnchors", so gaugedesk trusts what the authority signs. Widget-free.
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

class TLIdentity;
class TLKey_Private;

namespace SeedAuthority
{
// The store's test authority, made (with its anchor, the anchor file and the setting) when
// missing; the engine trusts the anchor file afterwards. Null (and *error) on failure.
TLIdentity ensure(QString *error);
// The anchor file of the store.
QString anchorFile();
// Signs the identity (keeping its public key) by the test authority; nothing is stored.
bool signByAuthority(TLIdentity &identity, QString *error);
// Signs the identity (keeping its public key) by the test authority, stores it and, when
// rights are given, a chain with one grant block of them signed by the authority, the way an
// authorizing user does. Returns it with the granted rights applied; null (and *error) on
// failure, nothing stored then.
TLIdentity authorize(TLIdentity identity, const QStringList &rights, QString *error);
// Writes "trustAnchors" into the settings file, keeping its other keys.
bool setTrustAnchorsSetting(const QString &iniPath, const QString &anchorFile, QString *error);
} // namespace SeedAuthority
