// The "modbus.h" library of slave-type scripts: seven functions, each one MODBUS RTU
// transaction with the slave whose script is running, values laid out by the port's
// byte/word-order mode.
#pragma once

#include "picoc.h"

#include <QByteArray>

// What the library needs of the process: the port's transactions, its byte/word-order
// mode, its debug lines and a millisecond clock.
class ScriptModbusBus
{
public:
    virtual ~ScriptModbusBus() = default;
    virtual bool sendRequest(int slaveAddress, int functionCode, int startRegister, int registerCount) = 0;
    virtual bool sendWriteRequest(int slaveAddress, int reg, quint16 value) = 0;
    virtual bool sendMultiWriteRequest(int slaveAddress, int startRegister, int registerCount,
                                       const unsigned char *values) = 0;
    // One reply into buffer (at least 256 bytes); true when bytes arrived and the CRC holds.
    virtual bool readResponse(unsigned char *buffer, int &length) = 0;
    virtual int endianMode() const = 0;
    virtual void log(const QByteArray &line) = 0;
    virtual qint64 milliseconds() = 0;
};

// The bus the library uses; the process sets it once its port is open.
void setScriptModbusBus(ScriptModbusBus *bus);
ScriptModbusBus *scriptModbusBus();

// The application data every slave interpreter carries: the address of its requests.
// (MODBUSSlave::AppData begins with this field.)
struct ScriptSlaveAddress {
    int slaveAddress = 0;
};

// The function table registered as "modbus.h".
extern const PicocLibraryFunction MODBUSMasterFunctions[];

class RtuMaster;
class DebugTextTarget;

// The bus on the process's own RTU requests: its port, its byte/word-order mode ("e"
// argument) and its debug target.
class RtuScriptModbusBus : public ScriptModbusBus
{
public:
    RtuScriptModbusBus(RtuMaster &master, int endianMode, DebugTextTarget &debug);
    bool sendRequest(int slaveAddress, int functionCode, int startRegister, int registerCount) override;
    bool sendWriteRequest(int slaveAddress, int reg, quint16 value) override;
    bool sendMultiWriteRequest(int slaveAddress, int startRegister, int registerCount,
                               const unsigned char *values) override;
    bool readResponse(unsigned char *buffer, int &length) override;
    int endianMode() const override { return m_endianMode; }
    void log(const QByteArray &line) override;
    qint64 milliseconds() override;

private:
    RtuMaster &m_master;
    int m_endianMode;
    DebugTextTarget &m_debug;
};
