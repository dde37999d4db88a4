// What linepoller's command set asks of one slave on its line, and what a slave may use
// of the process. The slave-type script environment implements the slave; until a build
// has one, every slave fails to initialise and the line serves direct register commands.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

class Message;
class MODBUSMasterSlaveType;
class RtuMaster;

// The process's services for a slave's operations.
class LinePollerServices {
public:
    virtual ~LinePollerServices() = default;
    // RTU transactions on the line (one at a time; each blocks until answered or timed out).
    virtual RtuMaster &rtu() = 0;
    // A message to scada on the process's own token (the slave operations' reports).
    virtual void sendMessage(const Message &message) = 0;
    // One debug line under the given label (the process's own, or "MODBUSSlave").
    virtual void debugLine(const QString &label, const QByteArray &line) = 0;
    // The port's byte/word-order mode 0-7 for the script library.
    virtual int endianMode() const = 0;
};

// One slave of the line: its slave type's operations.
class MODBUSSlaveInterface {
public:
    virtual ~MODBUSSlaveInterface() = default;

    // Sets up the slave's script environment; false when the slave cannot serve.
    virtual bool initialize() = 0;
    virtual QString typeName() const = 0;
    // The slave type's capability flags.
    virtual bool canSetAddress() const = 0;
    virtual bool canReadLineData() const = 0;
    virtual bool canSetLineVoltage() const = 0;
    // Loads a new serialized slave type into the slave's own copy; false when it does not load.
    virtual bool updateSlaveType(const QByteArray &serialized) = 0;

    // The operations; each true when the slave has sent its own report to scada.
    virtual void setActiveGaugeIndex(int index) = 0;
    virtual bool takeReadings() = 0;
    virtual bool readLineData() = 0;
    virtual bool setLineVoltage(float volts) = 0;
    virtual bool setAddress(int newAddress) = 0;
    // Applies new dynamic-settings values; true when applied.
    virtual bool setDynamicData(const QByteArray &values) = 0;
};

// Owns a slave type of the build's slave-type class.
struct MODBUSMasterSlaveTypeDeleter {
    void operator()(MODBUSMasterSlaveType *type) const;
};
using MODBUSMasterSlaveTypePointer = std::unique_ptr<MODBUSMasterSlaveType, MODBUSMasterSlaveTypeDeleter>;

// Makes the slave for an added slave type (the slave keeps the type); null when the
// slave cannot be made at all.
using MODBUSSlaveFactory = std::function<std::unique_ptr<MODBUSSlaveInterface>(
    int address, MODBUSMasterSlaveTypePointer type, const QByteArray &dynamicData, LinePollerServices &services)>;

// Loading serialized slave types (the slave-type class of the build); null when the
// bytes do not load.
MODBUSMasterSlaveTypePointer loadSlaveType(const QByteArray &serialized);
// The factory this build has (see above); the script environment replaces it.
MODBUSSlaveFactory defaultSlaveFactory();
