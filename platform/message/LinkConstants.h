// Values the unit, the front panel, the desktop and the CLI must agree on for the desktop
// link: customer words, the unit's version text, the clock guard rule, the port and the
// discovery texts; the command numbers are in LinkCommandTable.h. Kept here once; never copied.
#pragma once

#include "LinkCommandTable.h"

#include <QtCore/QByteArray>
#include <QtCore/QtGlobal>

#include <cstdlib>
#include <sys/resource.h>

namespace LinkConstants
{

// The two customer words the unit accepts in the handshake (0x1005), compared exactly.
constexpr const char *CustomerWord = "NORDAL";  // the customer's name
constexpr const char *CustomerWordShort = "ND"; // its short form

// The unit program's version text (reply of 0x1003, field of 0x1100).
constexpr const char *UnitVersionText = "v3.32";

// Confirmation texts of the system commands: scada compares them exactly, the front
// panel, the desktop and the CLI send them (the panel with its terminating NUL).
constexpr const char *RestartConfirmation = "restart-unit-application";
constexpr const char *RebootConfirmation = "reboot-whole-unit";
constexpr const char *HaltConfirmation = "halt-whole-unit";
constexpr const char *PowerCycleConfirmation = "power-cycle-whole-unit";

// Guard word that raw card flash writes and erases (0x21F1, 0x21F4) must carry.
constexpr quint32 FlashWriteGuard = 0x464C5752u;

// Confirmation word of the gauge deletion (0x210F), compared exactly.
constexpr const char *DeleteGaugeConfirmation = "YES";

// Default of the 8-character salt with which the desktop masks the SNMP passwords (0x1262);
// the unit's option "Link.snmpSalt" overrides it.
constexpr const char *SnmpMaskSaltDefault = "gdSNMP17";
constexpr const char *SnmpMaskSaltOption = "Link.snmpSalt";

// Guard word of the clock-setting command 0x1103: the bitwise complement of the time.
constexpr quint32 clockGuard(quint32 time)
{
    return ~time;
}

// TCP and UDP port of the desktop link and the unit discovery.
constexpr int DefaultLinkPort = 1102;
constexpr const char *LinkPortVariable = "SCADA_LINK_PORT";

// The port from $SCADA_LINK_PORT (1..65535), else the default.
inline int linkPort()
{
    const char *text = std::getenv(LinkPortVariable);
    if (!text || !*text)
        return DefaultLinkPort;
    char *end = nullptr;
    const long port = std::strtol(text, &end, 10);
    if (*end != '\0' || port < 1 || port > 65535)
        return DefaultLinkPort;
    return int(port);
}

// Text a discovery datagram begins with, and its force markers.
constexpr const char *SearchText = "SCADA SEARCH";
constexpr const char *ForceSerialMarker = "FORCE SN";
constexpr const char *ForceAddressMarker = "FORCE IP";

// Largest chunk of socket bytes in one bus record, either way.
constexpr int MaxChunk = 60000;

// Open file and folder handles one desktop connection may hold in the storage process at
// once (the unit option "linkHandlesPerConnection", 1 to 1000, and no more than the
// process's descriptor limit gives every connection); an open beyond them is refused. A
// handle unused for the lifetime is closed by the storage process.
constexpr int HandlesPerConnectionDefault = 64;
constexpr const char *HandlesPerConnectionOption = "linkHandlesPerConnection";
constexpr int HandlesPerConnectionHighest = 1000;
constexpr int StorageHandleLifetimeSeconds = 30;
// The desktop connections open at once, and the descriptors the storage process keeps for
// its own work (the bus, logs, listings, backups) beside the connections' handles.
constexpr int LinkConnectionPlaces = 10;
constexpr int StorageOwnDescriptors = 64;

// The highest handle bound with which every connection can hold all its handles at once in a
// process that may open descriptorLimit descriptors; at least 1.
constexpr int handlesPerConnectionWithin(long long descriptorLimit)
{
    const long long room = (descriptorLimit - StorageOwnDescriptors) / LinkConnectionPlaces;
    return int(room < 1 ? 1 : room > HandlesPerConnectionHighest ? HandlesPerConnectionHighest : room);
}

// The process's own limit of open descriptors (its soft limit).
inline long long openDescriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 1LL << 30;
    return (long long)limit.rlim_cur;
}

// The handle bound asked for (the option's value, or the default), no higher than the
// descriptor limit allows. *lowered tells when it was cut, for one log line.
inline int handlesPerConnectionBound(int asked, long long descriptorLimit, QByteArray *lowered)
{
    const int highest = handlesPerConnectionWithin(descriptorLimit);
    if (asked <= highest)
        return asked;
    *lowered = QByteArray(HandlesPerConnectionOption) + " " + QByteArray::number(asked) + " is more than " +
               QByteArray::number(LinkConnectionPlaces) + " connections can hold within the limit of " +
               QByteArray::number(descriptorLimit) + " open descriptors: " + QByteArray::number(highest) +
               " handles per connection";
    return highest;
}

// Text of the rejection a connection beyond the limit receives (0x8001 "SS").
constexpr const char *RejectionSource = "NetworkManager";
constexpr const char *RejectionText = "SCADA unit has too many connections";

// The bus commands between scada's connection manager and netbridge.
enum LinkProcessCommand : int {
    LinkReadData = 10,      // "iB" connection id, bytes read from the socket
    LinkWriteData = 11,     // "iB" connection id, bytes to write to the socket
    LinkWriteAck = 12,      // "ii" connection id, bytes written
    LinkOpened = 20,        // "iS" request id of an accepted socket, the peer's address
    LinkClosed = 21,        // "i" connection id of a closed socket
    LinkWriteCount = 80,    // "i" query / "ii" report of bytes still in flight
    LinkDescription = 90,   // "" ask for the system description
    LinkAssigned = 100,     // "ii" connection id, request id
    LinkDrop = 101,         // "i" connection id (or a pending request id) to drop
    LinkComponents = 110,   // "S" component serial text
    LinkThumbnailDay = 221, // "SS" job, day
};

} // namespace LinkConstants
