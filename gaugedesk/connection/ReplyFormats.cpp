// The desktop's table of reply formats.
#include "ReplyFormats.h"

#include "DeskLog.h"
#include "LinkCommandTable.h"
#include "Message.h"

#include <cstring>
#include <iterator>

namespace ReplyFormats
{
namespace
{

// A row named by its command's identifier.
// clang-format off
#define REPLY(command, reader, formats) {command, Reader::reader, #command, formats}
// clang-format on

const Row Rows[] = {
    // The connection's dispatcher: handshake, login and users.
    REPLY(MESSAGE_VERSION, Connection, "S|SS"),
    REPLY(MESSAGE_CUSTOMER_TYPE, Connection, "S"),
    REPLY(MESSAGE_LOGIN_REQUEST, Connection, "B"),
    REPLY(MESSAGE_LOGIN_RESPONSE, Connection, "c"),
    {MESASGE_GET_AUTH, Reader::Connection, "MESSAGE_GET_AUTH", "Si"},
    REPLY(MESSAGE_CHECK_LOGIN_REQUIRED, Connection, "c"),
    REPLY(MESSAGE_CREATE_USER, Connection, "c"),
    REPLY(MESSAGE_DELETE_USER, Connection, "c"),
    {MESASGE_SET_USER_AUTH, Reader::Connection, "MESSAGE_SET_USER_AUTH", "c"},
    // System information, clock, cards and properties.
    REPLY(MESSAGE_GET_SYSTEM_INFO, Connection, "iSSS"),
    REPLY(MESSAGE_GET_SYSTEM_STATUS, Connection, "ffifc*"),
    REPLY(MESSAGE_GET_SYSTEM_TIME, Connection, "i"),
    REPLY(MESSAGE_GET_CARD_LIST, Connection, "A"),
    REPLY(MESSAGE_GET_CARD_SERIAL_NUMBER, Connection, "cS"),
    REPLY(MESSAGE_GET_TEMPERATURE_STD_MAX, Connection, "cf"),
    REPLY(MESSAGE_GET_SYSTEM_PROPERTY, Connection, "SB"),
    // Configuration, network, jobs, serial log, packages and SNMP.
    REPLY(MESSAGE_GET_NETWORK_SETTINGS, Connection, "B"),
    REPLY(MESSAGE_GET_STORAGE_LOCATION, Connection, "S"),
    REPLY(MESSAGE_GET_JOB, Connection, "S"),
    REPLY(MESSAGE_GET_JOB_LIST, Connection, "S"),
    REPLY(MESSAGE_SERIAL_LOG_DATA, Connection, "ciccB"),
    REPLY(MESSAGE_GET_INSTALLED_PACKAGES, Connection, "S"),
    REPLY(MESSAGE_SNMP_GET_STATUS, Connection, "cccS"),
    REPLY(MESSAGE_SNMP_SET_PASSWORD, Connection, "c"),
    // Shells.
    REPLY(MESSAGE_INTERACTIVE_LAUNCH, Connection, "i"),
    REPLY(MESSAGE_INTERACTIVE_CLOSE, Connection, "i"),
    REPLY(MESSAGE_INTERACTIVE_OUTPUT, Connection, "iBB"),
    // Folders.
    REPLY(MESSAGE_OPEN_DIRECTORY, Connection, "Sii"),
    REPLY(MESSAGE_CLOSE_DIRECTORY, Connection, "i"),
    REPLY(MESSAGE_GET_FILE_IN_DIR, Connection, "iiSiii"),
    // Program control and notifications.
    REPLY(MESSAGE_CAN_POWER_CYCLE, Connection, "c"),
    REPLY(MESSAGE_RESTART_MODBUS_PROCESS, Connection, "|c"), // only a failed restart is answered
    REPLY(MESSAGE_GET_NOTIFICATIONS, Connection, "i"),
    REPLY(MESSAGE_NOTIFICATION, Connection, "iiiSSiii"),
    REPLY(MESSAGE_NOTIFICATION_DELETED, Connection, "ii"),
    // Debug text and messages; slave types.
    REPLY(MESSAGE_DEBUG_TEXT, Connection, "SS"),
    REPLY(MESSAGE_DEBUG_MESSAGE, Connection, "SB"),
    REPLY(MESSAGE_MODBUSMASTER_GET_SLAVE_TYPES, Connection, "SS"),

    // The card controllers: gauge line data and events.
    REPLY(MESSAGE_GAUGEDRIVER_LINE_DATA, Card, "cA"),
    REPLY(MESSAGE_GAUGE_DATA_EVENT, Card, "csiiiS"),
    REPLY(MESSAGE_GAUGEDRIVER_LINE_DATA_LZF, Card, "cB"),
    REPLY(MESSAGE_GAUGEDRIVER_AVERAGE_DATA, Card, "ciiff|ciiffc"),
    REPLY(MESSAGE_GAUGEDRIVER_IDLE_LEVELS, Card, "cff"),
    REPLY(MESSAGE_GAUGEDRIVER_SAMPLE_RATE, Card, "cf"),
    // Gauge lines, gauges and their files.
    REPLY(MESSAGE_GET_GAUGE_LIST_FOR_CARD, Card, "cA"),
    REPLY(MESSAGE_GET_GAUGEDRIVER_STATUS, Card, "cffffff"),
    REPLY(MESSAGE_GET_GAUGEDRIVER_CALIBRATION, Card, "cB"),
    REPLY(MESSAGE_DELETE_GAUGE, Card, "cs"),
    REPLY(MESSAGE_GET_GAUGE_INFO, Card, "cscSSSiiiiic|cscSSSiiiiiciS"),
    REPLY(MESSAGE_SET_GAUGE_COEFFICIENTS, Card, "csSB"),
    REPLY(MESSAGE_GAUGE_ORDER, Card, "csi"),
    REPLY(MESSAGE_GET_GAUGE_EXTENDED_INFO, Card, "csS"),
    REPLY(MESSAGE_GET_GAUGE_EXTENDED_STATE, Card, "csS"),
    REPLY(MESSAGE_DO_CUSTOM_COMMAND, Card, "csc"),
    REPLY(MESSAGE_GET_GAUGE_FILE_LENGTH, Card, "csci"),
    REPLY(MESSAGE_GET_GAUGE_FILE_DATA, Card, "csciiB"),
    REPLY(MESSAGE_GET_GAUGE_FILE_HASH, Card, "csciiB"),
    REPLY(MESSAGE_GET_DIAGNOSTIC_FILE_LENGTH, Card, "cssii"),
    REPLY(MESSAGE_GET_DIAGNOSTIC_FILE_DATA, Card, "cssiiB"),
    REPLY(MESSAGE_GET_DIAGNOSTIC_FILE_HASH, Card, "cssiiB"),
    REPLY(MESSAGE_GET_GAUGE_ERROR_COUNTS, Card, "csA"),
    REPLY(MESSAGE_CAPTURE_DEBUG_DATA, Card, "cS"),
    // Card flash.
    REPLY(MESSAGE_CARD_READ_FLASH, Card, "cisB"),
    REPLY(MESSAGE_CARD_WRITE_FLASH, Card, "cisc"),
    REPLY(MESSAGE_CARD_ERASE_FLASH_PAGE, Card, "cic"),
    // Gauge readings.
    REPLY(MESSAGE_GAUGE_FRAME, Card, "csiffcisccciscc"),
    REPLY(MESSAGE_GAUGE_SELECTED, Card, "cs"),
    REPLY(MESSAGE_GAUGE_TIMEOUT, Card, "cs"),
    REPLY(MESSAGE_GAUGE_FRAME_DATA_ITEMS, Card, "csB"),
    REPLY(MESSAGE_GAUGE_ERROR_MESSAGE, Card, "csiS"),
    // Input, input/output and relay cards.
    REPLY(MESSAGE_A420IN_LINE_VALUES, Card, "cccccffffffff"),
    REPLY(MESSAGE_VKDIO_INPUT_VALUES, Card, "cffffff"),
    REPLY(MESSAGE_VKDIO_GET_INPUT_SETTINGS, Card, "ccff"),
    REPLY(MESSAGE_VKDIO_IO_VALIDITY, Card, "cBB"),
    REPLY(MESSAGE_VKDIO_GET_OUTPUT_SETTINGS, Card, "cccsfff"),
    REPLY(MESSAGE_VKDIO_OUTPUT_VALUES, Card, "ccff"),
    REPLY(MESSAGE_VKD_RELAY_GET_SETTINGS, Card, "cccscfcfc"),
    REPLY(MESSAGE_VKD_RELAY_GET_VALUE, Card, "ccfc"),
    // MODBUS master card and sensor hub.
    REPLY(MESSAGE_MODBUSMASTER_READ_CAL, Card, "csSS"),
    REPLY(MESSAGE_MODBUSMASTER_WRITE_CAL, Card, "csS"),
    REPLY(MESSAGE_MODBUSMASTER_LINE_DATA, Card, "ccff"),
    REPLY(MESSAGE_MODBUSMASTER_GET_SLAVE_LIST, Card, "cS"),
    REPLY(MESSAGE_MODBUSMASTER_GET_SLAVE_SETTINGS, Card, "ccfSSB"),
    REPLY(MESSAGE_MODBUSMASTER_GET_SLAVE_TYPE_CONFIG, Card, "cSB"),
    REPLY(MESSAGE_MODBUSMASTER_READ_REGISTERS, Card, "cccssB|cccscc"),
    REPLY(MESSAGE_TARVIX_GET_CONFIG, Card, "cB"),
    REPLY(MESSAGE_TARVIX_SET_CONFIG, Card, "cc"),
    REPLY(MESSAGE_TARVIX_GET_SENSOR_INFO, Card, "cB"),
    REPLY(MESSAGE_TARVIX_GET_SENSOR_DATA, Card, "ciB"),
    REPLY(MESSAGE_TARVIX_SENSOR_MAP, Card, "ciB"),
    // DGH D5251 and RD-1 cards.
    REPLY(MESSAGE_DGH_D5251_LINE_VALUES, Card, "ciffffffff"),
    REPLY(MESSAGE_MORNINGSTAR_RD1_LINE_VALUES, Card, "ciff"),
    // Acoustic gauge messages.
    REPLY(MESSAGE_AV_DEBUG_RECV, Card, "ciiS"),
    REPLY(MESSAGE_AV_DEBUG_GET_STATE, Card, "ciS"),
    REPLY(MESSAGE_AV_MESSAGE, Card, "csS"),
    REPLY(MESSAGE_AV_COMMAND, Card, "csicc"),
    REPLY(MESSAGE_AV_RESPONSE, Card, "csicicc"),
    REPLY(MESSAGE_AV_RESPONSE_CALC_ACK, Card, "csicccs"),
    REPLY(MESSAGE_AV_RESPONSE_CALC_VS, Card, "csiccff"),
    REPLY(MESSAGE_AV_RESPONSE_CALC_LS, Card, "csicff"),
    REPLY(MESSAGE_AV_PROMPT_RECORD_STATUS, Card, "csc"),
    // Wireless board.
    REPLY(MESSAGE_CELLMODEM_MODEM_INFO, Card, "cSSS"),
    REPLY(MESSAGE_CELLMODEM_MODEM_STATUS, Card, "ccsiiii"),
    REPLY(MESSAGE_CELLMODEM_WIFI_INFO, Card, "ccSSS"),
    REPLY(MESSAGE_CELLMODEM_WIFI_STATUS, Card, "cii"),

    // The download manager: files and listings relayed from the storage process.
    REPLY(MESSAGE_FILE_OPEN, Downloads, "Sii"),
    REPLY(MESSAGE_FILE_CLOSE, Downloads, "i"),
    REPLY(MESSAGE_FILE_READ, Downloads, "iiB"),
    REPLY(MESSAGE_FILE_WRITE, Downloads, "ii"),
    REPLY(MESSAGE_FILE_GENERATE_HASH, Downloads, "iiB"),
    REPLY(MESSAGE_FILE_MOVE, Downloads, "SS"),
    REPLY(MESSAGE_FILE_LISTING_READY, Downloads, "SS"),
    REPLY(MESSAGE_LZF_DOWNLOAD, Downloads, "iB"),
    REPLY(MESSAGE_CONFIG_BACKUP_CREATE, Downloads, "c"),

    // The MODBUS master card's own gauge reading: raw pressure and temperature counts.
    REPLY(MESSAGE_GAUGE_FRAME, ModbusMasterCard, "csiffii"),
};

#undef REPLY

// True when `format` is the alternative [begin, end): the same letters, or beginning with
// them where the alternative ends in "*".
bool fitsAlternative(const char *format, const char *begin, const char *end)
{
    // The end > begin test guards the look one character back. An alternative can be empty, as the
    // first one in "|c" is, and end[-1] would then lie before the start of the text.
    const bool prefix = end > begin && end[-1] == '*';
    // The star is a marker and not a letter to compare: "ffifc*" has six characters, of which five
    // count.
    const size_t length = size_t(end - begin) - (prefix ? 1 : 0);
    // A format shorter than the alternative fails here, because strncmp meets its terminating zero
    // where a letter is expected: "ff" differs from "ffifc" at the third place. With an empty
    // alternative nothing is compared, and the return below decides alone.
    if (std::strncmp(format, begin, length) != 0)
        return false;
    // Without a star the format must also end here. For "S|SS" a message of format "SS" matches
    // the single letter of the first alternative but goes on after it, so it is refused there and
    // accepted by the second. Reading format[length] stays inside the string because that many
    // letters have just matched.
    return prefix || format[length] == '\0';
}

} // namespace

// Gives out the table itself, which lives as long as the program and must not be freed. The caller
// has to pass a valid count pointer, since it is written without a test.
const Row *rows(int *count)
{
    *count = int(std::size(Rows));
    return Rows;
}

// Command and reader together form the key, as MESSAGE_GAUGE_FRAME has a row for Card and one for
// ModbusMasterCard. The search stops at the first match, so further formats for the same pair
// belong in its existing row behind a "|"; a second row would never be reached.
const Row *find(int command, Reader reader)
{
    // The loop variable must stay a reference: its address is returned and has to point into the
    // table, not at a copy that ends with the loop.
    for (const Row &row : Rows)
        if (row.command == command && row.reader == reader)
            return &row;
    return nullptr;
}

// Tries the row's alternatives from left to right until one fits. The letters are compared as
// plain text, so a format that differs in one letter is refused even if the values would convert.
bool fits(const Row &row, const Message &message)
{
    const char *format = message.formatString();
    const char *begin = row.formats;
    for (;;) {
        // Traced for "|c": the bar is found at once, so the first alternative is empty and accepts
        // only a message without parameters. The next round starts at "c", finds no bar and
        // compares that one letter.
        const char *end = std::strchr(begin, '|');
        // The last alternative has no bar behind it, so its end is the end of the text, and it can
        // be compared like the others.
        if (!end)
            end = begin + std::strlen(begin);
        if (fitsAlternative(format, begin, end))
            return true;
        // This must come before the step to the next alternative, which would otherwise move past
        // the end of the text.
        if (*end == '\0')
            return false;
        // Skips the bar itself. A row ending in a bar would therefore have an empty last
        // alternative and accept a message without parameters.
        begin = end + 1;
    }
}

// The quiet form of the test: a command without a row for this reader counts as not fitting, and
// nothing is logged.
bool fits(const Message &message, Reader reader)
{
    const Row *row = find(message.command(), reader);
    return row && fits(*row, message);
}

// The same test as fits, but a refusal leaves a log line, so it suits a caller that is about to
// drop the message. Only the parameter types are checked: the length of a block and the range of a
// value remain the caller's task, as the sensor hub's handler shows with its length tests.
bool check(const Message &message, Reader reader)
{
    // The row is looked up here instead of through the other overload because its name is needed
    // for the log line.
    const Row *row = find(message.command(), reader);
    if (row && fits(*row, message))
        return true;
    // Two different causes end here. A format mismatch is logged under the row's name, while a
    // command this reader has no row for has only its number, padded to four hex digits: 26 gives
    // "0x001a".
    const QString name = row ? QString::fromLatin1(row->name)
                             : QStringLiteral("0x%1").arg(message.command(), 4, 16, QLatin1Char('0'));
    // Both texts go in with one arg call, so a percent sign in the first is not taken for the
    // second's placeholder. A message without parameters shows as an empty pair of quotes.
    DeskLog::line(QStringLiteral("%1 : BAD RETURN (format \"%2\")")
                      .arg(name, QString::fromLatin1(message.formatString())));
    return false;
}

} // namespace ReplyFormats
