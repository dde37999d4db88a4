// Asks for a slave address and, when adding, the slave type of the new slave.
#pragma once

#include <QtCore/QStringList>
#include <QtWidgets/QDialog>

class SCADAConnection;
class QComboBox;
class QLineEdit;

class dlgMODBUSMasterSlaveAddRemove : public QDialog
{
    Q_OBJECT
public:
    dlgMODBUSMasterSlaveAddRemove(SCADAConnection *connection, bool addMode, QWidget *parent = nullptr);

    int enteredAddress = -1000;
    QString chosenTypeName;

public slots:
    void handleSlaveTypeList(const QStringList &names, const QStringList &descriptions);
    void on_buttonBox_accepted();

private:
    QLineEdit *m_address;
    QComboBox *m_types;
};
