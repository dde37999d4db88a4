// One slave of a MODBUS master card: its settings (line voltage, dynamic settings) and the
// gauges it carries.
#pragma once

#include <QtWidgets/QWidget>

class GenericGaugeCardController;
class GaugeController;
class MODBUSMasterCardController;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class wgtDynamicSettings;

class wgtMODBUSMasterSlave : public QWidget
{
    Q_OBJECT
public:
    explicit wgtMODBUSMasterSlave(QWidget *parent = nullptr);

    void setController(MODBUSMasterCardController *controller);
    // Opens the slave: asks the unit for its settings and the card's gauge list.
    void setSlaveAddress(int address);
    int slaveAddress() const { return m_address; }

public slots:
    void newGaugeList(GenericGaugeCardController *controller);
    void gaugeChanged(GenericGaugeCardController *controller, int address);
    void handleSlaveSettings(int address, float lineVoltage, const QString &slaveTypeName,
                             const QString &dynamicSettingsDef, const QByteArray &dynamicConfig);
    void handleSlaveTypeConfig(const QString &slaveTypeName, const QByteArray &serialized);
    void handleLineData(int slot, int address, float lineVoltage, float lineCurrent);
    void on_btnSaveSettings_clicked();
    void on_btnRemoveGauge_clicked();
    void on_btnAddGauge_clicked();
    void on_btnRenameGauge_clicked();
    void on_btnCalibrateGauge_clicked();
    void on_btnBack_clicked();

private:
    void showTypeControls(bool setAddress, bool lineVoltage, bool lineCurrent, bool setLineVoltage,
                          bool calibration);
    // The gauge index of the current row; -1 when none.
    int currentIndex() const;
    GaugeController *gaugeOfIndex(int index) const;

    MODBUSMasterCardController *m_controller = nullptr;
    int m_address = -1;
    QLabel *m_addressLabel;
    QLabel *m_addressValue;
    QLabel *m_typeText;
    QLabel *m_lineVoltageLabel;
    QLineEdit *m_lineVoltage;
    QLabel *m_lineCurrent;
    QPushButton *m_save;
    QPushButton *m_changeAddress;
    QPushButton *m_setLineVoltage;
    QPushButton *m_addGauge;
    QPushButton *m_removeGauge;
    QPushButton *m_renameGauge;
    QPushButton *m_calibrate;
    wgtDynamicSettings *m_settings;
    QTableWidget *m_table;
};
