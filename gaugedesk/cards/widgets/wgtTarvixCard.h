// The page of the sensor hub: its sensors with their latest readings, and its configuration
// (sample period, units, offset, serial settings) to edit and write back.
#pragma once

#include "DeskHooks.h"
#include "TarvixConfig.h"

#include <QtWidgets/QWidget>

// Declares a widget page that is also a TarvixPanel, so the sensor list, readings and
// configuration reach it through overridden panel calls. Each field or list slot drops the new
// value it is given and forwards to markChanges(), which leaves one method to deal with edits. The
// page keeps byte blocks for sensors and configuration beside its widgets, while controls()
// returns and showSettings() takes a whole TarvixConfig::Settings.
class TarvixCardController;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QTableWidget;

class wgtTarvixCard : public QWidget, public TarvixPanel
{
    Q_OBJECT
public:
    wgtTarvixCard(TarvixCardController *controller, QWidget *parent);

    static QString sensorTypeText(int type);

    void setSensorList(const QByteArray &block, int count) override;
    void setReadings(int time, const QByteArray &records, int count) override;
    void gotConfig(const QByteArray &block) override;
    void configSet(bool ok) override;
    void updateConfigIfChanged(const QByteArray &statusMap) override;
    void markChanges();

public slots:
    // These names have the on_object_signal form that QMetaObject::connectSlotsByName matches
    // against child object names, so renaming a slot or its child can break such a link without a
    // compile error.
    void on_btnSaveSettings_clicked();
    void on_groupBox_toggled(bool checked);
    void on_txtSampleRate_textChanged(QString) { markChanges(); }
    void on_cmbPressureUnits_currentIndexChanged(int) { markChanges(); }
    void on_cmbTempUnits_currentIndexChanged(int) { markChanges(); }
    void on_cmbPressureMode_currentIndexChanged(int) { markChanges(); }
    void on_txtAbsoluteOffset_textChanged(QString) { markChanges(); }
    void on_txtFlowUnits_textChanged(QString) { markChanges(); }
    void on_txtGSMID_textChanged(QString) { markChanges(); }
    void on_txtAddress_textChanged(QString) { markChanges(); }
    void on_cmbPortMode_currentIndexChanged(int) { markChanges(); }
    void on_cmbBaudRate_currentIndexChanged(int) { markChanges(); }
    void on_cmbParity_currentIndexChanged(int) { markChanges(); }
    void on_cmbStopBits_currentIndexChanged(int) { markChanges(); }
    void activated() {}
    void inactivated() {}

private:
    TarvixConfig::Settings controls() const;
    void showSettings(const TarvixConfig::Settings &settings, bool communicationOnly);
    // Row and channel index are separate arguments, so a table row need not have the number of its
    // channel.
    void fillRow(int row, int channelIndex);
    void showKFactorColumn(const QList<int> &channelIndexes);

    TarvixCardController *m_controller;
    // Filled to full size with zeros, so the block can be read before a sensor list arrives.
    QByteArray m_sensors = QByteArray(128, '\0');
    QByteArray m_config = QByteArray(TarvixConfig::BlockBytes, '\0');
    int m_readingsTime = 0;
    // Valid indexes are 0 to 15, here and in m_kFactors.
    float m_readings[16] = {};
    float m_kFactors[16] = {};
    int m_updateCounter = 0;
    int m_firstUpdate = 1;
    bool m_configShown = false;

    QTableWidget *m_table = nullptr;
    QPushButton *m_save = nullptr;
    QGroupBox *m_communication = nullptr;
    QLineEdit *m_sampleRate = nullptr, *m_offset = nullptr, *m_flowUnits = nullptr, *m_gsmId = nullptr,
              *m_address = nullptr;
    QComboBox *m_pressureUnits = nullptr, *m_tempUnits = nullptr, *m_pressureMode = nullptr,
              *m_portMode = nullptr, *m_baud = nullptr, *m_parity = nullptr, *m_stopBits = nullptr;
};
