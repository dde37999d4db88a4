// What linepoller's command set asks of one slave on its line, and what a slave may use
// of the process. The build's slaves run their slave types' scripts (ScriptSlaves.cpp);
// the command tests put a factory of their own in its place.
#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class Message;
class RtuMaster;

// The process's services for a slave's operations.
class LinePollerServices
{
public:
    virtual ~LinePollerServices() = default;
    // RTU transactions on the line (one at a time; each blocks until answered or timed out).
    virtual RtuMaster &rtu() = 0;
    // A message to scada on the process's own token (the slave operations' reports).
    virtual void sendMessage(const Message &message) = 0;
    // One debug line under the given label (empty: the process's own).
    virtual void debugLine(const QString &label, const QByteArray &line) = 0;
    // The port's byte/word-order mode 0-7 for the script library.
    virtual int endianMode() const = 0;
};

// One slave of the line: its slave type's operations.
class MODBUSSlaveInterface
{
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

// Makes the slaves of the line from scada's serialized slave types.
class MODBUSSlaveFactory
{
public:
    virtual ~MODBUSSlaveFactory() = default;
    // Loads the serialized slave type and makes the slave for it (not yet initialised; the
    // slave keeps its own copy of the type). Null with *typeLoaded false when the bytes do
    // not load as a slave type; null with *typeLoaded true when no slave could be made.
    virtual std::unique_ptr<MODBUSSlaveInterface> createSlave(int address, const QByteArray &serializedType,
                                                              const QByteArray &dynamicData,
                                                              LinePollerServices &services,
                                                              bool *typeLoaded) = 0;
};

// The build's factory: each slave a MODBUSSlave running its type's script, its "modbus.h"
// transactions on the process's port in the process's byte/word-order mode, its reports
// sent as the process's own messages.
std::unique_ptr<MODBUSSlaveFactory> defaultSlaveFactory();
