// The dialog that sets the scaling of an input of an input card. Its form comes with the gauge
// configuration work; until then it says so and sends nothing.
#pragma once

#include <QtWidgets/QDialog>

class SCADAConnection;

class dlgInputScaling : public QDialog
{
    Q_OBJECT
public:
    dlgInputScaling(SCADAConnection *connection, int slot, int cardType, QWidget *parent);
};
