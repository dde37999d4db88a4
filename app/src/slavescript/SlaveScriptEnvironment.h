// What a slave type's script sees, wherever it runs: the prelude, the variables the host
// keeps (with their C types), the seven "modbus.h" functions, the bounds of a run, and the
// statements that give the script its dynamic settings. The unit's serial MODBUS master runs
// scripts on it against a real slave; the desktop tests them on it against stubs.
#pragma once

#include "picoc.h"

#include <QMap>
#include <QString>

#include <cstdint>

class DynamicSettingsManager;

namespace SlaveScript
{

// Bounds of every script interpreter: memory and stack handed to the interpreter, statements
// per run, and the memory cap of one handle. The time bound is the host's own.
constexpr int MemoryBytes = 0x20000;
constexpr int StackBytes = 0x20000;
constexpr int StatementBudget = 100000;
constexpr int64_t MemoryCap = 4 * 1024 * 1024;
// A script whose top level runs more statements than this fails.
constexpr int MaxScriptStatements = 99999;
// A settings statement that runs more statements than this fails.
constexpr int MaxSettingStatements = 99;

// Run first, as the file "init".
extern const char Prelude[];
// The header every script may include, and the statement that includes it.
extern const char ModbusHeader[];
extern const char IncludeStatement[];

// A variable on host storage.
struct HostVariable {
    const char *name;
    const char *cType; // "int" or "float" (doubles on the host)
    const char *comment;
};
extern const HostVariable HostVariables[];
extern const int HostVariableCount;

// A "modbus.h" function.
struct ModbusFunction {
    const char *name;
    const char *prototype;
    const char *comment;
};
constexpr int ModbusFunctionCount = 7;
extern const ModbusFunction ModbusFunctions[ModbusFunctionCount];

// The global a slave type may define for its broadcast address.
extern const char GlobalAddressName[];

// Storage of the host variables, in table order, and the text buffers of the settings read
// through a script function. The buffers are freed with the storage.
struct HostStorage {
    HostStorage() = default;
    HostStorage(const HostStorage &) = delete;
    HostStorage &operator=(const HostStorage &) = delete;
    ~HostStorage() { freeStrings(); }

    int intResult = 0;
    double floatResult = 0.0;
    int scriptAddress = 0;
    int gaugeIndex = 0;
    double pressure = 0.0;
    double temperature = 0.0;
    double lineVoltage = 0.0;
    double lineCurrent = 0.0;
    QMap<QString, char *> strings;

    void freeStrings();
};

// Defines the host variables over storage; false when one could not be defined.
bool defineHostVariables(PicocHandle *handle, HostStorage &storage);

using ModbusTable = PicocLibraryFunction[ModbusFunctionCount + 1];
// "modbus.h" over stubs that return 1 and leave their outputs untouched.
const PicocLibraryFunction *stubModbusFunctions();

// Sets up a fresh handle as every script run starts: the prelude, "modbus.h" over functions
// included, and the host variables. False when a step failed.
bool prepare(PicocHandle *handle, const PicocLibraryFunction *modbusFunctions, HostStorage &storage);

// C texts.
// A C string literal of the text: backslashes and quotes escaped, control characters as
// escape sequences.
QString cStringLiteral(const QString &text);
// A floating value as C's %.16g writes it, point as the decimal separator.
QString cNumber(double value);
// True for a C identifier.
bool isCIdentifier(const QString &name);

// Longest text of a text setting without its own width.
constexpr int DefaultTextLength = 256;
// The width of a text setting.
int textLength(int extra);
// A setting's value as a C literal (text cut to maxLength); clears *valid for a float that
// is not finite.
QString valueLiteral(int type, double doubleValue, int intValue, const QString &text, int maxLength,
                     bool *valid);

// Runs one text on the handle; true when it ran without error and within limit statements.
bool run(PicocHandle *handle, const QString &fileName, const QString &source, int limit,
         int *count = nullptr);

// The outcome of the settings statements.
struct SettingsResult {
    bool completed = true; // false: a statement failed and ended them
    bool changed = false;  // a value was read back through a script function
    QString failedStatement;
};
// After the script: declares every script-variable setting with its value and reads every
// function setting through its get function, in definition order. The first statement that
// fails ends them.
SettingsResult runSettingsStatements(PicocHandle *handle, DynamicSettingsManager &settings,
                                     HostStorage &storage);

} // namespace SlaveScript
