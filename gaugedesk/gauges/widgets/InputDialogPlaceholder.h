// What the input setting dialogs show until their forms come with the gauge configuration
// work: what they will set, and a Close button. They send nothing.
#pragma once

#include <QtWidgets/QDialog>

class InputDialogPlaceholder : public QDialog
{
    Q_OBJECT
public:
    InputDialogPlaceholder(const QString &objectName, const QString &title, const QString &what, QWidget *parent);
};
