// The identity steps of the desktop's start-up: the key storage with its built-in identities,
// this computer's sign pair, and the identity the user works under. Widget-free.
#pragma once

#include <QtCore/QString>

class TLIdentity;

namespace StartupIdentity
{
// Key of the default settings store that names the identity chosen last.
inline constexpr const char *CurrentIdentityKey = "currentUserPublicKey";

// Loads the key storage and stores the built-in identities "/" and "/KeyRecovery" when missing.
// Returns what to tell the user when the store's folder cannot be made owner-only (nothing is
// loaded then); empty when the store is usable.
QString prepareKeyStorage();
// Key of "SCADA.ini" that names the trust anchor file.
inline constexpr const char *TrustAnchorsKey = "trustAnchors";
// Trusts the anchors of the file (TLTrust.h), or the built-in ones when the name is empty.
// False (logged; the built-in ones are trusted) when the file cannot be read or holds no valid anchor.
bool applyTrustAnchors(const QString &anchorFile);

// Makes this computer's sign pair when the storage names none, and gives it to the engine.
// False (with a debug line) when there is none to give.
bool prepareDeviceSignPair(const QString &computerName, const QString &login);
// Whether the user may work under the identity: a user identity that verifies with its
// public key, whose sign pair with its private key is held here.
bool isUsable(const TLIdentity &identity);
// Sets the identity named by the settings store on the engine when it is usable.
// Returns whether the engine has an identity.
bool restoreStoredIdentity();
// Names the engine's identity in the settings store; false when it could not be written.
bool rememberCurrentIdentity();
// Adds the rights the engine identity's roles imply and sets it on the engine again.
void expandCurrentIdentity();
} // namespace StartupIdentity
