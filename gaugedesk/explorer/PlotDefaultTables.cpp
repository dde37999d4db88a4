// Start-up tables of the plot defaults, one table per registering component, each in the
// order its entries are registered (an earlier prefix wins over a later one).
#include "PlotDefaultTables.h"

#include "DEPlotDefaults.h"

namespace
{
// Feeds the built-in mnemonic types and scale groups into the shared DEPlotDefaults instance. The
// data sits in constant tables; registerRows() walks a type table from top to bottom and chooses
// the exact or the prefix call for each row, while registerDefaultScaleGroups() does the same job
// for deltas and colours. Each public function registers one table, so a component's types can be
// added separately from the defaults.
enum Match { Exact, Prefix };

// Holds plain literals, so the tables need no QString until they are registered. scaleGroup refers
// to a group by its text, so renaming a group means changing its ScaleGroupRow and every type row
// that names it. displayFlags is a bit mask: 0 sets no bit and -1 sets them all.
struct MnemonicTypeRow {
    Match match;
    const char *key;
    const char *unitsClass;
    const char *scaleGroup;
    qint32 displayFlags;
};

// start and end are red, green and blue parts from 0 to 255, in the order QColor takes them.
struct ScaleGroupRow {
    const char *name;
    double minDelta;
    int start[3];
    int end[3];
};

// N is deduced from the array, so a row can be added without updating a count; a plain pointer
// would not compile here.
template <size_t N> void registerRows(const MnemonicTypeRow (&rows)[N])
{
    DEPlotDefaults &defaults = DEPlotDefaults::instance();
    for (const MnemonicTypeRow &row : rows) {
        // The text is read as Latin-1, one character per byte, so keys and names should stay
        // within ASCII to be independent of the source encoding.
        const QString key = QString::fromLatin1(row.key);
        const QString unitsClass = QString::fromLatin1(row.unitsClass);
        const QString scaleGroup = QString::fromLatin1(row.scaleGroup);
        // Rows other than Exact are registered as prefixes, so a new Match value would need its
        // own branch here.
        if (row.match == Exact)
            defaults.addMnemonicType(key, unitsClass, scaleGroup, row.displayFlags);
        else
            defaults.addMnemonicTypePrefix(key, unitsClass, scaleGroup, row.displayFlags);
    }
}

// Display flags: which standard display sets show a type.
constexpr qint32 PressureFlag = 1, TemperatureFlag = 2, SystemTemperatureFlag = 4, LineCurrentFlag = 8,
                 FreeMemoryFlag = 16, CpuUsageFlag = 32, ConnectionsFlag = 64, StorageFlag = 128,
                 StatusFlag = 256, SupplyFlag = 512, LineVoltageFlag = 1024, WirelessFlag = 2048,
                 SensorHubFlag = 4096, AllFlags = -1;

// The fram and frame rows carry the same classes, groups and flags under two record types, so a
// change to one set belongs in the other as well. The three SyE3 rows share one group and one
// flag. The only prefix row comes last and has an empty units class and scale group.
const MnemonicTypeRow defaultTypes[] = {
    {Exact, "Calc:Pressure", "Pressure", "Pressure", PressureFlag},
    {Exact, "Calc:Temperature", "Temperature", "Temperature", TemperatureFlag},
    {Exact, "Calc:Status", "Hex8", "Status", StatusFlag},
    {Exact, "Gaug:Voltage", "Voltage", "Voltage", LineVoltageFlag},
    {Exact, "Gaug:Current", "Current", "Current", LineCurrentFlag},
    {Exact, "fram:COUNTS", "Integer", "Counts", 0},
    {Exact, "fram:CURRENT", "Current", "Current inputs", 0},
    {Exact, "fram:OUTPUT", "Scientific", "Scaled inputs", 0},
    // The input card's data-file record type is "frame".
    {Exact, "frame:COUNTS", "Integer", "Counts", 0},
    {Exact, "frame:CURRENT", "Current", "Current inputs", 0},
    {Exact, "frame:OUTPUT", "Scientific", "Scaled inputs", 0},
    {Exact, "Syst:TempAmbient", "Temperature", "System temperature", SystemTemperatureFlag},
    {Exact, "Syst:TempCore", "Temperature", "System temperature", SystemTemperatureFlag},
    {Exact, "Syst:FreeMemory", "MemoryFree", "Memory free", FreeMemoryFlag},
    {Exact, "Syst:CPULoad", "CPULoad", "CPU load", 0},
    {Exact, "Syst:Connections", "Integer", "Connections", ConnectionsFlag},
    {Exact, "SyEx:DiskFree", "DiskSpace", "Disk free", StorageFlag},
    {Exact, "SyEx:CardFree", "DiskSpace", "Disk free", StorageFlag},
    {Exact, "SyEx:CardSize", "DiskSpace", "Disk free", StorageFlag},
    {Exact, "SyE2:SysVoltage", "Voltage", "System voltage", SupplyFlag},
    {Exact, "SyE2:SysCurrent", "Current", "System current", SupplyFlag},
    {Exact, "SyE2:SysTemp", "Temperature", "System temperature", 0},
    {Exact, "SyE2:SysAPVCC", "Integer", "APB voltage", 0},
    {Exact, "SyE2:SysFlags", "Integer", "APB flags", 0},
    {Exact, "SyE3:CpuUser", "Scientific", "CPU usage", CpuUsageFlag},
    {Exact, "SyE3:CpuSystem", "Scientific", "CPU usage", CpuUsageFlag},
    {Exact, "SyE3:CpuIdle", "Scientific", "CPU usage", CpuUsageFlag},
    {Exact, "Erro:ErrorCode", "", "Error codes", StatusFlag},
    {Prefix, "RawF:", "", "", 0},
};

// Counts, Memory free, CPU load and Connections have equal start and end colours, so they have a
// single colour and no range. The smallest delta is 0.01 for Current, the largest 528 for Error
// codes. Groups used by the component tables below, such as the Wireless and DOD ones, are defined
// here too.
const ScaleGroupRow defaultScaleGroups[] = {
    {"Pressure", 1, {140, 140, 255}, {0, 0, 220}},
    {"Temperature", 1, {255, 120, 120}, {180, 0, 0}},
    {"Voltage", 1, {255, 255, 255}, {128, 128, 128}},
    {"Current", 0.01, {255, 255, 0}, {128, 128, 0}},
    {"Counts", 10, {255, 0, 128}, {255, 0, 128}},
    {"Scientific", 1, {255, 255, 255}, {128, 128, 128}},
    // Runs from the darker to the brighter green.
    {"System temperature", 1, {0, 128, 0}, {0, 255, 0}},
    {"Status", 1, {200, 150, 200}, {100, 75, 100}},
    {"Error codes", 528, {200, 200, 200}, {100, 100, 100}},
    {"Memory free", 100, {200, 0, 200}, {200, 0, 200}},
    {"CPU load", 2, {55, 55, 55}, {55, 55, 55}},
    {"Connections", 5, {200, 0, 0}, {200, 0, 0}},
    {"Disk free", 100, {210, 90, 15}, {170, 70, 5}},
    {"CPU usage", 10, {255, 150, 90}, {200, 90, 40}},
    {"Wireless RSSI", 10, {255, 50, 50}, {200, 40, 40}},
    {"Wireless STATUS", 1, {255, 255, 255}, {128, 128, 128}},
    {"Wireless TAC", 1, {255, 255, 255}, {128, 128, 128}},
    {"Wireless CID", 1, {255, 255, 255}, {128, 128, 128}},
    {"DOD Sensors", 10, {150, 150, 255}, {110, 110, 200}},
    {"DOD Signal", 10, {50, 255, 255}, {40, 200, 200}},
    {"DOD Battery", 10, {200, 50, 50}, {150, 40, 40}},
    {"DOD SenTemp", 10, {200, 50, 200}, {40, 40, 150}},
    {"DOD K-Factors", 10, {50, 200, 50}, {40, 150, 40}},
    {"DOD", 10, {200, 200, 200}, {150, 150, 150}},
    {"CRC", 1, {200, 150, 200}, {100, 75, 100}},
    {"Pressure counts", 1, {170, 170, 255}, {50, 50, 255}},
    {"Temperature counts", 1, {255, 170, 170}, {220, 50, 50}},
    {"ZARADIDA serial", 1, {200, 150, 200}, {100, 75, 100}},
    {"ZARADIDA misc", 1, {200, 150, 200}, {100, 75, 100}},
    {"ZARADIDA error", 1, {200, 150, 200}, {100, 75, 100}},
};

// Scaled1 also begins with the prefix d5251:Scaled, but has its own exact row with every flag set;
// in this table Scaled2 matches only the prefix row, with no flag.
const MnemonicTypeRow dghD5251Types[] = {
    {Exact, "d5251:Scaled1", "Scientific", "Scaled inputs", AllFlags},
    {Prefix, "d5251:Current", "Current", "Current inputs", 0},
    {Prefix, "d5251:Scaled", "Scientific", "Scaled inputs", 0},
};

const MnemonicTypeRow vkdRelayTypes[] = {
    {Exact, "VKDRelay:STATE", "Hex8", "Relay state", 0},
};

// Both prefixes name the same scale group although their units classes differ, Voltage and
// Temperature.
const MnemonicTypeRow morningstarRD1Types[] = {
    {Prefix, "MRD1:BATV", "Voltage", "Battery Health", 0},
    {Prefix, "MRD1:TEMP", "Temperature", "Battery Health", 0},
};

// No prefix here begins with another, so their order has no effect yet. A general PPSI: row would
// have to follow the three specific ones, since the earlier prefix wins.
const MnemonicTypeRow tarvixTypes[] = {
    {Prefix, "PPSW:", "", "DOD", 0},
    {Prefix, "PPSI:SSig", "Integer", "DOD Signal", 0},
    {Prefix, "PPSI:SBat", "Integer", "DOD Battery", 0},
    {Prefix, "PPSI:STemp", "Integer", "DOD SenTemp", 0},
    {Exact, "TVSEN:Reading", "Scientific", "DOD Sensors", SensorHubFlag},
    {Exact, "TVFLK:KFACTOR", "Scientific", "DOD K-Factors", 0},
};

// RSSI and STATUS carry WirelessFlag; TAC and CID have no display flag.
const MnemonicTypeRow wirelessTypes[] = {
    {Exact, "WR:RSSI", "Integer", "Wireless RSSI", WirelessFlag},
    {Exact, "WR:STATUS", "Integer", "Wireless STATUS", WirelessFlag},
    {Exact, "WR:TAC", "Integer", "Wireless TAC", 0},
    {Exact, "WR:CID", "Integer", "Wireless CID", 0},
};
} // namespace

// Registers types only; the deltas and colours of the groups they name come from
// registerDefaultScaleGroups().
void registerDefaultMnemonicTypes()
{
    registerRows(defaultTypes);
}

void registerDefaultScaleGroups()
{
    DEPlotDefaults &defaults = DEPlotDefaults::instance();
    for (const ScaleGroupRow &row : defaultScaleGroups)
        defaults.addScaleGroup(QString::fromLatin1(row.name), row.minDelta,
                               QColor(row.start[0], row.start[1], row.start[2]),
                               QColor(row.end[0], row.end[1], row.end[2]));
}

void registerDGHD5251Mnemonics()
{
    registerRows(dghD5251Types);
}

void registerVKDRelayMnemonics()
{
    registerRows(vkdRelayTypes);
}

void registerMorningstarRD1Mnemonics()
{
    registerRows(morningstarRD1Types);
}

// The DOD groups these rows name get their colours from registerDefaultScaleGroups(), not from
// this call.
void registerTarvixMnemonics()
{
    registerRows(tarvixTypes);
}

void registerWirelessMnemonics()
{
    registerRows(wirelessTypes);
}
