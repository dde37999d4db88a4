// The dialog that sets the line power of an input of an input card. Its form comes with the gauge
// configuration work; until then it says so and sends nothing.
#pragma once

#include <QtWidgets/QDialog>

class SCADAConnection;

class dlgInputPower : public QDialog
{
    Q_OBJECT
public:
    dlgInputPower(SCADAConnection *connection, int slot, QWidget *parent);
};
