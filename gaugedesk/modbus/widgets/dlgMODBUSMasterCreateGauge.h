// Asks for the index and name of a new gauge on a MODBUS slave, or a new name for one.
#pragma once

#include <QtWidgets/QDialog>

class MODBUSMasterCardController;
class QLabel;
class QLineEdit;

class dlgMODBUSMasterCreateGauge : public QDialog
{
    Q_OBJECT
public:
    // index above 0: rename the gauge with that index; otherwise propose a free index.
    dlgMODBUSMasterCreateGauge(MODBUSMasterCardController *controller, int slaveAddress, int index,
                               const QString &name, QWidget *parent = nullptr);

    int enteredIndex = 0;
    QString enteredName;

public slots:
    void on_txtAddress_textChanged(const QString &text);
    void on_buttonBox_accepted();

private:
    bool indexInUse(int index) const;

    MODBUSMasterCardController *m_controller;
    int m_slaveAddress;
    int m_openingIndex;
    bool m_rename = false;
    QLineEdit *m_index;
    QLineEdit *m_name;
    QLabel *m_status;
};
