// The card page of each card type.
#include "CardPanelFactory.h"

#include "CardPlaceholderPanel.h"
#include "CardTypeTable.h"
#include "GaugeControllers.h"
#include "MODBUSMasterCardController.h"
#include "VKDControllers.h"
#include "WirelessController.h"
#include "wgtDGHD5251InputCard.h"
#include "wgtGaugeDriverCard.h"
#include "wgtGaugeSimCard.h"
#include "wgtMODBUSMaster.h"
#include "wgtMorningstarRD1Card.h"
#include "wgtTarvixCard.h"
#include "wgtVKDIOCard.h"
#include "wgtWireless.h"

#include <QtWidgets/QWidget>

// Chooses a card's page by its card type and casts the controller to the class that page's
// constructor takes. The casts are static and unchecked, so a controller must really be of the
// class its cardType() implies. A type without a case gets the placeholder page with the card's
// name, while VKDRelay gives null, so a caller has to accept having no page.
CardPanel *makeCardPanel(CardController *controller, QObject *parent)
{
    // A parent that is null or not a widget becomes null here, and the page is then created
    // without a parent.
    auto *parentWidget = qobject_cast<QWidget *>(parent);
    switch (unsigned(controller->cardType())) {
    case CardType::GaugeDriver:
    case CardType::GaugeDriverVKD: {
        // The cast comes first because the constructor also needs hideInputsTab(), which is read
        // through the driver controller.
        auto *driver = static_cast<GaugeDriverCardController *>(controller);
        return new wgtGaugeDriverCard(driver, driver->hideInputsTab(), parentWidget);
    }
    case CardType::GaugeSimulator:
        return new wgtGaugeSimCard(static_cast<GaugeSimCardController *>(controller), parentWidget);
    case CardType::DGH_D5251:
        return new wgtDGHD5251InputCard(controller, parentWidget);
    case CardType::MorningstarRD1:
        return new wgtMorningstarRD1Card(controller, parentWidget);
    case CardType::Tarvix:
        return new wgtTarvixCard(static_cast<TarvixCardController *>(controller), parentWidget);
    case CardType::VKDIO:
        return new wgtVKDIOCard(static_cast<VKDIOCardController *>(controller), parentWidget);
    case CardType::BottomWirelessBoard:
        return new wgtWireless(static_cast<WirelessController *>(controller), parentWidget);
    case CardType::MODBUSMaster:
        return new wgtMODBUSMaster(static_cast<MODBUSMasterCardController *>(controller), parentWidget);
    case CardType::VKDRelay:
        return nullptr; // its relays are tabs of the I/O card's page
    default:
        return new CardPlaceholderPanel(controller->name(), parentWidget);
    }
}

void installCardPanelFactory()
{
    DeskHooks::setPanelFactory(makeCardPanel);
}
