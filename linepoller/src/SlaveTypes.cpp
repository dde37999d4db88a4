// Slave types of the build's slave-type class, and the slave this build makes for them:
// without a script interpreter a slave reports its type and capabilities but cannot
// initialise, so adding it fails with a log line and the map stays as it was.
#include "MODBUSMasterSlaveType.h"
#include "MODBUSSlaveInterface.h"

namespace {

// Stands in for a slave whose script cannot run. It holds the loaded type to answer for name and
// capabilities, and refuses the operations that would need the line.
class ScriptlessSlave : public MODBUSSlaveInterface {
public:
    // Takes ownership of the type, but only refers to the services, which must outlive the slave
    // because initialize() logs through them.
    ScriptlessSlave(int address, std::unique_ptr<MODBUSMasterSlaveType> type, LinePollerServices &services)
        : m_address(address), m_type(std::move(type)), m_services(services)
    {
    }
    bool initialize() override
    {
        // The line names address and type, since the false returned below carries no reason to the
        // caller.
        m_services.debugLine(QStringLiteral("MODBUSSlave"),
                             "address " + QByteArray::number(m_address) + ", type \"" + typeName().toLocal8Bit()
                                 + "\": no slave-type script interpreter in this build, the slave cannot start");
        return false;
    }
    QString typeName() const override { return m_type->name(); }
    bool canSetAddress() const override { return m_type->canSetAddress(); }
    bool canReadLineData() const override { return m_type->canReadLineData(); }
    bool canSetLineVoltage() const override { return m_type->canSetLineVoltage(); }
    // Still takes effect: the name and the capabilities above are read from this same type object.
    bool updateSlaveType(const QByteArray &serialized) override { return m_type->deserialize(serialized); }
    void setActiveGaugeIndex(int) override {}
    // From here on each operation reports failure without sending a request or a message.
    bool takeReadings() override { return false; }
    bool readLineData() override { return false; }
    bool setLineVoltage(float) override { return false; }
    bool setAddress(int) override { return false; }
    bool setDynamicData(const QByteArray &) override { return false; }

private:
    int m_address;
    std::unique_ptr<MODBUSMasterSlaveType> m_type;
    LinePollerServices &m_services;
};

class ScriptlessSlaves : public MODBUSSlaveFactory {
public:
    std::unique_ptr<MODBUSSlaveInterface> createSlave(int address, const QByteArray &serializedType,
                                                      const QByteArray &, LinePollerServices &services,
                                                      bool *typeLoaded) override
    {
        // Allocated on the heap because the slave keeps it after this call returns.
        std::unique_ptr<MODBUSMasterSlaveType> type(new MODBUSMasterSlaveType(nullptr));
        *typeLoaded = type->deserialize(serializedType);
        // Null with *typeLoaded false means unreadable type data, and the type object is freed on
        // return.
        if (!*typeLoaded)
            return nullptr;
        // Here *typeLoaded is true, so the caller can tell a readable type whose slave fails
        // later, in initialize(), from one that did not load.
        return std::make_unique<ScriptlessSlave>(address, std::move(type), services);
    }
};

} // namespace

std::unique_ptr<MODBUSSlaveFactory> defaultSlaveFactory()
{
    return std::make_unique<ScriptlessSlaves>();
}
