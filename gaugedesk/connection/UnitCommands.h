// Command numbers of the desktop link as the desktop uses them, each with its meaning, and the
// table of the commands the desktop sends, each with its name.
#pragma once

#include "LinkConstants.h"

namespace UnitCommand
{
enum : int {
    WriteRegister = 0x1001,           // "csA" slot, first register, values; no reply
    Version = 0x1003,                 // "S" version text both ways
    SystemUserInfo = 0x1004,          // "SSSSS" login, computer, user, company, group
    CustomerType = 0x1005,            // "S" customer word; echoed when accepted
    LoginRequest = 0x1010,            // reply "B" challenge
    LoginResponse = 0x1011,           // request "SB" user, answer; reply "c" verdict
    GetAuth = 0x1012,                 // "S" item; reply "Si" item, level
    CheckLoginRequired = 0x1013,      // reply "c" when no login is needed, else a challenge
    CreateUser = 0x1020,              // "SSc" name, password, administrator flag; reply "c" 1 done, 0 refused
    DeleteUser = 0x1021,              // "S" name; reply "c" 1 deleted, 0 not
    SetUserAuth = 0x1022,             // "SSi" name, item, level; reply "c" 1 set, 0 not
    GetSystemInfo = 0x1100,           // reply "iSSS" id, serial, version, comments
    GetSystemStatus = 0x1101,         // reply "ffifciiiifffscfff" (or a leading part)
    GetSystemTime = 0x1102,           // reply "i" seconds since 1970
    SetSystemTime = 0x1103,           // "ii" time, its complement
    SetSystemDescription = LinkConstants::MESSAGE_SET_SYSTEM_DESCRIPTION, // "S" text; reply "c" 1 saved, 0 not
    GetCardList = 0x1110,             // reply "A" card type per slot
    GetCardSerialNumber = 0x1111,     // "c" slot; reply "cS"
    GetTemperatureStdMax = 0x1120,    // reply "cf"
    SetTemperatureStdMax = 0x1121,    // "cf" check flag, limit
    GetSystemProperty = 0x1130,       // "S" name; reply "SB" name, value
    SetSystemProperty = 0x1131,       // "SB" name, value bytes
    SaveConfiguration = 0x1200,       // "c" slot (ignored); the unit writes its configuration
    GetNetworkSettings = 0x1201,      // reply "B" 24-byte record
    SetNetworkSettings = 0x1202,      // "B" 24-byte record; reply "c" 1 when taken
    GetStorageLocation = 0x1210,      // reply "S" path
    GetJob = 0x1220,                  // reply "S" job name
    SetJob = 0x1221,                  // "S" job name; reply "c" 1 when set (the unit then restarts)
    GetJobList = 0x1222,              // reply "S" names joined by ","
    DeleteJob = 0x1223,               // "SS" job name twice; reply "c" 1 when the deletion started
    ReloadUserMnemonics = 0x1228,     // no parameters; reply "c" (not awaited)
    GenerateThumbnails = 0x1231,      // "S" day "yyyy-MM-dd"; no reply
    SerialLogSubscribe = 0x1240,      // "cc" port (signed), 1 start / 0 stop; no reply
    SerialLogData = 0x1241,           // "ciccB" traffic log entry
    GetInstalledPackages = 0x1250,    // reply "S"
    SnmpGetStatus = 0x1260,           // reply "cccS"
    SnmpSetStatus = 0x1261,           // "cc" enabled, gauge data; reply "c"
    SnmpSetPassword = 0x1262,         // "BBB" nonce, masked passwords; reply "c"
    AuthHandshakeComplete = 0x1291,   // unit asks for the version again
    InteractiveLaunch = 0x1300,       // "S" command line; reply "i" session or -1
    InteractiveClose = 0x1301,        // "i" session
    InteractiveInput = 0x1302,        // "iB" session, bytes; reply "ii" session, taken
    InteractiveOutput = 0x1303,       // "iBB" session, output, error output
    InteractiveResize = 0x1304,       // "iii" session, columns, rows; no reply
    FileTransferFirst = 0x1400,       // 0x1400-0x14FF: transfers, handled by the download manager
    FileTransferLast = 0x14FF,
    FileDelete = LinkConstants::FileCommands::FileDelete,         // "S" unit path; no reply
    OpenDirectory = LinkConstants::FileCommands::OpenDirectory,   // "SS" folder, filter; reply "Sii" folder, handle, count
    CloseDirectory = LinkConstants::FileCommands::CloseDirectory, // "i" handle; reply "i"
    GetFileInDirectory = LinkConstants::FileCommands::GetFileInDir, // "ii" handle, index; reply "iiSiii"
    QuitProgram = 0x1500,             // "S" confirmation text
    Reboot = 0x1510,                  // "S" confirmation text
    Halt = 0x1515,                    // "S" confirmation text
    PowerCycle = 0x1516,              // "S" confirmation text
    CanPowerCycle = 0x1517,           // reply "c"
    RestartModbusProcess = 0x1520,    // "i" port: -1 tcp, 0-4 serial, 5 master tcp; bare reply = failed
    GetNotifications = 0x16C0,        // reply "i" count
    Notification = 0x16C1,            // "i" index; reply "iiiSSiii"
    NotificationDeleted = 0x16C2,     // "ii" pid, id

    CardMask = 0x2000,                // every card message has this bit; first parameter the slot
    WirelessMask = 0x2A00,            // the wireless board's messages, for the controller of slot 6
    WirelessSlot = 6,
    CellModemModemEnable = 0x2A00,    // "c" on/off; reply "c" accepted
    CellModemModemInfo = 0x2A01,      // bare request; board sends "cSSS" running, IMEI, ICCID, IP
    CellModemModemStatus = 0x2A02,    // bare request; board sends "ccsiiii" rssi, status, tac, cid, tx, rx, time
    CellModemWifiEnable = 0x2A80,     // "cc" on/off, channel; reply "c" accepted
    CellModemWifiInfo = 0x2A81,       // bare request; board sends "ccSSS" running, channel, SSID, MAC, IP
    CellModemWifiStatus = 0x2A82,     // bare request; board sends "cii" clients, tx, rx

    GaugeDriverLineData = 0x2000,        // "cA" slot, line sample words
    GaugeDataEvent = 0x2001,             // "csiiiS"
    GaugeDriverLineDataLzf = 0x2002,     // "cB" slot, LZF block
    GaugeDriverAverageData = 0x2003,     // "ciiff" or "ciiffc"
    GaugeDriverIdleLevels = 0x2004,      // "cff"
    GaugeDriverWaveformState = 0x2005,   // "c"
    GaugeDriverSampleRate = 0x2006,      // request "c"; reply "cf"
    GetGaugeListForCard = 0x2100,        // "c"; reply "cA" slot, addresses
    GetGaugeDriverStatus = 0x2101,       // "c"; reply "cffffff"
    SetGaugeDriverLineVoltage = 0x2102,  // "cf" slot, volts; reply "cc"
    SetGaugeDriverCurrentLimit = 0x2103, // "cf" slot, amperes; reply "cc"
    GaugeDriverWaveformSubscribe = 0x2104, // "cc" or "cci"
    GetGaugeDriverCalibration = 0x2105,  // "c"; reply "cB"
    DeleteGauge = 0x210F,                // broadcast "cs"
    GetGaugeInfo = 0x2110,               // "cs"; reply "cscSSSiiiiic[iS]"
    SetGaugeInfo = 0x2111,               // "cscSSiiiiic[iS]"
    SetGaugeCoefficients = 0x2113,       // "csSB"
    SetGaugeEnabled = 0x2114,            // "csc"
    ReorderGauge = 0x2115,               // "csi" slot, address, new index; answered by GaugeOrder
    GaugeOrder = 0x2116,                 // "csi"
    GetGaugeExtendedInfo = 0x2121,       // reply "csS"
    GetGaugeExtendedState = 0x2123,      // reply "csS"
    DoCustomCommand = 0x2126,            // reply "csc"
    HxrGaugeSearch = 0x212A,             // "c" slot; reply "cc" slot, started
    HxrAutoVoltage = 0x212B,             // "c" slot; reply "cc" slot, started
    HxrChangeAddress = 0x212C,           // "css" slot, old address, new address
    HxrReadGaugeInfo = 0x212D,           // "cs" slot, address
    GetGaugeFileLength = 0x2130,         // reply "csci"
    GetGaugeFileData = 0x2131,           // reply "csciiB"
    GetGaugeFileHash = 0x2132,           // reply "csciiB"
    GetDiagnosticFileLength = 0x2135,    // reply "cssii"
    GetDiagnosticFileData = 0x2136,      // reply "cssiiB"
    GetDiagnosticFileHash = 0x2137,      // reply "cssiiB"
    GetGaugeErrorCounts = 0x2140,        // "cs"; broadcast "csA"
    CaptureDebugData = 0x2141,           // request "c"; broadcast "cS" slot, capture file name
    ClearGaugeErrorCounts = 0x2142,      // "c" slot
    ResendGaugeFrame = 0x2143,           // "cs"
    CardReadFlash = 0x21F0,              // "cis"; reply "cisB"
    CardWriteFlash = 0x21F1,             // reply "cisc"
    CardEraseFlashPage = 0x21F4,         // reply "cic"
    GaugeFrame = 0x2200,                 // "csiffcisccciscc" one decoded gauge reading
    GaugeSelected = 0x2201,              // "cs"
    GaugeTimeout = 0x2202,               // "cs"
    GaugeFrameDataItems = 0x220A,        // "csB"
    GaugeErrorMessage = 0x2210,          // "csiS"
    A420InLineValues = 0x2300,           // "cccccffffffff"
    A420InSetLinePower = 0x2310,         // "ccc" slot, input, powered
    A420InSetSampleRate = 0x2311,        // "ci" slot, seconds per sample
    A420InSetScaling = 0x2321,           // "ccff" slot, input, value at 4 mA, value at 20 mA
    VkdioInputValues = 0x2330,           // "cffffff" slot, three currents, three scaled values
    VkdioSetInputSettings = 0x2331,      // "ccff" slot, input, value at 4 mA, value at 20 mA
    VkdioGetInputSettings = 0x2332,      // reply "ccff"
    VkdioIoValidity = 0x233F,            // "c"; reply "cBB" input and output presence bytes
    VkdioSetOutputSettings = 0x2340,     // "cccsfff" slot, output, source, gauge, min, max, manual
    VkdioGetOutputSettings = 0x2341,     // reply "cccsfff"
    VkdioOutputValues = 0x2343,          // "ccff" slot, output, source value, current
    VkdRelaySetSettings = 0x2350,        // "cccscfcfc"
    VkdRelayGetSettings = 0x2351,        // reply "cccscfcfc"
    VkdRelayGetValue = 0x2353,           // "ccfc" slot, relay, source value, state
    ModbusMasterReadCal = 0x2410,        // "cs" slot, gauge address; the unit answers neither
    ModbusMasterWriteCal = 0x2411,       // "csSS" slot, gauge address, cff, cft
    ModbusMasterSetSlaveAddress = 0x2412, // "ccc" slot, address, new address
    // 0x2414/0x2415 are answered by a broadcast "cc" (slot, address; -address when refused
    // or unknown). Above 127 the sign does not fit: adding 200 reads as refusing 56.
    ModbusMasterAddSlave = 0x2414,       // "ccS" slot, address, slave type name
    ModbusMasterRemoveSlave = 0x2415,    // "cc" slot, address
    ModbusMasterSetVoltage = 0x2416,     // "ccc" slot, address, tenths of a volt
    ModbusMasterLineData = 0x2417,       // "ccff" slot, address, volts, amperes
    ModbusMasterGetSlaveList = 0x2418,   // "c"; reply "cS" lines "index;address;gauges"
    ModbusMasterGetSlaveSettings = 0x2419, // "cc"; reply "ccfSSB" line voltage, type, definition, values
    ModbusMasterSetSlaveSettings = 0x241A, // "ccfB" slot, address, line voltage, packed values
    ModbusMasterGetSlaveTypes = 0x241B,  // reply "SS"
    ModbusMasterReloadSlaveTypes = 0x241C, // bare; broadcast "c" 1 once reloaded
    ModbusMasterGetSlaveTypeConfig = 0x241D, // "cS" slot, name; reply "cSB" name, serialized type
    ModbusMasterSetSlaveTypeConfig = 0x241E, // "cSB" slot, name, serialized type; reply "cSc"
    ModbusMasterReadRegisters = 0x241F,  // "cccss" slot, address, function, start, count;
                                         // reply "cccssB" data or "cccscc" exception
    TarvixGetConfig = 0x2480,            // reply "cB"
    TarvixSetConfig = 0x2481,            // reply "cc"
    TarvixGetSensorInfo = 0x2482,        // reply "cB"
    TarvixGetSensorData = 0x2483,        // reply "ciB"
    TarvixSensorMap = 0x2484,            // "ciB"
    DghD5251LineValues = 0x2500,         // "ciffffffff"
    DghD5251SetSampleRate = 0x2511,      // "ci" slot, seconds per sample
    DghD5251SetScaling = 0x2521,         // "ccff" slot, input, value at 4 mA, value at 20 mA
    AvDebugRecv = 0x26F1,                // "ciiS"
    AvDebugGetState = 0x26F2,            // "ciS"
    AvMessage = 0x26F3,                  // "csS"
    AvCommand = 0x26FA,                  // "csicc"
    AvResponse = 0x26FB,                 // "csicicc"
    AvResponseCalcAck = 0x26FC,          // "csicccs"
    AvResponseCalcVs = 0x26FD,           // "csiccff"
    AvResponseCalcLs = 0x26FE,           // "csicff"
    AvPromptRecordStatus = 0x26FF,       // "csc"
    MorningstarRd1LineValues = 0x2700,   // "ciff"

    DebugText = 0x8001,                  // "SS" source, text
    DebugMessage = 0x8002,               // "SB" source, serialized message
    WatchDebugText = 0x8011,             // "S" source name; refused: reply "c" 0
    UnwatchDebugText = 0x8012,           // "S" source name; refused: reply "c" 0
};

// What a command the desktop sends does on the unit. Only a change can be refused.
enum class Effect {
    Asks,              // reads or asks for something; its "c" 0 is never a refusal
    Changes,           // changes the unit; its "c" 0 (or bare reply) is a refusal
    ChangesWithVerdict // changes the unit; its "c" 0 is its own answer, told by the page that sent it
};

// One command the desktop sends, named in the words a field engineer knows.
struct SentCommand {
    int command;
    Effect effect;
    const char *words;
};

// Every command the desktop sends, with its name. The refusal of a change names it by these
// words; a reply under a number without a row is never taken for a refusal.
inline constexpr SentCommand SentCommands[] = {
    // Handshake, login and users.
    {Version, Effect::Asks, "the version exchange"},
    {SystemUserInfo, Effect::Asks, "the desktop user's details"},
    {CustomerType, Effect::Asks, "the customer word"},
    {LoginRequest, Effect::Asks, "a login challenge"},
    {LoginResponse, Effect::Asks, "the login"},
    {GetAuth, Effect::Asks, "a right of the unit user"},
    {CheckLoginRequired, Effect::Asks, "whether the unit needs a login"},
    {CreateUser, Effect::ChangesWithVerdict, "the creation of a unit user"},
    {DeleteUser, Effect::ChangesWithVerdict, "the deletion of a unit user"},
    {SetUserAuth, Effect::Changes, "a unit user's rights"},
    // The unit's system.
    {GetSystemInfo, Effect::Asks, "the unit's information"},
    {GetSystemStatus, Effect::Asks, "the unit's status"},
    {GetSystemTime, Effect::Asks, "the unit's clock"},
    {SetSystemTime, Effect::Changes, "the clock setting"},
    {SetSystemDescription, Effect::Changes, "the unit's description"},
    {GetCardList, Effect::Asks, "the unit's card list"},
    {GetCardSerialNumber, Effect::Asks, "a card's serial number"},
    {GetTemperatureStdMax, Effect::Asks, "the temperature limit"},
    {SetTemperatureStdMax, Effect::Changes, "the temperature limit"},
    {GetSystemProperty, Effect::Asks, "a system property"},
    {SetSystemProperty, Effect::Changes, "a system property"},
    {SaveConfiguration, Effect::Changes, "the saving of the configuration"},
    {GetNetworkSettings, Effect::Asks, "the network settings"},
    {SetNetworkSettings, Effect::Changes, "the network settings"},
    {GetStorageLocation, Effect::Asks, "the storage location"},
    {GetJob, Effect::Asks, "the job's name"},
    {SetJob, Effect::Changes, "the change of the job"},
    {GetJobList, Effect::Asks, "the list of jobs"},
    {DeleteJob, Effect::Changes, "the deletion of a job"},
    {ReloadUserMnemonics, Effect::Changes, "the reload of the user mnemonics"},
    {GenerateThumbnails, Effect::Asks, "the thumbnails of a day"},
    {SerialLogSubscribe, Effect::Asks, "a serial port's traffic log"},
    {GetInstalledPackages, Effect::Asks, "the list of installed packages"},
    {SnmpGetStatus, Effect::Asks, "the SNMP status"},
    {SnmpSetStatus, Effect::Changes, "the SNMP settings"},
    {SnmpSetPassword, Effect::ChangesWithVerdict, "the SNMP passwords"},
    {InteractiveLaunch, Effect::Asks, "the start of a shell"},
    {InteractiveClose, Effect::Asks, "the end of a shell"},
    {InteractiveInput, Effect::Asks, "the input to a shell"},
    {InteractiveResize, Effect::Asks, "the size of a shell's screen"},
    {QuitProgram, Effect::Changes, "the restart of the unit program"},
    {Reboot, Effect::Changes, "the reboot of the unit"},
    {Halt, Effect::Changes, "the halt of the unit"},
    {PowerCycle, Effect::Changes, "the power cycle of the unit"},
    {CanPowerCycle, Effect::Asks, "whether the unit can cycle its power"},
    {RestartModbusProcess, Effect::Changes, "the restart of a MODBUS process"},
    {GetNotifications, Effect::Asks, "the unit's notifications"},
    {Notification, Effect::Asks, "a notification"},
    {WatchDebugText, Effect::Asks, "the watching of a debug source"},
    {UnwatchDebugText, Effect::Asks, "the end of watching a debug source"},
    // Files and folders (relayed to the unit's storage process).
    {LinkConstants::FileCommands::FileOpen, Effect::Asks, "the opening of a unit file"},
    {LinkConstants::FileCommands::FileClose, Effect::Asks, "the closing of a unit file"},
    {LinkConstants::FileCommands::FileRead, Effect::Asks, "the reading of a unit file"},
    {LinkConstants::FileCommands::FileWrite, Effect::Asks, "the writing of a unit file"},
    {LinkConstants::FileCommands::FileGenerateHash, Effect::Asks, "the checksum of a unit file"},
    {LinkConstants::FileCommands::FileTruncate, Effect::Asks, "the shortening of a unit file"},
    {FileDelete, Effect::Asks, "the deletion of a unit file"},
    {LinkConstants::FileCommands::FileMove, Effect::Asks, "the renaming of a unit file"},
    {OpenDirectory, Effect::Asks, "a folder listing"},
    {CloseDirectory, Effect::Asks, "the end of a folder listing"},
    {GetFileInDirectory, Effect::Asks, "an entry of a folder listing"},
    {LinkConstants::FileCommands::FileListingGenerate, Effect::Asks, "a file listing"},
    {LinkConstants::FileCommands::LZFDownload, Effect::Asks, "a download"},
    {LinkConstants::FileCommands::LZFDownloadCancel, Effect::Asks, "the cancelling of a download"},
    {LinkConstants::FileCommands::ConfigBackupCreate, Effect::ChangesWithVerdict, "the configuration backup"},
    {LinkConstants::FileCommands::ConfigBackupRestore, Effect::ChangesWithVerdict,
     "the restoring of a configuration backup"},
    // Gauge lines and gauges.
    {WriteRegister, Effect::Changes, "a card register write"},
    {GaugeDriverSampleRate, Effect::Asks, "a line's sample rate"},
    {GetGaugeListForCard, Effect::Asks, "a card's gauge list"},
    {GetGaugeDriverStatus, Effect::Asks, "a line's status"},
    {SetGaugeDriverLineVoltage, Effect::Changes, "the line voltage"},
    {SetGaugeDriverCurrentLimit, Effect::Changes, "the current limit"},
    {GaugeDriverWaveformSubscribe, Effect::Asks, "a line's waveform"},
    {GetGaugeDriverCalibration, Effect::Asks, "a line's calibration"},
    {DeleteGauge, Effect::Changes, "the deletion of a gauge"},
    {GetGaugeInfo, Effect::Asks, "a gauge's settings"},
    {SetGaugeInfo, Effect::Changes, "a gauge's settings"},
    {SetGaugeCoefficients, Effect::Changes, "a gauge's coefficients"},
    {SetGaugeEnabled, Effect::Changes, "the enabling or disabling of a gauge"},
    {ReorderGauge, Effect::Changes, "the new order of the gauges"},
    {GetGaugeExtendedInfo, Effect::Asks, "a gauge's extended settings"},
    {GetGaugeExtendedState, Effect::Asks, "a gauge's extended state"},
    {DoCustomCommand, Effect::Changes, "a gauge command"},
    {HxrGaugeSearch, Effect::Changes, "the search for gauges"},
    {HxrAutoVoltage, Effect::Changes, "the automatic line voltage"},
    {HxrChangeAddress, Effect::Changes, "the change of a gauge's address"},
    {HxrReadGaugeInfo, Effect::Asks, "a gauge's own information"},
    {GetGaugeFileLength, Effect::Asks, "the length of a gauge file"},
    {GetGaugeFileData, Effect::Asks, "a gauge file"},
    {GetGaugeFileHash, Effect::Asks, "the checksum of a gauge file"},
    {GetDiagnosticFileLength, Effect::Asks, "the length of a diagnostic file"},
    {GetDiagnosticFileData, Effect::Asks, "a diagnostic file"},
    {GetDiagnosticFileHash, Effect::Asks, "the checksum of a diagnostic file"},
    {GetGaugeErrorCounts, Effect::Asks, "a gauge's error counters"},
    {CaptureDebugData, Effect::Changes, "the capture of gauge debug data"},
    {ClearGaugeErrorCounts, Effect::Changes, "the clearing of the gauges' error counters"},
    {ResendGaugeFrame, Effect::Asks, "a gauge's last reading"},
    {CardReadFlash, Effect::Asks, "a card's flash"},
    {CardWriteFlash, Effect::Changes, "a card flash write"},
    {CardEraseFlashPage, Effect::Changes, "a card flash erase"},
    // Input, output, relay, hub and reader cards.
    {A420InSetLinePower, Effect::Changes, "the switching of the line power"},
    {A420InSetSampleRate, Effect::Changes, "the sample rate"},
    {A420InSetScaling, Effect::Changes, "the scaling"},
    {VkdioInputValues, Effect::Asks, "the input values"},
    {VkdioSetInputSettings, Effect::Changes, "the input settings"},
    {VkdioGetInputSettings, Effect::Asks, "the input settings"},
    {VkdioIoValidity, Effect::Asks, "the card's inputs and outputs"},
    {VkdioSetOutputSettings, Effect::Changes, "the output settings"},
    {VkdioGetOutputSettings, Effect::Asks, "the output settings"},
    {VkdioOutputValues, Effect::Asks, "the output values"},
    {VkdRelaySetSettings, Effect::Changes, "the relay settings"},
    {VkdRelayGetSettings, Effect::Asks, "the relay settings"},
    {VkdRelayGetValue, Effect::Asks, "a relay's state"},
    {TarvixGetConfig, Effect::Asks, "the sensor hub's settings"},
    {TarvixSetConfig, Effect::Changes, "the sensor hub's settings"},
    {TarvixGetSensorInfo, Effect::Asks, "the sensor hub's sensors"},
    {TarvixGetSensorData, Effect::Asks, "the sensor hub's readings"},
    {DghD5251SetSampleRate, Effect::Changes, "the sample rate"},
    {DghD5251SetScaling, Effect::Changes, "the scaling"},
    // MODBUS master card.
    {ModbusMasterReadCal, Effect::Asks, "a MODBUS slave's calibration"},
    {ModbusMasterWriteCal, Effect::Changes, "a MODBUS slave's calibration"},
    {ModbusMasterSetSlaveAddress, Effect::Changes, "a MODBUS slave's address"},
    {ModbusMasterAddSlave, Effect::Changes, "the adding of a MODBUS slave"},
    {ModbusMasterRemoveSlave, Effect::Changes, "the removal of a MODBUS slave"},
    {ModbusMasterSetVoltage, Effect::Changes, "a MODBUS slave's voltage"},
    {ModbusMasterGetSlaveList, Effect::Asks, "the list of MODBUS slaves"},
    {ModbusMasterGetSlaveSettings, Effect::Asks, "a MODBUS slave's settings"},
    {ModbusMasterSetSlaveSettings, Effect::Changes, "a MODBUS slave's settings"},
    {ModbusMasterGetSlaveTypes, Effect::Asks, "the list of slave types"},
    {ModbusMasterReloadSlaveTypes, Effect::Changes, "the reload of the slave types"},
    {ModbusMasterGetSlaveTypeConfig, Effect::Asks, "a slave type"},
    {ModbusMasterSetSlaveTypeConfig, Effect::Changes, "a slave type's change"},
    {ModbusMasterReadRegisters, Effect::Changes, "a MODBUS request to a slave"},
    // Wireless board.
    {CellModemModemEnable, Effect::ChangesWithVerdict, "the switching of the cellular modem"},
    {CellModemModemInfo, Effect::Asks, "the cellular modem's information"},
    {CellModemModemStatus, Effect::Asks, "the cellular modem's status"},
    {CellModemWifiEnable, Effect::ChangesWithVerdict, "the switching of the Wi-Fi"},
    {CellModemWifiInfo, Effect::Asks, "the Wi-Fi's information"},
    {CellModemWifiStatus, Effect::Asks, "the Wi-Fi's status"},
};

// The row of a command the desktop sends, or none.
inline constexpr const SentCommand *sentCommand(int command)
{
    for (const SentCommand &row : SentCommands)
        if (row.command == command)
            return &row;
    return nullptr;
}
} // namespace UnitCommand

// Card type ids of the unit's card list.
namespace CardType
{
enum : unsigned {
    GaugeDriver = 0x00000B01,
    VkdGaugeDriver = 0xDFFF0001,
    BottomWireless = 0xD0010B01,
    GaugeSim = 0x00FFFB01,
    ModbusMaster = 0x70000012,
    DghD5251 = 0x74200001,
    MorningstarRd1 = 0x70000002,
    Tarvix = 0x70000003,
    Display = 0xD0D00B01,
    VkdIo = 0xDFFF0002,
    VkdRelay = 0xDFFF0101,
    A420Input = 0x04200B01,
};
} // namespace CardType
