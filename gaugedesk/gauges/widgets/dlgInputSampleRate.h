// The dialog that sets the sample rate of the inputs of an input card. Its form comes with the gauge
// configuration work; until then it says so and sends nothing.
#pragma once

#include <QtWidgets/QDialog>

class SCADAConnection;

class dlgInputSampleRate : public QDialog
{
    Q_OBJECT
public:
    dlgInputSampleRate(SCADAConnection *connection, int slot, int cardType, QWidget *parent);
};
