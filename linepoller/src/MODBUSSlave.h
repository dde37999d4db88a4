// One MODBUS slave polled by linepoller: a private script interpreter running its slave
// type's C script, the variables through which values pass between process and script, and
// the operations that run script functions for scada's commands.
#pragma once

#include "ScriptModbus.h"
#include "SlaveScriptEnvironment.h"

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>

#include <functional>

class DynamicSettingsManager;
class MODBUSMasterSlaveType;
class Message;
struct PicocHandle;

class MODBUSSlave : public QObject
{
    Q_OBJECT
public:
    // Storage of the script variables, and the string buffers of get/set string settings.
    // The copy attached to an interpreter only carries slaveAddress (read by "modbus.h").
    struct AppData : ScriptSlaveAddress, SlaveScript::HostStorage {
    };

    MODBUSSlave(int address, MODBUSMasterSlaveType *type, const QByteArray &dynamicData,
                QObject *parent = nullptr);
    ~MODBUSSlave() override;

    bool initialize();
    int globalAddress();
    void setActiveGaugeIndex(int index) { activeGaugeIndex = index; }
    MODBUSMasterSlaveType *slaveType() const { return type; }
    int slaveAddress() const { return address; }

    bool takeReadings();
    bool readLineData();
    bool setLineVoltage(float volts);
    bool setAddress(int newAddress);
    bool getAddress(int &result);
    bool setDynamicData(const QByteArray &values);
    void readCalibration() {}
    void writeCalibration() {}

    // Where the slave's messages to scada go (the process's sendMessage).
    static void setMessageSender(std::function<void(const Message &)> sender);
    // Bounds of every script run on the unit.
    static constexpr int StatementBudget = SlaveScript::StatementBudget;
    static constexpr int TimeBoundMs = 5000;

private:
    struct Interpreter {
        PicocHandle *handle = nullptr;
    };

    // Runs one text; false when the run failed (exit flag, or a count at or above limit).
    bool run(const QString &fileName, const QString &source, int limit, int *count = nullptr);
    void log(const char *format, ...) __attribute__((format(printf, 2, 3)));
    void releaseInterpreter();
    void send(const Message &message);

    AppData appData;
    int address;
    QByteArray dynamicData;
    int globalAddressCache = -2;
    MODBUSMasterSlaveType *type = nullptr;
    Interpreter *interpreter = nullptr;
    DynamicSettingsManager *dynamicSettings = nullptr;
    int activeGaugeIndex = 0;
};
