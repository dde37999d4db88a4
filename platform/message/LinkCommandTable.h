// The numbered commands of the desktop link, shared by the unit, the desktop and the CLI:
// every command once, with its request and reply formats ("c" int8, "s" int16, "i" int32,
// "f" float, "S" text, "B" bytes, "A" array). Card commands (0x2000 and above) carry the
// card slot first. Messages the unit sends unasked are listed with their format.
#pragma once

enum LinkCommand : int {
    // Handshake, login and users.
    MESSAGE_NOP = 0x1000,
    MESSAGE_WRITE_REGISTER = 0x1001, // "csA" slot, first register, values; no reply
    MESSAGE_READ_REGISTER = 0x1002,
    MESSAGE_VERSION = 0x1003,              // "S" version text both ways; the desktop reads "SS" too
    MESSAGE_SYSTEM_USER_INFO = 0x1004,     // "SSSSS" login, computer, user, company, group
    MESSAGE_CUSTOMER_TYPE = 0x1005,        // "S" customer word; echoed when accepted
    MESSAGE_LOGIN_REQUEST = 0x1010,        // reply "B" challenge
    MESSAGE_LOGIN_RESPONSE = 0x1011,       // request "SB" user, answer; reply "c" verdict
    MESASGE_GET_AUTH = 0x1012,             // "S" item; reply "Si" item, level
    MESSAGE_CHECK_LOGIN_REQUIRED = 0x1013, // reply "c" when no login is needed, else a challenge
    MESSAGE_CREATE_USER = 0x1020,   // "SSc" name, password, administrator flag; reply "c" 1 done, 0 refused
    MESSAGE_DELETE_USER = 0x1021,   // "S" name; reply "c" 1 deleted, 0 not
    MESASGE_SET_USER_AUTH = 0x1022, // "SSi" name, item, level; reply "c" 1 set, 0 not

    // System information, clock, cards, properties and mnemonics.
    MESSAGE_GET_SYSTEM_INFO = 0x1100,        // reply "iSSS" id, serial, version, comments
    MESSAGE_GET_SYSTEM_STATUS = 0x1101,      // reply "ffifciiiifffscfff" (or a leading part)
    MESSAGE_GET_SYSTEM_TIME = 0x1102,        // reply "i" seconds since 1970
    MESSAGE_SET_SYSTEM_TIME = 0x1103,        // "ii" time, its complement
    MESSAGE_SET_SYSTEM_DESCRIPTION = 0x1104, // "S" text; reply "c" 1 saved, 0 not
    MESSAGE_GET_CARD_LIST = 0x1110,          // reply "A" card type per slot
    MESSAGE_GET_CARD_SERIAL_NUMBER = 0x1111, // "c" slot; reply "cS"
    MESSAGE_GET_KERNEL_VERSION = 0x1112,
    MESSAGE_GET_TEMPERATURE_STD_MAX = 0x1120, // reply "cf"
    MESSAGE_SET_TEMPERATURE_STD_MAX = 0x1121, // "cf" check flag, limit
    MESSAGE_GET_SYSTEM_PROPERTY = 0x1130,     // "S" name; reply "SB" name, value
    MESSAGE_SET_SYSTEM_PROPERTY = 0x1131,     // "SB" name, value bytes
    MESSAGE_DELETE_SYSTEM_PROPERTY = 0x1132,
    MESSAGE_GET_MNEMONIC_LIST = 0x1180,
    MESSAGE_GET_MNEMONIC_VALUE = 0x1181,

    // Configuration, network, jobs, thumbnails, serial log, packages, SNMP, cloud and certificates.
    MESSAGE_SAVE_CONFIGURATION = 0x1200,    // "c" slot (ignored); the unit writes its configuration
    MESSAGE_GET_NETWORK_SETTINGS = 0x1201,  // reply "B" 24-byte record
    MESSAGE_SET_NETWORK_SETTINGS = 0x1202,  // "B" 24-byte record; reply "c" 1 when taken
    MESSAGE_GET_STORAGE_LOCATION = 0x1210,  // reply "S" path
    MESSAGE_GET_JOB = 0x1220,               // reply "S" job name
    MESSAGE_SET_JOB = 0x1221,               // "S" job name; reply "c" 1 when set (the unit then restarts)
    MESSAGE_GET_JOB_LIST = 0x1222,          // reply "S" names joined by ","
    MESSAGE_DELETE_JOB = 0x1223,            // "SS" job name twice; reply "c" 1 when the deletion started
    MESSAGE_RELOAD_USER_MNEMONICS = 0x1228, // no parameters; reply "c" (not awaited)
    MESSAGE_THUMBNAIL_DAY_FINISHED = 0x1230,
    MESSAGE_GENERATE_THUMBNAILS = 0x1231,    // "S" day "yyyy-MM-dd"; no reply
    MESSAGE_SERIAL_LOG_SUBSCRIBE = 0x1240,   // "cc" port (signed), 1 start / 0 stop; no reply
    MESSAGE_SERIAL_LOG_DATA = 0x1241,        // "ciccB" traffic log entry
    MESSAGE_GET_INSTALLED_PACKAGES = 0x1250, // reply "S"
    MESSAGE_SNMP_GET_STATUS = 0x1260,        // reply "cccS"
    MESSAGE_SNMP_SET_STATUS = 0x1261,        // "cc" enabled, gauge data; reply "c"
    MESSAGE_SNMP_SET_PASSWORD = 0x1262,      // "BBB" nonce, masked passwords; reply "c"
    MESSAGE_CLOUD_SETTINGS = 0x1270,
    MESSAGE_SET_CLOUD_SETTINGS = 0x1271,
    MESSAGE_AUTH_SETTINGS = 0x1280,
    MESSAGE_AUTH_CERT_LIST = 0x1281,
    MESSAGE_AUTH_SYNC_WITH_CLOUD = 0x1282,
    MESSAGE_AUTH_INSTALL_CERT_UNIT = 0x1283,
    MESSAGE_AUTH_INSTALL_CERT_COMPANY = 0x1284,
    MESSAGE_AUTH_INSTALL_CERT_USER = 0x1285,
    MESSAGE_AUTH_SET_CERT_ENABLED = 0x1286,
    MESSAGE_AUTH_REMOVE_CERT_USER = 0x1287,
    MESASGE_AUTH_HANDSHAKE_COMPLETE = 0x1291, // unit asks for the version again

    // Shells; parameter 0 is the shell's handle.
    MESSAGE_INTERACTIVE_LAUNCH = 0x1300, // "S" command line; reply "i" session or -1
    MESSAGE_INTERACTIVE_CLOSE = 0x1301,  // "i" session
    MESSAGE_INTERACTIVE_INPUT = 0x1302,  // "iB" session, bytes; reply "ii" session, taken
    MESSAGE_INTERACTIVE_OUTPUT = 0x1303, // "iBB" session, output, error output
    MESSAGE_INTERACTIVE_RESIZE = 0x1304, // "iii" session, columns, rows; no reply

    // Files and folders, relayed to the storage process.
    MESSAGE_FILE_OPEN = 0x1400,          // "Si" path, open mode (QIODevice bits) -> "Sii" path, handle, size
    MESSAGE_FILE_CLOSE = 0x1401,         // "i" handle -> "i" handle
    MESSAGE_FILE_READ = 0x1402,          // "iii" handle, offset, length -> "iiB" handle, offset, bytes
    MESSAGE_FILE_WRITE = 0x1403,         // "iiB" handle, offset, bytes -> "ii" handle, count
    MESSAGE_FILE_GENERATE_HASH = 0x1404, // "iii" handle, offset, length -> "iiB" handle, offset, MD5
    MESSAGE_FILE_TRUNCATE = 0x1405,      // "ii" handle, length
    MESSAGE_FILE_DELETE = 0x1410,        // "S" unit path; no reply
    MESSAGE_FILE_MOVE = 0x1411,          // "SS" from, to
    MESSAGE_OPEN_DIRECTORY = 0x1450,     // "SS" folder, filter; reply "Sii" folder, handle, count
    MESSAGE_CLOSE_DIRECTORY = 0x1451,    // "i" handle; reply "i"
    MESSAGE_GET_FILE_IN_DIR = 0x1452,    // "ii" handle, index; reply "iiSiii"
    MESSAGE_FILE_LISTING_GENERATE = 0x14A0, // "SS" job, folder
    MESSAGE_FILE_LISTING_READY = 0x14A1,    // "SS" folder, listing file ("" when refused)
    MESSAGE_LZF_DOWNLOAD = 0x14B0,          // "iS" download id, entries (one path per line) -> "iB" id, block
    MESSAGE_LZF_DOWNLOAD_CANCEL = 0x14B1,   // "i" download id
    MESSAGE_CONFIG_BACKUP_CREATE = 0x14C0,  // "SS" job, backup name -> "c" done
    MESSAGE_CONFIG_BACKUP_RESTORE = 0x14C1, // "SS" job, backup name -> "c" done

    // Program and power control.
    MESSAGE_QUIT_PROGRAM = 0x1500,    // "S" confirmation text
    MESSAGE_REBOOT = 0x1510,          // "S" confirmation text
    MESSAGE_HALT = 0x1515,            // "S" confirmation text
    MESSAGE_POWER_CYCLE = 0x1516,     // "S" confirmation text
    MESSAGE_CAN_POWER_CYCLE = 0x1517, // reply "c"
    // clang-format off
    MESSAGE_RESTART_MODBUS_PROCESS = 0x1520, // "i" port: -1 tcp, 0-4 serial, 5 master tcp; bare reply = failed, "c" 0 = refused
    // clang-format on

    // Notifications.
    MESSAGE_GET_NOTIFICATIONS = 0x16C0,    // reply "i" count
    MESSAGE_NOTIFICATION = 0x16C1,         // "i" index; reply "iiiSSiii"
    MESSAGE_NOTIFICATION_DELETED = 0x16C2, // "ii" pid, id

    // Gauge line data and events.
    MESSAGE_GAUGEDRIVER_LINE_DATA = 0x2000,      // "cA" slot, line sample words
    MESSAGE_GAUGE_DATA_EVENT = 0x2001,           // "csiiiS"
    MESSAGE_GAUGEDRIVER_LINE_DATA_LZF = 0x2002,  // "cB" slot, LZF block
    MESSAGE_GAUGEDRIVER_AVERAGE_DATA = 0x2003,   // "ciiff" or "ciiffc"
    MESSAGE_GAUGEDRIVER_IDLE_LEVELS = 0x2004,    // "cff"
    MESSAGE_GAUGEDRIVER_WAVEFORM_STATE = 0x2005, // "c"
    MESSAGE_GAUGEDRIVER_SAMPLE_RATE = 0x2006,    // request "c"; reply "cf"

    // Gauge lines, gauges and their files.
    MESSAGE_GET_GAUGE_LIST_FOR_CARD = 0x2100,        // "c"; reply "cA" slot, addresses
    MESSAGE_GET_GAUGEDRIVER_STATUS = 0x2101,         // "c"; reply "cffffff"
    MESSAGE_SET_GAUGEDRIVER_LINE_VOLTAGE = 0x2102,   // "cf" slot, volts; reply "cc"
    MESSAGE_SET_GAUGEDRIVER_CURRENT_LIMIT = 0x2103,  // "cf" slot, amperes; reply "cc"
    MESSAGE_GAUGEDRIVER_WAVEFORM_SUBSCRIBE = 0x2104, // "cc" or "cci"
    MESSAGE_GET_GAUGEDRIVER_CALIBRATION = 0x2105,    // "c"; reply "cB"
    MESSAGE_DELETE_GAUGE = 0x210F,                   // broadcast "cs"
    MESSAGE_GET_GAUGE_INFO = 0x2110,                 // "cs"; reply "cscSSSiiiiic[iS]"
    MESSAGE_SET_GAUGE_INFO = 0x2111,                 // "cscSSiiiiic[iS]"
    MESSAGE_GET_GAUGE_COEFFICIENTS = 0x2112,
    MESSAGE_SET_GAUGE_COEFFICIENTS = 0x2113, // "csSB"
    MESSAGE_SET_GAUGE_ENABLED = 0x2114,      // "csc"
    MESSAGE_REORDER_GAUGE = 0x2115,          // "csi" slot, address, new index; answered by GaugeOrder
    MESSAGE_GAUGE_ORDER = 0x2116,            // "csi"
    MESSAGE_GAUGE_UNUSED_2120 = 0x2120,
    MESSAGE_GET_GAUGE_EXTENDED_INFO = 0x2121, // reply "csS"
    MESSAGE_SET_GAUGE_EXTENDED_INFO = 0x2122,
    MESSAGE_GET_GAUGE_EXTENDED_STATE = 0x2123,   // reply "csS"
    MESSAGE_DO_CUSTOM_COMMAND = 0x2126,          // reply "csc"
    MESSAGE_HXR_GAUGE_SEARCH = 0x212A,           // "c" slot; reply "cc" slot, started
    MESSAGE_HXR_AUTO_VOLTAGE = 0x212B,           // "c" slot; reply "cc" slot, started
    MESSAGE_HXR_CHANGE_ADDRESS = 0x212C,         // "css" slot, old address, new address
    MESSAGE_HXR_READ_GAUGE_INFO = 0x212D,        // "cs" slot, address
    MESSAGE_HXR_AUTO_VOLTAGE_RESULT = 0x212E,    // "cfff" slot, line current, idle volts, chosen volts
    MESSAGE_HXR_GAUGE_FOUND = 0x212F,            // "cs" slot, address of a gauge the search found
    MESSAGE_GET_GAUGE_FILE_LENGTH = 0x2130,      // reply "csci"
    MESSAGE_GET_GAUGE_FILE_DATA = 0x2131,        // reply "csciiB"
    MESSAGE_GET_GAUGE_FILE_HASH = 0x2132,        // reply "csciiB"
    MESSAGE_GET_DIAGNOSTIC_FILE_LENGTH = 0x2135, // reply "cssii"
    MESSAGE_GET_DIAGNOSTIC_FILE_DATA = 0x2136,   // reply "cssiiB"
    MESSAGE_GET_DIAGNOSTIC_FILE_HASH = 0x2137,   // reply "cssiiB"
    MESSAGE_GET_GAUGE_ERROR_COUNTS = 0x2140,     // "cs"; broadcast "csA"
    MESSAGE_CAPTURE_DEBUG_DATA = 0x2141,         // request "c"; broadcast "cS" slot, capture file name
    MESSAGE_CLEAR_GAUGE_ERROR_COUNTS = 0x2142,   // "c" slot
    MESSAGE_RESEND_GAUGE_FRAME = 0x2143,         // "cs"

    // Card flash.
    MESSAGE_CARD_READ_FLASH = 0x21F0,  // "cis"; reply "cisB"
    MESSAGE_CARD_WRITE_FLASH = 0x21F1, // reply "cisc"
    MESSAGE_CARD_BOOT_IMAGE = 0x21F2,
    MESSAGE_CARD_GET_FPGA_VERSION = 0x21F3,
    MESSAGE_CARD_ERASE_FLASH_PAGE = 0x21F4, // reply "cic"

    // Gauge readings.
    // clang-format off
    MESSAGE_GAUGE_FRAME = 0x2200, // "csiffcisccciscc" one decoded gauge reading; "csiffii" from a generic gauge
    // clang-format on
    MESSAGE_GAUGE_SELECTED = 0x2201,         // "cs"
    MESSAGE_GAUGE_TIMEOUT = 0x2202,          // "cs"
    MESSAGE_GAUGE_FRAME_DATA_ITEMS = 0x220A, // "csB"
    MESSAGE_GAUGE_ERROR_MESSAGE = 0x2210,    // "csiS"

    // Input, input/output and relay cards.
    MESSAGE_A420IN_LINE_VALUES = 0x2300,     // "cccccffffffff"
    MESSAGE_A420IN_SET_LINE_POWER = 0x2310,  // "ccc" slot, input, powered
    MESSAGE_A420IN_SET_SAMPLE_RATE = 0x2311, // "ci" slot, seconds per sample
    MESSAGE_A420IN_SET_CALIBRATION = 0x2320,
    MESSAGE_A420IN_SET_SCALING = 0x2321,        // "ccff" slot, input, value at 4 mA, value at 20 mA
    MESSAGE_VKDIO_INPUT_VALUES = 0x2330,        // "cffffff" slot, three currents, three scaled values
    MESSAGE_VKDIO_SET_INPUT_SETTINGS = 0x2331,  // "ccff" slot, input, value at 4 mA, value at 20 mA
    MESSAGE_VKDIO_GET_INPUT_SETTINGS = 0x2332,  // reply "ccff"
    MESSAGE_VKDIO_IO_VALIDITY = 0x233F,         // "c"; reply "cBB" input and output presence bytes
    MESSAGE_VKDIO_SET_OUTPUT_SETTINGS = 0x2340, // "cccsfff" slot, output, source, gauge, min, max, manual
    MESSAGE_VKDIO_GET_OUTPUT_SETTINGS = 0x2341, // reply "cccsfff"
    MESSAGE_VKDIO_SET_OUTPUT_VALUE = 0x2342,
    MESSAGE_VKDIO_OUTPUT_VALUES = 0x2343,    // "ccff" slot, output, source value, current
    MESSAGE_VKD_RELAY_SET_SETTINGS = 0x2350, // "cccscfcfc"
    MESSAGE_VKD_RELAY_GET_SETTINGS = 0x2351, // reply "cccscfcfc"
    MESSAGE_VKD_RELAY_SET_VALUE = 0x2352,
    MESSAGE_VKD_RELAY_GET_VALUE = 0x2353, // "ccfc" slot, relay, source value, state

    // MODBUS master card and sensor hub.
    // clang-format off
    MESSAGE_MODBUSMASTER_READ_CAL = 0x2410, // "cs" slot, gauge address; the unit answers neither (the desktop reads "csSS")
    MESSAGE_MODBUSMASTER_WRITE_CAL = 0x2411, // "csSS" slot, gauge address, cff, cft (the desktop reads "csS")
    // clang-format on
    MESSAGE_MODBUSMASTER_SET_SLAVE_ADDRESS = 0x2412, // "ccc" slot, address, new address
    // 0x2414/0x2415 are answered by a broadcast "cc" (slot, address; -address when refused
    // or unknown). Above 127 the sign does not fit: adding 200 reads as refusing 56.
    MESSAGE_MODBUSMASTER_ADD_SLAVE = 0x2414,      // "ccS" slot, address, slave type name
    MESSAGE_MODBUSMASTER_REMOVE_SLAVE = 0x2415,   // "cc" slot, address
    MESSAGE_MODBUSMASTER_SET_VOLTAGE = 0x2416,    // "ccc" slot, address, tenths of a volt
    MESSAGE_MODBUSMASTER_LINE_DATA = 0x2417,      // "ccff" slot, address, volts, amperes
    MESSAGE_MODBUSMASTER_GET_SLAVE_LIST = 0x2418, // "c"; reply "cS" lines "index;address;gauges"
    // clang-format off
    MESSAGE_MODBUSMASTER_GET_SLAVE_SETTINGS = 0x2419, // "cc"; reply "ccfSSB" line voltage, type, definition, values
    // clang-format on
    MESSAGE_MODBUSMASTER_SET_SLAVE_SETTINGS = 0x241A,    // "ccfB" slot, address, line voltage, packed values
    MESSAGE_MODBUSMASTER_GET_SLAVE_TYPES = 0x241B,       // reply "SS"
    MESSAGE_MODBUSMASTER_RELOAD_SLAVE_TYPES = 0x241C,    // bare; broadcast "c" 1 once reloaded
    MESSAGE_MODBUSMASTER_GET_SLAVE_TYPE_CONFIG = 0x241D, // "cS" slot, name; reply "cSB" name, serialized type
    MESSAGE_MODBUSMASTER_SET_SLAVE_TYPE_CONFIG = 0x241E, // "cSB" slot, name, serialized type; reply "cSc"
    // clang-format off
    MESSAGE_MODBUSMASTER_READ_REGISTERS = 0x241F, // "cccss" slot, address, function, start, count; reply "cccssB" data or "cccscc" exception
    // clang-format on
    MESSAGE_TARVIX_GET_CONFIG = 0x2480,      // reply "cB"
    MESSAGE_TARVIX_SET_CONFIG = 0x2481,      // reply "cc"
    MESSAGE_TARVIX_GET_SENSOR_INFO = 0x2482, // reply "cB"
    MESSAGE_TARVIX_GET_SENSOR_DATA = 0x2483, // reply "ciB"
    MESSAGE_TARVIX_SENSOR_MAP = 0x2484,      // "ciB"

    // DGH D5251 card.
    MESSAGE_DGH_D5251_LINE_VALUES = 0x2500,     // "ciffffffff"
    MESSAGE_DGH_D5251_SET_SAMPLE_RATE = 0x2511, // "ci" slot, seconds per sample
    MESSAGE_DGH_D5251_SET_SCALING = 0x2521,     // "ccff" slot, input, value at 4 mA, value at 20 mA

    // Acoustic gauge messages.
    MESSAGE_AV_DEBUG_RECV = 0x26F1,           // "ciiS"
    MESSAGE_AV_DEBUG_GET_STATE = 0x26F2,      // "ciS"
    MESSAGE_AV_MESSAGE = 0x26F3,              // "csS"
    MESSAGE_AV_COMMAND = 0x26FA,              // "csicc"
    MESSAGE_AV_RESPONSE = 0x26FB,             // "csicicc"
    MESSAGE_AV_RESPONSE_CALC_ACK = 0x26FC,    // "csicccs"
    MESSAGE_AV_RESPONSE_CALC_VS = 0x26FD,     // "csiccff"
    MESSAGE_AV_RESPONSE_CALC_LS = 0x26FE,     // "csicff"
    MESSAGE_AV_PROMPT_RECORD_STATUS = 0x26FF, // "csc"

    // Morningstar RD-1 card.
    MESSAGE_MORNINGSTAR_RD1_LINE_VALUES = 0x2700, // "ciff"

    // Gauge log lines.
    MESSAGE_GAUGE_LOG_LINE = 0x2887, // broadcast "csS" slot, address, log text

    // Wireless board.
    MESSAGE_CELLMODEM_MODEM_ENABLE = 0x2A00, // "c" on/off; reply "c" accepted
    MESSAGE_CELLMODEM_MODEM_INFO = 0x2A01,   // bare request; board sends "cSSS" running, IMEI, ICCID, IP
    // clang-format off
    MESSAGE_CELLMODEM_MODEM_STATUS = 0x2A02, // bare request; board sends "ccsiiii" rssi, status, tac, cid, tx, rx, time
    // clang-format on
    MESSAGE_CELLMODEM_WIFI_ENABLE = 0x2A80, // "cc" on/off, channel; reply "c" accepted
    MESSAGE_CELLMODEM_WIFI_INFO = 0x2A81, // bare request; board sends "ccSSS" running, channel, SSID, MAC, IP
    MESSAGE_CELLMODEM_WIFI_STATUS = 0x2A82, // bare request; board sends "cii" clients, tx, rx
    MESSAGE_CELLMODEM_WIFI_CLIENTS = 0x2A83,
    MESSAGE_CELLMODEM_WIFI_STATE = 0x2A84,

    // Debug text and messages.
    MESSAGE_DEBUG_TEXT = 0x8001,         // "SS" source, text
    MESSAGE_DEBUG_MESSAGE = 0x8002,      // "SB" source, serialized message
    MESSAGE_WATCH_DEBUG_TEXT = 0x8011,   // "S" source name; refused: reply "c" 0
    MESSAGE_UNWATCH_DEBUG_TEXT = 0x8012, // "S" source name; refused: reply "c" 0
    MESSAGE_WATCH_DEBUG_MESSAGES = 0x8013,
    MESSAGE_UNWATCH_DEBUG_MESSAGES = 0x8014,
};
