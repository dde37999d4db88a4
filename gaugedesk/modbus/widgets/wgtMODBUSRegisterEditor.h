// The form for one register of a MODBUS map: number, name, description, class, value type and
// length. It checks nothing; an empty name after it closed means it was cancelled.
#pragma once

#include "MODBUSMapView.h"

#include <QtWidgets/QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

class wgtMODBUSRegisterEditor : public QWidget
{
    Q_OBJECT
public:
    explicit wgtMODBUSRegisterEditor(QWidget *parent = nullptr);

    // Fills the form from a register; its name can no longer be changed.
    void loadRegister(const MODBUSRegister *reg);
    // Writes the form's values (as SAVE took them) into a register.
    void storeRegister(MODBUSRegister *reg) const;
    // The name SAVE took; empty until then and after Cancel.
    QString name() const { return m_saved ? m_values.name : QString(); }
    const MODBUSRegisterForm &values() const { return m_values; }

signals:
    void closed();

public slots:
    void on_cmbClass_activated(int index);
    void on_cmbValueType_activated(int index);
    void on_chkSingleRegister_stateChanged(int state);
    void on_btnSave_clicked();
    void on_btnCancel_clicked();

private:
    bool textType() const;
    void showLength(bool shown);

    MODBUSRegisterForm m_values;
    bool m_saved = false;
    QComboBox *m_class;
    QLineEdit *m_number;
    QLineEdit *m_name;
    QLabel *m_nameLabel;
    QLineEdit *m_description;
    QLabel *m_typeLabel;
    QComboBox *m_type;
    QCheckBox *m_single;
    QLabel *m_lengthLabel;
    QLineEdit *m_length;
};
