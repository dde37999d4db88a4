// Slave types of the build's slave-type class, and the slave this build makes for them:
// without a script interpreter a slave reports its type and capabilities but cannot
// initialise, so adding it fails with a log line and the map stays as it was.
#include "MODBUSMasterSlaveType.h"
#include "MODBUSSlaveInterface.h"

void MODBUSMasterSlaveTypeDeleter::operator()(MODBUSMasterSlaveType *type) const
{
    delete type;
}

MODBUSMasterSlaveTypePointer loadSlaveType(const QByteArray &serialized)
{
    MODBUSMasterSlaveTypePointer type(new MODBUSMasterSlaveType(nullptr));
    if (!type->deserialize(serialized))
        return MODBUSMasterSlaveTypePointer();
    return type;
}

namespace {

class ScriptlessSlave : public MODBUSSlaveInterface {
public:
    ScriptlessSlave(int address, MODBUSMasterSlaveTypePointer type, LinePollerServices &services)
        : m_address(address), m_type(std::move(type)), m_services(services)
    {
    }
    bool initialize() override
    {
        m_services.debugLine(QStringLiteral("MODBUSSlave"),
                             "address " + QByteArray::number(m_address) + ", type \"" + typeName().toLocal8Bit()
                                 + "\": no slave-type script interpreter in this build, the slave cannot start");
        return false;
    }
    QString typeName() const override { return m_type->name(); }
    bool canSetAddress() const override { return m_type->canSetAddress(); }
    bool canReadLineData() const override { return m_type->canReadLineData(); }
    bool canSetLineVoltage() const override { return m_type->canSetLineVoltage(); }
    bool updateSlaveType(const QByteArray &serialized) override { return m_type->deserialize(serialized); }
    void setActiveGaugeIndex(int) override {}
    bool takeReadings() override { return false; }
    bool readLineData() override { return false; }
    bool setLineVoltage(float) override { return false; }
    bool setAddress(int) override { return false; }
    bool setDynamicData(const QByteArray &) override { return false; }

private:
    int m_address;
    MODBUSMasterSlaveTypePointer m_type;
    LinePollerServices &m_services;
};

} // namespace

MODBUSSlaveFactory defaultSlaveFactory()
{
    return [](int address, MODBUSMasterSlaveTypePointer type, const QByteArray &, LinePollerServices &services) {
        return std::unique_ptr<MODBUSSlaveInterface>(new ScriptlessSlave(address, std::move(type), services));
    };
}
