// The card of one MODBUS master line: a virtual card whose line is served by a MODBUS master
// port process. Holds the line's slaves and, in its gauge manager, their generic gauges;
// lets one slave at a time talk on the line; routes the process's records to the slaves.
#pragma once

#include "CardTypeTable.h"
#include "LinkCommandTable.h"
#include "cards/ExpansionCard.h"

#include <QList>

class ClientLink;
class DebugTextTarget;
class GaugeManager;
class MODBUSMasterSlave;
class Message;

class MODBUSMaster : public ExpansionCard
{
    Q_OBJECT

public:
    // Master protocol commands the card itself handles or sends.
    enum Command { AddSlave = 140, RemoveSlave = 145, RequestSlaveList = 150, ReadRegisters = 110 };

    MODBUSMaster(int slot, QObject *parent);
    ~MODBUSMaster() override;

    quint32 type() const override { return CardType::MODBUSMaster; }
    QString typeText() const override { return QStringLiteral("modbus-master-driver"); }
    QString typeName() const override { return QStringLiteral("MODBUSMaster"); }
    GaugeManager *gaugeManager() const override { return m_gaugeManager; }
    bool load(QXmlStreamReader &reader) override;
    bool save(QXmlStreamWriter &writer) const override;
    bool defaultSettings() override;
    bool safeForFileRollover(const QString &date) override;
    bool dateStringInUse(const QString &date) const override;
    bool allFilesAreOnDate(const QString &date) const override;
    void runSlice() override;

    bool initialize();
    void loadGauges();
    void sortMODBUSMasterSlavesAndRenumberGauges();

    // The card's slaves, by address after every load, add and delete (owned by the card).
    const QList<MODBUSMasterSlave *> &slaveList() const { return m_slaves; }
    // Takes a slave into the list as it stands.
    void addSlave(MODBUSMasterSlave *slave);
    MODBUSMasterSlave *findSlaveForSlaveAddress(int address) const;
    int firstGaugeAddressForSlave(int address) const;

    // Bus arbitration: true when the slave now owns the line.
    bool requestBus(MODBUSMasterSlave *slave);
    void releaseBus(MODBUSMasterSlave *slave);
    void validateActiveSlave();
    MODBUSMasterSlave *busOwner() const { return m_busOwner; }
    const QList<MODBUSMasterSlave *> &busQueue() const { return m_busQueue; }

    // A record of the port process.
    void handleModbusMessage(const Message &message);
    // A desktop's register read for a slave (command 110 to the process).
    void readRegisters(int connectionID, int slaveAddress, int functionCode, int firstRegister, int count);
    // From the desktop: a new slave of a library type with its first gauge, or a removal.
    void addSlave(int address, const QString &typeName);
    void removeSlave(int address);
    // Called by a slave marked for deletion from its first idle slice.
    void completeSlaveDeletion(MODBUSMasterSlave *slave);
    // Slaves of that type take the library's new version when idle.
    void handleSlaveUpdated(const QString &typeName);

    // Sends to the card's port process (port = slot - 8); false when there is none.
    bool sendProcessMessage(const Message &message);
    // Where desktop messages go (default: the connection manager).
    ClientLink &clientLink() const;
    void setClientLink(ClientLink *link) { m_link = link; }

private:
    void log(const char *format, ...) const __attribute__((format(printf, 2, 3)));
    void sendSlave(MODBUSMasterSlave *slave);

    GaugeManager *m_gaugeManager;
    QList<MODBUSMasterSlave *> m_slaves;
    QList<MODBUSMasterSlave *> m_busQueue; // not owned
    MODBUSMasterSlave *m_busOwner = nullptr;
    DebugTextTarget *m_debugTarget;
    ClientLink *m_link = nullptr;
};
