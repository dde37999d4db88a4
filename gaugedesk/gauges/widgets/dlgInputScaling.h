// The dialog that sets the scaling of an input of an input card; its form comes with the gauge
// configuration work.
#pragma once

#include "InputDialogPlaceholder.h"

class SCADAConnection;

class dlgInputScaling : public InputDialogPlaceholder
{
    Q_OBJECT
public:
    dlgInputScaling(SCADAConnection *connection, int slot, int cardType, QWidget *parent);
};
