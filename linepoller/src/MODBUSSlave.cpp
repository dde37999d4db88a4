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

namespace {

std::function<void(const Message &)> g_sender;

DebugTextTarget &debugTarget()
{
    static DebugTextTarget target(QStringLiteral("MODBUSSlave"));
    return target;
}

const char kPrelude[] = "typedef int bool;\n"
                        "int RESULT_OK = 0;\n"
                        "int RESULT_FAILED = 1;\n"
                        "int RESULT_TIMEOUT = 1000;\n"
                        "int false = 0;\n"
                        "int true = 1;\n";

enum Command {
    SetAddressCommand = 170,
    GetLineDataCommand = 180,
    SetLineVoltageCommand = 190,
    PollGaugeCommand = 220,
    DynamicDataCommand = 250,
};

} // namespace

QString cStringLiteral(const QString &text)
{
    QString out = QStringLiteral("\"");
    const QByteArray bytes = text.toLatin1();
    for (char c : bytes) {
        const unsigned char u = static_cast<unsigned char>(c);
        switch (c) {
        case '\\': out += QStringLiteral("\\\\"); break;
        case '"': out += QStringLiteral("\\\""); break;
        case '\n': out += QStringLiteral("\\n"); break;
        case '\r': out += QStringLiteral("\\r"); break;
        case '\t': out += QStringLiteral("\\t"); break;
        default:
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
    for (char *p = buffer; *p; ++p)
        if (*p == ',')
            *p = '.';
    return QString::fromLatin1(buffer);
}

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

void MODBUSSlave::setMessageSender(std::function<void(const Message &)> sender)
{
    g_sender = std::move(sender);
}

MODBUSSlave::MODBUSSlave(int address_, MODBUSMasterSlaveType *type_, const QByteArray &dynamicData_, QObject *parent)
    : QObject(parent), address(address_), dynamicData(dynamicData_)
{
    log("MODBUSSlave() address %d", address);
    type = new MODBUSMasterSlaveType(this);
    if (type_)
        type->copyFrom(type_);
    interpreter = new Interpreter();
}

MODBUSSlave::~MODBUSSlave()
{
    releaseInterpreter();
    delete dynamicSettings;
    delete type;
    delete interpreter;
    freeStrings();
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

void MODBUSSlave::releaseInterpreter()
{
    if (!interpreter || !interpreter->handle)
        return;
    delete static_cast<AppData *>(static_cast<ScriptSlaveAddress *>(picoc_app_data(interpreter->handle)));
    picoc_cleanup(interpreter->handle);
    interpreter->handle = nullptr;
}

void MODBUSSlave::freeStrings()
{
    for (char *buffer : qAsConst(appData.strings))
        delete[] buffer;
    appData.strings.clear();
}

bool MODBUSSlave::run(const QString &fileName, const QString &source, int limit, int *count)
{
    if (!interpreter || !interpreter->handle)
        return false;
    const int n = picoc_parse(interpreter->handle, fileName, source, true, limit);
    if (count)
        *count = n;
    return picoc_error_flag(interpreter->handle) == 0 && n < limit;
}

bool MODBUSSlave::initialize()
{
    if (interpreter->handle) {
        log("deleting old handle");
        releaseInterpreter();
        freeStrings();
    }
    log("picoc_initialize");
    PicocHandle *handle = picoc_initialize(0x20000, 0x20000);
    if (!handle)
        return false;
    interpreter->handle = handle;
    picoc_set_limits(handle, StatementBudget, TimeBoundMs, 4 * 1024 * 1024);
    picoc_set_output(handle, [](const char *text, int length) {
        // one debug line per message line
        const QByteArray all(text, length);
        for (const QByteArray &line : all.split('\n'))
            if (!line.isEmpty())
                debugTarget().sendText(line);
    });
    auto *attached = new AppData();
    attached->slaveAddress = address;
    picoc_set_app_data(handle, static_cast<ScriptSlaveAddress *>(attached));

    log("add modbus header");
    picoc_add_include(handle, "modbus.h", MODBUSMasterFunctions);
    log("run init code");
    picoc_parse(handle, QStringLiteral("init"), QString::fromLatin1(kPrelude), true, StatementBudget);
    if (picoc_error_flag(handle)) {
        log("startup code failed!");
        return false;
    }
    log("run include statement");
    picoc_parse(handle, QStringLiteral("init2"), QStringLiteral("#include <modbus.h>\n"), true, StatementBudget);
    if (picoc_error_flag(handle)) {
        log("startup code failed!");
        return false;
    }
    appData.temperature = appData.pressure = appData.lineCurrent = appData.lineVoltage = 0.0;
    appData.scriptAddress = address;
    appData.gaugeIndex = 0;

    log("define platform variables");
    picoc_defineInteger(handle, QStringLiteral("INT_RESULT"), &appData.intResult, true, 1);
    picoc_defineDouble(handle, QStringLiteral("FLOAT_RESULT"), &appData.floatResult, true, 1);
    picoc_defineInteger(handle, QStringLiteral("ADDRESS"), &appData.scriptAddress, true, 1);
    picoc_defineInteger(handle, QStringLiteral("GAUGE_INDEX"), &appData.gaugeIndex, true, 1);
    picoc_defineDouble(handle, QStringLiteral("PRESSURE"), &appData.pressure, true, 1);
    picoc_defineDouble(handle, QStringLiteral("TEMPERATURE"), &appData.temperature, true, 1);
    picoc_defineDouble(handle, QStringLiteral("LINE_VOLTAGE"), &appData.lineVoltage, true, 1);
    picoc_defineDouble(handle, QStringLiteral("LINE_CURRENT"), &appData.lineCurrent, true, 1);

    log("loading script...");
    const int scriptCount = picoc_parse(handle, QStringLiteral("script"), type->script(), true, StatementBudget);
    if (picoc_error_flag(handle)) {
        log("loading script failed!");
        return false;
    }
    log("loading script complete. (%d statements)", scriptCount);

    delete dynamicSettings;
    dynamicSettings = new DynamicSettingsManager(type->dynamicSettingsDefinition(), dynamicData);
    bool changed = false;
    const QByteArray typeName = type->name().toLatin1();
    for (DynamicSettingsManager::DynamicSetting &setting : dynamicSettings->settings()) {
        QString statement;
        bool valid = isCIdentifier(setting.name);
        const int maxLength = setting.extra > 0 ? setting.extra : 256;
        if (setting.storage == 0) {
            switch (setting.type) {
            case DynamicSettingsManager::Float:
                valid = valid && std::isfinite(setting.doubleValue);
                statement = QStringLiteral("float %1 = %2;").arg(setting.name, cNumber(setting.doubleValue));
                break;
            case DynamicSettingsManager::Integer:
                statement = QStringLiteral("int %1 = %2;").arg(setting.name).arg(setting.intValue);
                break;
            default:
                setting.stringValue = setting.stringValue.left(maxLength);
                // the library has no strcpy: the declaration copies the literal itself
                statement = QStringLiteral("char %1[%2] = %3;")
                                .arg(setting.name)
                                .arg(maxLength + 1)
                                .arg(cStringLiteral(setting.stringValue));
                break;
            }
        } else {
            if (setting.getFunction.isEmpty())
                continue;
            valid = valid && isCIdentifier(setting.getFunction);
            switch (setting.type) {
            case DynamicSettingsManager::Float:
                statement = QStringLiteral("FLOAT_RESULT = %1();").arg(setting.getFunction);
                break;
            case DynamicSettingsManager::Integer:
                statement = QStringLiteral("INT_RESULT = %1(%2);").arg(setting.getFunction).arg(setting.intValue);
                break;
            default: {
                char *buffer = new char[size_t(maxLength) + 1];
                memset(buffer, 0, size_t(maxLength) + 1);
                if (char *old = appData.strings.value(setting.name, nullptr))
                    delete[] old;
                appData.strings.insert(setting.name, buffer);
                if (valid)
                    picoc_defineString(handle, QStringLiteral("__GLOBAL_") + setting.name, buffer, true, maxLength);
                statement = QStringLiteral("INT_RESULT = %1(__GLOBAL_%2);").arg(setting.getFunction, setting.name);
                break;
            }
            }
        }
        int count = 0;
        if (!valid || !run(QStringLiteral("dyn"), statement, StatementBudget, &count) || count > 99) {
            log("Had error in slave type \"%s\"", typeName.constData());
            return true;
        }
        if (statement.contains(QLatin1String("_RESULT"))) {
            changed = true;
            switch (setting.type) {
            case DynamicSettingsManager::Float: setting.doubleValue = appData.floatResult; break;
            case DynamicSettingsManager::Integer: setting.intValue = appData.intResult; break;
            default: {
                const char *buffer = appData.strings.value(setting.name, nullptr);
                if (buffer)
                    setting.stringValue = QString::fromLatin1(buffer, int(strnlen(buffer, size_t(maxLength))));
                break;
            }
            }
        }
    }
    if (changed) {
        Message message;
        if (message.construct(DynamicDataCommand, "cB", address, dynamicSettings->values()))
            send(message);
    }
    return scriptCount <= 99999;
}

int MODBUSSlave::globalAddress()
{
    if (globalAddressCache != -2)
        return globalAddressCache;
    int count = 0;
    if (!run(QStringLiteral("func"), QStringLiteral("INT_RESULT = GLOBAL_ADDRESS;"), 100, &count) || count > 99) {
        log("globalAddress() had error in slave type \"%s\"", type->name().toLatin1().constData());
        return -1;
    }
    globalAddressCache = appData.intResult;
    return globalAddressCache;
}

bool MODBUSSlave::takeReadings()
{
    appData.gaugeIndex = activeGaugeIndex;
    if (!run(QStringLiteral("takeReadings"), QStringLiteral("INT_RESULT = takeReadings();"), StatementBudget)) {
        log("Error executing \"takeReadings()\" in slave type \"%s\"", type->name().toLatin1().constData());
        return false;
    }
    if (appData.intResult == 0)
        return false;
    log("adr %d gi %d Got readings: P:%lf T:%lf", address, activeGaugeIndex, appData.pressure, appData.temperature);
    Message message;
    if (message.construct(PollGaugeCommand, "csff", address, activeGaugeIndex, appData.pressure, appData.temperature))
        send(message);
    return true;
}

bool MODBUSSlave::readLineData()
{
    if (!run(QStringLiteral("readLineData"), QStringLiteral("INT_RESULT = readLineData();"), StatementBudget)) {
        log("Error executing \"readLineData()\" in slave type \"%s\"", type->name().toLatin1().constData());
        return false;
    }
    log("adr %d gi %d Got line data: V:%lf C:%lf", address, activeGaugeIndex, appData.lineVoltage, appData.lineCurrent);
    Message message;
    if (message.construct(GetLineDataCommand, "cff", address, appData.lineVoltage, appData.lineCurrent))
        send(message);
    return true;
}

bool MODBUSSlave::setLineVoltage(float volts)
{
    log("adr %d setLineVoltage(%lf)", address, double(volts));
    const bool finite = std::isfinite(volts);
    if (!finite ||
        !run(QStringLiteral("setLineVoltage"), QStringLiteral("INT_RESULT = setLineVoltage(%1);").arg(cNumber(volts)),
             StatementBudget)) {
        log("Error executing \"setLineVoltage()\" in slave type \"%s\"", type->name().toLatin1().constData());
        return false;
    }
    log("adr %d gi %d set line voltage to %lf returned %d", address, activeGaugeIndex, double(volts), appData.intResult);
    Message message;
    if (message.construct(SetLineVoltageCommand, "cc", address, appData.intResult & 0xFF))
        send(message);
    return true;
}

bool MODBUSSlave::setAddress(int newAddress)
{
    log("adr %d setAddress(%d)", address, newAddress);
    if (!run(QStringLiteral("setAddress"), QStringLiteral("INT_RESULT = setAddress(%1);").arg(newAddress),
             StatementBudget)) {
        log("Error executing \"setAddress()\" in slave type \"%s\"", type->name().toLatin1().constData());
        return false;
    }
    log("adr %d gi %d set address to %d returned %d", address, activeGaugeIndex, newAddress, appData.intResult);
    Message message;
    if (message.construct(SetAddressCommand, "cc", address, appData.intResult & 0xFF))
        send(message);
    if (appData.intResult != 0) {
        log("Changing slave address from %d to %d", address, newAddress);
        address = newAddress;
    }
    return true;
}

bool MODBUSSlave::getAddress(int &result)
{
    if (!run(QStringLiteral("func"), QStringLiteral("INT_RESULT = getAddress();"), StatementBudget))
        return false;
    if (appData.intResult == 0)
        return false;
    result = appData.scriptAddress;
    return true;
}

bool MODBUSSlave::setDynamicData(const QByteArray &values)
{
    if (!type)
        return false;
    DynamicSettingsManager manager(type->dynamicSettingsDefinition(), values);
    if (manager.hasError())
        return false;
    for (const DynamicSettingsManager::DynamicSetting &setting : manager.settings()) {
        QString statement;
        bool valid = isCIdentifier(setting.name);
        const int maxLength = setting.extra > 0 ? setting.extra : 256;
        if (setting.storage == 0) {
            switch (setting.type) {
            case DynamicSettingsManager::Float:
                valid = valid && std::isfinite(setting.doubleValue);
                statement = QStringLiteral("%1 = %2;").arg(setting.name, cNumber(setting.doubleValue));
                break;
            case DynamicSettingsManager::Integer:
                statement = QStringLiteral("%1 = %2;").arg(setting.name).arg(setting.intValue);
                break;
            default:
                // the interpreter copies a string into a char array on assignment
                statement = QStringLiteral("%1 = %2;").arg(setting.name, cStringLiteral(setting.stringValue.left(maxLength)));
                break;
            }
        } else {
            if (setting.setFunction.isEmpty())
                continue;
            valid = valid && isCIdentifier(setting.setFunction);
            switch (setting.type) {
            case DynamicSettingsManager::Float:
                valid = valid && std::isfinite(setting.doubleValue);
                statement = QStringLiteral("INT_RESULT = %1(%2);").arg(setting.setFunction, cNumber(setting.doubleValue));
                break;
            case DynamicSettingsManager::Integer:
                statement = QStringLiteral("INT_RESULT = %1(%2);").arg(setting.setFunction).arg(setting.intValue);
                break;
            default:
                statement = QStringLiteral("INT_RESULT = %1(%2);")
                                .arg(setting.setFunction, cStringLiteral(setting.stringValue.left(maxLength)));
                break;
            }
        }
        const QByteArray name = setting.name.toLatin1();
        const QByteArray text = statement.toLatin1();
        if (!valid || !run(QStringLiteral("func"), statement, StatementBudget)) {
            log("slaveAddress %d dynamic value \"%s\" command \"%s\" had a parse error!", address, name.constData(),
                text.constData());
            return false;
        }
        if (statement.startsWith(QLatin1String("INT_RESULT")) && appData.intResult == 0) {
            log("slaveAddress %d dynamic value \"%s\" command \"%s\" returned FALSE!", address, name.constData(),
                text.constData());
            return false;
        }
    }
    return true;
}
