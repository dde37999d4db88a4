// The slaves of the line: each a MODBUSSlave running its slave type's script in its own
// interpreter, its "modbus.h" transactions on the process's RTU requests.
#include "MODBUSMasterSlaveType.h"
#include "MODBUSSlave.h"
#include "MODBUSSlaveInterface.h"
#include "RtuMaster.h"
#include "ScriptModbus.h"

#include "PubSubInterface.h"

namespace
{

// The script library's bus: the process's port, its byte/word-order mode and its own
// debug lines.
class ServicesBus : public ScriptModbusBus
{
public:
    // Keeps only a reference to the services, so they have to outlive this bus.
    explicit ServicesBus(LinePollerServices &services) : m_services(services) {}
    // Tells createSlave() which process this bus was built for, so that it can see when a new bus
    // is needed.
    LinePollerServices &services() const { return m_services; }
    bool sendRequest(int slaveAddress, int functionCode, int startRegister, int registerCount) override
    {
        return m_services.rtu().send_request(slaveAddress, functionCode, startRegister, registerCount) != 0;
    }
    bool sendWriteRequest(int slaveAddress, int reg, quint16 value) override
    {
        return m_services.rtu().send_write_request(slaveAddress, reg, value) != 0;
    }
    bool sendMultiWriteRequest(int slaveAddress, int startRegister, int registerCount,
                               const unsigned char *values) override
    {
        return m_services.rtu().send_multi_write_request(slaveAddress, startRegister, registerCount,
                                                         values) != 0;
    }
    bool readResponse(unsigned char *buffer, int &length) override
    {
        return m_services.rtu().read_response(buffer, length);
    }
    // Asked of the services at each call and not stored here, so the bus holds no copy of the mode
    // that could go stale.
    int endianMode() const override { return m_services.endianMode(); }
    void log(const QByteArray &line) override { m_services.debugLine(QString(), line); }
    qint64 milliseconds() override { return PubSubInterface::getSystemTicks(); }

private:
    LinePollerServices &m_services;
};

// Adapts a MODBUSSlave to the interface the line works with. Operations go straight to the slave,
// while the name and the capabilities are read from its slave type at each call.
class ScriptSlave : public MODBUSSlaveInterface
{
public:
    ScriptSlave(int address, MODBUSMasterSlaveType *type, const QByteArray &dynamicData)
        : m_slave(address, type, dynamicData)
    {
    }
    bool initialize() override { return m_slave.initialize(); }
    QString typeName() const override { return m_slave.slaveType()->name(); }
    bool canSetAddress() const override { return m_slave.slaveType()->canSetAddress(); }
    bool canReadLineData() const override { return m_slave.slaveType()->canReadLineData(); }
    bool canSetLineVoltage() const override { return m_slave.slaveType()->canSetLineVoltage(); }
    // The interpreter keeps the script it was initialised with.
    bool updateSlaveType(const QByteArray &serialized) override
    {
        // Loads into the type object that the slave already holds. The name and the capability
        // answers therefore follow the update at once.
        return m_slave.slaveType()->deserialize(serialized);
    }
    void setActiveGaugeIndex(int index) override { m_slave.setActiveGaugeIndex(index); }
    bool takeReadings() override { return m_slave.takeReadings(); }
    bool readLineData() override { return m_slave.readLineData(); }
    bool setLineVoltage(float volts) override { return m_slave.setLineVoltage(volts); }
    bool setAddress(int newAddress) override { return m_slave.setAddress(newAddress); }
    bool setDynamicData(const QByteArray &values) override { return m_slave.setDynamicData(values); }

private:
    MODBUSSlave m_slave;
};

class ScriptSlaves;
// The factory whose process the script library and the slaves' reports go to.
ScriptSlaves *g_connected = nullptr;

class ScriptSlaves : public MODBUSSlaveFactory
{
public:
    // Disconnects the script library and the message sender only if this factory is the one
    // connected; after another factory has taken over, the globals are that one's and stay. The
    // body runs before m_bus is destroyed, so the library's pointer is cleared while the bus still
    // exists.
    ~ScriptSlaves() override
    {
        if (g_connected == this) {
            setScriptModbusBus(nullptr);
            MODBUSSlave::setMessageSender(nullptr);
            g_connected = nullptr;
        }
    }
    std::unique_ptr<MODBUSSlaveInterface> createSlave(int address, const QByteArray &serializedType,
                                                      const QByteArray &dynamicData,
                                                      LinePollerServices &services, bool *typeLoaded) override
    {
        MODBUSMasterSlaveType type(nullptr);
        *typeLoaded = type.deserialize(serializedType);
        // A type that does not load leaves the bus and the global connection as they were; the
        // caller sees null together with *typeLoaded false.
        if (!*typeLoaded)
            return nullptr;
        // The slaves' transactions and reports go through the process that made the slave.
        if (!m_bus || &m_bus->services() != &services)
            m_bus = std::make_unique<ServicesBus>(services);
        // Reconnects when another factory was connected last, or when the library's bus is not the
        // current one. A bus just rebuilt for other services always differs here, because the new
        // object is allocated before the old one is released.
        if (g_connected != this || scriptModbusBus() != m_bus.get()) {
            setScriptModbusBus(m_bus.get());
            // The sender belongs to the class, not to one slave, so it is switched together with
            // the bus. It captures the services by reference and is dropped by the destructor
            // above.
            MODBUSSlave::setMessageSender(
                [&services](const Message &message) { services.sendMessage(message); });
            g_connected = this;
        }
        // The slave is handed over without initialize() having been called; that step and its
        // failure are left to the caller.
        return std::make_unique<ScriptSlave>(address, &type, dynamicData);
    }

private:
    // One bus serves the slaves this factory makes for the same services; it is replaced when
    // createSlave() is given others.
    std::unique_ptr<ServicesBus> m_bus;
};

} // namespace

std::unique_ptr<MODBUSSlaveFactory> defaultSlaveFactory()
{
    return std::make_unique<ScriptSlaves>();
}
