// The "Gauges" page of a connected unit: one titled box per gauge-bearing card, each holding
// that card's live gauge list, in the order the cards are announced.
#pragma once

#include "SCADAConnection.h"

#include <QtCore/QList>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

class CardController;
class QVBoxLayout;
class wgtGaugeList;

class wgtGaugeListOverview : public QWidget
{
    Q_OBJECT
public:
    wgtGaugeListOverview(SCADAConnection *connection, QWidget *parent);

    // The list shown for the controller, or none.
    wgtGaugeList *listFor(CardController *controller) const;

signals:
    void closed();

public slots:
    void handleCardAdded(CardController *c);

private:
    QPointer<SCADAConnection> m_connection;
    QVBoxLayout *m_layout = nullptr;
    QList<CardController *> m_shown;
    QList<wgtGaugeList *> m_lists; // parallel to m_shown
};
