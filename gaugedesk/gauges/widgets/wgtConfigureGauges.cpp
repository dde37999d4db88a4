// Gauge configuration table, not built yet.
#include "wgtConfigureGauges.h"

wgtConfigureGauges::wgtConfigureGauges(QWidget *parent)
    : PlaceholderPage(QStringLiteral("wgtConfigureGaugeList"), QStringLiteral("Configure gauges"),
                      QStringLiteral("The gauge configuration table of this card is not part of this version yet."),
                      parent)
{
}

void wgtConfigureGauges::setGauges(const QList<GaugeController *> &)
{
}

void wgtConfigureGauges::newGaugeList(GenericGaugeCardController *)
{
}

void wgtConfigureGauges::reorder(int, int)
{
}
