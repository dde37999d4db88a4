// The dialog that sets the sample rate of the inputs of an input card; its form comes with the gauge
// configuration work.
#pragma once

#include "InputDialogPlaceholder.h"

class SCADAConnection;

class dlgInputSampleRate : public InputDialogPlaceholder
{
    Q_OBJECT
public:
    dlgInputSampleRate(SCADAConnection *connection, int slot, int cardType, QWidget *parent);
};
