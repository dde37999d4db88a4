// Which page each card type gets in the unit window. The desktop program installs this as the
// connection's panel hook once at start.
#pragma once

class CardController;
class CardPanel;
class QObject;

// The page of the card under the parent widget; none for cards without a page of their own.
CardPanel *makeCardPanel(CardController *controller, QObject *parent);
// Sets makeCardPanel as DeskHooks' panel factory.
void installCardPanelFactory();
