// Values the unit, the front panel, the desktop and the CLI must agree on for the desktop
// link: customer words, the unit's version text, the clock guard rule, the port, the
// command numbers of the link's opening commands and of the file commands. Kept here once;
// never copied.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QtGlobal>

#include <cstdlib>

namespace LinkConstants {

// The two customer words the unit accepts in the handshake (0x1005), compared exactly.
constexpr const char *CustomerWord = "NORDAL";      // the customer's name
constexpr const char *CustomerWordShort = "ND";     // its short form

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
constexpr quint32 clockGuard(quint32 time) { return ~time; }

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

// Text of the rejection a connection beyond the limit receives (0x8001 "SS").
constexpr const char *RejectionSource = "NetworkManager";
constexpr const char *RejectionText = "SCADA unit has too many connections";

// Command numbers of the link's opening and system commands.
enum Command : int {
    MESSAGE_NOP = 0x1000,
    MESSAGE_WRITE_REGISTER = 0x1001,
    MESSAGE_READ_REGISTER = 0x1002,
    MESSAGE_VERSION = 0x1003,
    MESSAGE_SYSTEM_USER_INFO = 0x1004,
    MESSAGE_CUSTOMER_TYPE = 0x1005,
    MESSAGE_LOGIN_REQUEST = 0x1010,
    MESSAGE_LOGIN_RESPONSE = 0x1011,
    MESASGE_GET_AUTH = 0x1012,
    MESSAGE_CHECK_LOGIN_REQUIRED = 0x1013,
    MESSAGE_CREATE_USER = 0x1020,
    MESSAGE_DELETE_USER = 0x1021,
    MESASGE_SET_USER_AUTH = 0x1022,
    MESSAGE_GET_SYSTEM_INFO = 0x1100,
    MESSAGE_GET_SYSTEM_STATUS = 0x1101,
    MESSAGE_GET_SYSTEM_TIME = 0x1102,
    MESSAGE_SET_SYSTEM_TIME = 0x1103,
    MESSAGE_SET_SYSTEM_DESCRIPTION = 0x1104,
    MESSAGE_GET_CARD_LIST = 0x1110,
    MESSAGE_GET_CARD_SERIAL_NUMBER = 0x1111,
    MESSAGE_GET_KERNEL_VERSION = 0x1112,
    MESSAGE_GET_TEMPERATURE_STD_MAX = 0x1120,
    MESSAGE_SET_TEMPERATURE_STD_MAX = 0x1121,
    MESSAGE_GET_SYSTEM_PROPERTY = 0x1130,
    MESSAGE_SET_SYSTEM_PROPERTY = 0x1131,
    MESSAGE_DELETE_SYSTEM_PROPERTY = 0x1132,
    MESSAGE_GET_MNEMONIC_LIST = 0x1180,
    MESSAGE_GET_MNEMONIC_VALUE = 0x1181,
    MESSAGE_THUMBNAIL_DAY_FINISHED = 0x1230,
    MESASGE_AUTH_HANDSHAKE_COMPLETE = 0x1291,
    MESSAGE_GAUGEDRIVER_LINE_DATA = 0x2000,
    MESSAGE_GAUGEDRIVER_LINE_DATA_LZF = 0x2002,
    MESSAGE_GAUGEDRIVER_WAVEFORM_STATE = 0x2005,
    MESSAGE_DEBUG_TEXT = 0x8001,
    MESSAGE_DEBUG_MESSAGE = 0x8002,
    MESSAGE_WATCH_DEBUG_TEXT = 0x8011,
    MESSAGE_UNWATCH_DEBUG_TEXT = 0x8012,
    MESSAGE_WATCH_DEBUG_MESSAGES = 0x8013,
    MESSAGE_UNWATCH_DEBUG_MESSAGES = 0x8014,
};

// Command numbers of the desktop's file and folder commands (0x1400 to 0x14FF), which scada
// checks against the user and relays to the storage process. A struct, so a class can take
// them as its own names by deriving from it.
struct FileCommands {
    enum Command : int {
        FileOpen = 0x1400,            // "Si" path, open mode (QIODevice bits) -> "Sii" path, handle, size
        FileClose = 0x1401,           // "i" handle -> "i" handle
        FileRead = 0x1402,            // "iii" handle, offset, length -> "iiB" handle, offset, bytes
        FileWrite = 0x1403,           // "iiB" handle, offset, bytes -> "ii" handle, count
        FileGenerateHash = 0x1404,    // "iii" handle, offset, length -> "iiB" handle, offset, MD5
        FileTruncate = 0x1405,        // "ii" handle, length
        FileDelete = 0x1410,          // "S" path
        FileMove = 0x1411,            // "SS" from, to
        OpenDirectory = 0x1450,       // "SS" folder, filter -> "Sii" folder, handle, count
        CloseDirectory = 0x1451,      // "i" handle
        GetFileInDir = 0x1452,        // "ii" handle, index
        FileListingGenerate = 0x14A0, // "SS" job, folder
        FileListingReady = 0x14A1,    // "SS" folder, listing file ("" when refused)
        LZFDownload = 0x14B0,         // "iS" download id, entries (one path per line)
        LZFDownloadCancel = 0x14B1,   // "i" download id
        ConfigBackupCreate = 0x14C0,  // "SS" job, backup name -> "c" done
        ConfigBackupRestore = 0x14C1, // "SS" job, backup name -> "c" done
    };
};

// The bus commands between scada's connection manager and netbridge.
enum LinkProcessCommand : int {
    LinkReadData = 10,        // "iB" connection id, bytes read from the socket
    LinkWriteData = 11,       // "iB" connection id, bytes to write to the socket
    LinkWriteAck = 12,        // "ii" connection id, bytes written
    LinkOpened = 20,          // "iS" request id of an accepted socket, the peer's address
    LinkClosed = 21,          // "i" connection id of a closed socket
    LinkWriteCount = 80,      // "i" query / "ii" report of bytes still in flight
    LinkDescription = 90,     // "" ask for the system description
    LinkAssigned = 100,       // "ii" connection id, request id
    LinkDrop = 101,           // "i" connection id (or a pending request id) to drop
    LinkComponents = 110,     // "S" component serial text
    LinkThumbnailDay = 221,   // "SS" job, day
};

} // namespace LinkConstants
