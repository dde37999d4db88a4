// The scripting help of slave-type scripts in a window of its own.
#pragma once

#include <QtWidgets/QDialog>

class dlgMODBUSMasterSlaveTypeHelp : public QDialog
{
    Q_OBJECT
public:
    explicit dlgMODBUSMasterSlaveTypeHelp(QWidget *parent = nullptr);
};
