/*
 * Shows a titled box with a live gauge list for each gauge driver or MODBUS master card the
 * connection announces, and leaves other cards out. An accepted card goes into m_shown and its
 * list into m_lists at the same index, which is what lets listFor find a list by its controller.
 * Values reach a list by two routes: the card controller's own signals, and the connection's
 * gaugeFrameDataItems signal, which is connected to each list.
 */
#include "wgtGaugeListOverview.h"

#include "CardTypeTable.h"
#include "GaugeControllers.h"
#include "SCADAConnection.h"
#include "wgtGaugeList.h"

#include <QtWidgets/QGroupBox>
#include <QtWidgets/QVBoxLayout>

namespace
{
// Feeds the card's gauge signals to its list.
void connectGaugeSignals(GenericGaugeCardController *card, wgtGaugeList *list)
{
    using Card = GenericGaugeCardController;
    QObject::connect(card, &Card::eventAddGauge, list, &wgtGaugeList::address);
    QObject::connect(card, &Card::eventRemoveGauge, list, &wgtGaugeList::removeGauge);
    QObject::connect(card, &Card::eventGaugeErrorCounts, list, &wgtGaugeList::gaugeErrorCounts);
    QObject::connect(card, &Card::eventUpdateRowForAddress, list, &wgtGaugeList::updateRowForAddress);
    QObject::connect(card, &Card::eventSelectGauge, list, &wgtGaugeList::selectGauge);
    QObject::connect(card, &Card::eventGaugeTimeout, list, &wgtGaugeList::gaugeTimeout);
    QObject::connect(card, &Card::eventErrorMessage, list, &wgtGaugeList::errorMessage);
    QObject::connect(card, &Card::eventInfo, list, &wgtGaugeList::info);
    QObject::connect(card, &Card::eventReorder, list, &wgtGaugeList::reorder);
    QObject::connect(card, &Card::eventPressure, list, &wgtGaugeList::pressure);
    QObject::connect(card, &Card::eventTemperature, list, &wgtGaugeList::temperature);
    QObject::connect(card, &Card::eventDecodeText, list, &wgtGaugeList::decodeText);
}
} // namespace

wgtGaugeListOverview::wgtGaugeListOverview(SCADAConnection *connection, QWidget *parent)
    : QWidget(parent), m_connection(connection)
{
    setObjectName(QStringLiteral("wgtGaugeListOverview"));
    m_layout = new QVBoxLayout(this);
    if (!m_connection)
        return;
    connect(m_connection, &SCADAConnection::connectionClosed, this, &wgtGaugeListOverview::closed);
    connect(m_connection, &SCADAConnection::cardAdded, this, &wgtGaugeListOverview::handleCardAdded);
}

wgtGaugeList *wgtGaugeListOverview::listFor(CardController *controller) const
{
    const int index = m_shown.indexOf(controller);
    return index < 0 ? nullptr : m_lists.at(index);
}

void wgtGaugeListOverview::handleCardAdded(CardController *c)
{
    // A card announced a second time keeps its first box, so its signals are not connected twice.
    if (!c || m_shown.contains(c))
        return;
    const quint32 type = quint32(c->cardType());
    const bool modbusMaster = type == quint32(CardType::MODBUSMaster);
    if (!CardType::isGaugeDriver(type) && !modbusMaster)
        return;

    m_shown.append(c);
    auto *box = new QGroupBox(this);
    box->setObjectName(QStringLiteral("grpGauges%1").arg(c->slot()));
    auto *boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(6, 6, 6, 6);
    boxLayout->setSpacing(0);
    auto *list = new wgtGaugeList(box);
    list->setObjectName(QStringLiteral("gaugeList%1").arg(c->slot()));
    boxLayout->addWidget(list);
    m_lists.append(list);
    // Set before the connection is hooked up, because gaugeFrameDataItems carries a slot number
    // and reaches the lists of other cards too.
    list->slot = c->slot();
    if (m_connection)
        connect(m_connection, &SCADAConnection::gaugeFrameDataItems, list,
                &wgtGaugeList::gaugeFrameDataItems);
    // Switched before the card's signals are connected, so the first row is already written with
    // the "slave-position" form of address.
    if (modbusMaster)
        list->setMODBUSMasterMode();
    // A controller of another class still gets its box and list, but no card signals feed it.
    if (auto *card = qobject_cast<GenericGaugeCardController *>(c))
        connectGaugeSignals(card, list);
    box->setTitle(c->name());
    m_layout->addWidget(box);
}
