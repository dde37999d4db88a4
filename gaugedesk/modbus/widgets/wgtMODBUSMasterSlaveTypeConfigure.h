// Edits one MODBUS slave type (name, description, gauge count, byte order, settings, register
// map, script, capabilities) and stores it on the unit.
#pragma once

#include "SlaveTypeScriptTest.h"

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

class MODBUSMap;
class MODBUSMasterSlaveType;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class SCADAConnection;
class wgtDynamicSettings;

class wgtMODBUSMasterSlaveTypeConfigure : public QWidget
{
    Q_OBJECT
public:
    wgtMODBUSMasterSlaveTypeConfigure(SCADAConnection *connection, QWidget *parent = nullptr);
    ~wgtMODBUSMasterSlaveTypeConfigure() override;

    // Loads a copy of the type; the given type is not kept.
    void setSlaveType(const MODBUSMasterSlaveType *type);
    // The editor's type; none after Cancel. Takes the form's values once the unit has them.
    MODBUSMasterSlaveType *slaveType = nullptr;

    static QStringList endianModeTexts();
    // One run of the script with the snippet; writes the status line.
    bool testScript(const QString &snippet);
    // The transfer id of the running upload; -1 before the first.
    int uploadId() const { return m_uploadId; }
    static constexpr int TestPeriodMs = 500;

signals:
    void closed();

public slots:
    void fileProgress(int fileID, double percentComplete);
    void fileFailed(int fileID);
    void fileSuccess(int fileID);
    void onTimer();
    void on_btnLoadScript_clicked();
    void on_btnSaveScript_clicked();
    void on_chkCanSetAddress_stateChanged(int state);
    void on_chkCanSetCalibration_stateChanged(int state);
    void on_chkCanSetLineVoltage_stateChanged(int state);
    void on_chkHasGlobalAddress_stateChanged(int state);
    void on_chkCanReadAddress_stateChanged(int state);
    void on_chkCanReadCalibration_stateChanged(int state);
    void on_chkCanReadLineData_stateChanged(int state);
    void on_btnSave_clicked();
    void on_btnCancel_clicked();
    void on_btnScriptHelp_clicked();
    void on_btnConfigureMap_clicked();
    void on_chkHasNewGaugeNameFunction_stateChanged(int state);
    void on_chkCanReadSerialNumber_stateChanged(int state);

private:
    struct Capability;
    static const Capability Capabilities[];
    QCheckBox *box(int flag) const;
    QList<bool> checkedCapabilities() const;
    void showStatus(const SlaveTypeScriptTest::Result &result);
    void addStub(int flag, int state);
    void showRegisterCount();
    void fail(const QString &title, const QString &text);
    // The form's values in a type; false with the box shown when one is refused.
    bool formType(MODBUSMasterSlaveType *type);

    QPointer<SCADAConnection> m_connection;
    MODBUSMasterSlaveType *m_pending = nullptr; // what the running upload carries
    MODBUSMap *m_map; // the register map as edited; the type takes it with the other edits
    QPointer<QWidget> m_help;
    int m_uploadId = -1;
    QTimer *m_timer;
    QLineEdit *m_name;
    QLineEdit *m_description;
    QLineEdit *m_maxGauges;
    QComboBox *m_endian;
    wgtDynamicSettings *m_settings;
    QLabel *m_registerCount;
    QPlainTextEdit *m_script;
    QLabel *m_status;
    QLabel *m_uploadLabel;
    QProgressBar *m_progress;
    QList<QCheckBox *> m_boxes; // by flag
};
