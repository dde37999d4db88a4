// The page of one MODBUS master card: its live gauge table and the configuration views (slave
// list, one slave, one gauge's calibration) it switches between.
#pragma once

#include "DeskHooks.h"

#include <QtWidgets/QWidget>

#include <ctime>

class MODBUSMasterCardController;
class QPushButton;
class QTabWidget;
class wgtGaugeList;
class wgtMODBUSMasterSlave;
class wgtMODBUSMasterSlaveCalibration;
class wgtMODBUSMasterSlaveList;

class wgtMODBUSMaster : public QWidget, public MODBUSMasterPanel
{
    Q_OBJECT
public:
    wgtMODBUSMaster(MODBUSMasterCardController *controller, QWidget *parent = nullptr);

    // The card's display name for its slot: ports 1-5 in slots 8-12, TCP from slot 13.
    static QString cardName(int slot);

signals:
    void closed();
    void gaugeDataPoint(QString name, time_t timestamp, float pressure, float temperature);

public slots:
    void handleGaugeData(int address, quint32 timestamp, float pressure, float temperature);
    void inactivated();
    void activated();
    void on_btnSaveSettings_clicked();
    void backFromCalibration() override;
    void configureSlave(int slaveAddress) override;
    void calibrateGauge(int gaugeAddress) override;
    void on_btnConfiguration_clicked();
    void on_btnClearErrorCounts_clicked();

private:
    enum class View { Gauges, Configuration, Slave, Calibration };
    void showView(View view);

    MODBUSMasterCardController *m_controller;
    QTabWidget *m_tabs;
    QPushButton *m_configuration;
    QPushButton *m_clearCounts;
    wgtGaugeList *m_gauges;
    wgtMODBUSMasterSlaveList *m_slaveList;
    wgtMODBUSMasterSlaveCalibration *m_calibration;
    wgtMODBUSMasterSlave *m_slave;
};
