// The card page of each card type.
#include "CardPanelFactory.h"

#include "CardPlaceholderPanel.h"
#include "GaugeControllers.h"
#include "UnitCommands.h"
#include "wgtGaugeDriverCard.h"

#include <QtWidgets/QWidget>

// Picks a card's page by its type: both gauge driver types share one page, the relay card gets
// none, and other types get a placeholder with the card's name. installCardPanelFactory registers
// this function with DeskHooks.
CardPanel *makeCardPanel(CardController *controller, QObject *parent)
{
    // Null when the parent is no widget; the page then has no parent.
    auto *parentWidget = qobject_cast<QWidget *>(parent);
    switch (unsigned(controller->cardType())) {
    case CardType::GaugeDriver:
    case CardType::VkdGaugeDriver: {
        auto *driver = static_cast<GaugeDriverCardController *>(controller);
        return new wgtGaugeDriverCard(driver, driver->hideInputsTab(), parentWidget);
    }
    case CardType::VkdRelay:
        return nullptr; // its relays are tabs of the I/O card's page
    default:
        return new CardPlaceholderPanel(controller->name(), parentWidget);
    }
}

void installCardPanelFactory()
{
    DeskHooks::setPanelFactory(makeCardPanel);
}
