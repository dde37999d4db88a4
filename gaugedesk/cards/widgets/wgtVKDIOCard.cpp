// The VKD input/output card's page.
#include "wgtVKDIOCard.h"

#include "CardTypeTable.h"
#include "SCADAConnection.h"
#include "VKDControllers.h"
#include "wgtVKDIOInputSettings.h"
#include "wgtVKDIOOutputSettings.h"
#include "wgtVKDIORelaySettings.h"

#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>

namespace
{
// The card reports at most three inputs and two outputs; a longer report adds no more tabs.
constexpr int MaxInputTabs = 3, MaxOutputTabs = 2;
} // namespace

// Builds the tab page of one card and fills it as reports come in: channel counts add input and
// output tabs, and a relay card adds two more. Inputs come first, outputs follow them and relay
// tabs go at the end. m_inputTabs and m_outputTabs count the tabs made and also give the next
// insert position, so they must match what is in the tab widget.
wgtVKDIOCard::wgtVKDIOCard(VKDIOCardController *controller, QWidget *parent)
    : QWidget(parent), m_controller(controller)
{
    setWindowTitle(QStringLiteral("Form"));
    connect(controller->connection(), &SCADAConnection::cardAdded, this, &wgtVKDIOCard::onCardAdded);
    connect(controller, &VKDIOCardController::validChannelCounts, this,
            &wgtVKDIOCard::handleValidChannelCounts);
    auto *layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("tabWidget"));
    layout->addWidget(m_tabs);
    // A relay card already known to the connection goes through the same slot as one added later.
    // m_tabs must exist by now, because that slot adds to it.
    if (CardController *relay = controller->connection()->cardOfType(int(CardType::VKDRelay)))
        onCardAdded(relay);
}

void wgtVKDIOCard::handleValidChannelCounts(int slot, int inputCount, int outputCount)
{
    if (slot != m_controller->slot())
        return;
    // Tabs are added but not removed, so a repeated count changes nothing. With one input tab and
    // a count of 5, the limit is 3 and the loop adds Input 2 and Input 3.
    while (m_inputTabs < qMin(inputCount, MaxInputTabs)) {
        auto *panel = new wgtVKDIOInputSettings(m_controller, m_inputTabs, m_tabs);
        m_tabs->insertTab(m_inputTabs, panel, QStringLiteral("Input %1").arg(m_inputTabs + 1));
        ++m_inputTabs;
    }
    while (m_outputTabs < qMin(outputCount, MaxOutputTabs)) {
        auto *panel = new wgtVKDIOOutputSettings(m_controller, m_outputTabs, m_tabs);
        // This position keeps outputs ahead of any relay tabs: with three inputs and one output,
        // the second output goes in at index 4.
        m_tabs->insertTab(m_inputTabs + m_outputTabs, panel,
                          QStringLiteral("Output %1").arg(m_outputTabs + 1));
        ++m_outputTabs;
    }
}

void wgtVKDIOCard::onCardAdded(CardController *card)
{
    // The type check is what makes the static_cast below valid.
    if (!card || unsigned(card->cardType()) != CardType::VKDRelay)
        return;
    auto *relays = static_cast<VKDRelayCardController *>(card);
    m_tabs->addTab(new wgtVKDIORelaySettings(relays, 0, m_tabs), QStringLiteral("Relay 1"));
    m_tabs->addTab(new wgtVKDIORelaySettings(relays, 1, m_tabs), QStringLiteral("Relay 2"));
}
