// The page of a Morningstar RD-1: its latest battery voltage and temperature.
#pragma once

#include "DeskHooks.h"

#include <QtWidgets/QWidget>

class CardController;
class QTableWidget;

class wgtMorningstarRD1Card : public QWidget, public ValueTablePanel
{
    Q_OBJECT
public:
    wgtMorningstarRD1Card(CardController *controller, QWidget *parent);
    void setCell(int row, int column, const QString &text) override;

public slots:
    void activated() {}
    void inactivated() {}

private:
    QTableWidget *m_table;
};
