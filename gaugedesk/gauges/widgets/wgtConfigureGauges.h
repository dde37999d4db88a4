// The gauge configuration table of a gauge-driver card. Its form comes with the gauge
// configuration work; until then this page says so and keeps nothing.
#pragma once

#include "PlaceholderPage.h"

#include <QtCore/QList>

class GaugeController;
class GenericGaugeCardController;

class wgtConfigureGauges : public PlaceholderPage
{
    Q_OBJECT
public:
    explicit wgtConfigureGauges(QWidget *parent);
    void setGauges(const QList<GaugeController *> &gauges);

public slots:
    void newGaugeList(GenericGaugeCardController *controller);
    void reorder(int address, int index);
};
