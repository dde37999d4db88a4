// The standard mnemonics every table starts with: six per gauge, two per line, the unit's own.
#include "MnemonicManager.h"

namespace
{

// One table row. Plain C strings let the tables be constexpr; they become QStrings only when the
// mnemonics are defined.
struct StandardMnemonic {
    const char *name;
    Mnemonic::Type type;
    const char *description;
};

// These counts and the tables below give the size of the standard set: 50 gauges with 6 entries, 4
// lines with 2 and 21 unit entries make 329. A new row or a larger count changes that total, which
// the tests check.
constexpr int gaugeCount = 50;
constexpr int lineCount = 4;

// %1 is the gauge number, 1 to 50, in the name and the description alike.
constexpr StandardMnemonic gaugeMnemonics[] = {
    {"G%1name", Mnemonic::Text, "Gauge %1 name"},
    {"G%1sn", Mnemonic::Text, "Gauge %1 serial number"},
    {"G%1P", Mnemonic::Float, "Gauge %1 pressure"},
    {"G%1T", Mnemonic::Float, "Gauge %1 temperature"},
    {"G%1time", Mnemonic::Int, "Gauge %1 reading timestamp"},
    {"G%1err", Mnemonic::Int, "Gauge %1 error count"},
};

// %1 is the line number, 1 to 4.
constexpr StandardMnemonic lineMnemonics[] = {
    {"L%1V", Mnemonic::Float, "Line %1 voltage"},
    {"L%1C", Mnemonic::Float, "Line %1 current"},
};

// These rows have no %1, since each exists once per unit.
constexpr StandardMnemonic unitMnemonics[] = {
    {"Sjobname", Mnemonic::Text, "Job name"},
    {"Ssn", Mnemonic::Text, "Unit serial number"},
    {"Sappver", Mnemonic::Text, "Unit firmware version"},
    {"Sdesc", Mnemonic::Text, "Unit description"},
    {"Suptime", Mnemonic::Int, "Unit uptime"},
    {"Sgaugecount", Mnemonic::Int, "Gauge count"},
    {"Slinecount", Mnemonic::Int, "Line count"},
    {"Sconnections", Mnemonic::Int, "Active network connections"},
    {"Stime", Mnemonic::Int, "System timestamp (unix style)"},
    {"Sambient", Mnemonic::Float, "Ambient temperature"},
    {"Sdie", Mnemonic::Float, "CPU temperature"},
    {"Sload", Mnemonic::Float, "CPU load"},
    {"Smemfree", Mnemonic::Int, "Memory free"},
    {"Sdiskfree", Mnemonic::Int, "Internal disk free"},
    {"Smemfreecard", Mnemonic::Int, "SD card free"},
    {"Scardsize", Mnemonic::Int, "SD card size"},
    {"Svoltage", Mnemonic::Float, "System input voltage"},
    {"Scurrent", Mnemonic::Float, "System input current"},
    {"ScpuUser", Mnemonic::Float, "CPU usage (application)"},
    {"ScpuSystem", Mnemonic::Float, "CPU usage (system)"},
    {"ScpuIdle", Mnemonic::Float, "CPU usage (idle)"},
};

} // namespace

// Everything goes through defineMnemonic, so on a table that already holds a standard name only
// the description is reset, and its type and value stay. To get a fresh set, load() clears the
// table first.
void MnemonicManager::defineStandardMnemonics()
{
    for (int gauge = 1; gauge <= gaugeCount; ++gauge) {
        for (const StandardMnemonic &entry : gaugeMnemonics) {
            // arg() fills in the plain number without padding: for gauge 7, "G%1P" becomes "G7P"
            // and "Gauge %1 pressure" becomes "Gauge 7 pressure".
            defineMnemonic(QString::fromLatin1(entry.name).arg(gauge),
                           QString::fromLatin1(entry.description).arg(gauge), entry.type);
        }
    }
    for (int line = 1; line <= lineCount; ++line) {
        for (const StandardMnemonic &entry : lineMnemonics) {
            defineMnemonic(QString::fromLatin1(entry.name).arg(line),
                           QString::fromLatin1(entry.description).arg(line), entry.type);
        }
    }
    // No arg() here: Qt prints a warning when a string has no place marker to fill.
    for (const StandardMnemonic &entry : unitMnemonics)
        defineMnemonic(QString::fromLatin1(entry.name), QString::fromLatin1(entry.description), entry.type);
}
