// The unit's 24-byte Ethernet settings record and the address texts of the Network page.
#pragma once

#include "SCADAConnection.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

namespace NetworkRecord
{
constexpr int Length = 24;

// Six little-endian words: DHCP flag, address, netmask, broadcast, gateway, name server.
QByteArray toBytes(const SCADANetworkSettings &settings);

// "a.b.c.d" as a record word, a in the lowest byte. Anything but four dot-separated parts
// gives 0; a part that is no number reads as 0; parts are not range-checked.
quint32 ipFromText(const QString &text);

// True when the text is exactly four decimal numbers 0-255 joined by dots.
bool isValidAddress(const QString &text);

// True when the record word's ones form one unbroken run from the first octet's top bit.
bool isContiguousNetmask(quint32 netmask);

// The same address with every host bit set (address OR NOT netmask).
quint32 broadcastFor(quint32 address, quint32 netmask);
} // namespace NetworkRecord
