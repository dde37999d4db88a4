// The form of one register group: description, repeat range and the mnemonics of the group.
#pragma once

#include <QtWidgets/QWidget>

class QLabel;
class QLineEdit;

class wgtMODBUSRegisterGroupEditor : public QWidget
{
    Q_OBJECT
public:
    explicit wgtMODBUSRegisterGroupEditor(QWidget *parent = nullptr);

public slots:
    void on_btnAddMnemonic_clicked();
    void on_btnRemoveMnemonic_clicked();
    void on_chkRepeat_stateChanged(int state);

private:
    QLabel *m_rangeFromLabel;
    QLineEdit *m_rangeStart;
    QLabel *m_rangeToLabel;
    QLineEdit *m_rangeEnd;
};
