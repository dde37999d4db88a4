// The dialog that sets the line power of an input of an input card; its form comes with the gauge
// configuration work.
#pragma once

#include "InputDialogPlaceholder.h"

class SCADAConnection;

class dlgInputPower : public InputDialogPlaceholder
{
    Q_OBJECT
public:
    dlgInputPower(SCADAConnection *connection, int slot, QWidget *parent);
};
