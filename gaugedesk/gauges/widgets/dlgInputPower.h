// Switches the loop power of one 4-20 mA input.
#pragma once

#include "InputSettingDialog.h"

class QCheckBox;

class dlgInputPower : public InputSettingDialog
{
    Q_OBJECT
public:
    dlgInputPower(SCADAConnection *connection, int slot, QWidget *parent);

protected:
    void send() override;

private:
    QComboBox *m_input;
    QCheckBox *m_power;
};
