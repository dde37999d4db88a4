/*
 * Builds the default list of register groups from a constant table. The table holds plain numbers
 * and text pointers; buildDefaultRegisterGroups() walks it in order and turns each row into a
 * MODBUSRegisterGroup with its definitions. Rows come in two shapes: one lists up to three
 * entries, the other, a history row, gives a prefix and a description pattern from which the
 * definitions are generated. The "{i}" in the texts is passed on unfilled, since a group is stored
 * once and stands for its whole range. A change to the default register map is thus mostly a
 * change to the table.
 */
#include "MODBUSRegisterGroupCatalogue.h"

#include "Mnemonic.h"

namespace
{

// Short names for the type column of the table. They are int and not the enum, like the valueType
// fields they end up in.
constexpr int I16 = MODBUSRegisterGroup::Int16;
constexpr int I32 = MODBUSRegisterGroup::Int32;
constexpr int F32 = MODBUSRegisterGroup::Float32;
constexpr int Txt = MODBUSRegisterGroup::Text;

// One register definition as constant data. The fields run in the order of the MODBUSGroupMnemonic
// constructor's arguments, leaving out offsetIn and offsetOut, for which the builder passes 0.0.
// Rows are filled by position, so a swapped mnemonic and description would still compile.
struct Entry {
    // Counted in registers from the start of one repetition, not of the group: the sensor signal,
    // battery and temperature entries sit at 0, 1 and 2 of each channel's block.
    int offset;
    const char *mnemonic;
    const char *description;
    int valueType;
    // For Text this counts characters, two to a register: a gauge name of 20 takes 10 registers,
    // so 50 gauges fill 31001 to 31500.
    int length;
    const char *unitsOverride;
    // 1.0 in the table's rows except the MPa one, which carries PsiToMPa.
    double scale;
};

// A history group has no listed entries: it gets HistoryEntries Float32 values two registers
// apart, named by its prefix and the minutes ago in three digits.
struct Group {
    const char *description;
    // Both ends count: 1 to 50 is 50 repetitions, and 1 to 1 is a group that occurs once.
    int rangeStart;
    int rangeEnd;
    // Register of the first repetition. Where groups adjoin, it depends on the size of the one
    // before: 50 Float32 pressures in psi from 30001 take 100 registers, so the kPa group starts
    // at 30101.
    int firstRegister;
    // Being non-null is what makes a row a history group; the builder tests this pointer and no
    // other flag.
    const char *historyPrefix;
    // Holds two placeholders filled at different times: the builder puts the minutes into "%1",
    // while "{i}" stays for the repetition number. It is used together with historyPrefix, so a
    // row sets both or neither.
    const char *historyDescription;
    // A fourth entry in a row would not compile. Slots a row leaves out are zeroed, so their
    // mnemonic is null, and that null ends the builder's loop. A row that fills all three has no
    // such mark and ends with the array.
    Entry entries[3];
};

// Sixteen values of two registers make 32 registers per gauge and 1600 for 50 gauges, so the
// pressure history runs from 40001 to 41600. Raising the number shifts the gauges after the first,
// and more than 20 entries (40 registers per gauge, 2000 in all) would run into the temperature
// history at 42001.
constexpr int HistoryEntries = 16;

// psi to MPa.
constexpr double PsiToMPa = 0.006894757505506277;

// Row order is the order of the finished list. Register numbers are literal, so a longer entry or
// a wider range does not move the rows after it; check the next firstRegister by hand. The sensor
// signal group, for one, takes 3 * 16 = 48 registers from 33963 and ends just before 34011. A
// mnemonic does not identify a row: "G{i}P" stands in four of them, for psi, kPa, MPa and bar. The
// MPa row reaches its unit by scale, 1000 psi coming to about 6.895 MPa, where the other three
// name a unit.
const Group Catalogue[] = {
    {"Gauge pressures, 32-bit float, psi", 1, 50, 30001, nullptr, nullptr, {{0, "G{i}P", "Gauge {i} Pressure, 32-bit float, psi", F32, 1, "Pressure.PSI", 1.0}}},
    {"Gauge pressures, 32-bit float, kPa", 1, 50, 30101, nullptr, nullptr, {{0, "G{i}P", "Gauge {i} Pressure, 32-bit float, kPa", F32, 1, "Pressure.kPa", 1.0}}},
    {"Gauge pressures, 32-bit float, MPa", 1, 50, 30201, nullptr, nullptr, {{0, "G{i}P", "Gauge {i} Pressure, 32-bit float, MPa", F32, 1, "", PsiToMPa}}},
    {"Gauge pressures, 32-bit float, bar", 1, 50, 30301, nullptr, nullptr, {{0, "G{i}P", "Gauge {i} Pressure, 32-bit float, bar", F32, 1, "Pressure.bar", 1.0}}},
    {"Gauge temperatures, 32-bit float, degF", 1, 50, 30501, nullptr, nullptr, {{0, "G{i}T", "Gauge {i} Temperature, 32-bit float, degF", F32, 1, "Temperature.degF", 1.0}}},
    {"Gauge temperatures, 32-bit float, degC", 1, 50, 30601, nullptr, nullptr, {{0, "G{i}T", "Gauge {i} Temperature, 32-bit float, degC", F32, 1, "Temperature.degC", 1.0}}},
    {"Gauge bitmasks", 1, 50, 30851, nullptr, nullptr, {{0, "G{i}bitmask", "Gauge {i} bitmask", I16, 1, "", 1.0}}},
    {"Gauge reading timestamps", 1, 50, 30901, nullptr, nullptr, {{0, "G{i}time", "Gauge {i} reading timestamp", I32, 1, "", 1.0}}},
    {"Gauge names", 1, 50, 31001, nullptr, nullptr, {{0, "G{i}name", "Gauge {i} name", Txt, 20, "", 1.0}}},
    {"Gauge error counts", 1, 50, 31501, nullptr, nullptr, {{0, "G{i}err", "Gauge {i} error count", I16, 1, "", 1.0}}},
    {"Input readings, 32-bit float", 1, 50, 33001, nullptr, nullptr, {{0, "I{i}F", "Input {i} reading, 32-bit float", F32, 1, "", 1.0}}},
    {"Input readings scaled, 32-bit float", 1, 50, 33101, nullptr, nullptr, {{0, "I{i}Fuser", "Input {i} scaled, 32-bit float", F32, 1, "", 1.0}}},
    {"Input currents, 16-bit integer", 1, 50, 33201, nullptr, nullptr, {{0, "I{i}I", "Input {i} current, 16-bit integer", I16, 1, "", 1.0}}},
    {"Input names", 1, 50, 33301, nullptr, nullptr, {{0, "I{i}name", "Input {i} name", Txt, 20, "", 1.0}}},
    {"Input bitmasks", 1, 50, 33801, nullptr, nullptr, {{0, "I{i}bitmask", "Input {i} bitmask", I16, 1, "", 1.0}}},
    {"Tarvix Logger SN", 1, 1, 33851, nullptr, nullptr, {{0, "TRVXSN", "Tarvix Logger SN", I16, 1, "", 1.0}}},
    {"Tarvix Configuration ID", 1, 1, 33852, nullptr, nullptr, {{0, "TRVXCONFIGID", "Tarvix Configuration ID", I16, 1, "", 1.0}}},
    {"Tarvix Modbus Slave Address", 1, 1, 33853, nullptr, nullptr, {{0, "TRVXADDRESS", "Tarvix Modbus Slave Address", I16, 1, "", 1.0}}},
    {"Tarvix Modbus Port Configuration", 1, 1, 33854, nullptr, nullptr, {{0, "TRVXPORT", "Tarvix Modbus Port Configuration", I16, 1, "", 1.0}}},
    {"Tarvix Sample Rate", 1, 1, 33855, nullptr, nullptr, {{0, "TRVXRATE", "Tarvix Sample Rate", I16, 1, "", 1.0}}},
    {"Tarvix Push Data Rate", 1, 1, 33856, nullptr, nullptr, {{0, "TRVXPUSH", "Tarvix Push Data Rate", I16, 1, "", 1.0}}},
    {"Tarvix GSM ID", 1, 1, 33857, nullptr, nullptr, {{0, "TRVXGSMID", "Tarvix GSM ID", I16, 1, "", 1.0}}},
    {"Tarvix Pressure Units", 1, 1, 33858, nullptr, nullptr, {{0, "TRVXPUNIT", "Tarvix Pressure Units", I16, 1, "", 1.0}}},
    {"Tarvix Atmospheric Pressure", 1, 1, 33859, nullptr, nullptr, {{0, "TRVXATMOS", "Tarvix Atmospheric Pressure", I16, 1, "", 1.0}}},
    {"Tarvix Pressure Offset", 1, 1, 33860, nullptr, nullptr, {{0, "TRVXPOFF", "Tarvix Pressure Offset", I16, 1, "", 1.0}}},
    {"Tarvix Temperature Units", 1, 1, 33861, nullptr, nullptr, {{0, "TRVXTUNIT", "Tarvix Temperature Units", I16, 1, "", 1.0}}},
    {"Tarvix Flow Units", 1, 1, 33862, nullptr, nullptr, {{0, "TRVXFUNIT", "Tarvix Flow Units", I16, 1, "", 1.0}}},
    {"Tarvix XBEE Preamble ID", 1, 1, 33863, nullptr, nullptr, {{0, "TRVXXPRE", "Tarvix XBEE Preamble ID", I16, 1, "", 1.0}}},
    {"Tarvix XBEE Network ID", 1, 1, 33864, nullptr, nullptr, {{0, "TRVXXNET", "Tarvix XBEE Network ID", I16, 1, "", 1.0}}},
    {"Tarvix XBEE Power Level", 1, 1, 33865, nullptr, nullptr, {{0, "TRVXXPOWER", "Tarvix XBEE Power Level", I16, 1, "", 1.0}}},
    {"Tarvix SD Card File Number", 1, 1, 33866, nullptr, nullptr, {{0, "TRVXSDFILE", "Tarvix SD Card File Number", I16, 1, "", 1.0}}},
    {"Tarvix Reserved", 1, 1, 33867, nullptr, nullptr, {{0, "TRVXRES", "Tarvix Reserved", Txt, 6, "", 1.0}}},
    {"Tarvix CH Names ASCII", 1, 16, 33870, nullptr, nullptr, {{0, "TRVXNAME{i}", "Tarvix CH{i} CH Name ASCII", Txt, 4, "", 1.0}}},
    {"Tarvix LSD ID or User-defined ID", 1, 1, 33901, nullptr, nullptr, {{0, "TRVXSYSID", "Tarvix LSD ID or User-defined ID", Txt, 20, "", 1.0}}},
    {"Tarvix CH Sensor Types", 1, 16, 33911, nullptr, nullptr, {{0, "TRVXSTYPE{i}", "Tarvix CH{i} Sensor Type", I16, 1, "", 1.0}}},
    {"Tarvix CH Flow K-Factors", 1, 16, 33927, nullptr, nullptr, {{0, "TRVXSFLK{i}", "Tarvix CH{i} Flow K-Factor", F32, 1, "", 1.0}}},
    {"Tarvix Timestamp __MMDDYY__hhmmss (BCD)", 1, 1, 33959, nullptr, nullptr, {{0, "TRVXSTIME", "Tarvix Timestamp __MMDDYY__hhmmss (BCD)", Txt, 8, "", 1.0}}},
    {"Tarvix CH Sensor Signals / Battery Remaining / Temperatures", 1, 16, 33963, nullptr, nullptr, {{0, "TRVXSSIG{i}", "Tarvix CH{i} Sensor Signal", I16, 1, "", 1.0}, {1, "TRVXSBAT{i}", "Tarvix CH{i} Sensor Battery Remaining", I16, 1, "", 1.0}, {2, "TRVXSTEMP{i}", "Tarvix CH{i} Sensor Temperature", I16, 1, "", 1.0}}},
    {"Tarvix CH Sensor Readings", 1, 16, 34011, nullptr, nullptr, {{0, "TRVXSREAD{i}", "Tarvix CH{i} Sensor Reading", F32, 1, "", 1.0}}},
    {"System serial number", 1, 1, 36021, nullptr, nullptr, {{0, "Ssn", "System serial number", Txt, 10, "", 1.0}}},
    {"System application version", 1, 1, 36036, nullptr, nullptr, {{0, "Sappver", "System application version", Txt, 10, "", 1.0}}},
    {"System description", 1, 1, 36071, nullptr, nullptr, {{0, "Sdesc", "System description", Txt, 60, "", 1.0}}},
    {"System gauge count", 1, 1, 36101, nullptr, nullptr, {{0, "Sgaugecount", "System gauge count", I16, 1, "", 1.0}}},
    {"System input count", 1, 1, 36102, nullptr, nullptr, {{0, "Sinputcount", "System input count", I16, 1, "", 1.0}}},
    {"System ambient temperature, 32-bit float, degC", 1, 1, 36103, nullptr, nullptr, {{0, "Sambient", "System ambient temperature, 32-bit float, degC", F32, 1, "", 1.0}}},
    {"System CPU temperature, 32-bit float, degC", 1, 1, 36105, nullptr, nullptr, {{0, "Sdie", "System CPU temperature, 32-bit float, degC", F32, 1, "", 1.0}}},
    {"System load, 32-bit float", 1, 1, 36107, nullptr, nullptr, {{0, "Sload", "System load, 32-bit float", F32, 1, "", 1.0}}},
    {"System time, unix time_t", 1, 1, 36109, nullptr, nullptr, {{0, "Stime", "System time, unix time_t", I32, 1, "", 1.0}}},
    {"System memory free, KB", 1, 1, 36111, nullptr, nullptr, {{0, "Smemfree", "System memory free, KB", I32, 1, "", 1.0}}},
    {"System internal storage free, KB", 1, 1, 36113, nullptr, nullptr, {{0, "Sdiskfree", "System internal storage free, KB", I32, 1, "", 1.0}}},
    {"System card storage free, KB", 1, 1, 36115, nullptr, nullptr, {{0, "Smemfreecard", "System card storage free, KB", I32, 1, "", 1.0}}},
    {"System card size, KB", 1, 1, 36118, nullptr, nullptr, {{0, "Smemcardsize", "System card size, KB", I32, 1, "", 1.0}}},
    {"LTE modem signal strength (RSSI), dbm", 1, 1, 36119, nullptr, nullptr, {{0, "SmdmRSSI", "LTE modem signal strength (RSSI), dbm", I16, 1, "", 1.0}}},
    {"LTE modem status", 1, 1, 36120, nullptr, nullptr, {{0, "SmdmStatus", "LTE modem status", I16, 1, "", 1.0}}},
    {"LTE modem TAC", 1, 1, 36121, nullptr, nullptr, {{0, "SmdmTAC", "LTE modem TAC", I16, 1, "", 1.0}}},
    {"LTE modem CID", 1, 1, 36122, nullptr, nullptr, {{0, "SmdmCID", "LTE modem CID", I32, 1, "", 1.0}}},
    {"LTE modem TX bytes", 1, 1, 36124, nullptr, nullptr, {{0, "SmdmTXcount", "LTE modem TX bytes", I32, 1, "", 1.0}}},
    {"LTE modem RX bytes", 1, 1, 36126, nullptr, nullptr, {{0, "SmdmRXcount", "LTE modem RX bytes", I32, 1, "", 1.0}}},
    {"LTE modem IMEI, Text", 1, 1, 36128, nullptr, nullptr, {{0, "SmdmIMEI", "LTE modem IMEI, Text", Txt, 16, "", 1.0}}},
    {"LTE modem ICCID, Text", 1, 1, 36136, nullptr, nullptr, {{0, "SmdmICCID", "LTE modem ICCID, Text", Txt, 40, "", 1.0}}},
    {"LTE modem IP address", 1, 1, 36156, nullptr, nullptr, {{0, "SmdmIP", "LTE modem IP address", Txt, 16, "", 1.0}}},
    {"LTE modem IP address as 32bit integer", 1, 1, 36164, nullptr, nullptr, {{0, "SmdmIPint", "LTE modem IP address as 32bit integer", I32, 1, "", 1.0}}},
    {"Line voltages, 32-bit float", 1, 5, 36201, nullptr, nullptr, {{0, "L{i}V", "Line {i} voltage, 32-bit float", F32, 1, "", 1.0}}},
    {"Line currents, 32-bit float", 1, 5, 36221, nullptr, nullptr, {{0, "L{i}C", "Line {i} current, 32-bit float", F32, 1, "", 1.0}}},
    {"Battery Voltage", 1, 1, 36301, nullptr, nullptr, {{0, "RD1_BATV", "Battery Voltage", F32, 1, "", 1.0}}},
    {"Battery Monitor Temperature", 1, 1, 36303, nullptr, nullptr, {{0, "RD1_TEMP", "Battery Monitor Temperature", F32, 1, "", 1.0}}},
    {"Gauge 1-50 pressure history, 32bit float", 1, 50, 40001, "G{i}PH", "Gauge {i} Pressure, 32bit float, %1 min ago", {}},
    {"Gauge 1-50 temperature history, 32bit float", 1, 50, 42001, "G{i}TH", "Gauge {i} Temperature, 32bit float, %1 min ago", {}},
    {"Gauge 1-50 historical data, 32bit float", 1, 50, 47001, "G{i}HD", "Gauge {i} Historical Data, 32bit float, %1 min ago", {}},
    {"Historical data pressure units", 1, 1, 49971, nullptr, nullptr, {{0, "HDPressureUnits", "Historical data pressure units", I16, 1, "", 1.0}}},
    {"Historical data temperature units", 1, 1, 49972, nullptr, nullptr, {{0, "HDTempUnits", "Historical data temperature units", I16, 1, "", 1.0}}},
    {"Historical data data type", 1, 1, 49973, nullptr, nullptr, {{0, "HDDataType", "Historical data data type", I16, 1, "", 1.0}}},
    {"Historical data units", 1, 1, 49974, nullptr, nullptr, {{0, "HDUnits", "Historical data units", I16, 1, "", 1.0}}},
    {"Historical data start year", 1, 1, 49975, nullptr, nullptr, {{0, "HDStartYear", "Historical data start year", I16, 1, "", 1.0}}},
    {"Historical data start month", 1, 1, 49976, nullptr, nullptr, {{0, "HDStartMonth", "Historical data start month", I16, 1, "", 1.0}}},
    {"Historical data start day", 1, 1, 49977, nullptr, nullptr, {{0, "HDStartDay", "Historical data start day", I16, 1, "", 1.0}}},
    {"Historical data start hour", 1, 1, 49978, nullptr, nullptr, {{0, "HDStartHour", "Historical data start hour", I16, 1, "", 1.0}}},
    {"Historical data start minute", 1, 1, 49979, nullptr, nullptr, {{0, "HDStartMinute", "Historical data start minute", I16, 1, "", 1.0}}},
    {"Historical data start second", 1, 1, 49980, nullptr, nullptr, {{0, "HDStartSecond", "Historical data start second", I16, 1, "", 1.0}}},
    {"Historical data command/status", 1, 1, 49981, nullptr, nullptr, {{0, "HDCommand", "Historical data command/status", I16, 1, "", 1.0}}},
    {"MODBUS Byte Order", 1, 1, 49997, nullptr, nullptr, {{0, "Byteorder", "MODBUS Byte Order", I16, 1, "", 1.0}}},
    {"MODBUS 32bit Integer Byte Order", 1, 1, 49998, nullptr, nullptr, {{0, "Byteorderint", "MODBUS 32bit Integer Byte Order", I16, 1, "", 1.0}}},
    {"MODBUS 32bit Float Byte Order", 1, 1, 49999, nullptr, nullptr, {{0, "Byteorderfloat", "MODBUS 32bit Float Byte Order", I16, 1, "", 1.0}}},
};

} // namespace

// Appends to the list without emptying it, so a second call on the same list adds a second full
// set. The new groups are children of parent, which deletes them with itself; with a null parent
// that duty falls to whoever holds the list.
void buildDefaultRegisterGroups(QList<MODBUSRegisterGroup *> &list, QObject *parent)
{
    for (const Group &source : Catalogue) {
        auto *group = new MODBUSRegisterGroup(parent);
        // Marks the group as the system's, not a user's; ownerText() derives its text from this
        // value.
        group->owner = Mnemonic::System;
        group->enabled = true;
        group->description = QString::fromUtf8(source.description);
        group->rangeStart = source.rangeStart;
        group->rangeEnd = source.rangeEnd;
        group->firstRegister = source.firstRegister;
        // History rows get their definitions from the pattern, one per minute from 0 to 15, newest
        // first.
        if (source.historyPrefix) {
            for (int k = 0; k < HistoryEntries; ++k) {
                // With k = 3 and the prefix "G{i}PH" this gives offset 6, mnemonic "G{i}PH003" and
                // a description ending in "3 min ago". The offset is 2 * k because a Float32 fills
                // two registers. The digits are formatted on their own and then joined, so the
                // prefix is not searched for place markers; the description is, and must contain
                // "%1".
                group->mnemonics << MODBUSGroupMnemonic(
                    2 * k, QString::fromLatin1(source.historyPrefix) + QStringLiteral("%1").arg(k, 3, 10, QLatin1Char('0')),
                    QString::fromLatin1(source.historyDescription).arg(k), F32, 1, QString(), 0.0, 1.0, 0.0);
            }
        }
        // Runs for history rows as well, but their entries are all zeroed, so it stops at the
        // first one and adds nothing.
        for (const Entry &entry : source.entries) {
            if (!entry.mnemonic)
                break;
            // The constructor takes no endianOverride, so each definition keeps the default of -1,
            // none. The texts are copied into QStrings here, and the group no longer depends on
            // the table.
            group->mnemonics << MODBUSGroupMnemonic(entry.offset, QString::fromUtf8(entry.mnemonic),
                                                    QString::fromUtf8(entry.description), entry.valueType,
                                                    entry.length, QString::fromUtf8(entry.unitsOverride), 0.0,
                                                    entry.scale, 0.0);
        }
        // The list receives just the pointer, after the group's definitions are complete.
        list << group;
    }
}
