// Sets the scaled values of one input at 4 mA and at 20 mA.
#pragma once

#include "InputSettingDialog.h"

class QLineEdit;

class dlgInputScaling : public InputSettingDialog
{
    Q_OBJECT
public:
    dlgInputScaling(SCADAConnection *connection, int slot, int cardType, QWidget *parent);

protected:
    void send() override;

private:
    QComboBox *m_input;
    QLineEdit *m_at4;
    QLineEdit *m_at20;
};
