// The form that adds an HXR gauge to a gauge-driver card (model and address, handed to the
// unit as a small coefficient file) and starts the unit's HXR gauge search and auto-voltage.
#pragma once

#include "GaugeControllers.h"

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

class QComboBox;
class QLineEdit;

class wgtAddGauge : public QWidget
{
    Q_OBJECT
public:
    wgtAddGauge(GenericGaugeCardController *controller, QWidget *parent);

    static constexpr int LowestAddress = 32;
    static constexpr int HighestAddress = 48;

signals:
    void closed();
    void addedGauge();

public slots:
    void on_btnAdd_clicked();
    void on_btnCancel_clicked();
    void on_btnHXRGaugeSearch_clicked();
    void on_cmbHXRAutoVoltage_clicked();

private:
    bool addHXRGauge(const QString &type);
    bool connected();
    // Asks, and on Yes sends the card's request and closes the form.
    void startLineProcedure(const QString &title, const QString &text,
                            bool (GenericGaugeCardController::*request)());
    void finish();

    QPointer<GenericGaugeCardController> m_controller;
    QComboBox *m_type;
    QLineEdit *m_address;
};
