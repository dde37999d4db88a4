#include "wgtGaugeListOverview.h"

#include "CardController.h"
#include "SCADAConnection.h"
#include "UnitCommands.h"
#include "wgtGaugeList.h"

#include <QtCore/QMetaMethod>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QVBoxLayout>

namespace
{
// The controller's gauge signals and the list's slots they feed.
const struct {
    const char *signal;
    const char *slot;
} GaugeSignals[] = {
    {"eventAddGauge(int)", "address(int)"},
    {"eventRemoveGauge(int)", "removeGauge(int)"},
    {"eventGaugeErrorCounts(int,int*,int)", "gaugeErrorCounts(int,int*,int)"},
    {"eventUpdateRowForAddress(int)", "updateRowForAddress(int)"},
    {"eventSelectGauge(int)", "selectGauge(int)"},
    {"eventGaugeTimeout(int)", "gaugeTimeout(int)"},
    {"eventErrorMessage(int,int,const char*)", "errorMessage(int,int,const char*)"},
    {"eventInfo(QString,int)", "info(QString,int)"},
    {"eventReorder(int,int)", "reorder(int,int)"},
    {"eventPressure(int,float)", "pressure(int,float)"},
    {"eventTemperature(int,float,bool)", "temperature(int,float,bool)"},
    {"eventDecodeText(int,QString)", "decodeText(int,QString)"},
};

// Connects by name: a controller that has not got a signal yet simply leaves its slot unfed.
void connectByName(QObject *sender, const char *signal, QObject *receiver, const char *slot)
{
    const QMetaObject *senderMeta = sender->metaObject();
    const QMetaObject *receiverMeta = receiver->metaObject();
    const int signalIndex = senderMeta->indexOfSignal(QMetaObject::normalizedSignature(signal).constData());
    const int slotIndex = receiverMeta->indexOfSlot(QMetaObject::normalizedSignature(slot).constData());
    if (signalIndex < 0 || slotIndex < 0)
        return;
    QObject::connect(sender, senderMeta->method(signalIndex), receiver, receiverMeta->method(slotIndex));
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
    if (!c || m_shown.contains(c))
        return;
    const quint32 type = quint32(c->cardType());
    const bool modbusMaster = type == quint32(CardType::MODBUSMaster);
    if (type != quint32(CardType::GaugeDriver) && type != quint32(CardType::GaugeDriverVKD) && !modbusMaster)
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
    list->slot = c->slot();
    if (m_connection)
        connect(m_connection, &SCADAConnection::gaugeFrameDataItems, list, &wgtGaugeList::gaugeFrameDataItems);
    if (modbusMaster)
        list->setMODBUSMasterMode();
    for (const auto &pair : GaugeSignals)
        connectByName(c, pair.signal, list, pair.slot);
    box->setTitle(c->name());
    m_layout->addWidget(box);
}
