// The desktop's proxy of the unit's MODBUS master card: its slaves, their gauges, and the
// card's replies turned into signals for its panels.
#pragma once

#include "GaugeControllers.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QPointer>
#include <QtCore/QSharedPointer>
#include <QtCore/QString>
#include <QtCore/QTime>

class MODBUSMasterSlaveType;
class MODBUSMasterPanel;

// One slave of the card, handed to the panels by value. Copies share the slave type.
struct MODBUSMasterSlaveInfo {
    int index = -1;
    int address = -1;
    int gaugeCount = 0;
    float voltage = 0.0f; // last line voltage; -999 before the first report
    float current = 0.0f; // last line current in mA; -999 before the first report
    QTime lastUpdate;     // when the record was made or the last line report came
    int maxGauges = 0;
    QString slaveTypeName;
    float lineVoltage = -999.0f; // the slave's line-voltage setting, once its settings came
    QString dynamicSettingsDef;
    QByteArray dynamicConfig;
    QSharedPointer<MODBUSMasterSlaveType> slaveType;
};

class MODBUSMasterCardController : public GenericGaugeCardController
{
    Q_OBJECT
public:
    MODBUSMasterCardController(SCADAConnection *connection, int slot, QObject *parent = nullptr);
    ~MODBUSMasterCardController() override;

    int cardType() override;
    // The card's page from the desktop's panel hook, kept as panel().
    CardPanel *createPanel(QObject *parent) override;
    void addGauge(int address) override;
    // The most slaves a card keeps (a MODBUS line addresses at most 247).
    static constexpr int MaxSlaves = 256;
    void removeGauge(GaugeController *gauge) override;
    bool sendCoefficients(QString) override { return false; }

    // The page made by createPanel; none before or once it is gone.
    MODBUSMasterPanel *panel() const;

    // The slaves of the last slave list, sorted by index.
    const QList<MODBUSMasterSlaveInfo> &slaves() const { return m_slaves; }
    // A copy of the slave's record; a default record (index -1) when there is none.
    MODBUSMasterSlaveInfo slaveInfo(int address) const;
    // Replaces the packed settings values of the slave's record; nothing is sent.
    void setSlaveDynamicConfig(int address, const QByteArray &config);
    // Creates a gauge on the unit by storing a generic coefficient file for a new address;
    // false when the card already has a gauge there.
    bool addGenericGauge(int gaugeAddress, const QString &coeffFileName);

public slots:
    void handleNewMessage(Message *message) override;

signals:
    void gaugeAdded(int slot, int address);
    void ziruduCalibration(int address, QString cffFile, QString cftFile);
    void ziruduCalibrationUpdate(int address, QString result);
    void lineData(int slot, int address, float lineVoltage, float lineCurrent);
    void slaveList(QString list);
    void slaveSettings(int address, float lineVoltage, QString slaveTypeName, QString dynamicSettingsDef,
                       QByteArray dynamicConfig);
    void slaveTypeConfig(QString slaveTypeName, QByteArray serialized);
    void registersRead(int slot, int address, int functionCode, int startRegister, int registerCount,
                       QByteArray data);

private:
    void handleSlaveList(Message *message);
    void handleSlaveSettings(Message *message);
    void handleSlaveTypeConfig(Message *message);
    void handleLineData(Message *message);
    void handleRegistersRead(Message *message);
    bool handleGaugeMessage(Message *message);
    void handleGaugeFrame(Message *message);
    void handleGaugeFile(Message *message);
    bool consoleForm() const;
    bool hasPanel() const;

    QList<MODBUSMasterSlaveInfo> m_slaves;
    CardPanel *m_panel = nullptr;
    QPointer<QObject> m_panelObject; // the page as a Qt object, to notice it going
    bool m_panelIsObject = false;
};
