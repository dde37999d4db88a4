// The simulated-gauge configuration table of the gauge simulator card. Its form comes with
// the gauge configuration work; it has its "Save settings" button already, which sends
// nothing here (the simulator page saves the unit's configuration on its click).
#pragma once

#include "PlaceholderPage.h"

#include <QtCore/QList>

class GaugeController;
class GenericGaugeCardController;

class wgtConfigureGaugeSims : public PlaceholderPage
{
    Q_OBJECT
public:
    explicit wgtConfigureGaugeSims(QWidget *parent);
    void setGauges(const QList<GaugeController *> &gauges);

public slots:
    void newGaugeList(GenericGaugeCardController *controller);
    void reorder(int address, int index);
};
