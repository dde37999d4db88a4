// The page of a VKD input/output card: a tab per input and output the unit reports, and the
// relay card's two relays when the unit has one.
#pragma once

#include "DeskHooks.h"

#include <QtWidgets/QWidget>

class CardController;
class QTabWidget;
class VKDIOCardController;

class wgtVKDIOCard : public QWidget, public CardPanel
{
    Q_OBJECT
public:
    wgtVKDIOCard(VKDIOCardController *controller, QWidget *parent);

public slots:
    void handleValidChannelCounts(int slot, int inputCount, int outputCount);
    void onCardAdded(CardController *card);
    void activated() {}
    void inactivated() {}
    void updateOutputSettings(int, int, int, float, float, float) {}

private:
    VKDIOCardController *m_controller;
    QTabWidget *m_tabs;
    int m_inputTabs = 0;
    int m_outputTabs = 0;
};
