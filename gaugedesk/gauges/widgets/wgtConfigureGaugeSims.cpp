// Simulated-gauge configuration table, not built yet.
#include "wgtConfigureGaugeSims.h"

#include <QtWidgets/QLayout>
#include <QtWidgets/QPushButton>

wgtConfigureGaugeSims::wgtConfigureGaugeSims(QWidget *parent)
    : PlaceholderPage(QStringLiteral("wgtConfigureGaugeList"), QStringLiteral("Configure simulated gauges"),
                      QStringLiteral("The simulated-gauge table of this card is not part of this version yet."),
                      parent)
{
    auto *save = new QPushButton(QStringLiteral("Save settings"), this);
    save->setObjectName(QStringLiteral("btnSaveSettings"));
    layout()->addWidget(save);
}

void wgtConfigureGaugeSims::setGauges(const QList<GaugeController *> &)
{
}

void wgtConfigureGaugeSims::newGaugeList(GenericGaugeCardController *)
{
}

void wgtConfigureGaugeSims::reorder(int, int)
{
}
