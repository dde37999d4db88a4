// The desktop's ranges and masks of the link's commands (LinkCommandTable.h), and the table of
// the commands the desktop sends, each with its name.
#pragma once

#include "CardTypeTable.h"
#include "LinkConstants.h"

namespace UnitCommand
{
// Unscoped, with int as its type, so the values compare and combine with a plain int command
// number without a cast. They are bounds and bit patterns for sorting a number into a group, not
// commands that are sent.
enum : int {
    // Transfer numbers lack the card bit: 0x1400 & 0x2000 is 0. They can therefore never be taken
    // for a card message, and no slot is to be looked for in their first parameter.
    FileTransferFirst = 0x1400, // 0x1400-0x14FF: transfers, handled by the download manager
    // The last number still inside the range, so a test against it needs <= and not <. The range
    // holds 0x14FF - 0x1400 + 1 = 256 numbers.
    FileTransferLast = 0x14FF,

    // A gauge frame is command 8704, which is 0x2200, and 0x2200 & 0x2000 leaves 0x2000, so it
    // belongs to a card. The wireless numbers have this bit as well: 0x2A05 & 0x2000 is also
    // 0x2000. A reader must therefore sort out the wireless range before it applies the rule about
    // the slot parameter.
    CardMask = 0x2000,     // every card message has this bit; first parameter the slot
    // Compare the whole high byte with this value, not just its set bits. 0x2B05 & 0x2A00 gives
    // 0x2A00 although 0x2B05 is an ordinary card message, while 0x2B05 & 0xFF00 gives 0x2B00 and
    // tells them apart. 0x2A05 and 0x2AFF are inside the range, 0x2905 and 0x2B05 outside it; the
    // connection tests hold the link to exactly these four cases.
    WirelessMask = 0x2A00, // the wireless board's messages, for the controller of slot 6
    // Wireless messages carry no slot in their first parameter, so the controller has to be found
    // by this fixed number. Slots count from 1, as they do in the card list.
    WirelessSlot = 6,
};

// What a command the desktop sends does on the unit. Only a change can be refused.
enum class Effect {
    // The value is about how a reply is read and not about whether the unit is touched: deleting,
    // moving or writing a unit file stands here too. UnitRefusals::isChange() is false for such a
    // row and isRefusal() never reports its reply. A number without a row is treated the same way,
    // so a new command that changes the unit has to get a row with one of the other two values
    // before its refusal can be told.
    Asks,              // reads or asks for something; its "c" 0 is never a refusal
    // The one value for which UnitRefusals::isRefusal() looks at the reply at all. Choose it when
    // a "c" 0 means no more than "not done". Two rows, the clock and the SNMP settings, have "c" 0
    // as their success and are listed by number in UnitRefusals.cpp; another command of that kind
    // would have to be added there too.
    Changes,           // changes the unit; its "c" 0 (or bare reply) is a refusal
    // Counts as a change for isChange(), so an answer is waited for, but isRefusal() stays false
    // whatever the reply holds. With plain Changes here, a "c" 0 to the creation of a unit user
    // would also be reported with the general text about refusals, beside the page's own message.
    ChangesWithVerdict // changes the unit; its "c" 0 is its own answer, told by the page that sent it
};

// One command the desktop sends, named in the words a field engineer knows.
struct SentCommand {
    // The key of the row, which has to be unique: sentCommand() stops at the first match, so a
    // second row with the same number would never be found and its effect and words would be
    // ignored. The order of the rows has no other meaning.
    int command;
    // Decides both questions asked in UnitRefusals: isChange() is true for everything but Asks,
    // isRefusal() can be true for Changes alone. The two rows of a get and set pair may share
    // their words, as the network settings do, but differ in this field.
    Effect effect;
    // Put into the middle of a sentence, so it has to be a noun phrase in lower case with its
    // article and without a full stop: "the network settings" becomes "The unit refused the
    // network settings." It is read with fromLatin1(), so characters outside Latin-1 would come
    // out wrong. The rows hold string literals, which live as long as the program; a pointer to a
    // temporary text would dangle.
    const char *words;
};

// Every command the desktop sends, with its name. The refusal of a change names it by these
// words; a reply under a number without a row is never taken for a refusal.
inline constexpr SentCommand SentCommands[] = {
    // Handshake, login and users.
    {MESSAGE_VERSION, Effect::Asks, "the version exchange"},
    {MESSAGE_SYSTEM_USER_INFO, Effect::Asks, "the desktop user's details"},
    {MESSAGE_CUSTOMER_TYPE, Effect::Asks, "the customer word"},
    {MESSAGE_LOGIN_REQUEST, Effect::Asks, "a login challenge"},
    {MESSAGE_LOGIN_RESPONSE, Effect::Asks, "the login"},
    {MESASGE_GET_AUTH, Effect::Asks, "a right of the unit user"},
    {MESSAGE_CHECK_LOGIN_REQUIRED, Effect::Asks, "whether the unit needs a login"},
    {MESSAGE_CREATE_USER, Effect::ChangesWithVerdict, "the creation of a unit user"},
    {MESSAGE_DELETE_USER, Effect::ChangesWithVerdict, "the deletion of a unit user"},
    {MESASGE_SET_USER_AUTH, Effect::Changes, "a unit user's rights"},
    // The unit's system.
    {MESSAGE_GET_SYSTEM_INFO, Effect::Asks, "the unit's information"},
    {MESSAGE_GET_SYSTEM_STATUS, Effect::Asks, "the unit's status"},
    {MESSAGE_GET_SYSTEM_TIME, Effect::Asks, "the unit's clock"},
    {MESSAGE_SET_SYSTEM_TIME, Effect::Changes, "the setting of the unit's clock"},
    {MESSAGE_SET_SYSTEM_DESCRIPTION, Effect::Changes, "the unit's description"},
    {MESSAGE_GET_CARD_LIST, Effect::Asks, "the unit's card list"},
    {MESSAGE_GET_CARD_SERIAL_NUMBER, Effect::Asks, "a card's serial number"},
    {MESSAGE_GET_TEMPERATURE_STD_MAX, Effect::Asks, "the temperature limit"},
    {MESSAGE_SET_TEMPERATURE_STD_MAX, Effect::Changes, "the temperature limit"},
    {MESSAGE_GET_SYSTEM_PROPERTY, Effect::Asks, "a system property"},
    {MESSAGE_SET_SYSTEM_PROPERTY, Effect::Changes, "a system property"},
    {MESSAGE_SAVE_CONFIGURATION, Effect::Changes, "the saving of the configuration"},
    {MESSAGE_GET_NETWORK_SETTINGS, Effect::Asks, "the network settings"},
    {MESSAGE_SET_NETWORK_SETTINGS, Effect::Changes, "the network settings"},
    {MESSAGE_GET_STORAGE_LOCATION, Effect::Asks, "the storage location"},
    {MESSAGE_GET_JOB, Effect::Asks, "the job's name"},
    {MESSAGE_SET_JOB, Effect::Changes, "the change of the job"},
    {MESSAGE_GET_JOB_LIST, Effect::Asks, "the list of jobs"},
    {MESSAGE_DELETE_JOB, Effect::Changes, "the deletion of a job"},
    {MESSAGE_RELOAD_USER_MNEMONICS, Effect::Changes, "the reload of the user mnemonics"},
    {MESSAGE_GENERATE_THUMBNAILS, Effect::Asks, "the thumbnails of a day"},
    {MESSAGE_SERIAL_LOG_SUBSCRIBE, Effect::Asks, "a serial port's traffic log"},
    {MESSAGE_GET_INSTALLED_PACKAGES, Effect::Asks, "the list of installed packages"},
    {MESSAGE_SNMP_GET_STATUS, Effect::Asks, "the SNMP status"},
    {MESSAGE_SNMP_SET_STATUS, Effect::Changes, "the SNMP settings"},
    {MESSAGE_SNMP_SET_PASSWORD, Effect::ChangesWithVerdict, "the SNMP passwords"},
    {MESSAGE_INTERACTIVE_LAUNCH, Effect::Asks, "the start of a shell"},
    {MESSAGE_INTERACTIVE_CLOSE, Effect::Asks, "the end of a shell"},
    {MESSAGE_INTERACTIVE_INPUT, Effect::Asks, "the input to a shell"},
    {MESSAGE_INTERACTIVE_RESIZE, Effect::Asks, "the size of a shell's screen"},
    {MESSAGE_QUIT_PROGRAM, Effect::Changes, "the restart of the unit program"},
    {MESSAGE_REBOOT, Effect::Changes, "the reboot of the unit"},
    {MESSAGE_HALT, Effect::Changes, "the halt of the unit"},
    {MESSAGE_POWER_CYCLE, Effect::Changes, "the power cycle of the unit"},
    {MESSAGE_CAN_POWER_CYCLE, Effect::Asks, "whether the unit can cycle its power"},
    {MESSAGE_RESTART_MODBUS_PROCESS, Effect::Changes, "the restart of a MODBUS process"},
    {MESSAGE_GET_NOTIFICATIONS, Effect::Asks, "the unit's notifications"},
    {MESSAGE_NOTIFICATION, Effect::Asks, "a notification"},
    {MESSAGE_WATCH_DEBUG_TEXT, Effect::Asks, "the watching of a debug source"},
    {MESSAGE_UNWATCH_DEBUG_TEXT, Effect::Asks, "the end of watching a debug source"},
    // Files and folders (relayed to the unit's storage process).
    {MESSAGE_FILE_OPEN, Effect::Asks, "the opening of a unit file"},
    {MESSAGE_FILE_CLOSE, Effect::Asks, "the closing of a unit file"},
    {MESSAGE_FILE_READ, Effect::Asks, "the reading of a unit file"},
    {MESSAGE_FILE_WRITE, Effect::Asks, "the writing of a unit file"},
    {MESSAGE_FILE_GENERATE_HASH, Effect::Asks, "the checksum of a unit file"},
    {MESSAGE_FILE_TRUNCATE, Effect::Asks, "the shortening of a unit file"},
    {MESSAGE_FILE_DELETE, Effect::Asks, "the deletion of a unit file"},
    {MESSAGE_FILE_MOVE, Effect::Asks, "the renaming of a unit file"},
    {MESSAGE_OPEN_DIRECTORY, Effect::Asks, "a folder listing"},
    {MESSAGE_CLOSE_DIRECTORY, Effect::Asks, "the end of a folder listing"},
    {MESSAGE_GET_FILE_IN_DIR, Effect::Asks, "an entry of a folder listing"},
    {MESSAGE_FILE_LISTING_GENERATE, Effect::Asks, "a file listing"},
    {MESSAGE_LZF_DOWNLOAD, Effect::Asks, "a download"},
    {MESSAGE_LZF_DOWNLOAD_CANCEL, Effect::Asks, "the cancelling of a download"},
    {MESSAGE_CONFIG_BACKUP_CREATE, Effect::ChangesWithVerdict, "the configuration backup"},
    {MESSAGE_CONFIG_BACKUP_RESTORE, Effect::ChangesWithVerdict, "the restoring of a configuration backup"},
    // Gauge lines and gauges.
    {MESSAGE_WRITE_REGISTER, Effect::Changes, "a card register write"},
    {MESSAGE_GAUGEDRIVER_SAMPLE_RATE, Effect::Asks, "a line's sample rate"},
    {MESSAGE_GET_GAUGE_LIST_FOR_CARD, Effect::Asks, "a card's gauge list"},
    {MESSAGE_GET_GAUGEDRIVER_STATUS, Effect::Asks, "a line's status"},
    {MESSAGE_SET_GAUGEDRIVER_LINE_VOLTAGE, Effect::Changes, "the line voltage"},
    {MESSAGE_SET_GAUGEDRIVER_CURRENT_LIMIT, Effect::Changes, "the current limit"},
    {MESSAGE_GAUGEDRIVER_WAVEFORM_SUBSCRIBE, Effect::Asks, "a line's waveform"},
    {MESSAGE_GET_GAUGEDRIVER_CALIBRATION, Effect::Asks, "a line's calibration"},
    {MESSAGE_DELETE_GAUGE, Effect::Changes, "the deletion of a gauge"},
    {MESSAGE_GET_GAUGE_INFO, Effect::Asks, "a gauge's settings"},
    {MESSAGE_SET_GAUGE_INFO, Effect::Changes, "a gauge's settings"},
    {MESSAGE_SET_GAUGE_COEFFICIENTS, Effect::Changes, "a gauge's coefficients"},
    {MESSAGE_SET_GAUGE_ENABLED, Effect::Changes, "the enabling or disabling of a gauge"},
    {MESSAGE_REORDER_GAUGE, Effect::Changes, "the new order of the gauges"},
    {MESSAGE_GET_GAUGE_EXTENDED_INFO, Effect::Asks, "a gauge's extended settings"},
    {MESSAGE_GET_GAUGE_EXTENDED_STATE, Effect::Asks, "a gauge's extended state"},
    {MESSAGE_DO_CUSTOM_COMMAND, Effect::Changes, "a gauge command"},
    {MESSAGE_HXR_GAUGE_SEARCH, Effect::Changes, "the search for gauges"},
    {MESSAGE_HXR_AUTO_VOLTAGE, Effect::Changes, "the automatic line voltage"},
    {MESSAGE_HXR_CHANGE_ADDRESS, Effect::Changes, "the change of a gauge's address"},
    {MESSAGE_HXR_READ_GAUGE_INFO, Effect::Asks, "a gauge's own information"},
    {MESSAGE_GET_GAUGE_FILE_LENGTH, Effect::Asks, "the length of a gauge file"},
    {MESSAGE_GET_GAUGE_FILE_DATA, Effect::Asks, "a gauge file"},
    {MESSAGE_GET_GAUGE_FILE_HASH, Effect::Asks, "the checksum of a gauge file"},
    {MESSAGE_GET_DIAGNOSTIC_FILE_LENGTH, Effect::Asks, "the length of a diagnostic file"},
    {MESSAGE_GET_DIAGNOSTIC_FILE_DATA, Effect::Asks, "a diagnostic file"},
    {MESSAGE_GET_DIAGNOSTIC_FILE_HASH, Effect::Asks, "the checksum of a diagnostic file"},
    {MESSAGE_GET_GAUGE_ERROR_COUNTS, Effect::Asks, "a gauge's error counters"},
    {MESSAGE_CAPTURE_DEBUG_DATA, Effect::Changes, "the capture of gauge debug data"},
    {MESSAGE_CLEAR_GAUGE_ERROR_COUNTS, Effect::Changes, "the clearing of the gauges' error counters"},
    {MESSAGE_RESEND_GAUGE_FRAME, Effect::Asks, "a gauge's last reading"},
    {MESSAGE_CARD_READ_FLASH, Effect::Asks, "a card's flash"},
    {MESSAGE_CARD_WRITE_FLASH, Effect::Changes, "a card flash write"},
    {MESSAGE_CARD_ERASE_FLASH_PAGE, Effect::Changes, "a card flash erase"},
    // Input, output, relay, hub and reader cards.
    {MESSAGE_A420IN_SET_LINE_POWER, Effect::Changes, "the switching of the line power"},
    {MESSAGE_A420IN_SET_SAMPLE_RATE, Effect::Changes, "the sample rate"},
    {MESSAGE_A420IN_SET_SCALING, Effect::Changes, "the scaling"},
    {MESSAGE_VKDIO_INPUT_VALUES, Effect::Asks, "the input values"},
    {MESSAGE_VKDIO_SET_INPUT_SETTINGS, Effect::Changes, "the input settings"},
    {MESSAGE_VKDIO_GET_INPUT_SETTINGS, Effect::Asks, "the input settings"},
    {MESSAGE_VKDIO_IO_VALIDITY, Effect::Asks, "the card's inputs and outputs"},
    {MESSAGE_VKDIO_SET_OUTPUT_SETTINGS, Effect::Changes, "the output settings"},
    {MESSAGE_VKDIO_GET_OUTPUT_SETTINGS, Effect::Asks, "the output settings"},
    {MESSAGE_VKDIO_OUTPUT_VALUES, Effect::Asks, "the output values"},
    {MESSAGE_VKD_RELAY_SET_SETTINGS, Effect::Changes, "the relay settings"},
    {MESSAGE_VKD_RELAY_GET_SETTINGS, Effect::Asks, "the relay settings"},
    {MESSAGE_VKD_RELAY_GET_VALUE, Effect::Asks, "a relay's state"},
    {MESSAGE_TARVIX_GET_CONFIG, Effect::Asks, "the sensor hub's settings"},
    {MESSAGE_TARVIX_SET_CONFIG, Effect::Changes, "the sensor hub's settings"},
    {MESSAGE_TARVIX_GET_SENSOR_INFO, Effect::Asks, "the sensor hub's sensors"},
    {MESSAGE_TARVIX_GET_SENSOR_DATA, Effect::Asks, "the sensor hub's readings"},
    {MESSAGE_DGH_D5251_SET_SAMPLE_RATE, Effect::Changes, "the sample rate"},
    {MESSAGE_DGH_D5251_SET_SCALING, Effect::Changes, "the scaling"},
    // MODBUS master card.
    {MESSAGE_MODBUSMASTER_READ_CAL, Effect::Asks, "a MODBUS slave's calibration"},
    {MESSAGE_MODBUSMASTER_WRITE_CAL, Effect::Changes, "a MODBUS slave's calibration"},
    {MESSAGE_MODBUSMASTER_SET_SLAVE_ADDRESS, Effect::Changes, "a MODBUS slave's address"},
    {MESSAGE_MODBUSMASTER_ADD_SLAVE, Effect::Changes, "the adding of a MODBUS slave"},
    {MESSAGE_MODBUSMASTER_REMOVE_SLAVE, Effect::Changes, "the removal of a MODBUS slave"},
    {MESSAGE_MODBUSMASTER_SET_VOLTAGE, Effect::Changes, "a MODBUS slave's voltage"},
    {MESSAGE_MODBUSMASTER_GET_SLAVE_LIST, Effect::Asks, "the list of MODBUS slaves"},
    {MESSAGE_MODBUSMASTER_GET_SLAVE_SETTINGS, Effect::Asks, "a MODBUS slave's settings"},
    {MESSAGE_MODBUSMASTER_SET_SLAVE_SETTINGS, Effect::Changes, "a MODBUS slave's settings"},
    {MESSAGE_MODBUSMASTER_GET_SLAVE_TYPES, Effect::Asks, "the list of slave types"},
    {MESSAGE_MODBUSMASTER_RELOAD_SLAVE_TYPES, Effect::Changes, "the reload of the slave types"},
    {MESSAGE_MODBUSMASTER_GET_SLAVE_TYPE_CONFIG, Effect::Asks, "a slave type"},
    {MESSAGE_MODBUSMASTER_SET_SLAVE_TYPE_CONFIG, Effect::Changes, "a slave type's change"},
    {MESSAGE_MODBUSMASTER_READ_REGISTERS, Effect::Changes, "a MODBUS request to a slave"},
    // Wireless board.
    {MESSAGE_CELLMODEM_MODEM_ENABLE, Effect::ChangesWithVerdict, "the switching of the cellular modem"},
    {MESSAGE_CELLMODEM_MODEM_INFO, Effect::Asks, "the cellular modem's information"},
    {MESSAGE_CELLMODEM_MODEM_STATUS, Effect::Asks, "the cellular modem's status"},
    {MESSAGE_CELLMODEM_WIFI_ENABLE, Effect::ChangesWithVerdict, "the switching of the Wi-Fi"},
    {MESSAGE_CELLMODEM_WIFI_INFO, Effect::Asks, "the Wi-Fi's information"},
    {MESSAGE_CELLMODEM_WIFI_STATUS, Effect::Asks, "the Wi-Fi's status"},
};

// The row of a command the desktop sends, or none.
inline constexpr const SentCommand *sentCommand(int command)
{
    // Looks through the rows in order, which needs no sorted table and works in constant
    // expressions too. The loop has to bind by reference: the address that is returned must be
    // that of the row in the table, which stays valid for the whole program, and not that of a
    // copy that ends with the loop.
    for (const SentCommand &row : SentCommands)
        if (row.command == command)
            return &row;
    // An ordinary result that callers must test before they use the row. In UnitRefusals,
    // effectOf() turns it into Asks, subject() falls back to the bare number, and isUnplaced()
    // relies on it to recognise a number that the desktop does not send.
    return nullptr;
}
} // namespace UnitCommand
