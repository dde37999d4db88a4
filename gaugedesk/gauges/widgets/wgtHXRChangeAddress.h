// The form that asks the unit to give an HXR gauge on the line a new address (100..108).
#pragma once

#include "GaugeControllers.h"

#include <QtCore/QList>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

class QLineEdit;

class wgtHXRChangeAddress : public QWidget
{
    Q_OBJECT
public:
    wgtHXRChangeAddress(GenericGaugeCardController *card, int oldAddress, QWidget *parent);

    static constexpr int LowestAddress = 100;
    static constexpr int HighestAddress = 108;

    // An address held by a gauge entry of the card; the new address may not be one.
    void addUsedAddress(int address) { m_usedAddresses.append(address); }

signals:
    void closed();

public slots:
    void on_btnSetAddress_clicked();
    void on_btnCancel_clicked();

private:
    QPointer<GenericGaugeCardController> m_card;
    int m_oldAddress;
    QList<int> m_usedAddresses;
    QLineEdit *m_newAddress;
};
