// The card page of each card type.
#include "CardPanelFactory.h"

#include "CardPlaceholderPanel.h"
#include "GaugeControllers.h"
#include "MODBUSMasterCardController.h"
#include "UnitCommands.h"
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

CardPanel *makeCardPanel(CardController *controller, QObject *parent)
{
    auto *parentWidget = qobject_cast<QWidget *>(parent);
    switch (unsigned(controller->cardType())) {
    case CardType::GaugeDriver:
    case CardType::VkdGaugeDriver: {
        auto *driver = static_cast<GaugeDriverCardController *>(controller);
        return new wgtGaugeDriverCard(driver, driver->hideInputsTab(), parentWidget);
    }
    case CardType::GaugeSim:
        return new wgtGaugeSimCard(static_cast<GaugeSimCardController *>(controller), parentWidget);
    case CardType::DghD5251:
        return new wgtDGHD5251InputCard(controller, parentWidget);
    case CardType::MorningstarRd1:
        return new wgtMorningstarRD1Card(controller, parentWidget);
    case CardType::Tarvix:
        return new wgtTarvixCard(controller, parentWidget);
    case CardType::VkdIo:
        return new wgtVKDIOCard(static_cast<VKDIOCardController *>(controller), parentWidget);
    case CardType::BottomWireless:
        return new wgtWireless(static_cast<WirelessController *>(controller), parentWidget);
    case CardType::ModbusMaster:
        return new wgtMODBUSMaster(static_cast<MODBUSMasterCardController *>(controller), parentWidget);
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
