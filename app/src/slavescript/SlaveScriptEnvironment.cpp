/*
 * Sets up a picoc interpreter for slave scripts and exchanges values with it through shared
 * variables. prepare() must come first: it registers the Modbus functions, parses the prelude and
 * binds the variables to a HostStorage. runSettingsStatements() then turns each dynamic setting
 * into one C statement, runs it through run() and copies getter results back from the storage. The
 * interpreter works on the storage's own memory, so the storage has to stay in place as long as
 * scripts run. The literal and identifier helpers keep the generated statements well formed.
 */
#include "SlaveScriptEnvironment.h"

#include "DynamicSettingsManager.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace SlaveScript
{

// Script source that gives scripts the names bool, true, false and the result codes. They are
// ordinary int variables, so a script needs no macros for them.
const char Prelude[] = "typedef int bool;\n"
                       "int RESULT_OK = 0;\n"
                       "int RESULT_FAILED = 1;\n"
                       "int RESULT_TIMEOUT = 1000;\n"
                       "int false = 0;\n"
                       "int true = 1;\n";

const char ModbusHeader[] = "modbus.h";
const char IncludeStatement[] = "#include <modbus.h>\n";
const char GlobalAddressName[] = "GLOBAL_ADDRESS";

// The order is fixed: defineHostVariables() picks entries by index and pairs each with a storage
// field. A new entry needs its own call there, and moving one would bind a name to the wrong
// field.
const HostVariable HostVariables[] = {
    {"INT_RESULT", "int", "integer result the host reads after a call"},
    {"FLOAT_RESULT", "float", "floating result the host reads after a call"},
    {"ADDRESS", "int", "MODBUS address of the slave"},
    {"GAUGE_INDEX", "int", "index of the gauge being read (from 0)"},
    {"PRESSURE", "float", "pressure reading, set by takeReadings()"},
    {"TEMPERATURE", "float", "temperature reading, set by takeReadings()"},
    {"LINE_VOLTAGE", "float", "line voltage in volts, set by readLineData()"},
    {"LINE_CURRENT", "float", "line current in mA, set by readLineData()"},
};
const int HostVariableCount = int(sizeof HostVariables / sizeof HostVariables[0]);

// stubModbusFunctions() takes the prototypes from here by index, so an added function needs a line
// in that table too.
const ModbusFunction ModbusFunctions[ModbusFunctionCount] = {
    {"modbusRead", "int modbusRead(int reg, int* value);",
     "read a 16bit integer from the specified register"},
    {"modbusWrite", "int modbusWrite(int reg, int value);",
     "write a 16bit integer to the specified register"},
    {"modbusReadInt32", "int modbusReadInt32(int reg, int* value);",
     "read a 32bit integer from the specified register"},
    {"modbusWriteInt32", "int modbusWriteInt32(int reg, int value);",
     "write a 32bit integer to the specified register"},
    {"modbusReadFloat", "int modbusReadFloat(int reg, float* value);",
     "read a 32bit float from the specified register"},
    {"modbusWriteFloat", "int modbusWriteFloat(int reg, float value);",
     "write a 32bit float to the specified register"},
    {"modbusReadFloatMultiple", "int modbusReadFloatMultiple(int reg, int count, void* data);",
     "read count 32bit floats from consecutive registers into data"},
};

// The map holds the only owning pointers to the text buffers. Scripts write into the same memory,
// so call this only when no script will use the buffers again. Clearing the map keeps a second
// call from deleting them twice.
void HostStorage::freeStrings()
{
    for (char *buffer : qAsConst(strings))
        delete[] buffer;
    strings.clear();
}

bool defineHostVariables(PicocHandle *handle, HostStorage &storage)
{
    // In the order of the table.
    bool ok =
        picoc_defineInteger(handle, QString::fromLatin1(HostVariables[0].name), &storage.intResult, true, 1);
    // The call stands to the left of && ok so that it runs even after an earlier failure. The
    // other way round, one failed definition would skip all the later ones.
    ok = picoc_defineDouble(handle, QString::fromLatin1(HostVariables[1].name), &storage.floatResult, true,
                            1) &&
         ok;
    ok = picoc_defineInteger(handle, QString::fromLatin1(HostVariables[2].name), &storage.scriptAddress, true,
                             1) &&
         ok;
    ok = picoc_defineInteger(handle, QString::fromLatin1(HostVariables[3].name), &storage.gaugeIndex, true,
                             1) &&
         ok;
    ok = picoc_defineDouble(handle, QString::fromLatin1(HostVariables[4].name), &storage.pressure, true, 1) &&
         ok;
    ok = picoc_defineDouble(handle, QString::fromLatin1(HostVariables[5].name), &storage.temperature, true,
                            1) &&
         ok;
    ok = picoc_defineDouble(handle, QString::fromLatin1(HostVariables[6].name), &storage.lineVoltage, true,
                            1) &&
         ok;
    ok = picoc_defineDouble(handle, QString::fromLatin1(HostVariables[7].name), &storage.lineCurrent, true,
                            1) &&
         ok;
    return ok;
}

namespace
{

// Stands in for a Modbus call where there is no line: it ignores the arguments and returns 1, the
// prelude's RESULT_FAILED, so a script sees a failed transfer. Output arguments are left
// untouched.
void stub(ParseState *, PicocValue *result, PicocValue **, int)
{
    picoc_set_int(result, 1);
}

} // namespace

const PicocLibraryFunction *stubModbusFunctions()
{
    // Static because the caller gets a pointer to it that must stay valid after the return. The
    // pair of null pointers marks the end of the list.
    static const ModbusTable table = {
        {stub, ModbusFunctions[0].prototype}, {stub, ModbusFunctions[1].prototype},
        {stub, ModbusFunctions[2].prototype}, {stub, ModbusFunctions[3].prototype},
        {stub, ModbusFunctions[4].prototype}, {stub, ModbusFunctions[5].prototype},
        {stub, ModbusFunctions[6].prototype}, {nullptr, nullptr}};
    return table;
}

bool prepare(PicocHandle *handle, const PicocLibraryFunction *modbusFunctions, HostStorage &storage)
{
    // The header has to be registered before the include statement below is parsed, since picoc
    // looks up its functions under that name.
    picoc_add_include(handle, ModbusHeader, modbusFunctions);
    picoc_parse(handle, QStringLiteral("init"), QString::fromLatin1(Prelude), true, StatementBudget);
    // Stops at the first failure, so after a false return the host variables may not be defined
    // and the handle is not ready for scripts.
    if (picoc_error_flag(handle))
        return false;
    picoc_parse(handle, QStringLiteral("init2"), QString::fromLatin1(IncludeStatement), true,
                StatementBudget);
    if (picoc_error_flag(handle))
        return false;
    return defineHostVariables(handle, storage);
}

// Builds a quoted C literal that gives the same bytes back when parsed. For example, say "hi"
// becomes "say \"hi\"", with the outer quotes included.
QString cStringLiteral(const QString &text)
{
    QString out = QStringLiteral("\"");
    // The interpreter works on bytes, so the text is reduced to Latin-1. Characters outside it do
    // not survive.
    const QByteArray bytes = text.toLatin1();
    for (char c : bytes) {
        const unsigned char u = static_cast<unsigned char>(c);
        switch (c) {
        case '\\':
            out += QStringLiteral("\\\\");
            break;
        case '"':
            out += QStringLiteral("\\\"");
            break;
        case '\n':
            out += QStringLiteral("\\n");
            break;
        case '\r':
            out += QStringLiteral("\\r");
            break;
        case '\t':
            out += QStringLiteral("\\t");
            break;
        default:
            // Other control bytes become octal escapes of exactly three digits. Byte 1 followed by
            // the character 7 gives \0017, which C reads as \001 and then 7; a shorter escape
            // would swallow the 7. Bytes from 128 up are passed on as they are.
            if (u < 32 || u == 127)
                out += QStringLiteral("\\%1").arg(u, 3, 8, QLatin1Char('0'));
            else
                out += QChar(u);
        }
    }
    out += QLatin1Char('"');
    return out;
}

QString cNumber(double value)
{
    char buffer[64];
    snprintf(buffer, sizeof buffer, "%.16g", value);
    // snprintf follows the C locale setting and may write 0,5, which in a script would be two
    // tokens. The comma is therefore turned into a point.
    for (char *p = buffer; *p; ++p)
        if (*p == ',')
            *p = '.';
    return QString::fromLatin1(buffer);
}

// Accepts ASCII letters, digits and underscore, with no digit in front and at most 200 characters.
// Names are pasted into statements, so anything else could break or change the statement. Keywords
// are not excluded.
bool isCIdentifier(const QString &name)
{
    if (name.isEmpty() || name.size() > 200)
        return false;
    for (int i = 0; i < name.size(); ++i) {
        const QChar c = name[i];
        const bool ok = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                        (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || c == QLatin1Char('_') ||
                        (i > 0 && c >= QLatin1Char('0') && c <= QLatin1Char('9'));
        if (!ok)
            return false;
    }
    return true;
}

int textLength(int extra)
{
    return extra > 0 ? extra : DefaultTextLength;
}

// Clears *valid for an infinite or NaN float and otherwise leaves it alone, so the caller must set
// it beforehand. The text is returned even then, which lets the failed statement be reported.
QString valueLiteral(int type, double doubleValue, int intValue, const QString &text, int maxLength,
                     bool *valid)
{
    switch (type) {
    case DynamicSettingsManager::Float:
        if (!std::isfinite(doubleValue))
            *valid = false;
        return cNumber(doubleValue);
    case DynamicSettingsManager::Integer:
        return QString::number(intValue);
    default:
        // The cut comes before the escaping, so maxLength counts characters of the text and an
        // escape sequence is never split.
        return cStringLiteral(text.left(maxLength));
    }
}

bool run(PicocHandle *handle, const QString &fileName, const QString &source, int limit, int *count)
{
    if (!handle)
        return false;
    const int n = picoc_parse(handle, fileName, source, true, limit);
    if (count)
        *count = n;
    // Using up the limit counts as failure even without an error flag, because the script may have
    // been stopped halfway. *count is filled in on failure too, except with a null handle.
    return picoc_error_flag(handle) == 0 && n < limit;
}

// Settings with storage 0 are declared as script globals holding the host's value; the others are
// read from the script through their getter. The first failure ends the loop and is reported with
// its statement. Settings handled before it keep their new values.
SettingsResult runSettingsStatements(PicocHandle *handle, DynamicSettingsManager &settings,
                                     HostStorage &storage)
{
    SettingsResult result;
    for (DynamicSettingsManager::DynamicSetting &setting : settings.settings()) {
        QString statement;
        bool valid = isCIdentifier(setting.name);
        // Length without the terminating NUL, which is why the declaration and the buffer below
        // both take maxLength + 1.
        const int maxLength = textLength(setting.extra);
        if (setting.storage == 0) {
            // The setting itself is shortened, so that the host and the script hold the same text.
            if (setting.type == DynamicSettingsManager::Text)
                setting.stringValue = setting.stringValue.left(maxLength);
            const QString value = valueLiteral(setting.type, setting.doubleValue, setting.intValue,
                                               setting.stringValue, maxLength, &valid);
            switch (setting.type) {
            case DynamicSettingsManager::Float:
                statement = QStringLiteral("float %1 = %2;").arg(setting.name, value);
                break;
            case DynamicSettingsManager::Integer:
                statement = QStringLiteral("int %1 = %2;").arg(setting.name, value);
                break;
            default:
                // the library has no strcpy: the declaration copies the literal itself
                statement =
                    QStringLiteral("char %1[%2] = %3;").arg(setting.name).arg(maxLength + 1).arg(value);
                break;
            }
        } else {
            // A setting without a getter has nothing to read, so it is passed over and not treated
            // as an error.
            if (setting.getFunction.isEmpty())
                continue;
            valid = valid && isCIdentifier(setting.getFunction);
            switch (setting.type) {
            case DynamicSettingsManager::Float:
                statement = QStringLiteral("FLOAT_RESULT = %1();").arg(setting.getFunction);
                break;
            case DynamicSettingsManager::Integer:
                // The getter receives the current value as its argument: with getter readGain and
                // value 5 the statement is INT_RESULT = readGain(5);
                statement =
                    QStringLiteral("INT_RESULT = %1(%2);").arg(setting.getFunction).arg(setting.intValue);
                break;
            default: {
                // A text getter cannot return its result through a number, so it gets a buffer to
                // fill. The zeros make it an empty, terminated string if the getter writes
                // nothing.
                char *buffer = new char[size_t(maxLength) + 1];
                memset(buffer, 0, size_t(maxLength) + 1);
                if (char *old = storage.strings.value(setting.name, nullptr))
                    delete[] old;
                storage.strings.insert(setting.name, buffer);
                // With an invalid name nothing is defined in the interpreter, but the statement is
                // still built so that the failure can name it.
                if (valid)
                    picoc_defineString(handle, QStringLiteral("__GLOBAL_") + setting.name, buffer, true,
                                       maxLength);
                statement =
                    QStringLiteral("INT_RESULT = %1(__GLOBAL_%2);").arg(setting.getFunction, setting.name);
                break;
            }
            }
        }
        int count = 0;
        // An invalid statement is never run, as the test stops at !valid. One that ran without
        // error still fails if it took more than MaxSettingStatements.
        if (!valid || !run(handle, QStringLiteral("dyn"), statement, StatementBudget, &count) ||
            count > MaxSettingStatements) {
            result.completed = false;
            result.failedStatement = statement;
            return result;
        }
        if (statement.contains(QLatin1String("_RESULT"))) {
            result.changed = true;
            switch (setting.type) {
            case DynamicSettingsManager::Float:
                // Has to be copied before the next setting runs, because all float getters share
                // this one variable, just as the integer getters share theirs.
                setting.doubleValue = storage.floatResult;
                break;
            case DynamicSettingsManager::Integer:
                setting.intValue = storage.intResult;
                break;
            default: {
                const char *buffer = storage.strings.value(setting.name, nullptr);
                // Reads at most maxLength characters, so a getter that filled the buffer without a
                // terminator still gives a bounded text.
                if (buffer)
                    setting.stringValue =
                        QString::fromLatin1(buffer, int(strnlen(buffer, size_t(maxLength))));
                break;
            }
            }
        }
    }
    return result;
}

} // namespace SlaveScript
