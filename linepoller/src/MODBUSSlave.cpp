// MODBUS slave objects of linepoller: interpreter set-up, settings statements, operations.
#include "MODBUSSlave.h"

#include "DebugText.h"
#include "DynamicSettingsManager.h"
#include "MODBUSMasterSlaveType.h"
#include "Message.h"
#include "picoc.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace
{

// Runs a slave type's C script in a private interpreter and turns the outcome into messages for
// scada. initialize() builds the interpreter, binds appData to it, loads the script and applies
// the stored settings, so it has to come before the operations. An operation writes a short C
// statement as text, hands it to run() and then picks the answer out of appData, which the script
// fills. Reports leave through this one sender, shared by the slaves of the process; until
// setMessageSender() fills it, send() drops them.
std::function<void(const Message &)> g_sender;

// Built on first use, so a log call cannot reach a target that static initialisation has not made
// yet.
DebugTextTarget &debugTarget()
{
    static DebugTextTarget target(QStringLiteral("MODBUSSlave"));
    return target;
}

// These numbers go out to scada and have to stay equal to the MODBUSMASTER_ values in
// LinePoller.h.
enum Command {
    SetAddressCommand = 170,
    GetLineDataCommand = 180,
    SetLineVoltageCommand = 190,
    PollGaugeCommand = 220,
    DynamicDataCommand = 250,
};

} // namespace

using SlaveScript::cNumber;
using SlaveScript::isCIdentifier;

void MODBUSSlave::setMessageSender(std::function<void(const Message &)> sender)
{
    g_sender = std::move(sender);
}

// Copies the given type into an own one, so later changes to the caller's object do not reach this
// slave; a null type_ leaves the own type as constructed. No script runs until initialize().
MODBUSSlave::MODBUSSlave(int address_, MODBUSMasterSlaveType *type_, const QByteArray &dynamicData_,
                         QObject *parent)
    : QObject(parent), address(address_), dynamicData(dynamicData_)
{
    log("MODBUSSlave() address %d", address);
    type = new MODBUSMasterSlaveType(this);
    if (type_)
        type->copyFrom(type_);
    interpreter = new Interpreter();
}

// The script interpreter goes first, because releaseInterpreter() still needs the Interpreter
// struct that is deleted last.
MODBUSSlave::~MODBUSSlave()
{
    releaseInterpreter();
    delete dynamicSettings;
    delete type;
    delete interpreter;
}

void MODBUSSlave::log(const char *format, ...)
{
    va_list values;
    va_start(values, format);
    debugTarget().sendv(format, values);
    va_end(values);
}

void MODBUSSlave::send(const Message &message)
{
    if (g_sender)
        g_sender(message);
}

// Does nothing without a handle, so it can be called repeatedly; clearing the handle at the end is
// what makes that hold.
void MODBUSSlave::releaseInterpreter()
{
    if (!interpreter || !interpreter->handle)
        return;
    // Has to come before picoc_cleanup(), while the handle can still be asked for its data. The
    // void pointer was stored as a ScriptSlaveAddress pointer, so it is cast back to that first
    // and only then down to AppData.
    delete static_cast<AppData *>(static_cast<ScriptSlaveAddress *>(picoc_app_data(interpreter->handle)));
    picoc_cleanup(interpreter->handle);
    interpreter->handle = nullptr;
}

bool MODBUSSlave::run(const QString &fileName, const QString &source, int limit, int *count)
{
    if (!interpreter)
        return false;
    return SlaveScript::run(interpreter->handle, fileName, source, limit, count);
}

// Can be called again to rebuild the slave: the old interpreter and strings go first. False means
// no interpreter, failed startup code, a script that did not load, or one with too many
// statements.
bool MODBUSSlave::initialize()
{
    if (interpreter->handle) {
        log("deleting old handle");
        releaseInterpreter();
        appData.freeStrings();
    }
    log("picoc_initialize");
    PicocHandle *handle = picoc_initialize(SlaveScript::MemoryBytes, SlaveScript::StackBytes);
    if (!handle)
        return false;
    interpreter->handle = handle;
    // Set before any script text is parsed, so that startup code and the script's top level are
    // bounded too.
    picoc_set_limits(handle, StatementBudget, TimeBoundMs, SlaveScript::MemoryCap);
    picoc_set_output(handle, [](const char *text, int length) {
        // one debug line per message line
        const QByteArray all(text, length);
        // Text "a\n\nb\n" gives the two debug lines "a" and "b"; the empty pieces, including the
        // one after the last newline, are dropped.
        for (const QByteArray &line : all.split('\n'))
            if (!line.isEmpty())
                debugTarget().sendText(line);
    });
    // A second AppData, owned through the handle and freed in releaseInterpreter(). The modbus.h
    // functions read the slave address from it, while script variables live in the member appData.
    auto *attached = new AppData();
    attached->slaveAddress = address;
    picoc_set_app_data(handle, static_cast<ScriptSlaveAddress *>(attached));

    log("add modbus header, run init code and include statement, define platform variables");
    // Cleared so that values from an earlier run are not taken for readings of the new script.
    appData.temperature = appData.pressure = appData.lineCurrent = appData.lineVoltage = 0.0;
    appData.scriptAddress = address;
    appData.gaugeIndex = 0;
    if (!SlaveScript::prepare(handle, MODBUSMasterFunctions, appData)) {
        log("startup code failed!");
        return false;
    }

    log("loading script...");
    const int scriptCount =
        picoc_parse(handle, QStringLiteral("script"), type->script(), true, StatementBudget);
    if (picoc_error_flag(handle)) {
        log("loading script failed!");
        return false;
    }
    log("loading script complete. (%d statements)", scriptCount);

    // Kept until here on a repeated call; an earlier return leaves the previous settings object in
    // place.
    delete dynamicSettings;
    dynamicSettings = new DynamicSettingsManager(type->dynamicSettingsDefinition(), dynamicData);
    const SlaveScript::SettingsResult settings =
        SlaveScript::runSettingsStatements(handle, *dynamicSettings, appData);
    // A failed settings statement is logged but still counts as initialised. Returning here also
    // skips the message below, so scada is not sent values from a partial run.
    if (!settings.completed) {
        log("Had error in slave type \"%s\"", type->name().toLatin1().constData());
        return true;
    }
    // When the settings statements changed values, scada gets the whole new set back.
    const bool changed = settings.changed;
    if (changed) {
        Message message;
        if (message.construct(DynamicDataCommand, "cB", address, dynamicSettings->values()))
            send(message);
    }
    // The statement count is judged only now, after the settings have run and may have been
    // reported.
    return scriptCount <= SlaveScript::MaxScriptStatements;
}

// Asks the script once and remembers the answer; -2 marks "not asked yet". An error returns -1
// without storing it, so the next call runs the script again.
int MODBUSSlave::globalAddress()
{
    if (globalAddressCache != -2)
        return globalAddressCache;
    int count = 0;
    if (!run(QStringLiteral("func"), QStringLiteral("INT_RESULT = GLOBAL_ADDRESS;"), 100, &count) ||
        count > 99) {
        log("globalAddress() had error in slave type \"%s\"", type->name().toLatin1().constData());
        return -1;
    }
    globalAddressCache = appData.intResult;
    return globalAddressCache;
}

// The script must both finish and return nonzero; otherwise nothing is sent and the result is
// false. Pressure and temperature are taken from appData, where the script left them, with
// pressure first in the message.
bool MODBUSSlave::takeReadings()
{
    // Set before the run, since the script learns from this variable which gauge to read.
    appData.gaugeIndex = activeGaugeIndex;
    if (!run(QStringLiteral("takeReadings"), QStringLiteral("INT_RESULT = takeReadings();"),
             StatementBudget)) {
        log("Error executing \"takeReadings()\" in slave type \"%s\"", type->name().toLatin1().constData());
        return false;
    }
    if (appData.intResult == 0)
        return false;
    log("adr %d gi %d Got readings: P:%lf T:%lf", address, activeGaugeIndex, appData.pressure,
        appData.temperature);
    Message message;
    if (message.construct(PollGaugeCommand, "csff", address, activeGaugeIndex, appData.pressure,
                          appData.temperature))
        send(message);
    return true;
}

// Completion of the run decides here: the script's return value is not examined before voltage and
// current are sent.
bool MODBUSSlave::readLineData()
{
    if (!run(QStringLiteral("readLineData"), QStringLiteral("INT_RESULT = readLineData();"),
             StatementBudget)) {
        log("Error executing \"readLineData()\" in slave type \"%s\"", type->name().toLatin1().constData());
        return false;
    }
    log("adr %d gi %d Got line data: V:%lf C:%lf", address, activeGaugeIndex, appData.lineVoltage,
        appData.lineCurrent);
    Message message;
    if (message.construct(GetLineDataCommand, "cff", address, appData.lineVoltage, appData.lineCurrent))
        send(message);
    return true;
}

bool MODBUSSlave::setLineVoltage(float volts)
{
    log("adr %d setLineVoltage(%lf)", address, double(volts));
    // Infinity and NaN have no C literal. The test comes first in the condition below, so
    // cNumber() is not called for them.
    const bool finite = std::isfinite(volts);
    if (!finite ||
        !run(QStringLiteral("setLineVoltage"),
             QStringLiteral("INT_RESULT = setLineVoltage(%1);").arg(cNumber(volts)), StatementBudget)) {
        log("Error executing \"setLineVoltage()\" in slave type \"%s\"", type->name().toLatin1().constData());
        return false;
    }
    log("adr %d gi %d set line voltage to %lf returned %d", address, activeGaugeIndex, double(volts),
        appData.intResult);
    Message message;
    // The format has one byte for the result, so only the low eight bits go out: 1 stays 1, and -1
    // is sent as 255.
    if (message.construct(SetLineVoltageCommand, "cc", address, appData.intResult & 0xFF))
        send(message);
    return true;
}

// Returns true once the script has run, even if it refused with 0; scada sees the refusal in the
// message, and the address then stays as it was.
bool MODBUSSlave::setAddress(int newAddress)
{
    log("adr %d setAddress(%d)", address, newAddress);
    if (!run(QStringLiteral("setAddress"), QStringLiteral("INT_RESULT = setAddress(%1);").arg(newAddress),
             StatementBudget)) {
        log("Error executing \"setAddress()\" in slave type \"%s\"", type->name().toLatin1().constData());
        return false;
    }
    log("adr %d gi %d set address to %d returned %d", address, activeGaugeIndex, newAddress,
        appData.intResult);
    // Sent before address changes, so scada gets the answer under the address it used in its
    // request.
    Message message;
    if (message.construct(SetAddressCommand, "cc", address, appData.intResult & 0xFF))
        send(message);
    if (appData.intResult != 0) {
        log("Changing slave address from %d to %d", address, newAddress);
        address = newAddress;
    }
    return true;
}

// The script's return value only says whether it succeeded; the address itself comes through
// scriptAddress. On failure result is left untouched.
bool MODBUSSlave::getAddress(int &result)
{
    if (!run(QStringLiteral("func"), QStringLiteral("INT_RESULT = getAddress();"), StatementBudget))
        return false;
    if (appData.intResult == 0)
        return false;
    result = appData.scriptAddress;
    return true;
}

// Applies the settings in order and stops at the first failure, leaving those before it in force.
// Values that do not parse against the type's definition are refused before any statement runs.
bool MODBUSSlave::setDynamicData(const QByteArray &values)
{
    if (!type)
        return false;
    DynamicSettingsManager manager(type->dynamicSettingsDefinition(), values);
    if (manager.hasError())
        return false;
    for (const DynamicSettingsManager::DynamicSetting &setting : manager.settings()) {
        QString statement;
        // The name becomes part of C source text, so only a plain identifier may pass;
        // valueLiteral() can clear the flag as well.
        bool valid = isCIdentifier(setting.name);
        const QString value =
            SlaveScript::valueLiteral(setting.type, setting.doubleValue, setting.intValue,
                                      setting.stringValue, SlaveScript::textLength(setting.extra), &valid);
        if (setting.storage == 0) {
            // the interpreter copies a string into a char array on assignment
            statement = QStringLiteral("%1 = %2;").arg(setting.name, value);
        } else {
            // Without a set function there is no way to hand this setting over, so it is passed by
            // and does not count as an error.
            if (setting.setFunction.isEmpty())
                continue;
            valid = valid && isCIdentifier(setting.setFunction);
            statement = QStringLiteral("INT_RESULT = %1(%2);").arg(setting.setFunction, value);
        }
        // Named copies keep the character pointers valid for the log calls below.
        const QByteArray name = setting.name.toLatin1();
        const QByteArray text = statement.toLatin1();
        if (!valid || !run(QStringLiteral("func"), statement, StatementBudget)) {
            log("slaveAddress %d dynamic value \"%s\" command \"%s\" had a parse error!", address,
                name.constData(), text.constData());
            return false;
        }
        // Only a set function reports through INT_RESULT. After a plain assignment such as "gain =
        // 2;" the variable still holds an older result and must not be judged.
        if (statement.startsWith(QLatin1String("INT_RESULT")) && appData.intResult == 0) {
            log("slaveAddress %d dynamic value \"%s\" command \"%s\" returned FALSE!", address,
                name.constData(), text.constData());
            return false;
        }
    }
    return true;
}
