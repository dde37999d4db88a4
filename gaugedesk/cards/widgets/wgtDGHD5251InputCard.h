// The page of a DGH D5251 input module: its four inputs' currents and scaled outputs, and for
// users with "control" its scaling, sample rate and save buttons.
#pragma once

#include "DeskHooks.h"

#include <QtWidgets/QWidget>

class CardController;
class QTableWidget;

class wgtDGHD5251InputCard : public QWidget, public ValueTablePanel
{
    Q_OBJECT
public:
    wgtDGHD5251InputCard(CardController *controller, QWidget *parent);
    void setCell(int row, int column, const QString &text) override;

public slots:
    void on_btnInputScaling_clicked();
    void on_btnInputSampleRate_clicked();
    void on_btnInputSave_clicked();
    void activated() {}
    void inactivated() {}

private:
    CardController *m_controller;
    QTableWidget *m_table;
};
