// The page of a card whose own page is not part of this version yet.
#pragma once

#include "DeskHooks.h"
#include "PlaceholderPage.h"

class CardPlaceholderPanel : public PlaceholderPage, public CardPanel
{
    Q_OBJECT
public:
    CardPlaceholderPanel(const QString &cardName, QWidget *parent);

public slots:
    void activated() {}
    void inactivated() {}
};
