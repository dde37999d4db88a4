// Sets an input card's sample interval, 1 to 3600 seconds.
#pragma once

#include "InputSettingDialog.h"

class QLineEdit;

class dlgInputSampleRate : public InputSettingDialog
{
    Q_OBJECT
public:
    dlgInputSampleRate(SCADAConnection *connection, int slot, int cardType, QWidget *parent);

    // Both bounds are themselves accepted by send(). The dialog's label spells out the same
    // numbers, so change them together.
    static constexpr int FewestSeconds = 1;
    static constexpr int MostSeconds = 3600;

protected:
    void send() override;

private:
    QLineEdit *m_seconds;
};
